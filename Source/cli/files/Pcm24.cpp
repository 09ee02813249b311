#include "cli/files/Pcm24.h"

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TARNEL_PCM24_SSSE3 1
#endif

namespace tcli
{
namespace
{
// One sample: a 4-byte load or store whose fourth byte belongs to the next sample (hence the slack), so
// stores go in address order.
inline int load(const unsigned char* at) noexcept
{
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return static_cast<int>(v << 8);
}

inline void store(unsigned char* at, int v) noexcept
{
    const auto top = static_cast<std::uint32_t>(v) >> 8;
    std::memcpy(at, &top, 4);
}

void unpackPlain(const unsigned char* src, int channels, int* left, int* right, int frames, int from) noexcept
{
    if (channels == 1)
        for (int j = from; j < frames; ++j)
            left[j] = load(src + 3 * j);
    else
        for (int j = from; j < frames; ++j)
        {
            left[j] = load(src + 6 * j);
            right[j] = load(src + 6 * j + 3);
        }
}

void packPlain(const int* left, const int* right, int channels, unsigned char* dest, int frames,
               int from) noexcept
{
    if (channels == 1)
        for (int j = from; j < frames; ++j)
            store(dest + 3 * j, left[j]);
    else
        for (int j = from; j < frames; ++j)
        {
            store(dest + 6 * j, left[j]);
            store(dest + 6 * j + 3, right[j]);
        }
}

#if TARNEL_PCM24_SSSE3
bool haveSsse3() noexcept
{
    return __builtin_cpu_supports("ssse3"); // a flag that libgcc reads once at load time
}

// Four samples per step; returns the frames done, the rest is left to the plain loop.
__attribute__((target("ssse3"))) int unpackSsse3(const unsigned char* src, int channels, int* left,
                                                 int* right, int frames) noexcept
{
    int j = 0;
    if (channels == 1)
    {
        // Bytes 3k .. 3k+2 to the top of lane k.
        const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
        for (; j + 4 <= frames; j += 4)
        {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(left + j), _mm_shuffle_epi8(in, spread));
        }
        return j;
    }
    // Two frames (L R L R) to lanes L L R R.
    const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 6, 7, 8, -1, 3, 4, 5, -1, 9, 10, 11);
    for (; j + 4 <= frames; j += 4)
    {
        const __m128i a =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 6 * j)), spread);
        const __m128i b =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 6 * j + 12)), spread);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + j), _mm_unpacklo_epi64(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + j), _mm_unpackhi_epi64(a, b));
    }
    return j;
}

__attribute__((target("ssse3"))) int packSsse3(const int* left, const int* right, int channels,
                                               unsigned char* dest, int frames) noexcept
{
    // The top three bytes of each lane, packed into the low 12 bytes.
    const __m128i gather = _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    int j = 0;
    if (channels == 1)
    {
        for (; j + 4 <= frames; j += 4)
        {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 3 * j), _mm_shuffle_epi8(in, gather));
        }
        return j;
    }
    for (; j + 4 <= frames; j += 4)
    {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + j));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + j));
        // In address order: each store's last 4 bytes are overwritten by the next.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 6 * j),
                         _mm_shuffle_epi8(_mm_unpacklo_epi32(l, r), gather));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 6 * j + 12),
                         _mm_shuffle_epi8(_mm_unpackhi_epi32(l, r), gather));
    }
    return j;
}
#endif
} // namespace

void Pcm24::unpack(const unsigned char* src, int channels, int* left, int* right, int frames) noexcept
{
    int done = 0;
#if TARNEL_PCM24_SSSE3
    if (haveSsse3())
        done = unpackSsse3(src, channels, left, right, frames);
#endif
    unpackPlain(src, channels, left, right, frames, done);
}

void Pcm24::pack(const int* left, const int* right, int channels, unsigned char* dest, int frames) noexcept
{
    int done = 0;
#if TARNEL_PCM24_SSSE3
    if (haveSsse3())
        done = packSsse3(left, right, channels, dest, frames);
#endif
    packPlain(left, right, channels, dest, frames, done);
}

} // namespace tcli
