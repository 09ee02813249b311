#pragma once

#include "support/Signals.h"
#include "tarnel/Core.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnel
{
/** Test-only access to the engine's private working state. */
struct CoreInspector
{
    static std::int32_t pendingCount(const Core& c) { return c.pendingCount; }
    static std::int32_t queuedCount(const Core& c) { return c.player.count; }
    static std::int64_t lastNoteAt(const Core& c) { return c.lastNoteAt; }
    static std::int64_t lastKickAt(const Core& c) { return c.kickTrigger.lastKickAt; }
    static double bassEnvFast(const Core& c) { return c.bassEnvFast; }
    static Core::Correction current(const Core& c) { return c.player.current; }
    /** Puts a correction in force, as if its fade had ended. */
    static void setCorrection(Core& c, const Core::Correction& x)
    {
        c.player.current = c.player.previous = x;
    }
    static bool fading(const Core& c) { return c.player.fading; }
    static const Core::Biquad& lowpass(const Core& c, int k)
    {
        return c.lowpass[static_cast<std::size_t>(k)];
    }

    /** Fills the three low-band rings with seeded noise. */
    static void scrambleLowBands(Core& c, std::uint32_t seed)
    {
        auto noise = tsupport::noise(seed, 3 * c.kickLow.size(), 1.0);
        std::copy(noise.begin(), noise.begin() + static_cast<long>(c.kickLow.size()), c.kickLow.begin());
        std::copy(noise.begin() + static_cast<long>(c.kickLow.size()),
                  noise.begin() + static_cast<long>(2 * c.kickLow.size()), c.bassLowI.begin());
        std::copy(noise.begin() + static_cast<long>(2 * c.kickLow.size()), noise.end(), c.bassLowQ.begin());
    }

    /** The plain ring correlation and the fast unwrapped one, for comparison. */
    static void plainCorrelation(const Core& c, std::int64_t onset, int window, int lag, int step, double& cI,
                                 double& cQ)
    {
        c.analysis.correlate(c.lowBands(), onset, window, lag, step, cI, cQ);
    }
    static void fastCorrelations(Core& c, std::int64_t onset, int window, const int* lags, int count,
                                 int step, double* cI, double* cQ)
    {
        c.analysis.unwrapWindow(c.lowBands(), onset, window);
        c.analysis.correlateMany(lags, count, window, step, cI, cQ);
    }

    /** Writes the three low-band rings from functions of the sample number over [from, from + count). */
    template <typename K, typename I, typename Q>
    static void writeLowBands(Core& c, std::int64_t from, int count, K kick, I bassI, Q bassQ)
    {
        for (std::int64_t t = from; t < from + count; ++t)
        {
            const auto i = static_cast<std::size_t>(static_cast<std::uint64_t>(t) & c.ringMask);
            c.kickLow[i] = kick(t);
            c.bassLowI[i] = bassI(t);
            c.bassLowQ[i] = bassQ(t);
        }
    }

    /** Runs the analysis of one window with the current parameters, as if it had just become due. */
    static void analyse(Core& c, std::int64_t onset, std::int32_t hitIndex)
    {
        const auto bc = c.deriveBlockConstants();
        c.analyse({onset, onset + bc.window + bc.shiftRange, hitIndex, bc.window, bc.shiftRange}, bc);
    }

    /** Appends one correction to the queue. */
    static void queue(Core& c, const Core::QueuedCorrection& q) { c.player.push(q); }
    static std::int32_t fadeSources(const Core& c) { return c.player.fadeFromCount; }

    /** Queues identity corrections far in the future until the queue is full. */
    static void fillQueue(Core& c)
    {
        while (c.player.hasRoom())
            c.player.push({std::int64_t(1) << 50, 1.0, 0.0, 0});
    }

    /** Empty when the working state (all that prepare() resets) is equal in both engines; otherwise the
        name of the first member that differs. The low-pass coefficients and fadeLen are not compared: prepare
       keeps them, and both are rewritten before they are next used. */
    static std::string stateDifference(const Core& a, const Core& b)
    {
        if (a.sampleRate != b.sampleRate || a.numChannels != b.numChannels)
            return "rate/channels";
        if (a.splitters.size() != b.splitters.size())
            return "splitters";
        if (a.splitters != b.splitters)
            return "splitter state";
        for (std::size_t k = 0; k < a.lowpass.size(); ++k)
            if (a.lowpass[k].z1 != b.lowpass[k].z1 || a.lowpass[k].z2 != b.lowpass[k].z2)
                return "lowpass memory";
        if (a.lastFocusHz != b.lastFocusHz)
            return "lastFocusHz";
        if (a.maxWindow != b.maxWindow || a.maxShift != b.maxShift || a.maxSmooth != b.maxSmooth ||
            a.latency != b.latency || a.ringMask != b.ringMask)
            return "limits";
        if (a.ringI != b.ringI || a.ringQ != b.ringQ || a.kickLow != b.kickLow || a.bassLowI != b.bassLowI ||
            a.bassLowQ != b.bassLowQ)
            return "rings";
        if (a.envelopes.attack != b.envelopes.attack || a.envelopes.release != b.envelopes.release ||
            a.envelopes.slow != b.envelopes.slow)
            return "envelope coefficients";
        if (a.kickEnvFast != b.kickEnvFast || a.kickEnvSlow != b.kickEnvSlow ||
            a.kickTrigger.armed != b.kickTrigger.armed)
            return "kick detector";
        if (a.sampleCount != b.sampleCount || a.kickTrigger.lastKickAt != b.kickTrigger.lastKickAt)
            return "time line";
        if (a.pendingCount != b.pendingCount || a.pendingHead != b.pendingHead ||
            a.player.count != b.player.count || a.player.head != b.player.head)
            return "fifos";
        if (a.hitCount.load() != b.hitCount.load() || a.kickPeak.load() != b.kickPeak.load())
            return "hit count / kick peak";
        for (std::size_t k = 0; k < a.hits.size(); ++k)
            if (a.hits[k].position.load() != b.hits[k].position.load())
                return "hit positions";
        auto same = [](const Core::Correction& x, const Core::Correction& y)
        { return x.cosine == y.cosine && x.sine == y.sine && x.shift == y.shift; };
        const auto& pa = a.player;
        const auto& pb = b.player;
        if (!same(pa.current, pb.current) || !same(pa.previous, pb.previous) || pa.fading != pb.fading ||
            pa.fadePos != pb.fadePos || pa.fadeFromCount != pb.fadeFromCount)
            return "correction state";
        for (int j = 0; j < pa.fadeFromCount; ++j)
        {
            const auto& x = pa.fadeFrom[static_cast<std::size_t>(j)];
            const auto& y = pb.fadeFrom[static_cast<std::size_t>(j)];
            if (x.shift != y.shift || x.weight != y.weight)
                return "fade sources";
        }
        if (a.bassEnvFast != b.bassEnvFast || a.bassEnvSlow != b.bassEnvSlow ||
            a.prevBassLow != b.prevBassLow || a.periodEstimate != b.periodEstimate ||
            a.noteArmed != b.noteArmed || a.lastNoteAt != b.lastNoteAt ||
            a.lastCrossingAt != b.lastCrossingAt || a.periodMisses != b.periodMisses)
            return "note detector";
        return {};
    }
};
} // namespace tarnel

namespace enginetest
{
using Channels = std::vector<std::vector<float>>;

/** Everything the engine publishes, copied for comparison. */
struct Telemetry
{
    float lastRotationDeg = 0, lastShiftMs = 0, lastGainDb = 0, kickPeak = 0;
    std::int32_t kickCount = 0, historyCount = 0, hitCount = 0;
    std::vector<float> history;
    std::vector<std::int64_t> hitPosition;
    std::vector<float> hitRotation, hitShift;
    std::vector<std::int32_t> hitState, hitParts;
    std::vector<float> hitPartFrom, hitPartDeg;

    bool operator==(const Telemetry& o) const
    {
        return lastRotationDeg == o.lastRotationDeg && lastShiftMs == o.lastShiftMs &&
               lastGainDb == o.lastGainDb && kickPeak == o.kickPeak && kickCount == o.kickCount &&
               historyCount == o.historyCount && hitCount == o.hitCount && history == o.history &&
               hitPosition == o.hitPosition && hitRotation == o.hitRotation && hitShift == o.hitShift &&
               hitState == o.hitState && hitParts == o.hitParts && hitPartFrom == o.hitPartFrom &&
               hitPartDeg == o.hitPartDeg;
    }
};

/** Works for the engine and for its plain reference copy alike. */
template <typename Engine> Telemetry snapshot(const Engine& c)
{
    Telemetry t;
    t.lastRotationDeg = c.lastRotationDeg.load();
    t.lastShiftMs = c.lastShiftMs.load();
    t.lastGainDb = c.lastGainDb.load();
    t.kickPeak = c.kickPeak.load();
    t.kickCount = c.kickCount.load();
    t.historyCount = c.historyCount.load();
    t.hitCount = c.hitCount.load();
    for (const auto& h : c.historyDeg)
        t.history.push_back(h.load());
    for (const auto& h : c.hits)
    {
        t.hitPosition.push_back(h.position.load());
        t.hitRotation.push_back(h.rotationDeg.load());
        t.hitShift.push_back(h.shiftMs.load());
        t.hitState.push_back(h.state.load());
        t.hitParts.push_back(h.parts.load());
        for (std::size_t p = 0; p < h.partDeg.size(); ++p)
        {
            t.hitPartFrom.push_back(h.partFromMs[p].load());
            t.hitPartDeg.push_back(h.partDeg[p].load());
        }
    }
    return t;
}

/** Processes 'main' (in place on a copy, as the processor does) with 'side' as sidechain, in blocks of
    'blockSize' samples, or of seeded random sizes in [1, blockSize] when seed is not 0. Returns the output.
 */
inline Channels run(tarnel::Core& core, const Channels& main, const Channels& side, std::size_t blockSize,
                    std::uint32_t seed = 0)
{
    Channels out = main;
    const std::size_t length = main.empty() ? (side.empty() ? 0 : side[0].size()) : main[0].size();
    std::vector<float*> outPtr(out.size());
    std::vector<const float*> sidePtr(side.size());
    auto block = [&](std::size_t off, std::size_t n)
    {
        for (std::size_t c = 0; c < out.size(); ++c)
            outPtr[c] = out[c].data() + off;
        for (std::size_t c = 0; c < side.size(); ++c)
            sidePtr[c] = side[c].data() + off;
        core.process(outPtr.data(), outPtr.data(), static_cast<int>(out.size()),
                     side.empty() ? nullptr : sidePtr.data(), static_cast<int>(side.size()),
                     static_cast<int>(n));
    };
    if (seed != 0)
        tsupport::forEachRandomBlock(length, seed, 1, blockSize, block);
    else
        tsupport::forEachBlock(length, blockSize, block);
    return out;
}

/** Mono convenience: one main channel, one sidechain channel. */
inline std::vector<float> runMono(tarnel::Core& core, const std::vector<float>& bass,
                                  const std::vector<float>& kick, std::size_t blockSize = 512)
{
    return run(core, Channels{bass}, Channels{kick}, blockSize)[0];
}

/** The splitter's in-phase (which = 0) or quadrature (which = 1) output for x at a rate. */
inline std::vector<float> split(const std::vector<float>& x, double rate, int which)
{
    tarnel::PhaseSplitter s;
    s.setCoefficients(tarnel::PhaseSplitter::design(rate));
    std::vector<float> out(x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double i, q;
        s.process(static_cast<double>(x[n]), i, q);
        out[n] = static_cast<float>(which == 0 ? i : q);
    }
    return out;
}

/** A signal whose in-phase splitter output is 'target': the in-phase chain run backwards in time undoes
    its own phase. 'target' needs about a second of silence at both ends for the tails to die away. */
inline std::vector<float> inPhaseWith(const std::vector<float>& target, double rate)
{
    std::vector<float> r(target.rbegin(), target.rend());
    r = split(r, rate, 0);
    return {r.rbegin(), r.rend()};
}

/** Sample at which the engine detects the first kick of 'kick' (blocks of one sample), or -1. */
inline std::int64_t firstDetection(double rate, const tarnel::Params& p, const std::vector<float>& kick)
{
    tarnel::Core core;
    core.prepare(rate, 1);
    core.params = p;
    float in = 0.0f, out = 0.0f;
    for (std::size_t n = 0; n < kick.size(); ++n)
    {
        const float* ip = &in;
        float* op = &out;
        const float* sp = &kick[n];
        core.process(&ip, &op, 1, &sp, 1, 1);
        if (core.hitCount.load() > 0)
            return static_cast<std::int64_t>(n);
    }
    return -1;
}
} // namespace enginetest
