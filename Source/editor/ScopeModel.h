#pragma once

#include "tarnel/HitMark.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tarnel
{
class Core;
class ScopeBuffer;
} // namespace tarnel

/** The scope's state and logic without pixels: which stretch of the capture buffer is held as a
    snapshot, which part of it is visible, when it follows new hits (live) and when it stands still
    (frozen), and every navigation step. ScopeView draws it and turns mouse input into these calls.

    Positions are absolute sample numbers on the capture buffer's output time line. Message thread only;
    the buffer's counters and the hit table are atomics written by the audio thread. */
class ScopeModel
{
public:
    /** A hit's window in parts, each with its own rotation: part p begins fromMs[p] after the onset
        (part 0 at the onset) and turns the bass by deg[p]. */
    struct HitParts
    {
        int count = 1;
        std::array<float, tarnel::HitMark::maxParts> fromMs{};
        std::array<float, tarnel::HitMark::maxParts> deg{};
    };

    /** One capture, built whole and then moved in, so paint never sees a half-built one. */
    struct Snap
    {
        std::int64_t start = 0;
        std::int32_t count = 0;
        double sampleRate = 48000.0;
        std::vector<float> kick, bassIn, bassOut;
        std::vector<float> kickLow, bassInLow, bassOutLow;
    };

    /** Oldest part of the rings that can still be trusted behind the written count. */
    static constexpr std::int64_t readableSpan = 1572864;
    static constexpr double defaultSpanMs = 200.0;
    static constexpr double minSpanMs = 5.0;
    static constexpr double maxSpanMs = 1000.0;
    static constexpr double minFrozenLength = 32.0;
    static constexpr int panThresholdPx = 3;

    ScopeModel(const tarnel::ScopeBuffer& buffer, const tarnel::Core& core,
               const std::atomic<float>& focusHz);

    /** Second-order low-pass (Butterworth Q) run forwards then backwards: no delay. */
    static std::vector<float> zeroPhase(const std::vector<float>& input, double cutoffHz, double sampleRate);

    /** Replaces the snapshot with samples [from, to), as far as they are readable. */
    void capture(long long from, long long to);

    /** The 30 Hz step: drops everything on a new buffer generation, then (when live) follows the newest
        complete hit, or the live signal while no hit exists. Returns false when frozen (nothing to draw
        anew). */
    bool tick();

    void setFrozen(bool shouldFreeze);
    void fitView();

    /** Zoom by z (< 1 zooms in) from the buttons: live changes the span and ticks, frozen keeps the centre.
     */
    void zoom(double z);
    /** Wheel or pinch zoom by z around anchor (0..1 across the plot): the sample there stays put. */
    void zoomAt(double z, double anchor);
    /** Horizontal scroll while frozen, in wheel units. */
    void scroll(double deltaX);

    /** Start of a press; insidePlot decides whether the following drag may pan. */
    void press(bool insidePlot);
    /** A drag step dx pixels from the press over a plot plotWidth wide. Small moves are ignored until
        they reach panThresholdPx; the first real move freezes. Returns true when the view moved. */
    bool drag(int dx, double plotWidth);

    /** Keeps viewStart inside the snapshot. */
    void clampView();

    /** Number of usable hit-table slots and the position in one (-1 when empty). */
    int hitSlots() const;
    std::int64_t hitPosition(int slot) const;
    bool hitComputed(int slot) const;
    float hitRotationDeg(int slot) const;
    float hitShiftMs(int slot) const;
    /** The parts of a hit whose analysis is committed; a single part (the whole window) until then. */
    HitParts hitParts(int slot) const;
    /** The hit inside the snapshot nearest to target (the lower slot wins a tie), or -1. */
    std::int64_t nearestHit(double target) const;

    Snap snap;
    bool frozen = false;
    bool panning = false;
    double viewStart = 0.0;
    double viewLength = 0.0;
    double panAnchor = 0.0;
    double liveSpanMs = defaultSpanMs;
    std::int64_t lastHitPos = -1;
    std::int64_t lastSpan = 0;
    int seenGeneration = -1;

private:
    void zoomLive(double z);
    void capLengthToSnapshot();

    const tarnel::ScopeBuffer& buffer;
    const tarnel::Core& core;
    const std::atomic<float>& focusHz;
    bool pressInPlot = false;
};
