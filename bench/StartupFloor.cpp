// The least a start-up with a full history must do: start a Qt Widgets program, load the
// sealed history from the folder given as the argument with the 32-byte key read from
// standard input, and map one window of the program's size. The process start-up benchmark
// times it from exec to the window mapped, beside the program itself.
#include "storage/PocketVault.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2)
        return 64;
    std::string raw(32, '\0');
    std::size_t done = 0;
    while (done < raw.size()) {
        const ssize_t n = ::read(STDIN_FILENO, raw.data() + done, raw.size() - done);
        if (n <= 0)
            return 65;
        done += static_cast<std::size_t>(n);
    }
    const pocket::History history = pocket::PocketVault(argv[1], pocket::SymmetricKey(raw)).load();
    if (history.empty())
        return 66;
    QWidget window;
    window.resize(980, 680);
    window.show();
    return application.exec();
}
