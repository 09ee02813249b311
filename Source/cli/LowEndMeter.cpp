/*
 * Compares the low-frequency energy of kick plus rendered bass with that of kick plus input bass,
 * in a window after each kick. Mono mixes of the recent signals are held in three rings, and once
 * the output covers a kick's window, that stretch is filtered afresh and added to two running
 * sums. prepare comes first, input has to be pushed before the output that matches it, and finish
 * takes the kicks left at the end.
 */
#include "cli/LowEndMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tcli
{

void LowEndMeter::prepare(double sampleRate, double focusHz, double windowMs, int maxLag)
{
    const double pi = 3.14159265358979323846;
    // The upper limit keeps the cutoff below half the sample rate, where the filter design stops
    // being valid.
    const double f = std::clamp(focusHz, 10.0, 0.45 * sampleRate);
    const double w0 = 2.0 * pi * f / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * std::sqrt(0.5));
    const double a0 = 1.0 + alpha;
    design = {};
    design.b0 = (1.0 - std::cos(w0)) / 2.0 / a0;
    design.b1 = (1.0 - std::cos(w0)) / a0;
    design.b2 = design.b0;
    design.a1 = -2.0 * std::cos(w0) / a0;
    design.a2 = (1.0 - alpha) / a0;

    window = std::clamp<std::int64_t>(static_cast<std::int64_t>(sampleRate * windowMs * 0.001), 1,
                                      static_cast<std::int64_t>(sampleRate * maxWindowMs * 0.001));
    warmUp = static_cast<std::int64_t>(sampleRate * warmUpMs * 0.001);

    // A power of two lets a mask replace the modulo. The ring spans the lag, the window and the
    // warm-up together, because measuring looks that far back from the newest input; a sum of
    // 10002 gives 16384.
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
}

namespace
{
void meanInto(std::vector<float>& ring, std::uint64_t mask, std::int64_t pos, const float* const* channels,
              int count, int numSamples)
{
    // In at most two contiguous pieces (before and after the ring wraps), with vector operations.
    const float scale = 1.0f / static_cast<float>(std::max(1, count));
    for (int done = 0; done < numSamples;)
    {
        const auto at = static_cast<std::uint64_t>(pos + done) & mask;
        // Stops at the ring's end. With a ring of 8, position 6 and 5 samples, the first piece
        // writes 2 at index 6 and the second 3 at index 0.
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
    meanInto(kickRing, mask, inPos, kick, kickChannels, numSamples);
    meanInto(bassRing, mask, inPos, bass, bassChannels, numSamples);
    inPos += numSamples;
}

void LowEndMeter::pushOutput(const float* const* out, int channels, int numSamples,
                             const std::vector<HitLog::Kick>& kicks)
{
    meanInto(outRing, mask, outPos, out, channels, numSamples);
    outPos += numSamples;
    // cursor only moves forward and stops at the first unfinished window, so kicks must be ordered
    // by onset and the list may only grow at its end.
    while (cursor < kicks.size() && kicks[cursor].onset + window <= outPos)
        measure(kicks[cursor++].onset);
}

void LowEndMeter::finish(const std::vector<HitLog::Kick>& kicks)
{
    // Takes the kicks whose window runs past the last output sample; measure cuts it there.
    while (cursor < kicks.size() && kicks[cursor].onset < outPos)
        measure(kicks[cursor++].onset);
}

void LowEndMeter::measure(std::int64_t onset)
{
    const std::int64_t from = std::max<std::int64_t>(0, onset - warmUp);
    const std::int64_t begin = std::max<std::int64_t>(0, onset);
    const std::int64_t end = std::min(onset + window, outPos);
    // Each kick starts with fresh filter states. The samples before the onset let the filters
    // settle and are left out of the energy.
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
        }
    }
}

double LowEndMeter::gainDb() const
{
    // The small constants avoid a division by zero and the logarithm of zero; with nothing
    // measured the result is 0 dB. Twice the reference energy gives about 3 dB.
    return 10.0 * std::log10((outEnergy + 1e-20) / (refEnergy + 1e-20));
}

} // namespace tcli
