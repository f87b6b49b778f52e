// pocket_save_at_exit FOLDER KEY: the program's order of events when the display ends first,
// in a fresh process: the libraries kept until exit, the vault made, an exit handler
// registered before OpenSSL's first use (a key that arrives late), a first save, then exit()
// and a final save from the handler. Exits 0 once the final save is written, 3 when it threw.
#include "core/LibraryLifetime.h"
#include "storage/PocketVault.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

std::unique_ptr<pocket::PocketVault> vault;

pocket::History historyOf(const char* text) {
    return {pocket::PocketEntry(pocket::PocketEntry::Kind::text, pocket::Bytes(std::string(text)),
                                800'000'000.0, "exit", false)};
}

void finalSave() {
    try {
        vault->save(historyOf("最后一次保存"));
    } catch (...) {
        std::_Exit(3);
    }
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pocket_save_at_exit FOLDER KEY\n");
        return 64;
    }
    if (!pocket::keepLibrariesUntilExit())
        return 2;
    // Made before the handler is registered, as the program makes its services: what they
    // hold lives until the handler has run.
    vault = std::make_unique<pocket::PocketVault>(argv[1], pocket::SymmetricKey(argv[2]));
    std::atexit(finalSave);
    vault->save(historyOf("第一次保存"));
    std::exit(0);
}
