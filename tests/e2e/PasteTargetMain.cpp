// The application a user returns to and pastes into: one text field that prints its whole
// text after every change ("text <utf-8>"), after announcing its window ("window <id>").
#include <QApplication>
#include <QLineEdit>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("e2e paste target"));
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) {
        std::printf("text %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    field.resize(320, 40);
    field.show();
    std::printf("window %llu\nready\n", static_cast<unsigned long long>(field.winId()));
    std::fflush(stdout);
    return application.exec();
}
