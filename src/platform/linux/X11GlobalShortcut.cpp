/*
 * Grabs one key combination on the root window and turns its presses into queued calls of a
 * callback. Registration looks up the keycodes, sends one grab per keycode and lock state, and
 * keeps the callback only once the server has accepted them all. The list of accepted grabs is the
 * shared state: it filters incoming presses, tells what to ungrab and answers whether the shortcut
 * is registered.
 */
#include "platform/linux/X11GlobalShortcut.h"

#include "platform/linux/XcbConnection.h"

#include <QMetaObject>
#include <QObject>

#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <vector>

namespace pocket {

namespace {

constexpr xcb_keysym_t keysymV = 0x0076;       // XK_v
constexpr xcb_keysym_t keysymNumLock = 0xff7f; // XK_Num_Lock
constexpr std::uint16_t shortcutModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

using x11::Reply;

// Owns the key symbol table for one registration. The table may be null, in which case lookups
// return an empty list.
struct KeySymbols {
    explicit KeySymbols(xcb_connection_t* c) : symbols(xcb_key_symbols_alloc(c)) {}
    ~KeySymbols() {
        if (symbols)
            xcb_key_symbols_free(symbols);
    }
    std::vector<xcb_keycode_t> keycodes(xcb_keysym_t keysym) const {
        std::vector<xcb_keycode_t> result;
        if (!symbols)
            return result;
        Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols, keysym));
        // A keysym can sit on several keys, and the list ends with XCB_NO_SYMBOL. Each keycode is
        // kept once, so no grab is requested twice.
        for (const xcb_keycode_t* code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code)
            if (std::find(result.begin(), result.end(), *code) == result.end())
                result.push_back(*code);
        return result;
    }
    xcb_key_symbols_t* symbols;
};

} // namespace

class X11GlobalShortcut::Impl {
public:
    explicit Impl(const char* displayName) : x(displayName) {}

    // Returns the modifier bit that Num Lock is bound to, or 0 when it has no key or no modifier.
    // The binding depends on the keyboard setup, so it is looked up and not assumed.
    std::uint16_t numLockMask(const KeySymbols& symbols) {
        const auto numLock = symbols.keycodes(keysymNumLock);
        Reply<xcb_get_modifier_mapping_reply_t> mapping(
            xcb_get_modifier_mapping_reply(x.get(), xcb_get_modifier_mapping(x.get()), nullptr));
        if (!mapping || numLock.empty())
            return 0;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
        const int perModifier = mapping->keycodes_per_modifier;
        // The mapping is eight rows of perModifier keycodes. With 4 per row, a match at index 17
        // is modifier 4, so the mask is 1 << 4 = 0x10.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int k = 0; k < perModifier; ++k)
                if (std::find(numLock.begin(), numLock.end(), codes[modifier * perModifier + k]) !=
                    numLock.end())
                    return static_cast<std::uint16_t>(1u << modifier);
        return 0;
    }

    void ungrabAll() {
        if (!x.isValid())
            return;
        for (const auto& [keycode, modifiers] : grabs)
            xcb_ungrab_key(x.get(), keycode, x.root(), modifiers);
        // Emptying the list makes a second call ungrab nothing.
        grabs.clear();
        xcb_flush(x.get());
    }

    void handle(xcb_generic_event_t* event) {
        if (x11::eventType(event) != XCB_KEY_PRESS || !onPressed)
            return;
        const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        const bool ours = std::any_of(grabs.begin(), grabs.end(), [&](const auto& grab) {
            return grab.first == press->detail;
        });
        // The state also carries lock bits, so only Control and Mod1 are compared: 0x1e & 0x0c is
        // still 0x0c with both locks on.
        if (!ours || (press->state & shortcutModifiers) != shortcutModifiers)
            return;
        // Only queue: the handler must not run from inside event dispatching.
        QMetaObject::invokeMethod(&context, onPressed, Qt::QueuedConnection);
    }

    x11::XcbConnection x;
    QObject context;
    std::function<void()> onPressed;
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> grabs;
    bool watching = false;
};

X11GlobalShortcut::X11GlobalShortcut(const char* displayName)
    : m_impl(std::make_unique<Impl>(displayName)) {}

X11GlobalShortcut::~X11GlobalShortcut() { release(); }

GlobalShortcut::Registration X11GlobalShortcut::registerShortcut(std::function<void()> pressed) {
    Impl& d = *m_impl;
    if (!d.x.isValid())
        return Registration::unsupported;
    release();
    xcb_connection_t* c = d.x.get();
    const KeySymbols symbols(c);
    const auto keycodes = symbols.keycodes(keysymV);
    if (keycodes.empty())
        return Registration::unsupported;
    const std::uint16_t numLock = d.numLockMask(symbols);
    // A grab matches its modifiers exactly, so each lock state needs its own. With Num Lock on
    // 0x10 the masks are 0x0c, 0x0e, 0x1c and 0x1e.
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (numLock != 0 && numLock != XCB_MOD_MASK_LOCK) {
        variants.push_back(numLock);
        variants.push_back(static_cast<std::uint16_t>(numLock | XCB_MOD_MASK_LOCK));
    }

    std::vector<std::pair<std::pair<xcb_keycode_t, std::uint16_t>, xcb_void_cookie_t>> requests;
    for (xcb_keycode_t keycode : keycodes)
        for (std::uint16_t variant : variants) {
            const auto modifiers = static_cast<std::uint16_t>(shortcutModifiers | variant);
            requests.push_back({{keycode, modifiers},
                                xcb_grab_key_checked(c, 1, d.x.root(), modifiers, keycode,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
        }
    bool refused = false;
    // All grabs are sent before the first answer is awaited. Accepted ones are recorded even after
    // a refusal, so that ungrabAll can undo them.
    for (auto& [grab, cookie] : requests) {
        Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
        if (error)
            refused = true;
        else
            d.grabs.push_back(grab);
    }
    if (refused) {
        // No half-grabbed set: a partial grab would fire for only some lock states.
        d.ungrabAll();
        return Registration::occupied;
    }
    d.onPressed = std::move(pressed);
    // The event watch outlives release(), so registering again must not add a second one, which
    // would run the callback twice per press.
    if (!d.watching) {
        d.x.watchEvents(&d.context, [&d](xcb_generic_event_t* event) { d.handle(event); });
        d.watching = true;
    }
    return Registration::registered;
}

void X11GlobalShortcut::release() {
    m_impl->ungrabAll();
    m_impl->onPressed = nullptr;
}

bool X11GlobalShortcut::isRegistered() const { return !m_impl->grabs.empty(); }

} // namespace pocket
