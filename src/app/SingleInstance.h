#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

class QSocketNotifier;

namespace pocket {

// One running instance per user and support folder. The primary holds an flock on a lock file
// in the support folder for the life of the process, so two processes never write the same
// history, and listens on a local socket in a folder that only this user can reach. A later
// start takes the secondary role and asks the primary to show its window. A start that can
// neither take the lock nor see it held (the lock file unusable) is neither: it must not
// write the history.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary, failed };
    static constexpr const char* showCommand = "show\n";
    // A connection that has not sent its command by then is closed; no more than this many
    // are open at once (the oldest goes first), so idle clients cannot hold the listener.
    static constexpr std::chrono::milliseconds connectionDeadline{2000};
    static constexpr std::size_t maximumConnections = 16;

    SingleInstance(std::filesystem::path lockFile, std::filesystem::path socketPath,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock (creating its folder with mode 0700); the primary starts listening.
    Role acquire();
    // After a failed acquire: why, as the one-line text the window shows.
    const std::string& failure() const { return m_failure; }
    // Primary only: whether show requests can reach it (its socket folder was usable).
    bool listening() const { return m_listenFd >= 0; }
    // Secondary only: delivers the show command, retrying while the primary is still
    // starting, for at most `timeout`. True when it was delivered.
    bool signalPrimary(std::chrono::milliseconds timeout);

    // pocketwell.socket in $XDG_RUNTIME_DIR when that is a private folder of this user's,
    // else in the folder "pocketwell-<uid>" of the temporary folder.
    static std::filesystem::path defaultSocketPath();
    static std::filesystem::path socketPathFor(const std::filesystem::path& runtimeFolder,
                                               const std::filesystem::path& temporaryFolder);
    // A folder fit for the socket: a real folder (not a link) owned by this user that no one
    // else may enter or list. With `create`, a missing one is made with mode 0700 first.
    static bool isPrivateFolder(const std::filesystem::path& folder, bool create);

signals:
    void showRequested();

private:
    struct Connection {
        std::uint64_t order = 0;
        QSocketNotifier* notifier = nullptr;
        std::string received;
    };

    void listen();
    void acceptPending();
    bool shedOne();
    void pauseListening();
    void take(int fd);
    bool readFrom(int fd, Connection& connection); // true once the connection is done
    void closeConnection(int fd);

    std::filesystem::path m_lockFile;
    std::filesystem::path m_socketPath;
    std::string m_failure;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_spareFd = -1; // given up to accept, and close, one connection when out of descriptors
    QSocketNotifier* m_listener = nullptr;
    std::map<int, Connection> m_connections;
    std::uint64_t m_accepted = 0;
};

} // namespace pocket
