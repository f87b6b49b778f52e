#include "app/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pocket {

namespace {

constexpr std::size_t commandLength = 5; // strlen(showCommand)
// Accepted per wake-up, so a flood of connections cannot hold the event loop.
constexpr int acceptsPerWake = 256;
constexpr std::chrono::milliseconds pauseAfterAcceptError{100};

// Why the lock file cannot serve, in the window's words.
std::string lockProblem(int error, const struct stat* info) {
    if (info && S_ISDIR(info->st_mode))
        return "它是一个文件夹";
    if (info && !S_ISREG(info->st_mode))
        return "它不是普通文件";
    switch (error) {
    case ELOOP:
        return "它是一个符号链接";
    case EISDIR:
        return "它是一个文件夹";
    case EACCES:
    case EPERM:
        return "没有访问权限";
    case EROFS:
        return "所在位置只读";
    case ENOLCK:
        return "所在位置不支持文件锁";
    default:
        return "系统错误 " + std::to_string(error);
    }
}

std::string lockFailure(const std::filesystem::path& lockFile, const std::string& problem) {
    return "历史未能安全载入：单实例锁文件无法使用（" + problem + "：" + lockFile.string() +
           "），为免与另一个存芥同时写入历史，本次运行不记录也不保存。";
}

bool peerIsThisUser(int fd) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

int openSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

} // namespace

SingleInstance::SingleInstance(std::filesystem::path lockFile, std::filesystem::path socketPath,
                               QObject* parent)
    : QObject(parent), m_lockFile(std::move(lockFile)), m_socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    while (!m_connections.empty())
        closeConnection(m_connections.begin()->first);
    if (m_listenFd >= 0) {
        delete m_listener;
        ::close(m_listenFd);
        ::unlink(m_socketPath.c_str()); // still ours: only the lock holder binds there
    }
    if (m_spareFd >= 0)
        ::close(m_spareFd);
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the flock
}

std::filesystem::path SingleInstance::defaultSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return socketPathFor(runtime ? runtime : "", QDir::tempPath().toStdString());
}

std::filesystem::path SingleInstance::socketPathFor(const std::filesystem::path& runtimeFolder,
                                                    const std::filesystem::path& temporaryFolder) {
    if (!runtimeFolder.empty() && isPrivateFolder(runtimeFolder, false))
        return runtimeFolder / "pocketwell.socket";
    return temporaryFolder / ("pocketwell-" + std::to_string(::getuid())) / "pocketwell.socket";
}

bool SingleInstance::isPrivateFolder(const std::filesystem::path& folder, bool create) {
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // Opened without following a link, then judged by what was opened.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    ::close(fd);
    return statted && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

SingleInstance::Role SingleInstance::acquire() {
    std::error_code ignored;
    const auto folder = m_lockFile.parent_path();
    if (!std::filesystem::exists(folder, ignored)) {
        std::filesystem::create_directories(folder, ignored);
        ::chmod(folder.c_str(), 0700);
    }
    m_lockFd =
        ::open(m_lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (m_lockFd < 0) {
        m_failure = lockFailure(m_lockFile, lockProblem(errno, nullptr));
        return Role::failed;
    }
    struct stat info {};
    if (::fstat(m_lockFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_failure = lockFailure(m_lockFile, lockProblem(errno, &info));
        ::close(m_lockFd);
        m_lockFd = -1;
        return Role::failed;
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(m_lockFd);
        m_lockFd = -1;
        if (error == EWOULDBLOCK)
            return Role::secondary;
        m_failure = lockFailure(m_lockFile, lockProblem(error, nullptr));
        return Role::failed;
    }
    // Without a usable socket the program still runs; it only cannot be recalled.
    if (isPrivateFolder(m_socketPath.parent_path(), true))
        listen();
    return Role::primary;
}

void SingleInstance::listen() {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = m_socketPath.string();
    if (path.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const auto* generic = reinterpret_cast<const struct sockaddr*>(&address);
    bool bound = ::bind(fd, generic, sizeof address) == 0;
    if (!bound && errno == EADDRINUSE) {
        // We hold the lock, so a socket left behind belongs to a process that has ended.
        ::unlink(path.c_str());
        bound = ::bind(fd, generic, sizeof address) == 0;
    }
    if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return;
    }
    m_listenFd = fd;
    m_spareFd = openSpare();
    m_listener = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_listener, &QSocketNotifier::activated, this, &SingleInstance::acceptPending);
}

void SingleInstance::acceptPending() {
    for (int i = 0; i < acceptsPerWake; ++i) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            take(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        if ((errno == EMFILE || errno == ENFILE) && shedOne())
            continue;
        // Out of memory, or out of descriptors with nothing left to give up: try again in a
        // moment. The listener is never closed, or every later start would find no one.
        pauseListening();
        return;
    }
}

// Out of descriptors: gives one up so the waiting connection can be taken off the queue.
bool SingleInstance::shedOne() {
    if (!m_connections.empty()) {
        auto oldest = m_connections.begin();
        for (auto it = m_connections.begin(); it != m_connections.end(); ++it)
            if (it->second.order < oldest->second.order)
                oldest = it;
        closeConnection(oldest->first);
        return true;
    }
    if (m_spareFd < 0)
        return false;
    ::close(m_spareFd);
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        ::close(fd); // dropped unread: nothing is left to serve it with
    m_spareFd = openSpare();
    return fd >= 0 && m_spareFd >= 0;
}

void SingleInstance::pauseListening() {
    m_listener->setEnabled(false);
    QTimer::singleShot(pauseAfterAcceptError, m_listener,
                       [listener = m_listener] { listener->setEnabled(true); });
}

void SingleInstance::take(int fd) {
    if (!peerIsThisUser(fd)) {
        ::close(fd);
        return;
    }
    Connection connection;
    connection.order = ++m_accepted;
    // A client usually writes its command right after connecting: often it is already here.
    if (readFrom(fd, connection)) {
        ::close(fd);
        return;
    }
    if (m_connections.size() >= maximumConnections)
        shedOne();
    // The callbacks name the connection by descriptor and order: a closed connection's number
    // may be reused by a later one before its notifier is gone.
    const std::uint64_t order = connection.order;
    connection.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(connection.notifier, &QSocketNotifier::activated, this, [this, fd, order] {
        const auto found = m_connections.find(fd);
        if (found != m_connections.end() && found->second.order == order &&
            readFrom(fd, found->second))
            closeConnection(fd);
    });
    QTimer::singleShot(connectionDeadline, connection.notifier, [this, fd, order] {
        const auto found = m_connections.find(fd);
        if (found != m_connections.end() && found->second.order == order)
            closeConnection(fd);
    });
    m_connections.emplace(fd, std::move(connection));
}

bool SingleInstance::readFrom(int fd, Connection& connection) {
    // Outside input: only the one fixed command counts; anything longer or different is dropped.
    char buffer[commandLength + 1];
    while (connection.received.size() < commandLength) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer - connection.received.size());
        if (n > 0) {
            connection.received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)); // end of stream or error
    }
    if (connection.received == showCommand)
        emit showRequested();
    return true;
}

void SingleInstance::closeConnection(int fd) {
    const auto found = m_connections.find(fd);
    if (found == m_connections.end())
        return;
    // The notifier may be the one whose signal is being handled: it goes once that returns.
    found->second.notifier->setEnabled(false);
    found->second.notifier->deleteLater();
    m_connections.erase(found);
    ::close(fd);
}

namespace {

// Waits until `fd` is ready for `events`, up to `milliseconds`.
bool ready(int fd, short events, int milliseconds) {
    pollfd request{fd, events, 0};
    int n;
    do {
        n = ::poll(&request, 1, milliseconds);
    } while (n < 0 && errno == EINTR);
    return n == 1 && (request.revents & events) && !(request.revents & (POLLERR | POLLHUP));
}

// One show request over the primary's socket: connected within 200 ms, written within 1 s.
enum class Delivery { sent, failed, notListening };

Delivery sendShow(const std::string& path) {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return Delivery::failed;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Delivery::failed;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
        // No socket, no listener or a full backlog: try again later.
        if (errno != EINPROGRESS)
            return Delivery::notListening;
        int error = 0;
        socklen_t length = sizeof error;
        if (!ready(fd, POLLOUT, 200) ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return Delivery::notListening;
    }
    std::string_view rest(SingleInstance::showCommand, commandLength);
    while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && ready(fd, POLLOUT, 1000))
            continue;
        return Delivery::failed;
    }
    return Delivery::sent;
}

} // namespace

bool SingleInstance::signalPrimary(std::chrono::milliseconds timeout) {
    // The show request goes only to a socket in a folder of this user's own.
    if (!isPrivateFolder(m_socketPath.parent_path(), false))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (true) {
        // Not listening yet: the primary may still be starting.
        const Delivery delivery = sendShow(m_socketPath.string());
        if (delivery != Delivery::notListening)
            return delivery == Delivery::sent;
        if (clock.elapsed() >= timeout.count())
            return false;
        QThread::msleep(50);
    }
}

} // namespace pocket
