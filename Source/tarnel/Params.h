#pragma once

#include <cstdint>

namespace tarnel
{

/** The engine's parameter record, in engine units. Copied by value into Core::params before each block. */
struct Params
{
    float thresholdDb = -30.0f;
    float focusHz = 150.0f;
    float windowMs = 100.0f;
    float maxShiftMs = 2.0f;
    float smoothMs = 6.0f;
    float amount = 1.0f;   // fraction 0..1
    std::int32_t mode = 0; // 0 Full (rotate + shift), 1 Rotation only, 2 Polarity only
    bool follow = false;
    // Parts of the window with a rotation each (1 to 4); 1 is one rotation per kick.
    std::int32_t segments = 1;
};

/** The parts a new plug-in instance (and tarnel-render) starts with. Of the counts whose steps and warble
    stay within their limits, two gains the most low end after the kicks: with more, each part may turn
    so little from the window's one rotation that it gains less (tests/engine/PartsArtifactsTest.cpp). */
inline constexpr int recommendedSegments = 2;

/** The most parts a window is split into: the top of Params::segments, and the size of every table that
    holds a rotation per part. */
inline constexpr int maxParts = 4;

} // namespace tarnel
