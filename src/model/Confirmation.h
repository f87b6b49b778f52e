#pragma once

#include <string>
#include <vector>

namespace pocket {

// The clear-history confirmation: answers the index of the chosen button (the first is the
// default, answered by Return), or -1 when dismissed otherwise.
class Confirmation {
public:
    virtual ~Confirmation() = default;
    virtual int ask(const std::string& message, const std::string& informative,
                    const std::vector<std::string>& buttons) = 0;
};

} // namespace pocket
