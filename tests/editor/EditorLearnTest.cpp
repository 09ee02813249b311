/*
 * Runs Learn and the editor's periodic tick against the real processor: clicks start, finish or
 * cancel a recording, play feeds it audio, and the tick turns the processor's state into button
 * text and status. learnState is 0 when idle, 1 while waiting or recording and 2 while the
 * recording is analysed. Most cases call timerCallback themselves, so the moment the window
 * catches up is known, and awaitLearn sees the analysis through. Outcomes are checked in the
 * processor's parameters and lastLearn, in the window's texts, and in the gestures that HostSpy
 * records.
 */
#include "EditorTestFixture.h"
#include "plugin/LearnInspector.h"

#include <iterator>

using P = EditorProbe;

namespace
{
// The order counts: a successful Learn is expected to write its gestures in exactly this sequence.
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
    // Audio without a kick must leave the state at waiting and record nothing, as the recording
    // starts only with the first kick.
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
    // Multiplied in 64 bits because an int would overflow above 21,474,836 samples. The division
    // rounds down, so a quarter of the target reads "STOP 25%".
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
    // The click cancels because nothing has been recorded yet. Once there is audio, the same click
    // ends the recording early and sends it to the analysis, as the next test shows.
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
    // The failed attempt still ends up in lastLearn, marked invalid, which is how a newly opened
    // window knows not to show it.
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
    // Taken before the recording, to show at the end that Learn left these five parameters exactly
    // as they were.
    float before[5];
    for (int i = 0; i < 5; ++i)
        before[i] = raw(untouchedIds[i]);

    LoopSource loop(rate);
    auto& learn = P::learn(*editor);
    HostSpy spy(*proc);
    proc->hostBpm.store(0.0); // host without tempo: 8 s
    edtest::click(learn);
    // One second more than the 8 s target, because the time before the first kick is not recorded.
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
    // Each parameter gets its own gesture, closed before the next one begins; a single gesture
    // around all five would not match.
    for (auto* id : learnedIds)
    {
        expected.add(juce::String("begin ") + id);
        expected.add(juce::String("end ") + id);
    }
    EXPECT_EQ(spy.gestures, expected);
    // Only membership is checked, so neither the number nor the order of the change notices
    // matters, just that no other parameter moved.
    for (const auto& id : spy.changed)
        EXPECT_TRUE(juce::StringArray(learnedIds, numLearned).contains(id)) << id;

    // The tolerances leave room for each parameter to round the learned value to its own step. The
    // segment count is a whole number and is compared exactly.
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

    // The old window is destroyed here, so the same message can only come from the result kept in
    // the processor.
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
    // The lengths fit 16 beats plus 0.2 s, held between 6 and 16 s. At 120 bpm that is 8 + 0.2 =
    // 8.2 and at 100 bpm 9.6 + 0.2 = 9.8; 60 bpm would give 16.2 and is cut to 16, and 240 bpm
    // would give 4.2 and is raised to 6. A tempo of 0 or 20 gets the plain 8 s used without a
    // tempo.
    const Case cases[] = {{120.0, 8.2}, {60.0, 16.0}, {240.0, 6.0}, {0.0, 8.0}, {20.0, 8.0}, {100.0, 9.8}};
    auto& learn = P::learn(*editor);
    for (const auto& c : cases)
    {
        proc->hostBpm.store(c.bpm);
        edtest::click(learn);
        ASSERT_EQ(proc->learnState(), 1);
        // The target is a count of samples, so the seconds are multiplied by the rate, and
        // rounding to a whole sample may move it by one.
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
    // The new window starts without knowing about the click; this tick reads the state from the
    // processor.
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
    // A begin and an end for each of the five learned parameters, 10 in all, though no editor was
    // there to apply them.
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
    // The recording fills up while no window exists, so the new one meets the analysis already
    // under way and has to show it without having seen the start.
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
    // Started on the processor with a fixed 20 s, longer than the 16 s a click reaches in the
    // tempo table, so that the analysis has more to do. The extra 0.1 s of audio makes sure the
    // recording fills.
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
    // The condition above is never true, so the pump ran for its full time and a late result had
    // its chance to arrive. This tick would then have shown it.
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
    // The one case that relies on the real timer; elsewhere the tick is called by hand.
    editor->startTimerHz(30);

    int ticksWhileAnalysing = 0;
    // An upper bound of two minutes, so that an analysis that never ends fails the state check
    // after the loop instead of hanging the run.
    const auto end = juce::Time::getMillisecondCounter() + 120000u;
    while (proc->learnState() == 2 && juce::Time::getMillisecondCounter() < end)
    {
        // Messages are dispatched one at a time, and the 1 ms sleep keeps an empty queue from
        // spinning the processor. The counter rises for any message handled while the button reads
        // ANALYSING, so it is no exact number of ticks. Only a tick can have set that text,
        // though, as the recording was started without a click, so a count above zero proves that
        // the window was updated during the analysis.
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

TEST_F(EditorTest, PrepareToPlayDuringRecordingResetsTheButton)
{
    // While recording, and while the Learn thread analyses the recording: a new rate drops either, and the
    // next tick shows LEARN again with nothing applied.
    for (const bool analysing : {false, true})
    {
        SCOPED_TRACE(analysing ? "analysing" : "recording");
        HostSpy spy(*proc);
        // The fixture's processor serves both rounds, so the counter is compared with its value at
        // the start of the round, not with zero.
        const auto resultsBefore = proc->learnResults.load();
        if (analysing)
        {
            LoopSource loop(rate);
            proc->startLearnRecording((int)(9.0 * rate));
            play(9.1, loop);
            ASSERT_EQ(proc->learnState(), 2);
        }
        else
        {
            edtest::click(P::learn(*editor));
            ASSERT_EQ(proc->learnState(), 1);
        }
        // The same rate and block size are passed again, so the call itself drops the recording,
        // even without a change of rate.
        proc->prepareToPlay(rate, block);
        editor->timerCallback();
        EXPECT_EQ(P::learn(*editor).getButtonText(), "LEARN");
        EXPECT_FALSE(P::learn(*editor).getToggleState());

        // However the Learn thread and the message loop go on, the dropped recording changes nothing.
        edtest::pumpUntil([] { return false; }, 300);
        editor->timerCallback();
        EXPECT_EQ(proc->learnResults.load(), resultsBefore);
        EXPECT_TRUE(spy.gestures.isEmpty());
        EXPECT_EQ(P::learn(*editor).getButtonText(), "LEARN");
    }
}

TEST_F(EditorTest, TickFollowsTheProcessorTelemetry)
{
    auto& e = *editor;
    editor->timerCallback();
    EXPECT_EQ(P::history(e).count(), 0);
    EXPECT_FLOAT_EQ(P::ledFlash(e), 0.0f);

    // History ring after 50 writes: the 48 latest, oldest first.
    for (int i = 0; i < 50; ++i)
        proc->core.historyDeg[(size_t)(i % 48)].store((float)i);
    // This counts writes, not filled slots. Writes 48 and 49 went over slots 0 and 1, so the
    // oldest value left is 2, in slot 2, and entry i of the history must read i + 2.
    proc->core.historyCount.store(50);
    proc->core.lastRotationDeg.store(-37.4f);
    proc->core.lastShiftMs.store(0.25f);
    proc->core.lastGainDb.store(-0.04f);
    proc->core.kickCount.store(3);
    proc->core.kickPeak.store(0.5f);
    editor->timerCallback();

    ASSERT_EQ(P::history(e).count(), 48);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(P::history(e).degrees(i), (float)(i + 2)) << i;
    EXPECT_FLOAT_EQ(P::readouts(e).rotationDeg, -37.4f);
    EXPECT_FLOAT_EQ(P::readouts(e).shiftMs, 0.25f);
    EXPECT_FLOAT_EQ(P::readouts(e).lowGainDb, -0.04f);
    // A new kick sets the flash to full and the same tick already fades it by 0.85. The next tick,
    // with the kick count still at 3, gives 0.85 x 0.85 = 0.7225.
    EXPECT_NEAR(P::ledFlash(e), 0.85f, 1e-6f);
    EXPECT_EQ(proc->core.kickPeak.load(), 0.0f); // taken and reset in one exchange
    // A peak of 0.5 is about -6.02 dB, so the tick after this one, finding the peak at zero, must
    // show about -8.02.
    EXPECT_NEAR(P::meter(e).level, 20.0f * std::log10(0.5f), 1e-4f);

    // No new kick: the LED fades, the meter falls 2 dB per tick.
    const float level = P::meter(e).level;
    editor->timerCallback();
    EXPECT_NEAR(P::ledFlash(e), 0.85f * 0.85f, 1e-6f);
    EXPECT_NEAR(P::meter(e).level, level - 2.0f, 1e-4f);

    // Fewer than 48 corrections: only those.
    for (int i = 0; i < 3; ++i)
        proc->core.historyDeg[(size_t)i].store(10.0f + (float)i);
    // The slots from 3 on still hold the earlier values, so the history has to shrink to the count
    // and leave them out.
    proc->core.historyCount.store(3);
    editor->timerCallback();
    ASSERT_EQ(P::history(e).count(), 3);
    EXPECT_EQ(P::history(e).degrees(0), 10.0f);
    EXPECT_EQ(P::history(e).degrees(2), 12.0f);
}

TEST_F(EditorTest, AudioDrivesLedAndReadouts)
{
    LoopSource loop(rate);
    play(3.0, loop);
    // One tick has to pick up everything that three seconds of audio published. The levels depend
    // on the engine, so they are only checked against lower bounds.
    editor->timerCallback();
    EXPECT_GT(proc->core.kickCount.load(), 0);
    EXPECT_GT(P::ledFlash(*editor), 0.0f);
    EXPECT_GT(P::history(*editor).count(), 0);
    EXPECT_GT(P::meter(*editor).level, -60.0f);
    // The cards show what the engine last published.
    EXPECT_EQ(P::readouts(*editor).rotationDeg, proc->core.lastRotationDeg.load());
    // Exact equality works because the tick copies the value unchanged and no audio has run since.
    EXPECT_EQ(P::readouts(*editor).lowGainDb, proc->core.lastGainDb.load());
}
