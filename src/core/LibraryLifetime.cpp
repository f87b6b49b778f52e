#include "LibraryLifetime.h"

#include "PocketEntry.h"

#include <openssl/crypto.h>

#include <string_view>

namespace pocket {

bool keepLibrariesUntilExit() {
    (void)decodeUtf8Lossy(std::string_view("\xff", 1));
    // Only the first initialisation decides whether OpenSSL registers its exit handler.
    return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

} // namespace pocket
