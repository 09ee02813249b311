/*
 * Runs the engine a chunk at a time. splitChunk turns the input into I/Q rings, channel sums and a
 * sidechain mean; process() then walks the chunk sample by sample, filtering the low bands,
 * letting the detectors queue windows, analysing those that are due and letting the player write
 * the output from latency samples ago. sampleCount is the clock that the rings, the window queue
 * and the player share, and it advances only at the end of a sample. prepare() has to come first,
 * since it sizes the rings and fixes the latency; until then process() gives silence.
 */
#include "tarnel/Core.h"
#include "tarnel/BiquadPair.h"
#include "tarnel/Nearest.h"
#include "tarnel/Pi.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The per-sample detectors are called from one loop only; inlined there they keep their state in registers.
#if defined(__GNUC__)
#define TARNEL_HOT_INLINE inline __attribute__((always_inline))
#else
#define TARNEL_HOT_INLINE inline
#endif

namespace tarnel
{

namespace
{
// Stands for "long ago": the differences sampleCount - farPast are large enough to pass the
// waiting times at once, yet far from overflowing, as they would with the lowest int64.
constexpr std::int64_t farPast = -(std::int64_t(1) << 40);

// A misbehaving host or upstream plug-in can send NaN or infinity; the recursive filters would keep
// it forever, so such samples count as silence.
// A rate that is not a positive finite number would size nothing sensible; the default stands in. A rate
// above the highest is held there, so the latency never exceeds what the LV2 description declares.
double usableRate(double rate) noexcept
{
    // NaN fails the comparison and infinity fails isfinite, so both give 48000, while a rate of
    // 1000000 gives 768000.
    return rate > 0.0 && std::isfinite(rate) ? std::min(rate, Core::maxSampleRate) : 48000.0;
}

inline double finiteOrZero(float x) noexcept
{
    // The same test as std::isfinite, in a form that vectorises.
    return std::fabs(x) <= std::numeric_limits<float>::max() ? static_cast<double>(x) : 0.0;
}
} // namespace

Core::Core() = default;

// Expects a rate that has been through usableRate. latencyFor and prepare both take their lengths
// from here, so the latency reported ahead of time equals the one the engine runs with.
Core::Limits Core::limitsFor(double rate) noexcept
{
    Limits l{};
    l.maxWindow = nearest(0.12 * rate);
    l.maxShift = nearest(0.005 * rate);
    l.maxSmooth = nearest(0.01 * rate);
    // A window is analysed no later than onset + maxWindow + maxShift. The read position is then
    // at or before onset - maxSmooth - 1, still ahead of the glide's start at onset - crossfade,
    // so the correction can begin on time. At 48 kHz this is 5760 + 240 + 480 + 1 = 6481 samples.
    l.latency = l.maxWindow + l.maxShift + l.maxSmooth + 1;
    return l;
}

std::int32_t Core::latencyFor(double rate) noexcept
{
    return limitsFor(usableRate(rate)).latency;
}

void Core::prepare(double rate, int channels)
{
    rate = usableRate(rate);
    sampleRate = rate;
    numChannels = std::max(1, channels);

    const auto coefs = PhaseSplitter::design(rate);
    splitters.assign(static_cast<std::size_t>(numChannels), PhaseSplitter{});
    for (auto& s : splitters)
        s.setCoefficients(coefs);

    const Limits limits = limitsFor(rate);
    maxWindow = limits.maxWindow;
    maxShift = limits.maxShift;
    maxSmooth = limits.maxSmooth;
    latency = limits.latency;

    const std::uint64_t needed =
        static_cast<std::uint64_t>(2 * static_cast<std::int64_t>(maxWindow) +
                                   3 * static_cast<std::int64_t>(maxShift) + maxSmooth + 2049);
    // A power of two lets & ringMask stand in for a modulo. At 48 kHz needed is 11520 + 720 + 480
    // + 2049 = 14769, so the length becomes 16384.
    std::uint64_t length = 1;
    while (length < needed)
        length <<= 1;
    ringMask = length - 1;

    ringI.assign(static_cast<std::size_t>(numChannels), std::vector<float>(length, 0.0f));
    ringQ.assign(static_cast<std::size_t>(numChannels), std::vector<float>(length, 0.0f));
    kickLow.assign(length, 0.0f);
    bassLowI.assign(length, 0.0f);
    bassLowQ.assign(length, 0.0f);
    analysis.prepare(maxWindow, maxShift);

    envelopes = KickTrigger::Envelopes::forRate(rate);

    // Differs from any positive focus, so the next process() designs the low-passes for the new
    // rate.
    lastFocusHz = -1.0f;
    for (auto& b : lowpass)
        b.z1 = b.z2 = 0.0;

    sampleCount = 0;
    kickEnvFast = kickEnvSlow = 0.0;
    kickTrigger = KickTrigger{};
    kickTrigger.lastKickAt = farPast;
    pendingCount = pendingHead = 0;
    player.reset();
    // Of the published values, the hit table, its count and the kick peak start afresh; kickCount,
    // the history and the last read-outs carry on across a new prepare().
    hitCount.store(0);
    kickPeak.store(0.0f);
    for (auto& h : hits)
        h.position.store(-1);
    bassEnvFast = bassEnvSlow = prevBassLow = periodEstimate = 0.0;
    noteArmed = true;
    lastNoteAt = farPast;
    // -1 means no crossing yet; sampleCount starts at 0, so a real crossing is never negative.
    lastCrossingAt = -1;
    periodMisses = 0;
}

Core::BlockConstants Core::deriveBlockConstants() const noexcept
{
    BlockConstants bc;
    const double rate = sampleRate;
    // Decibels to linear amplitude: -20 dB gives 0.1.
    bc.threshold = std::pow(10.0, static_cast<double>(params.thresholdDb) / 20.0);

    bc.window = nearest(static_cast<double>(params.windowMs) * 0.001 * rate);
    bc.window = bc.window < 8 ? 8 : std::min(bc.window, maxWindow);

    // Mode 1 allows no time shift, so its windows fall due as soon as they end.
    if (params.mode == 1)
        bc.shiftRange = 0;
    else
    {
        bc.shiftRange = nearest(static_cast<double>(params.maxShiftMs) * 0.001 * rate);
        bc.shiftRange = bc.shiftRange < 0 ? 0 : std::min(bc.shiftRange, maxShift);
    }

    bc.crossfade = nearest(static_cast<double>(params.smoothMs) * 0.001 * rate);
    bc.crossfade = bc.crossfade <= 0 ? 1 : std::min(bc.crossfade, maxSmooth);

    // The longer of 40 ms and the window: at 48 kHz a 20 ms window gives 1920 samples, a 50 ms
    // window 2400.
    bc.refractory = std::max(nearest(0.04 * rate), bc.window);
    bc.preRoll = nearest(0.002 * rate);

    bc.mode = params.mode;
    // The argument order matters: std::min(1.0, NaN) returns its first argument, so a NaN amount
    // counts as 1.0 and does not reach the analysis.
    bc.amount = params.amount < 0.0f ? 0.0 : std::min(1.0, static_cast<double>(params.amount));
    bc.follow = params.follow;
    bc.segments = std::clamp(params.segments, std::int32_t{1}, std::int32_t{WindowAnalysis::maxParts});
    return bc;
}

void Core::designLowpass(double f) noexcept
{
    for (auto& b : lowpass)
        b.designLowpass(f, sampleRate);
}

// Does not check for room: callers make sure that pendingCount is at most 15, since a 17th window
// would overwrite the oldest. With the head at 14 and 3 waiting, the new one goes to slot 17 % 16
// = 1.
void Core::appendPending(const Window& w) noexcept
{
    pending[static_cast<std::size_t>((pendingHead + pendingCount) % fifoSize)] = w;
    ++pendingCount;
}

TARNEL_HOT_INLINE void Core::detectKick(const BlockConstants& bc) noexcept
{
    if (kickTrigger.step(sampleCount, kickEnvFast, kickEnvSlow, bc.threshold, bc.refractory,
                         pendingCount <= 15))
    {
        // The envelope reaches the threshold after the kick has begun, so the window starts 2 ms
        // earlier, 96 samples at 48 kHz.
        const std::int64_t onset = sampleCount - bc.preRoll;
        const std::int32_t h = hitCount.load(std::memory_order_relaxed);
        auto& mark = hits[static_cast<std::size_t>(h) % hitTableSize];
        // State 0 marks the hit as not yet analysed, and has to be stored before the count goes
        // up: a reader that acquires the new hitCount then sees this hit's position, not that of
        // the older hit whose slot it reuses. Hit 256 takes slot 0 again.
        mark.state.store(0, std::memory_order_release);
        // In output time, where the sample at onset comes out latency samples later.
        mark.position.store(onset + latency, std::memory_order_release);
        hitCount.store(h + 1, std::memory_order_release);
        // Due once the window's last sample, shifted by the full range, has reached the rings.
        appendPending({onset, onset + bc.window + bc.shiftRange, h, bc.window, bc.shiftRange});
        kickCount.fetch_add(1);
    }
}

// Finds bass notes in two ways, a jump in level and a change of period. Call it after detectKick
// for the same sample, as it keeps its distance from the last kick.
TARNEL_HOT_INLINE void Core::followNotes(const BlockConstants& bc, float bassLow) noexcept
{
    const double x = static_cast<double>(bassLow);
    envelopes.follow(std::abs(x), bassEnvFast, bassEnvSlow);

    bool trigger = false;
    // Rearming below 1.2 times the slow envelope and firing above 2 times leaves a gap, so one
    // rise in level cannot trigger repeatedly while it hovers near a limit.
    if (!noteArmed && bassEnvFast < 1.2 * bassEnvSlow)
        noteArmed = true;
    if (noteArmed && bassEnvFast > 0.001 && bassEnvFast > 2.0 * bassEnvSlow)
    {
        noteArmed = false;
        trigger = true;
    }

    bool pitchChange = false;
    // Measures the period between upward zero crossings. With an estimate of 960 samples, 930 lies
    // within 6 % (57.6) and moves it to 954. A period of 640 is a miss: the first is only noted,
    // as a rest between notes also leaves one long period, but a second in a row sets the estimate
    // to 640 and reports a pitch change.
    if (prevBassLow <= 0.0 && x > 0.0 && bassEnvFast > 0.001)
    {
        if (lastCrossingAt >= 0)
        {
            const double period = static_cast<double>(sampleCount - lastCrossingAt);
            if (periodEstimate <= 0.0)
                periodEstimate = period;
            else if (std::abs(period - periodEstimate) <= 0.06 * periodEstimate)
            {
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

    // An event inside these waiting times, or with the queue full, is dropped and not postponed,
    // because noteArmed and periodEstimate have already moved on.
    if ((trigger || pitchChange) && sampleCount - lastNoteAt > nearest(0.04 * sampleRate) &&
        sampleCount - kickTrigger.lastKickAt > nearest(0.03 * sampleRate) && pendingCount <= 15)
    {
        lastNoteAt = sampleCount;
        const std::int64_t onset = sampleCount - bc.preRoll;
        // Hit index -1 tells analyse that no entry in the hit table belongs to this window.
        appendPending({onset, onset + bc.window + bc.shiftRange, -1, bc.window, bc.shiftRange});
    }
}

WindowAnalysis::Rings Core::lowBands() const noexcept
{
    return {kickLow.data(), bassLowI.data(), bassLowQ.data(), ringMask};
}

void Core::analyse(const Window& win, const BlockConstants& bc) noexcept
{
    const WindowAnalysis::Settings settings{bc.window, bc.shiftRange, bc.mode == 2, bc.amount, bc.segments};
    // If the decision is not to apply, the read-outs, the history and the player's queue stay as
    // they were, and a kick's hit keeps state 0.
    const WindowAnalysis::Decision d = analysis.analyse(lowBands(), win, settings, player.finalCorrection());
    if (!d.apply)
        return;
    const double thetaA = d.angle;
    const double cosA = d.correction.cosine;
    const double sinA = d.correction.sine;
    const std::int32_t s = d.correction.shift;

    const float rotDeg = static_cast<float>(thetaA * 180.0 / pi);
    const float shiftMs = static_cast<float>(s * 1000.0 / sampleRate);
    lastRotationDeg.store(rotDeg, std::memory_order_relaxed);
    lastShiftMs.store(shiftMs, std::memory_order_relaxed);
    lastGainDb.store(static_cast<float>(d.gainDb), std::memory_order_relaxed);
    // The angle goes in before the count is released, so a reader that acquires the count finds
    // the value there. Entry 50 lands in slot 50 % 48 = 2.
    const std::int32_t hc = historyCount.load(std::memory_order_relaxed);
    historyDeg[static_cast<std::size_t>(hc % historySize)].store(rotDeg, std::memory_order_relaxed);
    historyCount.store(hc + 1, std::memory_order_release);

    // Asks for room for the whole window before the first push, so that a window is never queued
    // with some of its parts missing.
    if (!player.hasRoom(d.parts))
        return;
    // Each part's glide ends where the part begins, as the first part's ends at the window's start.
    player.push({win.onset - bc.crossfade, cosA, sinA, s, false});
    // The window setting may have changed between detection and analysis, so the shorter of the
    // two lengths is used.
    const int W = std::min(bc.window, win.window);
    for (int p = 1; p < d.parts; ++p)
    {
        const double angle = d.partAngle[static_cast<std::size_t>(p)];
        const std::int32_t glide = WindowAnalysis::partGlide(d.parts, p, W, bc.crossfade);
        // Parts differ in angle but share the shift s, so the read time does not jump inside a
        // window.
        player.push({win.onset + d.partStart[static_cast<std::size_t>(p)] - glide, std::cos(angle),
                     std::sin(angle), s, true, glide});
    }
    if (win.hitIndex >= 0)
    {
        auto& mark = hits[static_cast<std::size_t>(win.hitIndex) % hitTableSize];
        auto wrappedDeg = [](double c, double sn)
        {
            // atan2 can return -180 as well as 180 degrees for the same rotation; folding the
            // former keeps the range above -180 and up to 180.
            double deg = std::atan2(sn, c) * 180.0 / pi;
            return static_cast<float>(deg <= -180.0 ? deg + 360.0 : deg);
        };
        mark.rotationDeg.store(wrappedDeg(cosA, sinA), std::memory_order_relaxed);
        mark.shiftMs.store(shiftMs, std::memory_order_relaxed);
        mark.parts.store(d.parts, std::memory_order_relaxed);
        for (int p = 0; p < d.parts; ++p)
        {
            const double angle = d.partAngle[static_cast<std::size_t>(p)];
            mark.partDeg[static_cast<std::size_t>(p)].store(wrappedDeg(std::cos(angle), std::sin(angle)),
                                                            std::memory_order_relaxed);
            mark.partFromMs[static_cast<std::size_t>(p)].store(
                static_cast<float>(d.partStart[static_cast<std::size_t>(p)] * 1000.0 / sampleRate),
                std::memory_order_relaxed);
        }
        // Comes last, with release: a reader that acquires state 1 sees the values above complete.
        // Entries of partDeg and partFromMs from index parts onwards may still hold an older hit's
        // numbers.
        mark.state.store(1, std::memory_order_release);
    }
}

// Fills the rings up to 63 samples ahead of sampleCount, which it leaves alone. The chunk's input
// and sidechain are read here before the player writes the same stretch of output, which is what
// lets input and output be the same arrays.
void Core::splitChunk(const float* const* input, int nc, const float* const* sidechain, int sc, int offset,
                      int count) noexcept
{
    // The chunk's ring positions as at most two runs without a wrap, so the copies below vectorise.
    const auto ringLength = static_cast<int>(ringMask + 1);
    const auto start = static_cast<int>(static_cast<std::uint64_t>(sampleCount) & ringMask);
    // With a ring of 16384, start 16360 and count 64, the first run is 24 samples and the other 40
    // go to the ring's beginning.
    const int firstRun = std::min(count, ringLength - start);

    double* sumI = chunkSumI.data();
    double* sumQ = chunkSumQ.data();
    // One channel's splitter output into its rings and the sums.
    auto keep = [&](int ch, const double* vi, const double* vq)
    {
        float* ri = ringI[static_cast<std::size_t>(ch)].data();
        float* rq = ringQ[static_cast<std::size_t>(ch)].data();
        for (int j = 0; j < firstRun; ++j)
        {
            ri[start + j] = static_cast<float>(vi[j]);
            rq[start + j] = static_cast<float>(vq[j]);
        }
        for (int j = firstRun; j < count; ++j)
        {
            ri[j - firstRun] = static_cast<float>(vi[j]);
            rq[j - firstRun] = static_cast<float>(vq[j]);
        }
        // The same sums as adding channel after channel to 0.0, sample by sample.
        if (ch == 0)
            for (int j = 0; j < count; ++j)
            {
                // Not a plain copy: 0.0 + -0.0 is +0.0, as it would be when summing from zero.
                sumI[j] = 0.0 + vi[j];
                sumQ[j] = 0.0 + vq[j];
            }
        else
            for (int j = 0; j < count; ++j)
            {
                sumI[j] += vi[j];
                sumQ[j] += vq[j];
            }
    };
    auto load = [&](int ch, double* x)
    {
        const float* in = input[ch] + offset;
        for (int j = 0; j < count; ++j)
            x[j] = finiteOrZero(in[j]);
    };
    int ch = 0;
    // Channels go through in pairs and an odd last one alone: of three, 0 and 1 run together and 2
    // by itself.
    for (; ch + 1 < nc; ch += 2)
    {
        load(ch, chunkIn.data());
        load(ch + 1, pairIn.data());
        PhaseSplitter::processPair(splitters[static_cast<std::size_t>(ch)],
                                   splitters[static_cast<std::size_t>(ch + 1)], chunkIn.data(), pairIn.data(),
                                   chunkI.data(), chunkQ.data(), pairI.data(), pairQ.data(), count);
        keep(ch, chunkI.data(), chunkQ.data());
        keep(ch + 1, pairI.data(), pairQ.data());
    }
    if (ch < nc)
    {
        load(ch, chunkIn.data());
        splitters[static_cast<std::size_t>(ch)].processBlock(chunkIn.data(), chunkI.data(), chunkQ.data(),
                                                             count);
        keep(ch, chunkI.data(), chunkQ.data());
    }
    if (nc == 0)
        for (int j = 0; j < count; ++j)
            sumI[j] = sumQ[j] = 0.0;

    // The sidechain mean, channel after channel as above.
    double* kick = chunkKick.data();
    // Without this the detector would hear the previous chunk's sidechain again.
    if (sc == 0)
        for (int j = 0; j < count; ++j)
            kick[j] = 0.0;
    for (int k = 0; k < sc; ++k)
    {
        const float* side = sidechain[k] + offset;
        if (k == 0)
            for (int j = 0; j < count; ++j)
                kick[j] = 0.0 + finiteOrZero(side[j]);
        else
            for (int j = 0; j < count; ++j)
                kick[j] += finiteOrZero(side[j]);
    }
    // A mean and not a sum, so that the same kick on one or two channels meets the threshold
    // alike.
    if (sc > 0)
    {
        const double d = static_cast<double>(sc);
        for (int j = 0; j < count; ++j)
            kick[j] /= d;
    }
}

void Core::process(const float* const* input, float* const* output, int numCh, const float* const* sidechain,
                   int numSidechain, int numSamples) noexcept
{
    // kickLow is empty until prepare() has run, so it doubles as the sign of a prepared engine.
    if (kickLow.empty())
    {
        // Not prepared: nothing to run on. Silence rather than garbage.
        for (int ch = 0; ch < numCh && output != nullptr; ++ch)
            for (int n = 0; n < numSamples; ++n)
                output[ch][n] = 0.0f;
        return;
    }
    const int nc = std::max(0, std::min(numCh, numChannels));
    const int sc = sidechain != nullptr ? std::max(0, numSidechain) : 0;

    // The design costs a sine and a cosine, so it is redone only when the focus changes; a NaN
    // focus counts as changed in every block.
    if (params.focusHz != lastFocusHz || std::isnan(params.focusHz) || std::isnan(lastFocusHz))
    {
        lastFocusHz = params.focusHz;
        designLowpass(static_cast<double>(params.focusHz));
    }
    const BlockConstants bc = deriveBlockConstants();
    const int F = bc.crossfade;

    double blockMax = 0.0;
    for (int offset = 0; offset < numSamples; offset += chunkSize)
    {
        const int count = std::min(chunkSize, numSamples - offset);
        splitChunk(input, nc, sidechain, sc, offset, count);

        // The low-band filters run on copies, which the compiler can keep in registers.
        auto lp = lowpass;
#if defined(__SSE2__)
        // The bass I and Q bands side by side in one vector.
        BiquadPair bassFirst(lp[2], lp[4]), bassSecond(lp[3], lp[5]);
#endif
        for (int j = 0; j < count; ++j)
        {
            const int n = offset + j;
            const auto u = static_cast<std::size_t>(j);
            const std::uint64_t i = static_cast<std::uint64_t>(sampleCount) & ringMask;

            const double kl = lp[1].process(lp[0].process(chunkKick[u]));
            kickLow[i] = static_cast<float>(kl);
            const double meanI = nc > 0 ? chunkSumI[u] / nc : 0.0;
            const double meanQ = nc > 0 ? chunkSumQ[u] / nc : 0.0;
#if defined(__SSE2__)
            double lowIQ[2];
            _mm_storeu_pd(lowIQ, bassSecond.process(bassFirst.process(_mm_set_pd(meanQ, meanI))));
            const float bl = static_cast<float>(lowIQ[0]);
            bassLowI[i] = bl;
            bassLowQ[i] = static_cast<float>(lowIQ[1]);
#else
            const float bl = static_cast<float>(lp[3].process(lp[2].process(meanI)));
            bassLowI[i] = bl;
            bassLowQ[i] = static_cast<float>(lp[5].process(lp[4].process(meanQ)));
#endif
            envelopes.follow(std::abs(kl), kickEnvFast, kickEnvSlow);
            detectKick(bc);

            if (bc.follow)
                followNotes(bc, bl);

            // Runs after this sample is in the rings, because a due window reaches up to it, and
            // before startDue, so that a new correction is queued in time. Several windows can
            // fall due at one sample, hence the loop.
            while (pendingCount > 0 && pending[static_cast<std::size_t>(pendingHead)].due <= sampleCount)
            {
                const Window w = pending[static_cast<std::size_t>(pendingHead)];
                pendingHead = (pendingHead + 1) % fifoSize;
                --pendingCount;
                analyse(w, bc);
            }

            // Negative until latency samples have passed since prepare().
            const std::int64_t readPos = sampleCount - latency;
            player.startDue(readPos, F);
            player.play(ringI, ringQ, ringMask, readPos, output, nc, n);

            blockMax = std::max(blockMax, kickEnvFast);
            ++sampleCount;
        }
#if defined(__SSE2__)
        // The bass filters' memory lives in the vectors during the chunk; unless it returns to lp
        // before lp is copied back, the next chunk would start from old memory.
        bassFirst.store(lp[2], lp[4]);
        bassSecond.store(lp[3], lp[5]);
#endif
        lowpass = lp;
    }

    const float peak = static_cast<float>(blockMax);
    float seen = kickPeak.load(std::memory_order_relaxed);
    // The published peak only rises here: a failed exchange reloads seen, and the loop ends once
    // the stored value is at least this block's peak.
    while (peak > seen && !kickPeak.compare_exchange_weak(seen, peak, std::memory_order_relaxed))
    {
    }
}

} // namespace tarnel
