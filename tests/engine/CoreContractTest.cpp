/*
 * Pins down what callers of tarnel::Core can rely on: its latency, its limits on rates, channels
 * and parameters, and what a repeated prepare keeps or clears. The first tests prepare an engine
 * and read the numbers it derives. The later ones stream synthetic bass, noise and kicks through
 * the harness and compare samples, telemetry and private state for exact equality. Engines are
 * prepared before they process, except in the last test, which leaves that out on purpose.
 */
#include "engine/CoreHarness.h"
#include "support/Signals.h"
#include "tarnel/Core.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using enginetest::Channels;
using tarnel::CoreInspector;

struct RateCase
{
    double rate;
    int channels;
    int latency;
    // A power of two, because ring positions are wrapped with a bit mask.
    unsigned long ring;
};

TEST(CoreContract, LatencyAndRingLengthFollowTheRate)
{
    // The latency is 120 ms of window, 5 ms of shift and 10 ms of smoothing plus one sample: 5760
    // + 240 + 480 + 1 = 6481 at 48 kHz. At 44.1 kHz the shift part is 220.5 samples, and the
    // expected 5955 counts it as 221.
    for (const auto& c : {RateCase{48000.0, 2, 6481, 16384}, RateCase{44100.0, 1, 5955, 16384},
                          RateCase{96000.0, 2, 12961, 32768}})
    {
        tarnel::Core core;
        core.prepare(c.rate, c.channels);
        EXPECT_EQ(core.getLatency(), c.latency) << c.rate;
        // What is reported without preparing an engine (Tarnel Kick Feed, the LV2 latency maximum).
        EXPECT_EQ(tarnel::Core::latencyFor(c.rate), c.latency) << c.rate;
        EXPECT_EQ(core.getRingLength(), c.ring) << c.rate;
        // The latency never depends on parameters.
        core.params.windowMs = 20.0f;
        core.params.maxShiftMs = 0.0f;
        core.params.smoothMs = 0.5f;
        // Prepared again so that the smaller parameters would show if prepare took them into
        // account; the latency has to cover the limits, not the current settings.
        core.prepare(c.rate, c.channels);
        EXPECT_EQ(core.getLatency(), c.latency) << c.rate;
    }
}

TEST(CoreContract, ChannelCountIsAtLeastOne)
{
    struct Case
    {
        int requested, prepared;
    };
    for (const auto& c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{2, 2}})
    {
        tarnel::Core core;
        core.prepare(48000.0, c.requested);
        EXPECT_EQ(core.numChannels, c.prepared) << c.requested;
        EXPECT_EQ(static_cast<int>(core.getSplitters().size()), c.prepared) << c.requested;
    }
}

TEST(CoreContract, UnusableRatePreparesTheDefaultRate)
{
    // Infinity counts as unusable and falls back to 48 kHz, whereas a finite but huge rate such as
    // 1.0e9 is clamped to the highest one in the next test.
    for (double rate : {0.0, -44100.0, std::nan(""), HUGE_VAL})
    {
        tarnel::Core core;
        core.prepare(rate, 2);
        EXPECT_EQ(core.sampleRate, 48000.0);
        EXPECT_EQ(core.getLatency(), 6481);
    }
}

TEST(CoreContract, RateAboveTheHighestPreparesTheHighest)
{
    // 0.12, 0.005 and 0.01 s at 768 kHz, plus one: the most any host is ever told.
    const int highest = 92160 + 3840 + 7680 + 1;
    // The first rate is the limit itself and must pass unchanged. The static latencyFor has to
    // clamp in the same way as prepare, or the two would report different latencies.
    for (double rate : {tarnel::Core::maxSampleRate, 1.0e6, 1.0e9})
    {
        tarnel::Core core;
        core.prepare(rate, 1);
        EXPECT_EQ(core.sampleRate, tarnel::Core::maxSampleRate) << rate;
        EXPECT_EQ(core.getLatency(), highest) << rate;
        EXPECT_EQ(tarnel::Core::latencyFor(rate), highest) << rate;
    }
}

TEST(CoreContract, BlockConstantsAreLimited)
{
    struct Case
    {
        const char* what;
        float windowMs, maxShiftMs, smoothMs;
        int mode;
        int window, shift, crossfade, refractory;
    };
    // At 48 kHz one millisecond is 48 samples, so a window of 200 ms asks for 9600 and is cut to
    // 5760, while 0.1 ms is raised to 8. The refractory time is the window but at least 1920
    // samples (40 ms): a 30 ms window of 1440 gives 1920. Mode 1 forces the shift to 0, and NaN
    // ends at the lower limit of each value.
    const Case cases[] = {
        {"defaults", 100.0f, 2.0f, 6.0f, 0, 4800, 96, 288, 4800},
        {"tiny window", 0.1f, 2.0f, 6.0f, 0, 8, 96, 288, 1920},
        {"window too long", 200.0f, 2.0f, 6.0f, 0, 5760, 96, 288, 5760},
        {"shift too long", 100.0f, 7.0f, 6.0f, 0, 4800, 240, 288, 4800},
        {"negative shift", 100.0f, -1.0f, 6.0f, 0, 4800, 0, 288, 4800},
        {"rotation only", 100.0f, 5.0f, 6.0f, 1, 4800, 0, 288, 4800},
        {"polarity keeps the shift", 100.0f, 5.0f, 6.0f, 2, 4800, 240, 288, 4800},
        {"no smoothing", 30.0f, 2.0f, 0.0f, 0, 1440, 96, 1, 1920},
        {"smooth too long", 30.0f, 2.0f, 25.0f, 0, 1440, 96, 480, 1920},
        {"NaN", NAN, NAN, NAN, 0, 8, 0, 1, 1920},
    };
    for (const auto& c : cases)
    {
        tarnel::Core core;
        core.prepare(48000.0, 2);
        core.params.windowMs = c.windowMs;
        core.params.maxShiftMs = c.maxShiftMs;
        core.params.smoothMs = c.smoothMs;
        core.params.mode = c.mode;
        const auto bc = core.deriveBlockConstants();
        EXPECT_EQ(bc.window, c.window) << c.what;
        EXPECT_EQ(bc.shiftRange, c.shift) << c.what;
        EXPECT_EQ(bc.crossfade, c.crossfade) << c.what;
        EXPECT_EQ(bc.refractory, c.refractory) << c.what;
        EXPECT_EQ(bc.preRoll, 96) << c.what;
        // The default threshold of -30 dB as a linear amplitude, 10^(-30/20).
        EXPECT_NEAR(bc.threshold, 0.0316228, 1e-6) << c.what;
    }
}

// Kicks every 500 ms over a legato bass line with note changes: exercises every part of the engine.
struct Material
{
    std::vector<float> bass, kick;
};

Material material(double rate, double seconds)
{
    const auto len = static_cast<std::size_t>(seconds * rate);
    const auto quarter = static_cast<std::size_t>(0.25 * rate);
    std::vector<tsupport::BassNote> notes;
    const double hz[] = {55.0, 73.4, 49.0, 65.4};
    for (std::size_t n = 0, k = 0; n < len; n += quarter, ++k)
        notes.push_back({hz[k % 4], std::min(quarter, len - n)});
    Material m;
    m.bass = tsupport::bassLine(rate, notes, 0.4);
    m.kick = tsupport::kickTrack(rate, len, static_cast<std::size_t>(0.1 * rate),
                                 static_cast<std::size_t>(0.5 * rate));
    return m;
}

TEST(CoreContract, EmptyBlockChangesNothing)
{
    const auto m = material(48000.0, 3.0);
    tarnel::Core a, b;
    for (auto* c : {&a, &b})
    {
        c->prepare(48000.0, 1);
        c->params.follow = true;
    }
    const std::size_t half = m.bass.size() / 2;
    const std::vector<float> bass1(m.bass.begin(), m.bass.begin() + static_cast<long>(half));
    const std::vector<float> kick1(m.kick.begin(), m.kick.begin() + static_cast<long>(half));
    const std::vector<float> bass2(m.bass.begin() + static_cast<long>(half), m.bass.end());
    const std::vector<float> kick2(m.kick.begin() + static_cast<long>(half), m.kick.end());

    const auto outA1 = enginetest::runMono(a, bass1, kick1);
    const auto outB1 = enginetest::runMono(b, bass1, kick1);
    const auto before = enginetest::snapshot(b);
    // The pointers stay valid even though the block is empty; only the sample count of 0 is under
    // test.
    float dummy = 0.0f;
    float* p = &dummy;
    const float* sp = &dummy;
    b.process(&p, &p, 1, &sp, 1, 0);
    EXPECT_EQ(enginetest::snapshot(b), before);
    EXPECT_EQ(CoreInspector::stateDifference(a, b), "");
    // Playing the second half on both engines also reveals a change in state that the two
    // comparisons above do not cover.
    EXPECT_EQ(enginetest::runMono(a, bass2, kick2), enginetest::runMono(b, bass2, kick2));
    EXPECT_EQ(enginetest::snapshot(a), enginetest::snapshot(b));
    EXPECT_EQ(outA1, outB1);
}

TEST(CoreContract, PreparingAgainResetsAllButTheReadouts)
{
    const auto m = material(48000.0, 3.0);
    tarnel::Core once, again;
    for (auto* c : {&once, &again})
        c->params.follow = true;
    once.prepare(48000.0, 1);
    again.prepare(48000.0, 1);
    enginetest::runMono(again, m.bass, m.kick);
    const auto used = enginetest::snapshot(again);
    // Without a recorded correction, the checks for kept readouts below would compare nothing but
    // initial values.
    ASSERT_GT(used.historyCount, 0);
    again.prepare(48000.0, 1);
    // The second call in a row meets an engine that is already reset and must leave it the same.
    again.prepare(48000.0, 1);
    EXPECT_EQ(CoreInspector::stateDifference(once, again), "");
    for (const auto& s : again.getSplitters())
        EXPECT_TRUE(s.stateIsZero());

    const auto kept = enginetest::snapshot(again);
    EXPECT_EQ(kept.historyCount, used.historyCount);
    EXPECT_EQ(kept.history, used.history);
    EXPECT_EQ(kept.kickCount, used.kickCount);
    EXPECT_EQ(kept.lastRotationDeg, used.lastRotationDeg);
    EXPECT_EQ(kept.lastShiftMs, used.lastShiftMs);
    EXPECT_EQ(kept.lastGainDb, used.lastGainDb);
    // Hits are tied to the time line, which starts again at zero, so their count and positions are
    // cleared; -1 marks an empty slot.
    EXPECT_EQ(kept.hitCount, 0);
    EXPECT_EQ(kept.kickPeak, 0.0f);
    for (auto pos : kept.hitPosition)
        ASSERT_EQ(pos, -1);

    // From here on both behave identically.
    EXPECT_EQ(enginetest::runMono(once, m.bass, m.kick), enginetest::runMono(again, m.bass, m.kick));
    const auto a = enginetest::snapshot(once);
    const auto b = enginetest::snapshot(again);
    EXPECT_EQ(a.hitPosition, b.hitPosition);
    EXPECT_EQ(a.hitState, b.hitState);
    EXPECT_EQ(a.lastRotationDeg, b.lastRotationDeg);
    // Kick and history counts run on across prepare, so this engine ends with its earlier total
    // plus what the fresh one counted for the same input.
    EXPECT_EQ(b.kickCount, used.kickCount + a.kickCount);
    EXPECT_EQ(b.historyCount, used.historyCount + a.historyCount);
}

TEST(CoreContract, WithoutAKickTheOutputIsTheDelayedInPhaseSignal)
{
    const double rate = 48000.0;
    const auto m = material(rate, 2.0);
    const auto noise = tsupport::noise(3, m.bass.size(), 0.2);
    // The two channels carry different signals, so mixing them up would show.
    const Channels bass{m.bass, noise};
    struct Case
    {
        const char* what;
        Channels side;
    };
    // An empty side reaches process as a null pointer with zero channels; the second case pairs a
    // mono sidechain with stereo bass.
    const Case cases[] = {{"no sidechain", {}},
                          {"silent sidechain", {std::vector<float>(m.bass.size(), 0.0f)}},
                          {"silent stereo sidechain", Channels(2, std::vector<float>(m.bass.size(), 0.0f))}};
    for (const auto& c : cases)
    {
        tarnel::Core core;
        core.prepare(rate, 2);
        core.params.follow = true;
        const auto out = enginetest::run(core, bass, c.side, 333);
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            // With no kick the correction stays at identity, which leaves the in-phase splitter
            // output alone. The comparison is exact, so not even a rounding difference is
            // accepted, although follow is on.
            const auto expected = tsupport::delayed(enginetest::split(bass[ch], rate, 0), core.getLatency());
            EXPECT_EQ(out[ch], expected) << c.what << " channel " << ch;
        }
        EXPECT_EQ(core.kickCount.load(), 0) << c.what;
        EXPECT_EQ(core.hitCount.load(), 0) << c.what;
        EXPECT_EQ(core.historyCount.load(), 0) << c.what;
    }
}

TEST(CoreContract, ExtraChannelsAreLeftAlone)
{
    // Prepared for one channel, called with two: only the first is processed.
    tarnel::Core core;
    core.prepare(48000.0, 1);
    const auto x = tsupport::noise(5, 4096, 0.5);
    const auto out = enginetest::run(core, Channels{x, x}, {}, 512);
    // The harness works in place, so an untouched channel still holds its input, neither delayed
    // nor filtered.
    EXPECT_EQ(out[1], x);
    EXPECT_EQ(out[0], tsupport::delayed(enginetest::split(x, 48000.0, 0), core.getLatency()));
}

TEST(CoreContract, UnpreparedEngineOutputsSilence)
{
    tarnel::Core core;
    // The buffer starts as noise and is processed in place, so silence has to be written; merely
    // returning early would leave the noise there.
    auto x = tsupport::noise(9, 256, 0.5);
    float* p = x.data();
    core.process(&p, &p, 1, nullptr, 0, 256);
    EXPECT_EQ(x, std::vector<float>(256, 0.0f));
}
} // namespace
