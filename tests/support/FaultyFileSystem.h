#pragma once

#include "storage/FileSystem.h"

#include <array>
#include <mutex>

namespace pocket::test {

// A FileSystem that forwards to another one (the real one by default) and fails on request:
// the Nth call of an operation, counted from when the fault is armed, throws the same
// PlatformError the real file system gives for that errno. A failing writeAll first writes
// half of its bytes, as a disk that fills up would. Thread-safe.
class FaultyFileSystem : public FileSystem {
public:
    enum class Op {
        exists,
        fileSize,
        readFile,
        createDirectories,
        setPermissions,
        removeFile,
        list,
        createExclusive,
        writeAll,
        sync,
        close,
        rename,
        syncDirectory,
    };
    static constexpr std::size_t opCount = static_cast<std::size_t>(Op::syncDirectory) + 1;

    explicit FaultyFileSystem(FileSystem& inner = FileSystem::real()) : m_inner(inner) {}

    // Driving methods.
    void failNth(Op op, int n, int error); // n >= 1
    void failNext(Op op, int error) { failNth(op, 1, error); }
    void failAlways(Op op, int error); // every call from now on
    void clear(Op op);
    void clearAll();
    int calls(Op op) const; // calls since construction or resetCalls
    void resetCalls();

    bool exists(const std::filesystem::path& path) override;
    std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override;
    std::string readFile(const std::filesystem::path& path, std::size_t maximumBytes) override;
    // Counted and failed as readFile: both are the one read of a file.
    std::size_t readFileInto(const std::filesystem::path& path, char* buffer,
                             std::size_t capacity) override;
    void createDirectories(const std::filesystem::path& path, mode_t mode) override;
    void setPermissions(const std::filesystem::path& path, mode_t mode) override;
    void removeFile(const std::filesystem::path& path) override;
    std::vector<std::filesystem::path> list(const std::filesystem::path& directory) override;
    int createExclusive(const std::filesystem::path& path, mode_t mode) override;
    void writeAll(int fd, std::string_view bytes) override;
    void sync(int fd) override;
    void close(int fd) override;
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void syncDirectory(const std::filesystem::path& directory) override;

private:
    struct Fault {
        int countdown = 0; // 0: unarmed; 1: the next call fails
        bool always = false;
        int error = 0;
    };
    // Counts the call; answers the errno to fail with, or 0.
    int enter(Op op);
    static std::size_t index(Op op) { return static_cast<std::size_t>(op); }

    FileSystem& m_inner;
    mutable std::mutex m_mutex;
    std::array<Fault, opCount> m_faults{};
    std::array<int, opCount> m_calls{};
};

} // namespace pocket::test
