/*
 * Compares two Learn results with exact equality, floating-point fields included, and the message
 * by its text, not its address. The checks are non-fatal, so one call reports each field that
 * differs.
 */
#pragma once

#include "tarnel/LearnResult.h"

#include <gtest/gtest.h>

namespace enginetest
{
/** Expects two Learn results to agree in every field. */
inline void expectSameLearn(const tarnel::LearnResult& a, const tarnel::LearnResult& b)
{
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_STREQ(a.message, b.message);
    EXPECT_EQ(a.thresholdDb, b.thresholdDb);
    EXPECT_EQ(a.focusHz, b.focusHz);
    EXPECT_EQ(a.windowMs, b.windowMs);
    EXPECT_EQ(a.maxShiftMs, b.maxShiftMs);
    EXPECT_EQ(a.segments, b.segments);
    EXPECT_EQ(a.kicks, b.kicks);
    EXPECT_EQ(a.regionFound, b.regionFound);
    EXPECT_EQ(a.regionFromMs, b.regionFromMs);
    EXPECT_EQ(a.regionToMs, b.regionToMs);
    EXPECT_EQ(a.regionHz, b.regionHz);
}
} // namespace enginetest
