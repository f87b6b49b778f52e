/*
 * Raises SIGTERM, SIGINT and SIGHUP in the test process itself and checks that one QuitSignals
 * object turns each into a single quitRequested on the event loop.
 */
#include "app/QuitSignals.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

namespace pocket {
namespace {

TEST(QuitSignalsTest, EachQuitSignalArrivesOnTheEventLoopAndDoesNotKillTheProcess) {
    QuitSignals quitSignals;
    QSignalSpy spy(&quitSignals, &QuitSignals::quitRequested);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        spy.clear();
        ASSERT_EQ(::raise(signal), 0);
        ASSERT_TRUE(spy.wait(2000)) << "signal " << signal;
        EXPECT_EQ(spy.count(), 1);
    }
}

} // namespace
} // namespace pocket
