#include "tarnel/PhaseSplitter.h"

#include <algorithm>
#include <cmath>

namespace tarnel
{

namespace
{
constexpr double pi = 3.14159265358979323846;

// Elliptic-function series of the half-band design: numerator and denominator sums.
double seriesNumerator(double q, int order, int index)
{
    double sum = 0.0;
    double sign = 1.0;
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
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));

    constexpr int order = numCoefs * 2 + 1;
    std::array<double, numCoefs> coefs{};
    for (int j = 1; j <= numCoefs; ++j)
    {
        const double num = seriesNumerator(q, order, j) * std::pow(q, 0.25);
        const double den = seriesDenominator(q, order, j) + 0.5;
        const double w = num / den;
        const double w2 = w * w;
        const double x = std::sqrt((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        coefs[static_cast<std::size_t>(j - 1)] = (1.0 - x) / (1.0 + x);
    }
    return coefs;
}

void PhaseSplitter::setCoefficients(const std::array<double, numCoefs>& coefs) noexcept
{
    for (int k = 0; k < numSections; ++k)
    {
        coef[k][0] = coefs[static_cast<std::size_t>(2 * k)];
        coef[k][1] = coefs[static_cast<std::size_t>(2 * k + 1)];
    }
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
    __m128d x1 = _mm_load_pd(state[0]);
    __m128d x2 = _mm_load_pd(state[0] + 2);
    double d = delayed;
    for (int j = 0; j < n; ++j)
    {
        __m128d v = _mm_set_pd(d, x[j]);
        d = x[j];
        __m128d older = x2;
        x2 = x1;
        x1 = v;
        for (int k = 0; k < numSections; ++k)
        {
            const __m128d y = _mm_sub_pd(_mm_mul_pd(a[k], _mm_add_pd(v, y2[k])), older);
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
