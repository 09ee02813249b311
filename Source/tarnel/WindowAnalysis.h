#pragma once

#include "tarnel/Correction.h"
#include "tarnel/Params.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tarnel
{

/** The analysis of one window: from the low-band rings of kick and bass it finds the rotation and time
    shift that make the two add up best, scaled by Amount, and whether a note event's window should
    replace the correction that will be in force. It only reads the rings and decides; the engine
    publishes and queues the result.

    prepare() allocates; analyse() never does and runs on the engine's thread. */
class WindowAnalysis
{
public:
    /** An analysis window as scheduled by the detectors. */
    struct Window
    {
        std::int64_t onset = 0;
        std::int64_t due = 0;
        std::int32_t hitIndex = -1; // -1 for a note event
        // Window and shift range in force when the window was scheduled: the analysis never reads
        // beyond them, so samples that have not arrived yet are never used when Window or Max Shift
        // grow while the window waits.
        std::int32_t window = 0;
        std::int32_t shiftRange = 0;
    };

    /** The three low-band rings (one length, a power of two) the analysis reads. */
    struct Rings
    {
        const float* kick = nullptr;
        const float* bassI = nullptr;
        const float* bassQ = nullptr;
        std::uint64_t mask = 0;
    };

    /** The settings of the block in which the window became due. */
    struct Settings
    {
        std::int32_t window = 8;
        std::int32_t shiftRange = 0;
        bool polarity = false;
        double amount = 1.0;       // 0..1
        std::int32_t segments = 1; // 1..maxParts; only kick windows outside Polarity use more than 1
    };

    /** A kick's low end falls in pitch through the window while the bass keeps its own, so the rotation
        that lines them up drifts: the window can be cut into up to four parts, each with a rotation of
        its own and the window's one shift. Each part's rotation stays near the window's one rotation (within
        90 degrees with two parts, 12 with three, 8 with four), so that a held note is not warbled. */
    static constexpr int maxParts = tarnel::maxParts;
    /** Where part p (1 <= p < parts) begins, in samples after the onset, for a window of W samples.
        Part 0 begins at 0. Boundaries rise strictly for any W >= 8. */
    static std::int32_t partStart(int parts, int p, int W) noexcept;
    /** The length of the glide that ends where part p begins, for a Smooth of 'crossfade' samples: the first
        part's is Smooth; a later part's is twice Smooth, within the part before it, and never less than
        Smooth. A longer glide bends a held note less. */
    static std::int32_t partGlide(int parts, int p, int W, int crossfade) noexcept;

    /** What the analysis decided. Nothing is to be applied unless 'apply' is set. */
    struct Decision
    {
        bool apply = false;
        double angle = 0.0; // radians, after Amount
        Correction correction;
        double gainDb = 0.0; // of the full correction, before Amount
        // The parts: 1, or Segments for a kick's window. Part 0 is 'angle' and 'correction' above; each
        // later part begins at partStart[p] samples after the onset, with the same shift.
        std::int32_t parts = 1;
        std::array<double, maxParts> partAngle{};
        std::array<std::int32_t, maxParts> partStart{};
    };

    /** Sizes the scratch for windows up to maxWindow and shifts up to maxShift samples. */
    void prepare(int maxWindow, int maxShift);

    /** Analyses a window whose samples are all in the rings. 'reference' is the correction that will be in
        force when the window plays; a note event's window replaces it only when it clearly helps. */
    Decision analyse(const Rings& rings, const Window& win, const Settings& settings,
                     const Correction& reference) noexcept;

    // Plain correlation straight from the rings: the reference the fast path below must match bit for bit.
    void correlate(const Rings& rings, std::int64_t onset, int window, int lag, int step, double& cI,
                   double& cQ) const noexcept;
    // Copies the window (kick) and the window widened by maxShift on both sides (bass I and Q, interleaved)
    // out of the rings into contiguous scratch, so the lag search runs without masking.
    void unwrapWindow(const Rings& rings, std::int64_t onset, int window) noexcept;
    // Correlations of the unwrapped window at 'count' lags (each within +-maxShift), every 'step'-th sample.
    // Several lags run side by side, each with its own sum in the plain order, so results equal correlate().
    void correlateMany(const int* lags, int count, int window, int step, double* cI,
                       double* cQ) const noexcept;

private:
    // The window's energies: kick, kick times bass (in phase, lag 0), and bass.
    struct Energies
    {
        double kk = 0.0, kb = 0.0, bb = 0.0;
    };
    // A lag and the kick-to-bass correlation there.
    struct Lag
    {
        int d = 0;
        double cI = 0.0, cQ = 0.0;
    };
    Energies energies(int window) const noexcept;
    // The lag within +-S that correlates best (in Polarity mode, in phase or opposed only), coarse then fine.
    Lag searchLag(int window, int S, bool polarity) const noexcept;
    // Each part's aligning rotation at lag D into partTheta and its start into the decision; returns the
    // window's aligned correlation with every part at its own rotation.
    double splitIntoParts(int parts, int window, int D, double theta, Decision& decision,
                          std::array<double, maxParts>& partTheta) const noexcept;
    // Whether a note event's proposed correction clearly beats the one that will be in force.
    bool noteEventHelps(const Window& win, int window, const Energies& e, const Correction& reference,
                        const Correction& proposed) const noexcept;

    template <int N>
    void correlateLags(const int* lags, int window, int step, double* cI, double* cQ) const noexcept;

    std::int32_t maxShift = 0;
    std::vector<double> scratchKick, scratchBass;
};

} // namespace tarnel
