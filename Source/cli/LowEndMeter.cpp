#include "cli/LowEndMeter.h"

#include <algorithm>
#include <cmath>

namespace tcli
{

void LowEndMeter::prepare(double sampleRate, double focusHz, double windowMs, int maxLag)
{
    const double pi = 3.14159265358979323846;
    const double f = std::clamp(focusHz, 10.0, 0.45 * sampleRate);
    const double w0 = 2.0 * pi * f / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * std::sqrt(0.5));
    const double a0 = 1.0 + alpha;
    Section s;
    s.b0 = (1.0 - std::cos(w0)) / 2.0 / a0;
    s.b1 = (1.0 - std::cos(w0)) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * std::cos(w0) / a0;
    s.a2 = (1.0 - alpha) / a0;
    kickFilter = refFilter = outFilter = Lowpass{s, s};

    std::uint64_t length = 1;
    while (length < static_cast<std::uint64_t>(maxLag) + 2)
        length <<= 1;
    kickLow.assign(length, 0.0);
    refLow.assign(length, 0.0);
    mask = length - 1;
    inPos = outPos = 0;
    window = std::max<std::int64_t>(1, static_cast<std::int64_t>(sampleRate * windowMs * 0.001));
    cursor = 0;
    outEnergy = refEnergy = 0.0;
}

void LowEndMeter::pushInput(const float* kickMono, const float* bassMono, int numSamples)
{
    for (int i = 0; i < numSamples; ++i, ++inPos)
    {
        const auto at = static_cast<std::uint64_t>(inPos) & mask;
        kickLow[at] = kickFilter.process(kickMono[i]);
        refLow[at] = refFilter.process(double(kickMono[i]) + double(bassMono[i]));
    }
}

void LowEndMeter::pushOutput(const float* outMono, int numSamples, const std::vector<HitLog::Kick>& kicks)
{
    for (int i = 0; i < numSamples; ++i, ++outPos)
    {
        // The sum is linear, so low-passing kick and output separately and adding equals low-passing
        // their sum.
        const double out = outFilter.process(outMono[i]);
        while (cursor < kicks.size() && kicks[cursor].onset + window <= outPos)
            ++cursor;
        if (cursor < kicks.size() && kicks[cursor].onset <= outPos)
        {
            const auto at = static_cast<std::uint64_t>(outPos) & mask;
            const double sum = kickLow[at] + out;
            outEnergy += sum * sum;
            refEnergy += refLow[at] * refLow[at];
        }
    }
}

double LowEndMeter::gainDb() const
{
    return 10.0 * std::log10((outEnergy + 1e-20) / (refEnergy + 1e-20));
}

} // namespace tcli
