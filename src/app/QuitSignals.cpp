/*
 * Carries termination signals from the handler into the event loop: the handler writes to one end
 * of a socket pair, a notifier watches the other, and drain empties it and emits quitRequested.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pocket {

namespace {
int g_pipe[2] = {-1, -1};
constexpr std::array<int, 3> quitSignals{SIGTERM, SIGINT, SIGHUP};

void onSignal(int) {
    // The handler may interrupt code that is about to check errno, so the write must not change
    // it.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    // Handlers go first: a signal arriving after the close would write to a closed or reused
    // descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitSignals::drain() {
    char buffer[64];
    bool any = false;
    // The non-blocking read ends the loop once nothing is left; three queued bytes give one
    // quitRequested.
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0)
        any = true;
    if (any)
        emit quitRequested();
}

} // namespace pocket
