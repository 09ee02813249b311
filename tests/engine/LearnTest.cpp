/*
 * Tests the analysis that derives settings from a recorded kick and bass, first its building
 * blocks and then the whole. Material comes from recipes that fix where the kicks fall and how
 * much of the kick is mixed into the bass, so the right answer is known or can be bounded.
 * Validity is asserted before values are read, since a failed analysis carries a reason instead of
 * a report. The last tests demand that execution mode and an unset cancel flag leave the result
 * exactly the same.
 */
#include "tarnel/Learn.h"
#include "LearnCompare.h"
#include "support/LearnMaterial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace
{
using tarnel::LearnResult;
using tarnel::Params;
namespace detail = tarnel::learn_detail;

// The analysis takes the kick first and the bass second. Swapping two buffers of the same type
// would compile without complaint.
LearnResult learnOn(const learnmat::Material& m, double rate, Params p = {})
{
    return tarnel::learn(m.kick, m.bass, rate, p);
}

// Measures how far x / step lies from a whole number: 85 / 5 is 17 and passes, 87 / 5 is 17.4 and
// fails. The tolerance is a fraction of a step, and step must not be zero. NaN fails as well.
bool isMultipleOf(double x, double step)
{
    return std::abs(x / step - std::round(x / step)) < 1e-6;
}

TEST(LearnDetail, MedianIsTheUpperMiddleOfTheSortedValues)
{
    EXPECT_EQ(detail::median({}), 0.0);
    EXPECT_EQ(detail::median({7.0}), 7.0);
    EXPECT_EQ(detail::median({3.0, 1.0, 2.0}), 2.0);
    // With an even count the upper of the two middle values is taken, not their average: 1, 2, 3,
    // 4 gives 3. An empty list gives 0.
    EXPECT_EQ(detail::median({4.0, 1.0, 3.0, 2.0}), 3.0);
}

TEST(LearnDetail, SweepChoosesTheMiddleOfTheWidestStableRun)
{
    struct Case
    {
        std::vector<int> counts;
        int index; // -1: no usable run
    };
    // Each entry is the number of kicks found at one sweep offset. In the first case the 8s fill
    // indices 2 to 6, so the middle is 4. In the fourth the 6s fill 4 to 6, which gives 5. The -1
    // must be caught before it is used as an index into the offsets.
    for (const auto& c : {Case{{0, 0, 8, 8, 8, 8, 8, 9, 12}, 4}, // five 8s: the 14 dB offset
                          Case{{1, 2, 2, 2, 2, 3, 4, 5, 6}, 5},  // runs of 2s do not count: first single run
                          Case{{0, 1, 2, 2, 2, 2, 2, 2, 2}, -1}, // nothing reaches 3 kicks
                          Case{{4, 4, 5, 5, 6, 6, 6, 7, 7}, 5},  // the longer run wins ...
                          Case{{4, 4, 4, 5, 5, 5, 6, 7, 7}, 1}}) // ... and the first of equally long ones
        EXPECT_EQ(detail::chooseSweepIndex(c.counts), c.index) << ::testing::PrintToString(c.counts);
    EXPECT_EQ(detail::sweepOffsetsDb[detail::chooseSweepIndex({0, 0, 8, 8, 8, 8, 8, 9, 12})], 14.0f);
    EXPECT_EQ(detail::sweepOffsetsDb[detail::chooseSweepIndex({1, 2, 2, 2, 2, 3, 4, 5, 6})], 16.0f);
}

TEST(LearnDetail, RunFindsEveryKickInOrderAndAppendsTheLatencyTail)
{
    const auto m = learnmat::make({});
    Params p;
    p.thresholdDb = -20.0f;
    p.focusHz = 150.0f;
    p.windowMs = 60.0f;
    std::vector<int> hits;
    const auto out = detail::run(m.kick, m.bass, 48000.0, p, true, &hits);
    EXPECT_EQ(out.size(), m.bass.size() + 6481);
    // Must be fatal: the loop below reads both lists with one index.
    ASSERT_EQ(hits.size(), m.onsets.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
    {
        // The accepted range runs from 1 ms before the true onset to 5 ms after it.
        EXPECT_GE(hits[i], m.onsets[i] - 48) << i; // within a few ms after the true onset
        EXPECT_LE(hits[i], m.onsets[i] + 240) << i;
    }

    std::vector<int> none;
    // With the flag off, the same material leaves the list empty even though one is passed in.
    detail::run(m.kick, m.bass, 48000.0, p, false, &none);
    EXPECT_TRUE(none.empty());
}

TEST(Learn, FailuresNameTheirReason)
{
    const double rate = 48000.0;
    auto good = learnmat::make({});
    struct Case
    {
        const char* name;
        std::vector<float> kick, bass;
        const char* message;
    };
    auto shortRecipe = learnmat::Recipe{};
    // Just short enough to be rejected for its length alone.
    shortRecipe.seconds = 1.9;
    const auto shortOne = learnmat::make(shortRecipe);
    auto twoKicks = learnmat::Recipe{};
    twoKicks.seconds = 3.0;
    twoKicks.kickSpacingS = 1.5; // kicks at 0.25 s and 1.75 s only
    const auto sparse = learnmat::make(twoKicks);
    // As long as the good material, so that the silent cases fail for the missing signal and not
    // for their length.
    const std::vector<float> silence(good.bass.size(), 0.0f);

    const Case cases[] = {
        {"1.9 s", shortOne.kick, shortOne.bass, "Too short. Let it play for a few bars."},
        {"silent sidechain", silence, good.bass, "No kick on the sidechain."},
        {"silent bass", good.kick, silence, "No bass signal on this track."},
        {"two kicks", sparse.kick, sparse.bass, "Fewer than 3 clear kicks. Let it play longer."},
    };
    for (const auto& c : cases)
    {
        const auto r = tarnel::learn(c.kick, c.bass, rate, Params{});
        EXPECT_FALSE(r.valid) << c.name;
        EXPECT_STREQ(r.message, c.message) << c.name;
    }
}

TEST(Learn, BadInputFailsCleanly)
{
    const auto m = learnmat::make({});
    EXPECT_STREQ(tarnel::learn({}, {}, 48000.0, Params{}).message, "Too short. Let it play for a few bars.");
    EXPECT_FALSE(tarnel::learn(m.kick, m.bass, 0.0, Params{}).valid);
    EXPECT_FALSE(tarnel::learn(m.kick, m.bass, std::nan(""), Params{}).valid);

    // Non-finite samples count as silence; unequal lengths use the common part.
    auto kick = m.kick;
    auto bass = m.bass;
    kick[1000] = std::numeric_limits<float>::infinity();
    bass[2000] = std::nanf("");
    // Cuts 0.1 s from the bass only, so the end of the kick has no partner.
    bass.resize(bass.size() - 4800);
    const auto r = tarnel::learn(kick, bass, 48000.0, Params{});
    EXPECT_TRUE(r.valid) << r.message;
    EXPECT_TRUE(std::isfinite(r.thresholdDb));
}

TEST(Learn, CleanMaterialGivesAValidReport)
{
    const auto m = learnmat::make({});
    const auto r = learnOn(m, 48000.0);
    ASSERT_TRUE(r.valid) << r.message;
    EXPECT_STREQ(r.message, "");
    EXPECT_EQ(r.kicks, static_cast<int>(m.onsets.size()));
    // The kick's low band peaks near 0.55 (-5 dBFS); the threshold sits well below it and above the floor.
    EXPECT_LT(r.thresholdDb, -8.0f);
    EXPECT_GT(r.thresholdDb, -40.0f);
    // The threshold is reported in whole decibels.
    EXPECT_EQ(r.thresholdDb, std::round(r.thresholdDb));
}

TEST(Learn, ResultsStayInRangeWhateverTheMaterial)
{
    // A fixed seed repeats the same recipes on each run. The draws depend on their order, so
    // adding or moving one changes the recipes that follow.
    std::mt19937 rng(20240611);
    auto pick = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    for (int i = 0; i < 6; ++i)
    {
        learnmat::Recipe s;
        // Alternating two rates while the mode below cycles through three values covers each
        // pairing of rate and mode once in the six rounds.
        s.sampleRate = i % 2 == 0 ? 48000.0 : 44100.0;
        s.seconds = 5.0;
        s.kickSpacingS = i == 5 ? 0.12 : pick(0.3, 0.7); // the last one is dense
        s.kickGain = pick(0.1, 1.0);
        s.kickStartHz = pick(90.0, 250.0);
        s.kickEndHz = pick(35.0, 70.0);
        s.kickDecayS = pick(0.02, 0.2);
        s.bassHz = pick(30.0, 110.0);
        s.bassGain = pick(0.02, 0.6);
        s.kickInBass = pick(-0.8, 0.8);
        s.kickInBassFromS = pick(0.0, 0.1);
        Params p;
        p.mode = i % 3;
        p.smoothMs = static_cast<float>(pick(0.5, 10.0));
        const auto r = learnOn(learnmat::make(s), s.sampleRate, p);
        SCOPED_TRACE(i);
        ASSERT_TRUE(r.valid) << r.message;
        EXPECT_TRUE(isMultipleOf(r.focusHz, 5.0)) << r.focusHz;
        EXPECT_GE(r.focusHz, 80.0f);
        EXPECT_LE(r.focusHz, 200.0f);
        EXPECT_TRUE(isMultipleOf(r.windowMs, 5.0)) << r.windowMs;
        EXPECT_GE(r.windowMs, 40.0f);
        EXPECT_LE(r.windowMs, 120.0f);
        const float candidates[] = {0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 5.0f};
        // Exact comparison is fine here, as these candidates are all represented exactly in a
        // float.
        EXPECT_NE(std::find(std::begin(candidates), std::end(candidates), r.maxShiftMs), std::end(candidates))
            << r.maxShiftMs;
        EXPECT_EQ(r.thresholdDb, std::round(r.thresholdDb));
        EXPECT_GE(r.thresholdDb, -60.0f);
        EXPECT_LE(r.thresholdDb, 0.0f);
        if (r.regionFound)
        {
            EXPECT_TRUE(isMultipleOf(r.regionFromMs, 10.0));
            EXPECT_TRUE(isMultipleOf(r.regionToMs, 10.0));
            EXPECT_LT(r.regionFromMs, r.regionToMs);
            EXPECT_LE(r.regionToMs, 200.0);
        }
    }
}

TEST(Learn, RotationOnlyLearnsNoShift)
{
    learnmat::Recipe s;
    s.seconds = 6.0;
    s.kickInBass = 1.0; // the bass carries the kick 4 ms late: only a time shift lines them up
    // A delay of 4 ms is 72 degrees at 50 Hz but 144 degrees at 100 Hz, so no single rotation fits
    // a kick whose pitch falls.
    s.kickInBassDelayS = 0.004;
    const auto m = learnmat::make(s);
    Params full, rotation;
    rotation.mode = 1;
    const auto a = learnOn(m, 48000.0, full);
    const auto b = learnOn(m, 48000.0, rotation);
    ASSERT_TRUE(a.valid) << a.message;
    ASSERT_TRUE(b.valid) << b.message;
    EXPECT_GT(a.maxShiftMs, 0.0f); // the material does reward a shift ...
    EXPECT_EQ(b.maxShiftMs, 0.0f); // ... which Rotation only cannot use
}

// Checks both the place and the pitch of a cancellation that was put into the material on purpose.
TEST(Learn, ReportsWhereKickAndBassCancel)
{
    learnmat::Recipe s;
    s.kickInBass = -1.0; // the bass carries an inverted copy of the kick 20 to 40 ms after each kick
    s.kickInBassFromS = 0.020;
    s.kickInBassToS = 0.040;
    const auto r = learnOn(learnmat::make(s), 48000.0);
    ASSERT_TRUE(r.valid) << r.message;
    ASSERT_TRUE(r.regionFound);
    // Detection fires a millisecond or two after the true onset, so allow one 10 ms bin either side.
    EXPECT_GE(r.regionFromMs, 10.0);
    EXPECT_LE(r.regionFromMs, 20.0);
    EXPECT_GE(r.regionToMs, 40.0);
    EXPECT_LE(r.regionToMs, 50.0);
    // The kick's pitch there: 50 Hz + 100 Hz * e^(-t / 20 ms), 87 Hz at 20 ms down to 64 Hz at 40 ms.
    EXPECT_GT(r.regionHz, 60.0);
    EXPECT_LT(r.regionHz, 90.0);
    EXPECT_EQ(r.regionHz, std::round(r.regionHz));
}

TEST(Learn, NoAntiCorrelationNoRegion)
{
    learnmat::Recipe s;
    s.kickInBass = 0.8; // the bass follows the kick in phase
    const auto r = learnOn(learnmat::make(s), 48000.0);
    ASSERT_TRUE(r.valid) << r.message;
    EXPECT_FALSE(r.regionFound);
    // When no region is found its fields are zero, which is not a measurement. Readers have to
    // look at the found flag first.
    EXPECT_EQ(r.regionHz, 0.0);
    EXPECT_EQ(r.regionFromMs, 0.0);
    EXPECT_EQ(r.regionToMs, 0.0);
}

TEST(Learn, ParallelAndSequentialAgreeExactly)
{
    learnmat::Recipe s;
    s.kickInBass = -0.6;
    s.kickInBassFromS = 0.015;
    const auto m = learnmat::make(s);
    const auto a = detail::learn(m.kick, m.bass, 48000.0, Params{}, detail::Execution::sequential);
    const auto b = detail::learn(m.kick, m.bass, 48000.0, Params{}, detail::Execution::parallel);
    // Two failed results could agree trivially, so one is required to be valid. Exact agreement
    // also means that the result may not depend on the order in which parallel work finishes.
    ASSERT_TRUE(a.valid) << a.message;
    enginetest::expectSameLearn(a, b);
}

TEST(Learn, AnUnsetCancelFlagChangesNothingAndASetOneEndsItInvalid)
{
    learnmat::Recipe s;
    s.kickInBass = -0.6;
    s.kickInBassFromS = 0.015;
    const auto m = learnmat::make(s);
    const auto plain = detail::learn(m.kick, m.bass, 48000.0, Params{}, detail::Execution::sequential);
    ASSERT_TRUE(plain.valid) << plain.message;
    std::atomic<bool> cancel{false};
    for (const auto execution : {detail::Execution::sequential, detail::Execution::parallel})
    {
        enginetest::expectSameLearn(detail::learn(m.kick, m.bass, 48000.0, Params{}, execution, &cancel),
                                    plain);
        // A flag that is already set when the call begins must give an invalid result in both
        // modes. It is cleared afterwards, or the next round's unset case would be cancelled too.
        cancel.store(true);
        EXPECT_FALSE(detail::learn(m.kick, m.bass, 48000.0, Params{}, execution, &cancel).valid);
        cancel.store(false);
    }

    // Set from another thread at any point, it ends the analysis invalid unless it had already finished.
    for (const int afterMs : {1, 10, 40})
    {
        cancel.store(false);
        std::thread canceller(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
                cancel.store(true);
            });
        const auto r = tarnel::learn(m.kick, m.bass, 48000.0, Params{}, &cancel);
        // Joining before the next round keeps a late thread from setting the flag after it has
        // been cleared. No fatal assertion may stand between the thread's start and this line,
        // because destroying a thread that is not joined ends the program.
        canceller.join();
        // A result that still counts as valid has to be the complete one, never a partial report.
        if (r.valid)
            enginetest::expectSameLearn(r, plain);
    }
}
} // namespace
