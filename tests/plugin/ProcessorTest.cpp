#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

TEST(Processor, ReportsLatencyBeforePrepare)
{
    TarnelProcessor p;
    EXPECT_EQ(p.getLatencySamples(), 6481);
}
