#pragma once

#include "tarnel/Params.h"

#include <cstddef>
#include <vector>

/* The engine passes Learn makes over a recording, and what it measures on them. A pass is a fresh engine run
   over the whole recording, or the engine's kick decision alone; a measure is the low band's energy over the
   windows of the kicks. Kept apart from Learn's stages so that each stage reads as what it decides, and each
   pass and measure is written once. */

namespace tarnel::learn_detail
{

/** One fresh engine (one channel) over the whole recording plus the latency tail. The sidechain is kick
    when useKick, silence otherwise. Returns bass.size() + latency output samples; appends the onsets of
    detected kicks (recording samples, detection order) to hitsOut when given. */
std::vector<float> run(const std::vector<float>& kick, const std::vector<float>& bass, double sampleRate,
                       Params params, bool useKick, std::vector<int>* hitsOut);

/** The kick onsets (recording samples, in detection order) that run() with each of these settings would
    report, found in one pass: the kick's low band and envelopes are computed once and drive one engine
    kick decision per setting; no bass, no correction. Every setting must have the same focusHz and Note
    Follow off, as Learn's detection passes do. */
std::vector<std::vector<int>> detectKicks(const std::vector<float>& kick, std::size_t length,
                                          double sampleRate, const std::vector<Params>& settings);

/** Where the energy of an output is measured: the low band at focusHz of (output + kick delayed by the
    engine's latency), over the first windowSamples after each kick. */
struct EnergyBand
{
    int latency = 0;
    int windowSamples = 0;
    double focusHz = 0.0;
    double sampleRate = 0.0;
};

/** The band's energy of one whole output, kept per sample so that it can be summed over any list of
    kicks: Learn's uncorrected baseline, measured over each corrected run's own kicks. */
class WindowEnergy
{
public:
    WindowEnergy(const std::vector<float>& output, const std::vector<float>& kick, const EnergyBand& band);

    /** The energy over the windows of these kicks (recording samples, in order). */
    double over(const std::vector<int>& hits) const;

private:
    std::vector<double> squares; // filtered x[t]^2 over the whole output
    EnergyBand band;
};

/** A corrected run and its measure: the kicks it detected and the band's energy over their windows. */
struct WindowedRun
{
    std::vector<int> hits;
    double energy = 0.0;
};

/** One engine run with the kick on the sidechain, measured while its output streams by, without keeping
    it. Equal to WindowEnergy(run(..., true, &hits), kick, band).over(hits), summed in the same order. */
WindowedRun runWindowed(const std::vector<float>& kick, const std::vector<float>& bass, Params params,
                        const EnergyBand& band);

} // namespace tarnel::learn_detail
