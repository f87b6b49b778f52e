#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>

class QLocalServer;
class QLocalSocket;

namespace pocket {

// One running instance per user and support folder. The primary holds an flock on a lock file
// in the support folder for the life of the process, so two processes never write the same
// history, and listens on a local socket that only this user can reach. A later start takes
// the secondary role and asks the primary to show its window.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { primary, secondary, failed };
    static constexpr const char* showCommand = "show\n";

    SingleInstance(std::filesystem::path lockFile, QString serverName,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock (creating its folder with mode 0700); the primary starts listening.
    Role acquire();
    // Secondary only: delivers the show command, retrying while the primary is still
    // starting, for at most `timeout`. True when it was delivered.
    bool signalPrimary(std::chrono::milliseconds timeout);

    // The per-user socket in $XDG_RUNTIME_DIR (the temporary folder without one).
    static QString defaultServerName();

signals:
    void showRequested();

private:
    void accept();
    void read(QLocalSocket* socket);

    std::filesystem::path m_lockFile;
    QString m_serverName;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};

} // namespace pocket
