// pocket_wayland_clipboard_owner: a small Wayland client for tests that sets the clipboard
// through data-control with chosen types (wl-copy offers one kind of content per run), or
// reads it the way a careless reader does.
//
//   --target NAME=VALUE       offer NAME with the bytes VALUE (split at the last "="); a
//                             NAME given twice is offered twice
//   --target-file NAME=PATH   offer NAME with the bytes of PATH
//   --hang                    never answer a request: keep the pipe open, write nothing
//   --read TYPE --take N      instead: read N bytes of TYPE from the clipboard, then close
//                             the pipe early and exit
//
// Prints "ready" once the selection is set, then "send TYPE" for every request it is sent (or
// "read N" after reading). Exits with 0 when another client takes the selection or on SIGTERM.
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct State {
    std::vector<std::pair<std::string, std::string>> targets;
    bool hang = false;
    std::string readType;
    std::size_t take = 0;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_offer_v1* selection = nullptr;
    std::vector<int> held;
    bool done = false;
};

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr, "pocket_wayland_clipboard_owner: %s\n", message);
    std::exit(64);
}

std::pair<std::string, std::string> splitLast(const std::string& argument) {
    const auto equals = argument.rfind('=');
    if (equals == std::string::npos || equals == 0)
        usage("expected NAME=VALUE");
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    auto& s = *static_cast<State*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !s.seat)
        s.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        s.manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_data_control_manager_v1_interface, version < 2 ? version : 2));
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

void send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
    auto& s = *static_cast<State*>(data);
    std::printf("send %s\n", type);
    std::fflush(stdout);
    if (s.hang) {
        s.held.push_back(fd);
        return;
    }
    for (const auto& [name, value] : s.targets) {
        if (name != type)
            continue;
        std::size_t written = 0;
        while (written < value.size()) {
            const ssize_t n = write(fd, value.data() + written, value.size() - written);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        break;
    }
    close(fd);
}
void cancelled(void* data, zwlr_data_control_source_v1*) { static_cast<State*>(data)->done = true; }
const zwlr_data_control_source_v1_listener sourceListener{send, cancelled};

void printReady(void*, wl_callback* callback, std::uint32_t) {
    wl_callback_destroy(callback);
    std::printf("ready\n");
    std::fflush(stdout);
}
const wl_callback_listener readyListener{printReady};

void offerType(void*, zwlr_data_control_offer_v1*, const char*) {}
const zwlr_data_control_offer_v1_listener offerListener{offerType};

void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    zwlr_data_control_offer_v1_add_listener(offer, &offerListener, data);
}
void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<State*>(data)->selection = offer;
}
void finished(void*, zwlr_data_control_device_v1*) {}
void primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
const zwlr_data_control_device_v1_listener deviceListener{dataOffer, selection, finished, primary};

int readEarly(State& s, wl_display* display) {
    if (!s.selection)
        usage("the clipboard is empty");
    int fds[2];
    if (pipe(fds) != 0)
        usage("no pipe");
    zwlr_data_control_offer_v1_receive(s.selection, s.readType.c_str(), fds[1]);
    close(fds[1]);
    wl_display_flush(display);
    std::string got;
    char buffer[4096];
    while (got.size() < s.take) {
        const ssize_t n = read(fds[0], buffer, std::min(sizeof buffer, s.take - got.size()));
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    std::printf("read %zu\n", got.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    State s;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value for " + option).c_str());
            return argv[++i];
        };
        if (option == "--target") {
            s.targets.push_back(splitLast(value()));
        } else if (option == "--target-file") {
            auto [name, path] = splitLast(value());
            std::ifstream in(path, std::ios::binary);
            if (!in)
                usage(("cannot read " + path).c_str());
            s.targets.emplace_back(name, std::string(std::istreambuf_iterator<char>(in), {}));
        } else if (option == "--hang") {
            s.hang = true;
        } else if (option == "--read") {
            s.readType = value();
        } else if (option == "--take") {
            s.take = std::stoul(value());
        } else {
            usage(("unknown option " + option).c_str());
        }
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, [](int) { std::_Exit(0); });

    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        usage("no Wayland compositor");
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &s);
    wl_display_roundtrip(display);
    if (!s.seat || !s.manager)
        usage("the compositor offers no data-control");
    auto* device = zwlr_data_control_manager_v1_get_data_device(s.manager, s.seat);
    zwlr_data_control_device_v1_add_listener(device, &deviceListener, &s);
    wl_display_roundtrip(display);

    if (!s.readType.empty())
        return readEarly(s, display);

    auto* source = zwlr_data_control_manager_v1_create_data_source(s.manager);
    zwlr_data_control_source_v1_add_listener(source, &sourceListener, &s);
    for (const auto& target : s.targets)
        zwlr_data_control_source_v1_offer(source, target.first.c_str());
    zwlr_data_control_device_v1_set_selection(device, source);
    // "ready" is printed when the answer to a sync sent with the selection is dispatched, in
    // turn with the other events: a reader quick to ask (the compositor's "send" can arrive
    // in the same read as that answer) is reported after it, never before.
    wl_callback* selectionSet = wl_display_sync(display);
    wl_callback_add_listener(selectionSet, &readyListener, nullptr);
    while (!s.done && wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
