#pragma once

#include "cli/HitLog.h"

#include <cstdint>
#include <vector>

namespace tcli
{

/** Measures what the render did to the low end where it matters: the energy of kick + bass, low-passed
    at Focus (two RBJ sections), over the analysis window after each kick, once with the rendered bass
    and once with the untouched input bass. The ratio in dB is the low-end gain (positive: kick and bass
    cancel less than before).

    Streams: pushInput() sees input samples in order, pushOutput() the aligned output samples in order,
    never more than ringSpan() samples behind the input. The kick list only has to be complete up to the
    output position reached, which holds because the engine detects a kick long before it leaves. */
class LowEndMeter
{
public:
    /** Allocates; maxLag is the largest distance between input and output positions. */
    void prepare(double sampleRate, double focusHz, double windowMs, int maxLag);

    void pushInput(const float* kickMono, const float* bassMono, int numSamples);
    void pushOutput(const float* outMono, int numSamples, const std::vector<HitLog::Kick>& kicks);

    /** True once at least one kick window has been measured with some energy in it. */
    bool measured() const { return refEnergy > 0.0; }
    double gainDb() const;

private:
    struct Section
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
        double process(double x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    struct Lowpass
    {
        Section a, b;
        double process(double x) noexcept { return b.process(a.process(x)); }
    };

    Lowpass kickFilter, refFilter, outFilter;
    std::vector<double> kickLow, refLow; // rings on the input time line
    std::uint64_t mask = 0;
    std::int64_t inPos = 0, outPos = 0;
    std::int64_t window = 0;
    std::size_t cursor = 0;
    double outEnergy = 0.0, refEnergy = 0.0;
};

} // namespace tcli
