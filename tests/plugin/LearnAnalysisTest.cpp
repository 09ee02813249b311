// The processor's Learn analysis: it runs on the processor's own thread, its result is applied once on
// the message thread with or without an editor, and a new Learn, a rate change, the user or the
// processor's end abandon it safely.
#include "editor/EditorTestSupport.h"
#include "engine/LearnCompare.h"
#include "plugin/LearnInspector.h"
#include "plugin/PresetTable.h"
#include "plugin/TarnelProcessor.h"
#include "support/LearnMaterial.h"
#include "tarnel/Learn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

learnmat::Material material(double seconds, double rate, double kickSpacingS = 0.5)
{
    learnmat::Recipe r;
    r.sampleRate = rate;
    r.seconds = seconds;
    r.kickSpacingS = kickSpacingS;
    r.kickInBass = 0.6;
    r.kickInBassDelayS = 0.002;
    return learnmat::make(r);
}

std::unique_ptr<TarnelProcessor> prepared(double rate)
{
    auto p = std::make_unique<TarnelProcessor>();
    p->setRateAndBufferSizeDetails(rate, 512);
    p->prepareToPlay(rate, 512);
    return p;
}

/** Records m through the processor as a host would (bass on both main channels, kick on both sidechain
    channels) until the recording is complete, and returns what the analysis gets: the recorded samples
    from the first audible kick on, the rate and the analysis' settings. */
struct Recorded
{
    std::vector<float> kick, bass;
    double rate;
    tarnel::Params params;

    tarnel::LearnResult expected() const { return tarnel::learn(kick, bass, rate, params); }
};

Recorded record(TarnelProcessor& p, const learnmat::Material& m, double rate, bool start = true)
{
    const int first = m.onsets.front();
    const int target = static_cast<int>(m.kick.size()) - first - 256;
    if (start)
    {
        EXPECT_TRUE(p.startLearnRecording(target));
    }
    juce::AudioBuffer<float> buffer(4, 512);
    juce::MidiBuffer midi;
    const int n = static_cast<int>(m.kick.size());
    for (int o = 0; o < n; o += 512)
    {
        const int k = std::min(512, n - o);
        buffer.setSize(4, k, false, false, true);
        for (int c = 0; c < 2; ++c)
        {
            buffer.copyFrom(c, 0, m.bass.data() + o, k);
            buffer.copyFrom(2 + c, 0, m.kick.data() + o, k);
        }
        p.processBlock(buffer, midi);
    }
    EXPECT_EQ(p.learnState(), 2);
    EXPECT_EQ(p.learnRecorded(), target);

    Recorded r;
    // The recording starts at the first kick sample of magnitude 0.003 or more.
    auto from = static_cast<std::size_t>(first);
    while (std::abs(m.kick[from]) < 0.003f)
        ++from;
    r.kick.assign(m.kick.begin() + static_cast<std::ptrdiff_t>(from),
                  m.kick.begin() + static_cast<std::ptrdiff_t>(from) + target);
    r.bass.assign(m.bass.begin() + static_cast<std::ptrdiff_t>(from),
                  m.bass.begin() + static_cast<std::ptrdiff_t>(from) + target);
    r.rate = rate;
    r.params.maxShiftMs = p.apvts.getRawParameterValue("shift")->load();
    r.params.smoothMs = p.apvts.getRawParameterValue("smooth")->load();
    r.params.mode = static_cast<std::int32_t>(p.apvts.getRawParameterValue("mode")->load());
    return r;
}

/** Counts the gestures the host sees. */
struct GestureCount : juce::AudioProcessorListener
{
    explicit GestureCount(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~GestureCount() override { processor.removeListener(this); }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override {}
    juce::AudioProcessor& processor;
    int begun = 0;
};

bool waitFor(const std::function<bool()>& done)
{
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (!done())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool applied(TarnelProcessor& p)
{
    return edtest::pumpUntil([&] { return p.learnState() == 0; });
}
} // namespace

TEST(LearnAnalysis, AppliesTheSameResultOnceOnTheMessageThreadWithoutAnEditor)
{
    constexpr double rate = 48000.0;
    auto p = prepared(rate);
    GestureCount gestures(*p);
    const auto recorded = record(*p, material(9.0, rate), rate);
    const auto expected = recorded.expected();
    ASSERT_TRUE(expected.valid) << expected.message;

    ASSERT_TRUE(applied(*p));
    EXPECT_EQ(p->learnResults.load(), 1u);
    enginetest::expectSameLearn(p->lastLearn, expected);
    EXPECT_EQ(gestures.begun, 5);
    EXPECT_EQ(p->apvts.getRawParameterValue("threshold")->load(), expected.thresholdDb);
    EXPECT_EQ(p->apvts.getRawParameterValue("freq")->load(), expected.focusHz);
    EXPECT_EQ(p->apvts.getRawParameterValue("window")->load(), expected.windowMs);
    EXPECT_NEAR(p->apvts.getRawParameterValue("shift")->load(), expected.maxShiftMs, 1e-6f);
    EXPECT_EQ(p->apvts.getRawParameterValue("segments")->load(), static_cast<float>(expected.segments));

    // Nothing is applied a second time, whatever the message loop or a caller does next.
    edtest::flush();
    LearnInspector::applyWaitingResult(*p);
    EXPECT_EQ(p->learnResults.load(), 1u);
    EXPECT_EQ(gestures.begun, 5);
    EXPECT_FALSE(LearnInspector::resultWaiting(*p));
}

TEST(LearnAnalysis, AnAbandonedAnalysisNeverApplies)
{
    // Each way of abandoning a recorded Learn, once while its analysis runs and once after it finished
    // but before the message thread applied it. A second recording (other kicks, maybe another rate) then
    // completes: only its result is applied, once, even though the Learn thread had the first one. A state
    // load (a session reload or a host's undo), a preset and an A/B recall abandon it too: the old
    // recording's values must not land on top of what they set.
    enum class Abandon
    {
        newLearn,
        rateChange,
        userCancel,
        stateLoad,
        preset,
        abRecall
    };
    struct Case
    {
        Abandon how;
        bool analysisFinished;
    };
    const Case cases[] = {
        {Abandon::newLearn, false},  {Abandon::newLearn, true},    {Abandon::rateChange, false},
        {Abandon::rateChange, true}, {Abandon::userCancel, false}, {Abandon::userCancel, true},
        {Abandon::stateLoad, false}, {Abandon::stateLoad, true},   {Abandon::preset, false},
        {Abandon::preset, true},     {Abandon::abRecall, false},   {Abandon::abRecall, true}};
    const auto first = material(9.0, 48000.0);
    const auto second48k = material(9.0, 48000.0, 0.6), second44k = material(9.0, 44100.0, 0.6);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.how) * 2 + (c.analysisFinished ? 1 : 0));
        auto p = prepared(48000.0);
        GestureCount gestures(*p);
        juce::MemoryBlock saved;
        p->getStateInformation(saved);
        record(*p, first, 48000.0);
        if (c.analysisFinished)
        {
            ASSERT_TRUE(waitFor([&] { return LearnInspector::resultWaiting(*p); }));
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        const double secondRate = c.how == Abandon::rateChange ? 44100.0 : 48000.0;
        const auto& second = c.how == Abandon::rateChange ? second44k : second48k;
        switch (c.how)
        {
        case Abandon::newLearn:
        {
            // The new Learn starts while the old one is recorded: it takes over at once.
            const int target = static_cast<int>(second.kick.size()) - second.onsets.front() - 256;
            ASSERT_TRUE(p->startLearnRecording(target));
            EXPECT_EQ(p->learnState(), 1);
            break;
        }
        case Abandon::rateChange:
        {
            std::thread host([&] { p->prepareToPlay(secondRate, 512); }); // the host's own thread
            host.join();
            EXPECT_EQ(p->learnState(), 0);
            break;
        }
        case Abandon::userCancel:
            EXPECT_TRUE(p->cancelLearn());
            EXPECT_EQ(p->learnState(), 0);
            break;
        case Abandon::stateLoad:
        {
            std::thread host([&]
                             { p->setStateInformation(saved.getData(), static_cast<int>(saved.getSize())); });
            host.join();
            EXPECT_EQ(p->learnState(), 0);
            break;
        }
        case Abandon::preset:
            p->applyPreset(1);
            EXPECT_EQ(p->learnState(), 0);
            break;
        case Abandon::abRecall:
            p->abSelect(1);
            EXPECT_EQ(p->learnState(), 0);
            break;
        }
        EXPECT_FALSE(LearnInspector::resultWaiting(*p));

        const auto recorded = record(*p, second, secondRate, c.how != Abandon::newLearn);
        const auto expected = recorded.expected();
        ASSERT_TRUE(expected.valid) << expected.message;

        ASSERT_TRUE(applied(*p));
        edtest::flush();
        EXPECT_EQ(p->learnResults.load(), 1u);
        const int abandonGestures = c.how == Abandon::preset ? static_cast<int>(PresetTable::numPresetValues)
                                    : c.how == Abandon::abRecall ? static_cast<int>(PresetTable::numAbValues)
                                                                 : 0;
        EXPECT_EQ(gestures.begun, 5 + abandonGestures);
        enginetest::expectSameLearn(p->lastLearn, expected);
    }
}

TEST(LearnAnalysis, TheSecondRecordingIsNotTheFirstOne)
{
    // The abandon test only shows staleness if the two recordings learn differently.
    const auto a = material(9.0, 48000.0), b = material(9.0, 48000.0, 0.6);
    const auto ra = tarnel::learn(a.kick, a.bass, 48000.0, {}),
               rb = tarnel::learn(b.kick, b.bass, 48000.0, {});
    ASSERT_TRUE(ra.valid && rb.valid);
    EXPECT_NE(ra.kicks, rb.kicks);
}

TEST(LearnAnalysis, NeverBlocksTheMessageThread)
{
    // A 20 s recording is analysed and applied while the message loop runs with a 5 ms timer beside it.
    // Every message the loop delivers is timed: the analysis used to run inside one of them.
    constexpr double rate = 48000.0;
    auto p = prepared(rate);
    record(*p, material(20.2, rate), rate);
    int ticks = 0;
    juce::TimedCallback timer([&ticks] { ++ticks; });
    timer.startTimer(5);

    double longestMs = 0.0;
    int delivered = 0;
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (p->learnState() == 2 && Clock::now() < end)
    {
        const auto before = Clock::now();
        if (juce::detail::dispatchNextMessageOnSystemQueue(true))
        {
            ++delivered;
            longestMs =
                std::max(longestMs, std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        }
        else
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    timer.stopTimer();
    ASSERT_EQ(p->learnState(), 0);
    EXPECT_EQ(p->learnResults.load(), 1u);
    EXPECT_GT(ticks, 0);
    // The sanitizers slow every message several times over; the analysis, which used to run inside one
    // message, slows down far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double boundMs = 200.0;
#else
    constexpr double boundMs = 20.0;
#endif
    EXPECT_LT(longestMs, boundMs);
    std::printf("[ message thread ] longest message during a 20 s Learn: %.2f ms (%d messages)\n", longestMs,
                delivered);
}

TEST(LearnAnalysis, DestructionDuringAnAnalysisDoesNotWaitForIt)
{
    // A 20 s recording; the processor goes away at several points of its analysis. It must not wait for
    // the analysis to end, only for the engine passes in flight (one per worker), which the analysis
    // runs several rounds of.
    constexpr double rate = 48000.0;
    const auto m = material(20.2, rate); // records 19.95 s
    double whole = 0.0;
    {
        auto p = prepared(rate);
        const auto recorded = record(*p, m, rate);
        p.reset();
        const auto start = Clock::now();
        const auto expected = recorded.expected();
        whole = std::chrono::duration<double>(Clock::now() - start).count();
        ASSERT_TRUE(expected.valid) << expected.message;
    }
    for (const int afterMs : {0, 30, 100, 250})
    {
        SCOPED_TRACE(afterMs);
        auto p = prepared(rate);
        record(*p, m, rate);
        std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
        const auto start = Clock::now();
        p.reset();
        const double destruction = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_LT(destruction, whole) << "whole analysis " << whole << " s";
        std::printf("[ destruction ] %d ms into the analysis: %.3f s (whole analysis %.3f s)\n", afterMs,
                    destruction, whole);
    }
    edtest::flush(); // nothing posted by a destroyed processor is delivered
}

TEST(LearnAnalysis, DestructionRightAfterTheWorkerTookARecordingDoesNotWaitForIt)
{
    // The Learn thread is held after it took a recording and before it starts analysing it, until the
    // processor's end has told it to stop. The end must not wait for the whole analysis that follows.
    constexpr double rate = 48000.0;
    const auto m = material(20.2, rate);
    double whole = 0.0;
    {
        auto p = prepared(rate);
        const auto recorded = record(*p, m, rate);
        p.reset();
        const auto start = Clock::now();
        const auto expected = recorded.expected();
        whole = std::chrono::duration<double>(Clock::now() - start).count();
        ASSERT_TRUE(expected.valid) << expected.message;
    }

    auto p = prepared(rate);
    auto* raw = p.get();
    std::atomic<bool> taken{false};
    LearnInspector::onTaken(*p,
                            [raw, &taken]
                            {
                                taken = true;
                                const auto end = Clock::now() + std::chrono::seconds(60);
                                while (!LearnInspector::cancelRaised(*raw) && Clock::now() < end)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            });
    record(*p, m, rate);
    ASSERT_TRUE(waitFor([&] { return taken.load(); }));
    const auto start = Clock::now();
    p.reset();
    const double destruction = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(destruction, whole / 4) << "whole analysis " << whole << " s";
    std::printf("[ destruction ] right after the recording was taken: %.3f s (whole analysis %.3f s)\n",
                destruction, whole);
    edtest::flush();
}
