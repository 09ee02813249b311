#pragma once

#include "cli/report/HitLog.h"
#include "tarnel/Core.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tcli
{

/** Measures what the render did to the low end where it matters: the energy of kick + bass, low-passed
    at Focus (two RBJ sections), over the analysis window after each kick, once with the rendered bass
    and once with the untouched input bass. The ratio in dB is the low-end gain (positive: kick and bass
    cancel less than before).

    Only the windows are filtered, each from a zero state started warmUpMs before it (the filter settles
    in a few milliseconds even at the lowest Focus), so the cost follows the kicks, not the file length.

    Streams: pushInput() sees input samples in order, pushOutput() the aligned output samples in order,
    never more than maxLag samples behind the input. The kick list only has to be complete up to the
    output position reached, which holds because the engine detects a kick long before it leaves. */
class LowEndMeter
{
public:
    static constexpr double warmUpMs = 50.0;
    static constexpr double maxWindowMs = 120.0;

    /** The energies of one kick's window; the gain is undefined (measured() false) for a silent window. */
    struct KickGain
    {
        double outEnergy = 0.0, refEnergy = 0.0;
        bool measured() const { return refEnergy > 0.0; }
        double gainDb() const;
    };

    /** One kick's stretch of the three mono signals on the input time line, from warmUpMs before the
        onset to the end of its window, as the meter saw them (unfiltered), kept for pictures. */
    struct Snippet
    {
        std::size_t index = 0; // in the kick list
        bool smallest = false; // kept for the smallest gain only, not among the largest
        double gainDb = 0.0;
        std::int64_t from = 0; // input sample of the first value
        std::vector<float> kick, bassIn, bassOut;
    };

    /** Allocates; maxLag is the largest distance between input and output positions. */
    void prepare(double sampleRate, double focusHz, double windowMs, int maxLag);

    /** Takes the channel means (as the processor forms its mono signals) of the next input samples. */
    void pushInput(const float* const* kick, int kickChannels, const float* const* bass, int bassChannels,
                   int numSamples);
    /** Takes the channel mean of the next output samples and measures the windows they complete. */
    void pushOutput(const float* const* out, int channels, int numSamples,
                    const std::vector<HitLog::Kick>& kicks);

    /** Measures the windows that the end of the file cut short. */
    void finish(const std::vector<HitLog::Kick>& kicks);

    /** True once at least one kick window has been measured with some energy in it. */
    bool measured() const { return refEnergy > 0.0; }
    double gainDb() const;

    /** One entry per kick measured so far, in kick order (kicks the end of the file left unmeasured have
        none). */
    const std::vector<KickGain>& kickGains() const { return gains; }

    /** Keeps the snippets of the largest kicks with the largest and the smallest kicks with the smallest
        gain (0 and 0, the default, keeps none); stays set across prepare(). */
    void keepSnippets(int largest, int smallest);

    /** The kept snippets, each kick once, largest gain first. */
    std::vector<Snippet> snippets() const;

private:
    // The engine's own low-pass section, so the report measures the band the engine analyses.
    using Section = tarnel::Core::Biquad;

    void measure(std::size_t index, std::int64_t onset);
    void keep(std::size_t index, double gainDb, std::int64_t from, std::int64_t end);

    Section design;
    std::vector<float> kickRing, bassRing, outRing; // on the input time line
    std::uint64_t mask = 0;
    std::int64_t inPos = 0, outPos = 0;
    std::int64_t window = 0, warmUp = 0;
    std::size_t cursor = 0;
    double outEnergy = 0.0, refEnergy = 0.0;
    std::vector<KickGain> gains;
    int keepLargest = 0, keepSmallest = 0;
    std::vector<Snippet> largest, smallest; // largest gain first; smallest gain first
};

} // namespace tcli
