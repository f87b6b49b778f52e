#pragma once

#include "core/ToolError.h"

#include <functional>
#include <string>

namespace pocket::test {

// The description of the failure of type Error that `call` throws, or "(no failure)".
template <typename Error = ToolError> std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no failure)";
}

} // namespace pocket::test
