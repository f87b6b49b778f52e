#pragma once

namespace pocket {

// A handle to a delayed call or a repeating timer; cancel() stops it (idempotent).
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

} // namespace pocket
