/*
 * Copies the engine's ring of recent hits into a growing list, in two passes per call. The first
 * appends the hits numbered from seen up to the engine's count, and the second fills in the
 * results of entries whose analysis has since been committed.
 */
#include "cli/report/HitLog.h"

#include <algorithm>

namespace tcli
{

void HitLog::reset(int latencySamples)
{
    list.clear();
    hitNumbers.clear();
    seen = 0;
    firstOpen = 0;
    latency = latencySamples;
    lostCount = 0;
}

void HitLog::collect(const tarnel::Core& core)
{
    constexpr auto tableSize = tarnel::Core::hitTableSize;
    const std::int32_t count = core.hitCount.load(std::memory_order_acquire);

    for (; seen < count; ++seen)
    {
        // With a table of 256 and a count of 300, hits 0 to 43 have been overwritten, and reading
        // starts at hit 44.
        if (count - seen > tableSize)
        {
            ++lostCount;
            continue;
        }
        const auto& mark = core.hits[static_cast<std::size_t>(seen) % tableSize];
        Kick k;
        k.onset = mark.position.load(std::memory_order_acquire) - latency;
        list.push_back(k);
        hitNumbers.push_back(seen);
    }

    for (std::size_t i = firstOpen; i < list.size(); ++i)
    {
        auto& k = list[i];
        const std::int32_t hit = hitNumbers[i];
        if (k.analysed || count - hit > tableSize)
            continue;
        const auto& mark = core.hits[static_cast<std::size_t>(hit) % tableSize];
        // Loaded before the relaxed reads below, which acquire ordering keeps from moving ahead of
        // it.
        if (mark.state.load(std::memory_order_acquire) == 1)
        {
            k.rotationDeg = mark.rotationDeg.load(std::memory_order_relaxed);
            k.shiftMs = mark.shiftMs.load(std::memory_order_relaxed);
            k.parts = std::clamp(mark.parts.load(std::memory_order_relaxed), 1, tarnel::HitMark::maxParts);
            for (std::size_t p = 0; p < static_cast<std::size_t>(k.parts); ++p)
            {
                k.partFromMs[p] = mark.partFromMs[p].load(std::memory_order_relaxed);
                k.partDeg[p] = mark.partDeg[p].load(std::memory_order_relaxed);
            }
            k.analysed = true;
        }
    }
    // Stops at the first entry still waiting, so later entries analysed out of turn stay in the
    // scan.
    while (firstOpen < list.size() && (list[firstOpen].analysed || count - hitNumbers[firstOpen] > tableSize))
        ++firstOpen;
}

} // namespace tcli
