#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandWorkspace.h"

#include "DesktopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pocket {
namespace {

bool offersWindowManagement(const wayland::WaylandConnection& connection) {
    const auto& globals = connection.globals();
    return std::any_of(globals.begin(), globals.end(), [](const auto& global) {
        return global.interface == "org_kde_plasma_window_management";
    });
}

// KWin offers its window management only to the executable an installed desktop entry
// names (this test program, through kwin-session.sh --grant); any other program keeps
// today's behaviour: nothing identified, and the settings say exclusions cannot work.
TEST(KwinWindowManagement, OfferedOnlyToTheProgramItsDesktopEntryGrants) {
    auto connection = wayland::WaylandConnection::open();
    ASSERT_TRUE(connection) << "run under tests/support/kwin-session.sh --grant";
    EXPECT_TRUE(offersWindowManagement(*connection));
    EXPECT_TRUE(WaylandWorkspace(*connection).identifiesFrontmost());

    const test::CommandResult probe = test::runCommand(POCKET_WINDOW_LIST_PROBE, {});
    ASSERT_TRUE(probe.finished);
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_EQ(probe.output, "window management offered: no\nidentifies frontmost: no\n");
}

} // namespace
} // namespace pocket
