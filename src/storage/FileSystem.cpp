/*
 * Carries out file access with POSIX calls, reporting their failures as PlatformError, and builds
 * atomic file replacement on top. Both read methods go through RegularFile, which owns the
 * descriptor and refuses anything but a regular file. The atomic writer uses only the FileSystem
 * interface, in a fixed order: create a temporary beside the target, write, sync, close, rename,
 * sweep leftovers, sync the directory. Until the rename the target keeps its old content, and a
 * failure up to that point triggers removal of the temporary and is passed on to the caller.
 */
#include "FileSystem.h"

#include "core/Hex.h"
#include "core/RandomBytes.h"
#include "core/ToolError.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace pocket {

namespace {

[[noreturn]] void failWith(int error) { throw PlatformError(describeFileError(error)); }

// Use it directly after the failing call, because any call in between may change errno. Code that
// must clean up first saves errno and passes it to failWith().
[[noreturn]] void failWithErrno() { failWith(errno); }

// The result has the call's own type, int for open and ssize_t for read, so byte counts are not
// narrowed.
template <typename Call> auto retryOnInterrupt(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

constexpr std::size_t kReadSlack = 64;

// A regular file open for reading; the open never waits (a FIFO has no writer to wait for).
struct RegularFile {
    int fd;
    struct stat info {};

    explicit RegularFile(const std::filesystem::path& path)
        : fd(retryOnInterrupt(
              [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); })) {
        if (fd < 0)
            failWithErrno();
        // A constructor that throws gets no destructor call, so both failure paths below close the
        // descriptor themselves. Checking the open descriptor rather than the path ties the answer
        // to the very file that will be read.
        if (::fstat(fd, &info) != 0) {
            const int error = errno;
            ::close(fd);
            failWith(error);
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            throw PlatformError(notRegularFileText);
        }
    }
    ~RegularFile() { ::close(fd); }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
};

class RealFileSystem final : public FileSystem {
public:
    bool exists(const std::filesystem::path& path) override {
        struct stat info {};
        // stat follows symbolic links, so a link whose target is gone gives ENOENT and counts as
        // missing.
        if (::stat(path.c_str(), &info) == 0)
            return true;
        // Only a definite "not there" counts as missing: treating an unreadable path as
        // absent would let a caller write over a file it could not see.
        if (errno == ENOENT)
            return false;
        failWithErrno();
    }

    std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            failWithErrno();
        // A folder or device has no size to report, while a missing path has already thrown above.
        if (!S_ISREG(info.st_mode))
            return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size);
    }

    std::string readFile(const std::filesystem::path& path, std::size_t maximumBytes) override {
        const RegularFile file(path);
        const int fd = file.fd;
        const struct stat& info = file.info;
        // One byte more than allowed is read so that the caller can tell an oversized file: with a
        // maximum of 10 and a 50-byte file, limit is 11 and 11 bytes come back. At the largest
        // size_t the addition would wrap to 0, so it is left out.
        const std::size_t limit = maximumBytes < std::numeric_limits<std::size_t>::max()
                                      ? maximumBytes + 1
                                      : maximumBytes;
        std::string bytes;
        const std::size_t expected =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), limit);
        // Spare room after the content lets a reader that looks past the end (the JSON
        // reader's 64-byte padding) work on this buffer without a copy.
        bytes.reserve(expected + kReadSlack);
        bytes.resize(expected);
        std::size_t done = 0;
        while (done < limit) {
            // Reached when the reported size has been read, or at once for a file that reports
            // size 0.
            if (done == bytes.size()) {
                // Probe for content beyond the size seen (a file that grew) without moving
                // the buffer in the common case where there is none.
                char probe[4096];
                const std::size_t want = std::min(sizeof probe, limit - done);
                const ssize_t n = retryOnInterrupt([&] { return ::read(fd, probe, want); });
                if (n < 0)
                    failWithErrno();
                if (n == 0)
                    break;
                bytes.append(probe, static_cast<std::size_t>(n));
                done += static_cast<std::size_t>(n);
                // Once the file proves longer, room is added in 64 KiB steps so that further reads
                // go straight into the string. With 100 bytes expected and 4096 probed, done is
                // 4196 and the buffer grows to 69732, or to limit if that is less.
                bytes.resize(std::min(done + 65536, limit));
                continue;
            }
            const ssize_t n = retryOnInterrupt(
                [&] { return ::read(fd, bytes.data() + done, bytes.size() - done); });
            if (n < 0)
                failWithErrno();
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // Cuts off the part of the buffer that no read filled, also when the file shrank after
        // fstat.
        bytes.resize(done);
        return bytes;
    }

    std::size_t readFileInto(const std::filesystem::path& path, char* buffer,
                             std::size_t capacity) override {
        const RegularFile file(path);
        std::size_t done = 0;
        // Reading stops at capacity without probing further, so a result equal to capacity does
        // not tell whether the file has more.
        while (done < capacity) {
            const ssize_t n =
                retryOnInterrupt([&] { return ::read(file.fd, buffer + done, capacity - done); });
            if (n < 0)
                failWithErrno();
            if (n == 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    void createDirectories(const std::filesystem::path& path, mode_t mode) override {
        std::filesystem::path current;
        // Works from the root down: "a/b" tries "a", then "a/b". Existing folders are accepted and
        // keep their permissions; mode, narrowed by the umask, applies only to new ones.
        for (const auto& part : path) {
            current /= part;
            if (::mkdir(current.c_str(), mode) == 0)
                continue;
            // Saved because the stat below may overwrite it. If that stat fails too, as for a
            // dangling link, the mkdir error is what gets reported.
            const int error = errno;
            struct stat info {};
            if (error == EEXIST && ::stat(current.c_str(), &info) == 0) {
                if (!S_ISDIR(info.st_mode))
                    failWith(ENOTDIR);
                continue;
            }
            failWith(error);
        }
    }

    void setPermissions(const std::filesystem::path& path, mode_t mode) override {
        if (::chmod(path.c_str(), mode) != 0)
            failWithErrno();
    }

    void removeFile(const std::filesystem::path& path) override {
        if (::unlink(path.c_str()) != 0)
            failWithErrno();
    }

    std::vector<std::filesystem::path> list(const std::filesystem::path& directory) override {
        DIR* dir = ::opendir(directory.c_str());
        if (!dir)
            failWithErrno();
        std::vector<std::filesystem::path> names;
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before every call.
        errno = 0;
        while (const dirent* item = ::readdir(dir)) {
            const std::string_view name = item->d_name;
            if (name != "." && name != "..")
                names.push_back(directory / name);
            errno = 0;
        }
        const int error = errno;
        ::closedir(dir);
        if (error != 0)
            failWith(error);
        return names;
    }

    int createExclusive(const std::filesystem::path& path, mode_t mode) override {
        // O_EXCL makes an existing name fail with EEXIST instead of opening it. The caller owns
        // the returned descriptor.
        const int fd = retryOnInterrupt(
            [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode); });
        if (fd < 0)
            failWithErrno();
        // The umask may have narrowed or the caller may want more than it allows: set it.
        if (::fchmod(fd, mode) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            failWith(error);
        }
        return fd;
    }

    void writeAll(int fd, std::string_view bytes) override {
        constexpr std::size_t maximumChunk = std::size_t{1} << 30;
        while (!bytes.empty()) {
            const std::size_t n = bytes.size() < maximumChunk ? bytes.size() : maximumChunk;
            const ssize_t written = retryOnInterrupt([&] { return ::write(fd, bytes.data(), n); });
            if (written < 0)
                failWithErrno();
            // A write may take only part of the bytes: if 4 of 10 are accepted, the next round
            // sends the remaining 6.
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    void sync(int fd) override {
        if (retryOnInterrupt([&] { return ::fsync(fd); }) != 0)
            failWithErrno();
    }

    void close(int fd) override {
        // Never retry close on EINTR: on Linux the descriptor is gone either way.
        if (::close(fd) != 0 && errno != EINTR)
            failWithErrno();
    }

    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0)
            failWithErrno();
    }

    void syncDirectory(const std::filesystem::path& directory) override {
        const int fd = retryOnInterrupt(
            [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (fd < 0)
            failWithErrno();
        const int result = retryOnInterrupt([&] { return ::fsync(fd); });
        // Saved before close can change it; it has meaning only when result is not 0.
        const int error = errno;
        ::close(fd);
        // Some file systems cannot flush a folder (EINVAL); the rename is then as durable as
        // they make it.
        if (result != 0 && error != EINVAL)
            failWith(error);
    }
};

std::string randomSuffix() {
    std::uint8_t bytes[8];
    fillRandom(bytes);
    return hex::encode(bytes);
}

} // namespace

std::string describeFileError(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "磁盘空间不足。";
    case EACCES:
    case EPERM:
        return "没有访问权限。";
    case ENOENT:
        return "文件或文件夹不存在。";
    case EROFS:
        return "文件系统是只读的。";
    case EIO:
        return "磁盘读写出错。";
    case ENOTDIR:
        return "路径中有一项不是文件夹。";
    case EISDIR:
        return "目标是文件夹，不是文件。";
    case EEXIST:
        return "文件已存在。";
    case ENAMETOOLONG:
        return "路径过长。";
    default:
        // Errors without a text of their own keep their number in the message, so the cause is not
        // lost.
        return "文件操作失败（errno " + std::to_string(error) + "）。";
    }
}

FileSystem& FileSystem::real() {
    static RealFileSystem instance;
    return instance;
}

void writeFileAtomically(FileSystem& fs, const std::filesystem::path& target,
                         std::string_view bytes, mode_t mode) {
    writeFileAtomically(
        fs, target, [&](const ContentWriter& write) { write(bytes); }, mode);
}

void writeFileAtomically(FileSystem& fs, const std::filesystem::path& target,
                         const std::function<void(const ContentWriter& write)>& produce,
                         mode_t mode) {
    // A bare file name has an empty parent path, which could be neither listed nor opened. The
    // temporary must share the target's folder because rename does not work across file systems.
    std::filesystem::path directory = target.parent_path();
    if (directory.empty())
        directory = ".";
    // For the target "notes.json" this is ".notes.json.tmp-"; the sweep at the end recognises
    // leftovers by it.
    const std::string prefix = "." + target.filename().string() + ".tmp-";

    std::filesystem::path temporary;
    int fd = -1;
    // Attempts 0 to 8 allow nine names at most.
    for (int attempt = 0;; ++attempt) {
        temporary = directory / (prefix + randomSuffix());
        try {
            fd = fs.createExclusive(temporary, mode);
            break;
        } catch (const PlatformError&) {
            // A name taken by chance is tried again; every other failure is final.
            if (attempt >= 8 || !fs.exists(temporary))
                throw;
        }
    }

    try {
        produce([&](std::string_view piece) { fs.writeAll(fd, piece); });
        // The content must reach the disk before the rename, or a crash could leave the target's
        // name on an incomplete file.
        fs.sync(fd);
        // The descriptor is given up before the close: if close throws, the handler below must not
        // close the same number again, as it may already belong to another file.
        const int closing = fd;
        fd = -1;
        fs.close(closing);
        fs.rename(temporary, target);
    } catch (...) {
        // Errors during the cleanup are swallowed so that the caller sees the one that caused it.
        if (fd >= 0) {
            try {
                fs.close(fd);
            } catch (...) {
            }
        }
        try {
            fs.removeFile(temporary);
        } catch (...) {
        }
        throw;
    }

    // Temporaries of this target left behind by a crash: the new file supersedes them.
    try {
        // The target is already replaced, so a failure to list or remove leftovers does not make
        // the write fail.
        for (const auto& path : fs.list(directory)) {
            const std::string name = path.filename().string();
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
                try {
                    fs.removeFile(path);
                } catch (...) {
                }
            }
        }
    } catch (...) {
    }

    // Makes the rename itself durable. An exception from here leaves the new content in place,
    // unlike the failures before the rename.
    fs.syncDirectory(directory);
}

} // namespace pocket
