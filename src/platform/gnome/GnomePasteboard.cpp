/*
 * Turns the shell bridge's clipboard signals into ClipboardChange reports for a listener, and
 * serves direct reads and writes of the same clipboard. After a signal, the listener names the
 * representations it wants, and they are read one at a time until a result settles the change or
 * the plan runs out. Direct reads work only while the serial noted by types() is current. Writes
 * claim their serial, so they don't come back as foreign copies.
 */
#include "platform/gnome/GnomePasteboard.h"

#include "platform/gnome/GnomeShellBridge.h"
#include "platform/gnome/GnomeWorkspace.h"
#include "platform/linux/ClipboardTypes.h"

#include <QObject>
#include <QPointer>

namespace pocket {

using clipboard_types::limitOf;
using clipboard_types::offeredName;
using clipboard_types::usable;
using gnome::GnomeShellBridge;
using gnome::ShellClipboard;

namespace {
const std::string pngType = "image/png";
const std::string textType = "text/plain;charset=utf-8";
} // namespace

class GnomePasteboard::Impl : public QObject {
public:
    Impl(GnomeShellBridge& bridge, gnome::GnomeWorkspace& workspace)
        : bridge(bridge), workspace(workspace) {
        QObject::connect(&bridge, &GnomeShellBridge::clipboardChanged, this,
                         [this](std::uint32_t) { ownerChanged(); });
        // Content present at the start counts as handled, so a signal that still finds this serial
        // raises no change.
        if (auto state = bridge.clipboard())
            handled = state->serial;
    }

    // Both are held by reference and must outlive this object; GnomeDesktop ensures it by
    // declaring them before the pasteboard.
    GnomeShellBridge& bridge;
    gnome::GnomeWorkspace& workspace;
    ClipboardListener* listener = nullptr;
    std::int64_t changeCount = 0;
    std::uint32_t handled = 0; // the last serial counted, own writes included
    std::uint32_t typesSerial = 0;

    // One change on its way to the listener: serial ties the reads to that copy, and next is the
    // index of the plan entry to try next.
    struct Pending {
        ClipboardChange change;
        std::uint32_t serial = 0;
        std::vector<Representation> plan;
        std::size_t next = 0;
    };
    std::optional<Pending> pending;
    std::uint64_t generation = 0; // reads answered for an older pending change are ignored

    void ownerChanged() {
        // The signal only says that something changed; the state says what, as of now. Two
        // signals may find the same state: it is counted once.
        const auto state = bridge.clipboard();
        if (!state || state->serial == handled)
            return;
        handled = state->serial;
        // take() counts this program's own writes, so counting them here too would make one write
        // look like two changes.
        if (state->flags & ShellClipboard::own)
            return;
        ++changeCount;
        if (!listener)
            return;
        if (pending)
            deliver(); // overtaken: nothing more is fetched for it
        Pending p;
        p.serial = state->serial;
        p.change.changeCount = changeCount;
        p.change.types = state->types;
        if (state->source)
            p.change.source = workspace.applicationOf(*state->source);
        // Mutter's clipboard keeper re-offers earlier content as its own, without the marker
        // types it had: it is never read.
        p.change.restored = (state->flags & ShellClipboard::restored) != 0;
        if (!p.change.restored && !p.change.types.empty())
            p.plan = listener->fetchPlan(p.change.types, p.change.source);
        pending = std::move(p);
        fetchNext();
    }

    // Starts at most one read and returns; arrived() comes back here when a result leaves the
    // search open. With a plan of png and text where only text is offered, png is skipped, next
    // becomes 2 and text is read.
    void fetchNext() {
        Pending& p = *pending;
        while (p.next < p.plan.size()) {
            const Representation representation = p.plan[p.next++];
            const auto name = offeredName(representation, p.change.types);
            if (!name)
                continue;
            // Each read gets its own number: if read 7 is out when deliver() or unwatch() raises
            // generation to 8, its answer no longer matches and is dropped. The QPointer covers an
            // answer that comes after this object is gone.
            const std::uint64_t asked = ++generation;
            QPointer<Impl> alive(this);
            bridge.read(p.serial, *name, limitOf(representation), readTimeout,
                        [this, alive, asked, representation](GnomeShellBridge::ReadResult result) {
                            if (alive && pending && asked == generation)
                                arrived(representation, std::move(result));
                        });
            return;
        }
        deliver();
    }

    void arrived(Representation representation, GnomeShellBridge::ReadResult result) {
        Pending& p = *pending;
        switch (result.status) {
        case GnomeShellBridge::ReadStatus::ok:
            if (usable(representation, result.content)) {
                p.change.representation = representation;
                p.change.content = std::move(result.content);
                return deliver();
            }
            break;
        // Only the first oversized representation is remembered, and an oversized image doesn't
        // end the search: png over its limit followed by usable text delivers the text with
        // oversized set to png.
        case GnomeShellBridge::ReadStatus::oversized:
            if (!p.change.oversized)
                p.change.oversized = representation;
            // Too long a text is not stored as anything else.
            if (representation == Representation::text)
                return deliver();
            break;
        case GnomeShellBridge::ReadStatus::superseded:
        case GnomeShellBridge::ReadStatus::timeout:
            // A newer copy follows, or the owner does not answer: nothing more is asked.
            return deliver();
        case GnomeShellBridge::ReadStatus::absent:
        case GnomeShellBridge::ReadStatus::failed:
            break;
        }
        fetchNext();
    }

    void deliver() {
        // pending is emptied before the callback, so a listener that calls back into the
        // pasteboard finds no half-delivered change.
        ClipboardChange change = std::move(pending->change);
        pending.reset();
        ++generation;
        if (listener)
            listener->changed(std::move(change));
    }

    // Needs types() first, which sets typesSerial: if that saw serial 8 and the clipboard is now
    // at 9, nothing is returned.
    std::optional<Bytes> fetchNow(Representation representation) {
        const auto state = bridge.clipboard();
        // Judged by its types first: a newer copy than the one whose types were read is not
        // read at all.
        if (!state || state->serial != typesSerial || (state->flags & ShellClipboard::restored))
            return std::nullopt;
        const auto name = offeredName(representation, state->types);
        if (!name)
            return std::nullopt;
        auto result = bridge.readNow(state->serial, *name, limitOf(representation), readTimeout);
        if (result.status != GnomeShellBridge::ReadStatus::ok ||
            !usable(representation, result.content))
            return std::nullopt;
        return std::move(result.content);
    }

    bool take(const std::string& type, const Bytes& content) {
        const auto serial = bridge.write(type, content);
        if (!serial)
            return false;
        // With the serial claimed here, a later signal that finds it stops at the equality check
        // in ownerChanged(). A failed write changes neither serial nor count.
        handled = *serial;
        ++changeCount;
        return true;
    }
};

GnomePasteboard::GnomePasteboard(gnome::GnomeShellBridge& bridge, gnome::GnomeWorkspace& workspace)
    : m_impl(std::make_unique<Impl>(bridge, workspace)) {}

GnomePasteboard::~GnomePasteboard() = default;

std::int64_t GnomePasteboard::changeCount() const { return m_impl->changeCount; }

std::vector<std::string> GnomePasteboard::types() {
    const auto state = m_impl->bridge.clipboard();
    if (!state)
        return {};
    m_impl->typesSerial = state->serial;
    return state->types;
}

std::optional<std::string> GnomePasteboard::string() {
    auto bytes = m_impl->fetchNow(Representation::text);
    if (!bytes)
        return std::nullopt;
    return bytes->str();
}

std::optional<Bytes> GnomePasteboard::data(ImageType type) {
    return m_impl->fetchNow(type == ImageType::png ? Representation::png : Representation::tiff);
}

bool GnomePasteboard::accessAlwaysDenied() const { return false; }

// The shell bridge replaces the owner in one step when the next write comes.
void GnomePasteboard::clearContents() {}

bool GnomePasteboard::setString(const std::string& text) {
    return m_impl->take(textType, Bytes(text));
}

bool GnomePasteboard::setPng(const Bytes& png) { return m_impl->take(pngType, png); }

bool GnomePasteboard::reportsChanges() const { return true; }

// Only the address is kept, so unwatch() must come before the listener is destroyed.
void GnomePasteboard::watch(ClipboardListener& listener) { m_impl->listener = &listener; }

// Drops an unfinished change without reporting it; the raised generation makes an answer still on
// its way count for nothing.
void GnomePasteboard::unwatch() {
    m_impl->listener = nullptr;
    m_impl->pending.reset();
    ++m_impl->generation;
}

} // namespace pocket
