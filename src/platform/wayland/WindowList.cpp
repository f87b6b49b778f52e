/*
 * Reduces an app_id from the compositor to valid UTF-8 of at most 1024 bytes, or to an empty
 * string, also for null.
 */
#include "platform/wayland/WindowList.h"

#include <QByteArrayView>

namespace pocket::wayland {

std::string checkedAppId(const char* appId) {
    constexpr std::size_t maximumIdentifierBytes = 1024;
    std::string id(appId ? appId : "");
    if (id.size() > maximumIdentifierBytes ||
        !QByteArrayView(id.data(), static_cast<qsizetype>(id.size())).isValidUtf8())
        id.clear();
    return id;
}

} // namespace pocket::wayland
