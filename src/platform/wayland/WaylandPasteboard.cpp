/*
 * Reads, watches and sets the clipboard through a data-control protocol, ext or wlr, without
 * needing a focused window. An offer is announced first, then its types, then the selection event
 * makes it current; a foreign selection starts a fetch that tries representations in the
 * listener's order and reports one change. The polling calls read the current offer synchronously
 * instead. Setting content creates a source whose bytes are served to each reader through a writer
 * of its own. Objects that may be the caller of the running callback are released later, from the
 * event loop.
 */
#include "platform/wayland/WaylandPasteboard.h"

#include "core/PocketRules.h"
#include "platform/linux/ClipboardTypes.h"
#include "platform/wayland/WaylandConnection.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <unordered_map>
#include <unordered_set>

namespace pocket {

namespace {

using clipboard_types::limitOf;
using clipboard_types::offeredName;

using wayland::WaylandConnection;
using SteadyClock = std::chrono::steady_clock;

// The two protocols differ only in their interface names: the same opcodes, arguments and
// listener layouts, so every request below is made by opcode on the interfaces of the one
// the compositor offers.
struct Interfaces {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
    std::uint32_t version;
};

const Interfaces extInterfaces{
    &ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
    &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface, 1};
// The last number caps the version asked for; bind lowers it to what the compositor offers.
const Interfaces wlrInterfaces{
    &zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
    &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface, 2};

// Taken from the wlr header; the assertion below makes the build fail if an ext opcode differs,
// since the same numbers are sent on both.
enum Opcode : std::uint32_t {
    managerCreateSource = ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
    managerGetDevice = ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
    managerDestroy = ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY,
    deviceSetSelection = ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION,
    deviceDestroy = ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY,
    sourceOffer = ZWLR_DATA_CONTROL_SOURCE_V1_OFFER,
    sourceDestroy = ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY,
    offerReceive = ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE,
    offerDestroy = ZWLR_DATA_CONTROL_OFFER_V1_DESTROY,
};
static_assert(managerCreateSource == EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE &&
              managerGetDevice == EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE &&
              managerDestroy == EXT_DATA_CONTROL_MANAGER_V1_DESTROY &&
              deviceSetSelection == EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION &&
              deviceDestroy == EXT_DATA_CONTROL_DEVICE_V1_DESTROY &&
              sourceOffer == EXT_DATA_CONTROL_SOURCE_V1_OFFER &&
              sourceDestroy == EXT_DATA_CONTROL_SOURCE_V1_DESTROY &&
              offerReceive == EXT_DATA_CONTROL_OFFER_V1_RECEIVE &&
              offerDestroy == EXT_DATA_CONTROL_OFFER_V1_DESTROY);

// Libwayland treats a listener as a plain array of function pointers indexed by event number, so
// the members must stay in protocol order. The generated structs name typed proxies where these
// use wl_proxy.
struct DeviceListener {
    void (*dataOffer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*finished)(void* data, wl_proxy* device);
    void (*primarySelection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct OfferListener {
    void (*offer)(void* data, wl_proxy* offer, const char* mimeType);
};
struct SourceListener {
    void (*send)(void* data, wl_proxy* source, const char* mimeType, std::int32_t fd);
    void (*cancelled)(void* data, wl_proxy* source);
};
// Equal sizes mean equal numbers of events, so a header with an added event stops the build. The
// order of the members is not covered by this check.
static_assert(sizeof(DeviceListener) == sizeof(zwlr_data_control_device_v1_listener) &&
              sizeof(DeviceListener) == sizeof(ext_data_control_device_v1_listener) &&
              sizeof(OfferListener) == sizeof(zwlr_data_control_offer_v1_listener) &&
              sizeof(OfferListener) == sizeof(ext_data_control_offer_v1_listener) &&
              sizeof(SourceListener) == sizeof(zwlr_data_control_source_v1_listener) &&
              sizeof(SourceListener) == sizeof(ext_data_control_source_v1_listener));

// Libwayland keeps the pointer and does not copy the table, so the listener must outlive the
// proxy; the ones used here are static.
template <class Listener> void listen(wl_proxy* proxy, const Listener& listener, void* data) {
    wl_proxy_add_listener(
        proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

// Sends the destructor request and frees the client side in one call, so the pointer must not be
// used afterwards.
void destroyProxy(wl_proxy* proxy, std::uint32_t opcode) {
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy),
                           WL_MARSHAL_FLAG_DESTROY);
}

// Two names for the same UTF-8 bytes, so that readers looking for either one find the text.
const std::vector<std::string> writtenTextTypes{"text/plain;charset=utf-8", "UTF8_STRING"};

// The types one offer announced, each once in the owner's order. A source can announce any
// number of them, so they are bounded and looked up in constant time.
struct OfferedTypes {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    bool unreadable = false;

    // Repeats are dropped before the count is checked, so only a new name beyond maximumTypes
    // trips the limit. The whole list is then emptied, not cut short, and later names are ignored:
    // a partial list could pass for the full one.
    void add(const char* name) {
        if (unreadable || seen.contains(name))
            return;
        if (names.size() == WaylandPasteboard::maximumTypes) {
            unreadable = true;
            names.clear();
            seen.clear();
            return;
        }
        seen.emplace(name);
        names.emplace_back(name);
    }
};

// One pipe read from a source: bytes up to the representation's limit.
struct Transfer {
    enum class State { running, complete, oversized, failed };
    int fd = -1;
    std::string bytes;
    std::int64_t limit = 0;
    State state = State::running;

    Transfer() = default;
    // A copy would close the same descriptor a second time.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Lets the synchronous read return early at any point without leaking the pipe.
    ~Transfer() { close(); }

    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Takes what the pipe holds now; false while the transfer goes on.
    bool readAvailable() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                // Checked before appending, so the buffer never grows past the limit. With a limit
                // of 100 and 90 bytes held, 10 more are kept, while 20 more end the transfer as
                // oversized and drop what was read.
                if (static_cast<std::int64_t>(bytes.size()) + n > limit) {
                    state = State::oversized;
                    bytes.clear();
                    close();
                    return true;
                }
                bytes.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // End of file comes only when every write end is closed, so it marks the content as
            // whole.
            if (n == 0) {
                state = State::complete;
                close();
                return true;
            }
            if (errno == EINTR)
                continue;
            // The pipe is empty but the owner still holds its end; the caller waits for more.
            if (errno == EAGAIN)
                return false;
            state = State::failed;
            close();
            return true;
        }
    }
};

// What this program serves to one reader: the bytes, written without blocking as the
// reader takes them. A reader that closes early ends the write (EPIPE; SIGPIPE is ignored).
class Writer {
public:
    // Takes over the descriptor, which the destructor closes.
    Writer(int fd, Bytes bytes, std::function<void(Writer*)> finished)
        : m_fd(fd), m_bytes(std::move(bytes)), m_finished(std::move(finished)),
          m_notifier(fd, QSocketNotifier::Write) {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        // A pipe with room is always writable, so the notifier stays off until a write finds the
        // pipe full; otherwise it would fire without pause.
        m_notifier.setEnabled(false);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier,
                         [this] { write(); });
        m_stall.setSingleShot(true);
        m_stall.setInterval(WaylandPasteboard::writeStallTimeout);
        QObject::connect(&m_stall, &QTimer::timeout, &m_notifier, [this] { end(); });
    }
    // Closing the descriptor is what gives the reader its end of file, so the content counts as
    // finished for it only once the writer is released.
    ~Writer() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void write() {
        while (m_written < m_bytes.size()) {
            const ssize_t n = ::write(m_fd, m_bytes.data() + m_written, m_bytes.size() - m_written);
            if (n > 0) {
                m_written += static_cast<std::size_t>(n);
                // Restarted by progress, so it limits the time without a byte taken and not the
                // whole write: a slow reader that keeps reading is served to the end.
                m_stall.start();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                m_notifier.setEnabled(true);
                // A timer already running is left alone, so waking up to a pipe that is still full
                // does not extend the wait.
                if (!m_stall.isActive())
                    m_stall.start();
                return;
            }
            break; // EPIPE: the reader closed early
        }
        end();
    }

private:
    // Reached when all bytes are written, on a write error or on a stall. Both triggers are
    // switched off first, so it is not entered again while the writer waits for its release.
    void end() {
        m_notifier.setEnabled(false);
        m_stall.stop();
        m_finished(this);
    }

    int m_fd;
    Bytes m_bytes;
    std::size_t m_written = 0;
    std::function<void(Writer*)> m_finished;
    QSocketNotifier m_notifier;
    QTimer m_stall;
};

} // namespace

class WaylandPasteboard::Impl {
public:
    explicit Impl(WaylandConnection& connection) : connection(connection) {
        // A reader that closes its pipe early must end a write, not the program.
        ::signal(SIGPIPE, SIG_IGN);
        protocol = offeredProtocol(connection);
        // Every early return leaves device null, and usableDevice() then makes reads and writes
        // refuse.
        if (!protocol || !connection.seat())
            return;
        interfaces = *protocol == Protocol::ext ? &extInterfaces : &wlrInterfaces;
        manager = connection.bind(*interfaces->manager, interfaces->version);
        if (!manager)
            return;
        // The 0 is the flags argument, and nullptr holds the place of the new object's id, which
        // libwayland fills in.
        device =
            wl_proxy_marshal_flags(manager, managerGetDevice, interfaces->device,
                                   wl_proxy_get_version(manager), 0, nullptr, connection.seat());
        listen(device, deviceListener, this);
        // The selection present at start arrives now; it is the starting point, not a change.
        starting = true;
        connection.roundtrip();
        starting = false;
    }

    // Pending reads and writers hold callbacks into this object, so they go first. The protocol
    // objects follow, the manager last, and the flush sends their destruction.
    ~Impl() {
        pending.reset();
        writers.clear();
        for (auto& [proxy, types] : announced)
            destroyProxy(proxy, offerDestroy);
        if (current)
            destroyProxy(current, offerDestroy);
        if (own)
            destroyProxy(own, sourceDestroy);
        if (device)
            destroyProxy(device, deviceDestroy);
        if (manager)
            destroyProxy(manager, managerDestroy);
        connection.flush();
    }

    bool usableDevice() const { return device && connection.alive(); }

    // --- events -------------------------------------------------------------------------

    static Impl& self(void* data) { return *static_cast<Impl*>(data); }

    static const OfferListener offerListener;
    static const DeviceListener deviceListener;
    static const SourceListener sourceListener;

    void selectionChanged(wl_proxy* offer) {
        OfferedTypes types;
        if (offer) {
            // Moves the collected types out of the waiting table, so an offer is owned either
            // there or as current and is destroyed once. A null offer means an empty clipboard and
            // leaves the types empty.
            auto it = announced.find(offer);
            if (it != announced.end()) {
                types = std::move(it->second);
                announced.erase(it);
            }
        }
        if (current)
            destroyProxy(current, offerDestroy);
        current = offer;
        currentTypes = std::move(types);
        // Counts every selection event, including the first one and the echo of this program's
        // own, so cached answers expire whenever the offer is replaced. changeCount differs: it
        // skips both here, since take() has already counted its own change.
        ++serial;
        // While this program's own source is the selection, the selection event is its echo
        // (another owner would have cancelled the source first).
        currentIsOwn = own != nullptr;
        if (starting || currentIsOwn)
            return;
        ++changeCount;
        if (listener)
            foreignChange();
    }

    // --- reporting changes --------------------------------------------------------------

    struct Pending {
        ClipboardChange change;
        // Representations to try, in order; next is the index of the one to try after the current.
        std::vector<Representation> plan;
        std::size_t next = 0;
        wl_proxy* offer = nullptr;
        Representation representation = Representation::text;
        Transfer transfer;
        QSocketNotifier* notifier = nullptr; // deleted later: it may be the caller
        QTimer deadline;
        ~Pending() { dropNotifier(); }
        void dropNotifier() {
            if (!notifier)
                return;
            notifier->setEnabled(false);
            QObject::disconnect(notifier, nullptr, nullptr, nullptr);
            notifier->deleteLater();
            notifier = nullptr;
        }
    };

    void foreignChange() {
        // A newer selection reports the older change first, with its types but without content, so
        // listeners get changes in order.
        if (pending)
            deliver(); // superseded: nothing fetched for it
        auto p = std::make_unique<Pending>();
        p->change.changeCount = changeCount;
        // Asked for at the event itself, before a transfer that may take a while.
        p->change.source = listener->sourceAtChange();
        p->change.types = currentTypes.names;
        p->change.typesUnreadable = currentTypes.unreadable;
        p->offer = current;
        if (current && !currentTypes.unreadable)
            p->plan = listener->fetchPlan(p->change.types, p->change.source);
        p->deadline.setSingleShot(true);
        // A source that never answers is not asked for another representation.
        QObject::connect(&p->deadline, &QTimer::timeout, &p->deadline, [this] { deliver(); });
        // Must be stored before fetchNext, which works on it. With an empty plan that call
        // delivers at once, so the listener can be called from within this method.
        pending = std::move(p);
        fetchNext();
    }

    void fetchNext() {
        Pending& p = *pending;
        p.dropNotifier();
        p.deadline.stop();
        p.transfer.close();
        while (p.next < p.plan.size()) {
            // The index moves on before the attempt, so a failed representation is not tried
            // again. For a plan of text then png where no offered type serves text, the loop skips
            // text, opens a pipe for png and leaves next at 2.
            const Representation representation = p.plan[p.next++];
            const auto name = offeredName(representation, p.change.types);
            if (!name || !p.offer)
                continue;
            const int fd = receive(p.offer, *name);
            if (fd < 0)
                continue;
            p.representation = representation;
            p.transfer.fd = fd;
            p.transfer.bytes.clear();
            p.transfer.limit = limitOf(representation);
            p.transfer.state = Transfer::State::running;
            // A notifier is tied to one descriptor, so each pipe gets a new one.
            p.notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
            QObject::connect(p.notifier, &QSocketNotifier::activated, p.notifier,
                             [this] { readPending(); });
            // The time runs for one representation as a whole; data that trickles in does not
            // extend it.
            p.deadline.start(readTimeout);
            return;
        }
        deliver();
    }

    void readPending() {
        Pending& p = *pending;
        if (!p.transfer.readAvailable())
            return;
        switch (p.transfer.state) {
        case Transfer::State::complete: {
            Bytes bytes(std::move(p.transfer.bytes));
            // Complete bytes can still be refused by the listener, in which case the next
            // representation is tried.
            if (listener->usable(p.representation, bytes)) {
                p.change.representation = p.representation;
                p.change.content = std::move(bytes);
                return deliver();
            }
            break;
        }
        case Transfer::State::oversized:
            // Keeps the first oversized representation, even if a later one succeeds and is
            // delivered with it.
            if (!p.change.oversized)
                p.change.oversized = p.representation;
            // Too long a text is not stored as anything else.
            if (p.representation == Representation::text)
                return deliver();
            break;
        case Transfer::State::failed:
        case Transfer::State::running:
            break;
        }
        fetchNext();
    }

    void deliver() {
        // Takes the state out before anything else, so pending is already empty when the listener
        // runs and a new change can start its own fetch.
        std::unique_ptr<Pending> p = std::move(pending);
        p->dropNotifier();
        p->deadline.stop();
        p->transfer.close();
        ClipboardChange change = std::move(p->change);
        // Released after this event: its timer may be the caller.
        QTimer::singleShot(0, [done = p.release()] { delete done; });
        // Called last, after the pipe is closed and the timer stopped, as the listener may call
        // back into the pasteboard.
        listener->changed(std::move(change));
    }

    // --- reading ------------------------------------------------------------------------

    // Asks the owner of an offer to write one type into a new pipe; answers the read end.
    int receive(wl_proxy* offer, const std::string& type) {
        int fds[2];
        // Only the read end is non-blocking: the flag belongs to each end's open file, and
        // the owner writes to its end as it likes.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        // Libwayland duplicates the descriptor when the request is made, so this program's copy of
        // the write end can be closed right after. It has to be: while it stayed open, the read
        // end would never see end of file.
        wl_proxy_marshal_flags(offer, offerReceive, nullptr, wl_proxy_get_version(offer), 0,
                               type.c_str(), fds[1]);
        ::close(fds[1]);
        // The owner learns of the request only once it is sent, and the synchronous read blocks
        // without returning to the event loop.
        connection.flush();
        return fds[0];
    }

    // The synchronous read the polling model uses: one representation of the current offer.
    std::optional<Bytes> fetchNow(Representation representation) {
        // Reads are valid only for the selection last seen through types(). If that was called at
        // serial 7 and the selection is now 8, this answers nothing until types() is called again,
        // so types and bytes cannot come from different owners.
        if (!usableDevice() || !current || typesSerial != serial)
            return std::nullopt;
        if (currentIsOwn) // this program cannot answer itself while it waits
            return offeredName(representation, ownTypes) ? std::optional<Bytes>(ownBytes)
                                                         : std::nullopt;
        // A source that let one read time out is not asked again for any representation until the
        // selection changes, so the caller is held up once and not on each call.
        if (timedOutSerial == serial)
            return std::nullopt;
        const auto name = offeredName(representation, currentTypes.names);
        if (!name)
            return std::nullopt;
        Transfer transfer;
        transfer.fd = receive(current, *name);
        transfer.limit = limitOf(representation);
        if (transfer.fd < 0)
            return std::nullopt;
        // One deadline for the whole transfer; each poll below gets only what is left of it.
        const auto deadline = SteadyClock::now() + readTimeout;
        while (!transfer.readAvailable()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - SteadyClock::now());
            pollfd pfd{transfer.fd, POLLIN, 0};
            // The time left is checked first because a negative timeout would make poll wait
            // forever. An interrupted poll returns -1 and simply leads to another read and another
            // look at the clock.
            if (left.count() <= 0 || (::poll(&pfd, 1, static_cast<int>(left.count())) == 0)) {
                timedOutSerial = serial;
                return std::nullopt;
            }
        }
        if (transfer.state != Transfer::State::complete)
            return std::nullopt;
        return Bytes(std::move(transfer.bytes));
    }

    // --- writing ------------------------------------------------------------------------

    bool take(std::vector<std::string> types, Bytes bytes) {
        if (!usableDevice())
            return false;
        wl_proxy* source = wl_proxy_marshal_flags(manager, managerCreateSource, interfaces->source,
                                                  wl_proxy_get_version(manager), 0, nullptr);
        listen(source, sourceListener, this);
        // The protocol wants all types announced before the source becomes the selection; a later
        // offer is an error.
        for (const std::string& type : types)
            wl_proxy_marshal_flags(source, sourceOffer, nullptr, wl_proxy_get_version(source), 0,
                                   type.c_str());
        wl_proxy_marshal_flags(device, deviceSetSelection, nullptr, wl_proxy_get_version(device), 0,
                               source);
        // The old source is destroyed only after the request that replaces it, so the selection
        // passes straight from one to the other.
        if (own)
            destroyProxy(own, sourceDestroy);
        own = source;
        ownTypes = std::move(types);
        ownBytes = std::move(bytes);
        // Counted here, as the selection event that follows is taken for an echo and not counted.
        ++changeCount;
        connection.flush();
        return connection.alive();
    }

    void serve(wl_proxy* source, const char* type, int fd) {
        // The descriptor belongs to this program once the event arrives, so a refused request must
        // close it. The reader then sees an empty result and does not hang.
        if (source != own || std::find(ownTypes.begin(), ownTypes.end(), type) == ownTypes.end()) {
            ::close(fd);
            return;
        }
        // The writer has its own Bytes, so a transfer under way goes on when the clipboard is
        // replaced and ownBytes changes.
        writers.push_back(std::make_unique<Writer>(fd, ownBytes, [this](Writer* finished) {
            // Released after this event: the writer's notifier or timer may be the caller.
            QTimer::singleShot(0, &context, [this, finished] {
                // Found by address at the time of the call, so the entry's place in the list does
                // not matter.
                std::erase_if(writers, [finished](const std::unique_ptr<Writer>& w) {
                    return w.get() == finished;
                });
            });
        }));
        // The first attempt is made directly; content that fits the pipe finishes here without the
        // notifier.
        writers.back()->write();
    }

    WaylandConnection& connection;
    std::optional<Protocol> protocol;
    const Interfaces* interfaces = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* device = nullptr;
    bool starting = false;

    std::unordered_map<wl_proxy*, OfferedTypes> announced; // offers not yet placed
    wl_proxy* current = nullptr;
    OfferedTypes currentTypes;
    bool currentIsOwn = false;
    std::uint64_t serial = 0;
    // Both start at a value the serial does not begin with. Starting at 0 would let a read pass
    // before types() was called, or count the first selection as timed out.
    std::uint64_t typesSerial = ~0ull;
    std::uint64_t timedOutSerial = ~0ull;
    std::int64_t changeCount = 0;

    wl_proxy* own = nullptr;
    std::vector<std::string> ownTypes;
    Bytes ownBytes;
    std::list<std::unique_ptr<Writer>> writers;

    ClipboardListener* listener = nullptr;
    std::unique_ptr<Pending> pending;
    QObject context; // ends the deferred calls made for this backend
};

const OfferListener WaylandPasteboard::Impl::offerListener{
    [](void* data, wl_proxy* offer, const char* mimeType) {
        Impl& d = self(data);
        // Types normally arrive while the offer waits in announced, but one sent after the
        // selection event still reaches the current list. Names for any other offer are ignored.
        OfferedTypes* types = nullptr;
        if (auto it = d.announced.find(offer); it != d.announced.end())
            types = &it->second;
        else if (offer == d.current)
            types = &d.currentTypes;
        if (types)
            types->add(mimeType);
    }};

const DeviceListener WaylandPasteboard::Impl::deviceListener{
    [](void* data, wl_proxy*, wl_proxy* offer) {
        Impl& d = self(data);
        // The entry must exist before the type events that follow, which look it up.
        d.announced.emplace(offer, OfferedTypes{});
        listen(offer, offerListener, data);
    },
    [](void* data, wl_proxy*, wl_proxy* offer) { self(data).selectionChanged(offer); },
    [](void* data, wl_proxy*) {
        // The seat went away: the device is inert from now on.
        Impl& d = self(data);
        destroyProxy(d.device, deviceDestroy);
        // Cleared so that usableDevice() turns false and the destructor does not destroy the
        // device twice.
        d.device = nullptr;
    },
    [](void* data, wl_proxy*, wl_proxy* offer) {
        Impl& d = self(data);
        if (!offer)
            return;
        // The primary selection is not used, but its offers are announced like the others, so they
        // are removed here and do not pile up.
        d.announced.erase(offer);
        destroyProxy(offer, offerDestroy);
    }};

const SourceListener WaylandPasteboard::Impl::sourceListener{
    [](void* data, wl_proxy* source, const char* mimeType, std::int32_t fd) {
        self(data).serve(source, mimeType, fd);
    },
    [](void* data, wl_proxy* source) {
        Impl& d = self(data);
        if (source == d.own) {
            // Another owner has taken over. Clearing own before that owner's selection event is
            // what makes the event count as foreign.
            d.own = nullptr;
            d.ownTypes.clear();
            d.ownBytes = Bytes();
        }
        destroyProxy(source, sourceDestroy);
    }};

std::optional<WaylandPasteboard::Protocol>
WaylandPasteboard::offeredProtocol(const WaylandConnection& connection) {
    std::vector<std::string> interfaces;
    for (const auto& global : connection.globals())
        interfaces.push_back(global.interface);
    return offeredProtocol(interfaces);
}

std::optional<WaylandPasteboard::Protocol>
WaylandPasteboard::offeredProtocol(const std::vector<std::string>& interfaces) {
    auto offered = [&](const wl_interface& interface) {
        return std::find(interfaces.begin(), interfaces.end(), interface.name) != interfaces.end();
    };
    // With both protocols on offer, ext is chosen.
    if (offered(ext_data_control_manager_v1_interface))
        return Protocol::ext;
    if (offered(zwlr_data_control_manager_v1_interface))
        return Protocol::wlr;
    return std::nullopt;
}

WaylandPasteboard::WaylandPasteboard(WaylandConnection& connection)
    : m_impl(std::make_unique<Impl>(connection)) {}
WaylandPasteboard::~WaylandPasteboard() = default;

std::int64_t WaylandPasteboard::changeCount() const { return m_impl->changeCount; }

std::vector<std::string> WaylandPasteboard::types() {
    Impl& d = *m_impl;
    // Opens the current selection for string() and data(), which refuse until this has run for it.
    d.typesSerial = d.serial;
    return d.current ? d.currentTypes.names : std::vector<std::string>{};
}

std::optional<std::string> WaylandPasteboard::string() {
    auto bytes = m_impl->fetchNow(Representation::text);
    if (!bytes)
        return std::nullopt;
    return bytes->str();
}

std::optional<Bytes> WaylandPasteboard::data(ImageType type) {
    return m_impl->fetchNow(type == ImageType::png ? Representation::png : Representation::tiff);
}

bool WaylandPasteboard::accessAlwaysDenied() const { return !m_impl->usableDevice(); }

// Takes the selection with a source that announces no types, so clearing counts as a change of
// this program's own.
void WaylandPasteboard::clearContents() { m_impl->take({}, Bytes()); }

bool WaylandPasteboard::setString(const std::string& text) {
    return m_impl->take(writtenTextTypes, Bytes(text));
}

bool WaylandPasteboard::setPng(const Bytes& png) { return m_impl->take({"image/png"}, png); }

bool WaylandPasteboard::reportsChanges() const { return m_impl->usableDevice(); }

// Only the address is kept, so the listener must live until unwatch(). A selection already present
// is not reported.
void WaylandPasteboard::watch(ClipboardListener& listener) { m_impl->listener = &listener; }

void WaylandPasteboard::unwatch() {
    // Drops a running fetch without delivering it, since its callbacks would use the listener.
    // Later changes still raise changeCount.
    m_impl->pending.reset();
    m_impl->listener = nullptr;
}

std::optional<WaylandPasteboard::Protocol> WaylandPasteboard::protocol() const {
    // Empty when the protocol was offered but no device came of it, or when the seat has gone.
    return m_impl->device ? m_impl->protocol : std::nullopt;
}

} // namespace pocket
