/*
 * Works out which application owns an X window and asks the window manager to bring a window
 * forward. The active window's id is read from the root window and goes through the same
 * describe() step as an id given by the caller. That step reads the window's properties and
 * matches them against desktop entries. Requests and replies share one private connection, whose
 * leftover events are thrown away after use. Without a working connection, lookups return nothing
 * and activation does nothing.
 */
#include "platform/linux/X11Workspace.h"

#include "config/PocketConfig.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/XcbConnection.h"
#include "platform/qt/OwnWindows.h"

#include <QByteArrayView>
#include <QString>

#include <unistd.h>

#include <cstring>

namespace pocket {

namespace {

using x11::Reply;

constexpr std::size_t maximumPropertyBytes = 4096;
constexpr std::size_t maximumTextBytes = 1024;

std::string bounded(std::string text) {
    if (text.size() > maximumTextBytes)
        text.resize(maximumTextBytes);
    return text;
}

// The first NUL-terminated string of a property value.
std::string firstString(const char* data, std::size_t size) {
    // strnlen stops at size, so a value without a terminating NUL is not read past its end.
    return std::string(data, strnlen(data, size));
}

// Bounded after the conversion because characters above 0x7F take two bytes in UTF-8: 600 of them
// become 1200 bytes, then are cut to 1024.
std::string latin1ToUtf8(const std::string& text) {
    const QByteArray utf8 =
        QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())).toUtf8();
    return bounded(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// Empty or malformed text gives nothing, which lets describe() fall through to its next source.
std::optional<std::string> utf8Identifier(const std::string& text) {
    if (text.empty() ||
        !QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8())
        return std::nullopt;
    return bounded(text);
}

} // namespace

class X11Workspace::Impl {
public:
    // The indexes below follow the order of the names in the list. If the connection failed, the
    // atoms stay XCB_NONE, so methods check isValid() before using them.
    explicit Impl(const char* displayName) : x(displayName) {
        if (!x.isValid())
            return;
        const auto atoms = x.atoms({"_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_GTK_APPLICATION_ID",
                                    "_KDE_NET_WM_DESKTOP_FILE"});
        NET_ACTIVE_WINDOW = atoms[0], NET_WM_PID = atoms[1];
        GTK_APPLICATION_ID = atoms[2], KDE_NET_WM_DESKTOP_FILE = atoms[3];
    }

    // Errors of requests without replies land in the event queue; nothing else is selected.
    void discardEvents() {
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(x.get())})
            continue;
    }

    // Only sends the request; answer() collects the reply, so several can share one round trip.
    // The length is counted in 32-bit units: 4096 / 4 = 1024.
    xcb_get_property_cookie_t ask(xcb_window_t window, xcb_atom_t property) {
        return xcb_get_property(x.get(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                maximumPropertyBytes / 4);
    }

    // Blocks until the reply arrives. For a destroyed window the reply is null and the error is
    // set; the caller owns both, hence the second Reply that frees the error.
    Reply<xcb_get_property_reply_t> answer(xcb_get_property_cookie_t cookie) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x.get(), cookie, &error));
        Reply<xcb_generic_error_t> dropped(error);
        return reply;
    }

    // A missing property has format 0 and so gives an empty string, as a failed request does.
    // Embedded NULs are kept, which splitting WM_CLASS depends on.
    static std::string text(const Reply<xcb_get_property_reply_t>& reply) {
        if (!reply || reply->format != 8)
            return {};
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    // The length check comes first because a property can exist with no items; copying four bytes
    // would then read past the value.
    static std::optional<std::uint32_t> cardinal(const Reply<xcb_get_property_reply_t>& reply) {
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
        return value;
    }

    bool exists(xcb_window_t window) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
            x.get(), xcb_get_window_attributes(x.get(), window), &error));
        Reply<xcb_generic_error_t> dropped(error);
        return reply != nullptr;
    }

    std::optional<RunningApplication> describe(xcb_window_t window);

    x11::XcbConnection x;
    x11::DesktopEntries entries;
    xcb_atom_t NET_ACTIVE_WINDOW = XCB_NONE, NET_WM_PID = XCB_NONE, GTK_APPLICATION_ID = XCB_NONE,
               KDE_NET_WM_DESKTOP_FILE = XCB_NONE;
};

// Tries sources from the most specific to the least: this process's own id, the two application-ID
// properties, a desktop entry matching the window class, then the bare class. An application that
// matches none is still returned, with its handle but no identifier.
std::optional<RunningApplication> X11Workspace::Impl::describe(xcb_window_t window) {
    if (!x.isValid() || window == XCB_NONE)
        return std::nullopt;
    // All four requests go out before the first wait, so describing a window costs one round trip
    // instead of four.
    const auto classCookie = ask(window, XCB_ATOM_WM_CLASS);
    const auto pidCookie = ask(window, NET_WM_PID);
    const auto gtkCookie = ask(window, GTK_APPLICATION_ID);
    const auto kdeCookie = ask(window, KDE_NET_WM_DESKTOP_FILE);
    const auto classReply = answer(classCookie);
    const auto pid = cardinal(answer(pidCookie));
    // The bound may exceed the text's length, but c_str() ends in a NUL, so the scan stops there.
    // The temporary string lives until the end of the statement, after the copy is made.
    const std::string gtkId = firstString(text(answer(gtkCookie)).c_str(), maximumPropertyBytes);
    std::string kdeId = firstString(text(answer(kdeCookie)).c_str(), maximumPropertyBytes);
    discardEvents();
    // Null means the request failed. A window that merely lacks WM_CLASS still gets a reply and
    // goes on with empty class strings.
    if (!classReply)
        return std::nullopt; // the window is gone

    // WM_CLASS is two NUL-terminated Latin-1 strings, instance then class (ICCCM 4.1.2.5).
    const std::string classBytes = text(classReply);
    const std::string instance = latin1ToUtf8(firstString(classBytes.data(), classBytes.size()));
    // For the ten bytes "term\0Term\0" the first NUL is at 4, so the class starts at 5 with 5
    // bytes left and reads "Term". Without a NUL the class stays empty.
    std::string windowClass;
    if (const auto nul = classBytes.find('\0'); nul != std::string::npos)
        windowClass =
            latin1ToUtf8(firstString(classBytes.data() + nul + 1, classBytes.size() - nul - 1));

    std::optional<std::string> identifier;
    const x11::DesktopEntries::Entry* entry = nullptr;
    // Drops the 8-character suffix: "org.example.Editor.desktop" becomes "org.example.Editor". A
    // bare ".desktop" is left as it is, so the identifier never becomes empty here.
    if (kdeId.size() > 8 && kdeId.ends_with(".desktop"))
        kdeId.resize(kdeId.size() - 8);
    if (pid && static_cast<pid_t>(*pid) == ::getpid()) {
        // Qt sets neither application-ID property on its windows.
        identifier = config::appIdentifier;
    } else if (auto gtk = utf8Identifier(gtkId)) {
        identifier = gtk;
    } else if (auto kde = utf8Identifier(kdeId)) {
        identifier = kde;
    }
    // With an identifier already chosen, the entry only supplies a display name, and the
    // identifier stands even if no entry is found. Otherwise the entry found by class supplies
    // both.
    if (identifier) {
        entry = entries.byId(*identifier);
    } else if ((entry = entries.byWindowClass(instance, windowClass))) {
        identifier = entry->id;
    } else if (!windowClass.empty()) {
        identifier = windowClass;
    }

    RunningApplication application;
    application.handle = window;
    application.bundleIdentifier = identifier;
    // Never the window title: titles carry document names.
    if (entry && entry->name)
        application.localizedName = entry->name;
    else if (!windowClass.empty())
        application.localizedName = windowClass;
    return application;
}

X11Workspace::X11Workspace(const char* displayName, Windows windows)
    : m_impl(std::make_unique<Impl>(displayName)), m_windows(windows) {}

// Defined here, where Impl is complete, as the unique_ptr member requires.
X11Workspace::~X11Workspace() = default;

// The active window can close between this read and describe(), which then returns nothing.
std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    Impl& d = *m_impl;
    if (!d.x.isValid())
        return std::nullopt;
    const auto active = d.cardinal(d.answer(d.ask(d.x.root(), d.NET_ACTIVE_WINDOW)));
    if (!active || *active == XCB_NONE)
        return std::nullopt;
    return d.describe(*active);
}

// X window ids have 32 bits. Larger values are refused because the cast would turn 0x100000001
// into window 1.
std::optional<RunningApplication> X11Workspace::applicationOf(std::uint64_t window) {
    if (window == 0 || window > UINT32_MAX)
        return std::nullopt;
    return m_impl->describe(static_cast<xcb_window_t>(window));
}

void X11Workspace::activate(const RunningApplication& application) {
    Impl& d = *m_impl;
    if (!d.x.isValid() || application.handle == 0 || application.handle > UINT32_MAX)
        return;
    const auto window = static_cast<xcb_window_t>(application.handle);
    // The handle may have been stored long ago, and its window closed since.
    if (!d.exists(window))
        return;
    // EWMH _NET_ACTIVE_WINDOW: source indication 2 (a pager acting for the user), so the
    // window manager does not treat the request as focus stealing.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = d.NET_ACTIVE_WINDOW;
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_NONE;
    // Sent to the root window with both substructure masks, which is how EWMH has such requests
    // reach the window manager.
    xcb_send_event(d.x.get(), 0, d.x.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    // No reply is awaited, so without the flush the message could sit in xcb's output buffer.
    xcb_flush(d.x.get());
    d.discardEvents();
}

void X11Workspace::hideOwnApplication() { hideOwnWindows(); }

bool X11Workspace::identifiesFrontmost() const {
    return m_impl->x.isValid() && m_windows == Windows::all;
}

std::optional<std::string> X11Workspace::ownBundleIdentifier() const {
    return std::string(config::appIdentifier);
}

} // namespace pocket
