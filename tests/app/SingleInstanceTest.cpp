/*
 * Checks how a running instance keeps others from starting beside it and lets them ask for its
 * window. A lock file decides the role in acquire(), and a local socket then carries the one
 * command show from a later start to the primary, which emits showRequested. The primary answers
 * from its event loop, so clients that need an answer run in a thread or a child process while the
 * test pumps events. Sockets, locks, permissions and descriptor limits are the system's real ones.
 */
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace pocket {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    std::filesystem::path lockFile() const {
        return std::filesystem::path(m_dir.path().toStdString()) / "data" / "Pocketwell" /
               "pocketwell.lock";
    }
    std::filesystem::path serverName() const {
        return m_dir.path().toStdString() + "/instance.socket";
    }

    // The primary answers only while its event loop runs, so the client talks from a thread.
    bool sendFromThread(const QByteArray& bytes) {
        // Both flags are written by the client thread and read by this one, hence atomic.
        std::atomic<bool> written = false;
        std::atomic<bool> done = false;
        std::thread client([&] {
            QLocalSocket socket;
            socket.connectToServer(QString::fromStdString(serverName().string()));
            if (socket.waitForConnected(2000)) {
                socket.write(bytes);
                written = socket.waitForBytesWritten(2000);
                socket.waitForDisconnected(3000);
            }
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        client.join();
        QCoreApplication::processEvents();
        return written;
    }

    QTemporaryDir m_dir;
};

TEST_F(SingleInstanceTest, SecondStartIsSecondaryAndItsShowRequestReachesThePrimary) {
    SingleInstance primary(lockFile(), serverName());
    ASSERT_EQ(primary.acquire(), SingleInstance::Role::primary);
    struct stat folder {};
    ASSERT_EQ(::stat(lockFile().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    struct stat socket {};
    ASSERT_EQ(::stat(serverName().c_str(), &socket), 0);
    EXPECT_EQ(socket.st_mode & 0077, 0u) << "the socket must be reachable by this user only";

    SingleInstance second(lockFile(), serverName());
    ASSERT_EQ(second.acquire(), SingleInstance::Role::secondary);

    QSignalSpy shown(&primary, &SingleInstance::showRequested);
    bool delivered = false;
    // signalPrimary() blocks while the primary needs this thread's event loop to answer, so the
    // two cannot share a thread; shown.wait() turns the loop. delivered is read only after join(),
    // which makes a plain bool enough.
    std::thread client([&] { delivered = second.signalPrimary(std::chrono::seconds(3)); });
    ASSERT_TRUE(shown.wait(3000));
    client.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(SingleInstanceTest, AnythingButTheExactCommandIsIgnored) {
    SingleInstance primary(lockFile(), serverName());
    ASSERT_EQ(primary.acquire(), SingleInstance::Role::primary);
    QSignalSpy shown(&primary, &SingleInstance::showRequested);
    // The list holds another word, the command without its newline, twice over and in capitals,
    // and 4096 bytes of filler. The correct request at the end shows that none of this stopped the
    // primary from serving.
    for (const QByteArray& junk :
         {QByteArray("quit\n"), QByteArray("show"), QByteArray("show\nshow\n"),
          QByteArray("SHOW\n"), QByteArray(4096, 'x')}) {
        sendFromThread(junk);
        EXPECT_EQ(shown.count(), 0) << junk.left(16).toStdString();
    }
    ASSERT_TRUE(sendFromThread("show\n"));
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(SingleInstanceTest, LockIsReleasedWithThePrimaryAndAStaleSocketIsReplaced) {
    {
        // The scope ends the first primary, whose destructor has to give up the lock before next
        // can acquire it.
        SingleInstance first(lockFile(), serverName());
        ASSERT_EQ(first.acquire(), SingleInstance::Role::primary);
    }
    // A socket file left behind by a process that died.
    QLocalServer stale;
    ASSERT_TRUE(stale.listen(QString::fromStdString(serverName().string())));
    stale.close();
    // If closing the server removed the socket file, this puts an ordinary file in its place; if
    // it is still there, opening it fails and the socket itself is the leftover. Either way the
    // name is taken when next starts.
    std::FILE* f = std::fopen(serverName().c_str(), "w");
    if (f)
        std::fclose(f);

    SingleInstance next(lockFile(), serverName());
    ASSERT_EQ(next.acquire(), SingleInstance::Role::primary);
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    ASSERT_TRUE(sendFromThread("show\n"));
    EXPECT_EQ(shown.count(), 1);
}

TEST_F(SingleInstanceTest, SecondaryGivesUpWhenNoPrimaryAnswers) {
    SingleInstance lonely(lockFile(), serverName());
    EXPECT_FALSE(lonely.signalPrimary(std::chrono::milliseconds(100)));
}

// A raw client socket connected to `path` within 5 s, or -1.
int connectTo(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A listener that stopped accepting must fail the test, not hang it.
    const struct timeval wait { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Lets the primary's event loop run until `done` answers true, for at most `limit`.
template <typename Done> bool pumpUntil(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A process may raise its soft limit up to its hard one without privileges. The child processes
// call this because limits are inherited through fork.
void raiseFileLimit() {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// 1,100 clients connect at once and send nothing while the primary may open only a few more
// descriptors: its accept runs out of them. It must go on serving, and a show request made
// while the flood's connections are still open must arrive.
TEST_F(SingleInstanceTest, AFloodOfIdleConnectionsUnderALowFileLimitLeavesShowRequestsServed) {
    SingleInstance primary(lockFile(), serverName());
    ASSERT_EQ(primary.acquire(), SingleInstance::Role::primary);
    QSignalSpy shown(&primary, &SingleInstance::showRequested);

    constexpr int flooders = 4, perFlooder = 275; // 1,100; children hold them, not this process
    // ready carries each child's count of connections to the test; hold keeps the children alive,
    // as their read returns once its last write end is closed.
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < flooders; ++c) {
        const pid_t child = ::fork();
        // The child drops the pipe ends it does not use, above all hold[1], as its own open copy
        // would keep the read from ending. It leaves by _exit so that the test framework and Qt
        // objects copied by fork are not torn down here as well.
        if (child == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            raiseFileLimit();
            int connected = 0;
            // The descriptors are left open on purpose: the connections must last for as long as
            // the child does.
            for (int i = 0; i < perFlooder; ++i)
                connected += connectTo(serverName()) >= 0 ? 1 : 0;
            (void)!::write(ready[1], &connected, sizeof connected);
            char byte;
            (void)!::read(hold[0], &byte, 1); // until the test lets go
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(ready[1]);
    ::close(hold[0]);

    struct rlimit saved {};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // Descriptors count from 0 and the limit is one above the highest number allowed. With 20 as
    // the highest found the limit becomes 24, which leaves 21, 22 and 23 besides any gaps below.
    int highest = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(fd.path().filename().string()));
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 4);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    int reported = 0, connected = 0;
    const bool allConnected = pumpUntil(
        [&] {
            struct pollfd p {
                ready[0], POLLIN, 0
            };
            // A timeout of 0 makes poll only look, so the primary's event loop goes on between the
            // reports.
            while (reported < flooders && ::poll(&p, 1, 0) == 1) {
                int count = 0;
                // Anything but a whole count stops the wait early; the missing connections then
                // show in the comparison with 1,100.
                if (::read(ready[0], &count, sizeof count) != sizeof count)
                    return true;
                connected += count;
                ++reported;
            }
            return reported == flooders;
        },
        std::chrono::seconds(30));

    const pid_t requester = ::fork();
    // This child inherits the lowered limit, so it raises its own before it opens a socket.
    if (requester == 0) {
        raiseFileLimit();
        const int fd = connectTo(serverName());
        ::_exit(fd >= 0 && ::write(fd, "show\n", 5) == 5 ? 0 : 1);
    }
    const bool served = pumpUntil([&] { return shown.count() > 0; }, std::chrono::seconds(5));

    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::close(hold[1]);
    ::close(ready[0]);
    // Closing hold above lets the flooding children go, so waiting for them ends. The checks come
    // after the cleanup, so a failed one leaves no lowered limit behind.
    for (pid_t child : children)
        ::waitpid(child, nullptr, 0);
    ::waitpid(requester, nullptr, 0);

    EXPECT_TRUE(allConnected);
    EXPECT_EQ(connected, flooders * perFlooder) << "connections refused: the listener stopped";
    EXPECT_TRUE(served) << "the show request made during the flood never arrived";
    EXPECT_TRUE(primary.listening());
    EXPECT_TRUE(sendFromThread("show\n")) << "the primary no longer answers after the flood";
    EXPECT_EQ(shown.count(), 2);
}

TEST_F(SingleInstanceTest, AConnectionThatSendsNothingIsClosedAtItsDeadline) {
    SingleInstance primary(lockFile(), serverName());
    ASSERT_EQ(primary.acquire(), SingleInstance::Role::primary);
    const int fd = connectTo(serverName());
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    char byte;
    // The descriptor is non-blocking: read gives -1 while the connection is open and idle, and 0
    // once the primary has closed it. Two seconds are added to the deadline for delays in the
    // event loop.
    const bool closed = pumpUntil([&] { return ::read(fd, &byte, 1) == 0; },
                                  SingleInstance::connectionDeadline + std::chrono::seconds(2));
    ::close(fd);
    EXPECT_TRUE(closed) << "an idle connection stays open";
}

// The lock file cannot serve: this start must learn that it is neither primary nor secondary,
// and why, even while a primary holds the file that was there before.
TEST_F(SingleInstanceTest, AnUnusableLockFileIsAFailureThatSaysWhy) {
    SingleInstance primary(lockFile(), serverName());
    ASSERT_EQ(primary.acquire(), SingleInstance::Role::primary);
    // The link's target is an ordinary file, so the link itself is the only reason to refuse it.
    const auto elsewhere = std::filesystem::path(m_dir.path().toStdString()) / "elsewhere";
    std::FILE* f = std::fopen(elsewhere.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
    } cases[] = {
        {"folder", [](const auto& p) { std::filesystem::create_directory(p); }, "它是一个文件夹"},
        {"link", [&](const auto& p) { std::filesystem::create_symlink(elsewhere, p); },
         "它是一个符号链接"},
        {"FIFO", [](const auto& p) { ::mkfifo(p.c_str(), 0600); }, "它不是普通文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(lockFile());
        c.make(lockFile());
        // A socket name of its own keeps this start away from the first primary's socket, which
        // has to work at the end.
        SingleInstance second(lockFile(),
                              std::filesystem::path(m_dir.path().toStdString()) / "second.socket");
        EXPECT_EQ(second.acquire(), SingleInstance::Role::failed);
        EXPECT_NE(second.failure().find("单实例锁文件无法使用"), std::string::npos)
            << second.failure();
        EXPECT_NE(second.failure().find(c.reason), std::string::npos) << second.failure();
        EXPECT_FALSE(second.listening());
    }
    EXPECT_TRUE(sendFromThread("show\n")) << "the first primary lost its socket";
}

// Without a runtime folder the socket lives in a folder of the temporary folder that anyone
// could have made first: it is used only when it is this user's and closed to everyone else.
TEST(SingleInstanceFolder, TheSocketLivesOnlyInAPrivateFolderOfThisUser) {
    QTemporaryDir temp;
    const std::filesystem::path tmp = temp.path().toStdString();
    const auto folder = tmp / ("pocketwell-" + std::to_string(::getuid()));
    EXPECT_EQ(SingleInstance::socketPathFor("", tmp), folder / "pocketwell.socket");
    QTemporaryDir runtime;
    const std::filesystem::path runtimePath = runtime.path().toStdString();
    // A QTemporaryDir is private to its user, so it passes as runtime folder. With mode 0755 it no
    // longer does, and the path falls back to the folder named after the user's id.
    EXPECT_EQ(SingleInstance::socketPathFor(runtimePath, tmp), runtimePath / "pocketwell.socket");
    ::chmod(runtimePath.c_str(), 0755);
    EXPECT_EQ(SingleInstance::socketPathFor(runtimePath, tmp), folder / "pocketwell.socket");

    // This folder would itself be acceptable, so the link case is refused only because it is a
    // link.
    const auto privateOne = tmp / "private";
    std::filesystem::create_directory(privateOne);
    ::chmod(privateOne.c_str(), 0700);
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {"open to others",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
         }},
        {"open to the group",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0750);
         }},
        {"a link to a private folder",
         [&] { std::filesystem::create_directory_symlink(privateOne, folder); }},
        {"a file", [&] { std::fclose(std::fopen(folder.c_str(), "w")); }},
    };
    if (::geteuid() == 0) // only root can make a folder that belongs to someone else
        cases.push_back({"another user's", [&] {
                             std::filesystem::create_directory(folder);
                             ::chmod(folder.c_str(), 0700);
                             (void)!::chown(folder.c_str(), 65534, 65534);
                         }});
    const auto socket = folder / "pocketwell.socket";
    // In each case the lock can be taken, since it lies in a folder apart, so the start is primary
    // but does not listen. A second start likewise refuses to send.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        c.make();
        // A listener planted by whoever made the folder never hears a show request.
        QLocalServer planted;
        // is_directory follows links, so a listener is planted behind the link too; in the file
        // case there is no folder to plant it in.
        const bool plantedListens = std::filesystem::is_directory(folder) &&
                                    planted.listen(QString::fromStdString(socket.string()));
        {
            SingleInstance primary(tmp / c.name / "pocketwell.lock", socket);
            EXPECT_EQ(primary.acquire(), SingleInstance::Role::primary);
            EXPECT_FALSE(primary.listening());
        }
        SingleInstance second(tmp / c.name / "second.lock", socket);
        EXPECT_FALSE(second.signalPrimary(std::chrono::milliseconds(100)));
        if (plantedListens) {
            // The planted server learns of a connection only when events are processed, so without
            // this one could go unnoticed.
            QCoreApplication::processEvents();
            EXPECT_FALSE(planted.hasPendingConnections())
                << "the show request went to the planted socket";
        }
        std::filesystem::remove_all(folder);
    }

    // The last round removed the folder, so this primary has to create it, closed to everyone but
    // its owner.
    SingleInstance primary(tmp / "fresh" / "pocketwell.lock", socket);
    ASSERT_EQ(primary.acquire(), SingleInstance::Role::primary);
    EXPECT_TRUE(primary.listening());
    struct stat made {};
    ASSERT_EQ(::lstat(folder.c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_mode & 0777, 0700u);
}

} // namespace
} // namespace pocket
