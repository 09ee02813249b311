#pragma once

#include "tarnel/Core.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tcli
{

/** Copies the engine's hit table into a list that keeps every kick of a render. The table holds only the
    last 256 hits, so collect() must run after every processed block; an entry is read again until its
    analysis is committed. Same thread as the engine's process() (the render loop). */
class HitLog
{
public:
    struct Kick
    {
        std::int64_t onset = 0; // onset in input samples (output position minus latency)
        float rotationDeg = 0.0f;
        float shiftMs = 0.0f;
        bool analysed = false;
        // The parts of the kick's window (one unless Segments is above 1): where each begins, in ms after
        // the onset, and its rotation. Part 0 is rotationDeg.
        int parts = 1;
        std::array<float, tarnel::HitMark::maxParts> partFromMs{};
        std::array<float, tarnel::HitMark::maxParts> partDeg{};
    };

    /** Forgets all kicks; latency converts the table's output positions back to input samples. */
    void reset(int latencySamples);

    /** Picks up new hits and newly committed analyses from the engine. */
    void collect(const tarnel::Core& core);

    const std::vector<Kick>& kicks() const { return list; }

    /** Hits that were overwritten in the table before they could be read (not expected in practice). */
    int lost() const { return lostCount; }

private:
    std::vector<Kick> list;
    std::int32_t seen = 0;                // hit numbers below this are in list (or lost)
    std::vector<std::int32_t> hitNumbers; // the table's hit number of each list entry
    std::size_t firstOpen = 0;            // list entries below this are analysed or can no longer be read
    int latency = 0;
    int lostCount = 0;
};

} // namespace tcli
