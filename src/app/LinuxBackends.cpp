#include "app/LinuxBackends.h"

namespace pocket {
// Filled in as the platform backends land.
} // namespace pocket
