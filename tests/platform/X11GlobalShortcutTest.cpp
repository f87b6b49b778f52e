/*
 * Checks the global shortcut against a live X server, with xdotool pressing the keys and a second
 * xcb connection acting as a rival client. The server grants a key and modifier combination to one
 * client at a time, so whether OtherClient can take Ctrl+Alt+V shows whether the shortcut holds it
 * or has let it go. Grabs and lock keys are state of the server that the tests share, so each test
 * leaves them clear for the next.
 */
#include "platform/linux/X11GlobalShortcut.h"

#include "DesktopFixture.h"

#include <QCoreApplication>
#include <QThread>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace pocket {
namespace {

using test::requireTools;
using test::runCommand;
using test::waitUntil;

// Another X client, to hold or try the same grab.
class OtherClient {
public:
    OtherClient() : m_c(xcb_connect(nullptr, nullptr)) {
        // Grabs on the root window apply whichever window has the focus.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_c);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0x0076 /* XK_v */);
        // Several keycodes can produce one keysym; the first is enough here. The list belongs to
        // the caller, hence the free.
        m_keycode = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
    }
    // The server drops a client's grabs when its connection closes, so no explicit ungrab is
    // needed here.
    ~OtherClient() { xcb_disconnect(m_c); }

    // Grabs Ctrl+Alt+V with the given lock modifiers; true when the server allowed all.
    bool grab(std::initializer_list<std::uint16_t> locks) {
        // A refusal does not stop the loop, so false can still leave some variants grabbed by this
        // client.
        bool all = true;
        for (std::uint16_t lock : locks) {
            // A grab matches its modifiers exactly, so each lock combination needs a grab of its
            // own. The checked form lets xcb_request_check wait for the server's verdict on this
            // one request.
            const auto cookie =
                xcb_grab_key_checked(m_c, 1, m_root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | lock,
                                     m_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(m_c, cookie)) {
                all = false;
                std::free(error);
            }
        }
        return all;
    }
    void ungrabAll() {
        xcb_ungrab_key(m_c, XCB_GRAB_ANY, m_root, XCB_MOD_MASK_ANY);
        // The ungrab is only queued until something flushes it; the round trip makes it take
        // effect before another client tries.
        xcb_aux_sync();
    }
    // The lock modifiers currently in effect.
    std::uint16_t modifierState() {
        // The mask also carries the other modifiers and the mouse buttons, so callers pick out the
        // lock bits.
        auto* reply = xcb_query_pointer_reply(m_c, xcb_query_pointer(m_c, m_root), nullptr);
        const std::uint16_t mask = reply ? reply->mask : 0;
        std::free(reply);
        return mask;
    }

private:
    void xcb_aux_sync() {
        // The answer is of no interest: the server handles a connection's requests in order, so
        // once it arrives all earlier ones are done.
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root = XCB_NONE;
    xcb_keycode_t m_keycode = 0;
};

// Lock variants as this server maps them: Caps Lock is Lock, Num Lock is Mod2 on Xvfb.
const std::initializer_list<std::uint16_t> allLockVariants{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                           XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

class X11GlobalShortcutTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(requireTools({"xdotool"})); }

    // A failed assertion here leaves only this function; the test goes on, already marked as
    // failed.
    static void press(const QString& keys) {
        const auto result = runCommand("xdotool", {"key", keys});
        ASSERT_TRUE(result.finished);
        ASSERT_EQ(result.exitCode, 0);
    }
};

TEST_F(X11GlobalShortcutTest, FiresOnTheMainThreadWhateverTheLockKeys) {
    X11GlobalShortcut shortcut;
    int presses = 0;
    bool onMainThread = true;
    ASSERT_EQ(shortcut.registerShortcut([&] {
        ++presses;
        onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
    }),
              GlobalShortcut::Registration::registered);
    EXPECT_TRUE(shortcut.isRegistered());
    OtherClient observer;
    struct Case {
        const char* toggle; // lock key pressed before the shortcut, or none
        std::uint16_t expectedLocks;
    };
    // The rows build on each other, since each press toggles one lock: none, Num, Num and Caps,
    // Caps, none. Reordering them breaks the expected masks, and the last row leaves both locks
    // off.
    const Case cases[] = {
        {nullptr, 0},
        {"Num_Lock", XCB_MOD_MASK_2},
        {"Caps_Lock", XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK},
        {"Num_Lock", XCB_MOD_MASK_LOCK},
        {"Caps_Lock", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toggle ? c.toggle : "no locks");
        if (c.toggle)
            press(c.toggle);
        ASSERT_EQ(observer.modifierState() & (XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2), c.expectedLocks);
        const int before = presses;
        press("ctrl+alt+v");
        EXPECT_TRUE(waitUntil([&] { return presses == before + 1; }));
    }
    EXPECT_TRUE(onMainThread);
    // Other keys and V without both modifiers do nothing.
    const int before = presses;
    press("ctrl+v");
    press("alt+v");
    press("ctrl+alt+b");
    // The last press gives the wait something to end on: of the four, it alone may raise the
    // count.
    press("ctrl+alt+v");
    EXPECT_TRUE(waitUntil([&] { return presses == before + 1; }));
    EXPECT_EQ(presses, before + 1);
}

TEST_F(X11GlobalShortcutTest, RefusedWhenAnotherClientHoldsItLeavingNoGrabBehind) {
    OtherClient holder;
    // One of the four lock variants is enough to make the whole registration fail.
    ASSERT_TRUE(holder.grab({XCB_MOD_MASK_2}));
    X11GlobalShortcut shortcut;
    bool fired = false;
    EXPECT_EQ(shortcut.registerShortcut([&] { fired = true; }),
              GlobalShortcut::Registration::occupied); // BadAccess
    EXPECT_FALSE(shortcut.isRegistered());
    holder.ungrabAll();
    OtherClient next;
    EXPECT_TRUE(next.grab(allLockVariants)) << "a grab of the refused registration was left";
    next.ungrabAll();
    EXPECT_FALSE(fired);
}

TEST_F(X11GlobalShortcutTest, ReleasedOnRequestAndAtDestruction) {
    {
        X11GlobalShortcut shortcut;
        ASSERT_EQ(shortcut.registerShortcut([] {}), GlobalShortcut::Registration::registered);
        OtherClient blocked;
        EXPECT_FALSE(blocked.grab({XCB_MOD_MASK_LOCK}));
        shortcut.release();
        shortcut.release(); // idempotent
        EXPECT_FALSE(shortcut.isRegistered());
        OtherClient after;
        EXPECT_TRUE(after.grab(allLockVariants));
        // Without this the registration below would find the shortcut occupied.
        after.ungrabAll();
        // Registered again so that the destructor, not release, has to give the grabs back.
        ASSERT_EQ(shortcut.registerShortcut([] {}), GlobalShortcut::Registration::registered);
    }
    OtherClient afterDestruction;
    EXPECT_TRUE(afterDestruction.grab(allLockVariants));
}

TEST(X11GlobalShortcutWithoutDisplay, IsUnsupported) {
    X11GlobalShortcut shortcut(":65000");
    EXPECT_EQ(shortcut.registerShortcut([] {}), GlobalShortcut::Registration::unsupported);
    EXPECT_FALSE(shortcut.isRegistered());
    // Releasing with nothing registered must be harmless too.
    shortcut.release();
}

} // namespace
} // namespace pocket
