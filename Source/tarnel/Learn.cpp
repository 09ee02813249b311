#include "tarnel/Learn.h"

#include "tarnel/Core.h"
#include "tarnel/Lowpass4.h"
#include "tarnel/Pi.h"
#include "tarnel/ProblemRegion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

/* Learn's stages, in the order they run: each learns one setting from the recording with the settings
   learned before it, and the top-level learn() reads as that list. The engine passes they make and what they
   measure on them are in LearnPasses; the problem-region read-out is in ProblemRegion. */

namespace tarnel
{
namespace
{
using learn_detail::EnergyBand;
using learn_detail::Execution;
using learn_detail::WindowedRun;

constexpr const char* tooShort = "Too short. Let it play for a few bars.";
constexpr const char* noKick = "No kick on the sidechain.";
constexpr const char* noBass = "No bass signal on this track.";
constexpr const char* fewKicks = "Fewer than 3 clear kicks. Let it play longer.";
constexpr const char* cancelledText = "Cancelled.";

// A null pointer means the caller offers no way to cancel. Relaxed order is enough because the
// flag announces no other data.
bool isCancelled(const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Must stay in ascending order: the choice in learn() takes the first candidate that is good
// enough and relies on it being the smallest.
constexpr float shiftCandidatesMs[6] = {0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 5.0f};

// Rounds to the nearest multiple of step, which must not be zero: 97 with step 5 gives round(19.4)
// * 5 = 95, and 97.5 gives 100.
double roundToStep(double x, double step)
{
    return std::round(x / step) * step; // std::round takes halves away from zero
}

/** Runs fn(0) .. fn(count - 1), on worker threads when asked. Each task writes only its own slot, so
    the outcome does not depend on the execution. The first exception of a task is rethrown here. Once
    cancel is set, the tasks not yet begun are skipped. */
template <typename Fn>
void forEachTask(int count, Execution execution, const std::atomic<bool>* cancel, Fn&& fn)
{
    const unsigned hardware = std::thread::hardware_concurrency();
    const int workers = std::min(count, static_cast<int>(std::max(1u, hardware)));
    if (execution == Execution::sequential || workers < 2)
    {
        for (int i = 0; i < count && !isCancelled(cancel); ++i)
            fn(i);
        return;
    }

    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto work = [&]
    {
        for (int i = next.fetch_add(1); i < count && !isCancelled(cancel); i = next.fetch_add(1))
        {
            try
            {
                fn(i);
            }
            catch (...)
            {
                if (!failed.exchange(true))
                    failure = std::current_exception();
            }
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers - 1));
    for (int t = 1; t < workers; ++t)
    {
        try
        {
            threads.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break; // fewer threads; the caller's share below still takes every remaining task
        }
    }
    work();
    for (auto& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

/** The recordings to analyse: equal length, finite samples. Copies only when the input needs it. */
struct Recording
{
    // These point either at the caller's vectors or at the copies below, so the caller's vectors
    // must outlive this object. A copied Recording would still point into the one it was copied
    // from.
    const std::vector<float>* kick = nullptr;
    const std::vector<float>* bass = nullptr;
    std::vector<float> kickCopy, bassCopy;

    Recording(const std::vector<float>& k, const std::vector<float>& b)
    {
        const std::size_t n = std::min(k.size(), b.size());
        // Looks at the first n samples alone; anything beyond the shorter recording is cut off
        // anyway.
        auto finite = [n](const std::vector<float>& v)
        {
            return std::all_of(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n),
                               [](float x) { return std::isfinite(x); });
        };
        kick = &k;
        bass = &b;
        if (k.size() != n || !finite(k))
            kick = &sanitised(k, n, kickCopy);
        if (b.size() != n || !finite(b))
            bass = &sanitised(b, n, bassCopy);
    }

    // Replaces NaN and infinity by silence. A single such sample would otherwise stay in the
    // feedback of the filters and spoil everything after it.
    static const std::vector<float>& sanitised(const std::vector<float>& v, std::size_t n,
                                               std::vector<float>& copy)
    {
        copy.assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
        for (auto& x : copy)
            if (!std::isfinite(x))
                x = 0.0f;
        return copy;
    }
};

/** What every stage reads: the recording (equal length, finite samples), its rate, and how to run its
    passes and when to stop. */
struct Analysis
{
    const std::vector<float>& kick;
    const std::vector<float>& bass;
    double fs;
    Execution execution;
    const std::atomic<bool>* cancel;

    std::int64_t length() const noexcept { return static_cast<std::int64_t>(bass.size()); }
    bool cancelled() const noexcept { return isCancelled(cancel); }
    double kickAt(std::int64_t t) const noexcept
    {
        return static_cast<double>(kick[static_cast<std::size_t>(t)]);
    }
    double bassAt(std::int64_t t) const noexcept
    {
        return static_cast<double>(bass[static_cast<std::size_t>(t)]);
    }
};

/** Is there a kick in the low band, and a bass at all? */
struct Levels
{
    double kickPeak = 0.0;  // of the kick's low band below 150 Hz
    double bassPower = 0.0; // mean square
};

Levels measureLevels(const Analysis& a)
{
    Levels levels;
    double bassEnergy = 0.0;
    Lowpass4 lp(150.0, a.fs);
    for (std::int64_t t = 0; t < a.length(); ++t)
    {
        levels.kickPeak = std::max(levels.kickPeak, std::abs(lp.process(a.kickAt(t))));
        bassEnergy += a.bassAt(t) * a.bassAt(t);
    }
    levels.bassPower = bassEnergy / static_cast<double>(a.length());
    return levels;
}

/** The settings the stages start from: full correction, no Note Follow, and one rotation per kick until
    Segments is chosen last. */
Params startingSettings(Params params)
{
    params.amount = 1.0f;
    params.follow = false;
    params.segments = 1;
    params.focusHz = 150.0f;
    params.windowMs = 60.0f;
    return params;
}

/** Threshold: the middle of the widest range of thresholds over which the kick count stays put; none when
    no count reaches 3 kicks. Counting kicks needs only the detector, so all thresholds share one pass. */
std::optional<float> learnThreshold(const Analysis& a, const Params& r, double kickPeak)
{
    const double peakDb = 20.0 * std::log10(kickPeak);
    constexpr int sweepSize = static_cast<int>(std::size(learn_detail::sweepOffsetsDb));
    std::vector<int> counts(sweepSize, 0);
    std::vector<double> thresholds(sweepSize, 0.0);
    std::vector<Params> sweep(sweepSize, r);
    for (int i = 0; i < sweepSize; ++i)
    {
        const auto u = static_cast<std::size_t>(i);
        thresholds[u] = std::clamp(peakDb - learn_detail::sweepOffsetsDb[i], -60.0, 0.0);
        sweep[u].thresholdDb = static_cast<float>(thresholds[u]);
    }
    const auto sweepHits = learn_detail::detectKicks(a.kick, a.bass.size(), a.fs, sweep);
    for (int i = 0; i < sweepSize; ++i)
        counts[static_cast<std::size_t>(i)] = static_cast<int>(sweepHits[static_cast<std::size_t>(i)].size());
    const int chosen = learn_detail::chooseSweepIndex(counts);
    if (chosen < 0)
        return std::nullopt;
    return static_cast<float>(std::round(thresholds[static_cast<std::size_t>(chosen)]));
}

/** How much kick and bass share the band around f, summed over the kicks: the product of their magnitudes
    at f in a Hann window of length window.size(), 15 ms after each kick. */
double bandOverlap(const Analysis& a, const std::vector<int>& hits, const std::vector<double>& window,
                   double f)
{
    const auto L = static_cast<std::int64_t>(window.size());
    const auto d = static_cast<std::int64_t>(0.015 * a.fs);
    std::vector<double> wc(static_cast<std::size_t>(L)), ws(static_cast<std::size_t>(L));
    for (std::int64_t j = 0; j < L; ++j)
    {
        const double phase = 2.0 * pi * f * static_cast<double>(j) / a.fs;
        wc[static_cast<std::size_t>(j)] = window[static_cast<std::size_t>(j)] * std::cos(phase);
        ws[static_cast<std::size_t>(j)] = window[static_cast<std::size_t>(j)] * std::sin(phase);
    }
    double s = 0.0;
    for (const int h : hits)
    {
        if (h + d + L >= a.length())
            continue;
        const float* k = a.kick.data() + h + d;
        const float* b = a.bass.data() + h + d;
        double kr = 0.0, ki = 0.0, br = 0.0, bi = 0.0;
        for (std::int64_t j = 0; j < L; ++j)
        {
            const auto u = static_cast<std::size_t>(j);
            kr += k[j] * wc[u];
            ki += k[j] * ws[u];
            br += b[j] * wc[u];
            bi += b[j] * ws[u];
        }
        s += std::hypot(kr, ki) * std::hypot(br, bi);
    }
    return s;
}

/** Focus: a little above the frequency below which 90 % of the kick/bass overlap lies. Cancelled, some
    bands are left unmeasured and the value means nothing. */
float learnFocus(const Analysis& a, const std::vector<int>& hits)
{
    const auto L = static_cast<std::int64_t>(0.15 * a.fs);
    constexpr int bands = 45;
    std::vector<double> overlap(bands, 0.0);
    std::vector<double> window(static_cast<std::size_t>(L));
    for (std::int64_t j = 0; j < L; ++j)
        window[static_cast<std::size_t>(j)] =
            0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(j) / static_cast<double>(L));
    forEachTask(bands, a.execution, a.cancel,
                [&](int band) {
                    overlap[static_cast<std::size_t>(band)] = bandOverlap(a, hits, window, 30.0 + 5.0 * band);
                });
    double total = 0.0;
    for (const double s : overlap)
        total += s;
    double f90 = 115.0;
    double running = 0.0;
    for (int band = 0; band < bands; ++band)
    {
        running += overlap[static_cast<std::size_t>(band)];
        if (running >= 0.9 * total)
        {
            f90 = 30.0 + 5.0 * band;
            break;
        }
    }
    return static_cast<float>(std::clamp(roundToStep(1.35 * f90, 5.0), 80.0, 200.0));
}

/** The kick's low band at focusHz through a peak follower with a 12 ms release. */
std::vector<float> lowBandEnvelope(const Analysis& a, double focusHz)
{
    std::vector<float> envelope(static_cast<std::size_t>(a.length()));
    Lowpass4 lp(focusHz, a.fs);
    const double release = std::exp(-1.0 / (0.012 * a.fs));
    double e = 0.0;
    for (std::int64_t t = 0; t < a.length(); ++t)
    {
        e = std::max(std::abs(lp.process(a.kickAt(t))), e * release);
        envelope[static_cast<std::size_t>(t)] = static_cast<float>(e);
    }
    return envelope;
}

/** How long the kick at hits[i] rings, in ms: from its onset until the envelope falls 15 dB below its top
    in the first 80 ms, but not past the next kick (or half a second after the last); none when there is no
    room to look. */
std::optional<double> ringMs(const std::vector<float>& envelope, const std::vector<int>& hits, std::size_t i,
                             double fs)
{
    const auto n = static_cast<std::int64_t>(envelope.size());
    const std::int64_t h = hits[i];
    const std::int64_t end = i + 1 < hits.size() ? std::min<std::int64_t>(hits[i + 1], n)
                                                 : std::min(h + static_cast<std::int64_t>(0.5 * fs), n);
    const std::int64_t searchEnd = std::min(h + static_cast<std::int64_t>(0.08 * fs), end);
    if (searchEnd <= h)
        return std::nullopt;
    std::int64_t top = h;
    for (std::int64_t t = h + 1; t < searchEnd; ++t)
        if (envelope[static_cast<std::size_t>(t)] > envelope[static_cast<std::size_t>(top)])
            top = t;
    const double floor = 0.178 * envelope[static_cast<std::size_t>(top)];
    std::int64_t t = top;
    while (t < end && envelope[static_cast<std::size_t>(t)] > floor)
        ++t;
    return static_cast<double>(t - h) * 1000.0 / fs;
}

/** Window: how long the kick's low band rings, but never past 80 % of the kick spacing. */
float learnWindow(const Analysis& a, const std::vector<int>& hits, double focusHz)
{
    const auto envelope = lowBandEnvelope(a, focusHz);
    std::vector<double> decays, intervals;
    for (std::size_t i = 0; i < hits.size(); ++i)
    {
        if (i + 1 < hits.size())
            intervals.push_back(static_cast<double>(hits[i + 1] - hits[i]) * 1000.0 / a.fs);
        if (const auto ring = ringMs(envelope, hits, i, a.fs))
            decays.push_back(*ring);
    }
    double windowMs = decays.empty() ? 40.0 : std::clamp(learn_detail::median(decays), 40.0, 120.0);
    if (!intervals.empty())
        windowMs = std::min(std::max(0.8 * learn_detail::median(intervals), 40.0), windowMs);
    return static_cast<float>(roundToStep(windowMs, 5.0));
}

/** The change a corrected run makes to the band's energy, in dB. */
double gainDb(double after, double before)
{
    return 10.0 * std::log10((after + 1e-20) / (before + 1e-20));
}

/** Of settings ordered from the least to the most, the index of the first whose gain is within 0.3 dB of
    the best: the least that does nearly as well. */
std::size_t fewestNearBest(const std::vector<double>& gains)
{
    double best = -std::numeric_limits<double>::infinity();
    for (const double gain : gains)
        best = std::max(best, gain);
    for (std::size_t c = 0; c < gains.size(); ++c)
        if (gains[c] >= best - 0.3)
            return c;
    return 0;
}

/** The runs Max Shift measures, which Segments reuses: the band they are measured in, the uncorrected
    baseline, and per candidate range the corrected run. */
struct ShiftRuns
{
    EnergyBand band;
    std::unique_ptr<learn_detail::WindowEnergy> baseline;
    std::vector<WindowedRun> candidates;
};

/** Runs the baseline and every candidate Max Shift. Cancelled, some runs (or the baseline) are missing. */
ShiftRuns measureShiftRuns(const Analysis& a, const Params& r)
{
    constexpr int candidates = static_cast<int>(std::size(shiftCandidatesMs));
    ShiftRuns runs;
    runs.band = {Core::latencyFor(a.fs), static_cast<int>(a.fs * static_cast<double>(r.windowMs) * 0.001),
                 static_cast<double>(r.focusHz), a.fs};
    runs.candidates.resize(candidates);
    forEachTask(candidates + 1, a.execution, a.cancel,
                [&](int task)
                {
                    Params p = r;
                    if (task == 0)
                    {
                        const auto output = learn_detail::run(a.kick, a.bass, a.fs, p, false, nullptr);
                        runs.baseline =
                            std::make_unique<learn_detail::WindowEnergy>(output, a.kick, runs.band);
                        return;
                    }
                    p.maxShiftMs = shiftCandidatesMs[task - 1];
                    runs.candidates[static_cast<std::size_t>(task - 1)] =
                        learn_detail::runWindowed(a.kick, a.bass, p, runs.band);
                });
    return runs;
}

/** Max Shift: the smallest range whose correction is within 0.3 dB of the best one, as an index into the
    candidates. Each candidate is compared with the baseline over its own kicks. */
std::size_t chooseMaxShift(const ShiftRuns& runs)
{
    std::vector<double> gains;
    for (const auto& run : runs.candidates)
        gains.push_back(gainDb(run.energy, runs.baseline->over(run.hits)));
    return fewestNearBest(gains);
}

/** Segments: the fewest parts within the same 0.3 dB of the best, with the learned Max Shift. One part is
    the Max Shift run already made (r's); detection does not depend on the parts, so the kicks are its own.
    Cancelled, the result means nothing. */
std::int32_t learnSegments(const Analysis& a, const Params& r, const ShiftRuns& runs,
                           const WindowedRun& onePart)
{
    const double before = runs.baseline->over(onePart.hits);
    std::vector<double> partEnergy(maxParts, 0.0);
    partEnergy[0] = onePart.energy;
    forEachTask(maxParts - 1, a.execution, a.cancel,
                [&](int task)
                {
                    Params p = r;
                    p.segments = task + 2;
                    partEnergy[static_cast<std::size_t>(task + 1)] =
                        learn_detail::runWindowed(a.kick, a.bass, p, runs.band).energy;
                });
    std::vector<double> gains;
    for (const double energy : partEnergy)
        gains.push_back(gainDb(energy, before));
    return static_cast<std::int32_t>(fewestNearBest(gains) + 1);
}

} // namespace

namespace learn_detail
{

// Sorts its own copy. For an even number of values it returns the upper of the two middle ones,
// not their mean: 10, 20, 30, 40 gives 30.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Finds the longest run of equal neighbouring counts of at least 3 and returns its middle index,
// or -1 if there is none. Counts 1, 4, 4, 4, 7, 7 give the run of fours from index 1 to 3, so the
// result is 2.
int chooseSweepIndex(const std::vector<int>& counts)
{
    int bestStart = -1, bestLength = 0;
    const int size = static_cast<int>(counts.size());
    for (int start = 0; start < size;)
    {
        int end = start + 1;
        while (end < size && counts[static_cast<std::size_t>(end)] == counts[static_cast<std::size_t>(start)])
            ++end;
        // The strict comparison keeps the earliest of several runs of equal length.
        if (counts[static_cast<std::size_t>(start)] >= 3 && end - start > bestLength)
        {
            bestStart = start;
            bestLength = end - start;
        }
        start = end;
    }
    return bestStart < 0 ? -1 : bestStart + bestLength / 2;
}

LearnResult learn(const std::vector<float>& kickIn, const std::vector<float>& bassIn, double fs,
                  Params params, Execution execution, const std::atomic<bool>* cancel)
{
    LearnResult result;
    auto fail = [&result](const char* message)
    {
        result.valid = false;
        result.message = message;
        return result;
    };

    // A rate that is not a positive number gives the recording no duration.
    if (!std::isfinite(fs) || fs <= 0.0)
        return fail(tooShort);
    if (static_cast<double>(std::min(kickIn.size(), bassIn.size())) < std::trunc(fs + fs))
        return fail(tooShort);

    const Recording recording(kickIn, bassIn);
    const Analysis a{*recording.kick, *recording.bass, fs, execution, cancel};
    const Levels levels = measureLevels(a);
    if (!(levels.kickPeak >= 0.003))
        return fail(noKick);
    if (!(levels.bassPower >= 1e-7))
        return fail(noBass);

    Params r = startingSettings(params);
    if (a.cancelled())
        return fail(cancelledText);
    const auto threshold = learnThreshold(a, r, levels.kickPeak);
    if (!threshold)
        return fail(fewKicks);
    r.thresholdDb = result.thresholdDb = *threshold;

    if (a.cancelled())
        return fail(cancelledText);
    const std::vector<int> hits = std::move(detectKicks(a.kick, a.bass.size(), fs, {r}).front());
    if (hits.size() <= 2)
        return fail(fewKicks);
    result.kicks = static_cast<std::int32_t>(hits.size());

    r.focusHz = result.focusHz = learnFocus(a, hits);
    if (a.cancelled()) // the skipped bands leave the focus unknown
        return fail(cancelledText);

    r.windowMs = result.windowMs = learnWindow(a, hits, r.focusHz);
    if (a.cancelled())
        return fail(cancelledText);

    const ShiftRuns runs = measureShiftRuns(a, r);
    if (a.cancelled()) // skipped runs left their energies, or the baseline, unset
        return fail(cancelledText);
    const std::size_t shift = chooseMaxShift(runs);
    r.maxShiftMs = result.maxShiftMs = shiftCandidatesMs[shift];
    if (a.cancelled())
        return fail(cancelledText);

    const std::int32_t segments = learnSegments(a, r, runs, runs.candidates[shift]);
    if (a.cancelled())
        return fail(cancelledText);
    result.segments = segments;

    readProblemRegion(a.kick, a.bass, hits, r.focusHz, fs, result);
    result.valid = true;
    result.message = "";
    return result;
}

} // namespace learn_detail

// The public entry runs the tasks in parallel; since each writes its own slot, sequential
// execution yields the same result.
LearnResult learn(const std::vector<float>& kick, const std::vector<float>& bass, double sampleRate,
                  Params params, const std::atomic<bool>* cancel)
{
    return learn_detail::learn(kick, bass, sampleRate, params, learn_detail::Execution::parallel, cancel);
}

} // namespace tarnel
