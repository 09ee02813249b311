#pragma once

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnel
{

/** Splits one channel into an in-phase signal I and a quadrature signal Q that lags I by 90 degrees
    over the audio band: two chains of six second-order all-pass sections (a polyphase IIR half-band
    design), chain B fed the one-sample-delayed input. Both outputs have unit magnitude response.

    Thread: prepare/design on the engine's owner thread; process on the engine's thread only. */
class PhaseSplitter
{
public:
    static constexpr int numCoefs = 12;
    static constexpr int numSections = 6;

    /** Designs the twelve coefficients for a sample rate (transition band 15 Hz). Allocates nothing. */
    static std::array<double, numCoefs> design(double sampleRate);

    /** Copies the coefficients in and zeroes the state. */
    void setCoefficients(const std::array<double, numCoefs>& coefs) noexcept;
    void reset() noexcept;

    /** One input sample in, I and Q out. The two chains run side by side as the two lanes of one vector
        (lane 0 chain A, lane 1 chain B); each lane does exactly the scalar section arithmetic, so results
        are bit-identical to running the chains one after the other. */
    void process(double x, double& i, double& q) noexcept
    {
#if defined(__SSE2__)
        __m128d v = _mm_set_pd(delayed, x);
        delayed = x;
        for (int k = 0; k < numSections; ++k)
        {
            double* st = state[k];
            const __m128d a = _mm_load_pd(coef[k]);
            const __m128d x1 = _mm_load_pd(st);
            const __m128d x2 = _mm_load_pd(st + 2);
            const __m128d y1 = _mm_load_pd(st + 4);
            const __m128d y2 = _mm_load_pd(st + 6);
            const __m128d y = _mm_sub_pd(_mm_mul_pd(a, _mm_add_pd(v, y2)), x2);
            _mm_store_pd(st + 2, x1);
            _mm_store_pd(st, v);
            _mm_store_pd(st + 6, y1);
            _mm_store_pd(st + 4, y);
            v = y;
        }
        i = _mm_cvtsd_f64(v);
        q = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
#else
        double v[2] = {x, delayed};
        delayed = x;
        for (int k = 0; k < numSections; ++k)
        {
            double* st = state[k];
            for (int l = 0; l < 2; ++l)
            {
                const double y = coef[k][l] * (v[l] + st[6 + l]) - st[2 + l];
                st[2 + l] = st[l];
                st[l] = v[l];
                st[6 + l] = st[4 + l];
                st[4 + l] = y;
                v[l] = y;
            }
        }
        i = v[0];
        q = v[1];
#endif
    }

    /** process() over a block: x in, I and Q out (n values each). The state stays in registers for the
        whole block, and each section's input history is the previous section's output history, so it is
        not kept twice; the arithmetic is process()'s, value for value. */
    void processBlock(const double* x, double* outI, double* outQ, int n) noexcept;

    /** processBlock() for two splitters at once (a stereo pair), each with its own input and outputs. Where
        the processor has 256-bit vectors (checked at run time) both splitters' two chains run as the four
        lanes of one vector; each lane does processBlock()'s arithmetic, so results are the same either way.
     */
    static void processPair(PhaseSplitter& a, PhaseSplitter& b, const double* xa, const double* xb,
                            double* ia, double* qa, double* ib, double* qb, int n) noexcept;

    /** Coefficients of chain A (design coefficients 0, 2, ... 10) and chain B (1, 3, ... 11). */
    std::array<double, numSections> chainA() const noexcept;
    std::array<double, numSections> chainB() const noexcept;

    /** True when all 49 state values are exactly zero. */
    bool stateIsZero() const noexcept;

    /** Same coefficients and same state, value for value. */
    bool operator==(const PhaseSplitter& o) const noexcept;
    bool operator!=(const PhaseSplitter& o) const noexcept
    {
        return !(*this == o);
    }

private:
    // Per section, lanes {chain A, chain B}: the coefficient, and the state x[n-1], x[n-2], y[n-1], y[n-2].
    alignas(16) double coef[numSections][2]{};
    alignas(16) double state[numSections][8]{};
    double delayed = 0.0; // x[n-1], the input of chain B
};

} // namespace tarnel
