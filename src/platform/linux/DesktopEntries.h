#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pocket::x11 {

// Installed desktop entries (freedesktop Desktop Entry and Menu specifications), read only
// for the two keys that name a window's application: the localized Name and StartupWMClass.
// Files are outside input: bounded reads, only the [Desktop Entry] group, nothing executed.
class DesktopEntries {
public:
    struct Entry {
        std::string id; // desktop-file ID without ".desktop"
        std::optional<std::string> name;
        std::optional<std::string> startupWMClass;
    };

    // The "applications" folders of the XDG data folders (Flatpak exports included), most
    // important first, and the user's message languages from the environment.
    DesktopEntries();
    DesktopEntries(std::vector<std::filesystem::path> applicationFolders,
                   std::vector<std::string> languages);

    static std::vector<std::filesystem::path> defaultApplicationFolders();
    // Locale names to try for Name[...], in order (LANGUAGE, LC_ALL, LC_MESSAGES, LANG),
    // each with its less specific forms: zh_CN.UTF-8 gives zh_CN, zh.
    static std::vector<std::string> defaultLanguages();

    const Entry* byId(const std::string& id);
    // The entry for a window of that WM_CLASS: StartupWMClass equal to the class or the
    // instance first, then a file name equal to either, ignoring case.
    const Entry* byWindowClass(const std::string& instance, const std::string& windowClass);
    // For a class the window system passes on folded to lower case (KWin's window list does
    // so for X11 windows): the entry whose StartupWMClass equals it ignoring case.
    const Entry* byFoldedWindowClass(const std::string& foldedClass);

    // Parses one file's text; nothing when it has no [Desktop Entry] group or is hidden.
    static std::optional<Entry> parse(const std::string& id, const std::string& text,
                                      const std::vector<std::string>& languages);

private:
    void refreshIfChanged();
    void scan();
    std::size_t existingFolders() const;

    std::vector<std::filesystem::path> m_folders;
    std::vector<std::string> m_languages;
    bool m_scanned = false;
    std::size_t m_existingFolders = 0;
    std::vector<std::pair<std::filesystem::path, std::filesystem::file_time_type>> m_stamps;
    std::vector<Entry> m_entries; // in order of precedence
    std::unordered_map<std::string, std::size_t> m_byId;
};

} // namespace pocket::x11
