#include "tarnel/WindowAnalysis.h"
#include "tarnel/Nearest.h"
#include "tarnel/Pi.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnel
{

namespace
{

// Where the parts begin, as fractions of the window. The kick's pitch falls fastest early on, so the
// early parts are the short ones.
constexpr double partFractions[WindowAnalysis::maxParts + 1][WindowAnalysis::maxParts - 1] = {
    {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.3, 0.0, 0.0}, {0.2, 0.5, 0.0}, {0.15, 0.35, 0.6}};

// How far each part may turn from the window's one rotation, by count of parts. Every turn after a kick
// phase-modulates a held note; the more parts, the more turns fall in the sound after the kick, so the
// less each may turn.
constexpr double partTurnLimit[WindowAnalysis::maxParts + 1] = {0.0, 0.0, pi / 2.0, 12.0 * pi / 180.0,
                                                                8.0 * pi / 180.0};

// 'angle' moved to within 'limit' of 'anchor' (both in (-pi, pi]), in (-pi, pi].
double withinTurn(double angle, double anchor, double limit) noexcept
{
    double turn = angle - anchor;
    if (turn > pi)
        turn -= 2.0 * pi;
    else if (turn <= -pi)
        turn += 2.0 * pi;
    if (!(turn > limit || turn < -limit))
        return angle;
    double limited = anchor + (turn > 0.0 ? limit : -limit);
    if (limited > pi)
        limited -= 2.0 * pi;
    else if (limited <= -pi)
        limited += 2.0 * pi;
    return limited;
}

// The rotation that turns a kick-to-bass correlation fully positive, in (-pi, pi].
double alignAngle(double cI, double cQ) noexcept
{
    // Rotating by theta gives cI * cos(theta) - cQ * sin(theta), which this choice raises to the
    // full magnitude: cI = 3, cQ = 4 gives about -0.927 and 1.8 + 3.2 = 5. The sign of a half turn
    // matters because analyse() scales the angle: half of it is a quarter turn one way or the
    // other.
    const double theta = std::atan2(-cQ, cI);
    // atan2 gives -pi for a negative real part and a negative zero.
    return theta <= -pi ? pi : theta;
}
} // namespace

std::int32_t WindowAnalysis::partStart(int parts, int p, int W) noexcept
{
    if (p <= 0 || parts <= 1 || parts > maxParts || p >= parts)
        return 0;
    // With three parts and W = 4800 the parts begin at 0, 960 and 2400.
    return nearest(partFractions[parts][p - 1] * W);
}

std::int32_t WindowAnalysis::partGlide(int parts, int p, int W, int crossfade) noexcept
{
    if (p <= 0 || parts <= 1 || parts > maxParts || p >= parts)
        return crossfade;
    const int before = partStart(parts, p, W) - partStart(parts, p - 1, W);
    return std::max(crossfade, std::min(2 * crossfade, before));
}

void WindowAnalysis::prepare(int maxWindow, int maxShiftSamples)
{
    maxShift = maxShiftSamples;
    scratchKick.assign(static_cast<std::size_t>(maxWindow), 0.0);
    scratchBass.assign(2 * static_cast<std::size_t>(maxWindow + 2 * maxShift), 0.0);
}

void WindowAnalysis::correlate(const Rings& rings, std::int64_t onset, int window, int lag, int step,
                               double& cI, double& cQ) const noexcept
{
    double sI = 0.0, sQ = 0.0;
    const float* k = rings.kick;
    const float* bi = rings.bassI;
    const float* bq = rings.bassQ;
    const std::uint64_t ringMask = rings.mask;
    for (int n = 0; n < window; n += step)
    {
        // The cast to unsigned before masking wraps negative positions correctly when the ring
        // length is a power of two: with mask 7, position -1 becomes 7. A positive lag reads older
        // bass, which amounts to delaying it.
        const std::uint64_t ik = static_cast<std::uint64_t>(onset + n) & ringMask;
        const std::uint64_t ib = static_cast<std::uint64_t>(onset + n - lag) & ringMask;
        const double kv = static_cast<double>(k[ik]);
        sI += kv * static_cast<double>(bi[ib]);
        sQ += kv * static_cast<double>(bq[ib]);
    }
    cI = sI;
    cQ = sQ;
}

void WindowAnalysis::unwrapWindow(const Rings& rings, std::int64_t onset, int window) noexcept
{
    const std::uint64_t ringMask = rings.mask;
    for (int n = 0; n < window; ++n)
        scratchKick[static_cast<std::size_t>(n)] =
            static_cast<double>(rings.kick[static_cast<std::uint64_t>(onset + n) & ringMask]);
    // The margin is maxShift whatever shift range the window uses, so the onset sits at pair
    // maxShift. With maxShift = 96, lag 10 starts at pair 86, the sample 10 before the onset.
    const std::int64_t from = onset - maxShift;
    const int span = window + 2 * maxShift;
    for (int j = 0; j < span; ++j)
    {
        const std::uint64_t i = static_cast<std::uint64_t>(from + j) & ringMask;
        scratchBass[2 * static_cast<std::size_t>(j)] = static_cast<double>(rings.bassI[i]);
        scratchBass[2 * static_cast<std::size_t>(j) + 1] = static_cast<double>(rings.bassQ[i]);
    }
}

template <int N>
void WindowAnalysis::correlateLags(const int* lags, int window, int step, double* cI,
                                   double* cQ) const noexcept
{
    // Bass pair for window sample n at lag d: index n - d + maxShift.
    const double* k = scratchKick.data();
    const double* b[N];
    for (int j = 0; j < N; ++j)
        b[j] = scratchBass.data() + 2 * static_cast<std::ptrdiff_t>(maxShift - lags[j]);
#if defined(__SSE2__)
    __m128d acc[N];
    for (int j = 0; j < N; ++j)
        acc[j] = _mm_setzero_pd();
    for (int n = 0; n < window; n += step)
    {
        const __m128d kv = _mm_set1_pd(k[n]);
        for (int j = 0; j < N; ++j)
            acc[j] = _mm_add_pd(acc[j], _mm_mul_pd(kv, _mm_loadu_pd(b[j] + 2 * n)));
    }
    for (int j = 0; j < N; ++j)
    {
        double t[2];
        _mm_storeu_pd(t, acc[j]);
        cI[j] = t[0];
        cQ[j] = t[1];
    }
#else
    double sI[N], sQ[N];
    for (int j = 0; j < N; ++j)
        sI[j] = sQ[j] = 0.0;
    for (int n = 0; n < window; n += step)
        for (int j = 0; j < N; ++j)
        {
            sI[j] += k[n] * b[j][2 * n];
            sQ[j] += k[n] * b[j][2 * n + 1];
        }
    for (int j = 0; j < N; ++j)
    {
        cI[j] = sI[j];
        cQ[j] = sQ[j];
    }
#endif
}

void WindowAnalysis::correlateMany(const int* lags, int count, int window, int step, double* cI,
                                   double* cQ) const noexcept
{
    // Nine lags go as 4 + 4 + 1. The grouping does not affect the sums, since each lag has its
    // own.
    int j = 0;
    for (; j + 4 <= count; j += 4)
        correlateLags<4>(lags + j, window, step, cI + j, cQ + j);
    switch (count - j)
    {
    case 3:
        correlateLags<3>(lags + j, window, step, cI + j, cQ + j);
        break;
    case 2:
        correlateLags<2>(lags + j, window, step, cI + j, cQ + j);
        break;
    case 1:
        correlateLags<1>(lags + j, window, step, cI + j, cQ + j);
        break;
    default:
        break;
    }
}

WindowAnalysis::Energies WindowAnalysis::energies(int W) const noexcept
{
    Energies e;
    for (int n = 0; n < W; ++n)
    {
        const double kv = scratchKick[static_cast<std::size_t>(n)];
        const double bv = scratchBass[2 * static_cast<std::size_t>(n + maxShift)];
        e.kk += kv * kv;
        e.kb += kv * bv;
        e.bb += bv * bv;
    }
    return e;
}

WindowAnalysis::Lag WindowAnalysis::searchLag(int W, int S, bool polarity) const noexcept
{
    auto score = [&](int d, double cI, double cQ)
    {
        const double m = polarity ? std::abs(cI) : std::sqrt(cI * cI + cQ * cQ);
        return (1.0 - 0.03 * std::abs(d) / S) * m;
    };

    Lag lag;
    if (S <= 0)
    {
        correlateMany(&lag.d, 1, W, 1, &lag.cI, &lag.cQ);
        return lag;
    }
    // Coarse pass, four lags at a time; scores are compared in ascending lag order (earliest tie wins).
    double best = -1.0;
    int coarse = 0;
    for (int d0 = -S; d0 <= S; d0 += 16)
    {
        int lags[4];
        int count = 0;
        for (int d = d0; d <= S && count < 4; d += 4)
            lags[count++] = d;
        double gI[4], gQ[4];
        correlateMany(lags, count, W, 4, gI, gQ);
        for (int j = 0; j < count; ++j)
        {
            const double sc = score(lags[j], gI[j], gQ[j]);
            if (sc > best)
            {
                best = sc;
                coarse = lags[j];
            }
        }
    }
    const int lo = std::max(coarse - 4, -S);
    const int hi = std::min(coarse + 4, S);
    int lags[9];
    double fI[9], fQ[9];
    const int count = hi - lo + 1;
    for (int j = 0; j < count; ++j)
        lags[j] = lo + j;
    correlateMany(lags, count, W, 1, fI, fQ);
    best = -1.0;
    for (int j = 0; j < count; ++j)
    {
        const double sc = score(lags[j], fI[j], fQ[j]);
        if (sc > best)
        {
            best = sc;
            lag = {lags[j], fI[j], fQ[j]};
        }
    }
    if (best < 0.0) // only with non-finite sums; keep the lag-0 result
        correlateMany(&lag.d, 1, W, 1, &lag.cI, &lag.cQ);
    return lag;
}

double WindowAnalysis::splitIntoParts(int parts, int W, int D, double theta, Decision& decision,
                                      std::array<double, maxParts>& partTheta) const noexcept
{
    // Each part's correlation at the window's lag D, summed in sample order.
    double aligned = 0.0;
    for (int p = 0; p < parts; ++p)
    {
        const int from = partStart(parts, p, W);
        const int to = p + 1 < parts ? partStart(parts, p + 1, W) : W;
        const double* b = scratchBass.data() + 2 * static_cast<std::ptrdiff_t>(maxShift - D);
        double pI = 0.0, pQ = 0.0;
        for (int n = from; n < to; ++n)
        {
            const double kv = scratchKick[static_cast<std::size_t>(n)];
            pI += kv * b[2 * n];
            pQ += kv * b[2 * n + 1];
        }
        // A part without any correlation (silence) keeps the part before it.
        const double own = pI == 0.0 && pQ == 0.0
                               ? (p > 0 ? partTheta[static_cast<std::size_t>(p - 1)] : theta)
                               : alignAngle(pI, pQ);
        const double t = withinTurn(own, theta, partTurnLimit[parts]);
        partTheta[static_cast<std::size_t>(p)] = t;
        decision.partStart[static_cast<std::size_t>(p)] = from;
        aligned += pI * std::cos(t) - pQ * std::sin(t);
    }
    return aligned;
}

bool WindowAnalysis::noteEventHelps(const Window& win, int W, const Energies& e, const Correction& ref,
                                    const Correction& proposed) const noexcept
{
    double rI, rQ, nI, nQ;
    // The reference may still hold a shift from before Max Shift was lowered or Mode changed. The
    // rings hold bass samples only up to this window's due time: a lag reaching further ahead is
    // bounded there (a delay, reading older samples, always is in the rings).
    const int ahead = std::min(maxShift, win.window + win.shiftRange - W);
    const int refLag = std::clamp(ref.shift, -ahead, maxShift);
    correlateMany(&refLag, 1, W, 1, &rI, &rQ);
    correlateMany(&proposed.shift, 1, W, 1, &nI, &nQ);
    const double eRef = e.kk + e.bb + 2.0 * (rI * ref.cosine - rQ * ref.sine);
    const double eNew = e.kk + e.bb + 2.0 * (nI * proposed.cosine - nQ * proposed.sine);
    return 1.12 * eRef <= eNew;
}

WindowAnalysis::Decision WindowAnalysis::analyse(const Rings& rings, const Window& win, const Settings& bc,
                                                 const Correction& reference) noexcept
{
    Decision decision;
    const int W = std::min(bc.window, win.window);
    const int S = std::min(bc.shiftRange, win.shiftRange);

    unwrapWindow(rings, win.onset, W);
    const Energies e = energies(W);
    if (e.kk / W < 1e-8 || e.bb / W < 1e-8)
        return decision;
    if (win.hitIndex < 0 && 0.1 * e.bb > e.kk)
        return decision;

    const bool polarity = bc.polarity;
    const Lag lag = searchLag(W, S, polarity);
    const int D = lag.d;
    const double theta = polarity ? (lag.cI >= 0.0 ? 0.0 : pi) : alignAngle(lag.cI, lag.cQ);
    double aligned = lag.cI * std::cos(theta) - lag.cQ * std::sin(theta);

    // Polarity is one decision per kick, and a note event's window keeps one rotation.
    const int parts =
        polarity || win.hitIndex < 0 ? 1 : std::clamp(static_cast<int>(bc.segments), 1, maxParts);
    std::array<double, maxParts> partTheta{};
    partTheta[0] = theta;
    decision.parts = parts;
    if (parts > 1)
        aligned = splitIntoParts(parts, W, D, theta, decision, partTheta);

    const double after = std::max(1e-12, e.kk + e.bb + 2.0 * aligned);
    const double before = std::max(1e-12, e.kk + e.bb + 2.0 * e.kb);
    const double gainDb = 10.0 * std::log10(after / before);

    const double a = bc.amount;
    const double thetaA = a * partTheta[0];
    const Correction proposed{std::cos(thetaA), std::sin(thetaA), nearest(a * D)};
    if (win.hitIndex < 0 && !noteEventHelps(win, W, e, reference, proposed))
        return decision;

    decision.apply = true;
    decision.angle = thetaA;
    for (int p = 0; p < parts; ++p)
        decision.partAngle[static_cast<std::size_t>(p)] = a * partTheta[static_cast<std::size_t>(p)];
    decision.correction = proposed;
    decision.gainDb = gainDb;
    return decision;
}

} // namespace tarnel
