#pragma once

#include "tarnel/Biquad.h"
#include "tarnel/Correction.h"
#include "tarnel/CorrectionPlayer.h"
#include "tarnel/HitMark.h"
#include "tarnel/KickTrigger.h"
#include "tarnel/Params.h"
#include "tarnel/PhaseSplitter.h"
#include "tarnel/WindowAnalysis.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tarnel
{

/** The alignment engine: splits the bass into I/Q, detects kicks (and bass note events) on the
    sidechain's low band, estimates a rotation and time shift per analysis window and applies it,
    cross-faded, behind a constant latency.

    Thread contract: prepare() and process() run on one thread at a time (the owner's). Other threads
    only read the published telemetry below (atomics). process() never allocates, locks or waits. */
class Core
{
public:
    static constexpr int historySize = 48;
    static constexpr int hitTableSize = 256;
    static constexpr int fifoSize = 16;
    /** The highest rate the engine runs at (the renderer's highest stem rate); a faster host gets the
        engine of this rate. Plug-in descriptions that must name the largest latency ahead of any rate
        (LV2's latency port) give latencyFor(maxSampleRate). */
    static constexpr double maxSampleRate = 768000.0;

    using Window = WindowAnalysis::Window;
    using Correction = tarnel::Correction;
    using QueuedCorrection = CorrectionPlayer::Queued;
    using FadeSource = CorrectionPlayer::FadeSource;
    static constexpr int maxFadeSources = CorrectionPlayer::maxFadeSources;
    static_assert(fifoSize == CorrectionPlayer::windowsQueued,
                  "as many windows wait to play as to be analysed");
    static_assert(HitMark::maxParts == WindowAnalysis::maxParts &&
                      CorrectionPlayer::maxParts == WindowAnalysis::maxParts,
                  "one count of parts");

    using Biquad = tarnel::Biquad;

    Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    /** The latency that prepare() at this rate gives, without preparing anything. Everything that reports
        Tarnel's latency to a host takes it from here. */
    static std::int32_t latencyFor(double sampleRate) noexcept;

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
    // Test-only view of the private working state (defined by the engine tests, nowhere else).
    friend struct CoreInspector;

    // The lengths that follow from the rate: Window, Max Shift and Smooth at their largest, and the latency.
    struct Limits
    {
        std::int32_t maxWindow, maxShift, maxSmooth, latency;
    };
    static Limits limitsFor(double sampleRate) noexcept;
    void designLowpass(double focusHz) noexcept;
    void detectKick(const BlockConstants& bc) noexcept;
    void followNotes(const BlockConstants& bc, float bassLow) noexcept;
    // Analyses a due window and commits its decision: published read-outs, the queue, the kick's hit.
    void analyse(const Window& w, const BlockConstants& bc) noexcept;
    WindowAnalysis::Rings lowBands() const noexcept;
    void appendPending(const Window& w) noexcept;
    // The front end of a chunk: each channel through its splitter into the I/Q rings, and the sums over
    // channels and the sidechain mean that the low bands take.
    void splitChunk(const float* const* input, int nc, const float* const* sidechain, int sc, int offset,
                    int count) noexcept;

    // Blocks are worked in chunks: the splitters run over a chunk with their state in registers, then the
    // per-sample stages follow. Nothing downstream reads a ring sample before its own time.
    static constexpr int chunkSize = 64;
    std::array<double, chunkSize> chunkIn{}, chunkI{}, chunkQ{}, chunkSumI{}, chunkSumQ{}, chunkKick{};
    std::array<double, chunkSize> pairIn{}, pairI{}, pairQ{}; // the second channel of a pair

    std::vector<PhaseSplitter> splitters;
    std::array<Biquad, 6> lowpass{};
    float lastFocusHz = -1.0f;
    std::int32_t maxWindow = 0, maxShift = 0, maxSmooth = 0, latency = 0;
    std::uint64_t ringMask = 0;
    std::vector<std::vector<float>> ringI, ringQ;
    std::vector<float> kickLow, bassLowI, bassLowQ;
    WindowAnalysis analysis;
    KickTrigger::Envelopes envelopes;
    double kickEnvFast = 0.0, kickEnvSlow = 0.0;
    KickTrigger kickTrigger;
    std::int64_t sampleCount = 0;
    std::array<Window, fifoSize> pending{};
    std::int32_t pendingCount = 0, pendingHead = 0;
    CorrectionPlayer player;
    double bassEnvFast = 0.0, bassEnvSlow = 0.0, prevBassLow = 0.0, periodEstimate = 0.0;
    bool noteArmed = true;
    std::int64_t lastNoteAt = 0;
    std::int64_t lastCrossingAt = -1;
    std::int32_t periodMisses = 0;
};

} // namespace tarnel
