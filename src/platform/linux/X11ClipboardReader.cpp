/*
 * Watches the X11 CLIPBOARD selection on a connection and thread of its own and reads types and
 * contents from the owner. The thread loops in run, sleeping in pumpUntil until handle records a
 * new owner or the calling thread asks through setReading or fetch. readTypes and
 * readRepresentation transfer through convert; events still reach handle meanwhile, so a newer
 * owner change cuts a transfer short. Results gather in one Report, which publish fills and
 * announces and take empties. Types must be read before contents, as readRepresentation picks from
 * the targets that readTypes stored.
 */
#include "platform/linux/X11ClipboardReader.h"

#include "core/PocketRules.h"
#include "platform/linux/XcbConnection.h"

#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace pocket {

namespace {

using x11::Reply;

using Clock = std::chrono::steady_clock;

// Marker and MIME names are short; a longer name cannot be one that matters.
constexpr std::size_t longestTypeName = 256;

std::size_t limitFor(Representation representation) {
    return static_cast<std::size_t>(representation == Representation::text
                                        ? PocketRules::maximumTextBytes
                                        : PocketRules::maximumImageBytes);
}

} // namespace

// Once the thread runs, the calling thread touches only the members guarded by mutex, plus valid
// and wakeFd, which no longer change. The rest belongs to the reader thread; the constructor uses
// it before the thread starts and the destructor after it is joined.
class X11ClipboardReader::Impl {
public:
    Impl(const char* displayName, std::uint32_t ownWindow, std::function<void()> notify);
    ~Impl();

    x11::XcbConnection x;
    const xcb_window_t ownWindow;
    const std::function<void()> notify;
    bool valid = false;
    int wakeFd = -1;

    // Shared with the calling thread.
    std::mutex mutex;
    bool stopping = false;
    bool reading = false;
    std::optional<std::pair<std::int64_t, Representation>> request;
    Report report;
    // True from the first publish until take, so notify is called once for any number of updates
    // between them.
    bool reportWaiting = false;

    // The reader thread's own.
    xcb_window_t window = XCB_NONE;
    std::uint8_t xfixesFirstEvent = 0;
    xcb_atom_t CLIPBOARD = XCB_NONE, TARGETS = XCB_NONE, MULTIPLE = XCB_NONE, TIMESTAMP = XCB_NONE,
               SAVE_TARGETS = XCB_NONE, INCR = XCB_NONE, UTF8_STRING = XCB_NONE,
               textUtf8 = XCB_NONE, textPlain = XCB_NONE, imagePng = XCB_NONE, imageTiff = XCB_NONE,
               NET_ACTIVE_WINDOW = XCB_NONE;
    // Transfers rotate through a few properties, so a late answer of a silent owner lands
    // where no current transfer looks.
    std::array<xcb_atom_t, 8> properties{};
    // Counts up and is taken modulo the eight properties, so the ninth transfer uses the first one
    // again.
    std::size_t nextProperty = 0;

    std::int64_t serial = 0; // every owner change, this program's own included
    struct Change {
        std::int64_t serial;
        xcb_timestamp_t time;
        xcb_window_t owner;
        std::vector<xcb_atom_t> targets;
        // Set when the type read begins, not when it succeeds, so one change is asked for its
        // types once.
        bool typed = false;
        // Set once the owner failed to answer in time; later transfers of this change then fail at
        // once instead of waiting again.
        bool stalled = false;
    };
    std::optional<Change> change; // the newest foreign change, while it is the newest change

    // The active window as of the last event handled; nothing while a change of it has not
    // been read back. Events taken off the connection while waiting for a read come here
    // first, so every event is still handled in the server's order.
    std::optional<xcb_window_t> active;
    std::deque<x11::Reply<xcb_generic_event_t>> stashed;
    x11::Reply<xcb_generic_event_t> nextEvent();
    bool changesActive(const xcb_generic_event_t* event) const;
    std::optional<xcb_window_t> readActive();

    // awaitingTarget is cleared once the conversion is answered or given up, awaitingProperty only
    // when the whole transfer ends, since incremental pieces are matched by it.
    xcb_atom_t awaitingTarget = XCB_NONE, awaitingProperty = XCB_NONE;
    std::optional<xcb_selection_notify_event_t> notified;
    bool pieceArrived = false;

    std::thread thread;

    void run();
    bool stopRequested();
    // Handles events until `done` holds, the deadline passes (false) or stop is asked (false).
    bool pumpUntil(const std::function<bool()>& done, Clock::time_point deadline);
    void handle(xcb_generic_event_t* event);
    void publish(const std::function<void(Report&)>& update);

    enum class Outcome { ok, refused, stalled, superseded, oversized };
    struct Read {
        Outcome outcome = Outcome::refused;
        x11::XcbConnection::Property value;
    };
    // Transfers keep the serial they began with and ask this after each wait, as handle may have
    // reset or replaced change.
    bool superseded(std::int64_t of) const { return !change || change->serial != of; }
    Read convert(xcb_atom_t target, std::size_t limit);
    Read receiveIncremental(std::int64_t of, xcb_atom_t property, std::size_t limit);
    void readTypes();
    void readRepresentation(std::int64_t of, Representation representation);
};

// Leaves valid false when the connection, XFixes or the eventfd is unavailable; no thread runs
// then, and setReading and fetch do nothing.
X11ClipboardReader::Impl::Impl(const char* displayName, std::uint32_t own,
                               std::function<void()> notifier)
    : x(displayName), ownWindow(own), notify(std::move(notifier)) {
    if (!x.isValid())
        return;
    xcb_connection_t* c = x.get();
    const auto atoms = x.atoms({"CLIPBOARD", "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
                                "INCR", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain",
                                "image/png", "image/tiff", "_NET_ACTIVE_WINDOW"});
    CLIPBOARD = atoms[0], TARGETS = atoms[1], MULTIPLE = atoms[2], TIMESTAMP = atoms[3];
    SAVE_TARGETS = atoms[4], INCR = atoms[5], UTF8_STRING = atoms[6], textUtf8 = atoms[7];
    textPlain = atoms[8], imagePng = atoms[9], imageTiff = atoms[10];
    NET_ACTIVE_WINDOW = atoms[11];
    std::vector<std::string> names;
    for (std::size_t i = 0; i < properties.size(); ++i)
        names.push_back("_POCKETWELL_READ_" + std::to_string(i));
    const auto propertyAtoms = x.atoms(names);
    std::copy(propertyAtoms.begin(), propertyAtoms.end(), properties.begin());

    window = xcb_generate_id(c);
    // Values follow the order of their mask bits: override-redirect, then the event mask. Property
    // events on this window announce the pieces of incremental transfers.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return;
    // The XFixes protocol wants the version negotiated before any other of its requests.
    Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!version)
        return;
    xfixesFirstEvent = xfixes->first_event;
    // Only this connection's own interest in the root window: other clients' masks stay.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, x.root(), XCB_CW_EVENT_MASK, &rootEvents);
    // Read after property events on the root window were selected, so a change made from then on
    // arrives as an event.
    active = readActive();
    // Besides new owners, the loss of an owner by its window or client going away is reported too.
    xcb_xfixes_select_selection_input(c, window, CLIPBOARD,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(c);
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        return;
    valid = true;
    thread = std::thread([this] { run(); });
}

X11ClipboardReader::Impl::~Impl() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    // The stop flag alone would not end a poll without a deadline; the write does. Joining comes
    // before the descriptor is closed and the window destroyed, because the thread uses both.
    if (thread.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
        thread.join();
    }
    if (wakeFd >= 0)
        ::close(wakeFd);
    if (x.isValid() && window != XCB_NONE) {
        xcb_destroy_window(x.get(), window);
        xcb_flush(x.get());
    }
}

bool X11ClipboardReader::Impl::stopRequested() {
    std::lock_guard lock(mutex);
    return stopping;
}

void X11ClipboardReader::Impl::publish(const std::function<void(Report&)>& update) {
    bool first;
    {
        std::lock_guard lock(mutex);
        update(report);
        first = !reportWaiting;
        reportWaiting = true;
    }
    // Called without the lock, so that notify may call take directly; it runs on the reader
    // thread.
    if (first)
        notify();
}

bool X11ClipboardReader::Impl::pumpUntil(const std::function<bool()>& done,
                                         Clock::time_point deadline) {
    xcb_connection_t* c = x.get();
    xcb_flush(c);
    for (;;) {
        // Drained before each poll: xcb may already hold events it read from the socket while
        // waiting for a reply, and poll would not report those.
        while (const x11::Reply<xcb_generic_event_t> event = nextEvent())
            handle(event.get());
        if (done())
            return true;
        if (stopRequested() || xcb_connection_has_error(c))
            return false;
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            // The cast above cuts off fractions; one more millisecond keeps poll from waking just
            // short of the deadline: with 12.7 ms left it waits 13.
            timeout = static_cast<int>(left.count()) + 1;
        }
        pollfd descriptors[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        ::poll(descriptors, 2, timeout);
        if (descriptors[1].revents & POLLIN) {
            // One read resets the eventfd however often it was written. What was asked for is
            // looked up by done and stopRequested on the next round.
            std::uint64_t drained;
            (void)!::read(wakeFd, &drained, sizeof drained);
        }
    }
}

x11::Reply<xcb_generic_event_t> X11ClipboardReader::Impl::nextEvent() {
    // Stashed events came off the connection earlier than any still queued there, so they go
    // first.
    if (stashed.empty())
        return x11::Reply<xcb_generic_event_t>{xcb_poll_for_event(x.get())};
    x11::Reply<xcb_generic_event_t> event = std::move(stashed.front());
    stashed.pop_front();
    return event;
}

bool X11ClipboardReader::Impl::changesActive(const xcb_generic_event_t* event) const {
    if (x11::eventType(event) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    return e->window == x.root() && e->atom == NET_ACTIVE_WINDOW;
}

// The active window now, if no change of it lies between the event being handled and the
// server's answer: the events before the answer carry an earlier sequence number than the
// request's (the request itself causes none).
std::optional<xcb_window_t> X11ClipboardReader::Impl::readActive() {
    xcb_connection_t* c = x.get();
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, x.root(), NET_ACTIVE_WINDOW, XCB_ATOM_WINDOW, 0, 1);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // The wait for the reply may have queued events sent before it; this takes those without
    // reading the socket again.
    while (x11::Reply<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)})
        stashed.push_back(std::move(event));
    // The signed difference stays right when the 32-bit sequence wraps: event 0xFFFFFFFE against
    // request 2 gives -4, so the event is earlier. Such a change sits in stashed and is read back
    // when its turn comes in handle.
    const bool overtaken = std::any_of(stashed.begin(), stashed.end(), [&](const auto& event) {
        return changesActive(event.get()) &&
               static_cast<std::int32_t>(event->full_sequence - cookie.sequence) < 0;
    });
    if (overtaken)
        return std::nullopt;
    // Stays XCB_NONE, a known answer of no active window, when the property is missing or of
    // another shape; nullopt means unknown instead.
    xcb_window_t window = XCB_NONE;
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW &&
        xcb_get_property_value_length(reply.get()) >= 4)
        std::memcpy(&window, xcb_get_property_value(reply.get()), sizeof window);
    return window;
}

void X11ClipboardReader::Impl::handle(xcb_generic_event_t* event) {
    const std::uint8_t type = x11::eventType(event);
    if (type == xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* e = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        if (e->selection != CLIPBOARD)
            return;
        ++serial;
        // Any newer owner, this program included, overtakes whatever is being read.
        change.reset();
        // This program's own writes are counted where they are made.
        if (e->owner == ownWindow)
            return;
        change = Change{serial, e->selection_timestamp, e->owner, {}};
        const std::int64_t latest = serial;
        // This read can come back unknown as well, and the report then carries no window.
        if (!active)
            active = readActive();
        const std::optional<std::uint32_t> front = active;
        // Types and contents still in the report belong to an earlier owner and are dropped;
        // foreignChanges adds up, so the caller sees how many changes fell between two calls of
        // take.
        publish([&](Report& r) {
            ++r.foreignChanges;
            r.latestSerial = latest;
            r.latestActiveWindow = front;
            r.types.reset();
            r.fetched.reset();
        });
        return;
    }
    if (changesActive(event)) {
        // Read back at once, so the next owner change finds it known.
        active = readActive();
        return;
    }
    if (type == XCB_SELECTION_NOTIFY) {
        // A refusal comes with property XCB_NONE. An answer naming another property than the
        // awaited one belongs to an earlier transfer and is ignored.
        const auto* e = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        if (e->requestor == window && e->selection == CLIPBOARD && e->target == awaitingTarget &&
            (e->property == awaitingProperty || e->property == XCB_NONE))
            notified = *e;
    } else if (type == XCB_PROPERTY_NOTIFY) {
        // The reader's own deletions raise events for the same property; only new values count as
        // pieces.
        const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (e->window == window && e->atom == awaitingProperty &&
            e->state == XCB_PROPERTY_NEW_VALUE)
            pieceArrived = true;
    }
}

void X11ClipboardReader::Impl::run() {
    for (;;) {
        std::optional<std::pair<std::int64_t, Representation>> asked;
        bool wantTypes = false;
        // Requests are taken only here. One that arrives during a transfer stays in request, since
        // the inner waits test other conditions.
        const bool working = pumpUntil(
            [&] {
                std::lock_guard lock(mutex);
                wantTypes = reading && change && !change->typed;
                if (request)
                    asked = std::exchange(request, std::nullopt);
                return wantTypes || asked.has_value();
            },
            Clock::time_point::max());
        if (!working)
            return;
        // Types go first, since readRepresentation chooses from the targets they store.
        if (wantTypes)
            readTypes();
        if (asked)
            readRepresentation(asked->first, asked->second);
    }
}

X11ClipboardReader::Impl::Read X11ClipboardReader::Impl::convert(xcb_atom_t target,
                                                                 std::size_t limit) {
    // Kept aside because handle may reset or replace change during the waits below. change must
    // hold a value on entry.
    const std::int64_t of = change->serial;
    Read read;
    if (change->stalled) {
        read.outcome = Outcome::stalled;
        return read;
    }
    xcb_connection_t* c = x.get();
    const xcb_atom_t property = properties[nextProperty++ % properties.size()];
    // Clears anything a late answer left in this property, so it cannot be taken for the new one.
    xcb_delete_property(c, window, property);
    awaitingTarget = target;
    awaitingProperty = property;
    notified.reset();
    // Stamped with the owner change being read (ICCCM 2.2): an owner that took the selection
    // after it refuses, rather than answering for contents whose types were never judged.
    xcb_convert_selection(c, window, CLIPBOARD, target, property, change->time);
    const bool answered = pumpUntil([&] { return notified.has_value() || superseded(of); },
                                    Clock::now() + readTimeout);
    awaitingTarget = XCB_NONE;
    // Tested before anything touches change, which is empty if the newer owner is this program.
    if (superseded(of)) {
        read.outcome = Outcome::superseded;
    } else if (!answered) {
        // A stop request or broken connection also lands here, as pumpUntil returns false for
        // those too.
        change->stalled = true;
        read.outcome = Outcome::stalled;
    } else if (notified->property != XCB_NONE) {
        // Storing the announcement set this flag already; left set, it would pass for the first
        // piece.
        pieceArrived = false;
        // Not deleted yet: for an incremental transfer the deletion asks for the first piece.
        auto value = x.property(window, property, limit, false);
        if (!value) {
            read.outcome = Outcome::refused;
        } else if (value->type == INCR && !value->overLimit) {
            std::uint32_t announced = 0;
            if (value->bytes.size() >= 4)
                std::memcpy(&announced, value->bytes.data(), 4);
            // ICCCM 2.7.2: the value is a lower bound of the size; over the limit is enough.
            if (announced > limit) {
                read.outcome = Outcome::oversized;
                read.value.size = announced;
            } else {
                xcb_delete_property(c, window, property);
                read = receiveIncremental(of, property, limit);
            }
        } else {
            xcb_delete_property(c, window, property);
            read.outcome = value->overLimit ? Outcome::oversized : Outcome::ok;
            read.value = std::move(*value);
        }
    }
    awaitingProperty = XCB_NONE;
    xcb_flush(c);
    return read;
}

X11ClipboardReader::Impl::Read X11ClipboardReader::Impl::receiveIncremental(std::int64_t of,
                                                                            xcb_atom_t property,
                                                                            std::size_t limit) {
    // Each piece is read and deleted in turn (the deletion asks for the next) until an empty
    // one ends the transfer.
    Read read;
    // Two limits apply: each piece must arrive within readTimeout, and all of them within
    // transferLimit, so an owner that keeps sending small pieces is cut off in the end.
    const auto deadline = Clock::now() + transferLimit;
    for (;;) {
        const bool arrived = pumpUntil([&] { return pieceArrived || superseded(of); },
                                       std::min(deadline, Clock::now() + readTimeout));
        if (superseded(of)) {
            read.outcome = Outcome::superseded;
            return read;
        }
        if (!arrived) {
            change->stalled = true;
            read.outcome = Outcome::stalled;
            return read;
        }
        pieceArrived = false;
        // Only the room left is allowed: with a limit of 100 and 70 bytes collected, a piece of 31
        // is over it. The whole transfer thus stays within limit.
        auto piece = x.property(window, property, limit - read.value.bytes.size(), true);
        if (!piece)
            continue;
        if (piece->overLimit) {
            read.outcome = Outcome::oversized;
            read.value = {};
            return read;
        }
        if (piece->bytes.empty()) {
            read.outcome = Outcome::ok;
            // The type and format come from the closing empty piece, the bytes from those before
            // it.
            read.value.type = piece->type;
            read.value.format = piece->format;
            return read;
        }
        read.value.bytes += piece->bytes;
    }
}

void X11ClipboardReader::Impl::readTypes() {
    change->typed = true;
    const std::int64_t of = change->serial;
    Types types;
    types.serial = of;
    types.owner = change->owner;
    // Without an owner there is nothing to ask, and no names are added to the report.
    if (change->owner != XCB_NONE) {
        Read read = convert(TARGETS, maximumTargets * sizeof(xcb_atom_t));
        if (read.outcome == Outcome::superseded) {
            types.superseded = true;
        } else if (read.outcome != Outcome::ok || read.value.format != 32 ||
                   read.value.bytes.size() % sizeof(xcb_atom_t) != 0) {
            // A list that cannot be read as 32-bit atoms could hide a marker type.
            types.unreadable = true;
        } else {
            std::vector<xcb_atom_t> atoms(read.value.bytes.size() / sizeof(xcb_atom_t));
            std::memcpy(atoms.data(), read.value.bytes.data(), read.value.bytes.size());
            std::vector<xcb_atom_t> offered;
            for (xcb_atom_t atom : atoms)
                if (atom != TARGETS && atom != MULTIPLE && atom != TIMESTAMP &&
                    atom != SAVE_TARGETS && atom != XCB_NONE &&
                    std::find(offered.begin(), offered.end(), atom) == offered.end())
                    offered.push_back(atom);
            std::vector<std::string> names = x.atomNames(offered, longestTypeName);
            for (auto& name : names)
                if (!name.empty())
                    types.names.push_back(std::move(name));
            if (!superseded(of))
                change->targets = std::move(offered);
            else
                types.superseded = true;
        }
    }
    // Published even when superseded: the serial tells the caller which change the result is for.
    publish([&](Report& r) { r.types = std::move(types); });
}

void X11ClipboardReader::Impl::readRepresentation(std::int64_t of, Representation representation) {
    Fetched fetched;
    fetched.serial = of;
    fetched.representation = representation;
    if (superseded(of)) {
        fetched.superseded = true;
    } else {
        std::vector<xcb_atom_t> candidates;
        if (representation == Representation::text)
            candidates = {UTF8_STRING, textUtf8, textPlain};
        else
            candidates = {representation == Representation::png ? imagePng : imageTiff};
        // Refers into change and must not be used after convert, during which change may be reset.
        const auto& offered = change->targets;
        const auto target = std::find_if(candidates.begin(), candidates.end(), [&](xcb_atom_t a) {
            return std::find(offered.begin(), offered.end(), a) != offered.end();
        });
        // When nothing suitable is offered, or the owner refuses, no content is stored and no flag
        // raised.
        if (target != candidates.end()) {
            Read read = convert(*target, limitFor(representation));
            fetched.superseded = read.outcome == Outcome::superseded;
            fetched.stalled = read.outcome == Outcome::stalled;
            fetched.oversized = read.outcome == Outcome::oversized;
            if (read.outcome == Outcome::ok)
                fetched.content = Bytes(std::move(read.value.bytes));
        }
    }
    publish([&](Report& r) { r.fetched = std::move(fetched); });
}

X11ClipboardReader::X11ClipboardReader(const char* displayName, std::uint32_t ownWindow,
                                       std::function<void()> notify)
    : m_impl(std::make_unique<Impl>(displayName, ownWindow, std::move(notify))) {}

// Defined here, where Impl is complete, as unique_ptr needs for deleting it.
X11ClipboardReader::~X11ClipboardReader() = default;

bool X11ClipboardReader::isValid() const { return m_impl->valid; }

// Turning reading on also gets the types of the newest foreign change read if they were not yet,
// because the wake makes run test its condition again.
void X11ClipboardReader::setReading(bool reading) {
    Impl& d = *m_impl;
    if (!d.valid)
        return;
    {
        std::lock_guard lock(d.mutex);
        d.reading = reading;
    }
    const std::uint64_t one = 1;
    (void)!::write(d.wakeFd, &one, sizeof one);
}

// Returns at once; the answer arrives as fetched in a later report. A newer call replaces a
// request the thread has not taken up, and a serial that is no longer the newest is answered as
// superseded.
void X11ClipboardReader::fetch(std::int64_t serial, Representation representation) {
    Impl& d = *m_impl;
    if (!d.valid)
        return;
    {
        std::lock_guard lock(d.mutex);
        d.request.emplace(serial, representation);
    }
    const std::uint64_t one = 1;
    (void)!::write(d.wakeFd, &one, sizeof one);
}

X11ClipboardReader::Report X11ClipboardReader::take() {
    Impl& d = *m_impl;
    std::lock_guard lock(d.mutex);
    // Cleared under the same lock as the exchange, so an update after it calls notify again and
    // none is left unannounced.
    d.reportWaiting = false;
    Report taken = std::exchange(d.report, Report{});
    // The serial outlives the report: it still names the newest foreign change when nothing new
    // has happened since.
    d.report.latestSerial = taken.latestSerial;
    return taken;
}

} // namespace pocket
