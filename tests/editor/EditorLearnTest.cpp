#include "EditorTestFixture.h"
#include "plugin/LearnInspector.h"

#include <iterator>

using P = EditorProbe;

namespace
{
const char* const learnedIds[] = {"threshold", "freq", "window", "shift", "segments"};
constexpr int numLearned = (int)std::size(learnedIds);
const char* const untouchedIds[] = {"smooth", "amount", "mode", "follow", "bypass"};
} // namespace

TEST_F(EditorTest, LearnWaitsForTheKickThenCountsUpAndCapsAt99)
{
    auto& learn = P::learn(*editor);
    edtest::click(learn);
    EXPECT_EQ(proc->learnState(), 1);
    EXPECT_EQ(learn.getButtonText(), "WAITING"); // the click ticks at once
    EXPECT_TRUE(learn.getToggleState());

    LoopSource loop(rate);
    loop.kickOn = false;
    play(1.0, loop);
    editor->timerCallback();
    EXPECT_EQ(learn.getButtonText(), "WAITING");
    EXPECT_EQ(proc->learnRecorded(), 0);

    loop.kickOn = true;
    play(2.0, loop);
    editor->timerCallback();
    const int recorded = proc->learnRecorded();
    ASSERT_GT(recorded, 0);
    const int percent = (int)((std::int64_t)recorded * 100 / proc->learnTarget());
    EXPECT_EQ(learn.getButtonText(), "STOP " + juce::String(percent) + "%");
    EXPECT_LT(percent, 99);

    // A recording that is full but not yet handed over never reads 100%.
    LearnInspector::setRecorded(*proc, proc->learnTarget());
    editor->timerCallback();
    EXPECT_EQ(learn.getButtonText(), "STOP 99%");
}

TEST_F(EditorTest, ClickDuringWaitingCancels)
{
    HostSpy spy(*proc);
    auto& learn = P::learn(*editor);
    edtest::click(learn);
    ASSERT_EQ(learn.getButtonText(), "WAITING");
    edtest::click(learn);
    EXPECT_EQ(proc->learnState(), 0);
    EXPECT_EQ(learn.getButtonText(), "LEARN");
    EXPECT_FALSE(learn.getToggleState());
    EXPECT_TRUE(P::learnText(*editor).isEmpty());
    EXPECT_TRUE(spy.gestures.isEmpty());
}

TEST_F(EditorTest, EarlyFinishUnderTwoSecondsIsTooShortAndChangesNothing)
{
    HostSpy spy(*proc);
    LoopSource loop(rate);
    auto& learn = P::learn(*editor);
    edtest::click(learn);
    play(1.5, loop);
    edtest::click(learn); // finish early: the 1.5 s go to the analysis at once
    EXPECT_EQ(learn.getButtonText(), "ANALYSING");
    awaitLearn();

    EXPECT_EQ(proc->learnState(), 0);
    EXPECT_EQ(learn.getButtonText(), "LEARN");
    EXPECT_FALSE(learn.getToggleState());
    EXPECT_EQ(P::learnText(*editor), "Learn: Too short. Let it play for a few bars.");
    EXPECT_FALSE(proc->lastLearn.valid);
    EXPECT_TRUE(spy.gestures.isEmpty());
    EXPECT_TRUE(spy.changed.isEmpty());

    // An invalid result is not shown again by a new window: the prompt returns.
    close();
    open();
    EXPECT_TRUE(P::learnText(*editor).isEmpty());
}

TEST_F(EditorTest, SuccessfulLearnWritesItsSettingsAsGesturesAndSurvivesReopening)
{
    float before[5];
    for (int i = 0; i < 5; ++i)
        before[i] = raw(untouchedIds[i]);

    LoopSource loop(rate);
    auto& learn = P::learn(*editor);
    HostSpy spy(*proc);
    proc->hostBpm.store(0.0); // host without tempo: 8 s
    edtest::click(learn);
    play(9.0, loop);
    ASSERT_EQ(proc->learnState(), 2); // the audio path completed the recording
    editor->timerCallback();
    EXPECT_EQ(learn.getButtonText(), "ANALYSING");
    EXPECT_TRUE(learn.getToggleState());
    awaitLearn();

    ASSERT_TRUE(proc->lastLearn.valid) << proc->lastLearn.message;
    EXPECT_EQ(proc->learnState(), 0);
    EXPECT_EQ(learn.getButtonText(), "LEARN");
    EXPECT_FALSE(learn.getToggleState());

    juce::StringArray expected;
    for (auto* id : learnedIds)
    {
        expected.add(juce::String("begin ") + id);
        expected.add(juce::String("end ") + id);
    }
    EXPECT_EQ(spy.gestures, expected);
    for (const auto& id : spy.changed)
        EXPECT_TRUE(juce::StringArray(learnedIds, numLearned).contains(id)) << id;

    EXPECT_NEAR(raw("threshold"), proc->lastLearn.thresholdDb, 0.051f);
    EXPECT_NEAR(raw("freq"), proc->lastLearn.focusHz, 0.51f);
    EXPECT_NEAR(raw("window"), proc->lastLearn.windowMs, 0.51f);
    EXPECT_NEAR(raw("shift"), proc->lastLearn.maxShiftMs, 0.026f);
    EXPECT_EQ(raw("segments"), (float)proc->lastLearn.segments);
    EXPECT_EQ(P::segments(*editor).getSelectedId(), proc->lastLearn.segments); // the selector follows
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(raw(untouchedIds[i]), before[i]) << untouchedIds[i];

    const auto message = P::learnText(*editor);
    EXPECT_TRUE(message.startsWith("Learned from " + juce::String(proc->lastLearn.kicks) + " kicks. "))
        << message;
    EXPECT_GE(proc->lastLearn.kicks, 14);

    close();
    open();
    EXPECT_EQ(P::learnText(*editor), message);
}

TEST_F(EditorTest, RecordingLengthFollowsTheHostTempo)
{
    struct Case
    {
        double bpm, seconds;
    };
    const Case cases[] = {{120.0, 8.2}, {60.0, 16.0}, {240.0, 6.0}, {0.0, 8.0}, {20.0, 8.0}, {100.0, 9.8}};
    auto& learn = P::learn(*editor);
    for (const auto& c : cases)
    {
        proc->hostBpm.store(c.bpm);
        edtest::click(learn);
        ASSERT_EQ(proc->learnState(), 1);
        EXPECT_NEAR(proc->learnTarget(), c.seconds * rate, 1.001) << c.bpm; // whole samples
        edtest::click(learn);                                               // nothing recorded: cancel
        ASSERT_EQ(proc->learnState(), 0);
    }
}

TEST_F(EditorTest, ReopenedWindowShowsARunningOrCompletedRecording)
{
    edtest::click(P::learn(*editor));
    close();
    open();
    editor->timerCallback();
    EXPECT_EQ(P::learn(*editor).getButtonText(), "WAITING");

    // A recording that completes while no window is open is analysed and applied all the same; the next
    // window shows the result.
    close();
    LoopSource loop(rate);
    HostSpy spy(*proc);
    play(9.0, loop);
    ASSERT_EQ(proc->learnState(), 2);
    awaitLearn();
    EXPECT_EQ(proc->learnState(), 0);
    EXPECT_TRUE(proc->lastLearn.valid) << proc->lastLearn.message;
    EXPECT_EQ(spy.gestures.size(), 2 * numLearned);
    open();
    editor->timerCallback();
    EXPECT_TRUE(P::learnText(*editor).startsWith("Learned from "));
    EXPECT_EQ(P::learn(*editor).getButtonText(), "LEARN");
}

TEST_F(EditorTest, ReopenedWindowFollowsARunningAnalysis)
{
    LoopSource loop(rate);
    edtest::click(P::learn(*editor));
    close();
    play(9.0, loop);
    ASSERT_EQ(proc->learnState(), 2);
    open();
    editor->timerCallback();
    EXPECT_EQ(P::learn(*editor).getButtonText(), "ANALYSING");
    awaitLearn();
    EXPECT_TRUE(P::learnText(*editor).startsWith("Learned from ")) << P::learnText(*editor);
}

TEST_F(EditorTest, ClickWhileAnalysingCancelsIt)
{
    HostSpy spy(*proc);
    LoopSource loop(rate);
    auto& learn = P::learn(*editor);
    proc->startLearnRecording((int)(20.0 * rate));
    play(20.1, loop);
    ASSERT_EQ(proc->learnState(), 2);
    edtest::click(learn);
    EXPECT_EQ(proc->learnState(), 0);
    EXPECT_EQ(learn.getButtonText(), "LEARN");
    EXPECT_FALSE(learn.getToggleState());
    EXPECT_TRUE(P::learnText(*editor).isEmpty());

    // However the Learn thread and the message loop go on, the abandoned analysis changes nothing.
    edtest::pumpUntil([] { return false; }, 300);
    editor->timerCallback();
    EXPECT_TRUE(spy.gestures.isEmpty());
    EXPECT_EQ(proc->learnResults.load(), 0u);
    EXPECT_TRUE(P::learnText(*editor).isEmpty());
}

TEST_F(EditorTest, TheWindowKeepsTickingWhileATwentySecondLearnRuns)
{
    // The window's own 30 Hz timer runs while the analysis of a 20 s recording goes on. Before, one tick
    // ran the whole analysis; now the ticks keep coming and show it, and the result arrives by itself.
    LoopSource loop(rate);
    proc->startLearnRecording((int)(20.0 * rate));
    play(20.1, loop);
    ASSERT_EQ(proc->learnState(), 2);
    editor->startTimerHz(30);

    int ticksWhileAnalysing = 0;
    const auto end = juce::Time::getMillisecondCounter() + 120000u;
    while (proc->learnState() == 2 && juce::Time::getMillisecondCounter() < end)
    {
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
        else if (proc->learnState() == 2 && P::learn(*editor).getButtonText() == "ANALYSING")
            ++ticksWhileAnalysing;
    }
    editor->stopTimer();
    ASSERT_EQ(proc->learnState(), 0);
    EXPECT_GT(ticksWhileAnalysing, 0);
    EXPECT_TRUE(proc->lastLearn.valid) << proc->lastLearn.message;
    editor->timerCallback();
    EXPECT_TRUE(P::learnText(*editor).startsWith("Learned from ")) << P::learnText(*editor);
    EXPECT_EQ(P::learn(*editor).getButtonText(), "LEARN");
}
