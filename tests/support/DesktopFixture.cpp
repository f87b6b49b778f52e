/*
 * Helpers for desktop tests: they run programs, wait for conditions and prepare the environment
 * and test data. Waiting goes through waitUntil, which keeps the Qt event loop running so that the
 * code under test and QProcess can make progress meanwhile. ChildProcess is for helpers that stay
 * alive while a test talks to them, and runCommand for programs that run to their end. Environment
 * changes reach only children started afterwards.
 */
#include "DesktopFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace pocket::test {

// The condition is tested at least once, even with a timeout of zero, and must be cheap since it
// runs every few milliseconds.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(2);
    }
}

// Goes through the whole list so that one run reports every missing tool. The failure is not
// fatal, so the caller must stop on false.
bool requireTools(const QStringList& tools) {
    bool all = true;
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            ADD_FAILURE() << "required tool '" << tool.toStdString()
                          << "' is missing (run scripts/setup.sh test)";
            all = false;
        }
    }
    return all;
}

ChildProcess::ChildProcess(const QString& program, const QStringList& arguments,
                           const QString& standardInputFile, bool captureOutput)
    : m_process(std::make_unique<QProcess>()) {
    // Redirections take effect at start, so they have to be set before it.
    if (!standardInputFile.isEmpty())
        m_process->setStandardInputFile(standardInputFile);
    if (!captureOutput)
        m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    m_process->start(program, arguments);
    m_started = m_process->waitForStarted(5000);
}

ChildProcess::~ChildProcess() { terminate(); }

bool ChildProcess::started() const { return m_started; }

// Returns the first full line with the prefix. Lines before it are dropped and later ones stay in
// m_pending: from "window 42" and "ready", asking for "window " leaves "ready" for the next call.
std::optional<std::string> ChildProcess::waitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    auto scan = [&] {
        m_pending += m_process->readAllStandardOutput().toStdString();
        for (auto newline = m_pending.find('\n'); newline != std::string::npos;
             newline = m_pending.find('\n')) {
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            if (line.rfind(prefix, 0) == 0) {
                found = line;
                return true;
            }
        }
        return false;
    };
    waitUntil([&] { return scan() || m_process->state() == QProcess::NotRunning; }, timeout);
    // Catches output that arrived between the last scan and the exit of the process.
    if (!found)
        scan();
    return found;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    return waitUntil([&] { return m_process->state() == QProcess::NotRunning; }, timeout);
}

int ChildProcess::exitCode() const { return m_process->exitCode(); }

void ChildProcess::terminate() {
    if (m_process->state() == QProcess::NotRunning)
        return;
    // Asks politely first and kills after two seconds, so a stuck child cannot hold up the tests.
    m_process->terminate();
    if (!m_process->waitForFinished(2000)) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

CommandResult runCommand(const QString& program, const QStringList& arguments,
                         std::chrono::milliseconds timeout) {
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    CommandResult result;
    if (!process.waitForStarted(5000))
        return result;
    QByteArray output;
    result.finished = waitUntil(
        [&] {
            output += process.readAllStandardOutput();
            return process.state() == QProcess::NotRunning;
        },
        timeout);
    // On a timeout the partial output is not returned.
    if (!result.finished) {
        process.kill();
        process.waitForFinished(2000);
        return result;
    }
    output += process.readAllStandardOutput();
    // A crash has no useful exit code, so it is reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = output.toStdString();
    return result;
}

void useChineseLocale() {
    setenv("LANG", "zh_CN.UTF-8", 1);
    setenv("LANGUAGE", "zh_CN:zh", 1);
    // LC_ALL and LC_MESSAGES take precedence over LANG and would hide the setting above.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
}

void installDesktopEntry(const std::string& fileName, const std::string& text) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_NE(dataHome, nullptr) << "run under the private session";
    const std::string folder = std::string(dataHome) + "/applications";
    QDir().mkpath(QString::fromStdString(folder));
    std::ofstream(folder + "/" + fileName) << text;
}

// A fixed seed gives the same bytes on every run, zero bytes included. The top eight bits of the
// state are used; the first state is 87628868, which gives the byte 5.
std::string binaryBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

QString clipboardOwnerPath() { return QStringLiteral(POCKET_CLIPBOARD_OWNER); }

QString waylandClipboardOwnerPath() { return QStringLiteral(POCKET_WAYLAND_CLIPBOARD_OWNER); }

QString waylandWindowPath() { return QStringLiteral(POCKET_WAYLAND_WINDOW); }

} // namespace pocket::test
