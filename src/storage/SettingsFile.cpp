#include "SettingsFile.h"

#include "core/PocketJson.h"
#include "core/ToolError.h"

namespace pocket {

SettingsFile::SettingsFile(std::filesystem::path directory, FileSystem& fs)
    : m_directory(std::move(directory)), m_fs(&fs) {}

std::optional<PocketPreferences> SettingsFile::load() const {
    const auto path = url();
    if (!m_fs->exists(path))
        return std::nullopt;
    // The size is checked before the file is read, so a huge file never comes into memory;
    // the read stops one byte past the cap in case the file grew in between.
    const auto size = m_fs->fileSize(path);
    if (!size) // a folder, a FIFO (which would block the read) or a device (/dev/zero)
        throw PlatformError("设置文件不是普通文件，无法读取。");
    if (*size > maximumFileBytes)
        throw ToolError("设置文件过大。");
    const std::string bytes = m_fs->readFile(path, maximumFileBytes);
    if (bytes.size() > maximumFileBytes)
        throw ToolError("设置文件过大。");
    return json::decodePreferences(bytes);
}

void SettingsFile::save(const PocketPreferences& preferences) const {
    const auto path = url();
    writeFileAtomically(*m_fs, path, json::encodePreferences(preferences), 0600);
    m_fs->setPermissions(path, 0600);
}

} // namespace pocket
