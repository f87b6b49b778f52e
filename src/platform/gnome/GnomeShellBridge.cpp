/*
 * Talks to the extension in GNOME Shell over D-Bus: signals come in as Qt signals, and calls go
 * out as messages whose replies are checked for type and argument count before use. Clipboard
 * content travels beside the messages in a memory file whose descriptor is passed along. For a
 * read, the shell fills the file and readResult() copies it out; for a write, the file is filled
 * and sealed here first. Only read() is asynchronous; the other calls hold the calling thread
 * until a reply or a timeout.
 */
#include "platform/gnome/GnomeShellBridge.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QTimer>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pocket::gnome {

namespace {

const QString shellService = QStringLiteral("org.gnome.Shell");
const QString bridgePath = QStringLiteral("/org/pocketwell/ShellBridge");
const QString bridgeInterface = QStringLiteral("org.pocketwell.ShellBridge1");

// A fresh message for each call, since callers append their own arguments to it with <<.
QDBusMessage method(const QString& name) {
    return QDBusMessage::createMethodCall(shellService, bridgePath, bridgeInterface, name);
}

// A file descriptor owned here, closed when it goes.
struct OwnedFd {
    int fd = -1;
    explicit OwnedFd(int value) : fd(value) {}
    // Two copies would close the same descriptor number twice, and the second close could hit an
    // unrelated file that had since been given that number.
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Without MFD_ALLOW_SEALING the F_ADD_SEALS step in write() would be refused and no write could
// succeed. MFD_CLOEXEC keeps the clipboard content from leaking into programs this process starts.
// Answers -1 on failure, which callers test for.
int memoryFile() { return ::memfd_create("pocketwell-clipboard", MFD_CLOEXEC | MFD_ALLOW_SEALING); }

// A missing key gives an empty string, which GnomeWorkspace::applicationOf() takes as "not known"
// and passes over.
std::string text(const QVariantMap& map, const char* key) {
    return map.value(QString::fromLatin1(key)).toString().toStdString();
}

// Anything that does not decode to a map gives an empty one, so the missing handle below turns it
// into "no window".
std::optional<ShellWindow> windowFrom(const QVariant& value) {
    const QVariantMap map = qdbus_cast<QVariantMap>(value);
    bool ok = false;
    const auto handle = map.value(QStringLiteral("handle")).toULongLong(&ok);
    // Zero is reserved for "no window": GnomeWorkspace::activate() ignores it, so a window must
    // never leave here with that handle.
    if (!ok || handle == 0)
        return std::nullopt;
    ShellWindow window;
    window.handle = handle;
    window.pid = map.value(QStringLiteral("pid")).toInt();
    window.transient = map.value(QStringLiteral("transient")).toBool();
    window.wmClass = text(map, "wmClass");
    window.wmClassInstance = text(map, "wmClassInstance");
    window.gtkApplicationId = text(map, "gtkApplicationId");
    window.sandboxedAppId = text(map, "sandboxedAppId");
    window.appId = text(map, "appId");
    window.appName = text(map, "appName");
    return window;
}

GnomeShellBridge::ReadStatus statusFrom(const QString& name) {
    using S = GnomeShellBridge::ReadStatus;
    if (name == QLatin1String("ok"))
        return S::ok;
    if (name == QLatin1String("oversized"))
        return S::oversized;
    if (name == QLatin1String("absent"))
        return S::absent;
    if (name == QLatin1String("superseded"))
        return S::superseded;
    if (name == QLatin1String("timeout"))
        return S::timeout;
    // An unknown word counts as a failure, so a status added on the shell's side can never pass
    // for ok.
    return S::failed;
}

// The bridge's answer to a read into `file`: the bytes it says it wrote, read back from the
// start of the memory file (the write moved the shared offset), never more than the cap.
GnomeShellBridge::ReadResult readResult(const QDBusMessage& reply, int file,
                                        std::int64_t maxBytes) {
    GnomeShellBridge::ReadResult result;
    const QList<QVariant> args = reply.arguments();
    // An error reply, including the one Qt makes up on a timeout, leaves the default status,
    // failed, with empty content.
    if (reply.type() != QDBusMessage::ReplyMessage || args.size() != 2)
        return result;
    result.status = statusFrom(args[0].toString());
    if (result.status != GnomeShellBridge::ReadStatus::ok)
        return result;
    const auto size = static_cast<std::int64_t>(args[1].toULongLong());
    struct stat info {};
    // The size is the shell's claim, so it is checked against the cap and the real file before
    // memory is allocated. A claim of 10 bytes over a file of 8 fails. A value too large for the
    // signed type turns negative and fails too, as st_size is not negative.
    if (size > maxBytes || ::fstat(file, &info) != 0 || info.st_size != size) {
        result.status = GnomeShellBridge::ReadStatus::failed;
        return result;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pread takes its own position and leaves the shared offset alone. It may return fewer
        // bytes than asked, so the loop goes on from `done`; an interrupted call is simply
        // repeated.
        const ssize_t n =
            ::pread(file, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero here means the file ended before the checked size was reached, so the partial bytes
        // are dropped instead of being returned as content.
        if (n <= 0) {
            result.status = GnomeShellBridge::ReadStatus::failed;
            return result;
        }
        done += static_cast<std::size_t>(n);
    }
    result.content = Bytes(std::move(bytes));
    return result;
}

// Builds the same request for read() and readNow(). The serial says which clipboard change is
// meant, and the timeout travels in milliseconds. QDBusUnixFileDescriptor duplicates the
// descriptor, so the caller still owns and closes its own.
QDBusMessage readMessage(std::uint32_t serial, const std::string& type, int file,
                         std::int64_t maxBytes, std::chrono::milliseconds timeout) {
    QDBusMessage message = method(QStringLiteral("ReadClipboard"));
    message << static_cast<uint>(serial) << QString::fromStdString(type)
            << QVariant::fromValue(QDBusUnixFileDescriptor(file))
            << static_cast<qulonglong>(maxBytes) << static_cast<uint>(timeout.count());
    return message;
}

// The D-Bus wait outlasts the read's own limit, so the shell has time to report "timeout" itself.
// With GnomePasteboard's 1500 ms and callTimeout's 2000 ms, the wait is 3500 ms.
int replyTimeout(std::chrono::milliseconds readTimeout) {
    return static_cast<int>((readTimeout + GnomeShellBridge::callTimeout).count());
}

} // namespace

GnomeShellBridge::GnomeShellBridge(QDBusConnection connection)
    : m_connection(std::move(connection)) {
    // These connections match argument types by their spelling. The serial therefore lands in a
    // slot declared with uint, which passes it on as clipboardChanged(std::uint32_t); the two
    // signals without arguments are forwarded directly.
    m_connection.connect(shellService, bridgePath, bridgeInterface,
                         QStringLiteral("ClipboardChanged"), this, SLOT(onClipboardChanged(uint)));
    m_connection.connect(shellService, bridgePath, bridgeInterface, QStringLiteral("FocusChanged"),
                         this, SIGNAL(focusChanged()));
    m_connection.connect(shellService, bridgePath, bridgeInterface, QStringLiteral("KeyPressed"),
                         this, SIGNAL(keyPressed()));
}

GnomeShellBridge::~GnomeShellBridge() = default;

void GnomeShellBridge::onClipboardChanged(uint serial) { emit clipboardChanged(serial); }

std::optional<std::uint32_t> GnomeShellBridge::version() {
    // Without a session bus there is nobody to ask, so the answer is nothing at once.
    if (!m_connection.isConnected())
        return std::nullopt;
    const QDBusMessage reply = m_connection.call(method(QStringLiteral("GetVersion")), QDBus::Block,
                                                 static_cast<int>(callTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    return reply.arguments()[0].toUInt();
}

std::optional<ShellClipboard> GnomeShellBridge::clipboard() {
    const QDBusMessage reply =
        m_connection.call(method(QStringLiteral("GetClipboard")), QDBus::Block,
                          static_cast<int>(callTimeout.count()));
    const QList<QVariant> args = reply.arguments();
    // All four values must be there before any is used: serial, types, flags and source window. A
    // source without a usable handle leaves only `source` empty; the rest of the state still
    // counts.
    if (reply.type() != QDBusMessage::ReplyMessage || args.size() != 4)
        return std::nullopt;
    ShellClipboard state;
    state.serial = args[0].toUInt();
    for (const QString& type : args[1].toStringList())
        state.types.push_back(type.toStdString());
    state.flags = args[2].toUInt();
    state.source = windowFrom(args[3]);
    return state;
}

void GnomeShellBridge::read(std::uint32_t serial, const std::string& type, std::int64_t maxBytes,
                            std::chrono::milliseconds timeout,
                            std::function<void(ReadResult)> done) {
    // Shared because std::function needs a callable that can be copied, while OwnedFd cannot be.
    // The callback's copy keeps the file open until the reply has been read.
    auto file = std::make_shared<OwnedFd>(memoryFile());
    if (file->fd < 0) {
        // Even this early failure is reported from a later turn of the event loop, so a caller
        // never sees `done` run before read() returns.
        QTimer::singleShot(0, this, [done = std::move(done)] { done(ReadResult{}); });
        return;
    }
    const QDBusPendingCall call = m_connection.asyncCall(
        readMessage(serial, type, file->fd, maxBytes, timeout), replyTimeout(timeout));
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    // The bridge is both the watcher's parent and the connection's context, so if it is destroyed
    // first, the pending `done` is never called.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [file, maxBytes, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                // The watcher is still emitting its signal here, so it must not be deleted
                // directly.
                finished->deleteLater();
                done(readResult(finished->reply(), file->fd, maxBytes));
            });
}

GnomeShellBridge::ReadResult GnomeShellBridge::readNow(std::uint32_t serial,
                                                       const std::string& type,
                                                       std::int64_t maxBytes,
                                                       std::chrono::milliseconds timeout) {
    // A plain local is enough here: the call below blocks, so the file stays open until its
    // content has been copied out.
    const OwnedFd file(memoryFile());
    if (file.fd < 0)
        return {};
    const QDBusMessage reply = m_connection.call(
        readMessage(serial, type, file.fd, maxBytes, timeout), QDBus::Block, replyTimeout(timeout));
    return readResult(reply, file.fd, maxBytes);
}

std::optional<std::uint32_t> GnomeShellBridge::write(const std::string& type,
                                                     const Bytes& content) {
    const OwnedFd file(memoryFile());
    if (file.fd < 0)
        return std::nullopt;
    const std::string_view bytes = content.view();
    std::size_t done = 0;
    // A write may take only part of the bytes, so the loop continues from `done`. Empty content
    // skips it and offers an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    // The shell reads from the shared offset; sealed, the content cannot change under it.
    if (::lseek(file.fd, 0, SEEK_SET) != 0 ||
        ::fcntl(file.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
            0)
        return std::nullopt;
    QDBusMessage message = method(QStringLiteral("SetClipboard"));
    message << QString::fromStdString(type)
            << QVariant::fromValue(QDBusUnixFileDescriptor(file.fd));
    const QDBusMessage reply =
        m_connection.call(message, QDBus::Block, static_cast<int>(callTimeout.count()));
    // The serial comes from the shell's answer, so nothing here means the write was not confirmed.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    return reply.arguments()[0].toUInt();
}

std::pair<std::optional<ShellWindow>, std::optional<ShellWindow>> GnomeShellBridge::focus() {
    const QDBusMessage reply = m_connection.call(method(QStringLiteral("GetFocus")), QDBus::Block,
                                                 static_cast<int>(callTimeout.count()));
    const QList<QVariant> args = reply.arguments();
    // A failed call looks the same as no focused window: both halves of the pair are empty.
    if (reply.type() != QDBusMessage::ReplyMessage || args.size() != 2)
        return {};
    return {windowFrom(args[0]), windowFrom(args[1])};
}

bool GnomeShellBridge::activate(std::uint64_t handle) {
    QDBusMessage message = method(QStringLiteral("Activate"));
    message << static_cast<qulonglong>(handle);
    const QDBusMessage reply =
        m_connection.call(message, QDBus::Block, static_cast<int>(callTimeout.count()));
    // True only when the shell answered and said yes; an error or a timeout counts as not
    // activated.
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
           reply.arguments()[0].toBool();
}

bool GnomeShellBridge::activateCaller() {
    const QDBusMessage reply =
        m_connection.call(method(QStringLiteral("ActivateCaller")), QDBus::Block,
                          static_cast<int>(callTimeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
           reply.arguments()[0].toBool();
}

// The shell's word is passed on unchanged. GnomeShortcut takes "registered" as success, another
// word as occupied, and no answer as unsupported.
std::optional<std::string> GnomeShellBridge::bindKey() {
    const QDBusMessage reply = m_connection.call(method(QStringLiteral("BindKey")), QDBus::Block,
                                                 static_cast<int>(callTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    return reply.arguments()[0].toString().toStdString();
}

// The reply is dropped, but the call still waits for it, up to callTimeout.
void GnomeShellBridge::unbindKey() {
    m_connection.call(method(QStringLiteral("UnbindKey")), QDBus::Block,
                      static_cast<int>(callTimeout.count()));
}

} // namespace pocket::gnome
