#include "platform/linux/X11Pasteboard.h"

#include "platform/linux/XcbConnection.h"

#include <QObject>
#include <QString>

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pocket {

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeDeleter>;

using Clock = std::chrono::steady_clock;

// Larger transfers are refused: the biggest thing worth reading is an 8 MiB image, and a
// text beyond 1 MiB is only read to be skipped.
constexpr std::size_t maximumTransferBytes = 64u << 20;
constexpr std::chrono::seconds outgoingTransferTimeout{10};
// An owner that answers every piece but slowly must not hold the program either.
constexpr std::chrono::seconds incomingTransferLimit{5};

std::string validUtf8(const std::string& bytes) {
    // Outside input: invalid sequences become U+FFFD, so later text rules see valid UTF-8.
    const QByteArray utf8 =
        QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

} // namespace

class X11Pasteboard::Impl {
public:
    explicit Impl(const char* displayName);
    ~Impl();

    x11::XcbConnection x;
    QObject context;
    bool watching = false;
    xcb_window_t window = XCB_NONE;
    std::uint8_t xfixesFirstEvent = 0;

    xcb_atom_t CLIPBOARD = XCB_NONE, TARGETS = XCB_NONE, MULTIPLE = XCB_NONE,
               TIMESTAMP = XCB_NONE, SAVE_TARGETS = XCB_NONE, INCR = XCB_NONE,
               UTF8_STRING = XCB_NONE, textUtf8 = XCB_NONE, textPlain = XCB_NONE,
               imagePng = XCB_NONE, imageTiff = XCB_NONE, stampProperty = XCB_NONE,
               transferProperty = XCB_NONE;

    std::int64_t count = 0;
    // When the current foreign owner took CLIPBOARD (from the XFixes event), and the change
    // whose types the caller was last given: contents are only read for that same change.
    xcb_timestamp_t foreignOwnerSince = XCB_CURRENT_TIME;
    std::int64_t typesGeneration = -1;

    // What this program offers while it owns CLIPBOARD.
    bool owning = false;
    xcb_timestamp_t ownedSince = XCB_CURRENT_TIME;
    std::vector<std::pair<xcb_atom_t, Bytes>> offered;

    // Per owner change: the owner's targets, and whether the owner failed to answer.
    std::int64_t targetsGeneration = -1;
    std::optional<std::vector<xcb_atom_t>> targets;
    std::int64_t unresponsiveGeneration = -1;
    int propertySerial = 0;

    // The conversion in flight.
    xcb_atom_t awaitingTarget = XCB_NONE;
    std::optional<xcb_selection_notify_event_t> notified;
    bool chunkArrived = false;
    std::optional<xcb_timestamp_t> stamp;

    struct Outgoing {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        Bytes data;
        std::size_t offset;
        Clock::time_point lastActivity;
    };
    std::vector<Outgoing> outgoing;
    std::size_t chunkBytes = 256 * 1024;

    void handle(xcb_generic_event_t* event);
    void serve(const xcb_selection_request_event_t& request);
    void continueOutgoing(const xcb_property_notify_event_t& event);
    void dropStaleOutgoing();

    void refresh() { x.dispatchPending(); }
    std::optional<xcb_timestamp_t> serverTime();
    bool own(std::vector<std::pair<xcb_atom_t, Bytes>> representations);
    std::optional<x11::XcbConnection::Property> convert(xcb_atom_t target);
    std::optional<x11::XcbConnection::Property> receiveIncremental(std::int64_t generation);
    void markUnresponsive(std::int64_t generation);
    const std::optional<std::vector<xcb_atom_t>>& ownerTargets();
    std::optional<Bytes> offeredData(xcb_atom_t target) const;
    std::optional<Bytes> fetch(const std::vector<xcb_atom_t>& candidates);
};

X11Pasteboard::Impl::Impl(const char* displayName) : x(displayName) {
    if (!x.isValid())
        return;
    xcb_connection_t* c = x.get();
    const auto atoms = x.atoms({"CLIPBOARD", "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
                                "INCR", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain",
                                "image/png", "image/tiff", "_POCKETWELL_TIMESTAMP",
                                "_POCKETWELL_SELECTION"});
    CLIPBOARD = atoms[0], TARGETS = atoms[1], MULTIPLE = atoms[2], TIMESTAMP = atoms[3];
    SAVE_TARGETS = atoms[4], INCR = atoms[5], UTF8_STRING = atoms[6], textUtf8 = atoms[7];
    textPlain = atoms[8], imagePng = atoms[9], imageTiff = atoms[10];
    stampProperty = atoms[11], transferProperty = atoms[12];

    const std::uint32_t maximumRequest = xcb_get_maximum_request_length(c) * 4u;
    if (maximumRequest > 4096)
        chunkBytes = std::min<std::size_t>(chunkBytes, maximumRequest - 1024);

    window = xcb_generate_id(c);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);

    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        if (version) {
            xfixesFirstEvent = xfixes->first_event;
            xcb_xfixes_select_selection_input(
                c, window, CLIPBOARD,
                XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                    XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                    XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            watching = true;
        }
    }
    x.watchEvents(&context, [this](xcb_generic_event_t* event) { handle(event); });
    xcb_flush(c);
}

X11Pasteboard::Impl::~Impl() {
    if (x.isValid() && window != XCB_NONE) {
        xcb_destroy_window(x.get(), window);
        xcb_flush(x.get());
    }
}

void X11Pasteboard::Impl::handle(xcb_generic_event_t* event) {
    const std::uint8_t type = x11::eventType(event);
    if (watching && type == xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* e = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        if (e->selection != CLIPBOARD)
            return;
        // Our own writes were counted when they were made.
        if (e->owner != window) {
            ++count;
            foreignOwnerSince = e->selection_timestamp;
        }
        return;
    }
    switch (type) {
    case XCB_SELECTION_CLEAR: {
        const auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(event);
        // A clear from before our latest ownership is stale (times compare modulo 2^32).
        const bool stale = static_cast<std::int32_t>(e->time - ownedSince) < 0;
        if (e->selection == CLIPBOARD && e->owner == window && !stale) {
            owning = false;
            offered.clear();
        }
        break;
    }
    case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
    case XCB_SELECTION_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        if (e->requestor == window && e->selection == CLIPBOARD && e->target == awaitingTarget &&
            (e->property == transferProperty || e->property == XCB_NONE))
            notified = *e;
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->window == window) {
            if (e->atom == stampProperty)
                stamp = e->time;
            else if (e->atom == transferProperty && e->state == XCB_PROPERTY_NEW_VALUE)
                chunkArrived = true;
        } else {
            continueOutgoing(*e);
        }
        break;
    }
    default:
        break;
    }
}

void X11Pasteboard::Impl::serve(const xcb_selection_request_event_t& request) {
    xcb_connection_t* c = x.get();
    dropStaleOutgoing();
    xcb_selection_notify_event_t answer{};
    answer.response_type = XCB_SELECTION_NOTIFY;
    answer.time = request.time;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.property = XCB_NONE;
    // Obsolete requestors send no property: ICCCM 2.2 says to use the target's name.
    const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    const bool valid = owning && request.selection == CLIPBOARD && request.owner == window &&
                       (request.time == XCB_CURRENT_TIME || request.time >= ownedSince);
    if (valid) {
        if (request.target == TARGETS) {
            std::vector<xcb_atom_t> list{TARGETS, TIMESTAMP};
            for (const auto& representation : offered)
                list.push_back(representation.first);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(list.size()),
                                list.data());
            answer.property = property;
        } else if (request.target == TIMESTAMP) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_INTEGER, 32, 1, &ownedSince);
            answer.property = property;
        } else if (auto data = offeredData(request.target)) {
            if (data->size() > chunkBytes) {
                // ICCCM 2.7.2: announce the size, then one piece per deletion of the property.
                const std::uint32_t size = static_cast<std::uint32_t>(data->size());
                const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &mask);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, INCR,
                                    32, 1, &size);
                outgoing.push_back({request.requestor, property, request.target, *data, 0,
                                    Clock::now()});
            } else {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                    request.target, 8, static_cast<std::uint32_t>(data->size()),
                                    data->data());
            }
            answer.property = property;
        }
    }
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&answer));
    xcb_flush(c);
}

void X11Pasteboard::Impl::continueOutgoing(const xcb_property_notify_event_t& event) {
    if (event.state != XCB_PROPERTY_DELETE)
        return;
    xcb_connection_t* c = x.get();
    for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
        if (it->requestor != event.window || it->property != event.atom)
            continue;
        const std::size_t piece = std::min(chunkBytes, it->data.size() - it->offset);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                            static_cast<std::uint32_t>(piece), it->data.data() + it->offset);
        it->offset += piece;
        it->lastActivity = Clock::now();
        if (piece == 0) {
            // The empty piece ends the transfer.
            const xcb_window_t requestor = it->requestor;
            outgoing.erase(it);
            const bool more = std::any_of(outgoing.begin(), outgoing.end(),
                                          [&](const Outgoing& o) { return o.requestor == requestor; });
            if (!more) {
                const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
                xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &none);
            }
        }
        xcb_flush(c);
        return;
    }
}

void X11Pasteboard::Impl::dropStaleOutgoing() {
    const auto now = Clock::now();
    std::erase_if(outgoing, [&](const Outgoing& o) {
        return now - o.lastActivity > outgoingTransferTimeout;
    });
}

std::optional<xcb_timestamp_t> X11Pasteboard::Impl::serverTime() {
    // ICCCM 2.1: take ownership with a real server time, got from a zero-length append.
    stamp.reset();
    xcb_change_property(x.get(), XCB_PROP_MODE_APPEND, window, stampProperty, XCB_ATOM_INTEGER,
                        32, 0, nullptr);
    if (!x.dispatchUntil([&] { return stamp.has_value(); }, readTimeout))
        return std::nullopt;
    return stamp;
}

bool X11Pasteboard::Impl::own(std::vector<std::pair<xcb_atom_t, Bytes>> representations) {
    if (!x.isValid())
        return false;
    refresh();
    const auto time = serverTime();
    if (!time)
        return false;
    xcb_connection_t* c = x.get();
    xcb_set_selection_owner(c, window, CLIPBOARD, *time);
    Reply<xcb_get_selection_owner_reply_t> current(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, CLIPBOARD), nullptr));
    if (!current || current->owner != window)
        return false;
    owning = true;
    ownedSince = *time;
    offered = std::move(representations);
    // Count our own write now: the XFixes event for it arrives later and must not look foreign.
    ++count;
    return true;
}

void X11Pasteboard::Impl::markUnresponsive(std::int64_t generation) {
    unresponsiveGeneration = generation;
    // A late answer must not be taken for the reply to a later request.
    transferProperty = x.atom("_POCKETWELL_SELECTION_" + std::to_string(++propertySerial));
}

std::optional<x11::XcbConnection::Property> X11Pasteboard::Impl::convert(xcb_atom_t target) {
    const std::int64_t generation = count;
    // The owner is not taken from the last event seen: a newer owner may already answer.
    if (!x.isValid() || unresponsiveGeneration == generation)
        return std::nullopt;
    xcb_connection_t* c = x.get();
    xcb_delete_property(c, window, transferProperty);
    awaitingTarget = target;
    notified.reset();
    // Stamped with the owner change we saw (ICCCM 2.2): an owner that took the selection after
    // it refuses, rather than answering for contents whose types were never checked.
    xcb_convert_selection(c, window, CLIPBOARD, target, transferProperty, foreignOwnerSince);
    const bool answered = x.dispatchUntil([&] { return notified.has_value(); }, readTimeout);
    awaitingTarget = XCB_NONE;
    if (!answered) {
        markUnresponsive(generation);
        return std::nullopt;
    }
    if (notified->property == XCB_NONE)
        return std::nullopt;
    chunkArrived = false;
    auto value = x.property(window, transferProperty, true);
    if (value && value->type == INCR)
        return receiveIncremental(generation);
    return value;
}

std::optional<x11::XcbConnection::Property>
X11Pasteboard::Impl::receiveIncremental(std::int64_t generation) {
    // ICCCM 2.7.2: deleting the INCR property (done by the read) asks for the first piece;
    // each piece is read and deleted in turn until an empty one ends the transfer.
    x11::XcbConnection::Property result;
    const auto deadline = Clock::now() + incomingTransferLimit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!x.dispatchUntil([&] { return chunkArrived; }, std::min(left, readTimeout))) {
            markUnresponsive(generation);
            return std::nullopt;
        }
        chunkArrived = false;
        auto piece = x.property(window, transferProperty, true);
        if (!piece)
            continue;
        if (piece->bytes.empty()) {
            result.type = piece->type;
            result.format = piece->format;
            return result;
        }
        if (result.bytes.size() + piece->bytes.size() > maximumTransferBytes) {
            markUnresponsive(generation);
            return std::nullopt;
        }
        result.bytes += piece->bytes;
    }
}

const std::optional<std::vector<xcb_atom_t>>& X11Pasteboard::Impl::ownerTargets() {
    if (targetsGeneration == count)
        return targets;
    const std::int64_t generation = count;
    targets.reset();
    if (auto value = convert(TARGETS); value && value->format == 32) {
        std::vector<xcb_atom_t> list(value->bytes.size() / sizeof(xcb_atom_t));
        std::memcpy(list.data(), value->bytes.data(), list.size() * sizeof(xcb_atom_t));
        targets = std::move(list);
    }
    targetsGeneration = generation;
    return targets;
}

std::optional<Bytes> X11Pasteboard::Impl::offeredData(xcb_atom_t target) const {
    for (const auto& [atom, bytes] : offered)
        if (atom == target)
            return bytes;
    return std::nullopt;
}

std::optional<Bytes> X11Pasteboard::Impl::fetch(const std::vector<xcb_atom_t>& candidates) {
    if (!x.isValid())
        return std::nullopt;
    refresh();
    if (owning) {
        for (xcb_atom_t target : candidates)
            if (auto data = offeredData(target))
                return data;
        return std::nullopt;
    }
    // The caller judged the contents by their types (marker types of secrets among them):
    // contents of a later owner are never read on that judgement. The next poll sees the
    // change and judges it afresh.
    if (typesGeneration != count)
        return std::nullopt;
    const std::int64_t generation = count;
    const auto& offeredTargets = ownerTargets();
    for (xcb_atom_t target : candidates) {
        // Without a target list (an owner that does not answer TARGETS), ask for the first.
        if (offeredTargets && std::find(offeredTargets->begin(), offeredTargets->end(),
                                        target) == offeredTargets->end())
            continue;
        auto value = convert(target);
        refresh();
        if (!value || count != generation)
            return std::nullopt;
        return Bytes(std::move(value->bytes));
    }
    return std::nullopt;
}

X11Pasteboard::X11Pasteboard(const char* displayName)
    : m_impl(std::make_unique<Impl>(displayName)) {}

X11Pasteboard::~X11Pasteboard() = default;

std::int64_t X11Pasteboard::changeCount() const {
    // Reads only what the server already sent: no round trip.
    m_impl->refresh();
    return m_impl->count;
}

std::vector<std::string> X11Pasteboard::types() {
    Impl& d = *m_impl;
    if (!d.x.isValid())
        return {};
    d.refresh();
    std::vector<xcb_atom_t> atoms;
    if (d.owning) {
        for (const auto& representation : d.offered)
            atoms.push_back(representation.first);
    } else {
        const std::int64_t generation = d.count;
        if (const auto& targets = d.ownerTargets()) {
            for (xcb_atom_t atom : *targets)
                if (atom != d.TARGETS && atom != d.MULTIPLE && atom != d.TIMESTAMP &&
                    atom != d.SAVE_TARGETS && atom != XCB_NONE)
                    atoms.push_back(atom);
        }
        d.refresh();
        if (d.count == generation)
            d.typesGeneration = generation;
    }
    std::vector<std::string> names;
    for (auto& name : d.x.atomNames(atoms))
        if (!name.empty())
            names.push_back(std::move(name));
    return names;
}

std::optional<std::string> X11Pasteboard::string() {
    Impl& d = *m_impl;
    auto bytes = d.fetch({d.UTF8_STRING, d.textUtf8, d.textPlain});
    if (!bytes)
        return std::nullopt;
    return validUtf8(bytes->str());
}

std::optional<Bytes> X11Pasteboard::data(ImageType type) {
    Impl& d = *m_impl;
    return d.fetch({type == ImageType::png ? d.imagePng : d.imageTiff});
}

bool X11Pasteboard::accessAlwaysDenied() const {
    return !m_impl->watching;
}

void X11Pasteboard::clearContents() {
    m_impl->own({});
}

bool X11Pasteboard::setString(const std::string& text) {
    Impl& d = *m_impl;
    const Bytes utf8(validUtf8(text));
    return d.own({{d.UTF8_STRING, utf8}, {d.textUtf8, utf8}});
}

bool X11Pasteboard::setPng(const Bytes& png) {
    Impl& d = *m_impl;
    return d.own({{d.imagePng, png}});
}

} // namespace pocket
