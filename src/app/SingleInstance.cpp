#include "app/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pocket {

namespace {
constexpr qint64 commandLength = 5; // strlen(showCommand)
constexpr int idleClientMs = 2000;
} // namespace

SingleInstance::SingleInstance(std::filesystem::path lockFile, QString serverName,
                               QObject* parent)
    : QObject(parent), m_lockFile(std::move(lockFile)), m_serverName(std::move(serverName)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the flock
}

QString SingleInstance::defaultServerName() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/pocketwell-%1.socket").arg(::getuid());
}

SingleInstance::Role SingleInstance::acquire() {
    std::error_code ignored;
    const auto folder = m_lockFile.parent_path();
    if (!std::filesystem::exists(folder, ignored)) {
        std::filesystem::create_directories(folder, ignored);
        ::chmod(folder.c_str(), 0700);
    }
    m_lockFd = ::open(m_lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0)
        return Role::failed;
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(m_lockFd);
        m_lockFd = -1;
        return held ? Role::secondary : Role::failed;
    }

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName)) {
        // We hold the lock, so a socket left behind belongs to a process that has ended.
        QLocalServer::removeServer(m_serverName);
        m_server->listen(m_serverName); // without it the program still runs; it only cannot be recalled
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Role::primary;
}

namespace {
// The socket's folder and mode already keep other users out; the peer's credentials are
// checked as well, in case the socket had to live in a shared temporary folder.
bool peerIsThisUser(const QLocalSocket* socket) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                        &peer, &size) == 0 &&
           peer.uid == ::getuid();
}
} // namespace

void SingleInstance::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        QTimer::singleShot(idleClientMs, socket, [socket] { socket->abort(); });
    }
}

void SingleInstance::read(QLocalSocket* socket) {
    // Outside input: only the one fixed command counts; anything longer or different is dropped.
    if (socket->bytesAvailable() < commandLength)
        return;
    const QByteArray received = socket->read(commandLength + 1);
    socket->abort();
    if (received == QByteArray(showCommand))
        emit showRequested();
}

bool SingleInstance::signalPrimary(std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(200)) {
            socket.write(showCommand);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(500);
            return sent;
        }
        if (clock.elapsed() >= timeout.count())
            return false;
        QThread::msleep(50);
    }
}

} // namespace pocket
