/*
 * Feeds synthetic bass and kick signals through a fresh engine and checks when it reports kicks
 * and note events, and at which sample. Most tests take the same path: build two buffers of equal
 * length, prepare a core, set its parameters, run it, then read its counters or hit slots. Where
 * an exact sample matters, a probe run first measures the detector's delay, and the real signal is
 * then placed that much earlier. The probes assume that the delay does not depend on where the
 * kick or note starts.
 */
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

// Rounds to the nearest sample, so ms(300) is 14400. The argument must not be negative, because
// the result is unsigned and would wrap to a huge length.
std::size_t ms(double m)
{
    return static_cast<std::size_t>(std::lround(m * 0.001 * rate));
}

tsupport::KickShape shortKick()
{
    tsupport::KickShape k;
    k.decayMs = 15.0;
    k.lengthMs = 80.0;
    return k;
}

std::vector<float> steadyBass(std::size_t length)
{
    return tsupport::sine(rate, 55.0, 0.3, length);
}

struct Counts
{
    int hits, kicks, analyses;
};

// Each call builds its own core, so the counts cover this run alone. They are read once the run is
// over and say nothing about when a detection happened.
Counts countAfter(const std::vector<float>& bass, const std::vector<float>& kick, const tarnel::Params& p)
{
    tarnel::Core core;
    core.prepare(rate, 1);
    core.params = p;
    enginetest::runMono(core, bass, kick);
    return {core.hitCount.load(), core.kickCount.load(), core.historyCount.load()};
}

TEST(Detection, OneKickGivesOneHitOneCountOneWindow)
{
    const std::size_t len = ms(1500);
    auto kick = std::vector<float>(len, 0.0f);
    tsupport::addKick(kick, rate, ms(300));
    const auto c = countAfter(steadyBass(len), kick, {});
    EXPECT_EQ(c.hits, 1);
    EXPECT_EQ(c.kicks, 1);
    EXPECT_EQ(c.analyses, 1);

    // Exactly one window is scheduled at the detection.
    const auto at = enginetest::firstDetection(rate, {}, kick);
    ASSERT_GT(at, 0);
    tarnel::Core core;
    core.prepare(rate, 1);
    // The run must include the detecting sample itself, hence the + 1: a detection at index 14500
    // needs 14501 samples. Stopping right there leaves the window still pending and the hit in
    // state 0.
    const auto upTo = static_cast<std::size_t>(at) + 1;
    enginetest::runMono(core, steadyBass(upTo),
                        std::vector<float>(kick.begin(), kick.begin() + static_cast<long>(upTo)));
    EXPECT_EQ(CoreInspector::pendingCount(core), 1);
    EXPECT_EQ(core.hits[0].state.load(), 0);
}

TEST(Detection, KicksInsideTheRefractoryTimeCountOnce)
{
    struct Case
    {
        double spacingMs, windowMs;
        int hits;
    };
    // The blocked time follows the window. With a 20 ms window a second kick is ignored after 30
    // ms but counted after 80 ms; with a 100 ms window 95 ms is still too soon and 110 ms is
    // enough.
    for (const auto& c : {Case{30, 20, 1}, Case{80, 20, 2}, Case{95, 100, 1}, Case{110, 100, 2}})
    {
        const std::size_t len = ms(1000);
        std::vector<float> kick(len, 0.0f);
        tsupport::addKick(kick, rate, ms(200), shortKick());
        tsupport::addKick(kick, rate, ms(200 + c.spacingMs), shortKick());
        tarnel::Params p;
        p.windowMs = static_cast<float>(c.windowMs);
        const auto counts = countAfter(steadyBass(len), kick, p);
        EXPECT_EQ(counts.hits, c.hits) << c.spacingMs << " ms apart, window " << c.windowMs;
        EXPECT_EQ(counts.kicks, c.hits) << c.spacingMs << " ms apart, window " << c.windowMs;
    }
}

TEST(Detection, SteadySineAboveThresholdIsOneHit)
{
    const std::size_t len = ms(3000);
    // The tone lasts 180 periods without a pause, so a detector that fired again merely because
    // time had passed would report more than one hit.
    const auto kick = tsupport::sine(rate, 60.0, 0.5, len);
    EXPECT_EQ(countAfter(steadyBass(len), kick, {}).hits, 1);
}

TEST(Detection, OnlyTheLowBandCounts)
{
    // A full-scale 4 kHz click: loud, but its low band stays far below -30 dB.
    tsupport::KickShape click;
    // Equal start and end pitch removes the sweep, which would otherwise carry the click down into
    // the low band.
    click.startHz = click.endHz = 4000.0;
    click.amplitude = 1.0;
    click.decayMs = 20.0;
    const std::size_t len = ms(1500);
    std::vector<float> kick(len, 0.0f);
    tsupport::addKick(kick, rate, ms(300), click);
    EXPECT_EQ(countAfter(steadyBass(len), kick, {}).hits, 0);

    // With a low kick underneath, the kick is seen.
    std::vector<float> low(len, 0.0f);
    tsupport::addKick(low, rate, ms(300));
    EXPECT_EQ(countAfter(steadyBass(len), tsupport::sum(kick, low), {}).hits, 1);
}

TEST(Detection, HitPositionIsOnsetOnTheOutputTimeLine)
{
    // Place a kick so that it is detected at input sample 10000.
    std::vector<float> probe(ms(500), 0.0f);
    tsupport::addKick(probe, rate, 2000);
    // The gap between the kick's start and its detection. Subtracting it from 10000 below puts the
    // detection on exactly that sample, and the second assertion confirms this before the position
    // is checked.
    const auto delay = enginetest::firstDetection(rate, {}, probe) - 2000;
    ASSERT_GT(delay, 0);

    std::vector<float> kick(ms(500), 0.0f);
    tsupport::addKick(kick, rate, static_cast<std::size_t>(10000 - delay));
    ASSERT_EQ(enginetest::firstDetection(rate, {}, kick), 10000);

    tarnel::Core core;
    core.prepare(rate, 1);
    enginetest::runMono(core, steadyBass(kick.size()), kick);
    ASSERT_EQ(core.hitCount.load(), 1);
    EXPECT_EQ(core.hits[0].position.load(), 16385); // 10000 - 96 + 6481
    EXPECT_EQ(core.hits[0].state.load(), 1);
    EXPECT_EQ(core.hits[1].position.load(), -1);
}

// Samples at which a note event was accepted.
std::vector<std::int64_t> noteEvents(const std::vector<float>& bass, const std::vector<float>& kick)
{
    tarnel::Core core;
    core.prepare(rate, 1);
    core.params.follow = true;
    std::vector<std::int64_t> events;
    // Read before the first sample, so the value the core starts with is not mistaken for an
    // event.
    auto last = CoreInspector::lastNoteAt(core);
    for (std::size_t n = 0; n < bass.size(); ++n)
    {
        // One sample per call, processed in place, lets each change of the last note position be
        // seen. A longer block could hide an event behind a later one. The kick must be at least
        // as long as the bass, since both share the index.
        float x = bass[n];
        float* p = &x;
        const float* sp = &kick[n];
        core.process(&p, &p, 1, &sp, 1, 1);
        if (CoreInspector::lastNoteAt(core) != last)
        {
            last = CoreInspector::lastNoteAt(core);
            events.push_back(last);
        }
    }
    return events;
}

// Silence up to the start, then one 55 Hz note to the end of the buffer. The start must not exceed
// the length, or the unsigned subtraction wraps.
std::vector<float> noteAt(std::size_t length, std::size_t start)
{
    std::vector<float> bass(length, 0.0f);
    const auto note = tsupport::bassLine(rate, {{55.0, length - start}}, 0.3, 0.0, 48);
    std::copy(note.begin(), note.end(), bass.begin() + static_cast<long>(start));
    return bass;
}

TEST(Detection, NoteEventsKeepClearOfTheKick)
{
    const std::size_t len = ms(1200);
    const std::vector<float> silence(len, 0.0f);

    // How long after its start a note is detected, without a kick (the onset; the pitch tracker may add
    // an event once it has settled, more than 40 ms later).
    const std::size_t probeStart = ms(400);
    const auto probe = noteEvents(noteAt(len, probeStart), silence);
    ASSERT_GE(probe.size(), 1u);
    ASSERT_LT(probe[0] - static_cast<std::int64_t>(probeStart), static_cast<std::int64_t>(ms(10)));
    if (probe.size() > 1)
    {
        ASSERT_GT(probe[1] - probe[0], static_cast<std::int64_t>(ms(40)));
    }
    const auto noteDelay = probe[0] - static_cast<std::int64_t>(probeStart);

    std::vector<float> kick(len, 0.0f);
    tsupport::addKick(kick, rate, ms(300), shortKick());
    const auto kickAt = enginetest::firstDetection(rate, {}, kick);
    ASSERT_GT(kickAt, 0);

    struct Case
    {
        double afterKickMs;
        std::size_t events;
    };
    // Both notes are placed so that their onset would be detected exactly this long after the
    // kick. At 20 ms the event must be suppressed, at 35 ms it must be accepted.
    for (const auto& c : {Case{20.0, 0}, Case{35.0, 1}})
    {
        const auto eventAt = kickAt + static_cast<std::int64_t>(ms(c.afterKickMs));
        auto events = noteEvents(noteAt(len, static_cast<std::size_t>(eventAt - noteDelay)), kick);
        // Drops what the pitch tracker may add later. Events before the expected sample stay in,
        // so a false early one still breaks the count.
        events.erase(std::remove_if(events.begin(), events.end(),
                                    [&](std::int64_t e)
                                    { return e > eventAt + static_cast<std::int64_t>(ms(40)); }),
                     events.end());
        ASSERT_EQ(events.size(), c.events) << c.afterKickMs << " ms after the kick";
        if (c.events == 1)
        {
            EXPECT_EQ(events[0], eventAt);
        }
    }
}

TEST(Detection, NoteFollowOffLeavesTheBassDetectorAlone)
{
    const std::size_t len = ms(1200);
    tarnel::Core core;
    core.prepare(rate, 1);
    core.params.follow = false;
    enginetest::runMono(core, noteAt(len, ms(300)), std::vector<float>(len, 0.0f));
    // With Note Follow off the position keeps its starting value of minus 2 to the power 40, and
    // the envelope is exactly zero although a note was played.
    EXPECT_EQ(CoreInspector::lastNoteAt(core), -(std::int64_t(1) << 40));
    EXPECT_EQ(CoreInspector::bassEnvFast(core), 0.0);
}
} // namespace
