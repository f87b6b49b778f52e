#pragma once

#include <stdexcept>
#include <string>

namespace pocket {

// A failure whose description is exactly the user-facing text it carries.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
    const std::string message() const { return what(); }
};

// A failure of the file system, the cipher or a reader, described in the platform's own
// words: short Chinese sentences in the tone of the interface.
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace pocket
