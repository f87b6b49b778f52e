/*
 * Puts one gate, enter(), in front of each forwarded file operation. It counts the call and
 * answers an errno, which the operation throws through failWith(), or 0, which lets it go on to
 * the inner file system. Faults and counters are kept per operation under one mutex, which is
 * released before the inner call, so slow file work does not hold up other threads here.
 */
#include "support/FaultyFileSystem.h"

#include "core/ToolError.h"

namespace pocket::test {

namespace {
[[noreturn]] void failWith(int error) { throw PlatformError(describeFileError(error)); }
} // namespace

void FaultyFileSystem::failNth(Op op, int n, int error) {
    std::lock_guard lock(m_mutex);
    // Replaces any fault armed before for this operation, including one from failAlways(). The
    // error must not be 0, which enter() uses for success.
    m_faults[index(op)] = Fault{n, false, error};
}

void FaultyFileSystem::failAlways(Op op, int error) {
    std::lock_guard lock(m_mutex);
    m_faults[index(op)] = Fault{0, true, error};
}

void FaultyFileSystem::clear(Op op) {
    std::lock_guard lock(m_mutex);
    m_faults[index(op)] = Fault{};
}

void FaultyFileSystem::clearAll() {
    std::lock_guard lock(m_mutex);
    m_faults.fill(Fault{});
}

int FaultyFileSystem::calls(Op op) const {
    std::lock_guard lock(m_mutex);
    return m_calls[index(op)];
}

void FaultyFileSystem::resetCalls() {
    std::lock_guard lock(m_mutex);
    // Armed faults stay: a countdown runs on its own number, not on these counters.
    m_calls.fill(0);
}

int FaultyFileSystem::enter(Op op) {
    std::lock_guard lock(m_mutex);
    ++m_calls[index(op)];
    Fault& fault = m_faults[index(op)];
    if (fault.always)
        return fault.error;
    // After failNth(op, 3, error) two calls take the countdown from 3 to 2 and 1 and pass; the
    // third brings it to 0 and fails. It then stays at 0, so later calls pass again.
    if (fault.countdown > 0 && --fault.countdown == 0)
        return fault.error;
    return 0;
}

bool FaultyFileSystem::exists(const std::filesystem::path& path) {
    if (int error = enter(Op::exists))
        failWith(error);
    return m_inner.exists(path);
}

std::optional<std::uint64_t> FaultyFileSystem::fileSize(const std::filesystem::path& path) {
    if (int error = enter(Op::fileSize))
        failWith(error);
    return m_inner.fileSize(path);
}

std::string FaultyFileSystem::readFile(const std::filesystem::path& path,
                                       std::size_t maximumBytes) {
    if (int error = enter(Op::readFile))
        failWith(error);
    return m_inner.readFile(path, maximumBytes);
}

std::size_t FaultyFileSystem::readFileInto(const std::filesystem::path& path, char* buffer,
                                           std::size_t capacity) {
    if (int error = enter(Op::readFile))
        failWith(error);
    return m_inner.readFileInto(path, buffer, capacity);
}

void FaultyFileSystem::createDirectories(const std::filesystem::path& path, mode_t mode) {
    if (int error = enter(Op::createDirectories))
        failWith(error);
    m_inner.createDirectories(path, mode);
}

void FaultyFileSystem::setPermissions(const std::filesystem::path& path, mode_t mode) {
    if (int error = enter(Op::setPermissions))
        failWith(error);
    m_inner.setPermissions(path, mode);
}

void FaultyFileSystem::removeFile(const std::filesystem::path& path) {
    if (int error = enter(Op::removeFile))
        failWith(error);
    m_inner.removeFile(path);
}

std::vector<std::filesystem::path> FaultyFileSystem::list(const std::filesystem::path& directory) {
    if (int error = enter(Op::list))
        failWith(error);
    return m_inner.list(directory);
}

int FaultyFileSystem::createExclusive(const std::filesystem::path& path, mode_t mode) {
    // Fails before the inner call, so no file is made and there is no descriptor for the caller to
    // close.
    if (int error = enter(Op::createExclusive))
        failWith(error);
    return m_inner.createExclusive(path, mode);
}

void FaultyFileSystem::writeAll(int fd, std::string_view bytes) {
    if (int error = enter(Op::writeAll)) {
        // The half is rounded down: of 7 bytes, 3 are written before the error.
        m_inner.writeAll(fd, bytes.substr(0, bytes.size() / 2));
        failWith(error);
    }
    m_inner.writeAll(fd, bytes);
}

void FaultyFileSystem::sync(int fd) {
    if (int error = enter(Op::sync))
        failWith(error);
    m_inner.sync(fd);
}

void FaultyFileSystem::close(int fd) {
    if (int error = enter(Op::close)) {
        m_inner.close(fd); // the descriptor is gone after a failed close, as on Linux
        failWith(error);
    }
    m_inner.close(fd);
}

void FaultyFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The inner rename is not tried on failure, so both paths stay as they were.
    if (int error = enter(Op::rename))
        failWith(error);
    m_inner.rename(from, to);
}

void FaultyFileSystem::syncDirectory(const std::filesystem::path& directory) {
    if (int error = enter(Op::syncDirectory))
        failWith(error);
    m_inner.syncDirectory(directory);
}

} // namespace pocket::test
