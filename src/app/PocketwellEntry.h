#pragma once

#include <string>

namespace pocket {

// The process entry: application object, single-instance check, quit signals, delegate.
struct PocketwellEntry {
    struct Options {
        std::string captureTool;
    };
    static int main(int argc, char** argv) { return main(argc, argv, Options{"/usr/bin/import"}); }
    static int main(int argc, char** argv, const Options& options);
};

} // namespace pocket
