#include "PocketVault.h"

#include "core/PocketJson.h"
#include "core/PocketRules.h"
#include "core/RandomBytes.h"
#include "core/ToolError.h"
#include "storage/SecretMemory.h"

#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace pocket {

namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Plaintext handed to the cipher and the file per step of a save.
constexpr std::size_t kSavePieceBytes = std::size_t{1} << 20;

constexpr const char* kSealFailed = "历史加密失败。";
constexpr const char* kTooShort = "历史文件过短，无法解密。";
constexpr const char* kNotAuthentic = "历史文件无法通过完整性校验：密钥不匹配或文件已被改动。";
constexpr const char* kOpenFailed = "历史文件无法解密。";

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// Room after the decrypted history for the JSON reader, which looks up to 64 bytes past the
// end: without it the reader would copy the history in the clear to ordinary memory.
constexpr std::size_t kReaderPadding = 64;

// One AES-256-GCM message with a 96-bit nonce and no additional data, processed in place.
class Gcm {
public:
    Gcm(const SymmetricKey& key, const unsigned char* nonce, bool encrypt)
        : m_context(EVP_CIPHER_CTX_new()) {
        EVP_CIPHER_CTX* c = m_context.get();
        m_ok = c &&
               EVP_CipherInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
               EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                                   nullptr) == 1 &&
               EVP_CipherInit_ex(c, nullptr, nullptr, key.data(), nonce, encrypt) == 1;
    }

    // EVP takes int lengths: process in pieces that fit. `out` may be `in`.
    bool update(const unsigned char* in, unsigned char* out, std::size_t size) {
        constexpr std::size_t piece = std::size_t{1} << 30;
        while (m_ok && size > 0) {
            const std::size_t n = size < piece ? size : piece;
            int written = 0;
            m_ok = EVP_CipherUpdate(m_context.get(), out, &written, in, static_cast<int>(n)) == 1 &&
                   static_cast<std::size_t>(written) == n;
            in += n;
            out += n;
            size -= n;
        }
        return m_ok;
    }
    bool update(unsigned char* bytes, std::size_t size) { return update(bytes, bytes, size); }

    bool finishSealing(unsigned char* tag) {
        int finalBytes = 0;
        return m_ok && EVP_CipherFinal_ex(m_context.get(), tag, &finalBytes) == 1 &&
               finalBytes == 0 &&
               EVP_CIPHER_CTX_ctrl(m_context.get(), EVP_CTRL_GCM_GET_TAG,
                                   static_cast<int>(kTagBytes), tag) == 1;
    }

    bool setExpectedTag(unsigned char* tag) {
        return m_ok && EVP_CIPHER_CTX_ctrl(m_context.get(), EVP_CTRL_GCM_SET_TAG,
                                           static_cast<int>(kTagBytes), tag) == 1;
    }

    bool authentic() {
        unsigned char none[kTagBytes];
        int finalBytes = 0;
        return EVP_CipherFinal_ex(m_context.get(), none, &finalBytes) == 1;
    }

private:
    Context m_context;
    bool m_ok = false;
};

const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Decrypts `size` bytes from `in` to `out` (which may be `in`) and verifies `tag`; throws
// PlatformError, with the unverified plaintext wiped, when the tag does not match.
void openTo(const SymmetricKey& key, std::string_view nonce, const char* in, char* out,
            std::size_t size, const char* tagBytes) {
    if (nonce.size() != kNonceBytes)
        throw PlatformError(kTooShort);
    unsigned char tag[kTagBytes];
    std::memcpy(tag, tagBytes, kTagBytes);
    Gcm gcm(key, bytesOf(nonce), false);
    if (!gcm.update(reinterpret_cast<const unsigned char*>(in),
                    reinterpret_cast<unsigned char*>(out), size) ||
        !gcm.setExpectedTag(tag)) {
        OPENSSL_cleanse(out, size);
        throw PlatformError(kOpenFailed);
    }
    if (!gcm.authentic()) {
        // Unauthenticated plaintext must not outlive the failed check.
        OPENSSL_cleanse(out, size);
        throw PlatformError(kNotAuthentic);
    }
}

void checkCapacity(const History& history) {
    constexpr const char* message = "历史数据不符合容量限制。";
    if (history.size() > PocketVault::maximumEntries)
        throw ToolError(message);
    std::uint64_t total = 0;
    for (const auto& entry : history) {
        if (entry.content.size() > static_cast<std::uint64_t>(PocketRules::maximumImageBytes))
            throw ToolError(message);
        total += entry.content.size();
    }
    if (total > static_cast<std::uint64_t>(PocketRules::maximumBytes))
        throw ToolError(message);
}

} // namespace

PocketVault::PocketVault(std::filesystem::path directory, SymmetricKey key, FileSystem& fs)
    : m_directory(std::move(directory)), m_key(std::move(key)), m_fs(&fs) {
    m_fs->createDirectories(m_directory, 0700);
    m_fs->setPermissions(m_directory, 0700);
}

History PocketVault::load() const {
    std::optional<SealedHistory> sealed = read(m_directory, *m_fs);
    if (!sealed)
        return {};
    return unseal(std::move(*sealed));
}

std::optional<SealedHistory> PocketVault::read(const std::filesystem::path& directory,
                                               FileSystem& fs) {
    const auto path = directory / fileName;
    if (!fs.exists(path))
        return std::nullopt;
    constexpr const char* tooLarge = "历史文件超过安全读取上限，请先保留副本后处理。";
    const auto size = fs.fileSize(path);
    if (!size) // a folder, a FIFO (which would block the read) or a device
        throw PlatformError("历史文件不是普通文件，无法读取。");
    if (*size > maximumFileBytes)
        throw ToolError(tooLarge);
    // Read straight into secret memory, with room for one byte more (a file that grew after
    // its size was taken fills it) and for the JSON reader's look past the end.
    SecretMemory memory(static_cast<std::size_t>(*size) + 1 + kReaderPadding);
    const std::size_t room = static_cast<std::size_t>(*size) + 1;
    std::size_t read = fs.readFileInto(path, memory.data(), room);
    if (read == room) { // it grew: read it again whole, within the limit
        const std::string bytes = fs.readFile(path, maximumFileBytes);
        if (bytes.size() > maximumFileBytes)
            throw ToolError(tooLarge);
        memory = SecretMemory(bytes.size() + kReaderPadding);
        std::memcpy(memory.data(), bytes.data(), bytes.size());
        read = bytes.size();
    }
    return SealedHistory(std::move(memory), read);
}

History PocketVault::unseal(SealedHistory sealed) const { return unseal(m_key, sealed); }

History PocketVault::unseal(const SymmetricKey& key, SealedHistory& sealed) {
    if (sealed.size() < kNonceBytes + kTagBytes)
        throw PlatformError(kTooShort);

    // Opened in place: the history in the clear exists only in the secret memory it was read
    // into, decrypted there, read from there and wiped with it.
    char* const file = sealed.data();
    const std::size_t plaintextSize = sealed.size() - kNonceBytes - kTagBytes;
    char* const plaintext = file + kNonceBytes;
    openTo(key, std::string_view(file, kNonceBytes), plaintext, plaintext, plaintextSize,
           plaintext + plaintextSize);
    // The reader may look at the bytes past the end: let them be zeros again, as after a file.
    std::memset(plaintext + plaintextSize, 0, kTagBytes);
    History history = json::decodeHistory(std::string_view(plaintext, plaintextSize),
                                          sealed.capacity() - kNonceBytes);
    checkCapacity(history);
    return history;
}

void PocketVault::save(const History& history) const {
    // Encoded, encrypted and written piece by piece: the plaintext is never whole in memory,
    // and the one small buffer stays in cache from encoding to writing.
    writeFileAtomically(
        *m_fs, historyURL(),
        [&](const ContentWriter& write) {
            // 96-bit nonce, fresh for every save: a nonce must never repeat under one key
            // (SP 800-38D).
            unsigned char nonce[kNonceBytes];
            fillRandom(nonce);
            Gcm gcm(m_key, nonce, true);
            write(std::string_view(reinterpret_cast<const char*>(nonce), kNonceBytes));
            json::encodeHistoryInPieces(history, kSavePieceBytes, [&](std::string& piece) {
                if (!gcm.update(reinterpret_cast<unsigned char*>(piece.data()), piece.size()))
                    throw ToolError(kSealFailed);
                write(piece);
            });
            unsigned char tag[kTagBytes];
            if (!gcm.finishSealing(tag))
                throw ToolError(kSealFailed);
            write(std::string_view(reinterpret_cast<const char*>(tag), kTagBytes));
        },
        0600);
    m_fs->setPermissions(historyURL(), 0600);
}

std::string PocketVault::seal(const SymmetricKey& key, std::string_view nonce,
                              std::string_view plaintext) {
    if (nonce.size() != kNonceBytes)
        throw ToolError(kSealFailed);
    std::string out(plaintext.size() + kTagBytes, '\0');
    std::memcpy(out.data(), plaintext.data(), plaintext.size());
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    Gcm gcm(key, bytesOf(nonce), true);
    if (!gcm.update(bytes, plaintext.size()) || !gcm.finishSealing(bytes + plaintext.size()))
        throw ToolError(kSealFailed);
    return out;
}

std::string PocketVault::open(const SymmetricKey& key, std::string_view nonce,
                              std::string_view ciphertextAndTag) {
    if (ciphertextAndTag.size() < kTagBytes)
        throw PlatformError(kTooShort);
    const std::size_t size = ciphertextAndTag.size() - kTagBytes;
    std::string out(ciphertextAndTag.substr(0, size));
    openTo(key, nonce, out.data(), out.data(), size, ciphertextAndTag.data() + size);
    return out;
}

} // namespace pocket
