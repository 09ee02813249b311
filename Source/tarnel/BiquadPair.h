#pragma once

#include "tarnel/Biquad.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace tarnel
{

/** Two biquads as the two lanes of one SSE2 vector, each lane doing exactly Biquad::process's arithmetic,
    so that either lane matches a Biquad bit for bit. Only where SSE2 is; callers keep a scalar path. */
struct BiquadPair
{
    __m128d b0, b1, b2, a1, a2, z1, z2;

    BiquadPair(const Biquad& x, const Biquad& y) noexcept
        : b0(_mm_set_pd(y.b0, x.b0)), b1(_mm_set_pd(y.b1, x.b1)), b2(_mm_set_pd(y.b2, x.b2)),
          a1(_mm_set_pd(y.a1, x.a1)), a2(_mm_set_pd(y.a2, x.a2)), z1(_mm_set_pd(y.z1, x.z1)),
          z2(_mm_set_pd(y.z2, x.z2))
    {
    }

    __m128d process(__m128d x) noexcept
    {
        const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), z1);
        z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), z2);
        z2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
        return y;
    }

    void store(Biquad& x, Biquad& y) const noexcept
    {
        double t[2];
        _mm_storeu_pd(t, z1);
        x.z1 = t[0];
        y.z1 = t[1];
        _mm_storeu_pd(t, z2);
        x.z2 = t[0];
        y.z2 = t[1];
    }
};

} // namespace tarnel
#endif
