#pragma once

#include "FileSystem.h"
#include "SecretMemory.h"
#include "SymmetricKey.h"
#include "core/PocketEntry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pocket {

// The history file's bytes as read, still sealed, in secret memory: they are opened in place
// there, so the history in the clear never needs a buffer of its own.
class SealedHistory {
public:
    SealedHistory(SecretMemory memory, std::size_t size)
        : m_memory(std::move(memory)), m_size(size) {}
    SealedHistory(SealedHistory&&) noexcept = default;
    SealedHistory& operator=(SealedHistory&&) noexcept = default;
    SealedHistory(const SealedHistory&) = delete;
    SealedHistory& operator=(const SealedHistory&) = delete;

    char* data() const { return m_memory.data(); }
    std::size_t size() const { return m_size; }
    // Readable bytes from data(), size() and beyond.
    std::size_t capacity() const { return m_memory.capacity(); }

private:
    SecretMemory m_memory;
    std::size_t m_size;
};

// The whole history in one file: 12-byte nonce, AES-256-GCM ciphertext of the JSON array,
// 16-byte tag (NIST SP 800-38D, no additional data). A value; copies may go to another thread.
class PocketVault {
public:
    static constexpr std::uint64_t maximumFileBytes = 67'108'864;
    static constexpr std::size_t maximumEntries = 1000;
    static constexpr const char* fileName = "history.aesgcm";

    // Creates the folder (and parents) with mode 0700 and tightens it to 0700.
    PocketVault(std::filesystem::path directory, SymmetricKey key,
                FileSystem& fs = FileSystem::real());

    const std::filesystem::path& directory() const { return m_directory; }
    std::filesystem::path historyURL() const { return m_directory / fileName; }

    History load() const; // read, then unseal
    // The file as load reads it, with load's size checks, before any key is needed (so the
    // read can go on while the key store answers); nothing when there is no file.
    static std::optional<SealedHistory> read(const std::filesystem::path& directory,
                                             FileSystem& fs);
    // Decrypts and decodes what read gave, with load's checks. The key alone is enough, so
    // that another thread may do it before the vault (and its folder) exists. It is opened in
    // place: `sealed` then holds the history in the clear until it is let go of and wiped,
    // which a caller in a hurry may do after handing the history on.
    History unseal(SealedHistory sealed) const;
    static History unseal(const SymmetricKey& key, SealedHistory& sealed);
    void save(const History& history) const;

    // The cipher on its own, for known-answer tests: AES-256-GCM with a 96-bit IV.
    static std::string seal(const SymmetricKey& key, std::string_view nonce,
                            std::string_view plaintext); // ciphertext || tag
    static std::string open(const SymmetricKey& key, std::string_view nonce,
                            std::string_view ciphertextAndTag); // throws PlatformError

private:
    std::filesystem::path m_directory;
    SymmetricKey m_key;
    FileSystem* m_fs;
};

} // namespace pocket
