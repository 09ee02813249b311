// The kick-level meter: scale mapping, threshold gestures and the feeding rule.
#include "editor/ThresholdMeter.h"
#include "VisualTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** Counts the host gestures and value changes of one parameter. */
struct GestureLog : juce::AudioProcessorListener
{
    explicit GestureLog(int parameterIndex) : index(parameterIndex) {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int i, float) override
    {
        changes += i == index;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int i) override
    {
        begins += i == index;
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int i) override
    {
        ends += i == index;
    }

    int index;
    int begins = 0, ends = 0, changes = 0;
};

// Reads the value in dB from the atomic that the parameter state keeps, not the normalised 0 to 1
// value that hosts see.
float threshold(TarnelProcessor& p)
{
    return p.apvts.getRawParameterValue("threshold")->load();
}

// Leaves 868 - 28 = 840 px between the two 14 px margins for 60 dB, so 14 px is 1 dB. The expected
// positions below depend on it: -45 dB lies at 14 + 15 * 14 = 224.
constexpr int meterWidth = 868;
} // namespace

TEST(ThresholdMeterScale, MapsDbToXAndBackWithClampedEnds)
{
    struct Case
    {
        float db;
        float x;
    };
    // -60 dB at x = 14, 0 dB at W - 14, linear between, clamped beyond both ends.
    const Case cases[] = {{-60.0f, 14.0f}, {0.0f, 854.0f},  {-30.0f, 434.0f}, {-12.0f, 686.0f},
                          {-90.0f, 14.0f}, {-61.0f, 14.0f}, {6.0f, 854.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ThresholdMeter::xForDb(c.db, meterWidth), c.x) << c.db << " dB";

    const Case back[] = {{-60.0f, 14.0f}, {-60.0f, 0.0f},   {-60.0f, -40.0f}, {0.0f, 854.0f},
                         {0.0f, 900.0f},  {-30.0f, 434.0f}, {-45.0f, 224.0f}};
    for (const auto& c : back)
        EXPECT_NEAR(ThresholdMeter::dbForX(c.x, meterWidth), c.db, 1e-4) << "x = " << c.x;
}

TEST(ThresholdMeterScale, TooNarrowMeterDoesNotDivideByZero)
{
    // With 14 px margins, width 28 leaves a span of exactly 0 and the smaller widths a negative
    // one. The result must still be a level on the scale, neither NaN nor infinite.
    for (int w : {0, 10, 28})
    {
        const float db = ThresholdMeter::dbForX(20.0f, w);
        EXPECT_TRUE(std::isfinite(db));
        EXPECT_GE(db, -60.0f);
        EXPECT_LE(db, 0.0f);
    }
}

TEST(ThresholdMeterMouse, PressWithoutMovingSetsTheThresholdInsideOneGesture)
{
    vtest::Rig rig;
    ThresholdMeter meter(rig.proc);
    meter.setSize(meterWidth, 46);
    GestureLog log(rig.proc.apvts.getParameter("threshold")->getParameterIndex());
    // The processor keeps the raw pointer, so the log has to be removed again before it goes out
    // of scope.
    rig.proc.addListener(&log);

    const juce::Point<float> at(224.0f, 25.0f); // -45 dB
    meter.mouseDown(vtest::mouseAt(meter, at, at));
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 0);
    EXPECT_NEAR(threshold(rig.proc), -45.0f, 0.051f);
    meter.mouseUp(vtest::mouseAt(meter, at, at));
    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    rig.proc.removeListener(&log);
}

TEST(ThresholdMeterMouse, DragIsOneGestureFollowedToTheEndsOfTheScale)
{
    vtest::Rig rig;
    ThresholdMeter meter(rig.proc);
    meter.setSize(meterWidth, 46);
    GestureLog log(rig.proc.apvts.getParameter("threshold")->getParameterIndex());
    rig.proc.addListener(&log);

    const juce::Point<float> down(434.0f, 25.0f);
    meter.mouseDown(vtest::mouseAt(meter, down, down));
    struct Step
    {
        float x;
        float db;
    };
    // On the scale, x maps to -60 + (x - 14) / 14, so 500 gives -60 + 34.7143 = -25.2857. The
    // positions 2, -50 and 990 lie off the scale and clamp.
    const Step steps[] = {
        {500.0f, -25.2857f}, {2.0f, -60.0f}, {-50.0f, -60.0f}, {686.0f, -12.0f}, {990.0f, 0.0f}};
    for (const auto& s : steps)
    {
        meter.mouseDrag(vtest::mouseAt(meter, {s.x, 30.0f}, down));
        EXPECT_NEAR(threshold(rig.proc), s.db, 0.051f) << "x = " << s.x;
    }
    meter.mouseUp(vtest::mouseAt(meter, {990.0f, 30.0f}, down));

    EXPECT_EQ(log.begins, 1);
    EXPECT_EQ(log.ends, 1);
    // Positions 2 and -50 both give -60 dB, so the second need not report a change; the five steps
    // guarantee only four distinct values.
    EXPECT_GE(log.changes, 4);
    EXPECT_FLOAT_EQ(threshold(rig.proc), 0.0f);
    rig.proc.removeListener(&log);
}

TEST(ThresholdMeterMouse, ClosingMidDragStillEndsTheGesture)
{
    vtest::Rig rig;
    // The log outlives the inner block, so it still listens when the meter is destroyed at the
    // closing brace.
    GestureLog log(rig.proc.apvts.getParameter("threshold")->getParameterIndex());
    rig.proc.addListener(&log);
    const juce::Point<float> down(434.0f, 25.0f);
    {
        // A finished drag, then one the window closes on.
        ThresholdMeter meter(rig.proc);
        meter.setSize(meterWidth, 46);
        meter.mouseDown(vtest::mouseAt(meter, down, down));
        meter.mouseUp(vtest::mouseAt(meter, down, down));
        meter.mouseDown(vtest::mouseAt(meter, down, down));
        meter.mouseDrag(vtest::mouseAt(meter, {500.0f, 30.0f}, down));
        EXPECT_EQ(log.begins, 2);
        EXPECT_EQ(log.ends, 1);
    }
    // Destroying the meter ends the open drag but not the one already finished: a second end for
    // that one would make ends 3.
    EXPECT_EQ(log.begins, 2);
    EXPECT_EQ(log.ends, 2);
    rig.proc.removeListener(&log);
}

TEST(ThresholdMeterFeed, BarRisesAtOnceFallsTwoDbPerTickAndPeakHoldsSixtyTicks)
{
    vtest::Rig rig;
    ThresholdMeter meter(rig.proc);
    EXPECT_FLOAT_EQ(meter.level, -90.0f);
    EXPECT_FLOAT_EQ(meter.peak, -90.0f);

    meter.feed(0.5f); // -6.02 dB
    const float d = 20.0f * std::log10(0.5f);
    EXPECT_FLOAT_EQ(meter.level, d);
    EXPECT_FLOAT_EQ(meter.peak, d);
    EXPECT_EQ(meter.peakHold, 0);

    for (int tick = 1; tick <= 60; ++tick)
    {
        meter.feed(0.0f);
        // From -6.02 dB the bar reaches -88.02 at tick 41 and would be at -90.02 at tick 42, where
        // the floor of -90 takes over.
        EXPECT_FLOAT_EQ(meter.level, std::max(-90.0f, d - 2.0f * tick)) << "tick " << tick;
        EXPECT_FLOAT_EQ(meter.peak, d) << "tick " << tick;
        EXPECT_EQ(meter.peakHold, tick);
    }
    // The 61st tick after the peak lets it go.
    meter.feed(0.0f);
    // The peak falls from -6.02 to -90 dB in one tick, without the bar's 2 dB steps, and the
    // counter starts over.
    EXPECT_FLOAT_EQ(meter.peak, -90.0f);
    EXPECT_EQ(meter.peakHold, 0);
    EXPECT_FLOAT_EQ(meter.level, -90.0f);
}

TEST(ThresholdMeterFeed, ValueAtLeastAsHighAsThePeakRestartsTheHold)
{
    vtest::Rig rig;
    ThresholdMeter meter(rig.proc);
    meter.feed(0.25f);
    for (int i = 0; i < 30; ++i)
        meter.feed(0.1f);
    // 0.1 is -20 dB, below the held -12.04 dB, so each of the 30 feeds only advances the counter.
    EXPECT_EQ(meter.peakHold, 30);
    meter.feed(0.25f); // equal to the held peak
    EXPECT_EQ(meter.peakHold, 0);
    EXPECT_FLOAT_EQ(meter.peak, 20.0f * std::log10(0.25f));

    // Negative or zero readings count as silence; huge ones are plain dB.
    meter.feed(-1.0f);
    // -1 has no logarithm; the reading counts as a tick below the peak, so the hold advances from
    // 0 to 1.
    EXPECT_EQ(meter.peakHold, 1);
    meter.feed(4.0f);
    // 4.0 is +12.04 dB: the stored values go above 0 dB although the scale ends there.
    EXPECT_FLOAT_EQ(meter.peak, 20.0f * std::log10(4.0f));
    EXPECT_FLOAT_EQ(meter.level, 20.0f * std::log10(4.0f));
}

TEST(ThresholdMeterSetup, HasItsTooltipAndCursor)
{
    vtest::Rig rig;
    ThresholdMeter meter(rig.proc);
    EXPECT_EQ(meter.getTooltip(),
              "Kick level meter: drag the line to set Threshold. Each kick should cross it once.");
    EXPECT_EQ(meter.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::LeftRightResizeCursor));
}
