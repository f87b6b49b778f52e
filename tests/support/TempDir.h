#pragma once

#include <filesystem>

namespace pocket::test {

// A fresh folder under the temporary directory ($TMPDIR, else /tmp), removed with all its
// content when the value is destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return m_path / name;
    }

private:
    std::filesystem::path m_path;
};

} // namespace pocket::test
