// Test-only: opens a history file with the key from the Secret Service and prints one line
// per entry, "<kind>\t<text>" (images as "image\t<byte count>"), newest first as stored;
// with --sources each line ends in "\t<source application name>".
#include "storage/PocketKeychain.h"
#include "storage/PocketVault.h"
#include "storage/SecretServiceKeyStore.h"

#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const bool sources = argc == 3 && std::string(argv[1]) == "--sources";
    if (argc != 2 && !sources) {
        std::cerr << "usage: pocket_history_dump [--sources] <support folder>\n";
        return 64;
    }
    const char* folder = argv[argc - 1];
    try {
        pocket::SecretServiceKeyStore store;
        const pocket::PocketVault vault(folder, pocket::PocketKeychain::load(store, false));
        for (const auto& entry : vault.load()) {
            const std::string source = sources ? "\t" + entry.source : "";
            if (entry.kind == pocket::PocketEntry::Kind::image) {
                std::cout << "image\t" << entry.content.size() << source << '\n';
                continue;
            }
            std::string text = entry.text();
            for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
                text.replace(at, 1, "\\n");
            std::cout << "text\t" << text << source << '\n';
        }
    } catch (const std::exception& failure) {
        std::cerr << "pocket_history_dump: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
