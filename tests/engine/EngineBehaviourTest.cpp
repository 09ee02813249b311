/*
 * Runs the whole engine on long, musical material and checks properties of its output instead of
 * single detections. Several tests render the same input twice, changing one thing such as the
 * amount, the block size or the bad samples, and compare the audio together with a snapshot of the
 * engine's counters and results. Each render uses a new core, so no state leaks from one run into
 * the next. Checks on the hit count guard against a comparison that passes because nothing was
 * detected.
 */
#include "engine/CoreHarness.h"
#include "support/Signals.h"
#include "tarnel/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
using enginetest::Channels;
using tarnel::CoreInspector;
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

// Kicks every 500 ms over a legato stereo bass line with note changes, Note Follow on, the largest
// Window and Max Shift: every part of the engine runs.
struct Material
{
    Channels bass, kick;
};

Material busyMaterial(double seconds)
{
    const auto len = static_cast<std::size_t>(seconds * rate);
    const auto eighth = static_cast<std::size_t>(0.25 * rate);
    std::vector<tsupport::BassNote> notes;
    const double hz[] = {55.0, 73.4, 49.0, 65.4, 82.4};
    // The last note is cut to what remains, so the notes add up to exactly the requested length.
    // Four seconds give 16 notes of 12000 samples, cycling through the five pitches.
    for (std::size_t n = 0, k = 0; n < len; n += eighth, ++k)
        notes.push_back({hz[k % 5], std::min(eighth, len - n)});
    Material m;
    const auto line = tsupport::bassLine(rate, notes, 0.4);
    // The right channel is a delayed copy with some noise, so the two channels differ and mixing
    // them up would change the output.
    m.bass = {line, tsupport::sum(tsupport::delayed(line, 7), tsupport::noise(11, len, 0.02))};
    m.kick = {tsupport::kickTrack(rate, len, static_cast<std::size_t>(0.05 * rate),
                                  static_cast<std::size_t>(0.5 * rate)),
              tsupport::kickTrack(rate, len, static_cast<std::size_t>(0.05 * rate),
                                  static_cast<std::size_t>(0.5 * rate))};
    return m;
}

tarnel::Params busyParams()
{
    tarnel::Params p;
    p.windowMs = 120.0f;
    p.maxShiftMs = 5.0f;
    p.follow = true;
    return p;
}

TEST(EngineBehaviour, Correcting120DegreesRaisesTheLowEndWithoutClicks)
{
    // Kick and bass at 60 Hz, the bass 120 degrees ahead in the low band; a kick every 500 ms keeps the
    // same phase relation (30 periods apart).
    const std::size_t len = static_cast<std::size_t>(6.0 * rate);
    const std::size_t first = static_cast<std::size_t>(1.2 * rate);
    const std::size_t interval = static_cast<std::size_t>(0.5 * rate);
    tsupport::KickShape k;
    k.startHz = k.endHz = 60.0;
    k.decayMs = 150.0;
    k.lengthMs = 450.0;
    k.amplitude = 0.6;
    // Gives the kick the phase that a 60 Hz sine started at sample 0 would have here. At 1.2 s
    // that is 72 whole periods, so about zero.
    k.phase = std::fmod(2.0 * pi * 60.0 * static_cast<double>(first) / rate, 2.0 * pi);
    // Kicks stop a second before the end: they start at 1.2 s and the last falls at 4.7 s, eight
    // in all. The silent second leaves room for the engine's latency and for the last measured
    // window.
    const auto kick = tsupport::kickTrack(rate, len - static_cast<std::size_t>(rate), first, interval, k);
    std::vector<float> kickFull(len, 0.0f);
    std::copy(kick.begin(), kick.end(), kickFull.begin());

    // A bass line of four notes on one pitch, re-attacked every second, 120 degrees ahead of the kick.
    std::vector<float> target(len, 0.0f);
    for (std::size_t note = 0; note < 4; ++note)
    {
        const std::size_t start =
            static_cast<std::size_t>(1.0 * rate) + note * static_cast<std::size_t>(rate);
        // The phase is counted from sample 0, like the kick's, plus a third of a turn. The lead is
        // therefore the same 120 degrees for each note, wherever it starts. Each note lasts 0.95
        // s, which leaves a gap of 50 ms before the next attack.
        const auto x =
            tsupport::bassLine(rate, {{60.0, static_cast<std::size_t>(0.95 * rate)}}, 0.5,
                               2.0 * pi * 60.0 * static_cast<double>(start) / rate + 2.0 * pi / 3.0, 96);
        std::copy(x.begin(), x.end(), target.begin() + static_cast<long>(start));
    }
    const auto bass = enginetest::inPhaseWith(target, rate);

    // An amount of 0 still passes through the engine and gives a baseline with the same delay as
    // the corrected render, so the two can be compared sample for sample.
    auto render = [&](float amount)
    {
        tarnel::Core core;
        core.prepare(rate, 2);
        core.params.amount = amount;
        core.params.follow = true;
        auto out = enginetest::run(core, Channels{bass, bass}, Channels{kickFull}, 512);
        return std::make_pair(out[0], enginetest::snapshot(core));
    };
    const auto [plain, plainT] = render(0.0f);
    const auto [corrected, t] = render(1.0f);
    ASSERT_GE(t.hitCount, 7);
    EXPECT_NEAR(t.lastRotationDeg, -120.0f, 3.0f);

    tarnel::Core ref;
    ref.prepare(rate, 2);
    // Hit positions lie on the output time line, so the dry kick has to be delayed by the latency
    // before it is added to the output. Without this the windows would miss the kick.
    const auto kickOut = tsupport::delayed(kickFull, ref.getLatency());
    const auto window = static_cast<std::size_t>(ref.params.windowMs * 0.001 * rate);
    const auto lowBefore = tsupport::lowpass4(tsupport::sum(kickOut, plain), rate, 150.0);
    const auto lowAfter = tsupport::lowpass4(tsupport::sum(kickOut, corrected), rate, 150.0);
    double before = 0.0, after = 0.0;
    for (int h = 0; h < t.hitCount; ++h)
    {
        const auto from = static_cast<std::size_t>(t.hitPosition[static_cast<std::size_t>(h)]);
        before += tsupport::energy(lowBefore, from, from + window);
        after += tsupport::energy(lowAfter, from, from + window);
    }
    // A doubling of energy is 3.01 dB. At the start of a kick the expected gain is higher:
    // amplitudes 0.6 and 0.5 at 120 degrees give a squared sum of 0.31, in phase 1.21, which is
    // 5.9 dB. The kick's decay lowers the average over the window.
    const double gainDb = 10.0 * std::log10(after / before);
    EXPECT_GE(gainDb, 3.0);

    const double inputStep = tsupport::maxStep(bass, 0, bass.size());
    // A click shows as a large jump between neighbouring samples, so the largest jump is compared
    // with that of the input.
    const double outputStep = tsupport::maxStep(corrected, 0, corrected.size());
    EXPECT_LT(outputStep, 3.0 * inputStep) << "gain " << gainDb << " dB";
    RecordProperty("lowBandGainDb", std::to_string(gainDb));
    RecordProperty("stepRatio", std::to_string(outputStep / inputStep));
}

TEST(EngineBehaviour, OutputDoesNotDependOnBlockSize)
{
    const auto m = busyMaterial(4.0);
    auto render = [&](std::size_t block, std::uint32_t seed)
    {
        tarnel::Core core;
        core.prepare(rate, 2);
        core.params = busyParams();
        auto out = enginetest::run(core, m.bass, m.kick, block, seed);
        return std::make_pair(out, enginetest::snapshot(core));
    };
    // The reference is the whole material in a single block. The comparisons below are exact, so
    // anything updated once per block instead of at a fixed sample would show up.
    const auto [reference, refT] = render(m.bass[0].size(), 0);
    ASSERT_GE(refT.hitCount, 7);
    ASSERT_GT(refT.historyCount, refT.hitCount); // note events were corrected too
    struct Case
    {
        std::size_t block;
        std::uint32_t seed;
    };
    // The sizes cover single samples, a power of two, one that is not, and a very large block; the
    // last case draws varying sizes from its seed.
    for (const auto& c : {Case{1, 0}, Case{64, 0}, Case{441, 0}, Case{8192, 0}, Case{700, 42}})
    {
        const auto [out, t] = render(c.block, c.seed);
        EXPECT_EQ(out, reference) << "blocks of " << c.block << (c.seed ? " (random)" : "");
        EXPECT_EQ(t, refT) << "blocks of " << c.block << (c.seed ? " (random)" : "");
    }
}

TEST(EngineBehaviour, NonFiniteInputCountsAsSilence)
{
    const auto m = busyMaterial(3.0);
    Material poisoned = m, cleaned = m;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    // The counter runs on across channels and positions. With four channels and three bad values
    // the pattern shifts by one at each position, so each channel receives NaN and both
    // infinities. Samples 30000 and 30001 test two bad values in a row.
    std::size_t k = 0;
    for (std::size_t at : {1000u, 30000u, 30001u, 61000u, 100000u})
        for (auto* ch : {&poisoned.bass[0], &poisoned.bass[1], &poisoned.kick[0], &poisoned.kick[1]})
            (*ch)[at] = bad[k++ % 3];
    for (std::size_t at : {1000u, 30000u, 30001u, 61000u, 100000u})
        for (auto* ch : {&cleaned.bass[0], &cleaned.bass[1], &cleaned.kick[0], &cleaned.kick[1]})
            (*ch)[at] = 0.0f;

    auto render = [&](const Material& x)
    {
        tarnel::Core core;
        core.prepare(rate, 2);
        core.params = busyParams();
        auto out = enginetest::run(core, x.bass, x.kick, 256);
        return std::make_pair(out, enginetest::snapshot(core));
    };
    const auto [out, t] = render(poisoned);
    const auto [expected, expectedT] = render(cleaned);
    for (const auto& ch : out)
        for (float v : ch)
            ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(t, expectedT);
    EXPECT_GT(t.hitCount, 4);
}

TEST(EngineBehaviour, FocusChangeRedesignsButKeepsFilterMemory)
{
    const auto m = busyMaterial(0.5);
    tarnel::Core core;
    core.prepare(rate, 2);
    enginetest::run(core, m.bass, m.kick, 512);
    // This has to be a copy, since the filter in the core is redesigned below.
    const auto before = CoreInspector::lowpass(core, 0);
    core.params.focusHz = 250.0f;
    float dummy = 0.0f;
    float* p = &dummy;
    // A call with zero samples and no sidechain is enough to pick up the new focus. As no audio
    // passes through, the filter memory must stay exactly equal.
    core.process(&p, &p, 1, nullptr, 0, 0);
    const auto after = CoreInspector::lowpass(core, 0);
    EXPECT_NE(after.b0, before.b0);
    // Without this check, equal memories could simply mean that both were zero.
    EXPECT_NE(before.z1, 0.0);
    EXPECT_EQ(after.z1, before.z1);
    EXPECT_EQ(after.z2, before.z2);
}

TEST(EngineBehaviour, UnusableFocusNeverPoisonsTheFilters)
{
    const auto m = busyMaterial(2.0);
    // Not a number, zero, negative, and far above half the sample rate.
    for (float focus : {std::numeric_limits<float>::quiet_NaN(), 0.0f, -50.0f, 1.0e6f})
    {
        tarnel::Core core;
        core.prepare(rate, 2);
        core.params = busyParams();
        core.params.focusHz = focus;
        const auto out = enginetest::run(core, m.bass, m.kick, 512);
        for (const auto& ch : out)
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v)) << focus;
        // The filter memories are checked as well as the output, because a NaN in recursive state
        // never decays and might not have reached the output yet.
        for (int s = 0; s < 6; ++s)
            ASSERT_TRUE(std::isfinite(CoreInspector::lowpass(core, s).z1)) << focus;
        EXPECT_TRUE(std::isfinite(core.kickPeak.load())) << focus;
    }
}
} // namespace
