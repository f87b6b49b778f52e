#include "SecretMemory.h"

#include <mutex>
#include <new>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace pocket {

namespace {

std::size_t pageBytes() {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// A fresh anonymous page costs a fault, a kernel zero-fill and the unmapping later: for a
// decrypted history that is about as much as decrypting it. As the heap keeps freed memory
// for the next allocation, one released mapping of a middle size is kept here, already
// wiped and still excluded from core dumps, for the next request that fits it. Key pages
// are too small to matter and large histories too large to keep idle; both go back at once.
class SpareMapping {
public:
    static constexpr std::size_t smallestKept = std::size_t{64} << 10;
    static constexpr std::size_t largestKept = std::size_t{8} << 20;

    // A wiped mapping of at least `bytes` and not more than twice that, or null.
    char* take(std::size_t bytes, std::size_t& mapped) {
        const std::lock_guard lock(m_mutex);
        if (!m_data || m_mapped < bytes || m_mapped / 2 > bytes)
            return nullptr;
        mapped = m_mapped;
        return std::exchange(m_data, nullptr);
    }

    // Keeps a wiped mapping, the larger one when there is a choice; answers the one to unmap.
    std::pair<char*, std::size_t> keep(char* data, std::size_t mapped) {
        if (mapped < smallestKept || mapped > largestKept)
            return {data, mapped};
        const std::lock_guard lock(m_mutex);
        if (m_data && m_mapped >= mapped)
            return {data, mapped};
        return {std::exchange(m_data, data), std::exchange(m_mapped, mapped)};
    }

private:
    std::mutex m_mutex;
    char* m_data = nullptr;
    std::size_t m_mapped = 0;
};

SpareMapping& spare() {
    static SpareMapping mapping; // never destroyed before the last SecretMemory
    return mapping;
}

char* mapFresh(std::size_t mapped) {
    // Populated at once: the whole buffer is written right away (the decrypted history), and
    // one call that faults every page in costs far less than a fault per page later.
    void* data = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
    // Marked before anything is written; a kernel without the flag keeps the process-wide
    // protection (no core dumps) alone.
    (void)::madvise(data, mapped, MADV_DONTDUMP);
    return static_cast<char*>(data);
}

} // namespace

SecretMemory::SecretMemory(std::size_t size) : m_size(size) {
    const std::size_t page = pageBytes();
    const std::size_t wanted = size == 0 ? page : (size + page - 1) / page * page;
    m_data = spare().take(wanted, m_mapped);
    if (!m_data) {
        m_data = mapFresh(wanted);
        m_mapped = wanted;
    }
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
    // Only what may have been written: wiping untouched pages would fault them in. The rest
    // of the mapping was zero when it was handed out and nothing writes past size().
    // explicit_bzero is the C library's memset that the compiler may not drop: several times
    // as fast as OPENSSL_cleanse's word loop on a history.
    ::explicit_bzero(m_data, m_size);
    const auto [unmap, mapped] = spare().keep(m_data, m_mapped);
    if (unmap)
        ::munmap(unmap, mapped);
    m_data = nullptr;
}

} // namespace pocket
