// Test-only X client for the end-to-end tests:
//   pocket_e2e_helper secret TEXT   owns CLIPBOARD with TEXT marked as a password manager's
//   pocket_e2e_helper window TITLE  shows a plain window that can be brought to the front
// Both run until terminated.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>

#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "secret") != 0 && std::strcmp(argv[1], "window") != 0))
        return 64;
    QApplication::setApplicationName(QStringLiteral("PocketE2eHelper"));
    QApplication application(argc, argv);
    const QString argument = QString::fromUtf8(argv[2]);
    if (std::strcmp(argv[1], "secret") == 0) {
        auto* data = new QMimeData;
        data->setText(argument);
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        return QApplication::exec();
    }
    QLabel window(argument);
    window.setWindowTitle(argument);
    window.resize(300, 120);
    window.show();
    return QApplication::exec();
}
