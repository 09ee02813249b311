// Segments: a kick's window cut into parts, each with its own rotation. A kick's pitch falls while the
// bass holds its note, so the angle that lines the two up drifts through the window; the parts follow it
// without clicking and without bending the bass's pitch more than one correction does.
#include "engine/CoreHarness.h"
#include "engine/PartsArtifacts.h"
#include "support/Signals.h"
#include "tarnel/Core.h"
#include "tarnel/Learn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using enginetest::Channels;
using partsartifacts::fallingKicks;
using partsartifacts::Material;
using partsartifacts::Render;
using partsartifacts::render;
using tarnel::CoreInspector;
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

std::size_t ms(double v)
{
    return static_cast<std::size_t>(v * 0.001 * rate);
}

/** Change of low-band energy (kick plus bass below 150 Hz) over the window after every kick, corrected
    against uncorrected. */
double lowBandGainDb(const Material& m, const Render& corrected, const Render& plain, double windowMs)
{
    const auto kickOut = tsupport::delayed(m.kick, corrected.latency);
    const auto before = tsupport::lowpass4(tsupport::sum(kickOut, plain.out), rate, 150.0);
    const auto after = tsupport::lowpass4(tsupport::sum(kickOut, corrected.out), rate, 150.0);
    double eBefore = 0.0, eAfter = 0.0;
    for (int h = 0; h < corrected.telemetry.hitCount; ++h)
    {
        const auto from =
            static_cast<std::size_t>(corrected.telemetry.hitPosition[static_cast<std::size_t>(h)]);
        eBefore += tsupport::energy(before, from, from + ms(windowMs));
        eAfter += tsupport::energy(after, from, from + ms(windowMs));
    }
    return 10.0 * std::log10(eAfter / eBefore);
}

TEST(Segments, PartsFollowAKickWhosePitchFalls)
{
    const auto m = fallingKicks();
    tarnel::Params p;
    p.follow = false;
    tarnel::Params off = p;
    off.amount = 0.0f;
    const auto plain = render(m, off);
    double gains[5] = {};
    for (int parts = 1; parts <= 4; ++parts)
    {
        p.segments = parts;
        const auto r = render(m, p);
        ASSERT_GE(r.telemetry.hitCount, 20);
        EXPECT_EQ(r.telemetry.hitParts[0], parts);
        gains[parts] = lowBandGainDb(m, r, plain, p.windowMs);
        RecordProperty("lowBandGainDb" + std::to_string(parts), std::to_string(gains[parts]));
        std::printf("low-band gain after the kicks, %d part%s: %+.2f dB\n", parts, parts == 1 ? "" : "s",
                    gains[parts]);
    }
    // Parts keep near the window's one rotation, so that held notes do not warble: they gain a little
    // over it, never less.
    EXPECT_GT(gains[1], 0.5);
    for (int parts = 2; parts <= 4; ++parts)
        EXPECT_GT(gains[parts], gains[1]) << parts << " parts";
}

TEST(Segments, PartsDoNotClick)
{
    // The largest sample-to-sample step of the output against the input's own, as the crossfade tests
    // measure it, over kicks whose parts take clearly different angles. At Smooth 0.5 ms a half turn
    // takes 24 samples, and one rotation per kick already steps far beyond the input there: the parts
    // must then step no further than it does (within 5 %: four parts glide four times per kick).
    const auto m = fallingKicks();
    const double inputStep = tsupport::maxStep(m.bass, 0, m.bass.size());
    for (float smoothMs : {0.5f, 6.0f, 10.0f})
    {
        double onePart = 0.0;
        for (int parts : {1, 3, 4})
        {
            tarnel::Params p;
            p.follow = false;
            p.segments = parts;
            p.smoothMs = smoothMs;
            const auto r = render(m, p);
            const double ratio = tsupport::maxStep(r.out, 0, r.out.size()) / inputStep;
            if (parts == 1)
                onePart = ratio;
            std::printf("largest step, %d part%s, Smooth %.1f ms: %.2f x the input's\n", parts,
                        parts == 1 ? "" : "s", static_cast<double>(smoothMs), ratio);
            RecordProperty("stepRatio" + std::to_string(parts) + "x" + std::to_string(smoothMs),
                           std::to_string(ratio));
            EXPECT_LE(ratio, std::max(1.3, 1.05 * onePart))
                << parts << " parts, Smooth " << smoothMs << " ms";
        }
    }
}

/** The output over [end - before, end + after) when one correction from fromDeg to toDeg, as the engine
    makes it for one rotation per kick, ends its glide of 'glide' samples (0: Smooth) at output sample 'end'
    of a render of 'bass'. Only the second before it is rendered; the sine keeps its phase. */
std::vector<float> oneCorrection(const std::vector<float>& bass, std::size_t end, double fromDeg,
                                 double toDeg, float smoothMs, std::int32_t glide, std::size_t before,
                                 std::size_t after)
{
    const std::size_t from = end - ms(1000);
    const std::vector<float> slice(bass.begin() + static_cast<long>(from),
                                   bass.begin() + static_cast<long>(end + after));
    tarnel::Core core;
    core.prepare(rate, 1);
    core.params.smoothMs = smoothMs;
    const auto F = static_cast<std::int64_t>(std::lround(smoothMs * 0.001 * rate));
    const double a = fromDeg * pi / 180.0, b = toDeg * pi / 180.0;
    CoreInspector::setCorrection(core, {std::cos(a), std::sin(a), 0});
    const auto localEnd = static_cast<std::int64_t>(end - from);
    CoreInspector::queue(core, {localEnd - (glide > 0 ? glide : F) - core.getLatency(), std::cos(b),
                                std::sin(b), 0, false, glide});
    std::vector<float> out(slice.size());
    const float* in = slice.data();
    float* o = out.data();
    core.process(&in, &o, 1, nullptr, 0, static_cast<int>(slice.size()));
    return {out.end() - static_cast<long>(before + after), out.end()};
}

TEST(Segments, PartGlidesBendThePitchNoMoreThanOneCorrection)
{
    // A held sine under a kick every 500 ms, rotation only (a shift's crossfade is not a pitch bend). Every
    // glide, of the first part or a later one, plays exactly what one correction between the same two
    // angles plays over the same time: Smooth for the first part, and for a later one twice Smooth within
    // the part before it, never less than Smooth. So a glide bends the note no more than one correction
    // does. The bend itself follows from the change of angle: a smoothstep over G samples turns at most
    // 1.5 x change / G radians per sample.
    for (double hz : {41.0, 55.0, 82.0})
    {
        Material m;
        m.kick = tsupport::kickTrack(rate, ms(6000), ms(1000), ms(500));
        m.bass = tsupport::sine(rate, hz, 0.4, m.kick.size());
        for (int parts : {1, 3})
        {
            tarnel::Params p;
            p.follow = false;
            p.mode = 1;
            p.segments = parts;
            const auto r = render(m, p);
            const auto& t = r.telemetry;
            const double F = std::round(p.smoothMs * 0.001 * rate);
            ASSERT_GE(t.hitCount, 8);
            double previousDeg = 0.0, largestHz = 0.0;
            for (int h = 0; h < t.hitCount; ++h)
            {
                const auto hu = static_cast<std::size_t>(h);
                ASSERT_EQ(t.hitState[hu], 1);
                for (int part = 0; part < t.hitParts[hu]; ++part)
                {
                    const auto pu = hu * tarnel::HitMark::maxParts + static_cast<std::size_t>(part);
                    const double toDeg = t.hitPartDeg[pu];
                    const auto end = static_cast<std::size_t>(t.hitPosition[hu]) + ms(t.hitPartFrom[pu]);
                    const auto span =
                        part > 0 ? static_cast<double>(ms(t.hitPartFrom[pu]) - ms(t.hitPartFrom[pu - 1])) : F;
                    const double G = std::max(F, std::min(2.0 * F, span));
                    const auto glide = part > 0 ? static_cast<std::int32_t>(G) : 0;
                    const std::size_t before = ms(14), after = ms(8);
                    // A change of exactly half a turn may go either way round once the angles are read back
                    // as float degrees; the engine's own way is the one that matches.
                    double worst = 1.0;
                    for (double nudge : {0.0, 1e-4, -1e-4})
                    {
                        const auto expected = oneCorrection(m.bass, end, previousDeg, toDeg + nudge,
                                                            p.smoothMs, glide, before, after);
                        double w = 0.0;
                        for (std::size_t n = 0; n < expected.size(); ++n)
                            w = std::max(
                                w, static_cast<double>(std::abs(r.out[end - before + n] - expected[n])));
                        worst = std::min(worst, w);
                    }
                    // The read-outs hold the angles as float degrees: 1e-5 covers that rounding.
                    EXPECT_LT(worst, 1e-5)
                        << hz << " Hz, " << parts << " parts, kick " << h << ", part " << part;
                    const double change = std::abs(tsupport::wrapAngle((toDeg - previousDeg) * pi / 180.0));
                    largestHz = std::max(largestHz, 1.5 * change / G * rate / (2.0 * pi));
                    previousDeg = toDeg;
                }
            }
            std::printf("%.0f Hz, %d part%s: largest bend %.1f Hz\n", hz, parts, parts == 1 ? "" : "s",
                        largestHz);
            RecordProperty("pitchDeviationHz" + std::to_string(static_cast<int>(hz)) + "x" +
                               std::to_string(parts),
                           std::to_string(largestHz));
        }
    }
}

TEST(Segments, LearnPicksPartsWhereTheyHelp)
{
    // Kicks of one steady pitch gain nothing from parts, and Learn keeps 1. Kicks whose pitch falls gain a
    // little from parts that stay near the window's one rotation, less than Learn's margin for more parts
    // on this material: Learn keeps at most 2.
    struct Case
    {
        bool falling;
        int fewest, most;
    };
    for (const Case c : {Case{true, 1, 2}, Case{false, 1, 1}})
    {
        const auto m = fallingKicks(c.falling);
        const std::vector<float> kick(m.kick.begin(), m.kick.begin() + static_cast<long>(ms(12000)));
        const std::vector<float> bass(m.bass.begin(), m.bass.begin() + static_cast<long>(ms(12000)));
        const auto r = tarnel::learn(kick, bass, rate, tarnel::Params{});
        ASSERT_TRUE(r.valid) << r.message;
        std::printf("Learn on %s kicks: Segments %d\n", c.falling ? "falling" : "steady", r.segments);
        EXPECT_GE(r.segments, c.fewest) << (c.falling ? "falling" : "steady");
        EXPECT_LE(r.segments, c.most) << (c.falling ? "falling" : "steady");
    }
}

TEST(Segments, ALaterWindowReplacesPartsNotYetStarted)
{
    // A kick's later parts wait in the queue; a note change decided after them but starting earlier
    // takes over, and the parts it would cut across are dropped.
    tarnel::Core core;
    core.prepare(rate, 1);
    const std::int64_t far = std::int64_t(1) << 40;
    CoreInspector::queue(core, {far, 1.0, 0.0, 0, false});
    CoreInspector::queue(core, {far + 1000, 0.0, 1.0, 0, true});
    CoreInspector::queue(core, {far + 2000, -1.0, 0.0, 0, true});
    ASSERT_EQ(CoreInspector::queuedCount(core), 3);
    CoreInspector::queue(core, {far + 1500, 0.0, -1.0, 0, false});
    EXPECT_EQ(CoreInspector::queuedCount(core), 3) << "the part from far + 2000 is dropped";
    CoreInspector::queue(core, {far + 1500, 1.0, 0.0, 0, false});
    EXPECT_EQ(CoreInspector::queuedCount(core), 4) << "a first part is never dropped";
    CoreInspector::queue(core, {far + 900, 1.0, 0.0, 0, false});
    EXPECT_EQ(CoreInspector::queuedCount(core), 5) << "nor anything queued before a first part";
}
} // namespace
