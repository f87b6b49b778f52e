// Test-only: opens a history file with the key from the Secret Service and prints one line
// per entry, "<kind>\t<text>" (images as "image\t<byte count>"), newest first as stored.
#include "storage/PocketKeychain.h"
#include "storage/PocketVault.h"
#include "storage/SecretServiceKeyStore.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pocket_history_dump <support folder>\n";
        return 64;
    }
    try {
        pocket::SecretServiceKeyStore store;
        const pocket::PocketVault vault(argv[1], pocket::PocketKeychain::load(store, false));
        for (const auto& entry : vault.load()) {
            if (entry.kind == pocket::PocketEntry::Kind::image) {
                std::cout << "image\t" << entry.content.size() << '\n';
                continue;
            }
            std::string text = entry.text();
            for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
                text.replace(at, 1, "\\n");
            std::cout << "text\t" << text << '\n';
        }
    } catch (const std::exception& failure) {
        std::cerr << "pocket_history_dump: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
