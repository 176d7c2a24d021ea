// xxHash64, read little-endian a word at a time.

#include "detail/Hash.h"

#include <algorithm>
#include <cstring>

namespace contacts::detail {

namespace {

// These values are part of the hash's definition: with another one, hashes already kept on disk
// would no longer match their texts.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9u;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63u;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5u;

// r must be 1 to 63, as a shift by the full 64 bits is undefined; the calls here pass 1 to 31.
inline uint64_t RotateLeft(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

// A little-endian word of T's size at p.
template <class T>
inline T ReadWord(const unsigned char *p)
{
    T v;
    // Copied rather than read through a cast pointer, as p may have any alignment.
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // Swapped so that a big-endian machine makes the same hash from the same bytes.
    if constexpr (sizeof v == 8)
        v = __builtin_bswap64(v);
    else
        v = __builtin_bswap32(v);
#endif
    return v;
}

inline uint64_t Round(uint64_t lane, uint64_t input)
{
    lane += input * kPrime2;
    lane = RotateLeft(lane, 31);
    return lane * kPrime1;
}

inline uint64_t MergeRound(uint64_t hash, uint64_t lane)
{
    hash ^= Round(0, lane);
    return hash * kPrime1 + kPrime4;
}

// Whole 32-byte stripes from p; returns the bytes taken.
inline std::size_t Stripes(uint64_t (&lanes)[4], const unsigned char *p, std::size_t size)
{
    uint64_t a = lanes[0], b = lanes[1], c = lanes[2], d = lanes[3];
    std::size_t at = 0;
    // Stops before a partial stripe: of 70 bytes it takes 64 and leaves 6 to the caller.
    for (; at + 32 <= size; at += 32) {
        a = Round(a, ReadWord<uint64_t>(p + at));
        b = Round(b, ReadWord<uint64_t>(p + at + 8));
        c = Round(c, ReadWord<uint64_t>(p + at + 16));
        d = Round(d, ReadWord<uint64_t>(p + at + 24));
    }
    lanes[0] = a;
    lanes[1] = b;
    lanes[2] = c;
    lanes[3] = d;
    return at;
}

} // namespace

// The lanes' start for seed 0; the subtraction wraps around modulo 2^64, as unsigned arithmetic
// does.
FastHasher::FastHasher() : m_lanes{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1}, m_stripe{} {}

// Between calls m_stripe holds the fewer than 32 bytes that fill no stripe yet. With 20 held, an
// update of 50 first adds 12 to complete that stripe, takes 32 straight from the input and holds
// the last 6, so how a text is cut up does not change its hash.
void FastHasher::Update(const void *data, std::size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
    m_total += size;
    if (m_buffered != 0) {
        const std::size_t take = std::min(size, sizeof m_stripe - m_buffered);
        std::memcpy(m_stripe + m_buffered, p, take);
        m_buffered += take;
        p += take;
        size -= take;
        // The input is used up; going on would overwrite the held bytes' count with 0.
        if (m_buffered < sizeof m_stripe)
            return;
        Stripes(m_lanes, m_stripe, sizeof m_stripe);
        m_buffered = 0;
    }
    const std::size_t taken = Stripes(m_lanes, p, size);
    std::memcpy(m_stripe, p + taken, size - taken);
    m_buffered = size - taken;
}

// Works on copies and leaves the state alone, so more text may be fed after it.
uint64_t FastHasher::Digest() const
{
    uint64_t hash;
    // Below 32 bytes no stripe has reached the lanes, so they hold nothing of the text.
    if (m_total >= 32) {
        hash = RotateLeft(m_lanes[0], 1) + RotateLeft(m_lanes[1], 7) + RotateLeft(m_lanes[2], 12)
               + RotateLeft(m_lanes[3], 18);
        for (const uint64_t lane : m_lanes)
            hash = MergeRound(hash, lane);
    } else {
        hash = kPrime5;
    }
    hash += m_total;
    const unsigned char *p = m_stripe;
    std::size_t left = m_buffered;
    // The held tail goes in by falling width: 31 bytes are three words of 8, one of 4 and three
    // single bytes.
    for (; left >= 8; p += 8, left -= 8) {
        hash ^= Round(0, ReadWord<uint64_t>(p));
        hash = RotateLeft(hash, 27) * kPrime1 + kPrime4;
    }
    if (left >= 4) {
        hash ^= uint64_t(ReadWord<uint32_t>(p)) * kPrime1;
        hash = RotateLeft(hash, 23) * kPrime2 + kPrime3;
        p += 4;
        left -= 4;
    }
    for (; left > 0; ++p, --left) {
        hash ^= *p * kPrime5;
        hash = RotateLeft(hash, 11) * kPrime1;
    }
    // Multiplying carries changes only towards higher bits; the shifts bring them back down, so
    // that the low bits depend on the whole text too.
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return hash;
}

uint64_t FastHash(const void *data, std::size_t size)
{
    FastHasher hasher;
    hasher.Update(data, size);
    return hasher.Digest();
}

} // namespace contacts::detail
