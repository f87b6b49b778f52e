// Capture latency on a real X session: from another client taking CLIPBOARD to the new entry
// being in the model's history, with the program's own clipboard, workspace and event loop.
// The floor, measured in the same run after each copy: a bare client converting the same
// targets (TARGETS, then the text) from the same owner once. Prints
//   capture_latency ms=<median of 30 copies>          (target at most 100)
//   capture_latency ratio_to_fetch=<median / floor>   (target at most 5)
#include "model/PocketModel.h"
#include "model/SystemWallClock.h"
#include "model/ThreadSaveQueue.h"
#include "model/ThreadWorker.h"
#include "platform/linux/X11Pasteboard.h"
#include "platform/linux/X11Workspace.h"
#include "platform/qt/QtImageCodec.h"
#include "platform/qt/QtScheduler.h"
#include "storage/FileSystem.h"
#include "storage/MemoryKeyStore.h"
#include "ui/QtConfirmation.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int copies = 30;
// Warm-up copies pass through every check but leave no sample. With 3 and 30 the loop makes 33
// copies, and those numbered 3 to 32 are kept.
constexpr int warmUp = 3;

// Waits for one round trip to the server. The 0 creates the atom if no client has named it yet;
// without a reply the answer is XCB_NONE. The reply is heap memory the caller must free, and
// free() accepts null.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

// Another application: a window in front (not this process's) and a clipboard owner that
// answers from a thread and connection of its own, so it never waits for the program.
class OtherClient {
public:
    OtherClient() {
        m_c = xcb_connect(nullptr, nullptr);
        // xcb_connect answers a connection object even when it fails, so the error has to be asked
        // for rather than tested as null.
        if (xcb_connection_has_error(m_c)) {
            std::fprintf(stderr, "capture_latency: no X server\n");
            std::exit(2);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        CLIPBOARD = intern(m_c, "CLIPBOARD");
        TARGETS = intern(m_c, "TARGETS");
        UTF8_STRING = intern(m_c, "UTF8_STRING");
        m_window = xcb_generate_id(m_c);
        const std::uint32_t values[] = {0xffffff};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, 40, 40, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                          values);
        // WM_CLASS holds two null-terminated strings, instance then class. sizeof counts the
        // embedded and the closing null: 6 + 1 + 6 + 1 = 14 bytes. The class half, "Editor", is
        // the source main() expects on each entry.
        const char wmClass[] = "editor\0Editor";
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
        const std::uint32_t pid = 1; // another process than this one
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, intern(m_c, "_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(m_c, m_window);
        xcb_flush(m_c);
        // A descriptor rather than a condition variable, so that serve() can sleep in one poll()
        // on both the X socket and requests from the main thread.
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        // Started last: serve() uses the connection, atoms, window and descriptor set above. From
        // here on the thread alone reads events from m_c.
        m_thread = std::thread([this] { serve(); });
    }
    // The flag is set before the poke so that the woken thread sees it, and the thread is joined
    // before the disconnect because it uses the connection until it returns.
    ~OtherClient() {
        m_stop = true;
        poke();
        m_thread.join();
        xcb_disconnect(m_c);
    }
    std::uint32_t window() const { return m_window; }

    // Takes the clipboard with this text; answers the moment the request went out.
    Clock::time_point copy(std::string text) {
        {
            // The text must not be empty: serve() reads an empty m_next as nothing to do, so
            // m_taken would never be set and the wait below would not end.
            std::lock_guard lock(m_mutex);
            m_next = std::move(text);
        }
        poke();
        while (!m_taken.load())
            std::this_thread::yield();
        // Cleared for the next call, which leaves room for one copy() at a time. m_takenAt needs
        // no lock here: serve() writes it before setting m_taken, so whoever sees the flag also
        // sees the time.
        m_taken = false;
        return m_takenAt;
    }

private:
    void poke() {
        // An eventfd takes writes of exactly eight bytes and adds the value to its counter.
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    void serve() {
        for (;;) {
            pollfd fds[] = {{xcb_get_file_descriptor(m_c), POLLIN, 0}, {m_wake, POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                // Reading sets the counter back to zero; otherwise poll() would report the
                // descriptor again at once and the loop would spin.
                std::uint64_t n;
                (void)!::read(m_wake, &n, sizeof n);
                if (m_stop)
                    return;
                // Held only to the end of this block. answer() locks the same non-recursive mutex
                // further down on this thread, so the lock must be gone by then.
                std::lock_guard lock(m_mutex);
                if (!m_next.empty()) {
                    // The new text is in place before ownership is claimed, so a request prompted
                    // by the change of owner is answered with it.
                    m_text = std::move(m_next);
                    // A moved-from string has an unspecified value, and the emptiness test above
                    // relies on this one being empty.
                    m_next.clear();
                    // Read before the request is issued, so the measured latency includes sending
                    // it.
                    m_takenAt = Clock::now();
                    xcb_set_selection_owner(m_c, m_window, CLIPBOARD, XCB_CURRENT_TIME);
                    xcb_flush(m_c);
                    m_taken = true;
                }
            }
            // xcb can read several events off the socket at once and keep them in its own queue,
            // where poll() cannot see them. The queue is therefore emptied before the thread
            // sleeps again.
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
                // The top bit only marks events sent by another client, so it is masked off before
                // the type is compared.
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                    answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
                std::free(event);
            }
        }
    }
    // Stores the data in the property the requestor named and only then sends the notification.
    // Requests on one connection are carried out in order, so the data is there when the requestor
    // hears of it.
    void answer(const xcb_selection_request_event_t& request) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = request.property;
        std::string text;
        {
            std::lock_guard lock(m_mutex);
            text = m_text;
        }
        if (request.target == TARGETS) {
            const xcb_atom_t list[] = {TARGETS, UTF8_STRING};
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                XCB_ATOM_ATOM, 32, 2, list);
        } else if (request.target == UTF8_STRING) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                UTF8_STRING, 8, text.size(), text.data());
        } else {
            // A notification with no property is how a selection owner refuses a target it cannot
            // convert to.
            notify.property = XCB_NONE;
        }
        xcb_send_event(m_c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(m_c);
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = XCB_NONE, m_window = XCB_NONE;
    xcb_atom_t CLIPBOARD = XCB_NONE, TARGETS = XCB_NONE, UTF8_STRING = XCB_NONE;
    int m_wake = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    // m_next is the text handed over by copy(); m_text is the one being served to requestors.
    std::string m_text, m_next;
    std::atomic<bool> m_stop{false}, m_taken{false};
    Clock::time_point m_takenAt;
};

// The floor: a bare client converting TARGETS and then the text, blocking, once.
class BareReader {
public:
    // The window is input-only and never mapped: it exists to be named as requestor and to carry
    // the property the owner writes to.
    BareReader() {
        m_c = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        CLIPBOARD = intern(m_c, "CLIPBOARD");
        TARGETS = intern(m_c, "TARGETS");
        UTF8_STRING = intern(m_c, "UTF8_STRING");
        m_property = intern(m_c, "_BENCH_READ");
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(m_c);
    }
    ~BareReader() { xcb_disconnect(m_c); }

    // Times two full conversions, each with its wait and property read. The TARGETS answer is
    // dropped; it is fetched because its round trip belongs to the floor.
    std::chrono::nanoseconds fetch(std::string& text) {
        const auto start = Clock::now();
        convert(TARGETS);
        text = convert(UTF8_STRING);
        return Clock::now() - start;
    }

private:
    // One conversion at a time: the loop takes the first SelectionNotify as the answer to this
    // request. It also ends if the connection breaks, when xcb_wait_for_event answers null.
    std::string convert(xcb_atom_t target) {
        xcb_convert_selection(m_c, m_window, CLIPBOARD, target, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_c);
        while (xcb_generic_event_t* event = xcb_wait_for_event(m_c)) {
            const bool done = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
            std::free(event);
            if (done)
                break;
        }
        // The 1 after the connection deletes the property once it is read to its end, so the next
        // conversion does not find old data. The length counts 32-bit units, so 1 << 20 allows 4
        // MiB.
        auto* reply = xcb_get_property_reply(
            m_c,
            xcb_get_property(m_c, 1, m_window, m_property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
            nullptr);
        std::string value;
        if (reply)
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = XCB_NONE, m_window = XCB_NONE;
    xcb_atom_t CLIPBOARD = XCB_NONE, TARGETS = XCB_NONE, UTF8_STRING = XCB_NONE,
               m_property = XCB_NONE;
};

// Sorts its own copy, leaving the caller's samples in order. Needs at least one value. With 30
// samples it averages sorted elements 14 and 15.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the event loop, sleeping between events as the program does, until `done` holds.
bool waitFor(const std::function<bool()>& done,
             std::chrono::seconds limit = std::chrono::seconds(5)) {
    bool expired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { expired = true; });
    // The timer also guarantees an event, so the blocking processEvents below returns even if
    // nothing else happens.
    guard.start(limit);
    // The condition is tested before the expiry, so one that is already true returns without
    // sleeping, and one met by the last event still counts. It is tested again only after events
    // were processed.
    while (!done()) {
        if (expired)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    using namespace pocket;
    // Has to precede QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QTemporaryDir folder;

    X11Pasteboard pasteboard;
    X11Workspace workspace;
    QtImageCodec images;
    QtScheduler scheduler;
    ThreadSaveQueue saveQueue;
    QtConfirmation confirmation;
    SystemWallClock clock;
    MemoryKeyStore keyStore;
    ThreadWorker worker;
    PocketServices services{.pasteboard = pasteboard,
                            .workspace = workspace,
                            .images = images,
                            .scheduler = scheduler,
                            .saveQueue = saveQueue,
                            .worker = worker,
                            .confirmation = confirmation,
                            .clock = clock,
                            .keyStore = keyStore,
                            .fileSystem = FileSystem::real(),
                            .errorStream = std::cerr};
    PocketModel model(services, folder.filePath("Pocketwell").toStdString(), std::nullopt, false);
    while (model.isOpening()) // the key store answers on the worker
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    model.toggleRecording();

    OtherClient other;
    // The other application in front (EWMH: a request from a pager, source indication 2).
    {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = other.window();
        message.type = intern(c, "_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;
        QTimer retry;
        retry.start(20); // wakes the loop to send the request again until it took effect
        // Every pass of the wait sends the request again and then looks at the front window, so
        // the timer's ticks repeat it about every 20 ms until the window manager has acted.
        waitFor([&] {
            xcb_send_event(c, 0, root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char*>(&message));
            xcb_flush(c);
            const auto front = workspace.frontmostApplication();
            return front && front->handle == other.window();
        });
        xcb_disconnect(c);
    }
    BareReader bare;

    std::vector<double> latencies, floors;
    for (int i = 0; i < warmUp + copies; ++i) {
        // The number makes each text different, so the wait below cannot be satisfied by the entry
        // of the previous copy.
        const std::string text = "第 " + std::to_string(i) + " 次复制 · capture latency sample";
        const auto taken = other.copy(text);
        const bool recorded = waitFor(
            [&] { return !model.entries().empty() && model.entries()[0].content.str() == text; });
        // Read right after the wait, so the checks and the floor's fetch do not add to the
        // latency.
        const auto seen = Clock::now();
        if (!recorded) {
            std::fprintf(stderr, "capture_latency: copy %d was not recorded (%s)\n", i,
                         model.status().c_str());
            return 1;
        }
        if (model.entries()[0].source != "Editor") {
            std::fprintf(stderr, "capture_latency: recorded from %s, not the window in front\n",
                         model.entries()[0].source.c_str());
            return 1;
        }
        std::string read;
        // Fetched after the entry was recorded, while the other client still owns this text, so
        // both figures of a round concern the same content.
        const auto floor = bare.fetch(read);
        if (read != text) {
            std::fprintf(stderr, "capture_latency: the bare client read something else\n");
            return 1;
        }
        if (i >= warmUp) {
            // Both moments come from the steady clock, so one taken on the owner's thread can be
            // subtracted from one taken here.
            latencies.push_back(std::chrono::duration<double, std::milli>(seen - taken).count());
            floors.push_back(std::chrono::duration<double, std::milli>(floor).count());
        }
    }
    const double ms = median(latencies);
    const double floorMs = median(floors);
    std::printf("capture_latency min=%.2f max=%.2f floor_ms=%.3f (%d copies)\n",
                *std::min_element(latencies.begin(), latencies.end()),
                *std::max_element(latencies.begin(), latencies.end()), floorMs, copies);
    std::printf("capture_latency ms=%.2f\n", ms);
    std::printf("capture_latency ratio_to_fetch=%.2f\n", ms / floorMs);
    // The ratio divides the two medians rather than pairing rounds. Both limits must hold: 12 ms
    // over a 2 ms floor is well under 100 ms, yet its ratio of 6 makes the exit status 1.
    return ms <= 100 && ms / floorMs <= 5 ? 0 : 1;
}
