#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pocket::test {

// A Wayland compositor of the tests' own, in this process on a thread of its own, listening
// on a socket in a private folder. It offers a seat without input devices and the ext
// data-control manager, and nothing else: a client that would take the wlroots protocol has
// to take the ext one. The clipboard is the seat's selection, set by a client's source or by
// the test through a source of the compositor's own that stands in for another program.
// Every call below runs on the compositor's thread and returns once it has run there, with
// the events it caused already sent.
class ExtDataControlCompositor {
public:
    // How the test's source answers a request for one type.
    enum class Answer {
        write,       // writes the bytes, then closes the pipe
        never,       // keeps the pipe open and writes nothing (a hung program)
        closeAtOnce, // closes the pipe without writing
    };
    struct Offered {
        std::string type;
        std::string bytes;
        Answer answer = Answer::write;
    };
    // Objects clients hold now.
    struct Census {
        int devices = 0;
        int sources = 0;
        int offers = 0;
    };

    ExtDataControlCompositor(); // listening once this returns
    ~ExtDataControlCompositor();
    ExtDataControlCompositor(const ExtDataControlCompositor&) = delete;
    ExtDataControlCompositor& operator=(const ExtDataControlCompositor&) = delete;

    // The socket's absolute path (a WAYLAND_DISPLAY value).
    const std::string& socketPath() const;

    // Makes a source of the test's the selection (or primary selection), offering the types
    // in this order: a type listed twice is offered twice.
    void setSelection(std::vector<Offered> offered);
    void setPrimarySelection(std::vector<Offered> offered);
    // Receive requests clients made for the current selection (the test's or a client's),
    // by type.
    std::map<std::string, int> receives();
    // Pipes the test's sources keep open without writing whose reader still holds its end.
    int hungPipesStillRead();

    // The types a client's source offers while it is the selection; nothing while the
    // selection is not a client's.
    std::optional<std::vector<std::string>> clientSelectionTypes();
    // Asks the client whose source is the selection to write that type into a new pipe, as a
    // pasting program would; answers the non-blocking read end (the caller closes it), or -1.
    int requestClientSelection(const std::string& type);

    Census census();
    // Tells every data device it is finished, as a compositor does when the seat goes away.
    void finishDevices();
    // Disconnects every client and stops listening: the compositor has gone away.
    void stop();

private:
    class Server;
    std::unique_ptr<Server> m_server;
};

} // namespace pocket::test
