#pragma once

#include "tarnel/HitMark.h"
#include "tarnel/Params.h"
#include "tarnel/PhaseSplitter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace plain
{
using tarnel::HitMark;
using tarnel::Params;
using tarnel::PhaseSplitter;

/** The engine written plainly, one sample at a time through every stage, as it was before it was tuned
    for speed. The engine must match it bit for bit: output, telemetry and hit marks. Test-only. */
class PlainCore
{
public:
    static constexpr int historySize = 48;
    static constexpr int hitTableSize = 256;
    static constexpr int fifoSize = 16;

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

    struct Correction
    {
        double cosine = 1.0;
        double sine = 0.0;
        std::int32_t shift = 0;
    };

    /** One read position of the sound a crossfade starts from, with its fixed share of that sound. */
    struct FadeSource
    {
        std::int32_t shift = 0;
        double weight = 1.0;
    };
    // A fade that interrupts another starts from the mix then sounding, which adds one read position.
    // The detectors space their events so that at most two fades overlap (a note event just before a
    // kick): two sources suffice, four leave room.
    static constexpr int maxFadeSources = 4;

    struct QueuedCorrection
    {
        std::int64_t applyAt = 0;
        double cosine = 1.0;
        double sine = 0.0;
        std::int32_t shift = 0;
        bool laterPart = false;
        std::int32_t glide = 0; // samples; 0 glides over Smooth
    };
    // Up to four parts per window, for as many windows as wait to be analysed.
    static constexpr int maxParts = 4;
    static constexpr int queueSize = fifoSize * maxParts;

    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;

        double process(double x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    PlainCore();
    PlainCore(const PlainCore&) = delete;
    PlainCore& operator=(const PlainCore&) = delete;

    /** Sizes and resets the engine. Allocates; never concurrent with process(). */
    void prepare(double sampleRate, int numChannels);

    /** Processes one block; input and output may be the same arrays. Real-time safe. */
    void process(const float* const* input, float* const* output, int numChannels,
                 const float* const* sidechain, int numSidechain, int numSamples) noexcept;

    // Published telemetry (written by the engine's thread, read by any thread).
    std::atomic<float> lastRotationDeg{0.0f};
    std::atomic<float> lastShiftMs{0.0f};
    std::atomic<float> lastGainDb{0.0f};
    std::atomic<std::int32_t> kickCount{0};
    std::array<std::atomic<float>, historySize> historyDeg{};
    std::atomic<std::int32_t> historyCount{0};
    std::atomic<float> kickPeak{0.0f};
    std::array<HitMark, hitTableSize> hits{};
    std::atomic<std::int32_t> hitCount{0};

    double sampleRate = 48000.0;
    std::int32_t numChannels = 2;

    /** Written by the owner before each process() call; read once per block. */
    Params params;

    // Read-only views for the owner and tests.
    std::int32_t getLatency() const noexcept { return latency; }
    std::int32_t getMaxWindow() const noexcept { return maxWindow; }
    std::int32_t getMaxShift() const noexcept { return maxShift; }
    std::int32_t getMaxSmooth() const noexcept { return maxSmooth; }
    std::uint64_t getRingLength() const noexcept { return ringMask + 1; }
    const std::vector<PhaseSplitter>& getSplitters() const noexcept { return splitters; }
    std::int64_t getSampleCount() const noexcept { return sampleCount; }

    /** Block constants derived from params at the start of the last block (exposed for tests). */
    struct BlockConstants
    {
        double threshold = 0.0;
        std::int32_t window = 8;
        std::int32_t shiftRange = 0;
        std::int32_t crossfade = 1;
        std::int32_t refractory = 0;
        std::int32_t preRoll = 0;
        std::int32_t mode = 0;
        double amount = 1.0; // limited to 0..1
        bool follow = false;
        std::int32_t segments = 1; // limited to 1..4
    };
    BlockConstants deriveBlockConstants() const noexcept;

private:
    void designLowpass(double focusHz) noexcept;
    void detectKick(const BlockConstants& bc) noexcept;
    void followNotes(const BlockConstants& bc, float bassLow) noexcept;
    void analyse(const Window& w, const BlockConstants& bc) noexcept;
    // Plain correlation straight from the rings: the reference the fast path below must match bit for bit.
    void correlate(std::int64_t onset, int window, int lag, int step, double& cI, double& cQ) const noexcept;
    // Copies the window (kick) and the window widened by maxShift on both sides (bass I and Q, interleaved)
    // out of the rings into contiguous scratch, so the lag search runs without masking.
    void unwrapWindow(std::int64_t onset, int window) noexcept;
    // Correlations of the unwrapped window at 'count' lags (each within +-maxShift), every 'step'-th sample.
    // Several lags run side by side, each with its own sum in the plain order, so results equal correlate().
    void correlateMany(const int* lags, int count, int window, int step, double* cI,
                       double* cQ) const noexcept;
    template <int N>
    void correlateLags(const int* lags, int window, int step, double* cI, double* cQ) const noexcept;
    void appendPending(const Window& w) noexcept;
    // Starts a queued correction's crossfade from what is sounding now. Returns false, starting nothing,
    // when the sound of the moment needs more read positions than fadeFrom holds.
    bool startCorrection(const QueuedCorrection& q, int crossfade) noexcept;
    double fadeWeight() const noexcept;
    double fadeAngle(double weight) const noexcept;

    std::vector<PhaseSplitter> splitters;
    std::array<Biquad, 6> lowpass{};
    float lastFocusHz = -1.0f;
    std::int32_t maxWindow = 0, maxShift = 0, maxSmooth = 0, latency = 0;
    std::uint64_t ringMask = 0;
    std::vector<std::vector<float>> ringI, ringQ;
    std::vector<float> kickLow, bassLowI, bassLowQ;
    std::vector<double> scratchKick, scratchBass;
    double attackCoef = 0.0, releaseCoef = 0.0, slowCoef = 0.0;
    double kickEnvFast = 0.0, kickEnvSlow = 0.0;
    bool kickArmed = true;
    std::int64_t sampleCount = 0;
    std::int64_t lastKickAt = 0;
    std::array<Window, fifoSize> pending{};
    std::int32_t pendingCount = 0, pendingHead = 0;
    std::array<QueuedCorrection, queueSize> queued{};
    std::int32_t queuedCount = 0, queuedHead = 0;
    Correction previous, current;
    bool fading = false;
    std::int32_t fadePos = 0, fadeLen = 1;
    // What a running fade starts from: previous's angle on these read positions. One source, at
    // previous.shift with weight 1, unless the fade interrupted another one.
    std::array<FadeSource, maxFadeSources> fadeFrom{};
    std::int32_t fadeFromCount = 1;
    double bassEnvFast = 0.0, bassEnvSlow = 0.0, prevBassLow = 0.0, periodEstimate = 0.0;
    bool noteArmed = true;
    std::int64_t lastNoteAt = 0;
    std::int64_t lastCrossingAt = -1;
    std::int32_t periodMisses = 0;
};

} // namespace plain
