#pragma once

#include "tarnel/Correction.h"
#include "tarnel/Params.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Called once per sample from the engine's loop; inlined there they keep their state in registers.
#if defined(__GNUC__)
#define TARNEL_PLAYER_INLINE inline __attribute__((always_inline))
#else
#define TARNEL_PLAYER_INLINE inline
#endif

namespace tarnel
{

/** Plays the committed corrections: a queue of corrections waiting for their time, and the glide into
    each one. A glide follows a smoothstep over the Smooth time (or the correction's own glide time, which
    a window's later parts carry), turning the angle along the shorter arc
    and crossfading between read positions when the shift changes. A glide that interrupts another
    starts from what is sounding at that moment, so that nothing jumps.

    Runs on the engine's thread only; never allocates. */
class CorrectionPlayer
{
public:
    /** Windows that may wait at once, each with up to maxParts corrections. */
    static constexpr int windowsQueued = 16;
    static constexpr int maxParts = tarnel::maxParts;
    static constexpr int queueSize = windowsQueued * maxParts;

    /** A committed correction and the read position (input sample playing) at which its glide starts. */
    struct Queued
    {
        std::int64_t applyAt = 0;
        double cosine = 1.0;
        double sine = 0.0;
        std::int32_t shift = 0;
        bool laterPart = false; // a later part of a window, after its first
        std::int32_t glide = 0; // samples; 0 glides over the Smooth of the block it starts in
    };

    /** One read position of the sound a glide starts from, with its fixed share of that sound. */
    struct FadeSource
    {
        std::int32_t shift = 0;
        double weight = 1.0;
    };
    // A glide that interrupts another starts from the mix then sounding, which adds one read position.
    // The parts of a window and note events can interrupt glides in a chain; a correction that would
    // need more read positions than this waits for the running glide to end (start() returns false).
    static constexpr int maxFadeSources = 4;

    /** Back to the identity, nothing queued, no glide. */
    void reset() noexcept;

    std::int32_t queuedCount() const noexcept { return count; }
    /** Whether a window of this many parts may be queued: room for windowsQueued windows of its size. */
    bool hasRoom(int parts = 1) const noexcept { return count + parts <= windowsQueued * parts; }
    /** Appends a correction; the caller checks hasRoom(). A window decided later replaces the later parts
        of an earlier window that would start at or after it (a note change inside a kick's window). */
    void push(const Queued& q) noexcept
    {
        dropSupersededParts(q.applyAt);
        queue[static_cast<std::size_t>((head + count) % queueSize)] = q;
        ++count;
    }
    /** The correction that will be in force once everything queued has played. */
    Correction finalCorrection() const noexcept
    {
        if (count == 0)
            return current;
        const auto& q = queue[static_cast<std::size_t>((head + count - 1) % queueSize)];
        return {q.cosine, q.sine, q.shift};
    }

    /** Starts every queued correction whose time has come at read position readPos. */
    TARNEL_PLAYER_INLINE void startDue(std::int64_t readPos, int crossfade) noexcept
    {
        while (count > 0 && queue[static_cast<std::size_t>(head)].applyAt <= readPos)
        {
            // A correction that cannot start from the sound of the moment waits for the running glide.
            if (!start(queue[static_cast<std::size_t>(head)], crossfade))
                break;
            head = (head + 1) % queueSize;
            --count;
        }
    }

    /** Writes output sample n of nc channels from the I/Q rings at read position readPos, and advances
        the glide. */
    TARNEL_PLAYER_INLINE void play(const std::vector<std::vector<float>>& ringI,
                                   const std::vector<std::vector<float>>& ringQ, std::uint64_t ringMask,
                                   std::int64_t readPos, float* const* output, int nc, int n) noexcept;

private:
    friend struct CoreInspector;

    // Removes queued later parts from the back that start at or after applyAt.
    void dropSupersededParts(std::int64_t applyAt) noexcept
    {
        while (count > 0)
        {
            const auto& last = queue[static_cast<std::size_t>((head + count - 1) % queueSize)];
            if (!last.laterPart || last.applyAt < applyAt)
                break;
            --count;
        }
    }

    // Starts a queued correction's glide from what is sounding now. Returns false, starting nothing, when
    // the sound of the moment needs more read positions than fadeFrom holds.
    bool start(const Queued& q, int crossfade) noexcept;
    double fadeWeight() const noexcept
    {
        const double u = static_cast<double>(fadePos) / static_cast<double>(fadeLen);
        return (3.0 - 2.0 * u) * u * u; // smoothstep
    }
    double fadeAngle(double weight) const noexcept { return fadeArcFrom + weight * fadeArcDelta; }
    // The arc a glide travels depends only on previous and current: worked out once when they change.
    void updateFadeArc() noexcept;

    std::array<Queued, queueSize> queue{};
    std::int32_t count = 0, head = 0;
    Correction previous, current;
    bool fading = false;
    std::int32_t fadePos = 0, fadeLen = 1;
    // What a running glide starts from: previous's angle on these read positions. One source, at
    // previous.shift with weight 1, unless the glide interrupted another one.
    std::array<FadeSource, maxFadeSources> fadeFrom{};
    std::int32_t fadeFromCount = 1;
    double fadeArcFrom = 0.0, fadeArcDelta = 0.0;
};

TARNEL_PLAYER_INLINE void CorrectionPlayer::play(const std::vector<std::vector<float>>& ringI,
                                                 const std::vector<std::vector<float>>& ringQ,
                                                 std::uint64_t ringMask, std::int64_t readPos,
                                                 float* const* output, int nc, int n) noexcept
{
    if (!fading)
    {
        const std::uint64_t r = static_cast<std::uint64_t>(readPos - current.shift) & ringMask;
        for (int ch = 0; ch < nc; ++ch)
        {
            const auto c = static_cast<std::size_t>(ch);
            const double y = static_cast<double>(ringI[c][r]) * current.cosine -
                             static_cast<double>(ringQ[c][r]) * current.sine;
            output[ch][n] = static_cast<float>(y);
        }
        return;
    }

    const double w = fadeWeight();
    const double angle = fadeAngle(w);
    const double ca = std::cos(angle);
    const double sa = std::sin(angle);
    const std::uint64_t rc = static_cast<std::uint64_t>(readPos - current.shift) & ringMask;
    if (fadeFromCount == 1)
    {
        const std::uint64_t rp = static_cast<std::uint64_t>(readPos - previous.shift) & ringMask;
        const bool twoReads = previous.shift != current.shift;
        for (int ch = 0; ch < nc; ++ch)
        {
            const auto c = static_cast<std::size_t>(ch);
            double y = static_cast<double>(ringI[c][rp]) * ca - static_cast<double>(ringQ[c][rp]) * sa;
            if (twoReads)
                y = (1.0 - w) * y +
                    w * (static_cast<double>(ringI[c][rc]) * ca - static_cast<double>(ringQ[c][rc]) * sa);
            output[ch][n] = static_cast<float>(y);
        }
    }
    else
    {
        // From the mix that sounded when this glide interrupted another, to the target.
        std::array<std::uint64_t, maxFadeSources> rs{};
        for (int f = 0; f < fadeFromCount; ++f)
            rs[static_cast<std::size_t>(f)] =
                static_cast<std::uint64_t>(readPos - fadeFrom[static_cast<std::size_t>(f)].shift) & ringMask;
        for (int ch = 0; ch < nc; ++ch)
        {
            const auto c = static_cast<std::size_t>(ch);
            double from = 0.0;
            for (int f = 0; f < fadeFromCount; ++f)
            {
                const auto r = rs[static_cast<std::size_t>(f)];
                from += fadeFrom[static_cast<std::size_t>(f)].weight *
                        (static_cast<double>(ringI[c][r]) * ca - static_cast<double>(ringQ[c][r]) * sa);
            }
            const double y = (1.0 - w) * from + w * (static_cast<double>(ringI[c][rc]) * ca -
                                                     static_cast<double>(ringQ[c][rc]) * sa);
            output[ch][n] = static_cast<float>(y);
        }
    }
    if (++fadePos >= fadeLen)
    {
        fading = false;
        previous = current;
        fadeFrom[0] = {current.shift, 1.0};
        fadeFromCount = 1;
    }
}

} // namespace tarnel
