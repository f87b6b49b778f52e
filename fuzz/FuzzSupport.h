/*
 * Shared ground for the fuzz targets and the seed writer: reporting a broken property, viewing raw
 * input, one key and an in-memory file system. The vault target stores the history file's bytes
 * with put(), and a PocketVault built on the same key reads them back through the FileSystem
 * overrides. Files and created directories sit in two maps behind one mutex; creating, writing or
 * renaming a file is refused with a PlatformError.
 */
#pragma once

#include "core/ToolError.h"
#include "storage/FileSystem.h"
#include "storage/SymmetricKey.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace pocket::fuzz {

// Stops the run with a crash report: libFuzzer keeps the input that led here.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz property violated: %s\n", what);
    // Not an exception: a target may call this inside its own try block, where a handler could
    // swallow it.
    std::abort();
}

// Copies nothing, so the view is valid only as long as the fuzzer's buffer.
inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A fixed, made-up key: the fuzz corpus is sealed under it.
inline SymmetricKey fixedKey() {
    // The literal has 32 characters, so SymmetricKey::size must not exceed that. Sealed seeds open
    // only under the key they were made with: changing it means writing the corpus again.
    return SymmetricKey(std::string_view("0123456789abcdef0123456789ABCDEF", SymmetricKey::size));
}

// Files held in memory, so the vault's open path runs without touching the disk.
class MemoryFileSystem final : public FileSystem {
public:
    void put(const std::filesystem::path& path, std::string bytes) {
        std::lock_guard guard(m_mutex);
        m_files[path] = std::move(bytes);
    }

    bool exists(const std::filesystem::path& path) override {
        std::lock_guard guard(m_mutex);
        return m_files.count(path) != 0 || m_directories.count(path) != 0;
    }
    std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override {
        std::lock_guard guard(m_mutex);
        auto it = m_files.find(path);
        if (it == m_files.end())
            return std::nullopt;
        return it->second.size();
    }
    std::string readFile(const std::filesystem::path& path, std::size_t maximumBytes) override {
        std::lock_guard guard(m_mutex);
        auto it = m_files.find(path);
        if (it == m_files.end())
            throw PlatformError("文件不存在。");
        // One byte past the limit lets a caller tell an oversized file from one that just fits:
        // with a limit of 4, a 10-byte file gives 5 bytes.
        return it->second.substr(0, maximumBytes + 1);
    }
    std::size_t readFileInto(const std::filesystem::path& path, char* buffer,
                             std::size_t capacity) override {
        // Takes no lock here: readFile locks the same non-recursive mutex. The extra byte it may
        // return is cut off by the min below.
        const std::string bytes = readFile(path, capacity);
        const std::size_t n = std::min(bytes.size(), capacity);
        std::memcpy(buffer, bytes.data(), n);
        return n;
    }
    void createDirectories(const std::filesystem::path& path, mode_t) override {
        std::lock_guard guard(m_mutex);
        // Records this exact path only; exists() does not learn of its parents.
        m_directories[path] = true;
    }
    void setPermissions(const std::filesystem::path&, mode_t) override {}
    void removeFile(const std::filesystem::path& path) override {
        std::lock_guard guard(m_mutex);
        m_files.erase(path);
    }
    std::vector<std::filesystem::path> list(const std::filesystem::path& directory) override {
        std::lock_guard guard(m_mutex);
        std::vector<std::filesystem::path> result;
        for (const auto& [path, bytes] : m_files)
            if (path.parent_path() == directory)
                result.push_back(path);
        return result;
    }
    // Writing is not part of the open path.
    int createExclusive(const std::filesystem::path&, mode_t) override { unsupported(); }
    void writeAll(int, std::string_view) override { unsupported(); }
    void sync(int) override { unsupported(); }
    void close(int) override { unsupported(); }
    void rename(const std::filesystem::path&, const std::filesystem::path&) override {
        unsupported();
    }
    void syncDirectory(const std::filesystem::path&) override { unsupported(); }

private:
    [[noreturn]] static void unsupported() { throw PlatformError("不支持写入。"); }

    // Guards both maps; held for the whole of each access.
    std::mutex m_mutex;
    std::map<std::filesystem::path, std::string> m_files;
    std::map<std::filesystem::path, bool> m_directories;
};

} // namespace pocket::fuzz
