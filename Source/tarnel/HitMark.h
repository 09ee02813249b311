#pragma once

#include "tarnel/Params.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tarnel
{

/** One entry of the published hit table. Written by the engine's thread, read by the scope and Learn.
    A reader that sees a position also sees a valid state: state is stored before position, and the
    table's count is raised (release) after both. */
struct HitMark
{
    std::atomic<std::int64_t> position{-1}; // onset on the output time line; -1 = empty
    std::atomic<float> rotationDeg{0.0f};   // valid once state is 1
    std::atomic<float> shiftMs{0.0f};       // valid once state is 1
    std::atomic<std::int32_t> state{0};     // 0 detected, 1 analysis committed
    // The window's parts, valid once state is 1: how many, where each begins (ms after the onset) and its
    // rotation. Part 0 is rotationDeg.
    static constexpr int maxParts = tarnel::maxParts;
    std::atomic<std::int32_t> parts{1};
    std::array<std::atomic<float>, maxParts> partFromMs{};
    std::array<std::atomic<float>, maxParts> partDeg{};
};

} // namespace tarnel
