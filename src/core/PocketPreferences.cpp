#include "PocketPreferences.h"

namespace pocket {

std::vector<std::string> PocketPreferences::defaultExcludedBundles() {
    // The WM_CLASS classes are what the same programs report when no desktop entry is
    // installed (AppImage and tarball installs): the workspace then names them by their class.
    return {
        "org.keepassxc.KeePassXC",
        "bitwarden",
        "1password",
        "keepass2",
        "org.gnome.seahorse.Application",
        "org.kde.kwalletmanager5",
        "org.kde.kwalletmanager",
        "org.gnome.World.Secrets",
        "KeePassXC",
        "Bitwarden",
        "1Password",
    };
}

PocketPreferences normalised(PocketPreferences read) {
    const auto limit = read.itemLimit;
    if (limit != 100 && limit != 300 && limit != 500)
        read.itemLimit = 300;
    const auto days = read.retentionDays;
    if (days != 0 && days != 1 && days != 7 && days != 30)
        read.retentionDays = 7;
    return read;
}

} // namespace pocket
