#include "engine/CoreHarness.h"
#include "support/Signals.h"
#include "tarnel/Core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using tarnel::CoreInspector;
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

// Kicks every 500 ms, each preceded by a newly plucked bass note 2 to 15 ms earlier: with Note Follow on
// the note event's correction and the kick's come within one Smooth time of each other, so their fades
// overlap whenever Smooth is longer than the gap.
struct Material
{
    std::vector<float> bass, kick;
    int kicks = 0;
};

Material notesBeforeKicks(double phaseStep = 1.3)
{
    const double gapsMs[] = {2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0, 14.0, 15.0};
    const double hz[] = {55.0, 41.2, 73.4, 49.0, 61.7, 43.7, 65.4};
    const auto interval = static_cast<std::size_t>(0.5 * rate);
    const auto first = static_cast<std::size_t>(0.5 * rate);
    const int count = static_cast<int>(std::size(gapsMs));
    Material m;
    m.kicks = count;
    const std::size_t length = first + static_cast<std::size_t>(count + 2) * interval;
    m.bass.assign(length, 0.0f);
    m.kick.assign(length, 0.0f);

    tsupport::KickShape k;
    k.startHz = 70.0;
    k.endHz = 48.0;
    k.pitchDropMs = 30.0;
    k.decayMs = 220.0;
    k.lengthMs = 480.0;
    k.amplitude = 0.8;
    const auto attack = static_cast<std::size_t>(0.0002 * rate); // a pluck: 0.2 ms
    const auto release = static_cast<std::size_t>(0.02 * rate);
    for (int i = 0; i < count; ++i)
    {
        const std::size_t at = first + static_cast<std::size_t>(i) * interval;
        tsupport::addKick(m.kick, rate, at, k);
        const std::size_t start = at - static_cast<std::size_t>(gapsMs[i] * 0.001 * rate);
        const std::size_t noteLength = static_cast<std::size_t>(0.42 * rate);
        const double f = hz[static_cast<std::size_t>(i) % std::size(hz)];
        const double phase = phaseStep * i;
        for (std::size_t j = 0; j < noteLength; ++j)
        {
            double env = 0.45 * std::exp(-static_cast<double>(j) / (0.6 * rate));
            if (j < attack)
                env *= static_cast<double>(j) / static_cast<double>(attack);
            if (j + release > noteLength)
                env *= static_cast<double>(noteLength - j) / static_cast<double>(release);
            m.bass[start + j] +=
                static_cast<float>(env * std::sin(2.0 * pi * f * static_cast<double>(j) / rate + phase));
        }
    }
    return m;
}

TEST(Crossfade, OverlappingCorrectionsNeverClick)
{
    // Each fade starts from what is sounding. Were a fade to start from the target of the one it
    // interrupts, the rotation would jump by what that fade had not yet covered (these cases step up to
    // seven times the input's sharpest step). The note phases vary the angles the corrections take.
    for (double phaseStep : {1.3, 3.7, 4.1})
    {
        const auto m = notesBeforeKicks(phaseStep);
        const double inputStep = tsupport::maxStep(m.bass, 0, m.bass.size());
        for (float smoothMs : {0.5f, 6.0f, 10.0f})
        {
            tarnel::Core core;
            core.prepare(rate, 1);
            core.params.follow = true;
            core.params.smoothMs = smoothMs;
            const auto out = enginetest::runMono(core, m.bass, m.kick);
            // Note events corrected as well as kicks, so fades did overlap.
            ASSERT_EQ(core.kickCount.load(), m.kicks);
            ASSERT_GT(core.historyCount.load(), m.kicks + m.kicks / 2) << phaseStep << " " << smoothMs;
            EXPECT_LE(tsupport::maxStep(out, 0, out.size()), 2.0 * inputStep)
                << "note phase step " << phaseStep << ", Smooth " << smoothMs << " ms";
        }
    }
}

TEST(Crossfade, OverlappingCorrectionsDoNotDependOnBlockSize)
{
    const auto m = notesBeforeKicks(4.1);
    for (float smoothMs : {6.0f, 10.0f})
    {
        std::vector<std::vector<float>> outs;
        for (std::uint32_t seed : {0u, 7u, 8u})
        {
            tarnel::Core core;
            core.prepare(rate, 1);
            core.params.follow = true;
            core.params.smoothMs = smoothMs;
            outs.push_back(
                enginetest::run(core, {m.bass}, {m.kick}, seed == 0 ? m.bass.size() : 700, seed)[0]);
        }
        EXPECT_EQ(outs[1], outs[0]) << smoothMs;
        EXPECT_EQ(outs[2], outs[0]) << smoothMs;
    }
}

TEST(Crossfade, CorrectionsArrivingFasterThanTheFadeNeverJump)
{
    // Five corrections queued 10 samples apart, each with its own angle and shift, over a steady bass:
    // every one interrupts the fade before it. Each starts from the mix then sounding, until that mix
    // would need more read positions than the engine keeps; the last then waits for the fade to end.
    const std::size_t length = 48000;
    const auto bass = tsupport::sine(rate, 60.0, 0.5, length);
    tarnel::Core core;
    core.prepare(rate, 1);
    core.params.smoothMs = 10.0f; // 480 samples
    std::vector<float> out(length);
    const std::size_t lead = 20000;
    float* o = out.data();
    const float* in = bass.data();
    core.process(&in, &o, 1, nullptr, 0, static_cast<int>(lead));

    const double degrees[] = {150.0, -100.0, 60.0, -170.0, 20.0};
    const std::int32_t shifts[] = {40, -60, 100, -120, 7};
    const std::int64_t readPos = core.getSampleCount() - core.getLatency();
    for (int k = 0; k < 5; ++k)
    {
        const double a = degrees[k] * pi / 180.0;
        CoreInspector::queue(core, {readPos + 10 * k, std::cos(a), std::sin(a), shifts[k]});
    }
    int mostSources = 0;
    for (std::size_t n = lead; n < length; ++n)
    {
        o = out.data() + n;
        in = bass.data() + n;
        core.process(&in, &o, 1, nullptr, 0, 1);
        mostSources = std::max(mostSources, CoreInspector::fadeSources(core));
    }
    EXPECT_EQ(mostSources, tarnel::Core::maxFadeSources);
    EXPECT_EQ(CoreInspector::queuedCount(core), 0);
    EXPECT_EQ(CoreInspector::current(core).shift, 7);
    EXPECT_FALSE(CoreInspector::fading(core));

    // The sine alone steps by up to 0.004 per sample and the slow fades add little; a jump of even 20
    // degrees would step by 0.17.
    EXPECT_LE(tsupport::maxStep(out, lead, length), 0.01);
}
} // namespace
