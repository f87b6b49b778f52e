#include "SecretMemory.h"

#include <new>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace pocket {

SecretMemory::SecretMemory(std::size_t size) : m_size(size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    m_mapped = size == 0 ? page : (size + page - 1) / page * page;
    // Populated at once: the whole buffer is written right away (the decrypted history), and
    // one call that faults every page in costs far less than a fault per page later.
    void* mapped = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    m_data = static_cast<char*>(mapped);
    // Marked before anything is written; a kernel without the flag keeps the process-wide
    // protection (no core dumps) alone.
    (void)::madvise(mapped, m_mapped, MADV_DONTDUMP);
}

SecretMemory::~SecretMemory() { release(); }

SecretMemory::SecretMemory(SecretMemory&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0)) {}

SecretMemory& SecretMemory::operator=(SecretMemory&& other) noexcept {
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

void SecretMemory::release() {
    if (!m_data)
        return;
    // Only what may have been written: wiping untouched pages would fault them in.
    OPENSSL_cleanse(m_data, m_size);
    ::munmap(m_data, m_mapped);
    m_data = nullptr;
}

} // namespace pocket
