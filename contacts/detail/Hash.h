#pragma once

// The program's fixed hashes: the same in every build and every version, as
// what they make is kept on disk. FixedHash (FNV-1a) marks the names of a
// book's temporary files; FastHash (the xxHash64 algorithm, a word at a
// time) checks the texts of a journal at memory speed.

#include <cstddef>
#include <cstdint>

namespace contacts::detail {

// A 64-bit FNV-1a hash of size bytes at data, continued from hash.
constexpr uint64_t kFixedHashStart = 0xcbf29ce484222325u;
inline uint64_t FixedHash(const void *data, std::size_t size, uint64_t hash = kFixedHashStart)
{
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3u;
    }
    return hash;
}

// The xxHash64 of a text fed in pieces of any size: the same as FastHash of
// the whole.
class FastHasher
{
public:
    FastHasher();
    void Update(const void *data, std::size_t size);
    uint64_t Digest() const;

private:
    uint64_t m_lanes[4];
    uint64_t m_total = 0;
    unsigned char m_stripe[32];
    std::size_t m_buffered = 0;
};

// The xxHash64 (seed 0) of size bytes at data.
uint64_t FastHash(const void *data, std::size_t size);

} // namespace contacts::detail
