/*
 * Splits a signal into two outputs of equal magnitude, about 90 degrees apart, by sending it and a
 * copy one sample late through two chains of all-pass sections. The coefficients come from an
 * elliptic half-band design for the sample rate and are dealt out alternately to the two chains;
 * loading them also clears the history. After that, blocks can go through one splitter at a time
 * or through two together. Every path leaves the state in the same layout, so calls of different
 * kinds and lengths can follow one another without a seam.
 */
#include "tarnel/PhaseSplitter.h"
#include "tarnel/Pi.h"

#include <algorithm>
#include <cmath>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// Left undefined on other targets, where #if reads the name as 0 and processPair runs its two
// splitters in turn.
#define TARNEL_SPLITTER_AVX 1
#endif

namespace tarnel
{

namespace
{

// Elliptic-function series of the half-band design: numerator and denominator sums.
double seriesNumerator(double q, int order, int index)
{
    double sum = 0.0;
    double sign = 1.0;
    // q is below 1 and its exponent grows as 0, 2, 6, 12, so the terms shrink fast and the size
    // test ends the loop long before 1000.
    for (int i = 0; i < 1000; ++i)
    {
        const double term = std::pow(q, static_cast<double>(i * (i + 1))) *
                            std::sin(static_cast<double>((2 * i + 1) * index) * pi / order) * sign;
        sum += term;
        sign = -sign;
        if (std::abs(term) <= 1e-100)
            break;
    }
    return sum;
}

double seriesDenominator(double q, int order, int index)
{
    double sum = 0.0;
    double sign = -1.0;
    // Starts at 1 because the constant term is left out of the sum; design adds it as the 0.5.
    for (int i = 1; i < 1000; ++i)
    {
        const double term = std::pow(q, static_cast<double>(i * i)) *
                            std::cos(static_cast<double>(2 * i * index) * pi / order) * sign;
        sum += term;
        sign = -sign;
        if (std::abs(term) <= 1e-100)
            break;
    }
    return sum;
}
} // namespace

std::array<double, PhaseSplitter::numCoefs> PhaseSplitter::design(double sampleRate)
{
    // At 48000 Hz this is 15 / 48000 = 0.0003125. The bounds keep t above 0 and below 0.25, so k
    // stays strictly between 0 and 1 and the fourth root and the division by k are defined.
    double t = 15.0 / sampleRate;
    if (!(t >= 0.00001)) // also catches NaN from a zero or negative rate
        t = 0.00001;
    else
        t = std::min(t, 0.24);

    double k = std::tan((1.0 - 2.0 * t) * pi / 4.0);
    k = k * k;
    const double kk = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kk) / (1.0 + kk);
    const double e2 = e * e;
    const double e4 = e2 * e2;
    // The power series e + 2e^5 + 15e^9 + 150e^13 in nested form.
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

    constexpr int order = numCoefs * 2 + 1;
    std::array<double, numCoefs> coefs{};
    for (int j = 1; j <= numCoefs; ++j)
    {
        // q^0.25 is common to all terms and so stands outside the sum: i(i + 1) + 1/4 is (i + 1/2)
        // squared.
        const double num = seriesNumerator(q, order, j) * std::pow(q, 0.25);
        const double den = seriesDenominator(q, order, j) + 0.5;
        const double w = num / den;
        const double w2 = w * w;
        const double x = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        // Maps x = 1 to 0 and x = 0 to 1; x = 0.5 gives 0.5 / 1.5 = 0.333. A section feeds back
        // its coefficient times y[n-2], so it is stable while the coefficient stays below 1 in
        // size.
        coefs[static_cast<std::size_t>(j - 1)] = (1.0 - x) / (1.0 + x);
    }
    return coefs;
}

void PhaseSplitter::setCoefficients(const std::array<double, numCoefs>& coefs) noexcept
{
    for (int k = 0; k < numSections; ++k)
    {
        // Section 3, for example, takes coefficients 6 and 7.
        coef[k][0] = coefs[static_cast<std::size_t>(2 * k)];
        coef[k][1] = coefs[static_cast<std::size_t>(2 * k + 1)];
    }
    // The history was made with the former coefficients, so the outputs start again from silence.
    reset();
}

void PhaseSplitter::reset() noexcept
{
    delayed = 0.0;
    for (auto& section : state)
        for (double& v : section)
            v = 0.0;
}

void PhaseSplitter::processBlock(const double* x, double* outI, double* outQ, int n) noexcept
{
#if defined(__SSE2__)
    // Per section k: y[n] = a * (v[n] + y[n-2]) - v[n-2], where v is section k-1's output (the input for
    // section 0). So the two-samples-ago input of section k is section k-1's y2.
    __m128d a[numSections], y1[numSections], y2[numSections];
    for (int k = 0; k < numSections; ++k)
    {
        a[k] = _mm_load_pd(coef[k]);
        y1[k] = _mm_load_pd(state[k] + 4);
        y2[k] = _mm_load_pd(state[k] + 6);
    }
    // Only section 0 loads an input history. The others rely on state[k][0..3] equalling state[k -
    // 1][4..7], which reset, process and the write-back below all maintain.
    __m128d x1 = _mm_load_pd(state[0]);
    __m128d x2 = _mm_load_pd(state[0] + 2);
    double d = delayed;
    for (int j = 0; j < n; ++j)
    {
        // The low lane gets the new sample, the high lane the one before: after a reset, inputs 5
        // and 7 give (5, 0) and then (7, 5).
        __m128d v = _mm_set_pd(d, x[j]);
        d = x[j];
        __m128d older = x2;
        x2 = x1;
        x1 = v;
        for (int k = 0; k < numSections; ++k)
        {
            // With a = 0.5 and a single 1 after a reset, y runs 0.5, 0, then 0.5 * (0 + 0.5) - 1 =
            // -0.75.
            const __m128d y = _mm_sub_pd(_mm_mul_pd(a[k], _mm_add_pd(v, y2[k])), older);
            // Must come before the shift: this section's y[n-2] is the next section's input of two
            // samples ago, and after the shift y2 holds y[n-1].
            older = y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            v = y;
        }
        _mm_storel_pd(outI + j, v);
        _mm_storeh_pd(outQ + j, v);
    }
    delayed = d;
    _mm_store_pd(state[0], x1);
    _mm_store_pd(state[0] + 2, x2);
    for (int k = 0; k < numSections; ++k)
    {
        // Stores the shared history in both places again, because process() reads each section's
        // input history from its own row and operator== compares all eight values.
        if (k > 0)
        {
            _mm_store_pd(state[k], y1[k - 1]);
            _mm_store_pd(state[k] + 2, y2[k - 1]);
        }
        _mm_store_pd(state[k] + 4, y1[k]);
        _mm_store_pd(state[k] + 6, y2[k]);
    }
#else
    for (int j = 0; j < n; ++j)
        process(x[j], outI[j], outQ[j]);
#endif
}

#if TARNEL_SPLITTER_AVX
namespace
{
// The target attribute lets these functions use AVX even when the rest of the file is built
// without it.
#define TARNEL_AVX __attribute__((target("avx"), always_inline)) inline

// The halves come from two separate splitters, so they are loaded one by one and without an
// alignment demand.
TARNEL_AVX __m256d join(const double* lo, const double* hi) noexcept
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(lo)), _mm_loadu_pd(hi), 1);
}

TARNEL_AVX void split(__m256d v, double* lo, double* hi) noexcept
{
    _mm_storeu_pd(lo, _mm256_castpd256_pd128(v));
    _mm_storeu_pd(hi, _mm256_extractf128_pd(v, 1));
}

// Lanes {a's chain A, a's chain B, b's chain A, b's chain B}; the same recurrence as processBlock. Only
// add, multiply and subtract, never fused: the target enables AVX and not FMA.
__attribute__((target("avx"))) void pairAvx(const double (*coefA)[2], const double (*coefB)[2],
                                            double (*stateA)[8], double (*stateB)[8], double& delayedA,
                                            double& delayedB, const double* xa, const double* xb, double* ia,
                                            double* qa, double* ib, double* qb, int n) noexcept
{
    constexpr int sections = PhaseSplitter::numSections;
    __m256d c[sections], y1[sections], y2[sections];
    for (int k = 0; k < sections; ++k)
    {
        c[k] = join(coefA[k], coefB[k]);
        y1[k] = join(stateA[k] + 4, stateB[k] + 4);
        y2[k] = join(stateA[k] + 6, stateB[k] + 6);
    }
    __m256d x1 = join(stateA[0], stateB[0]);
    __m256d x2 = join(stateA[0] + 2, stateB[0] + 2);
    double da = delayedA, db = delayedB;
    for (int j = 0; j < n; ++j)
    {
        // The arguments run from lane 3 down to lane 0, so a's pair lands in the low half, where
        // the stores below expect it.
        __m256d v = _mm256_set_pd(db, xb[j], da, xa[j]);
        da = xa[j];
        db = xb[j];
        __m256d older = x2;
        x2 = x1;
        x1 = v;
        for (int k = 0; k < sections; ++k)
        {
            const __m256d y = _mm256_sub_pd(_mm256_mul_pd(c[k], _mm256_add_pd(v, y2[k])), older);
            older = y2[k];
            y2[k] = y1[k];
            y1[k] = y;
            v = y;
        }
        const __m128d lo = _mm256_castpd256_pd128(v);
        const __m128d hi = _mm256_extractf128_pd(v, 1);
        _mm_storel_pd(ia + j, lo);
        _mm_storeh_pd(qa + j, lo);
        _mm_storel_pd(ib + j, hi);
        _mm_storeh_pd(qb + j, hi);
    }
    delayedA = da;
    delayedB = db;
    // Each half returns to its own splitter in processBlock's layout, so the next call may process
    // either one alone.
    split(x1, stateA[0], stateB[0]);
    split(x2, stateA[0] + 2, stateB[0] + 2);
    for (int k = 0; k < sections; ++k)
    {
        if (k > 0)
        {
            split(y1[k - 1], stateA[k], stateB[k]);
            split(y2[k - 1], stateA[k] + 2, stateB[k] + 2);
        }
        split(y1[k], stateA[k] + 4, stateB[k] + 4);
        split(y2[k], stateA[k] + 6, stateB[k] + 6);
    }
}

// Has to be checked before pairAvx is called, whose instructions fault on a processor without AVX.
bool haveAvx() noexcept
{
    return __builtin_cpu_supports("avx"); // a flag that libgcc reads once at load time
}
} // namespace
#endif

// a and b must be different objects, since the vector path loads both states before writing either
// back. a's outputs must not overlap xb: the fallback writes a's whole block before it reads xb.
void PhaseSplitter::processPair(PhaseSplitter& a, PhaseSplitter& b, const double* xa, const double* xb,
                                double* ia, double* qa, double* ib, double* qb, int n) noexcept
{
#if TARNEL_SPLITTER_AVX
    if (haveAvx())
    {
        pairAvx(a.coef, b.coef, a.state, b.state, a.delayed, b.delayed, xa, xb, ia, qa, ib, qb, n);
        return;
    }
#endif
    a.processBlock(xa, ia, qa, n);
    b.processBlock(xb, ib, qb, n);
}

std::array<double, PhaseSplitter::numSections> PhaseSplitter::chainA() const noexcept
{
    std::array<double, numSections> c{};
    for (int k = 0; k < numSections; ++k)
        c[static_cast<std::size_t>(k)] = coef[k][0];
    return c;
}

std::array<double, PhaseSplitter::numSections> PhaseSplitter::chainB() const noexcept
{
    std::array<double, numSections> c{};
    for (int k = 0; k < numSections; ++k)
        c[static_cast<std::size_t>(k)] = coef[k][1];
    return c;
}

// A negative zero counts as zero and a NaN does not; the coefficients play no part.
bool PhaseSplitter::stateIsZero() const noexcept
{
    if (delayed != 0.0)
        return false;
    for (const auto& section : state)
        for (double v : section)
            if (v != 0.0)
                return false;
    return true;
}

// Compares numbers, not bytes: 0.0 equals -0.0, and a splitter holding a NaN is unequal even to
// itself.
bool PhaseSplitter::operator==(const PhaseSplitter& o) const noexcept
{
    if (delayed != o.delayed)
        return false;
    for (int k = 0; k < numSections; ++k)
    {
        if (coef[k][0] != o.coef[k][0] || coef[k][1] != o.coef[k][1])
            return false;
        for (int j = 0; j < 8; ++j)
            if (state[k][j] != o.state[k][j])
                return false;
    }
    return true;
}

} // namespace tarnel
