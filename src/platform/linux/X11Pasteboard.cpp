#include "platform/linux/X11Pasteboard.h"

#include "platform/linux/X11ClipboardReader.h"
#include "platform/linux/XcbConnection.h"

#include "core/PocketRules.h"

#include <QObject>

#include <algorithm>

namespace pocket {

namespace {

using x11::Reply;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds outgoingTransferTimeout{10};

// The names an X server or a bridge adds beside a text type (ICCCM 2.6.2).
bool isTextAlias(const std::string& name) {
    return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "COMPOUND_TEXT";
}

bool hasSensitiveType(const std::vector<std::string>& types) {
    const auto& sensitive = PocketRules::sensitiveTypes();
    return std::any_of(types.begin(), types.end(),
                       [&](const std::string& type) { return sensitive.contains(type); });
}

} // namespace

class X11Pasteboard::Impl {
public:
    explicit Impl(const char* displayName);
    ~Impl();

    x11::XcbConnection x;
    // Declared before the reader: the reader's thread is stopped first, and then the calls it
    // queued here are dropped with their context.
    QObject context;
    std::unique_ptr<X11ClipboardReader> reader;
    xcb_window_t window = XCB_NONE;

    xcb_atom_t CLIPBOARD = XCB_NONE, TARGETS = XCB_NONE, TIMESTAMP = XCB_NONE, INCR = XCB_NONE,
               UTF8_STRING = XCB_NONE, textUtf8 = XCB_NONE, imagePng = XCB_NONE,
               stampProperty = XCB_NONE;

    std::int64_t count = 0;

    // What this program offers while it owns CLIPBOARD.
    bool owning = false;
    xcb_timestamp_t ownedSince = XCB_CURRENT_TIME;
    std::vector<std::pair<xcb_atom_t, Bytes>> offered;
    std::optional<xcb_timestamp_t> stamp;

    // The change being judged for the listener: its record so far and what is left to fetch.
    ClipboardListener* listener = nullptr;
    struct Judged {
        std::int64_t serial;
        ClipboardChange record;
        std::vector<Representation> plan;
        bool typed = false;
    };
    std::optional<Judged> judged;
    std::vector<std::string> latestTypes;

    // The types of the latest foreign change while they carry a marker. A clipboard keeper
    // (GNOME's compositor is one: it answers for every Wayland client and XWayland alike) offers
    // the newest copy's text again on its own once that copy's owner has gone, without the
    // marker: a password manager clearing its copy would otherwise hand over the secret.
    std::optional<std::vector<std::string>> marked;
    // A keeper offers again once the marked copy's owner has gone, or, where it owned the
    // marked copy itself (GNOME's compositor owns every Wayland client's copy on X11), in its
    // place; another owner taking the clipboard straight from the marked one is a copy.
    std::uint32_t markedOwner = 0;
    bool markedOwnerGone = false;
    bool reOffersMarked(const X11ClipboardReader::Types& types) const;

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
    std::optional<Bytes> offeredData(xcb_atom_t target) const;

    void takeReport();
    void fetchNext();
    void deliver();
};

X11Pasteboard::Impl::Impl(const char* displayName) : x(displayName) {
    if (!x.isValid())
        return;
    xcb_connection_t* c = x.get();
    const auto atoms = x.atoms({"CLIPBOARD", "TARGETS", "TIMESTAMP", "INCR", "UTF8_STRING",
                                "text/plain;charset=utf-8", "image/png", "_POCKETWELL_TIMESTAMP"});
    CLIPBOARD = atoms[0], TARGETS = atoms[1], TIMESTAMP = atoms[2], INCR = atoms[3];
    UTF8_STRING = atoms[4], textUtf8 = atoms[5], imagePng = atoms[6], stampProperty = atoms[7];

    const std::uint32_t maximumRequest = xcb_get_maximum_request_length(c) * 4u;
    if (maximumRequest > 4096)
        chunkBytes = std::min<std::size_t>(chunkBytes, maximumRequest - 1024);

    // Property changes on this window happen only when a server time is asked for, so the
    // main thread wakes for nothing else than requests for what this program wrote.
    window = xcb_generate_id(c);
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    x.watchEvents(&context, [this](xcb_generic_event_t* event) { handle(event); });
    xcb_flush(c);

    reader = std::make_unique<X11ClipboardReader>(displayName, window, [this] {
        QMetaObject::invokeMethod(
            &context, [this] { takeReport(); }, Qt::QueuedConnection);
    });
}

X11Pasteboard::Impl::~Impl() {
    if (x.isValid() && window != XCB_NONE) {
        xcb_destroy_window(x.get(), window);
        xcb_flush(x.get());
    }
}

void X11Pasteboard::Impl::handle(xcb_generic_event_t* event) {
    switch (x11::eventType(event)) {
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
    case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->window == window) {
            if (e->atom == stampProperty)
                stamp = e->time;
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
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, INCR, 32,
                                    1, &size);
                outgoing.push_back(
                    {request.requestor, property, request.target, *data, 0, Clock::now()});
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
            const bool more = std::any_of(outgoing.begin(), outgoing.end(), [&](const Outgoing& o) {
                return o.requestor == requestor;
            });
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
    xcb_change_property(x.get(), XCB_PROP_MODE_APPEND, window, stampProperty, XCB_ATOM_INTEGER, 32,
                        0, nullptr);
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
    marked.reset();
    return true;
}

std::optional<Bytes> X11Pasteboard::Impl::offeredData(xcb_atom_t target) const {
    for (const auto& [atom, bytes] : offered)
        if (atom == target)
            return bytes;
    return std::nullopt;
}

void X11Pasteboard::Impl::takeReport() {
    const X11ClipboardReader::Report report = reader->take();
    if (report.foreignChanges > 0) {
        count += report.foreignChanges;
        // The change still being judged was overtaken: its record goes as it is, with no
        // content. Changes overtaken before this program took note of them are only counted.
        // Either kind may have been the marked copy's owner going, for all that is known.
        if (report.foreignChanges > 1 || (judged && !judged->typed))
            markedOwnerGone = marked.has_value();
        if (judged)
            deliver();
        if (listener) {
            judged = Judged{report.latestSerial, {}, {}};
            judged->record.changeCount = count;
            // The window the reader saw in front at the change; asked now only when it could
            // not tell.
            judged->record.source = report.latestActiveWindow
                                        ? listener->sourceOfWindow(*report.latestActiveWindow)
                                        : listener->sourceAtChange();
        }
    }
    if (report.types && judged && report.types->serial == judged->serial && !judged->typed) {
        const auto& types = *report.types;
        judged->typed = true;
        latestTypes = types.names;
        judged->record.types = types.names;
        judged->record.typesUnreadable = types.unreadable;
        judged->record.restored = reOffersMarked(types);
        // An owner gone (no types) keeps the marked types: that is when a keeper offers again.
        if (types.superseded || types.unreadable) {
            // Nothing learnt about the owner.
        } else if (types.names.empty()) {
            markedOwnerGone = marked.has_value();
        } else if (judged->record.restored) {
            markedOwnerGone = false;
        } else {
            marked = hasSensitiveType(types.names) ? std::optional(types.names) : std::nullopt;
            markedOwner = types.owner;
            markedOwnerGone = false;
        }
        if (types.unreadable || types.superseded || judged->record.restored || !listener) {
            deliver();
        } else {
            judged->plan = listener->fetchPlan(judged->record.types, judged->record.source);
            std::reverse(judged->plan.begin(), judged->plan.end()); // taken from the back
            fetchNext();
        }
    }
    if (report.fetched && judged && report.fetched->serial == judged->serial && judged->typed) {
        const auto& fetched = *report.fetched;
        ClipboardChange& record = judged->record;
        if (fetched.oversized && !record.oversized)
            record.oversized = fetched.representation;
        if (fetched.content && listener &&
            listener->usable(fetched.representation, *fetched.content)) {
            record.representation = fetched.representation;
            record.content = *fetched.content;
            deliver();
        } else if (fetched.superseded || fetched.stalled ||
                   (fetched.oversized && fetched.representation == Representation::text)) {
            // A text too large ends the plan: the image path is not tried after it.
            deliver();
        } else {
            fetchNext();
        }
    }
}

// A keeper offers the one MIME type it kept (with the X11 aliases of a text type): nothing that
// the marked change did not offer, and never the marker itself. An X11 owner offering only the
// aliases (as xclip does) is a copy.
bool X11Pasteboard::Impl::reOffersMarked(const X11ClipboardReader::Types& offer) const {
    const std::vector<std::string>& types = offer.names;
    if (!marked || !(markedOwnerGone || offer.owner == markedOwner) || types.empty() ||
        hasSensitiveType(types))
        return false;
    const auto keptType = [&](const std::string& name) {
        return std::find(marked->begin(), marked->end(), name) != marked->end();
    };
    return std::all_of(types.begin(), types.end(), keptType) &&
           std::count_if(types.begin(), types.end(),
                         [](const std::string& name) { return !isTextAlias(name); }) == 1;
}

void X11Pasteboard::Impl::fetchNext() {
    if (judged->plan.empty()) {
        deliver();
        return;
    }
    const Representation next = judged->plan.back();
    judged->plan.pop_back();
    reader->fetch(judged->serial, next);
}

void X11Pasteboard::Impl::deliver() {
    ClipboardChange record = std::move(judged->record);
    judged.reset();
    if (listener)
        listener->changed(std::move(record));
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
    d.refresh();
    if (!d.owning)
        return d.latestTypes;
    std::vector<xcb_atom_t> atoms;
    for (const auto& representation : d.offered)
        atoms.push_back(representation.first);
    return d.x.atomNames(atoms);
}

std::optional<std::string> X11Pasteboard::string() {
    Impl& d = *m_impl;
    d.refresh();
    if (auto bytes = d.owning ? d.offeredData(d.UTF8_STRING) : std::nullopt)
        return bytes->str();
    return std::nullopt;
}

std::optional<Bytes> X11Pasteboard::data(ImageType type) {
    Impl& d = *m_impl;
    d.refresh();
    if (type == ImageType::png && d.owning)
        return d.offeredData(d.imagePng);
    return std::nullopt;
}

bool X11Pasteboard::reportsChanges() const { return m_impl->reader && m_impl->reader->isValid(); }

void X11Pasteboard::watch(ClipboardListener& listener) {
    Impl& d = *m_impl;
    d.listener = &listener;
    if (d.reader)
        d.reader->setReading(true);
}

void X11Pasteboard::unwatch() {
    Impl& d = *m_impl;
    d.listener = nullptr;
    d.judged.reset();
    if (d.reader)
        d.reader->setReading(false);
}

bool X11Pasteboard::accessAlwaysDenied() const { return !reportsChanges(); }

void X11Pasteboard::clearContents() { m_impl->own({}); }

bool X11Pasteboard::setString(const std::string& text) {
    Impl& d = *m_impl;
    // The bytes as given: an entry goes back exactly as it was copied.
    const Bytes utf8(text);
    return d.own({{d.UTF8_STRING, utf8}, {d.textUtf8, utf8}});
}

bool X11Pasteboard::setPng(const Bytes& png) {
    Impl& d = *m_impl;
    return d.own({{d.imagePng, png}});
}

} // namespace pocket
