/*
 * Runs a libwayland server on a thread of its own while a test drives it from another. Calls that
 * read or change its state pass a lambda to Server::run, which queues it, wakes the event loop
 * through an eventfd and blocks on a future until the loop has executed it. Client requests arrive
 * through static callbacks, which find the Server through the resource's user data. Both routes
 * change a selection through select(), which swaps the slot, cancels a former client owner and
 * announces the result to the devices. A paste comes back through receive(), which passes the pipe
 * to the owning client or answers from the test's bytes.
 */
#include "ExtDataControlCompositor.h"

#include "ext-data-control-v1-server-protocol.h"

#include <wayland-server.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace pocket::test {

namespace {

// An owner of a selection: a client's source object, or one of the test's own.
struct Source {
    // sourceDestroyed also clears this, so a Source that outlives its client object no longer
    // points at the freed resource.
    wl_resource* resource = nullptr; // null for the test's own
    std::vector<std::string> types;
    std::vector<ExtDataControlCompositor::Offered> offered; // the test's own only
    std::map<std::string, int> receives;
    // Set once a source has become a selection. From then on setSelection refuses to set it again
    // and offerType refuses further types.
    bool used = false;
};

} // namespace

class ExtDataControlCompositor::Server {
    // User data of one offer resource, freed in offerDestroyed. The weak pointer lets a client
    // keep an old offer without keeping its source alive.
    struct Offer {
        Server* server;
        std::weak_ptr<Source> source;
        bool primary = false;
    };

public:
    // The socket listens before the thread starts, so a client can connect as soon as the
    // constructor returns and waits in the backlog until the loop dispatches. Starting the thread
    // last means the setup above it needs no lock.
    Server() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char folder[] = "/tmp/pocket-compositor-XXXXXX";
        if (!::mkdtemp(folder))
            throw std::runtime_error("mkdtemp failed");
        m_folder = folder;
        m_path = m_folder + "/wayland-0";

        m_display = wl_display_create();
        m_loop = wl_display_get_event_loop(m_display);
        const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure starts zeroed and at most size - 1 bytes are copied, so the path stays
        // null-terminated.
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        if (listening < 0 ||
            ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening, 16) != 0 || wl_display_add_socket_fd(m_display, listening) != 0)
            throw std::runtime_error("cannot listen on " + m_path);

        // The `this` given here comes back as the data argument of the bind callbacks, which pass
        // it on as user data of the seat and manager resources.
        wl_global_create(m_display, &wl_seat_interface, 1, this, bindSeat);
        wl_global_create(m_display, &ext_data_control_manager_v1_interface, 1, this, bindManager);

        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_wakeSource = wl_event_loop_add_fd(m_loop, m_wake, WL_EVENT_READABLE, onWake, this);
        m_thread = std::thread([this] { loop(); });
    }

    ~Server() {
        // Joins the thread first, so nothing dispatches on the display while it is taken apart.
        // The wake source goes before the display, which owns the loop, and the socket file before
        // its folder, because rmdir needs an empty one.
        stop();
        wl_event_source_remove(m_wakeSource);
        ::close(m_wake);
        wl_display_destroy(m_display);
        ::unlink(m_path.c_str());
        ::rmdir(m_folder.c_str());
    }

    const std::string& path() const { return m_path; }

    // Runs `task` on the compositor's thread, sends what it caused, and answers its result.
    template <class Task> auto run(Task task) -> decltype(task()) {
        // Once the loop has ended nobody drains the queue, and result.get() would wait forever.
        if (m_stopped)
            throw std::logic_error("the compositor has stopped");
        using Result = decltype(task());
        // An exception thrown by the task is kept in the future and rethrown by get() on the
        // calling thread instead of leaving through the event loop.
        std::packaged_task<Result()> packaged(std::move(task));
        auto result = packaged.get_future();
        {
            std::lock_guard lock(m_mutex);
            // std::function needs a copyable callable and packaged_task is move-only, so the queue
            // entry refers to the one on this stack.
            m_tasks.emplace_back([&packaged, this] {
                packaged();
                wl_display_flush_clients(m_display);
            });
        }
        // An eventfd adds up what is written, so two writes before a read cause one wake-up. That
        // is enough because onWake takes the whole queue.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
        return result.get();
    }

    // The first call does the work and later ones, such as the destructor's, return at once. It
    // must not be called on the compositor's thread, which would wait for itself. m_stopped is set
    // last because run() refuses work once it is true.
    void stop() {
        if (m_stopped)
            return;
        run([this] {
            wl_display_destroy_clients(m_display);
            // With erase false the writers are not noted in m_finishedWriters, which would
            // otherwise keep pointers to objects that clear() frees.
            for (auto& writer : m_writers)
                endWriter(*writer, false);
            m_writers.clear();
            for (int fd : m_hung)
                ::close(fd);
            m_hung.clear();
            m_running = false;
        });
        m_thread.join();
        m_stopped = true;
    }

    // --- the test's side, on the compositor's thread -----------------------------------

    void setForeign(std::vector<Offered> offered, bool primary) {
        auto source = std::make_shared<Source>();
        // The types are copied out before the next statement moves the vector away.
        for (const Offered& o : offered)
            source->types.push_back(o.type);
        source->offered = std::move(offered);
        source->used = true;
        select(std::move(source), primary);
    }

    // Counts live in the source, so a new selection starts from an empty map. Only the clipboard
    // slot is read here; requests for the primary selection are counted on their own source.
    std::map<std::string, int> receives() const {
        return m_selection ? m_selection->receives : std::map<std::string, int>{};
    }

    // A zero timeout makes this a snapshot, and POLLERR is reported even though no events are
    // requested. Descriptors stay in m_hung after their reader leaves: with three hung pipes and
    // one reader gone the answer is 2, and stop() still closes all three.
    int hungPipesStillRead() const {
        int reading = 0;
        for (int fd : m_hung) {
            pollfd p{fd, 0, 0};
            // A pipe's write end reports an error once no reader holds the other end.
            if (::poll(&p, 1, 0) == 0 || !(p.revents & POLLERR))
                ++reading;
        }
        return reading;
    }

    // Nothing is answered both for an empty slot and for the test's own source; an empty vector
    // means a client source that offered no types.
    std::optional<std::vector<std::string>> clientSelectionTypes() const {
        if (!m_selection || !m_selection->resource)
            return std::nullopt;
        return m_selection->types;
    }

    // The type is not compared with what the source offered, and the request is not added to
    // receives(). The answer is -1 when no client owns the clipboard or the pipe cannot be made.
    int requestClientSelection(const std::string& type) {
        if (!m_selection || !m_selection->resource)
            return -1;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        // libwayland duplicates the descriptor for sending, so the local write end is closed
        // afterwards; left open, it would keep the reader from seeing the end of the data.
        ext_data_control_source_v1_send_send(m_selection->resource, type.c_str(), fds[1]);
        ::close(fds[1]);
        return fds[0];
    }

    // Sources are those created by clients; the test's own are not in m_sources and do not count.
    Census census() const {
        return {static_cast<int>(m_devices.size()), static_cast<int>(m_sources.size()), m_offers};
    }

    // Only sends the event. A device stays in m_devices, and in the census, until its resource is
    // destroyed.
    void finishDevices() {
        for (wl_resource* device : m_devices)
            ext_data_control_device_v1_send_finished(device);
    }

private:
    // --- the loop ----------------------------------------------------------------------

    void loop() {
        // A reader that closes its pipe early must not end the test program through this
        // thread's writes; the signal stays pending here, never delivered.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // The mask applies to this thread only. A write to a pipe without a reader then fails with
        // EPIPE, which writeSome takes as the end of the job.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (m_running) {
            // Waits without a timeout, so a queued task is noticed only because run() writes to
            // m_wake. The flush after it sends the events the callbacks queued, also on the last
            // round after stop() clears m_running.
            wl_event_loop_dispatch(m_loop, -1);
            wl_display_flush_clients(m_display);
        }
    }

    static int onWake(int fd, std::uint32_t, void* data) {
        auto& self = *static_cast<Server*>(data);
        std::uint64_t count;
        // Reading resets the counter; left unread, the eventfd would stay readable and the loop
        // would spin.
        [[maybe_unused]] const auto read = ::read(fd, &count, sizeof count);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(self.m_mutex);
            // Only the swap holds the lock, so tasks run without it. A task queued after the swap
            // is followed by its own write to the eventfd and is picked up on the next wake-up.
            tasks.swap(self.m_tasks);
        }
        for (auto& task : tasks)
            task();
        return 0;
    }

    // --- selections ----------------------------------------------------------------------

    std::shared_ptr<Source>& slot(bool primary) { return primary ? m_primary : m_selection; }

    void select(std::shared_ptr<Source> source, bool primary) {
        // A null source clears the selection. The slot is changed first, so the comparison below
        // and announce() both see the new owner.
        std::shared_ptr<Source> previous = std::exchange(slot(primary), std::move(source));
        // The owner that lost the selection hears it before anyone sees the new one.
        if (previous && previous != slot(primary) && previous->resource)
            ext_data_control_source_v1_send_cancelled(previous->resource);
        for (wl_resource* device : m_devices)
            announce(device, primary);
    }

    // Introduces a new offer of the selection to one device, then names it the selection.
    void announce(wl_resource* device, bool primary) {
        const std::shared_ptr<Source>& source = slot(primary);
        wl_resource* offer = nullptr;
        // With an empty slot the offer stays null, and the selection event then tells the client
        // that nothing is selected.
        if (source) {
            // Id 0 makes the server allocate the id. The data_offer event must precede the type
            // and selection events, since it introduces the object they refer to.
            offer = wl_resource_create(wl_resource_get_client(device),
                                       &ext_data_control_offer_v1_interface,
                                       wl_resource_get_version(device), 0);
            wl_resource_set_implementation(offer, &offerImplementation,
                                           new Offer{this, source, primary}, offerDestroyed);
            ++m_offers;
            ext_data_control_device_v1_send_data_offer(device, offer);
            for (const std::string& type : source->types)
                ext_data_control_offer_v1_send_offer(offer, type.c_str());
        }
        if (primary)
            ext_data_control_device_v1_send_primary_selection(device, offer);
        else
            ext_data_control_device_v1_send_selection(device, offer);
    }

    // Owns fd from here on: each path closes it, keeps it in m_hung or gives it to a Writer.
    void receive(Offer& offer, const char* type, int fd) {
        const std::shared_ptr<Source> source = offer.source.lock();
        // An offer that is no longer the selection is inert.
        if (!source || source != slot(offer.primary)) {
            ::close(fd);
            return;
        }
        // Counted before the answer is chosen, so a request for a type that was not offered counts
        // as well.
        ++source->receives[type];
        if (source->resource) {
            ext_data_control_source_v1_send_send(source->resource, type, fd);
            ::close(fd);
            return;
        }
        // The first match decides. If text/plain is listed twice, with bytes "a" and then "b",
        // each request for it delivers "a". A type that is not listed is answered like
        // closeAtOnce.
        auto it = std::find_if(source->offered.begin(), source->offered.end(),
                               [type](const Offered& o) { return o.type == type; });
        if (it == source->offered.end() || it->answer == Answer::closeAtOnce) {
            ::close(fd);
            return;
        }
        if (it->answer == Answer::never) {
            m_hung.push_back(fd);
            return;
        }
        startWriter(fd, it->bytes);
    }

    // --- writing the test's bytes without blocking the compositor --------------------------

    struct Writer {
        // Becomes -1 once endWriter has closed it.
        int fd;
        std::string bytes;
        std::size_t written = 0;
        // Null unless the pipe filled up and the rest waits for the loop.
        wl_event_source* source = nullptr;
        Server* server;
    };

    // Writes what the pipe takes now and leaves the rest to the loop. If a pipe holds 65,536
    // bytes, a text of 100,000 stops with `written` at 65,536, and onWritable sends the other
    // 34,464 as the reader makes room.
    void startWriter(int fd, const std::string& bytes) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Held by pointer so that its address stays fixed: the event loop and m_finishedWriters
        // both keep it.
        m_writers.push_back(std::make_unique<Writer>(Writer{fd, bytes, 0, nullptr, this}));
        Writer& writer = *m_writers.back();
        if (!writeSome(writer))
            writer.source =
                wl_event_loop_add_fd(m_loop, fd, WL_EVENT_WRITABLE, onWritable, &writer);
        dropFinishedWriters();
    }

    // True once the writer is done (all written, or the reader went away).
    bool writeSome(Writer& writer) {
        // Empty bytes skip the loop, so the pipe is closed at once and the reader sees an empty
        // answer.
        while (writer.written < writer.bytes.size()) {
            const ssize_t n = ::write(writer.fd, writer.bytes.data() + writer.written,
                                      writer.bytes.size() - writer.written);
            if (n > 0) {
                writer.written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The pipe is full; `written` marks where the next call goes on.
            if (n < 0 && errno == EAGAIN)
                return false;
            break;
        }
        // The writer is only noted as finished here, since the callers still hold a reference.
        // They call dropFinishedWriters() afterwards to free it.
        endWriter(writer, true);
        return true;
    }

    // Stops watching the descriptor before closing it. The close is what shows the reader the end
    // of the data.
    void endWriter(Writer& writer, bool erase) {
        if (writer.source)
            wl_event_source_remove(writer.source);
        writer.source = nullptr;
        if (writer.fd >= 0)
            ::close(writer.fd);
        writer.fd = -1;
        if (erase)
            m_finishedWriters.push_back(&writer);
    }

    static int onWritable(int, std::uint32_t, void* data) {
        auto& writer = *static_cast<Writer*>(data);
        // Fetched before writing, because dropFinishedWriters() may free the writer.
        Server& self = *writer.server;
        self.writeSome(writer);
        self.dropFinishedWriters();
        return 0;
    }

    void dropFinishedWriters() {
        // The exchange empties the list first, so no pointer to a freed writer remains in it.
        for (Writer* finished : std::exchange(m_finishedWriters, {}))
            std::erase_if(m_writers, [finished](const auto& w) { return w.get() == finished; });
    }

    // --- protocol objects ----------------------------------------------------------------

    static Server& of(wl_resource* resource) {
        // Valid only for resources whose user data is the Server. Offer resources carry an Offer
        // instead and must not be passed here.
        return *static_cast<Server*>(wl_resource_get_user_data(resource));
    }

    static void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        wl_resource* seat = wl_resource_create(client, &wl_seat_interface, version, id);
        wl_resource_set_implementation(seat, &seatImplementation, data, nullptr);
        // Zero capabilities announce no pointer, keyboard or touch; a client that asks for one
        // anyway ends in noDevice.
        wl_seat_send_capabilities(seat, 0);
    }

    static void bindManager(wl_client* client, void* data, std::uint32_t version,
                            std::uint32_t id) {
        wl_resource* manager =
            wl_resource_create(client, &ext_data_control_manager_v1_interface, version, id);
        wl_resource_set_implementation(manager, &managerImplementation, data, nullptr);
    }

    static void destroyResource(wl_client*, wl_resource* resource) {
        wl_resource_destroy(resource);
    }

    static void noDevice(wl_client*, wl_resource* seat, std::uint32_t) {
        // A posted error is fatal in Wayland: the client is disconnected.
        wl_resource_post_error(seat, WL_SEAT_ERROR_MISSING_CAPABILITY,
                               "this seat has no input devices");
    }

    static constexpr struct wl_seat_interface seatImplementation {
        noDevice, noDevice, noDevice, destroyResource
    };

    static void createSource(wl_client* client, wl_resource* manager, std::uint32_t id) {
        Server& self = of(manager);
        wl_resource* resource = wl_resource_create(client, &ext_data_control_source_v1_interface,
                                                   wl_resource_get_version(manager), id);
        wl_resource_set_implementation(resource, &sourceImplementation, &self, sourceDestroyed);
        auto source = std::make_shared<Source>();
        source->resource = resource;
        // The map holds one reference and a selection slot may hold another, so the Source can
        // outlast its map entry.
        self.m_sources.emplace(resource, std::move(source));
    }

    // The seat argument is ignored because there is only one seat.
    static void getDevice(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
        Server& self = of(manager);
        wl_resource* device = wl_resource_create(client, &ext_data_control_device_v1_interface,
                                                 wl_resource_get_version(manager), id);
        wl_resource_set_implementation(device, &deviceImplementation, &self, deviceDestroyed);
        self.m_devices.insert(device);
        // A new device hears the current selections at once.
        self.announce(device, false);
        self.announce(device, true);
    }

    static constexpr struct ext_data_control_manager_v1_interface managerImplementation {
        createSource, getDevice, destroyResource
    };

    static void setSelection(wl_client*, wl_resource* device, wl_resource* sourceResource,
                             bool primary) {
        Server& self = of(device);
        std::shared_ptr<Source> source;
        // A null source is a valid request and clears the selection.
        if (sourceResource) {
            source = self.m_sources.at(sourceResource);
            // Setting a source a second time, even in the other slot, is a protocol error and
            // leaves both selections as they were.
            if (source->used) {
                wl_resource_post_error(device, EXT_DATA_CONTROL_DEVICE_V1_ERROR_USED_SOURCE,
                                       "this source was set before");
                return;
            }
            source->used = true;
        }
        self.select(std::move(source), primary);
    }

    static void deviceDestroyed(wl_resource* device) { of(device).m_devices.erase(device); }

    // The entries follow the protocol's request order: set selection, destroy, set primary
    // selection.
    static constexpr struct ext_data_control_device_v1_interface deviceImplementation {
        [](wl_client* c, wl_resource* d, wl_resource* s) { setSelection(c, d, s, false); },
            destroyResource,
            [](wl_client* c, wl_resource* d, wl_resource* s) { setSelection(c, d, s, true); }
    };

    // Duplicates are kept, so clientSelectionTypes() reports the types in the client's order and
    // as often as it offered them.
    static void offerType(wl_client*, wl_resource* resource, const char* type) {
        Source& source = *of(resource).m_sources.at(resource);
        if (source.used) {
            wl_resource_post_error(resource, EXT_DATA_CONTROL_SOURCE_V1_ERROR_INVALID_OFFER,
                                   "offer after the source was set");
            return;
        }
        source.types.emplace_back(type);
    }

    static void sourceDestroyed(wl_resource* resource) {
        Server& self = of(resource);
        auto it = self.m_sources.find(resource);
        // This copy keeps the Source alive after the map entry and the slots let go of it, until
        // the last lines below.
        const std::shared_ptr<Source> source = it->second;
        self.m_sources.erase(it);
        // A selection whose owner is gone is no selection.
        for (bool primary : {false, true})
            if (self.slot(primary) == source) {
                // Cleared directly and not through select(), which would send a cancelled event to
                // the resource being destroyed.
                self.slot(primary).reset();
                for (wl_resource* device : self.m_devices)
                    self.announce(device, primary);
            }
        source->resource = nullptr;
        source->offered.clear();
    }

    static constexpr struct ext_data_control_source_v1_interface sourceImplementation {
        offerType, destroyResource
    };

    static void receiveOffer(wl_client*, wl_resource* resource, const char* type, int fd) {
        auto& offer = *static_cast<Offer*>(wl_resource_get_user_data(resource));
        offer.server->receive(offer, type, fd);
    }

    static void offerDestroyed(wl_resource* resource) {
        auto* offer = static_cast<Offer*>(wl_resource_get_user_data(resource));
        // The count is reached through the offer, so it has to drop before the delete.
        --offer->server->m_offers;
        delete offer;
    }

    static constexpr struct ext_data_control_offer_v1_interface offerImplementation {
        receiveOffer, destroyResource
    };

    std::string m_folder;
    std::string m_path;
    wl_display* m_display = nullptr;
    // Belongs to the display and goes away with it.
    wl_event_loop* m_loop = nullptr;
    int m_wake = -1;
    wl_event_source* m_wakeSource = nullptr;
    std::thread m_thread;
    // Guards m_tasks only; the selection state below needs no lock because the compositor's thread
    // alone uses it.
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_running = true;  // compositor thread only
    bool m_stopped = false; // test thread only

    std::set<wl_resource*> m_devices;
    std::map<wl_resource*, std::shared_ptr<Source>> m_sources;
    int m_offers = 0;
    // The slots are the lasting owners of the test's own sources, so replacing one lets the old
    // source go.
    std::shared_ptr<Source> m_selection;
    std::shared_ptr<Source> m_primary;
    std::list<std::unique_ptr<Writer>> m_writers;
    std::vector<Writer*> m_finishedWriters;
    std::vector<int> m_hung;
};

ExtDataControlCompositor::ExtDataControlCompositor() : m_server(std::make_unique<Server>()) {}

// Defaulted here, where Server is a complete type, as unique_ptr needs in order to delete it.
ExtDataControlCompositor::~ExtDataControlCompositor() = default;

// Read without run(), since the path does not change after construction; it can still be asked for
// after stop().
const std::string& ExtDataControlCompositor::socketPath() const { return m_server->path(); }

void ExtDataControlCompositor::setSelection(std::vector<Offered> offered) {
    // Capturing the parameter by reference works because run() waits for the task. After stop()
    // this throws std::logic_error, as do the other calls that go through run().
    m_server->run([&] { m_server->setForeign(std::move(offered), false); });
}

void ExtDataControlCompositor::setPrimarySelection(std::vector<Offered> offered) {
    m_server->run([&] { m_server->setForeign(std::move(offered), true); });
}

std::map<std::string, int> ExtDataControlCompositor::receives() {
    return m_server->run([&] { return m_server->receives(); });
}

int ExtDataControlCompositor::hungPipesStillRead() {
    return m_server->run([&] { return m_server->hungPipesStillRead(); });
}

std::optional<std::vector<std::string>> ExtDataControlCompositor::clientSelectionTypes() {
    return m_server->run([&] { return m_server->clientSelectionTypes(); });
}

int ExtDataControlCompositor::requestClientSelection(const std::string& type) {
    return m_server->run([&] { return m_server->requestClientSelection(type); });
}

ExtDataControlCompositor::Census ExtDataControlCompositor::census() {
    return m_server->run([&] { return m_server->census(); });
}

void ExtDataControlCompositor::finishDevices() {
    m_server->run([&] { m_server->finishDevices(); });
}

// Not wrapped in run(), because it joins the thread that run() would execute it on.
void ExtDataControlCompositor::stop() { m_server->stop(); }

} // namespace pocket::test
