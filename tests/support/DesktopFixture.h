#pragma once

// Helpers for tests against the private desktop session: child processes that are stopped
// by their own process id, and waits that keep the Qt event loop running (so this
// program's X clients can answer other clients while a test waits).

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pocket::test {

// Runs the event loop until `done` holds, at most `timeout`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Records a test failure naming the missing tool; true when every tool is on PATH.
bool requireTools(const QStringList& tools);

// A program started for one test, killed (by its id) and reaped when this goes away.
class ChildProcess {
public:
    ChildProcess(const QString& program, const QStringList& arguments,
                 const QString& standardInputFile = {}, bool captureOutput = true);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const;
    // Waits for a whole output line starting with `prefix`; answers the line.
    std::optional<std::string>
    waitForLine(const std::string& prefix,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    int exitCode() const;
    void terminate();

private:
    std::unique_ptr<QProcess> m_process;
    std::string m_pending;
    bool m_started = false;
};

struct CommandResult {
    bool finished = false;
    int exitCode = -1;
    std::string output;
};

// Runs a command to its end with the event loop running; output is standard output only.
CommandResult runCommand(const QString& program, const QStringList& arguments,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A Chinese-speaking user, set before a backend reads the environment.
void useChineseLocale();
// Installs a desktop entry under $XDG_DATA_HOME/applications (the private session's).
void installDesktopEntry(const std::string& fileName, const std::string& text);

// Bytes that are not valid text in any encoding, so a mix-up of types shows.
std::string binaryBytes(std::size_t size);

// The path of the test helper that owns CLIPBOARD and maps windows.
QString clipboardOwnerPath();
// The path of the test helper that sets the Wayland clipboard through data-control.
QString waylandClipboardOwnerPath();
// The path of the test helper that opens a Wayland toplevel with a chosen app_id.
QString waylandWindowPath();

} // namespace pocket::test
