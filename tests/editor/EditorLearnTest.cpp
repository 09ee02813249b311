#include "EditorTestFixture.h"

using P = EditorProbe;

namespace
{
const char* const learnedIds[] = {"threshold", "freq", "window", "shift"};
const char* const untouchedIds[] = {"smooth", "amount", "mode", "follow", "bypass"};
} // namespace

TEST_F(EditorTest, LearnWaitsForTheKickThenCountsUpAndCapsAt99)
{
    auto& learn = P::learn(*editor);
    edtest::click(learn);
    EXPECT_EQ(proc->learnState.load(), 1);
    EXPECT_EQ(learn.getButtonText(), "WAITING"); // the click ticks at once
    EXPECT_TRUE(learn.getToggleState());

    LoopSource loop(rate);
    loop.kickOn = false;
    play(1.0, loop);
    editor->timerCallback();
    EXPECT_EQ(learn.getButtonText(), "WAITING");
    EXPECT_EQ(proc->learnRecorded.load(), 0);

    loop.kickOn = true;
    play(2.0, loop);
    editor->timerCallback();
    const int recorded = proc->learnRecorded.load();
    ASSERT_GT(recorded, 0);
    const int percent = (int)((std::int64_t)recorded * 100 / proc->learnTarget.load());
    EXPECT_EQ(learn.getButtonText(), "STOP " + juce::String(percent) + "%");
    EXPECT_LT(percent, 99);

    // A recording that is full but not yet handed over never reads 100%.
    proc->learnRecorded.store(proc->learnTarget.load());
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
    EXPECT_EQ(proc->learnState.load(), 0);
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
    edtest::click(learn); // finish early: the click's own tick analyses the 1.5 s at once

    EXPECT_EQ(proc->learnState.load(), 0);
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

TEST_F(EditorTest, SuccessfulLearnWritesFourParametersAsGesturesAndSurvivesReopening)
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
    ASSERT_EQ(proc->learnState.load(), 2); // the audio path completed the recording
    editor->timerCallback();               // the next tick analyses it

    ASSERT_TRUE(proc->lastLearn.valid) << proc->lastLearn.message;
    EXPECT_EQ(proc->learnState.load(), 0);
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
        EXPECT_TRUE(juce::StringArray(learnedIds, 4).contains(id)) << id;

    EXPECT_NEAR(raw("threshold"), proc->lastLearn.thresholdDb, 0.051f);
    EXPECT_NEAR(raw("freq"), proc->lastLearn.focusHz, 0.51f);
    EXPECT_NEAR(raw("window"), proc->lastLearn.windowMs, 0.51f);
    EXPECT_NEAR(raw("shift"), proc->lastLearn.maxShiftMs, 0.026f);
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
        ASSERT_EQ(proc->learnState.load(), 1);
        EXPECT_NEAR(proc->learnTarget.load(), c.seconds * rate, 1.001) << c.bpm; // whole samples
        edtest::click(learn);                                                    // nothing recorded: cancel
        ASSERT_EQ(proc->learnState.load(), 0);
    }
}

TEST_F(EditorTest, ReopenedWindowShowsARunningOrCompletedRecording)
{
    edtest::click(P::learn(*editor));
    close();
    open();
    editor->timerCallback();
    EXPECT_EQ(P::learn(*editor).getButtonText(), "WAITING");

    // A recording that completes while no window is open is analysed by the next window's first tick.
    close();
    LoopSource loop(rate);
    play(9.0, loop);
    ASSERT_EQ(proc->learnState.load(), 2);
    open();
    editor->timerCallback();
    EXPECT_EQ(proc->learnState.load(), 0);
    EXPECT_TRUE(proc->lastLearn.valid) << proc->lastLearn.message;
    EXPECT_TRUE(P::learnText(*editor).startsWith("Learned from "));
}

TEST_F(EditorTest, PrepareToPlayDuringRecordingResetsTheButton)
{
    edtest::click(P::learn(*editor));
    proc->prepareToPlay(rate, block);
    editor->timerCallback();
    EXPECT_EQ(P::learn(*editor).getButtonText(), "LEARN");
    EXPECT_FALSE(P::learn(*editor).getToggleState());
}

TEST_F(EditorTest, TickFollowsTheProcessorTelemetry)
{
    auto& e = *editor;
    editor->timerCallback();
    EXPECT_EQ(P::historyCount(e), 0);
    EXPECT_FLOAT_EQ(P::ledFlash(e), 0.0f);

    // History ring after 50 writes: the 48 latest, oldest first.
    for (int i = 0; i < 50; ++i)
        proc->core.historyDeg[(size_t)(i % 48)].store((float)i);
    proc->core.historyCount.store(50);
    proc->core.lastRotationDeg.store(-37.4f);
    proc->core.lastShiftMs.store(0.25f);
    proc->core.lastGainDb.store(-0.04f);
    proc->core.kickCount.store(3);
    proc->core.kickPeak.store(0.5f);
    editor->timerCallback();

    ASSERT_EQ(P::historyCount(e), 48);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(P::history(e, i), (float)(i + 2)) << i;
    EXPECT_FLOAT_EQ(P::rotation(e), -37.4f);
    EXPECT_FLOAT_EQ(P::shift(e), 0.25f);
    EXPECT_FLOAT_EQ(P::gain(e), -0.04f);
    EXPECT_NEAR(P::ledFlash(e), 0.85f, 1e-6f);
    EXPECT_EQ(proc->core.kickPeak.load(), 0.0f); // taken and reset in one exchange
    EXPECT_NEAR(P::meter(e).level, 20.0f * std::log10(0.5f), 1e-4f);

    // No new kick: the LED fades, the meter falls 2 dB per tick.
    const float level = P::meter(e).level;
    editor->timerCallback();
    EXPECT_NEAR(P::ledFlash(e), 0.85f * 0.85f, 1e-6f);
    EXPECT_NEAR(P::meter(e).level, level - 2.0f, 1e-4f);

    // Fewer than 48 corrections: only those.
    for (int i = 0; i < 3; ++i)
        proc->core.historyDeg[(size_t)i].store(10.0f + (float)i);
    proc->core.historyCount.store(3);
    editor->timerCallback();
    ASSERT_EQ(P::historyCount(e), 3);
    EXPECT_EQ(P::history(e, 0), 10.0f);
    EXPECT_EQ(P::history(e, 2), 12.0f);
}

TEST_F(EditorTest, AudioDrivesLedAndReadouts)
{
    LoopSource loop(rate);
    play(3.0, loop);
    editor->timerCallback();
    EXPECT_GT(proc->core.kickCount.load(), 0);
    EXPECT_GT(P::ledFlash(*editor), 0.0f);
    EXPECT_GT(P::historyCount(*editor), 0);
    EXPECT_GT(P::meter(*editor).level, -60.0f);
}
