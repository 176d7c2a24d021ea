// Memory for large blocks.

#include "detail/Arena.h"

#include "detail/FileIo.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace contacts::detail {

void *AllocateLarge(std::size_t size)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    void *p = nullptr;
    if (size >= 2 * kHugePage) {
        if (::posix_memalign(&p, kHugePage, size) != 0)
            throw std::bad_alloc();
        Io().madvise(p, size, MADV_HUGEPAGE);
        return p;
    }
    p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void FreeLarge(void *p) noexcept
{
    std::free(p);
}

Arena::Arena(std::size_t size) : m_data(static_cast<char *>(AllocateLarge(size))), m_size(size)
{
}

Arena &Arena::operator=(Arena &&other) noexcept
{
    if (this != &other) {
        FreeLarge(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

Arena::~Arena()
{
    FreeLarge(m_data);
}

} // namespace contacts::detail
