#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <thread>

namespace pocket {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    std::filesystem::path lockFile() const {
        return std::filesystem::path(m_dir.path().toStdString()) / "data" / "Pocketwell" /
               "pocketwell.lock";
    }
    QString serverName() const { return m_dir.path() + "/instance.socket"; }

    // The primary answers only while its event loop runs, so the client talks from a thread.
    bool sendFromThread(const QByteArray& bytes) {
        std::atomic<bool> written = false;
        std::atomic<bool> done = false;
        std::thread client([&] {
            QLocalSocket socket;
            socket.connectToServer(serverName());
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
    ASSERT_EQ(::stat(serverName().toLocal8Bit().constData(), &socket), 0);
    EXPECT_EQ(socket.st_mode & 0077, 0u) << "the socket must be reachable by this user only";

    SingleInstance second(lockFile(), serverName());
    ASSERT_EQ(second.acquire(), SingleInstance::Role::secondary);

    QSignalSpy shown(&primary, &SingleInstance::showRequested);
    bool delivered = false;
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
        SingleInstance first(lockFile(), serverName());
        ASSERT_EQ(first.acquire(), SingleInstance::Role::primary);
    }
    // A socket file left behind by a process that died.
    QLocalServer stale;
    ASSERT_TRUE(stale.listen(serverName()));
    stale.close();
    std::FILE* f = std::fopen(serverName().toLocal8Bit().constData(), "w");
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

} // namespace
} // namespace pocket
