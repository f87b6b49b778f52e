/*
 * Makes a uniquely named folder on construction and deletes the whole tree on destruction,
 * ignoring file errors there.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace pocket::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pocket-test.XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so afterwards `pattern` is the folder's real path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests narrow permissions; give the owner access back so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The chmod comes before the iterator's next step, which is when it opens this folder.
        if (it->is_directory(ignored))
            ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace pocket::test
