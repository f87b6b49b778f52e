#pragma once

#include "support/FaultyFileSystem.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace pocket::test {

// One failing step of an atomic file replacement.
struct InjectedFault {
    FaultyFileSystem::Op op;
    int error;
    const char* description; // the platform text the failure carries
    // The step comes before the rename: the previous file must stay byte-identical. After the
    // rename (folder flush, permissions) the new file is already in place, and either the old
    // or the new content is acceptable as long as it is whole.
    bool beforeReplace;
    const char* name;
    int nth = 1; // which call of the operation fails, counted from when the fault is armed
};

inline const std::vector<InjectedFault>& injectedFaults() {
    using Op = FaultyFileSystem::Op;
    static const std::vector<InjectedFault> faults = {
        {Op::createExclusive, ENOSPC, "磁盘空间不足。", true, "create temporary (ENOSPC)"},
        {Op::writeAll, ENOSPC, "磁盘空间不足。", true, "write (ENOSPC, half written)"},
        // Saves are written in pieces: the disk fills up after the nonce went out.
        {Op::writeAll, ENOSPC, "磁盘空间不足。", true, "second write (ENOSPC)", 2},
        {Op::sync, EIO, "磁盘读写出错。", true, "fsync (EIO)"},
        {Op::close, EIO, "磁盘读写出错。", true, "close (EIO)"},
        {Op::rename, EIO, "磁盘读写出错。", true, "rename (EIO)"},
        {Op::rename, EACCES, "没有访问权限。", true, "rename (EACCES)"},
        {Op::syncDirectory, EIO, "磁盘读写出错。", false, "folder fsync (EIO)"},
        {Op::setPermissions, EPERM, "没有访问权限。", false, "chmod after replace (EPERM)"},
    };
    return faults;
}

// Temporary files of the atomic writer left in `folder` for `target`.
inline std::vector<std::filesystem::path> temporariesOf(const std::filesystem::path& target) {
    std::vector<std::filesystem::path> found;
    const std::string prefix = "." + target.filename().string() + ".tmp-";
    for (const auto& item : std::filesystem::directory_iterator(target.parent_path()))
        if (item.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(item.path());
    return found;
}

} // namespace pocket::test
