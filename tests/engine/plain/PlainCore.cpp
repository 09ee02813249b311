/*
 * Rotates the phase of the main signal and shifts it in time so that its low end adds up with the
 * sidechain signal. prepare sizes the rings and resets all state, and process then runs sample by
 * sample: it stores each channel as an I/Q pair, low-passes both signals and looks for onsets. An
 * onset queues a window, analyse later correlates the window and queues corrections, and playback,
 * running a fixed latency behind, fades into each one as its read position reaches it. Positions
 * are absolute sample counts, masked only when a ring is accessed.
 */
#include "engine/plain/PlainCore.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plain
{

namespace
{
constexpr double pi = 3.14159265358979323846;
// Far enough back that every minimum-distance test passes at the start, yet small enough that
// subtracting it from a sample count cannot overflow, as the lowest 64-bit value would.
constexpr std::int64_t farPast = -(std::int64_t(1) << 40);

// Rounded to the nearest integer, halves away from zero; NaN counts as 0.
std::int32_t nearest(double x) noexcept
{
    // NaN is the one value that differs from itself. It has to leave here because clamp would pass
    // it on and converting it to an integer is undefined.
    if (!(x == x))
        return 0;
    // The bounds lie inside the 32-bit range, so the cast below is defined for infinities too.
    x = std::clamp(x, -2.0e9, 2.0e9);
    return static_cast<std::int32_t>(std::round(x));
}

// A misbehaving host or upstream plug-in can send NaN or infinity; the recursive filters would keep
// it forever, so such samples count as silence.
inline double finiteOrZero(float x) noexcept
{
    return std::isfinite(x) ? static_cast<double>(x) : 0.0;
}
} // namespace

PlainCore::PlainCore() = default;

// Must run before process and again after any change of rate or channel count. The lengths
// computed here are the limits that deriveBlockConstants clamps to, so the rings, the scratch
// buffers and those clamps have to change together.
void PlainCore::prepare(double rate, int channels)
{
    // A rate that is not a positive finite number would size nothing sensible; use the default.
    if (!(rate > 0.0) || !std::isfinite(rate))
        rate = 48000.0;
    sampleRate = rate;
    numChannels = std::max(1, channels);

    // The design depends only on the rate, so it is done once and shared; each channel still needs
    // a splitter of its own.
    const auto coefs = PhaseSplitter::design(rate);
    splitters.assign(static_cast<std::size_t>(numChannels), PhaseSplitter{});
    for (auto& s : splitters)
        s.setCoefficients(coefs);

    // Upper limits in samples. At 48000 Hz they are 5760 for the window, 240 for the shift and 480
    // for the crossfade.
    maxWindow = nearest(0.12 * rate);
    maxShift = nearest(0.005 * rate);
    maxSmooth = nearest(0.01 * rate);
    // A window is analysed at onset + window + shift range, and its fade must begin one crossfade
    // before the onset. With all three at their maximum the read position is then still one sample
    // short of that start. At 48000 Hz the latency is 5760 + 240 + 480 + 1 = 6481.
    latency = maxWindow + maxShift + maxSmooth + 1;

    // Summed in 64 bits so that large limits cannot overflow. At 48000 Hz this gives 11520 + 720 +
    // 480 + 2049 = 14769, which the loop below rounds up to 16384.
    const std::uint64_t needed =
        static_cast<std::uint64_t>(2 * static_cast<std::int64_t>(maxWindow) +
                                   3 * static_cast<std::int64_t>(maxShift) + maxSmooth + 2049);
    std::uint64_t length = 1;
    while (length < needed)
        length <<= 1;
    // With a power-of-two length, masking equals a modulo, and it also wraps positions before
    // sample 0 correctly: -1 maps to the last slot.
    ringMask = length - 1;

    ringI.assign(static_cast<std::size_t>(numChannels), std::vector<float>(length, 0.0f));
    ringQ.assign(static_cast<std::size_t>(numChannels), std::vector<float>(length, 0.0f));
    kickLow.assign(length, 0.0f);
    bassLowI.assign(length, 0.0f);
    bassLowQ.assign(length, 0.0f);
    scratchKick.assign(static_cast<std::size_t>(maxWindow), 0.0);
    scratchBass.assign(2 * static_cast<std::size_t>(maxWindow + 2 * maxShift), 0.0);

    // One-pole smoothing factors with time constants of 0.5 ms for rising, 15 ms for falling and
    // 150 ms for the slow average that the fast envelopes are compared with.
    attackCoef = 1.0 - std::exp(-1.0 / (0.0005 * rate));
    releaseCoef = 1.0 - std::exp(-1.0 / (0.015 * rate));
    slowCoef = 1.0 - std::exp(-1.0 / (0.15 * rate));

    // The filter coefficients depend on the sample rate, so the remembered focus is replaced by
    // this marker; process redesigns when its focus differs from it.
    lastFocusHz = -1.0f;
    for (auto& b : lowpass)
        b.z1 = b.z2 = 0.0;

    sampleCount = 0;
    kickEnvFast = kickEnvSlow = 0.0;
    kickArmed = true;
    lastKickAt = farPast;
    pendingCount = pendingHead = 0;
    queuedCount = queuedHead = 0;
    hitCount.store(0);
    kickPeak.store(0.0f);
    // A real hit's position is positive, because the latency exceeds the pre-roll, so -1 cannot be
    // mistaken for one.
    for (auto& h : hits)
        h.position.store(-1);
    current = previous = Correction{};
    fading = false;
    fadePos = 0;
    // Shift 0 at full weight, matching the freshly reset previous correction. The weights in
    // fadeFrom add up to 1.
    fadeFrom[0] = {0, 1.0};
    fadeFromCount = 1;
    bassEnvFast = bassEnvSlow = prevBassLow = periodEstimate = 0.0;
    noteArmed = true;
    lastNoteAt = farPast;
    lastCrossingAt = -1;
    periodMisses = 0;
}

// Converts the parameters to samples and clamps them to what prepare allocated. process calls it
// once per block, so a parameter change takes effect at a block boundary.
PlainCore::BlockConstants PlainCore::deriveBlockConstants() const noexcept
{
    BlockConstants bc;
    const double rate = sampleRate;
    // Decibels to linear amplitude: -20 dB becomes 0.1.
    bc.threshold = std::pow(10.0, static_cast<double>(params.thresholdDb) / 20.0);

    bc.window = nearest(static_cast<double>(params.windowMs) * 0.001 * rate);
    bc.window = bc.window < 8 ? 8 : std::min(bc.window, maxWindow);

    // With no shift range, analyse skips the lag search and keeps lag 0, so this mode only
    // rotates.
    if (params.mode == 1)
        bc.shiftRange = 0;
    else
    {
        bc.shiftRange = nearest(static_cast<double>(params.maxShiftMs) * 0.001 * rate);
        bc.shiftRange = bc.shiftRange < 0 ? 0 : std::min(bc.shiftRange, maxShift);
    }

    bc.crossfade = nearest(static_cast<double>(params.smoothMs) * 0.001 * rate);
    // At least one sample, because fadeWeight divides by the fade length.
    bc.crossfade = bc.crossfade <= 0 ? 1 : std::min(bc.crossfade, maxSmooth);

    // A new kick has to wait at least 40 ms and at least one whole window. At 48000 Hz a 60 ms
    // window raises the wait from 1920 to 2880 samples.
    bc.refractory = std::max(nearest(0.04 * rate), bc.window);
    bc.preRoll = nearest(0.002 * rate);

    bc.mode = params.mode;
    bc.amount = params.amount < 0.0f ? 0.0 : std::min(1.0, static_cast<double>(params.amount));
    bc.follow = params.follow;
    bc.segments = params.segments < 1 ? 1 : (params.segments > maxParts ? maxParts : params.segments);
    return bc;
}

void PlainCore::designLowpass(double f) noexcept
{
    // Outside (0, Nyquist) the design is unstable and NaN would poison the filters for good.
    if (!std::isfinite(f))
        f = 150.0;
    f = std::clamp(f, 1.0, 0.45 * sampleRate);
    const double w0 = 2.0 * pi * f / sampleRate;
    const double cw = std::cos(w0);
    // This is sin(w0) / (2Q) with Q = 1/sqrt(2), the value without a resonance peak.
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    for (auto& b : lowpass)
    {
        b.b0 = 0.5 * (1.0 - cw) / a0;
        b.b1 = (1.0 - cw) / a0;
        b.b2 = b.b0;
        b.a1 = -2.0 * cw / a0;
        b.a2 = (1.0 - alpha) / a0;
    }
}

// Writes without checking for a full queue, so both callers test pendingCount first. process looks
// only at the head, so windows are analysed in the order they were added.
void PlainCore::appendPending(const Window& w) noexcept
{
    pending[static_cast<std::size_t>((pendingHead + pendingCount) % fifoSize)] = w;
    ++pendingCount;
}

// Runs from 0 towards 1 with a flat slope at both ends. For a fade of 4 samples the weights are 0,
// 0.15625, 0.5 and 0.84375; the sample after that plays the target alone.
double PlainCore::fadeWeight() const noexcept
{
    const double u = static_cast<double>(fadePos) / static_cast<double>(fadeLen);
    return (3.0 - 2.0 * u) * u * u; // smoothstep
}

// From 170 to -170 degrees the raw difference is -340, which wraps to +20, so half weight gives
// 180. The result may lie outside half a turn, which is harmless because callers only take its
// sine and cosine.
double PlainCore::fadeAngle(double weight) const noexcept
{
    // Along the shorter arc; exactly half a turn goes through +90 degrees.
    const double ap = std::atan2(previous.sine, previous.cosine);
    const double ac = std::atan2(current.sine, current.cosine);
    double delta = ac - ap;
    while (delta > pi)
        delta -= 2.0 * pi;
    while (delta < -pi)
        delta += 2.0 * pi;
    return ap + weight * delta;
}

// Makes q the fade target. Returns false, with nothing changed, when the current mix needs more
// read positions than fadeFrom can hold; process then keeps q queued and tries again on the next
// sample.
bool PlainCore::startCorrection(const QueuedCorrection& q, int crossfade) noexcept
{
    if (fading)
    {
        // Interrupting a fade: start from what this sample would have played, the angle reached so far on
        // the mix of read positions reached so far, so that nothing jumps. Before the running fade has
        // moved (weight 0) that is still its own start.
        const double w = fadeWeight();
        if (w > 0.0)
        {
            // Built in a local copy so that the refusal below leaves the running fade intact. Old
            // sources shrink by 1 - w and the old target joins with w, so the sum stays 1: shift
            // 10 fading to 20 at w = 0.25 becomes 10 with 0.75 and 20 with 0.25.
            std::array<FadeSource, maxFadeSources> from{};
            int count = 0;
            for (int j = 0; j < fadeFromCount; ++j)
            {
                const auto& s = fadeFrom[static_cast<std::size_t>(j)];
                from[static_cast<std::size_t>(count++)] = {s.shift, (1.0 - w) * s.weight};
            }
            // If the old target's shift is already among the sources, its weight is added there
            // instead of taking another slot.
            int k = 0;
            while (k < count && from[static_cast<std::size_t>(k)].shift != current.shift)
                ++k;
            if (k < count)
                from[static_cast<std::size_t>(k)].weight += w;
            else if (count < maxFadeSources)
                from[static_cast<std::size_t>(count++)] = {current.shift, w};
            else
                return false;
            // Removes the rounding error of (1 - w) + w when everything reads from one position.
            if (count == 1)
                from[0].weight = 1.0;

            // Has to be computed before current is overwritten, since fadeAngle reads both ends of
            // the running fade.
            const double angle = fadeAngle(w);
            previous = {std::cos(angle), std::sin(angle), from[0].shift};
            fadeFrom = from;
            fadeFromCount = count;
        }
    }
    current = {q.cosine, q.sine, q.shift};
    fading = true;
    fadePos = 0;
    // Later parts of a window bring their own glide length; a first part has 0 and uses the
    // block's crossfade.
    fadeLen = q.glide > 0 ? q.glide : crossfade;
    return true;
}

void PlainCore::detectKick(const BlockConstants& bc) noexcept
{
    // Re-arming needs both the minimum distance and a fallen envelope, so one long kick does not
    // count twice.
    if (!kickArmed && sampleCount - lastKickAt > bc.refractory &&
        (kickEnvFast < 1.2 * kickEnvSlow || kickEnvFast < 0.5 * bc.threshold))
        kickArmed = true;

    // The level must pass the threshold and also stand at twice the slow average, which rejects a
    // steady loud signal. When the pending queue is full the detector stays armed and tests again
    // on the next sample.
    if (kickArmed && kickEnvFast > bc.threshold && kickEnvFast > 2.0 * kickEnvSlow + 1e-9 &&
        pendingCount <= 15)
    {
        lastKickAt = sampleCount;
        kickArmed = false;
        // The envelope reacts after the attack has begun, so the window starts 2 ms before the
        // detection.
        const std::int64_t onset = sampleCount - bc.preRoll;
        const std::int32_t h = hitCount.load(std::memory_order_relaxed);
        // The table is reused in a circle. State 0 marks the hit as not yet analysed, the position
        // is given in output time, and the count is raised last with release order so that a
        // reader who acquires it sees the entry filled in.
        auto& mark = hits[static_cast<std::size_t>(h) % hitTableSize];
        mark.state.store(0, std::memory_order_release);
        mark.position.store(onset + latency, std::memory_order_release);
        hitCount.store(h + 1, std::memory_order_release);
        // Due once the window and the furthest look-ahead of the lag search have arrived.
        appendPending({onset, onset + bc.window + bc.shiftRange, h, bc.window, bc.shiftRange});
        kickCount.fetch_add(1);
    }
}

// Queues windows between kicks, when a bass note starts or its pitch changes. Such windows carry
// hit index -1, which makes analyse apply stricter tests to them.
void PlainCore::followNotes(const BlockConstants& bc, float bassLow) noexcept
{
    const double x = static_cast<double>(bassLow);
    const double ax = std::abs(x);
    if (ax > bassEnvFast)
        bassEnvFast += attackCoef * (ax - bassEnvFast);
    else
        bassEnvFast += releaseCoef * (ax - bassEnvFast);
    bassEnvSlow += slowCoef * (ax - bassEnvSlow);

    bool trigger = false;
    if (!noteArmed && bassEnvFast < 1.2 * bassEnvSlow)
        noteArmed = true;
    if (noteArmed && bassEnvFast > 0.001 && bassEnvFast > 2.0 * bassEnvSlow)
    {
        noteArmed = false;
        trigger = true;
    }

    bool pitchChange = false;
    // Upward zero crossings of the filtered bass mark its periods; the level test ignores
    // crossings in near silence.
    if (prevBassLow <= 0.0 && x > 0.0 && bassEnvFast > 0.001)
    {
        if (lastCrossingAt >= 0)
        {
            const double period = static_cast<double>(sampleCount - lastCrossingAt);
            // The first measured period sets the estimate without reporting a pitch change.
            if (periodEstimate <= 0.0)
                periodEstimate = period;
            else if (std::abs(period - periodEstimate) <= 0.06 * periodEstimate)
            {
                // Periods within 6 percent are averaged in: with an estimate of 480, a period of
                // 490 moves it to 482. One outlier only sets periodMisses, and a second in a row
                // is taken as the new pitch.
                periodEstimate += 0.2 * (period - periodEstimate);
                periodMisses = 0;
            }
            else if (periodMisses >= 1)
            {
                periodEstimate = period;
                periodMisses = 0;
                pitchChange = true;
            }
            else
                periodMisses = 1;
        }
        lastCrossingAt = sampleCount;
    }
    prevBassLow = x;

    // Notes keep 40 ms apart and stay 30 ms clear of the last kick, whose own window covers that
    // stretch of bass. A trigger refused here is not repeated, because noteArmed is already off.
    if ((trigger || pitchChange) && sampleCount - lastNoteAt > nearest(0.04 * sampleRate) &&
        sampleCount - lastKickAt > nearest(0.03 * sampleRate) && pendingCount <= 15)
    {
        lastNoteAt = sampleCount;
        const std::int64_t onset = sampleCount - bc.preRoll;
        appendPending({onset, onset + bc.window + bc.shiftRange, -1, bc.window, bc.shiftRange});
    }
}

void PlainCore::correlate(std::int64_t onset, int window, int lag, int step, double& cI,
                          double& cQ) const noexcept
{
    double sI = 0.0, sQ = 0.0;
    const float* k = kickLow.data();
    const float* bi = bassLowI.data();
    const float* bq = bassLowQ.data();
    for (int n = 0; n < window; n += step)
    {
        const std::uint64_t ik = static_cast<std::uint64_t>(onset + n) & ringMask;
        const std::uint64_t ib = static_cast<std::uint64_t>(onset + n - lag) & ringMask;
        const double kv = static_cast<double>(k[ik]);
        sI += kv * static_cast<double>(bi[ib]);
        sQ += kv * static_cast<double>(bq[ib]);
    }
    cI = sI;
    cQ = sQ;
}

// Copies the window out of the rings so that correlateLags can read straight through without
// masking. Must run before correlateMany for each window. The bass copy always spans the largest
// shift; positions past the window's due time may hold old ring data, so callers must keep their
// lags within what has arrived.
void PlainCore::unwrapWindow(std::int64_t onset, int window) noexcept
{
    for (int n = 0; n < window; ++n)
        scratchKick[static_cast<std::size_t>(n)] =
            static_cast<double>(kickLow[static_cast<std::uint64_t>(onset + n) & ringMask]);
    const std::int64_t from = onset - maxShift;
    const int span = window + 2 * maxShift;
    for (int j = 0; j < span; ++j)
    {
        const std::uint64_t i = static_cast<std::uint64_t>(from + j) & ringMask;
        scratchBass[2 * static_cast<std::size_t>(j)] = static_cast<double>(bassLowI[i]);
        scratchBass[2 * static_cast<std::size_t>(j) + 1] = static_cast<double>(bassLowQ[i]);
    }
}

// Multiplies the kick with the bass I/Q pairs at N lags in a single pass over the window. A
// positive lag reads older bass: with maxShift 240, lag 10 starts at pair 230, which is onset -
// 10. Lags must stay within maxShift either way. Sums taken with different steps are not
// comparable.
template <int N>
void PlainCore::correlateLags(const int* lags, int window, int step, double* cI, double* cQ) const noexcept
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

// Splits any number of lags into groups of four and a remainder, so nine lags run as 4 + 4 + 1.
void PlainCore::correlateMany(const int* lags, int count, int window, int step, double* cI,
                              double* cQ) const noexcept
{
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

// Finds the lag and rotation that make bass and kick add up best in one window, then queues them
// as corrections. Returning early leaves the playing correction in force.
void PlainCore::analyse(const Window& win, const BlockConstants& bc) noexcept
{
    // The parameters may have changed since the window was queued. The smaller value keeps the
    // search inside the samples that had arrived by the due time.
    const int W = std::min(bc.window, win.window);
    const int S = std::min(bc.shiftRange, win.shiftRange);
    const int F = bc.crossfade;
    const std::int64_t o = win.onset;

    unwrapWindow(o, W);
    double ekk = 0.0, ekb = 0.0, ebb = 0.0;
    for (int n = 0; n < W; ++n)
    {
        const double kv = scratchKick[static_cast<std::size_t>(n)];
        // Offset maxShift is lag 0, so ekb describes the sum as it would sound uncorrected.
        const double bv = scratchBass[2 * static_cast<std::size_t>(n + maxShift)];
        ekk += kv * kv;
        ekb += kv * bv;
        ebb += bv * bv;
    }
    // A mean power of 1e-8 is -80 dB; below that, on either side, the correlation says nothing
    // useful.
    if (ekk / W < 1e-8 || ebb / W < 1e-8)
        return;
    // Outside a kick's own window, the kick must still hold at least a tenth of the bass energy.
    if (win.hitIndex < 0 && 0.1 * ebb > ekk)
        return;

    const bool polarity = bc.mode == 2;
    auto score = [&](int d, double cI, double cQ)
    {
        const double m = polarity ? std::abs(cI) : std::sqrt(cI * cI + cQ * cQ);
        return (1.0 - 0.03 * std::abs(d) / S) * m;
    };

    int D = 0;
    double cI = 0.0, cQ = 0.0;
    if (S > 0)
    {
        // Coarse pass, four lags at a time; scores are compared in ascending lag order (earliest tie wins).
        double best = -1.0;
        int coarse = 0;
        // Each turn covers four lags spaced 4 apart, hence the step of 16. With S = 240 that tests
        // 121 lags on every fourth window sample.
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
        // The best lag may lie between two coarse ones, so up to nine neighbours are tried at full
        // resolution, never beyond the search range.
        const int lo = std::max(coarse - 4, -S);
        const int hi = std::min(coarse + 4, S);
        int lags[9];
        double fI[9], fQ[9];
        const int count = hi - lo + 1;
        for (int j = 0; j < count; ++j)
            lags[j] = lo + j;
        correlateMany(lags, count, W, 1, fI, fQ);
        // Full sums are larger than the thinned coarse ones, so the comparison has to start
        // afresh.
        best = -1.0;
        for (int j = 0; j < count; ++j)
        {
            const double sc = score(lags[j], fI[j], fQ[j]);
            if (sc > best)
            {
                best = sc;
                D = lags[j];
                cI = fI[j];
                cQ = fQ[j];
            }
        }
        if (best < 0.0) // only with non-finite sums; keep the lag-0 result
            correlateMany(&D, 1, W, 1, &cI, &cQ);
    }
    else
        correlateMany(&D, 1, W, 1, &cI, &cQ);

    double theta;
    if (polarity)
        theta = cI >= 0.0 ? 0.0 : pi;
    else
        theta = std::atan2(-cQ, cI);
    // atan2 gives -pi for a negative real part and a negative zero; rotations live in (-180, 180].
    if (theta <= -pi)
        theta = pi;

    double aligned = cI * std::cos(theta) - cQ * std::sin(theta);

    // Parts: a kick's window outside Polarity mode is cut at fixed fractions of W; each part gets the
    // rotation that aligns its own correlation at the window's lag D (a part without any keeps the one
    // before it), and each later part glides in to end where it begins.
    int parts = 1;
    if (win.hitIndex >= 0 && !polarity)
        parts = bc.segments;
    double partTheta[maxParts] = {theta, 0.0, 0.0, 0.0};
    std::int32_t partFrom[maxParts] = {0, 0, 0, 0};
    if (parts > 1)
    {
        static const double fractions[5][3] = {
            {0, 0, 0}, {0, 0, 0}, {0.3, 0, 0}, {0.2, 0.5, 0}, {0.15, 0.35, 0.6}};
        // With W = 2880 and three parts, the cuts fall at 576 and 1440.
        for (int p = 1; p < parts; ++p)
            partFrom[p] = nearest(fractions[parts][p - 1] * W);
        aligned = 0.0;
        for (int p = 0; p < parts; ++p)
        {
            const int to = p + 1 < parts ? partFrom[p + 1] : W;
            double pI = 0.0, pQ = 0.0;
            for (int k = partFrom[p]; k < to; ++k)
            {
                const double kv = static_cast<double>(kickLow[static_cast<std::uint64_t>(o + k) & ringMask]);
                const std::uint64_t ib = static_cast<std::uint64_t>(o + k - D) & ringMask;
                pI += kv * static_cast<double>(bassLowI[ib]);
                pQ += kv * static_cast<double>(bassLowQ[ib]);
            }
            if (pI == 0.0 && pQ == 0.0)
                partTheta[p] = p > 0 ? partTheta[p - 1] : theta;
            else
            {
                partTheta[p] = std::atan2(-pQ, pI);
                if (partTheta[p] <= -pi)
                    partTheta[p] = pi;
            }
            // Each part stays within a limit of the window's rotation theta, the tighter the more parts.
            static const double limitDeg[5] = {0, 0, 90, 12, 8};
            const double limit = limitDeg[parts] * pi / 180.0;
            // The difference is wrapped before it is limited: for theta at 175 and a part at -175
            // degrees, -350 becomes 10. With three parts a turn of 40 is cut to 12, and 187 then
            // wraps to -173.
            double turn = partTheta[p] - theta;
            if (turn > pi)
                turn -= 2.0 * pi;
            else if (turn <= -pi)
                turn += 2.0 * pi;
            if (turn > limit || turn < -limit)
            {
                double limited = theta + (turn > 0.0 ? limit : -limit);
                if (limited > pi)
                    limited -= 2.0 * pi;
                else if (limited <= -pi)
                    limited += 2.0 * pi;
                partTheta[p] = limited;
            }
            aligned += pI * std::cos(partTheta[p]) - pQ * std::sin(partTheta[p]);
        }
    }

    // The energy of a sum is both energies plus twice their product. With ekk = ebb = 1, ekb = 0
    // and aligned = 1, it goes from 2 to 4, about 3 dB. The floor keeps the logarithm finite. This
    // gain describes the full correction, before the amount is applied.
    const double after = std::max(1e-12, ekk + ebb + 2.0 * aligned);
    const double before = std::max(1e-12, ekk + ebb + 2.0 * ekb);
    const double gainDb = 10.0 * std::log10(after / before);

    const double a = bc.amount;
    // The amount scales angle and lag alike: half of 90 degrees and 9 samples is 45 degrees and 5
    // samples.
    const double thetaA = a * partTheta[0];
    const std::int32_t s = nearest(a * D);
    const double cosA = std::cos(thetaA);
    const double sinA = std::sin(thetaA);

    if (win.hitIndex < 0)
    {
        // The comparison is with whatever will be in force, which is the newest queued correction
        // if there is one.
        Correction ref = current;
        if (queuedCount > 0)
        {
            const auto& q = queued[static_cast<std::size_t>((queuedHead + queuedCount - 1) % queueSize)];
            ref = {q.cosine, q.sine, q.shift};
        }
        double rI, rQ, nI, nQ;
        // The reference may still hold a shift from before Max Shift was lowered or Mode changed. The
        // rings hold bass samples only up to this window's due time: a lag reaching further ahead is
        // bounded there (a delay, reading older samples, always is in the rings).
        const int ahead = std::min(maxShift, win.window + win.shiftRange - W);
        const int refLag = std::clamp(ref.shift, -ahead, maxShift);
        correlateMany(&refLag, 1, W, 1, &rI, &rQ);
        correlateMany(&s, 1, W, 1, &nI, &nQ);
        const double eRef = ekk + ebb + 2.0 * (rI * ref.cosine - rQ * ref.sine);
        const double eNew = ekk + ebb + 2.0 * (nI * cosA - nQ * sinA);
        // The new setting must give at least 12 percent more energy, about 0.5 dB; otherwise the
        // current one stays and small differences do not keep moving the sound.
        if (1.12 * eRef > eNew)
            return;
    }

    const float rotDeg = static_cast<float>(thetaA * 180.0 / pi);
    const float shiftMs = static_cast<float>(s * 1000.0 / sampleRate);
    lastRotationDeg.store(rotDeg, std::memory_order_relaxed);
    lastShiftMs.store(shiftMs, std::memory_order_relaxed);
    lastGainDb.store(static_cast<float>(gainDb), std::memory_order_relaxed);
    // The value is written before the count is raised with release order, so a reader who acquires
    // the count sees it.
    const std::int32_t hc = historyCount.load(std::memory_order_relaxed);
    historyDeg[static_cast<std::size_t>(hc % historySize)].store(rotDeg, std::memory_order_relaxed);
    historyCount.store(hc + 1, std::memory_order_release);

    // Room for sixteen windows of this many parts.
    if (queuedCount + parts > fifoSize * parts)
        return;
    for (int p = 0; p < parts; ++p)
    {
        const double angle = a * partTheta[p];
        // A later part glides in over twice Smooth, within the part before it, never less than Smooth.
        int glide = 0;
        if (p > 0)
            glide = std::max(F, std::min(2 * F, partFrom[p] - partFrom[p - 1]));
        // The first part starts one crossfade early so that its fade ends on the onset. For a
        // later part with F = 240 and 576 samples since the previous cut, the glide is 480 and
        // ends exactly on the part's cut.
        const QueuedCorrection q{p == 0 ? o - F : o + partFrom[p] - glide,
                                 p == 0 ? cosA : std::cos(angle),
                                 p == 0 ? sinA : std::sin(angle),
                                 s,
                                 p > 0,
                                 glide};
        // A later window replaces the later parts of an earlier one that would start at or after it.
        while (queuedCount > 0)
        {
            const auto& last = queued[static_cast<std::size_t>((queuedHead + queuedCount - 1) % queueSize)];
            // First parts stop this loop, so the main correction of an earlier window is never
            // removed.
            if (!last.laterPart || last.applyAt < q.applyAt)
                break;
            --queuedCount;
        }
        queued[static_cast<std::size_t>((queuedHead + queuedCount) % queueSize)] = q;
        ++queuedCount;
    }
    if (win.hitIndex >= 0)
    {
        auto& mark = hits[static_cast<std::size_t>(win.hitIndex) % hitTableSize];
        auto wrappedDeg = [](double c, double sn)
        {
            double deg = std::atan2(sn, c) * 180.0 / pi;
            if (deg <= -180.0)
                deg += 360.0;
            return static_cast<float>(deg);
        };
        mark.rotationDeg.store(wrappedDeg(cosA, sinA), std::memory_order_relaxed);
        mark.shiftMs.store(shiftMs, std::memory_order_relaxed);
        mark.parts.store(parts, std::memory_order_relaxed);
        for (int p = 0; p < parts; ++p)
        {
            const double angle = a * partTheta[p];
            mark.partDeg[static_cast<std::size_t>(p)].store(wrappedDeg(std::cos(angle), std::sin(angle)),
                                                            std::memory_order_relaxed);
            mark.partFromMs[static_cast<std::size_t>(p)].store(
                static_cast<float>(partFrom[p] * 1000.0 / sampleRate), std::memory_order_relaxed);
        }
        // Stored last with release order: a reader who acquires state 1 sees the finished values
        // above.
        mark.state.store(1, std::memory_order_release);
    }
}

void PlainCore::process(const float* const* input, float* const* output, int numCh,
                        const float* const* sidechain, int numSidechain, int numSamples) noexcept
{
    if (kickLow.empty())
    {
        // Not prepared: nothing to run on. Silence rather than garbage.
        for (int ch = 0; ch < numCh && output != nullptr; ++ch)
            for (int n = 0; n < numSamples; ++n)
                output[ch][n] = 0.0f;
        return;
    }
    // Keeps the channel loops within the splitters and rings that prepare created.
    const int nc = std::max(0, std::min(numCh, numChannels));
    const int sc = sidechain != nullptr ? std::max(0, numSidechain) : 0;

    if (params.focusHz != lastFocusHz || std::isnan(params.focusHz) || std::isnan(lastFocusHz))
    {
        lastFocusHz = params.focusHz;
        designLowpass(static_cast<double>(params.focusHz));
    }
    const BlockConstants bc = deriveBlockConstants();
    const int F = bc.crossfade;

    double blockMax = 0.0;
    // The order inside this loop matters: the rings are written first, then onsets are detected,
    // due windows analysed and due corrections started, and only then is output produced. All
    // inputs of a sample are read before its output is written, so output may share the input's
    // buffers.
    for (int n = 0; n < numSamples; ++n)
    {
        const std::uint64_t i = static_cast<std::uint64_t>(sampleCount) & ringMask;

        double sumI = 0.0, sumQ = 0.0;
        for (int ch = 0; ch < nc; ++ch)
        {
            double vi, vq;
            splitters[static_cast<std::size_t>(ch)].process(finiteOrZero(input[ch][n]), vi, vq);
            ringI[static_cast<std::size_t>(ch)][i] = static_cast<float>(vi);
            ringQ[static_cast<std::size_t>(ch)][i] = static_cast<float>(vq);
            sumI += vi;
            sumQ += vq;
        }

        // Without a sidechain this stays 0, so no kick is detected.
        double kick = 0.0;
        if (sc > 0)
        {
            for (int k = 0; k < sc; ++k)
                kick += finiteOrZero(sidechain[k][n]);
            kick /= sc;
        }
        const double kl = lowpass[1].process(lowpass[0].process(kick));
        kickLow[i] = static_cast<float>(kl);
        const double meanI = nc > 0 ? sumI / nc : 0.0;
        const double meanQ = nc > 0 ? sumQ / nc : 0.0;
        const float bl = static_cast<float>(lowpass[3].process(lowpass[2].process(meanI)));
        bassLowI[i] = bl;
        bassLowQ[i] = static_cast<float>(lowpass[5].process(lowpass[4].process(meanQ)));

        const double ax = std::abs(kl);
        if (ax > kickEnvFast)
            kickEnvFast += attackCoef * (ax - kickEnvFast);
        else
            kickEnvFast += releaseCoef * (ax - kickEnvFast);
        kickEnvSlow += slowCoef * (ax - kickEnvSlow);
        detectKick(bc);

        if (bc.follow)
            followNotes(bc, bl);

        while (pendingCount > 0 && pending[static_cast<std::size_t>(pendingHead)].due <= sampleCount)
        {
            const Window w = pending[static_cast<std::size_t>(pendingHead)];
            pendingHead = (pendingHead + 1) % fifoSize;
            --pendingCount;
            analyse(w, bc);
        }

        const std::int64_t readPos = sampleCount - latency;
        // If two corrections are due on the same sample, the second replaces the first, whose fade
        // still has weight 0.
        while (queuedCount > 0 && queued[static_cast<std::size_t>(queuedHead)].applyAt <= readPos)
        {
            // A correction that cannot start from the sound of the moment waits for the running fade.
            if (!startCorrection(queued[static_cast<std::size_t>(queuedHead)], F))
                break;
            queuedHead = (queuedHead + 1) % queueSize;
            --queuedCount;
        }

        if (!fading)
        {
            const std::uint64_t r = static_cast<std::uint64_t>(readPos - current.shift) & ringMask;
            for (int ch = 0; ch < nc; ++ch)
            {
                const auto c = static_cast<std::size_t>(ch);
                // The same rotation formula as in analyse, so the angle found there has the same
                // effect here.
                const double y = static_cast<double>(ringI[c][r]) * current.cosine -
                                 static_cast<double>(ringQ[c][r]) * current.sine;
                output[ch][n] = static_cast<float>(y);
            }
        }
        else
        {
            // One angle serves all read positions during a fade; only the weights of the positions
            // differ.
            const double w = fadeWeight();
            const double angle = fadeAngle(w);
            const double ca = std::cos(angle);
            const double sa = std::sin(angle);
            const std::uint64_t rc = static_cast<std::uint64_t>(readPos - current.shift) & ringMask;
            if (fadeFromCount == 1)
            {
                const std::uint64_t rp = static_cast<std::uint64_t>(readPos - previous.shift) & ringMask;
                // With equal shifts both reads would be the same sample, so the rotation alone
                // makes the fade.
                const bool twoReads = previous.shift != current.shift;
                for (int ch = 0; ch < nc; ++ch)
                {
                    const auto c = static_cast<std::size_t>(ch);
                    double y =
                        static_cast<double>(ringI[c][rp]) * ca - static_cast<double>(ringQ[c][rp]) * sa;
                    if (twoReads)
                        y = (1.0 - w) * y + w * (static_cast<double>(ringI[c][rc]) * ca -
                                                 static_cast<double>(ringQ[c][rc]) * sa);
                    output[ch][n] = static_cast<float>(y);
                }
            }
            else
            {
                // From the mix that sounded when this fade interrupted another, to the target.
                std::array<std::uint64_t, maxFadeSources> rs{};
                for (int j = 0; j < fadeFromCount; ++j)
                    rs[static_cast<std::size_t>(j)] =
                        static_cast<std::uint64_t>(readPos - fadeFrom[static_cast<std::size_t>(j)].shift) &
                        ringMask;
                for (int ch = 0; ch < nc; ++ch)
                {
                    const auto c = static_cast<std::size_t>(ch);
                    double from = 0.0;
                    for (int j = 0; j < fadeFromCount; ++j)
                    {
                        const auto r = rs[static_cast<std::size_t>(j)];
                        from +=
                            fadeFrom[static_cast<std::size_t>(j)].weight *
                            (static_cast<double>(ringI[c][r]) * ca - static_cast<double>(ringQ[c][r]) * sa);
                    }
                    const double y = (1.0 - w) * from + w * (static_cast<double>(ringI[c][rc]) * ca -
                                                             static_cast<double>(ringQ[c][rc]) * sa);
                    output[ch][n] = static_cast<float>(y);
                }
            }
            if (++fadePos >= fadeLen)
            {
                // The target becomes the single starting point of the next fade, with previous and
                // fadeFrom kept in step.
                fading = false;
                previous = current;
                fadeFrom[0] = {current.shift, 1.0};
                fadeFromCount = 1;
            }
        }

        blockMax = std::max(blockMax, kickEnvFast);
        ++sampleCount;
    }

    const float peak = static_cast<float>(blockMax);
    float seen = kickPeak.load(std::memory_order_relaxed);
    // Raises the shared peak without lowering a higher one. A failed exchange reloads seen, so the
    // loop ends as soon as the stored value is at least this block's peak.
    while (peak > seen && !kickPeak.compare_exchange_weak(seen, peak, std::memory_order_relaxed))
    {
    }
}

} // namespace plain
