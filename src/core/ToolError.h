#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace pocket {

// The one failure a user may read: its message is always a text of this program, a short
// Chinese sentence in the tone of the interface. Anything else that escapes is shown as
// "发生未知错误。" (see describeCurrentError).
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A ToolError raised where the platform failed: the file system, the cipher, a reader.
class PlatformError : public ToolError {
public:
    using ToolError::ToolError;
};

// Inside a catch block: the text to show for the exception being handled.
inline std::string describeCurrentError() {
    try {
        throw;
    } catch (const ToolError& e) {
        return e.message();
    } catch (...) {
        return "发生未知错误。";
    }
}

} // namespace pocket
