/*
 * Derives the engine's settings from a recording of kick and bass, in stages that each build on
 * the values fixed before. A detector-only pass finds the threshold and the kick positions; those
 * positions then anchor the spectral overlap, the decay measurement, the trial runs of the real
 * engine and the search for a conflicting stretch. Trial runs stream through a fresh engine and
 * are scored by the low-band energy of output plus delayed kick inside each hit's window, compared
 * with a run whose sidechain is silent. Hits are kept as sample indices of the input, so output
 * positions are always reached by adding the engine's latency. Heavy stages split into tasks that
 * write separate slots, and cancellation is checked after each one before its results are used.
 */
#include "tarnel/Learn.h"

#include "tarnel/Biquad.h"
#include "tarnel/Core.h"
#include "tarnel/KickTrigger.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

namespace tarnel
{
namespace
{
constexpr double pi = 3.14159265358979323846;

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

/** One of the engine's low-pass sections at f. */
Biquad lowpassSection(double f, double fs) noexcept
{
    Biquad b;
    b.designLowpass(f, fs);
    return b;
}

/** Two cascaded sections: the engine's fourth-order low band. */
struct Lowpass4
{
    Biquad first, second;
    // The second section copies the first before any sample has run, so both start with equal
    // coefficients and equal state. This needs first to be declared before second.
    Lowpass4(double f, double fs) : first(lowpassSection(f, fs)), second(first) {}
    double process(double x) noexcept { return second.process(first.process(x)); }
};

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
void forEachTask(int count, learn_detail::Execution execution, const std::atomic<bool>* cancel, Fn&& fn)
{
    // hardware_concurrency() may return 0 when the number is unknown, hence the floor of 1.
    // Capping by count avoids starting threads that would find no task.
    const unsigned hardware = std::thread::hardware_concurrency();
    const int workers = std::min(count, static_cast<int>(std::max(1u, hardware)));
    if (execution == learn_detail::Execution::sequential || workers < 2)
    {
        for (int i = 0; i < count && !isCancelled(cancel); ++i)
            fn(i);
        return;
    }

    // The shared counter hands out each index once, whichever thread asks. An index drawn after
    // cancel is set is dropped without running.
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto work = [&]
    {
        for (int i = next.fetch_add(1); i < count && !isCancelled(cancel); i = next.fetch_add(1))
        {
            // An exception that left a thread's function would end the program, so it is caught
            // here and carried over to the caller. The loop then goes on with the remaining tasks.
            try
            {
                fn(i);
            }
            catch (...)
            {
                // The exchange lets one thread alone write failure; the joins below make that
                // write visible before it is read.
                if (!failed.exchange(true))
                    failure = std::current_exception();
            }
        }
    };

    std::vector<std::thread> threads;
    // The calling thread is one of the workers, so one thread fewer is started. Reserving first
    // means the vector cannot reallocate, and so cannot throw for that, while threads are running.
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
    // Every thread must be joined before this function returns or rethrows, because work refers to
    // its local variables.
    for (auto& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

/** Sum of squares of the filtered (output + delayed kick) over each hit's window. */
struct WindowEnergy
{
    std::vector<double> squares; // filtered x[t]^2 over the whole output

    WindowEnergy(const std::vector<float>& output, const std::vector<float>& kick, int latency,
                 double focusHz, double fs)
        : squares(output.size())
    {
        // The filter runs through the whole output in order, so its state at a window's start
        // includes everything before it. Running it per window would give other values.
        Lowpass4 lp(focusHz, fs);
        const auto kickLength = static_cast<std::int64_t>(kick.size());
        for (std::size_t t = 0; t < output.size(); ++t)
        {
            // The output lags the input by latency, so the kick is delayed by the same amount
            // before summing. With a latency of 480, output sample 500 meets kick sample 20;
            // outside the recording the kick counts as silence.
            const std::int64_t k = static_cast<std::int64_t>(t) - latency;
            const double x =
                static_cast<double>(output[t]) +
                (k >= 0 && k < kickLength ? static_cast<double>(kick[static_cast<std::size_t>(k)]) : 0.0);
            const double y = lp.process(x);
            squares[t] = y * y;
        }
    }

    // Adds up the squares in [latency + hit, latency + hit + windowSamples) for each hit, cut to
    // the length of the output. Because the squares are kept, one instance can be asked about
    // several hit lists.
    double over(const std::vector<int>& hits, int latency, int windowSamples) const
    {
        const auto length = static_cast<std::int64_t>(squares.size());
        double sum = 0.0;
        for (const int h : hits)
        {
            const std::int64_t from = static_cast<std::int64_t>(latency) + h;
            const std::int64_t to = std::min(from + windowSamples, length);
            for (std::int64_t t = std::max<std::int64_t>(from, 0); t < to; ++t)
                sum += squares[static_cast<std::size_t>(t)];
        }
        return sum;
    }
};

/** What run() does, handing each output block to sink(block, position, count) as it comes instead of
    keeping the whole output; the kicks of a block are in hitsOut before its output reaches the sink. */
template <typename Sink>
void runInto(const std::vector<float>& kick, const std::vector<float>& bass, double sampleRate, Params params,
             bool useKick, std::vector<int>* hitsOut, Sink&& sink)
{
    // Each call has an engine of its own, so runs start from the same state and can go on in
    // parallel.
    auto core = std::make_unique<Core>();
    core->prepare(sampleRate, 1);
    core->params = params;
    const int latency = core->getLatency();

    // The extra samples flush the engine's delay, so the last bass sample still comes out: 96000
    // samples with a latency of 480 make 96480.
    const std::size_t length = bass.size() + static_cast<std::size_t>(std::max(0, latency));
    constexpr std::size_t block = 512;
    std::array<float, block> in{}, side{}, out{};
    const float* inputs[1] = {in.data()};
    const float* sidechain[1] = {side.data()};
    float* outputs[1] = {out.data()};
    std::int32_t seen = 0;
    for (std::size_t pos = 0; pos < length; pos += block)
    {
        // The last block is usually shorter: 96480 samples are 188 full blocks and one of 224.
        const std::size_t k = std::min(block, length - pos);
        for (std::size_t j = 0; j < k; ++j)
        {
            const std::size_t t = pos + j;
            // Past the end of a recording the engine is fed silence. With useKick false the
            // sidechain is silent throughout, which gives the uncorrected reference run.
            in[j] = t < bass.size() ? bass[t] : 0.0f;
            side[j] = useKick && t < kick.size() ? kick[t] : 0.0f;
        }
        core->process(inputs, outputs, 1, sidechain, 1, static_cast<int>(k));

        if (hitsOut != nullptr)
        {
            // The acquire load pairs with the engine's release when it raises the count, so the
            // relaxed reads of the marks below it counts see finished positions.
            const std::int32_t count = core->hitCount.load(std::memory_order_acquire);
            // seen counts hits since the start and is reduced modulo the table size just for the
            // slot. Draining after each block keeps the reader close behind the writer, which
            // reuses old slots.
            for (; seen < count; ++seen)
            {
                const auto& mark = core->hits[static_cast<std::size_t>(seen % Core::hitTableSize)];
                // Positions are on the output time line; subtracting latency gives an input index,
                // so 1480 becomes 1000 with a latency of 480. Onsets before the first or after the
                // last kick sample are left out.
                const std::int64_t p = mark.position.load(std::memory_order_relaxed) - latency;
                if (p >= 0 && p < static_cast<std::int64_t>(kick.size()))
                    hitsOut->push_back(static_cast<int>(p));
            }
        }
        // The buffer is overwritten by the next block, so the sink must use or copy the samples
        // before it returns.
        sink(out.data(), static_cast<std::int64_t>(pos), k);
    }
}

/** WindowEnergy(output, ...).over(hits, ...) worked out while the output streams by, without keeping it.
    The engine's hits come in order and at least a refractory time (never shorter than the window) apart,
    so their windows do not overlap and the sum runs in the same order as over()'s. */
struct StreamingWindowEnergy
{
    Lowpass4 lp;
    // Both references must outlive this object; the hit list belongs to the caller and is the one
    // runInto() appends to.
    const std::vector<float>& kick;
    const std::vector<int>& hits; // may grow while streaming, always ahead of the output
    std::int64_t latency, window;
    // Index of the first hit whose window has not ended yet. It never moves back, so each hit is
    // passed once.
    std::size_t cursor = 0;
    double sum = 0.0;

    StreamingWindowEnergy(const std::vector<float>& k, const std::vector<int>& h, int lat, int windowSamples,
                          double focusHz, double fs)
        : lp(focusHz, fs), kick(k), hits(h), latency(lat), window(windowSamples)
    {
    }

    // Blocks must arrive in order and without gaps, since the filter state and the cursor carry
    // over from one call to the next.
    void push(const float* out, std::int64_t pos, std::size_t n)
    {
        const auto kickLength = static_cast<std::int64_t>(kick.size());
        for (std::size_t j = 0; j < n; ++j)
        {
            const std::int64_t t = pos + static_cast<std::int64_t>(j);
            const std::int64_t k = t - latency;
            const double x =
                static_cast<double>(out[j]) +
                (k >= 0 && k < kickLength ? static_cast<double>(kick[static_cast<std::size_t>(k)]) : 0.0);
            const double y = lp.process(x);
            // Windows are half open. With latency 480, a hit at 1000 and a window of 2880, samples
            // 1480 to 4359 count and the cursor moves on at 4360.
            while (cursor < hits.size() && latency + hits[cursor] + window <= t)
                ++cursor;
            if (cursor < hits.size() && t >= latency + hits[cursor])
                sum += y * y;
        }
    }
};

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

// Replays the engine's detection without its audio processing and returns one list of onsets per
// setting. The filter is shared and tuned to the first setting's focusHz, so all settings must
// agree on that value.
std::vector<std::vector<int>> detectKicks(const std::vector<float>& kick, std::size_t length,
                                          double sampleRate, const std::vector<Params>& settings)
{
    if (settings.empty())
        return {};
    // An engine gives the block constants and the latency exactly as the passes would see them.
    auto probe = std::make_unique<Core>();
    probe->prepare(sampleRate, 1);
    const std::int64_t latency = probe->getLatency();
    const double rate = probe->sampleRate;

    // Per setting, the engine's kick decision and its queue of analysis windows: a kick is only taken while
    // the queue has room, and a window leaves it once due.
    struct Lane
    {
        KickTrigger trigger;
        Core::BlockConstants bc;
        // A ring of the times at which pending windows end. Within a lane the onset grows and the
        // distance to the due time is constant, so the entry at head is the earliest.
        std::array<std::int64_t, Core::fifoSize> due{};
        int head = 0, count = 0;
        std::vector<int> hits;
    };
    std::vector<Lane> lanes(settings.size());
    for (std::size_t s = 0; s < settings.size(); ++s)
    {
        // deriveBlockConstants() works from the engine's current params, so each setting has to be
        // put in place before the call.
        probe->params = settings[s];
        lanes[s].bc = probe->deriveBlockConstants();
        lanes[s].trigger.lastKickAt = -(std::int64_t(1) << 40);
    }

    Biquad first, second;
    first.designLowpass(static_cast<double>(settings.front().focusHz), rate);
    second = first;
    const auto envelopes = KickTrigger::Envelopes::forRate(rate);
    double fast = 0.0, slow = 0.0;
    const auto kickLength = static_cast<std::int64_t>(kick.size());
    // Runs on through the latency tail, the same number of samples as runInto() feeds to an
    // engine.
    const std::int64_t total = static_cast<std::int64_t>(length) + latency;
    for (std::int64_t t = 0; t < total; ++t)
    {
        // The engine's sidechain mean of one channel: (0 + x) / 1.
        const double x = t < kickLength ? static_cast<double>(kick[static_cast<std::size_t>(t)]) : 0.0;
        const double kl = second.process(first.process((0.0 + x) / 1.0));
        // The envelopes do not depend on the threshold, so they advance once per sample, before
        // the lanes, and every lane decides on the same pair.
        envelopes.follow(std::abs(kl), fast, slow);
        for (auto& lane : lanes)
        {
            // The engine decides before it takes this sample's due windows off its queue.
            while (lane.count > 0 && lane.due[static_cast<std::size_t>(lane.head)] < t)
            {
                lane.head = (lane.head + 1) % Core::fifoSize;
                --lane.count;
            }
            // step() is called even when 16 windows are pending, because it also re-arms the
            // trigger. A kick refused for lack of room leaves the trigger armed, so it can still
            // fire on a later sample.
            if (!lane.trigger.step(t, fast, slow, lane.bc.threshold, lane.bc.refractory, lane.count <= 15))
                continue;
            // The trigger fires some time into the kick; preRoll moves the onset back. An onset
            // outside the recording is not reported, but its window still takes a place in the
            // queue as in the engine.
            const std::int64_t onset = t - lane.bc.preRoll;
            if (onset >= 0 && onset < kickLength)
                lane.hits.push_back(static_cast<int>(onset));
            lane.due[static_cast<std::size_t>((lane.head + lane.count) % Core::fifoSize)] =
                onset + lane.bc.window + lane.bc.shiftRange;
            ++lane.count;
        }
    }
    std::vector<std::vector<int>> hits;
    hits.reserve(lanes.size());
    for (auto& lane : lanes)
        hits.push_back(std::move(lane.hits));
    return hits;
}

std::vector<float> run(const std::vector<float>& kick, const std::vector<float>& bass, double sampleRate,
                       Params params, bool useKick, std::vector<int>* hitsOut)
{
    std::vector<float> output;
    runInto(kick, bass, sampleRate, params, useKick, hitsOut,
            [&output](const float* block, std::int64_t, std::size_t n)
            { output.insert(output.end(), block, block + n); });
    return output;
}

// Each stage writes its value both to the working settings r, for the stages after it, and to the
// result. Reordering the stages changes what the later ones measure.
LearnResult learn(const std::vector<float>& kickIn, const std::vector<float>& bassIn, double fs,
                  Params params, Execution execution, const std::atomic<bool>* cancel)
{
    LearnResult result;
    // Returns a copy of the result as it stands, so values learned before the failure remain in it
    // beside valid = false.
    auto fail = [&result](const char* message)
    {
        result.valid = false;
        result.message = message;
        return result;
    };

    // A rate that is not a positive number gives the recording no duration.
    if (!std::isfinite(fs) || fs <= 0.0)
        return fail(tooShort);
    // The shorter recording must hold two seconds: 88200 samples at 44100 Hz.
    const std::size_t smaller = std::min(kickIn.size(), bassIn.size());
    if (static_cast<double>(smaller) < std::trunc(fs + fs))
        return fail(tooShort);

    // kick and bass below may refer to copies inside this object, so it has to live until the
    // function ends.
    const Recording recording(kickIn, bassIn);
    const std::vector<float>& kick = *recording.kick;
    const std::vector<float>& bass = *recording.bass;
    const auto n = static_cast<std::int64_t>(bass.size());
    auto at = [](const std::vector<float>& v, std::int64_t t)
    { return static_cast<double>(v[static_cast<std::size_t>(t)]); };

    // Is there a kick in the low band, and a bass at all?
    double peak = 0.0, bassEnergy = 0.0;
    {
        // 150 Hz matches the provisional focus set below, so the peak is measured in the band in
        // which the kicks are then detected.
        Lowpass4 lp(150.0, fs);
        for (std::int64_t t = 0; t < n; ++t)
        {
            peak = std::max(peak, std::abs(lp.process(at(kick, t))));
            bassEnergy += at(bass, t) * at(bass, t);
        }
    }
    // Written as a negated comparison so that NaN fails too. The limit of 0.003 is about -50 dB.
    if (!(peak >= 0.003))
        return fail(noKick);
    // Mean square rather than peak: 1e-7 corresponds to -70 dB.
    if (!(bassEnergy / static_cast<double>(n) >= 1e-7))
        return fail(noBass);

    // Starts from the caller's settings, so fields not touched here keep the caller's values in
    // every trial run.
    Params r = params;
    r.amount = 1.0f;
    r.follow = false;
    // Everything up to Max Shift is learned with one rotation per kick; Segments is chosen last.
    r.segments = 1;
    // Focus and window are placeholders for the detection passes; their own stages replace them
    // later.
    r.focusHz = 150.0f;
    r.windowMs = 60.0f;

    // Threshold: the middle of the widest range of thresholds over which the kick count stays put.
    const double peakDb = 20.0 * std::log10(peak);
    constexpr int sweepSize = static_cast<int>(std::size(sweepOffsetsDb));
    std::vector<int> counts(sweepSize, 0);
    std::vector<double> thresholds(sweepSize, 0.0);
    // The entries differ in their threshold alone, which is what allows detectKicks() to serve
    // them from one filter.
    std::vector<Params> sweep(sweepSize, r);
    for (int i = 0; i < sweepSize; ++i)
    {
        const auto u = static_cast<std::size_t>(i);
        // Offsets count down from the measured peak: a peak of 0.5 is -6.02 dB, so an offset of 12
        // gives -18.02 dB. The clamp keeps the value between -60 and 0.
        thresholds[u] = std::clamp(peakDb - sweepOffsetsDb[i], -60.0, 0.0);
        sweep[u].thresholdDb = static_cast<float>(thresholds[u]);
    }
    // Counting kicks needs only the detector: all thresholds share one pass.
    if (isCancelled(cancel))
        return fail(cancelledText);
    const auto sweepHits = detectKicks(kick, bass.size(), fs, sweep);
    for (int i = 0; i < sweepSize; ++i)
        counts[static_cast<std::size_t>(i)] = static_cast<int>(sweepHits[static_cast<std::size_t>(i)].size());
    const int chosen = chooseSweepIndex(counts);
    if (chosen < 0)
        return fail(fewKicks);
    r.thresholdDb = static_cast<float>(std::round(thresholds[static_cast<std::size_t>(chosen)]));
    result.thresholdDb = r.thresholdDb;

    if (isCancelled(cancel))
        return fail(cancelledText);
    // The threshold was rounded to whole decibels, so the kicks are detected again with the final
    // value and counted again; the sweep's count may not hold for it.
    std::vector<int> hits = std::move(detectKicks(kick, bass.size(), fs, {r}).front());
    if (hits.size() <= 2)
        return fail(fewKicks);
    result.kicks = static_cast<std::int32_t>(hits.size());

    // Focus: a little above the frequency below which 90 % of the kick/bass overlap lies.
    {
        // The spectrum is taken over 150 ms starting 15 ms after the hit, which leaves out the
        // very beginning of the kick. At 48000 Hz these are 7200 and 720 samples.
        const auto L = static_cast<std::int64_t>(0.15 * fs);
        const auto d = static_cast<std::int64_t>(0.015 * fs);
        constexpr int bands = 45;
        std::vector<double> overlap(bands, 0.0);
        std::vector<double> window(static_cast<std::size_t>(L));
        // A Hann window fades both ends to zero, so cutting out the stretch spills less energy
        // into the neighbouring bands.
        for (std::int64_t j = 0; j < L; ++j)
            window[static_cast<std::size_t>(j)] =
                0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(j) / static_cast<double>(L));
        forEachTask(bands, execution, cancel,
                    [&](int band)
                    {
                        // The 45 bands run from 30 to 250 Hz in steps of 5.
                        const double f = 30.0 + 5.0 * band;
                        // Window times cosine and sine is worked out once per band and reused for
                        // every hit, so the inner loop is four multiply-adds per sample.
                        std::vector<double> wc(static_cast<std::size_t>(L)), ws(static_cast<std::size_t>(L));
                        for (std::int64_t j = 0; j < L; ++j)
                        {
                            const double phase = 2.0 * pi * f * static_cast<double>(j) / fs;
                            wc[static_cast<std::size_t>(j)] =
                                window[static_cast<std::size_t>(j)] * std::cos(phase);
                            ws[static_cast<std::size_t>(j)] =
                                window[static_cast<std::size_t>(j)] * std::sin(phase);
                        }
                        double s = 0.0;
                        for (const int h : hits)
                        {
                            // A hit too close to the end for a full stretch is skipped rather than
                            // padded.
                            if (h + d + L >= n)
                                continue;
                            const float* k = kick.data() + h + d;
                            const float* b = bass.data() + h + d;
                            double kr = 0.0, ki = 0.0, br = 0.0, bi = 0.0;
                            for (std::int64_t j = 0; j < L; ++j)
                            {
                                const auto u = static_cast<std::size_t>(j);
                                kr += k[j] * wc[u];
                                ki += k[j] * ws[u];
                                br += b[j] * wc[u];
                                bi += b[j] * ws[u];
                            }
                            // hypot() drops the phase, so this product measures shared frequency
                            // content whether kick and bass add or cancel. It is large only where
                            // both are strong.
                            s += std::hypot(kr, ki) * std::hypot(br, bi);
                        }
                        overlap[static_cast<std::size_t>(band)] = s;
                    });
        double total = 0.0;
        for (const double s : overlap)
            total += s;
        double f90 = 115.0;
        double running = 0.0;
        // Finds the first band at which the running sum reaches 90 % of the total. If no hit had a
        // full stretch, the sums are all zero, the first band qualifies, and the clamp below lifts
        // the focus to 80 Hz.
        for (int band = 0; band < bands; ++band)
        {
            running += overlap[static_cast<std::size_t>(band)];
            if (running >= 0.9 * total)
            {
                f90 = 30.0 + 5.0 * band;
                break;
            }
        }
        // With f90 at 85 Hz, 1.35 * 85 = 114.75 becomes 115. The limits are multiples of 5
        // themselves, so clamping after rounding keeps the step.
        r.focusHz = static_cast<float>(std::clamp(roundToStep(1.35 * f90, 5.0), 80.0, 200.0));
        result.focusHz = r.focusHz;
    }

    if (isCancelled(cancel)) // the skipped bands leave the focus unknown
        return fail(cancelledText);

    // Window: how long the kick's low band rings, but never past 80 % of the kick spacing.
    {
        std::vector<float> envelope(static_cast<std::size_t>(n));
        Lowpass4 lp(r.focusHz, fs);
        const double release = std::exp(-1.0 / (0.012 * fs));
        double e = 0.0;
        for (std::int64_t t = 0; t < n; ++t)
        {
            // The envelope jumps up to a new peak at once and otherwise falls with a 12 ms time
            // constant, which bridges the zero crossings of the low band.
            e = std::max(std::abs(lp.process(at(kick, t))), e * release);
            envelope[static_cast<std::size_t>(t)] = static_cast<float>(e);
        }

        std::vector<double> decays, intervals;
        const auto halfSecond = static_cast<std::int64_t>(0.5 * fs);
        const auto searchSpan = static_cast<std::int64_t>(0.08 * fs);
        for (std::size_t i = 0; i < hits.size(); ++i)
        {
            const std::int64_t h = hits[i];
            std::int64_t end;
            if (i + 1 < hits.size())
            {
                intervals.push_back(static_cast<double>(hits[i + 1] - h) * 1000.0 / fs);
                end = std::min<std::int64_t>(hits[i + 1], n);
            }
            else
            {
                // The last hit has no successor to end it, so it gets half a second or the rest of
                // the recording.
                end = std::min(h + halfSecond, n);
            }
            const std::int64_t searchEnd = std::min(h + searchSpan, end);
            if (searchEnd <= h)
                continue;
            // The band-limited peak comes after the onset, so the largest value in the first 80 ms
            // is looked up first and the decay is followed from there.
            std::int64_t top = h;
            for (std::int64_t t = h + 1; t < searchEnd; ++t)
                if (envelope[static_cast<std::size_t>(t)] > envelope[static_cast<std::size_t>(top)])
                    top = t;
            // 0.178 is about -15 dB relative to the peak.
            const double floor = 0.178 * envelope[static_cast<std::size_t>(top)];
            std::int64_t t = top;
            while (t < end && envelope[static_cast<std::size_t>(t)] > floor)
                ++t;
            // Counted from the hit, not from the peak, because the engine's window also begins at
            // the onset. A kick still ringing when the next one arrives counts up to that point.
            decays.push_back(static_cast<double>(t - h) * 1000.0 / fs);
        }
        // A median decay of 97 ms with kicks 500 ms apart stays 97, as 80 % of the spacing is 400,
        // and is rounded to 95. The floor of 40 ms holds for the spacing limit as well.
        double windowMs = decays.empty() ? 40.0 : std::clamp(median(decays), 40.0, 120.0);
        if (!intervals.empty())
            windowMs = std::min(std::max(0.8 * median(intervals), 40.0), windowMs);
        r.windowMs = static_cast<float>(roundToStep(windowMs, 5.0));
        result.windowMs = r.windowMs;
    }

    if (isCancelled(cancel))
        return fail(cancelledText);

    // Max Shift: the smallest range whose correction is within 0.3 dB of the best one.
    {
        constexpr int candidates = static_cast<int>(std::size(shiftCandidatesMs));
        std::unique_ptr<WindowEnergy> baseline;
        std::vector<std::vector<int>> candidateHits(candidates);
        std::vector<double> candidateEnergy(candidates, 0.0);
        const int latency = Core::latencyFor(fs);
        const int windowSamples = static_cast<int>(fs * static_cast<double>(r.windowMs) * 0.001);
        // Task 0 is the reference run and task c + 1 tries candidate c. Result slots are sized
        // beforehand, so the references taken inside the tasks stay valid.
        forEachTask(candidates + 1, execution, cancel,
                    [&](int task)
                    {
                        Params p = r;
                        if (task == 0)
                        {
                            // The reference output is kept in full, because it is later measured
                            // over the hits of each candidate, and those are not known while it
                            // runs.
                            const auto output = run(kick, bass, fs, p, false, nullptr);
                            baseline = std::make_unique<WindowEnergy>(output, kick, latency, r.focusHz, fs);
                            return;
                        }
                        const int c = task - 1;
                        p.maxShiftMs = shiftCandidatesMs[c];
                        auto& candidateHitList = candidateHits[static_cast<std::size_t>(c)];
                        StreamingWindowEnergy energy(kick, candidateHitList, latency, windowSamples,
                                                     r.focusHz, fs);
                        // The hits of a block enter the list before its output reaches
                        // energy.push(), so a window is known by the time its first sample is
                        // measured.
                        runInto(kick, bass, fs, p, true, &candidateHitList,
                                [&energy](const float* block, std::int64_t pos, std::size_t count)
                                { energy.push(block, pos, count); });
                        candidateEnergy[static_cast<std::size_t>(c)] = energy.sum;
                    });
        if (isCancelled(cancel)) // skipped runs left their energies, or the baseline, unset
            return fail(cancelledText);
        std::vector<double> gains(candidates);
        double best = -std::numeric_limits<double>::infinity();
        for (int c = 0; c < candidates; ++c)
        {
            const auto u = static_cast<std::size_t>(c);
            // The reference is measured over this candidate's own hits, so both energies cover the
            // same windows.
            const double before = baseline->over(candidateHits[u], latency, windowSamples);
            // A positive gain means kick and bass add up to more low-band energy than without
            // correction: 200 against 100 is +3.01 dB. The tiny constants keep silence finite;
            // with no energy on either side the gain is 0 dB.
            gains[u] = 10.0 * std::log10((candidateEnergy[u] + 1e-20) / (before + 1e-20));
            best = std::max(best, gains[u]);
        }
        int shiftChosen = 0;
        // With gains of 0, 1.2, 2.0, 2.2, 2.25 and 2.1 dB the limit is 1.95, so the third
        // candidate, 1 ms, wins over the slightly better 3 ms.
        for (int c = 0; c < candidates; ++c)
            if (gains[static_cast<std::size_t>(c)] >= best - 0.3)
            {
                shiftChosen = c;
                break;
            }
        r.maxShiftMs = shiftCandidatesMs[shiftChosen];
        result.maxShiftMs = r.maxShiftMs;

        if (isCancelled(cancel))
            return fail(cancelledText);

        // Segments: the fewest parts within the same 0.3 dB of the best, with the learned Max Shift. One
        // part is the run just measured; detection does not depend on the parts, so the hits are its own.
        const auto& hits1 = candidateHits[static_cast<std::size_t>(shiftChosen)];
        const double before = baseline->over(hits1, latency, windowSamples);
        constexpr int maxParts = WindowAnalysis::maxParts;
        std::vector<double> partEnergy(maxParts, 0.0);
        // Valid because r.segments was 1 during the shift runs, so this energy already belongs to
        // one part at the chosen shift.
        partEnergy[0] = candidateEnergy[static_cast<std::size_t>(shiftChosen)];
        forEachTask(maxParts - 1, execution, cancel,
                    [&](int task)
                    {
                        Params p = r;
                        // Task 0 tries two parts, and its energy goes to slot 1; slot c stands for
                        // c + 1 parts throughout.
                        p.segments = task + 2;
                        std::vector<int> hitList;
                        StreamingWindowEnergy energy(kick, hitList, latency, windowSamples, r.focusHz, fs);
                        runInto(kick, bass, fs, p, true, &hitList,
                                [&energy](const float* block, std::int64_t pos, std::size_t count)
                                { energy.push(block, pos, count); });
                        partEnergy[static_cast<std::size_t>(task + 1)] = energy.sum;
                    });
        if (isCancelled(cancel))
            return fail(cancelledText);
        std::vector<double> partGains(maxParts);
        double bestParts = -std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < partGains.size(); ++c)
        {
            partGains[c] = 10.0 * std::log10((partEnergy[c] + 1e-20) / (before + 1e-20));
            bestParts = std::max(bestParts, partGains[c]);
        }
        // Slots are in order of rising part count, so the first one within the limit is the
        // simplest choice.
        for (std::size_t c = 0; c < partGains.size(); ++c)
            if (partGains[c] >= bestParts - 0.3)
            {
                result.segments = static_cast<std::int32_t>(c + 1);
                break;
            }
    }

    // Problem region: the stretch after the kicks where kick and bass pull against each other most.
    {
        // Filtering forwards and then backwards cancels the phase shift, so the low band keeps its
        // place in time relative to the hits.
        auto zeroPhase = [&](const std::vector<float>& x)
        {
            std::vector<double> y(static_cast<std::size_t>(n));
            // The copy is taken before the forward pass, so the backward pass starts with unused
            // filter state.
            Biquad forward = lowpassSection(r.focusHz, fs), backward = forward;
            for (std::int64_t t = 0; t < n; ++t)
                y[static_cast<std::size_t>(t)] = forward.process(at(x, t));
            for (std::int64_t t = n - 1; t >= 0; --t)
                y[static_cast<std::size_t>(t)] = backward.process(y[static_cast<std::size_t>(t)]);
            return y;
        };
        const auto K = zeroPhase(kick);
        const auto B = zeroPhase(bass);

        constexpr int bins = 20;
        // One bin is 10 ms, so the 20 bins cover the first 200 ms after each hit, summed over all
        // hits.
        const auto b = static_cast<std::int64_t>(0.01 * fs);
        std::array<double, bins> KK{}, BB{}, KB{};
        for (std::size_t i = 0; i < hits.size(); ++i)
        {
            const std::int64_t h = hits[i];
            // Bins stop at the next hit, so no sample is counted for two kicks.
            const std::int64_t end = i + 1 < hits.size() ? std::min<std::int64_t>(hits[i + 1], n) : n;
            for (int k = 0; k < bins; ++k)
            {
                const std::int64_t to = std::min(h + (k + 1) * b, end);
                for (std::int64_t t = h + k * b; t < to; ++t)
                {
                    const auto u = static_cast<std::size_t>(t);
                    KK[static_cast<std::size_t>(k)] += K[u] * K[u];
                    BB[static_cast<std::size_t>(k)] += B[u] * B[u];
                    KB[static_cast<std::size_t>(k)] += K[u] * B[u];
                }
            }
        }
        const double maxKK = *std::max_element(KK.begin(), KK.end());
        std::array<bool, bins> conflict{};
        // KB over the root of KK * BB is a correlation between -1 and 1: with KK 4, BB 1 and KB -1
        // it is -0.5, a conflict. The first two conditions leave out bins with hardly any kick and
        // keep the division away from zero.
        for (std::size_t k = 0; k < bins; ++k)
            conflict[k] = KK[k] > 0.03 * maxKK && BB[k] > 0.0 && KB[k] / std::sqrt(KK[k] * BB[k]) < -0.3;

        int first = -1, last = -1;
        double bestScore = -std::numeric_limits<double>::infinity();
        // Joins neighbouring conflict bins into runs and scores each by its summed opposition. KB
        // is negative in such bins, so the score is positive, and a long or loud run beats a
        // short, quiet one; on a tie the earlier run stays.
        for (int k = 0; k < bins;)
        {
            if (!conflict[static_cast<std::size_t>(k)])
            {
                ++k;
                continue;
            }
            int end = k;
            double score = 0.0;
            while (end < bins && conflict[static_cast<std::size_t>(end)])
                score -= KB[static_cast<std::size_t>(end++)];
            if (score > bestScore)
            {
                bestScore = score;
                first = k;
                last = end - 1;
            }
            k = end;
        }

        if (first >= 0)
        {
            result.regionFound = true;
            result.regionFromMs = 10.0 * first;
            // The end is exclusive: bins 3 to 5 are reported as 30 to 60 ms.
            result.regionToMs = 10.0 * (last + 1);

            // The margin adds 8 ms on both sides, giving the search more zero crossings to pair.
            // Crossings no further apart than half a period of 300 Hz, 80 samples at 48000 Hz,
            // yield no frequency.
            const auto margin = static_cast<std::int64_t>(0.008 * fs);
            const auto shortest = static_cast<std::int64_t>(fs / 600.0);
            std::vector<double> frequencies;
            for (const int h : hits)
            {
                // Starts at 1 at the earliest, because the loop reads the sample before t.
                const std::int64_t from = std::max<std::int64_t>(h + first * b - margin, 1);
                const std::int64_t to = std::min(h + (last + 1) * b + margin, n);
                std::int64_t previous = -1;
                for (std::int64_t t = from; t < to; ++t)
                {
                    const double a = K[static_cast<std::size_t>(t - 1)], c = K[static_cast<std::size_t>(t)];
                    // Zero is grouped with the negative values, so a change of sign that lands
                    // exactly on zero counts once.
                    if ((a <= 0.0 && c > 0.0) || (a > 0.0 && c <= 0.0))
                    {
                        // Two crossings are half a period apart: 400 samples at 48000 Hz make 60
                        // Hz. previous moves on even when the gap was too short to use.
                        if (previous >= 0 && t - previous > shortest)
                            frequencies.push_back(fs / (2.0 * static_cast<double>(t - previous)));
                        previous = t;
                    }
                }
            }
            // The median over the half periods of all hits resists stray crossings; 0 means that
            // no usable pair was found.
            result.regionHz = frequencies.empty() ? 0.0 : std::round(median(frequencies));
        }
    }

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
