// pocket_clipboard_owner: a small X client for tests that owns CLIPBOARD with chosen targets
// (xclip offers one target per run), and can map a window with a chosen WM_CLASS.
//
//   --target NAME=VALUE       offer NAME with the bytes VALUE (split at the last "=")
//   --target-file NAME=PATH   offer NAME with the bytes of PATH (split at the last "=")
//   --png PATH, --tiff PATH   shorthands for image/png and image/tiff
//   --chunk BYTES             send anything larger incrementally (INCR), in pieces of BYTES
//   --hang                    take ownership and never answer a conversion
//   --stall-after BYTES       stop an incremental transfer once BYTES have been sent
//   --seconds N               exit after N seconds
//   --window INSTANCE,CLASS   map a top-level window with that WM_CLASS and _NET_WM_PID
//   --title TEXT, --gtk-id ID, --kde-desktop-file ID   more properties of that window
//   --ignore NAME             never answer a conversion of NAME (others are answered)
//   --request-log PATH        append the name of every target asked for to PATH, one a line
//   --targets-format 16       answer TARGETS as 16-bit values (malformed)
//   --targets-count N         list N targets: the offered ones, then TIMESTAMP repeated
//   --huge NAME=BYTES         offer NAME as one property of BYTES bytes, never incrementally
//   --flood N                 take and give back ownership N times as fast as possible, then
//                             keep it with the offered targets
//
// Prints "window <id>" (decimal) when it maps a window, then "ready" once everything is in
// place. Exits with 0 when another client takes the selection, on SIGTERM, or after --seconds.
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Filled by parse and read by Owner for the whole run. Owner keeps its own copy, and transfers
// point into the strings of targets there, so that vector must not change once requests are being
// served.
struct Options {
    std::vector<std::pair<std::string, std::string>> targets;
    // Zero means no choice was made; the Owner constructor then puts in the largest piece that
    // fits one request.
    std::size_t chunk = 0;
    bool hang = false;
    // SIZE_MAX stands for no stall, since no transfer offset reaches it.
    std::size_t stallAfter = SIZE_MAX;
    double seconds = 0;
    std::string instance, windowClass, title = "pocket clipboard owner", gtkId, kdeFile;
    bool window = false;
    std::vector<std::string> ignored;
    std::string requestLog;
    int targetsFormat = 32;
    std::size_t targetsCount = 0;
    std::vector<std::pair<std::string, std::size_t>> huge;
    int flood = 0;
};

// Ends the process with 64, the conventional status for wrong usage. Failures at run time, such as
// an unreadable file or a lost X server, come through here too, so a test sees the same status for
// them.
[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr, "pocket_clipboard_owner: %s\n", message);
    std::exit(64);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        usage(("cannot read " + path).c_str());
    // The stream buffer iterators copy raw bytes without skipping whitespace, which keeps image
    // data intact. The file is read once during parsing, so later changes to it do not affect what
    // is offered.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Splitting at the last "=" lets a target name contain one: "text/plain;charset=utf-8=hi" gives
// the name "text/plain;charset=utf-8" and the value "hi". A value containing "=" therefore has to
// come through --target-file. An empty value is accepted, an empty name is not.
std::pair<std::string, std::string> splitLast(const std::string& argument) {
    const auto equals = argument.rfind('=');
    if (equals == std::string::npos || equals == 0)
        usage("expected NAME=VALUE");
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// Options that fill a vector add up when repeated; for the others the last one wins. Files are
// read here, so a bad path ends the program before it connects to the server.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference and advances it, so the loop does not take the value for another
        // option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--target") {
            options.targets.push_back(splitLast(next()));
        } else if (arg == "--target-file") {
            auto [name, path] = splitLast(next());
            options.targets.emplace_back(name, readFile(path));
        } else if (arg == "--png") {
            options.targets.emplace_back("image/png", readFile(next()));
        } else if (arg == "--tiff") {
            options.targets.emplace_back("image/tiff", readFile(next()));
        } else if (arg == "--chunk") {
            options.chunk = std::stoul(next());
        } else if (arg == "--stall-after") {
            options.stallAfter = std::stoul(next());
        } else if (arg == "--hang") {
            options.hang = true;
        } else if (arg == "--seconds") {
            options.seconds = std::stod(next());
        } else if (arg == "--window") {
            const std::string both = next();
            // The split is at the first comma, so "a,b,c" gives the instance "a" and the class
            // "b,c".
            const auto comma = both.find(',');
            if (comma == std::string::npos)
                usage("--window takes INSTANCE,CLASS");
            options.window = true;
            options.instance = both.substr(0, comma);
            options.windowClass = both.substr(comma + 1);
        } else if (arg == "--title") {
            options.title = next();
        } else if (arg == "--gtk-id") {
            options.gtkId = next();
        } else if (arg == "--kde-desktop-file") {
            options.kdeFile = next();
        } else if (arg == "--ignore") {
            options.ignored.push_back(next());
        } else if (arg == "--request-log") {
            options.requestLog = next();
        } else if (arg == "--targets-format") {
            options.targetsFormat = std::stoi(next());
        } else if (arg == "--targets-count") {
            options.targetsCount = std::stoul(next());
        } else if (arg == "--huge") {
            auto [name, size] = splitLast(next());
            options.huge.emplace_back(name, std::stoul(size));
        } else if (arg == "--flood") {
            options.flood = std::stoi(next());
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    return options;
}

// Holds one X connection and does its work on one thread. run does the setup, then loop passes
// events to handle, which sends conversions to answer and property deletions to
// continueIncremental. An INCR transfer begins in answer and lives in m_transfers between events,
// so several can be in progress together.
class Owner {
public:
    explicit Owner(Options options) : m_options(std::move(options)) {
        m_c = xcb_connect(nullptr, nullptr);
        // xcb_connect returns a connection object even when it fails, so the error has to be asked
        // for rather than testing for null.
        if (xcb_connection_has_error(m_c))
            usage("cannot connect to the X server");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        // The server gives its limit in units of four bytes. The 1024 bytes taken off leave room
        // for the request header: a limit of 65535 units is 262140 bytes, and the chunk is then at
        // most 261116.
        const std::uint32_t request = xcb_get_maximum_request_length(m_c) * 4u;
        if (m_options.chunk == 0 || m_options.chunk > request - 1024)
            m_options.chunk = request - 1024;
    }
    ~Owner() { xcb_disconnect(m_c); }

    // The window comes first so that its line is printed before "ready". Ownership is taken only
    // when there is something to offer, to hang on or to flood with, so a run with just --window
    // leaves the clipboard alone.
    int run() {
        if (m_options.window)
            mapWindow();
        if (!m_options.targets.empty() || !m_options.huge.empty() || m_options.hang ||
            m_options.flood > 0)
            own();
        std::printf("ready\n");
        // Output to a pipe is buffered, so without the flush a waiting test would not see the line
        // while loop runs.
        std::fflush(stdout);
        return loop();
    }

private:
    // Costs a round trip to the server and gives an empty string if the atom has no name to
    // return. The name in the reply has no terminating zero, hence the explicit length.
    std::string atomName(xcb_atom_t value) {
        xcb_get_atom_name_reply_t* reply =
            xcb_get_atom_name_reply(m_c, xcb_get_atom_name(m_c, value), nullptr);
        std::string name;
        if (reply)
            name.assign(xcb_get_atom_name_name(reply),
                        static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
        std::free(reply);
        return name;
    }

    // Creates the atom if the server does not know it yet. The cache saves a round trip per use,
    // which matters in the flood loop and in the comparisons made for each request. A failed
    // lookup is cached as XCB_NONE as well.
    xcb_atom_t atom(const std::string& name) {
        if (auto found = m_atoms.find(name); found != m_atoms.end())
            return found->second;
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        m_atoms[name] = result;
        return result;
    }

    // The length comes from the string and not from a terminator, so text with zero bytes inside,
    // such as WM_CLASS, is stored whole.
    void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                 const std::string& text) {
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<std::uint32_t>(text.size()), text.data());
    }

    // Must run before own: the wait below throws away every event it reads, which costs nothing
    // while no selection is held but would lose conversion requests afterwards.
    void mapWindow() {
        m_visible = xcb_generate_id(m_c);
        // The structure mask is what makes the server report MapNotify for this window; without it
        // the wait below would not end.
        const std::uint32_t values[] = {0xffffff, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_visible, m_root, 50, 50, 200, 120, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        // WM_CLASS is two strings in one property, each ended by a zero byte. Instance "a" and
        // class "b" become the four bytes a, 0, b, 0.
        std::string wmClass = m_options.instance;
        wmClass += '\0';
        wmClass += m_options.windowClass;
        wmClass += '\0';
        setText(m_visible, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
        setText(m_visible, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, m_options.title);
        setText(m_visible, atom("_NET_WM_NAME"), atom("UTF8_STRING"), m_options.title);
        const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_visible, atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (!m_options.gtkId.empty())
            setText(m_visible, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), m_options.gtkId);
        if (!m_options.kdeFile.empty())
            setText(m_visible, atom("_KDE_NET_WM_DESKTOP_FILE"), atom("UTF8_STRING"),
                    m_options.kdeFile);
        // Wait for the window manager to map it. A window manager that is still starting can
        // drop the request (openbox does), so it is repeated until the window shows.
        const int fd = xcb_get_file_descriptor(m_c);
        bool mapped = false;
        while (!mapped) {
            xcb_map_window(m_c, m_visible);
            xcb_flush(m_c);
            // Waits at most half a second before the map request is sent again. Mapping a window
            // that is already mapped has no effect, so an extra request does no harm.
            pollfd descriptor{fd, POLLIN, 0};
            ::poll(&descriptor, 1, 500);
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
                mapped = mapped || (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
            }
            if (xcb_connection_has_error(m_c))
                usage("lost the X server");
        }
        std::printf("window %u\n", m_visible);
        std::fflush(stdout);
    }

    // Creates the window that holds the selection, gets a server time, runs the flood if asked,
    // and returns only once the server confirms the ownership.
    void own() {
        m_window = xcb_generate_id(m_c);
        // Property events are needed on this window because the append below is noticed through
        // its PropertyNotify.
        const std::uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          values);
        // A server time for the ownership (ICCCM 2.1), from a zero-length append.
        xcb_change_property(m_c, XCB_PROP_MODE_APPEND, m_window, atom("_POCKET_OWNER_TIME"),
                            XCB_ATOM_INTEGER, 32, 0, nullptr);
        // The append is still in the output buffer, and xcb_wait_for_event does not flush; without
        // this the loop would wait for an event the server was not asked to cause.
        xcb_flush(m_c);
        while (xcb_generic_event_t* event = xcb_wait_for_event(m_c)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                // Kept for later: this is the value that answer returns for TIMESTAMP.
                m_time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
                std::free(event);
                break;
            }
            std::free(event);
        }
        // Alternate between two windows of this client (no SelectionClear comes between
        // them): every request is an owner change.
        const xcb_window_t other = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, other, m_root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Even rounds name m_window and odd ones the other window, so a flood of 3 goes m_window,
        // other, m_window. With 0 the loop is skipped.
        for (int i = 0; i < m_options.flood; ++i) {
            xcb_set_selection_owner(m_c, i % 2 ? other : m_window, atom("CLIPBOARD"),
                                    XCB_CURRENT_TIME);
            // Pushes requests out in batches, so that watchers see the changes while the loop is
            // still running.
            if (i % 1024 == 0)
                xcb_flush(m_c);
        }
        // Needed after a flood too, since an even count ends on the other window, while the check
        // below expects m_window.
        xcb_set_selection_owner(m_c, m_window, atom("CLIPBOARD"), XCB_CURRENT_TIME);
        // The server handles a client's requests in order, so this reply also shows that the flood
        // and the final request have been processed. A missing reply counts as not owning.
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            m_c, xcb_get_selection_owner(m_c, atom("CLIPBOARD")), nullptr);
        const bool owning = reply && reply->owner == m_window;
        std::free(reply);
        if (!owning)
            usage("could not take the CLIPBOARD selection");
    }

    // Returns 0 when handle reports the end, when the connection breaks or when the time is up.
    int loop() {
        const auto deadline =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<long>(m_options.seconds * 1000));
        const int fd = xcb_get_file_descriptor(m_c);
        for (;;) {
            // The queue is emptied before sleeping. Waiting for a reply, as atomName does, can
            // move events from the socket into xcb's queue, where poll on the descriptor would not
            // see them.
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_c)) {
                const bool done = handle(event);
                std::free(event);
                if (done)
                    return 0;
            }
            if (xcb_connection_has_error(m_c))
                return 0;
            // A timeout of -1 lets poll wait without limit, which is the case when --seconds is
            // absent or 0.
            int timeout = -1;
            if (m_options.seconds > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return 0;
                timeout = static_cast<int>(left.count());
            }
            pollfd descriptor{fd, POLLIN, 0};
            ::poll(&descriptor, 1, timeout);
        }
    }

    // Returns true when the program should end. The mask drops the top bit, which marks events
    // sent by another client, so those are treated like the server's own.
    bool handle(xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_CLEAR:
            return true;
        case XCB_SELECTION_REQUEST: {
            const auto& request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
            // The name is looked up and logged before the decision to answer, so hanging and
            // ignored targets appear in the log too. The log is opened and closed for each
            // request, so the line is written out before the requestor gets its answer.
            const std::string name = atomName(request.target);
            if (!m_options.requestLog.empty())
                std::ofstream(m_options.requestLog, std::ios::app) << name << "\n";
            const bool ignored = std::find(m_options.ignored.begin(), m_options.ignored.end(),
                                           name) != m_options.ignored.end();
            if (!m_options.hang && !ignored)
                answer(request);
            return false;
        }
        case XCB_PROPERTY_NOTIFY:
            continueIncremental(*reinterpret_cast<xcb_property_notify_event_t*>(event));
            return false;
        default:
            return false;
        }
    }

    // Writes the data into a property of the requestor's window, then sends SelectionNotify. The
    // order matters, as the requestor reads the property once notified. TARGETS and TIMESTAMP are
    // tested first, then huge targets, then ordinary ones, so the earlier group wins if a name is
    // in two.
    void answer(const xcb_selection_request_event_t& request) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        // XCB_NONE tells the requestor that the conversion was refused. It stays so for a target
        // that is not offered; each branch that serves one replaces it.
        notify.property = XCB_NONE;
        // Older clients may send no property; ICCCM then has the owner use the target atom as the
        // property name.
        const xcb_atom_t property =
            request.property == XCB_NONE ? request.target : request.property;
        if (request.target == atom("TARGETS")) {
            std::vector<xcb_atom_t> list{atom("TARGETS"), atom("TIMESTAMP")};
            for (const auto& target : m_options.targets)
                list.push_back(atom(target.first));
            for (const auto& target : m_options.huge)
                list.push_back(atom(target.first));
            // Only pads: a count below the number of entries already listed does not shorten the
            // list.
            while (list.size() < m_options.targetsCount)
                list.push_back(atom("TIMESTAMP"));
            if (m_options.targetsFormat == 16) {
                // Each atom is cut to its low 16 bits, so a reader that trusts the length but not
                // the format gets wrong values.
                std::vector<std::uint16_t> narrow(list.begin(), list.end());
                xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                    XCB_ATOM_ATOM, 16, static_cast<std::uint32_t>(narrow.size()),
                                    narrow.data());
            } else {
                // In pieces that fit a request: a long list is appended.
                const std::size_t step = m_options.chunk / 4;
                // An atom takes four bytes, so a chunk of 16 gives a step of 4, and ten atoms go
                // out as 4, 4 and 2. The first piece replaces old contents and the rest are
                // appended.
                for (std::size_t at = 0; at < list.size() || at == 0; at += step)
                    xcb_change_property(
                        m_c, at ? XCB_PROP_MODE_APPEND : XCB_PROP_MODE_REPLACE, request.requestor,
                        property, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(std::min(step, list.size() - at)),
                        list.data() + at);
            }
            notify.property = property;
        } else if (request.target == atom("TIMESTAMP")) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_INTEGER, 32, 1, &m_time);
            notify.property = property;
        } else if (auto huge =
                       std::find_if(m_options.huge.begin(), m_options.huge.end(),
                                    [&](const auto& h) { return atom(h.first) == request.target; });
                   huge != m_options.huge.end()) {
            // One property, built by appending, that no reader should take whole.
            const std::string piece(std::min(m_options.chunk, huge->second), 'x');
            // The content is just the letter x. With a chunk of 100, a size of 250 is written as
            // 100, 100 and 50 bytes, and the notification follows once the property is complete.
            for (std::size_t at = 0; at < huge->second; at += piece.size())
                xcb_change_property(
                    m_c, at ? XCB_PROP_MODE_APPEND : XCB_PROP_MODE_REPLACE, request.requestor,
                    property, request.target, 8,
                    static_cast<std::uint32_t>(std::min(piece.size(), huge->second - at)),
                    piece.data());
            notify.property = property;
        } else {
            for (const auto& [name, bytes] : m_options.targets) {
                if (atom(name) != request.target)
                    continue;
                // Data of exactly one chunk still goes in a single property; one byte more starts
                // an INCR transfer.
                if (bytes.size() > m_options.chunk) {
                    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    // The next piece is due when the requestor deletes the property, so its
                    // property events must be selected before the INCR property is written, or an
                    // early deletion could be missed. Event masks are kept per client, so the
                    // requestor's own mask is unaffected.
                    xcb_change_window_attributes(m_c, request.requestor, XCB_CW_EVENT_MASK, &mask);
                    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
                    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                        atom("INCR"), 32, 1, &size);
                    // Stores a pointer to the bytes in m_options, not a copy. The offset of 0
                    // means that only the INCR announcement has been made so far.
                    m_transfers.push_back({request.requestor, property, request.target, &bytes, 0});
                } else {
                    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                        request.target, 8, static_cast<std::uint32_t>(bytes.size()),
                                        bytes.data());
                }
                notify.property = property;
                break;
            }
        }
        xcb_send_event(m_c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(m_c);
    }

    // Sends one piece for each deletion by the requestor. With a chunk of 100, 250 bytes go out as
    // 100, 100, 50 and then 0, and the empty piece marks the end.
    void continueIncremental(const xcb_property_notify_event_t& event) {
        // Writing a piece also raises a PropertyNotify, with the state for a new value; reacting
        // to that would overwrite data not yet read.
        if (event.state != XCB_PROPERTY_DELETE)
            return;
        for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
            if (it->requestor != event.window || it->property != event.atom)
                continue;
            // Checked before a piece is sent, so whole pieces go out: with a chunk of 100 and a
            // stall after 150, the requestor gets 200 bytes and then waits.
            if (it->offset >= m_options.stallAfter)
                return;
            const std::size_t piece = std::min(m_options.chunk, it->bytes->size() - it->offset);
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type,
                                8, static_cast<std::uint32_t>(piece),
                                it->bytes->data() + it->offset);
            it->offset += piece;
            // The transfer is removed only after its empty piece was sent. Erasing invalidates the
            // iterator, which is why the function returns without going on with the loop.
            if (piece == 0)
                m_transfers.erase(it);
            xcb_flush(m_c);
            return;
        }
    }

    // One INCR transfer in progress, found again by its requestor and property. The offset counts
    // the bytes already sent.
    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t type;
        const std::string* bytes;
        std::size_t offset;
    };

    Options m_options;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_window = XCB_NONE;
    xcb_window_t m_visible = XCB_NONE;
    xcb_timestamp_t m_time = XCB_CURRENT_TIME;
    std::map<std::string, xcb_atom_t> m_atoms;
    std::vector<Transfer> m_transfers;
};

} // namespace

int main(int argc, char** argv) {
    Owner owner(parse(argc, argv));
    return owner.run();
}
