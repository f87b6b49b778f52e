#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace pocket {

// Every file-system call of the storage layer goes through this seam, so tests can make a
// write, a flush or a rename fail. Failures throw PlatformError with a short Chinese text.
// Implementations must be safe to call from the save thread and the main thread at once.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool exists(const std::filesystem::path& path) = 0;
    // Size in bytes, or nothing when the attributes carry none (not a regular file).
    virtual std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) = 0;
    // The content of the regular file at `path` (links followed), at most `maximumBytes` + 1
    // bytes of it: a longer result tells the caller the file holds more than it will take,
    // without the rest ever coming into memory. Opening never waits (a FIFO has no writer to
    // wait for) and anything but a regular file is refused with notRegularFileText.
    virtual std::string readFile(const std::filesystem::path& path, std::size_t maximumBytes) = 0;
    // The same file read into `buffer`, at most `capacity` bytes of it; answers how many. A
    // full buffer tells the caller the file may hold more.
    virtual std::size_t readFileInto(const std::filesystem::path& path, char* buffer,
                                     std::size_t capacity) = 0;
    virtual void createDirectories(const std::filesystem::path& path, mode_t mode) = 0;
    virtual void setPermissions(const std::filesystem::path& path, mode_t mode) = 0;
    virtual void removeFile(const std::filesystem::path& path) = 0;
    virtual std::vector<std::filesystem::path> list(const std::filesystem::path& directory) = 0;

    // Low-level steps of an atomic replacement.
    virtual int createExclusive(const std::filesystem::path& path, mode_t mode) = 0; // fd
    virtual void writeAll(int fd, std::string_view bytes) = 0;
    virtual void sync(int fd) = 0;
    virtual void close(int fd) = 0;
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual void syncDirectory(const std::filesystem::path& directory) = 0;

    // The process-wide POSIX implementation.
    static FileSystem& real();
};

// What readFile says of a folder, FIFO, socket or device where a file should be.
inline constexpr const char* notRegularFileText = "不是普通文件，无法读取。";

// The short Chinese description of an errno value, as FileSystem failures carry it.
std::string describeFileError(int error);

// Writes `bytes` to `target` whole: a temporary file created with `mode` in the same folder,
// flushed, renamed over the target, then the folder flushed. On any failure the temporary
// file is removed and the existing target is left exactly as it was. Stale temporaries of
// this writer (left by a crash) are removed after a successful replacement.
void writeFileAtomically(FileSystem& fs, const std::filesystem::path& target,
                         std::string_view bytes, mode_t mode);

// The same, with the content produced in pieces: `produce` calls the writer it is given once
// per piece, in order, so the whole content never has to be in memory at once. A failure
// thrown by `produce` is handled like a failed write.
using ContentWriter = std::function<void(std::string_view piece)>;
void writeFileAtomically(FileSystem& fs, const std::filesystem::path& target,
                         const std::function<void(const ContentWriter& write)>& produce,
                         mode_t mode);

} // namespace pocket
