/*
 * Measures how much low-end energy kick plus rendered bass has against kick plus input bass, one
 * kick window at a time. Three rings share the input time line: pushInput() fills kick and bass,
 * pushOutput() fills the output and measures each window that is now complete, and finish() takes
 * the windows cut short. Each measurement adds to the running totals, stores the kick's own gain
 * and may copy the raw signals as a snippet. prepare() must come first, and input must be pushed
 * before the output for the same positions.
 */
#include "cli/report/LowEndMeter.h"

#include "tarnel/BiquadPair.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tcli
{

void LowEndMeter::prepare(double sampleRate, double focusHz, double windowMs, int maxLag)
{
    const double pi = 3.14159265358979323846;
    const double f = std::clamp(focusHz, 10.0, 0.45 * sampleRate);
    const double w0 = 2.0 * pi * f / sampleRate;
    // A Q of sqrt(0.5) gives each section a Butterworth response; dividing every coefficient by a0
    // leaves the recursion with a leading coefficient of 1.
    const double alpha = std::sin(w0) / (2.0 * std::sqrt(0.5));
    const double a0 = 1.0 + alpha;
    design = {};
    design.b0 = (1.0 - std::cos(w0)) / 2.0 / a0;
    design.b1 = (1.0 - std::cos(w0)) / a0;
    design.b2 = design.b0;
    design.a1 = -2.0 * std::cos(w0) / a0;
    design.a2 = (1.0 - alpha) / a0;

    // At 48000 Hz a windowMs of 80 gives 3840 samples; the limits are 1 sample and 5760.
    window = std::clamp<std::int64_t>(static_cast<std::int64_t>(sampleRate * windowMs * 0.001), 1,
                                      static_cast<std::int64_t>(sampleRate * maxWindowMs * 0.001));
    warmUp = static_cast<std::int64_t>(sampleRate * warmUpMs * 0.001);

    // A power of two lets a bit mask replace the modulo. At 48000 Hz with a maxLag of 4096 and a
    // 120 ms window, 4096 + 5760 + 2400 + 2 = 12258 samples are needed, so the rings get 16384.
    std::uint64_t length = 1;
    while (length < static_cast<std::uint64_t>(maxLag + window + warmUp) + 2)
        length <<= 1;
    kickRing.assign(length, 0.0f);
    bassRing.assign(length, 0.0f);
    outRing.assign(length, 0.0f);
    mask = length - 1;
    inPos = outPos = 0;
    cursor = 0;
    outEnergy = refEnergy = 0.0;
    gains.clear();
    largest.clear();
    smallest.clear();
}

namespace
{
// Needs at least one channel, because channels[0] is read whatever count says.
void meanInto(std::vector<float>& ring, std::uint64_t mask, std::int64_t pos, const float* const* channels,
              int count, int numSamples)
{
    // In at most two contiguous pieces (before and after the ring wraps), with vector operations.
    const float scale = 1.0f / static_cast<float>(std::max(1, count));
    for (int done = 0; done < numSamples;)
    {
        // In a ring of 16384, 512 samples starting at slot 16000 are written as 384 up to the end
        // and 128 from slot 0.
        const auto at = static_cast<std::uint64_t>(pos + done) & mask;
        const int n =
            static_cast<int>(std::min<std::uint64_t>(mask + 1 - at, std::uint64_t(numSamples - done)));
        float* dest = ring.data() + at;
        if (count == 2) // the same sum and scaling as below, in one pass
        {
            const float* a = channels[0] + done;
            const float* b = channels[1] + done;
            for (int j = 0; j < n; ++j)
                dest[j] = (a[j] + b[j]) * scale;
        }
        else
        {
            juce::FloatVectorOperations::copy(dest, channels[0] + done, n);
            for (int c = 1; c < count; ++c)
                juce::FloatVectorOperations::add(dest, channels[c] + done, n);
            if (count > 1)
                juce::FloatVectorOperations::multiply(dest, scale, n);
        }
        done += n;
    }
}
} // namespace

void LowEndMeter::pushInput(const float* const* kick, int kickChannels, const float* const* bass,
                            int bassChannels, int numSamples)
{
    // Both rings are written at the same inPos before it advances, so one masked index finds the
    // kick and bass of the same moment.
    meanInto(kickRing, mask, inPos, kick, kickChannels, numSamples);
    meanInto(bassRing, mask, inPos, bass, bassChannels, numSamples);
    inPos += numSamples;
}

void LowEndMeter::pushOutput(const float* const* out, int channels, int numSamples,
                             const std::vector<HitLog::Kick>& kicks)
{
    meanInto(outRing, mask, outPos, out, channels, numSamples);
    outPos += numSamples;
    // Waits until the whole window has been rendered. Kicks are taken in list order, and where two
    // windows overlap, the shared samples count for both.
    while (cursor < kicks.size() && kicks[cursor].onset + window <= outPos)
    {
        measure(cursor, kicks[cursor].onset);
        ++cursor;
    }
}

void LowEndMeter::finish(const std::vector<HitLog::Kick>& kicks)
{
    // Call after the last pushOutput(). A kick whose onset lies at or beyond outPos has no output
    // to measure and gets no entry.
    while (cursor < kicks.size() && kicks[cursor].onset < outPos)
    {
        measure(cursor, kicks[cursor].onset);
        ++cursor;
    }
}

void LowEndMeter::measure(std::size_t index, std::int64_t onset)
{
    // An onset less than warmUp samples into the file gets a shorter warm-up, and a negative one,
    // possible after the latency is subtracted, is measured from sample 0.
    const std::int64_t from = std::max<std::int64_t>(0, onset - warmUp);
    const std::int64_t begin = std::max<std::int64_t>(0, onset);
    const std::int64_t end = std::min(onset + window, outPos);
    KickGain own;
    // The totals are summed sample by sample as before, so that the overall gain does not depend on
    // whether the per-kick values are wanted.
#if defined(__SSE2__)
    // The rendered (low lane) and the reference (high lane) chains side by side, lane for lane the same
    // arithmetic as the plain sections below.
    tarnel::BiquadPair first(design, design), second(design, design);
    const auto input = [this](std::int64_t t)
    {
        const auto at = static_cast<std::uint64_t>(t) & mask;
        const double kick = kickRing[at];
        // _mm_set_pd takes the high lane first, so the reference is the first argument and the
        // rendered sum the second.
        return _mm_set_pd(kick + double(bassRing[at]), kick + double(outRing[at]));
    };
    // Runs the filters up to the onset without summing, so their start from zero state stays out
    // of the energies. The inner min covers a window that ends before sample 0.
    for (std::int64_t t = from; t < std::min(begin, end); ++t)
        second.process(first.process(input(t)));
    __m128d total = _mm_set_pd(refEnergy, outEnergy);
    __m128d ownTotal = _mm_setzero_pd();
    for (std::int64_t t = std::max(from, begin); t < end; ++t)
    {
        const __m128d y = second.process(first.process(input(t)));
        const __m128d squared = _mm_mul_pd(y, y);
        total = _mm_add_pd(total, squared);
        ownTotal = _mm_add_pd(ownTotal, squared);
    }
    double sums[2];
    // The low lane is stored first, so sums[0] is the rendered energy and sums[1] the reference.
    _mm_storeu_pd(sums, total);
    outEnergy = sums[0];
    refEnergy = sums[1];
    _mm_storeu_pd(sums, ownTotal);
    own.outEnergy = sums[0];
    own.refEnergy = sums[1];
#else
    Section out1 = design, out2 = design, ref1 = design, ref2 = design;
    for (std::int64_t t = from; t < end; ++t)
    {
        const auto at = static_cast<std::uint64_t>(t) & mask;
        const double kick = kickRing[at];
        const double out = out2.process(out1.process(kick + double(outRing[at])));
        const double ref = ref2.process(ref1.process(kick + double(bassRing[at])));
        if (t >= begin)
        {
            outEnergy += out * out;
            refEnergy += ref * ref;
            own.outEnergy += out * out;
            own.refEnergy += ref * ref;
        }
    }
#endif
    gains.resize(index + 1);
    gains[index] = own;
    // A window with a silent reference has no meaningful gain and would otherwise crowd real kicks
    // out of the ranking.
    if (own.measured() && (keepLargest > 0 || keepSmallest > 0))
        keep(index, own.gainDb(), from, end);
}

void LowEndMeter::keepSnippets(int largestCount, int smallestCount)
{
    keepLargest = std::max(0, largestCount);
    keepSmallest = std::max(0, smallestCount);
}

void LowEndMeter::keep(std::size_t index, double gainDb, std::int64_t from, std::int64_t end)
{
    // Two short lists, each sorted best first; a window goes into either only if it ranks, so only a
    // handful of snippets is ever copied, however long the file.
    const auto ranks = [gainDb](const std::vector<Snippet>& list, int size, bool higherFirst)
    {
        // A list with room takes any window. With a size of 0 this test fails and the size check
        // below returns before back() touches an empty list.
        if (int(list.size()) < size)
            return true;
        return size > 0 && (higherFirst ? gainDb > list.back().gainDb : gainDb < list.back().gainDb);
    };
    const bool high = ranks(largest, keepLargest, true);
    const bool low = ranks(smallest, keepSmallest, false);
    if (!high && !low)
        return;

    // The samples are copied now because later pushes will overwrite the rings.
    Snippet s;
    s.index = index;
    s.gainDb = gainDb;
    s.from = from;
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(0, end - from));
    s.kick.resize(n);
    s.bassIn.resize(n);
    s.bassOut.resize(n);
    for (std::size_t j = 0; j < n; ++j)
    {
        const auto at = static_cast<std::uint64_t>(from + static_cast<std::int64_t>(j)) & mask;
        s.kick[j] = kickRing[at];
        s.bassIn[j] = bassRing[at];
        s.bassOut[j] = outRing[at];
    }

    // For a list of two holding 3 and 1 dB, a new 2 dB goes in between and the 1 dB drops off the
    // end. On equal gains the earlier kick stays ahead.
    const auto insert = [&s](std::vector<Snippet>& list, int size, bool higherFirst)
    {
        auto at = list.begin();
        while (at != list.end() && (higherFirst ? at->gainDb >= s.gainDb : at->gainDb <= s.gainDb))
            ++at;
        list.insert(at, s);
        if (int(list.size()) > size)
            list.pop_back();
    };
    if (high)
        insert(largest, keepLargest, true);
    if (low)
        insert(smallest, keepSmallest, false);
}

std::vector<LowEndMeter::Snippet> LowEndMeter::snippets() const
{
    std::vector<Snippet> all(largest);
    // A kick can rank in both lists when there are few of them; it then appears once, as one of
    // the largest.
    for (const auto& s : smallest)
        if (std::none_of(all.begin(), all.end(), [&s](const Snippet& a) { return a.index == s.index; }))
        {
            all.push_back(s);
            all.back().smallest = true;
        }
    std::stable_sort(all.begin(), all.end(),
                     [](const Snippet& a, const Snippet& b) { return a.gainDb > b.gainDb; });
    return all;
}

double LowEndMeter::KickGain::gainDb() const
{
    // The tiny offset avoids a logarithm of zero and a division by zero. Twice the reference
    // energy gives about +3 dB.
    return 10.0 * std::log10((outEnergy + 1e-20) / (refEnergy + 1e-20));
}

double LowEndMeter::gainDb() const
{
    // A ratio of summed energies, not an average of the per-kick decibels, so loud kicks weigh
    // more.
    return 10.0 * std::log10((outEnergy + 1e-20) / (refEnergy + 1e-20));
}

} // namespace tcli
