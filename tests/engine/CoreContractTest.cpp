#include "tarnel/Core.h"

#include <gtest/gtest.h>

namespace
{
struct RateCase
{
    double rate;
    int channels;
    int latency;
    unsigned long ring;
};

TEST(CoreContract, LatencyAndRingLengthFollowTheRate)
{
    for (const auto& c : {RateCase{48000.0, 2, 6481, 16384}, RateCase{44100.0, 1, 5955, 16384},
                          RateCase{96000.0, 2, 12961, 32768}})
    {
        tarnel::Core core;
        core.prepare(c.rate, c.channels);
        EXPECT_EQ(core.getLatency(), c.latency) << c.rate;
        EXPECT_EQ(core.getRingLength(), c.ring) << c.rate;
    }
}
} // namespace
