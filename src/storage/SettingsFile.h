#pragma once

#include "FileSystem.h"
#include "core/PocketPreferences.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace pocket {

// "settings.json" beside the history file: the preferences as compact JSON, readable and
// writable by the owner only. A value; it holds no open file.
class SettingsFile {
public:
    static constexpr std::uint64_t maximumFileBytes = 65'535; // one byte more is refused
    static constexpr const char* fileName = "settings.json";

    explicit SettingsFile(std::filesystem::path directory, FileSystem& fs = FileSystem::real());

    std::filesystem::path url() const { return m_directory / fileName; }

    // The preferences as stored (not normalised), or nothing when there is no file. Throws
    // ToolError "设置文件过大。" above the cap, PlatformError for what is not a regular file
    // or cannot be read, and the reader's error for bad JSON.
    std::optional<PocketPreferences> load() const;
    // Replaces the file atomically, then sets its mode to 0600.
    void save(const PocketPreferences& preferences) const;

private:
    std::filesystem::path m_directory;
    FileSystem* m_fs;
};

} // namespace pocket
