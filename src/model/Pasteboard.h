#pragma once

#include "core/Bytes.h"
#include "model/ClipboardChange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pocket {

enum class ImageType { png, tiff };

// What the model needs from the system clipboard. The Linux backend watches CLIPBOARD owner
// changes with XFixes, so changeCount() costs no round trip to the X server.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Rises on every change of the contents, this program's own writes included (at once).
    virtual std::int64_t changeCount() const = 0;
    // Type identifiers offered by the current contents, marker types included.
    virtual std::vector<std::string> types() = 0;
    // The plain text (UTF-8) of the current contents, if any. A backend may answer nothing when
    // the contents changed since types() was read: they are judged by their types first.
    virtual std::optional<std::string> string() = 0;
    virtual std::optional<Bytes> data(ImageType type) = 0;
    // True when the system forbids this program to read the clipboard at all.
    virtual bool accessAlwaysDenied() const = 0;
    virtual void clearContents() = 0;
    // Each writes exactly one representation; true when the clipboard now holds it.
    virtual bool setString(const std::string& text) = 0;
    virtual bool setPng(const Bytes& png) = 0;

    // A backend that is told of owner changes (XFixes, data-control, the shell bridge) answers
    // true and, once watch() is called, delivers one ClipboardChange per foreign owner change;
    // the model then stops polling changeCount(). A backend answering false is polled.
    virtual bool reportsChanges() const { return false; }
    // Called at most once, on the main thread; the listener outlives the backend's use of it.
    virtual void watch(ClipboardListener& listener) { (void)listener; }
    // After this returns the listener is never called again (the model calls it when it goes).
    virtual void unwatch() {}
};

} // namespace pocket
