// Proves that Core::process never allocates: this test binary counts every heap allocation (malloc and
// friends, and operator new) made while armed around process() calls.
#include "engine/CoreHarness.h"
#include "support/HeapCounter.h"
#include "support/Signals.h"
#include "tarnel/Core.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace
{
using heapcount::allocations;
using heapcount::Armed;

TEST(CoreAllocation, CounterSeesAllocations)
{
    // The counter itself works: a vector and a plain malloc inside the armed section are both seen.
    long seen = 0;
    heapcount::reset();
    {
        Armed a;
        std::vector<int> v(100);
        void* p = std::malloc(64);
        seen = allocations.load();
        std::free(p);
        v.clear();
    }
    EXPECT_GE(seen, 2);
}

TEST(CoreAllocation, ProcessNeverAllocates)
{
    const double rate = 48000.0;
    const auto len = static_cast<std::size_t>(4.0 * rate);
    const auto quarter = static_cast<std::size_t>(0.25 * rate);
    std::vector<tsupport::BassNote> notes;
    const double hz[] = {55.0, 73.4, 49.0, 65.4};
    for (std::size_t n = 0, k = 0; n < len; n += quarter, ++k)
        notes.push_back({hz[k % 4], std::min(quarter, len - n)});
    const auto bass = tsupport::bassLine(rate, notes, 0.4);
    // The first kick falls at sample 2400 and the next ones every 24000, up to 170400: eight kicks
    // in the 192000 samples.
    const auto kick = tsupport::kickTrack(rate, len, 2400, 24000);
    enginetest::Channels io{bass, bass};
    enginetest::Channels side{kick, kick};

    for (int mode : {0, 1, 2})
    {
        tarnel::Core core;
        core.prepare(rate, 2);
        // At 48 kHz these are 5760 and 240 samples, the longest window and shift the engine
        // accepts, so the analysis runs at its largest size.
        core.params.windowMs = 120.0f;
        core.params.maxShiftMs = 5.0f;
        core.params.follow = true;
        core.params.mode = mode;
        float* outPtr[2];
        const float* sidePtr[2];
        long total = 0;
        for (std::size_t off = 0; off < len; off += 480)
        {
            const std::size_t n = std::min<std::size_t>(480, len - off);
            for (int c = 0; c < 2; ++c)
            {
                outPtr[c] = io[static_cast<std::size_t>(c)].data() + off;
                sidePtr[c] = side[static_cast<std::size_t>(c)].data() + off;
            }
            // This equality is met because 96000 is a multiple of the 480-sample step; with a step
            // that skips it, the focus would never change.
            if (off == len / 2)
                core.params.focusHz = 90.0f; // a redesign inside process
            heapcount::reset();
            {
                // Armed around process alone, so that setting parameters and gtest's own work stay
                // out of the count.
                Armed a;
                core.process(outPtr, outPtr, 2, sidePtr, 2, static_cast<int>(n));
            }
            total += allocations.load();
        }
        EXPECT_EQ(total, 0) << "mode " << mode;
        // Seven of the eight kicks must be detected and reach the history; otherwise a total of
        // zero could come from an engine that had nothing to do.
        EXPECT_GE(core.hitCount.load(), 7) << "mode " << mode;
        EXPECT_GE(core.historyCount.load(), 7) << "mode " << mode;
        // process wrote its output over io, so the next mode needs the dry bass again.
        io = {bass, bass};
    }
}
} // namespace
