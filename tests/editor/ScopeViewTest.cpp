// The scope's logic on a processor fed with synthetic audio: following hits, freezing, navigation.
#include "editor/ScopeView.h"
#include "VisualTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
constexpr double rate = 48000.0;
// In samples: 960 at this rate.
constexpr double pre = 0.02 * rate;      // the view starts 20 ms before a hit
// In samples: 9600 at this rate.
constexpr double span = 0.2 * rate;      // default live span, 200 ms
constexpr std::int64_t margin = 4800;    // 100 ms captured on either side
// The plot is 852 px wide at this size, a number that the mouse and drawing tests below use to
// turn pixels into samples.
constexpr int width = 868, height = 298; // the editor's scope at its default size

// The rig must be declared before the view: the view is built on the rig's processor, and reverse
// destruction order takes the view down while that processor still exists.
struct Scope
{
    vtest::Rig rig{rate};
    ScopeView view{rig.proc};

    // The buttons' places and the plot area follow from the size, so it is set before any test
    // clicks or drags.
    Scope() { view.setSize(width, height); }
    // Read-only access for the checks. Tests that move the view by hand go through view.model()
    // instead.
    const ScopeModel& m() const { return view.model(); }
};

// Sum of squares over from up to but not including to. Both ends are clamped to the signal, so a
// range that lies partly or wholly outside adds nothing for the missing samples.
double energy(const std::vector<float>& v, std::int64_t from, std::int64_t to)
{
    double e = 0.0;
    for (auto i = std::max<std::int64_t>(0, from); i < std::min<std::int64_t>(to, std::int64_t(v.size()));
         ++i)
        e += double(v[std::size_t(i)]) * v[std::size_t(i)];
    return e;
}
} // namespace

TEST(ScopeButtons, HaveTheirTextsTooltipsToggleStatesAndPlaces)
{
    Scope s;
    struct Case
    {
        juce::TextButton& button;
        const char* text;
        bool toggles, on;
        juce::Rectangle<int> bounds;
        const char* tip;
    };
    auto& v = s.view;
    // The left group starts 8 px from the left edge and the right group ends 8 px from the right
    // one (778 + 82 = 860 of 868), with 4 px between neighbours. FREEZE does not toggle by itself
    // on a click; its toggle state follows the frozen state of the view.
    const Case cases[] = {
        {v.freezeButton,
         "FREEZE",
         false,
         false,
         {8, 6, 76, 24},
         "Freeze: stop the scope on the current view so you can zoom and inspect a hit."},
        {v.zoomOutButton, "-", false, false, {88, 6, 26, 24}, "Zoom out."},
        {v.zoomInButton, "+", false, false, {118, 6, 26, 24}, "Zoom in (or scroll / pinch on the scope)."},
        {v.fitButton, "FIT", false, false, {148, 6, 58, 24}, "Fit: show the whole captured hit."},
        {v.lowBandButton,
         "LOW BAND",
         true,
         true,
         {568, 6, 76, 24},
         "Low band: show only the low end the plugin analyses (below Focus)."},
        {v.originalButton,
         "ORIGINAL",
         true,
         true,
         {648, 6, 72, 24},
         "Original: overlay the unprocessed bass to compare before / after."},
        {v.sumButton,
         "SUM",
         true,
         false,
         {724, 6, 50, 24},
         "Sum: show kick + bass summed, the result the listener hears in the low end."},
        {v.normalizeButton,
         "NORMALIZE",
         true,
         true,
         {778, 6, 82, 24},
         "Normalize: scale the waves to the same height so phase is easy to compare."},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.button.getButtonText(), c.text);
        EXPECT_EQ(c.button.getClickingTogglesState(), c.toggles) << c.text;
        EXPECT_EQ(c.button.getToggleState(), c.on) << c.text;
        EXPECT_EQ(c.button.getBounds(), c.bounds) << c.text;
        EXPECT_EQ(c.button.getTooltip(), c.tip);
        EXPECT_TRUE(c.button.isVisible());
        EXPECT_EQ(c.button.getParentComponent(), &v);
    }
    // 8 px are left free on each side (868 - 16 = 852) and 6 px at the bottom (54 + 238 = 292 of
    // 298).
    EXPECT_EQ(v.plotArea(), juce::Rectangle<int>(8, 54, 852, 238));
}

TEST(ScopeLive, FreshScopeWaitsAndIgnoresZoom)
{
    Scope s;
    s.view.tick();
    EXPECT_EQ(s.m().snap.count, 0);
    // With an empty snapshot both ways of zooming are ignored; otherwise zoom(0.6) alone would
    // take the live span from 200 to 120 ms.
    vtest::click(s.view.zoomInButton);
    s.view.zoom(0.6);
    EXPECT_DOUBLE_EQ(s.m().liveSpanMs, 200.0);
}

TEST(ScopeLive, FollowsTheNewestCompleteHitFrom20msBeforeIt)
{
    Scope s;
    // Kicks at 0.25, 0.75, 1.25 and 1.75 s. The last one's window (it sits a latency later on the output
    // time line) is not fully written at 2 s, so the view takes the one before.
    s.rig.feedKicks(2.0, 0.25, 0.5);
    auto hits = s.rig.hits();
    ASSERT_EQ(hits.size(), 4u);
    // Checks the material rather than the scope: the last hit's window must end after the newest
    // written sample, or the test would no longer show that an incomplete hit is skipped.
    ASSERT_LT(s.rig.written(), hits[3] - pre + span) << "material no longer exercises the incomplete hit";
    s.view.tick();
    EXPECT_FALSE(s.m().frozen);
    EXPECT_DOUBLE_EQ(s.m().viewStart, double(hits[2] - std::int64_t(pre)));
    EXPECT_DOUBLE_EQ(s.m().viewLength, span);
    EXPECT_EQ(s.m().snap.start, hits[2] - std::int64_t(pre) - margin);
    // 9600 samples of view plus 4800 on either side, 19200 in all.
    EXPECT_EQ(s.m().snap.count, std::int32_t(span) + 2 * margin);
    EXPECT_DOUBLE_EQ(s.m().snap.sampleRate, rate);

    // What the user sees: quiet for the first 20 ms of the view, the kick right after the marker.
    const auto& kick = s.m().snap.kick;
    // Snapshot arrays are indexed from snap.start while hits are positions on the running time
    // line, so the start is subtracted: the hit sits at 4800 + 960 = 5760.
    const auto hitIndex = hits[2] - s.m().snap.start;
    // Stops 48 samples, 1 ms, short of the mark so that the very start of the attack does not
    // count as noise before the hit.
    EXPECT_LT(energy(kick, hitIndex - std::int64_t(pre), hitIndex - 48), 1e-3);
    EXPECT_GT(energy(kick, hitIndex, hitIndex + std::int64_t(pre)), 10.0);
    // The snapshot carries the same moments in all three signals, filtered copies included.
    EXPECT_EQ(s.m().snap.bassOut.size(), kick.size());
    EXPECT_EQ(s.m().snap.kickLow.size(), kick.size());

    // Once the newest window is complete, the view moves on to it.
    s.rig.feedKicks(0.2, 10.0, 10.0);
    // The 0.2 s just fed hold no kick, since the first was asked for at 10 s. They only let time
    // pass until the last window is written.
    s.view.tick();
    EXPECT_DOUBLE_EQ(s.m().viewStart, double(hits[3] - std::int64_t(pre)));
}

TEST(ScopeLive, KeepsTheLastHitWhenNewerOnesAreOlderThanFourSeconds)
{
    Scope s;
    // With 10 s between kicks, one second of material holds exactly one.
    s.rig.feedKicks(1.0, 0.25, 10.0);
    s.view.tick();
    const auto first = s.rig.hits();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_DOUBLE_EQ(s.m().viewStart, double(first[0] - std::int64_t(pre)));
    const auto start = s.m().snap.start;

    // Another kick, then 5 s of silence before the next tick: that hit is too old to jump to.
    s.rig.feedKicks(0.5, 0.1, 10.0);
    s.rig.feedSilence(5.0);
    // The second hit is in the table, so it is its age that keeps the view from moving: about 0.4
    // s of its own material plus 5 s of silence, past the four second limit.
    ASSERT_EQ(s.rig.hits().size(), 2u);
    s.view.tick();
    EXPECT_DOUBLE_EQ(s.m().viewStart, double(first[0] - std::int64_t(pre)));
    EXPECT_EQ(s.m().snap.start, start);
    // The skipped hit is not remembered either; the last hit is still the one on view.
    EXPECT_EQ(s.m().lastHitPos, first[0]);
}

TEST(ScopeLive, RunsFreelyWhileNoHitWasRecorded)
{
    Scope s;
    s.rig.feedBassOnly(1.0);
    s.view.tick();
    // The free run applies only without a recorded hit, so the bass must not have triggered one.
    ASSERT_TRUE(s.rig.hits().empty());
    const auto w = s.rig.written();
    // The right edge of the view sits on the newest written sample.
    EXPECT_DOUBLE_EQ(s.m().viewStart, double(w) - span);
    EXPECT_DOUBLE_EQ(s.m().viewLength, span);
    EXPECT_EQ(s.m().snap.start + s.m().snap.count, w);
    // The margin is captured on the left only, as nothing has been written beyond the newest
    // sample: 9600 + 4800 = 14400.
    EXPECT_EQ(s.m().snap.count, std::int32_t(span) + margin);

    s.rig.feedBassOnly(0.5);
    s.view.tick();
    EXPECT_DOUBLE_EQ(s.m().viewStart, double(s.rig.written()) - span);
    EXPECT_GT(energy(s.m().snap.bassIn, 0, s.m().snap.count), 1.0);
}

TEST(ScopeFreeze, KickWhileFrozenChangesNothingUntilResume)
{
    Scope s;
    s.rig.feedKicks(1.0, 0.25, 10.0);
    s.view.tick();
    vtest::click(s.view.freezeButton);
    EXPECT_TRUE(s.m().frozen);
    EXPECT_EQ(s.view.freezeButton.getButtonText(), "RESUME");
    EXPECT_TRUE(s.view.freezeButton.getToggleState());
    // Start, length and view position are kept as values, because the model they come from is
    // updated in place.
    const auto start = s.m().snap.start;
    const auto count = s.m().snap.count;
    const auto view = s.m().viewStart;

    // Focus changes and new kicks leave the frozen snapshot alone.
    auto* focus = s.rig.proc.apvts.getParameter("freq");
    // The parameter takes normalised values, so 80 is converted to the 0 to 1 range first.
    focus->setValueNotifyingHost(focus->convertTo0to1(80.0f));
    s.rig.feedKicks(1.0, 0.25, 10.0);
    s.view.tick();
    EXPECT_EQ(s.m().snap.start, start);
    EXPECT_EQ(s.m().snap.count, count);
    EXPECT_DOUBLE_EQ(s.m().viewStart, view);

    vtest::click(s.view.freezeButton);
    EXPECT_FALSE(s.m().frozen);
    EXPECT_EQ(s.view.freezeButton.getButtonText(), "FREEZE");
    EXPECT_FALSE(s.view.freezeButton.getToggleState());
    // Resuming does not rely on new audio: the next tick jumps to the newest hit, which was
    // recorded while the view was frozen.
    s.view.tick();
    EXPECT_DOUBLE_EQ(s.m().viewStart, double(s.rig.hits().back() - std::int64_t(pre)));
}

TEST(ScopeFreeze, CapturesEightSecondsAroundTheViewThatStaysInPlace)
{
    Scope s;
    s.rig.feedKicks(12.0, 0.25, 0.5);
    s.view.tick();
    // Read before freezing, to show that freezing widens the captured data from the live window to
    // 8 s without moving or rescaling what is on view.
    const double viewStart = s.m().viewStart, viewLength = s.m().viewLength;
    s.view.setFrozen(true);
    const auto w = s.rig.written();
    // The view lies close to the newest audio, so the 8 s end at the last written sample and reach
    // back 384000 samples from it.
    EXPECT_EQ(s.m().snap.start, w - std::int64_t(8 * rate));
    EXPECT_EQ(s.m().snap.count, std::int32_t(8 * rate));
    EXPECT_DOUBLE_EQ(s.m().viewStart, viewStart);
    EXPECT_DOUBLE_EQ(s.m().viewLength, viewLength);
}

TEST(ScopeFreeze, LongAfterTheLastKickCapturesAroundThatKick)
{
    Scope s;
    s.rig.feedKicks(2.0, 1.25, 10.0);
    s.view.tick();
    const auto hit = s.rig.hits().at(0);
    // Freezing uses this remembered position, so it must be set before the silence is fed.
    ASSERT_EQ(s.m().lastHitPos, hit);
    s.rig.feedSilence(10.0);
    s.view.setFrozen(true);
    // About 12 s are written by now, so the last 8 s would begin near 4 s and miss the kick at
    // 1.25 s. The capture therefore starts one second before the hit instead, and the view still
    // shows it.
    EXPECT_EQ(s.m().snap.start, hit - std::int64_t(rate));
    EXPECT_EQ(s.m().snap.count, std::int32_t(8 * rate));
    EXPECT_DOUBLE_EQ(s.m().viewStart, double(hit - std::int64_t(pre)));
}

TEST(ScopeFreeze, NewGenerationDropsTheSnapshotAndUnfreezes)
{
    Scope s;
    s.rig.feedKicks(1.0, 0.25, 10.0);
    s.view.tick();
    s.view.setFrozen(true);
    ASSERT_GT(s.m().snap.count, 0);

    // Preparing again starts a new generation even at the same rate. Positions held from the old
    // one no longer match the recorded audio, so the next tick has to drop the snapshot, the last
    // hit and the frozen state together.
    s.rig.proc.prepareToPlay(rate, 512);
    s.view.tick();
    EXPECT_FALSE(s.m().frozen);
    EXPECT_EQ(s.m().snap.count, 0);
    EXPECT_EQ(s.m().snap.start, 0);
    EXPECT_DOUBLE_EQ(s.m().snap.sampleRate, 48000.0);
    // -1 stands for no hit, since 0 is a valid position.
    EXPECT_EQ(s.m().lastHitPos, -1);
    EXPECT_EQ(s.view.freezeButton.getButtonText(), "FREEZE");
    EXPECT_FALSE(s.view.freezeButton.getToggleState());

    // New material at another rate is followed again from scratch.
    s.rig.proc.prepareToPlay(96000.0, 512);
    s.view.tick();
    EXPECT_EQ(s.m().snap.count, 0);
}

TEST(ScopeZoom, LiveSpanStopsAt5And1000ms)
{
    Scope s;
    s.rig.feedKicks(2.0, 0.25, 0.5);
    s.view.tick();
    // Far more clicks than the limit needs, so the span must stop at it rather than merely come
    // near.
    for (int i = 0; i < 20; ++i)
        vtest::click(s.view.zoomInButton);
    EXPECT_DOUBLE_EQ(s.m().liveSpanMs, 5.0);
    // 5 ms at 48 samples per millisecond.
    EXPECT_DOUBLE_EQ(s.m().viewLength, 240.0);
    for (int i = 0; i < 20; ++i)
        vtest::click(s.view.zoomOutButton);
    EXPECT_DOUBLE_EQ(s.m().liveSpanMs, 1000.0);

    // The span persists across hits until FIT resets it.
    s.view.zoom(0.6);
    s.rig.feedKicks(1.0, 0.25, 0.5);
    s.view.tick();
    // Zooming by 0.6 from the upper limit gives 600 ms, and following a newer hit does not put it
    // back to 200.
    EXPECT_DOUBLE_EQ(s.m().liveSpanMs, 600.0);
    vtest::click(s.view.fitButton);
    EXPECT_DOUBLE_EQ(s.m().liveSpanMs, 200.0);
    s.view.tick();
    EXPECT_DOUBLE_EQ(s.m().viewLength, span);
}

TEST(ScopeZoom, FrozenViewStaysBetween32SamplesAndTheSnapshot)
{
    Scope s;
    s.rig.feedKicks(3.0, 0.25, 0.5);
    s.view.tick();
    s.view.setFrozen(true);
    // A frozen zoom without a mouse position keeps the centre of the view in place. This holds as
    // long as the view does not run into an end of the snapshot.
    const double centre = s.m().viewStart + s.m().viewLength / 2;
    s.view.zoom(0.6);
    EXPECT_NEAR(s.m().viewStart + s.m().viewLength / 2, centre, 1e-6);
    for (int i = 0; i < 40; ++i)
        s.view.zoom(0.6);
    // From 9600 samples a factor of 0.6 gets below 32 at the twelfth step; the remaining ones must
    // change nothing.
    EXPECT_DOUBLE_EQ(s.m().viewLength, 32.0);
    for (int i = 0; i < 60; ++i)
        s.view.zoom(1 / 0.6);
    EXPECT_DOUBLE_EQ(s.m().viewLength, double(s.m().snap.count));
    // At full width the only position left is the start of the snapshot.
    EXPECT_DOUBLE_EQ(s.m().viewStart, double(s.m().snap.start));
}

TEST(ScopeZoom, SnapshotShorterThanThe32SampleLimitBoundsEveryZoom)
{
    // Frozen right after playback starts: the snapshot holds fewer samples than the shortest view.
    Scope s;
    // No kick and 20 samples of bass.
    s.rig.feed({}, std::vector<float>(20, 0.1f));
    s.view.tick();
    s.view.setFrozen(true);
    ASSERT_EQ(s.m().snap.count, 20);
    // A quarter of the way across the plot, which starts at x = 8 and is 852 px wide.
    const float mouseX = 8.0f + 852.0f * 0.25f;
    const auto at = vtest::mouseAt(s.view, {mouseX, 120.0f}, {mouseX, 120.0f});
    juce::MouseWheelDetails in{}, out{};
    in.deltaY = 0.2f;
    out.deltaY = -0.2f;
    // The wheel, the pinch and the plain zoom, each in both directions. With 20 samples the lower
    // limit of 32 lies above the upper one, and the snapshot's length has to win in all of them.
    const std::function<void()> steps[] = {
        [&] { s.view.mouseWheelMove(at, in); },
        [&] { s.view.mouseWheelMove(at, out); },
        [&] { s.view.mouseMagnify(at, 2.0f); },
        [&] { s.view.mouseMagnify(at, 0.5f); },
        [&] { s.view.zoom(0.6); },
        [&] { s.view.zoom(1 / 0.6); },
    };
    for (const auto& step : steps)
    {
        step();
        EXPECT_DOUBLE_EQ(s.m().viewLength, 20.0);
        EXPECT_DOUBLE_EQ(s.m().viewStart, double(s.m().snap.start));
    }
}

TEST(ScopeZoom, WheelKeepsTheSampleUnderTheMouse)
{
    Scope s;
    s.rig.feedKicks(3.0, 0.25, 0.5);
    s.view.tick();
    s.view.setFrozen(true);
    const float mouseX = 8.0f + 852.0f * 0.25f;
    // The mouse is a quarter of the way in, so the sample below it is the start plus a quarter of
    // the length. This sum must survive each zoom, though both of its terms change.
    const double under = s.m().viewStart + 0.25 * s.m().viewLength;
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.2f; // scrolling up zooms in
    // The two points are the current position and the press position; without a drag they are the
    // same.
    s.view.mouseWheelMove(vtest::mouseAt(s.view, {mouseX, 120.0f}, {mouseX, 120.0f}), wheel);
    EXPECT_LT(s.m().viewLength, span);
    EXPECT_NEAR(s.m().viewStart + 0.25 * s.m().viewLength, under, 1e-6);

    // Pinching out by 2 halves the span about the same point.
    const double before = s.m().viewLength;
    s.view.mouseMagnify(vtest::mouseAt(s.view, {mouseX, 120.0f}, {mouseX, 120.0f}), 2.0f);
    EXPECT_NEAR(s.m().viewLength, before / 2, 1e-6);
    EXPECT_NEAR(s.m().viewStart + 0.25 * s.m().viewLength, under, 1e-6);

    // Horizontal scrolling pans by half a view per unit.
    const double start = s.m().viewStart;
    juce::MouseWheelDetails sideways{};
    sideways.deltaX = -0.5f;
    s.view.mouseWheelMove(vtest::mouseAt(s.view, {mouseX, 120.0f}, {mouseX, 120.0f}), sideways);
    // A delta of -0.5 moves the view forward by 0.5 * 0.5 = 0.25 of its length. Scrolling sideways
    // has the opposite sign to the movement of the view and leaves the length alone.
    EXPECT_NEAR(s.m().viewStart, start + 0.25 * s.m().viewLength, 1e-6);
}

TEST(ScopePan, TwoPixelDragDoesNothingThreePixelsFreezeAndPan)
{
    Scope s;
    s.rig.feedKicks(3.0, 0.25, 0.5);
    s.view.tick();
    const double start = s.m().viewStart, length = s.m().viewLength;
    const juce::Point<float> down(400.0f, 150.0f);

    s.view.mouseDown(vtest::mouseAt(s.view, down, down));
    // All of these also move 3 px down. The last is nearly 4 px away from the press in a straight
    // line, so the view staying put shows that only the horizontal distance counts.
    for (float dx : {1.0f, 2.0f, -2.0f, 2.4f})
        s.view.mouseDrag(vtest::mouseAt(s.view, down.translated(dx, 3.0f), down));
    EXPECT_FALSE(s.m().frozen);
    EXPECT_DOUBLE_EQ(s.m().viewStart, start);

    s.view.mouseDrag(vtest::mouseAt(s.view, down.translated(3.0f, 0.0f), down));
    EXPECT_TRUE(s.m().frozen);
    EXPECT_EQ(s.view.freezeButton.getButtonText(), "RESUME");
    EXPECT_DOUBLE_EQ(s.m().viewLength, length);
    // Dragging right pulls earlier audio into view, so the start decreases: 3 of 852 px in a view
    // of 9600 samples are about 34 samples.
    EXPECT_NEAR(s.m().viewStart, start - 3.0 / 852.0 * length, 1e-6);
    // The cursor follows the drag: pressed at 400, now 3 px further right.
    EXPECT_EQ(s.view.cursorX, 403);

    // Back to 1 px from the press: once panning, every step moves.
    s.view.mouseDrag(vtest::mouseAt(s.view, down.translated(1.0f, 0.0f), down));
    // The offset is taken from the press and the original start, not added to the previous step,
    // so going back to 1 px leaves a shift of 1 px. The 3 px threshold is not applied again.
    EXPECT_NEAR(s.m().viewStart, start - 1.0 / 852.0 * length, 1e-6);
}

TEST(ScopePan, DragStartedOutsideThePlotIsIgnored)
{
    Scope s;
    s.rig.feedKicks(3.0, 0.25, 0.5);
    s.view.tick();
    const double start = s.m().viewStart;
    const juce::Point<float> down(400.0f, 40.0f); // the read-out line above the plot
    s.view.mouseDown(vtest::mouseAt(s.view, down, down));
    // This drag ends at y = 90, inside the plot. It is where the button went down that decides, so
    // it must not freeze or pan.
    s.view.mouseDrag(vtest::mouseAt(s.view, down.translated(60.0f, 50.0f), down));
    EXPECT_FALSE(s.m().frozen);
    EXPECT_DOUBLE_EQ(s.m().viewStart, start);
}

TEST(ScopeFit, FindsTheHitNearestTheCentreOfTheView)
{
    Scope s;
    s.rig.feedKicks(6.0, 0.25, 0.5);
    s.view.tick();
    s.view.setFrozen(true);
    const auto hits = s.rig.hits();
    // The cases and the double click index hits up to number 8.
    ASSERT_GE(hits.size(), 10u);

    struct Case
    {
        std::size_t near;
        // Kicks are 0.5 s apart, so 0.2 s off one hit is still 0.3 s from its neighbour and the
        // nearest is never in doubt.
        double offset; // view centre relative to that hit, in seconds
    };
    for (const auto& c : {Case{5, 0.2}, Case{6, -0.2}, Case{8, 0.0}})
    {
        // Widens the view first, so that FIT has to restore the length as well as the position.
        s.view.zoom(1 / 0.6);
        s.view.model().viewStart = double(hits[c.near]) + c.offset * rate - s.m().viewLength / 2;
        // viewStart was written directly, past the limits that zooming and panning apply, so the
        // view is brought back inside the snapshot by hand.
        s.view.model().clampView();
        vtest::click(s.view.fitButton);
        EXPECT_DOUBLE_EQ(s.m().viewStart, double(hits[c.near]) - pre) << "hit " << c.near;
        EXPECT_DOUBLE_EQ(s.m().viewLength, span);
    }

    // A double click in the plot fits too.
    s.view.model().viewStart = double(hits[3]) + 0.1 * rate;
    // The view is 0.2 s long and starts 0.1 s after hit 3, so its centre is 0.2 s past that hit
    // and 0.3 s before the next. Hit 3 is chosen although it is itself out of view.
    const juce::Point<float> at(300.0f, 150.0f);
    s.view.mouseDoubleClick(vtest::mouseAt(s.view, at, at, 2));
    EXPECT_DOUBLE_EQ(s.m().viewStart, double(hits[3]) - pre);
}

TEST(ScopeFilter, ZeroPhaseLowPassKeepsTimingAndRemovesTheTop)
{
    const auto low = tsupport::sine(rate, 50.0, 1.0, 48000);
    const auto high = tsupport::sine(rate, 2000.0, 1.0, 48000);
    const auto lowOut = ScopeView::zeroPhase(low, 150.0, rate);
    const auto highOut = ScopeView::zeroPhase(high, 150.0, rate);
    ASSERT_EQ(lowOut.size(), low.size());

    // Input and output are fitted over the same middle half second, 25 periods of 50 Hz, away from
    // both ends where the filter has no full signal to work on.
    const auto in = tsupport::fitSine(low.data(), 12000, 36000, rate, 50.0);
    const auto out = tsupport::fitSine(lowOut.data(), 12000, 36000, rate, 50.0);
    EXPECT_NEAR(out.phase, in.phase, 1e-3); // no delay
    EXPECT_NEAR(out.amplitude, 1.0, 0.03);  // passband (two passes of a Butterworth at 1/3 of cutoff)
    EXPECT_LT(tsupport::fitSine(highOut.data(), 12000, 36000, rate, 2000.0).amplitude, 1e-3);

    // Empty input gives empty output.
    EXPECT_TRUE(ScopeView::zeroPhase({}, 150.0, rate).empty());
}

namespace
{
void setSegments(TarnelProcessor& proc, int count)
{
    auto* segments = proc.apvts.getParameter("segments");
    // The count is a plain number of parts, while the host interface expects 0 to 1.
    segments->setValueNotifyingHost(segments->convertTo0to1(static_cast<float>(count)));
}

/** What the engine publishes for a hit, written into the table as the engine writes it. */
void publishParts(tarnel::HitMark& mark, int state, int parts, std::initializer_list<float> fromMs,
                  std::initializer_list<float> deg)
{
    // State 0 marks the entry as not committed while its values are being replaced, so a reader
    // does not take a half-written set for a finished one.
    mark.state.store(0);
    mark.parts.store(parts);
    std::size_t p = 0;
    for (float ms : fromMs)
        mark.partFromMs[p++].store(ms);
    // Restarted so that the rotation at index p belongs to the part that begins at index p.
    p = 0;
    for (float d : deg)
        mark.partDeg[p++].store(d);
    // Stored last: whoever sees a non-zero state finds the parts already in place.
    mark.state.store(state);
}

/** Columns in which two renders differ anywhere between rows y0 and y1. */
std::vector<int> changedColumns(const juce::Image& a, const juce::Image& b, int y0, int y1)
{
    // Columns come out in ascending order and once each, because the row loop stops at the first
    // difference. The tests compare the result directly with lists of line positions. Both images
    // must have the same size.
    std::vector<int> columns;
    for (int x = 0; x < a.getWidth(); ++x)
        for (int y = y0; y < y1; ++y)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
            {
                columns.push_back(x);
                break;
            }
    return columns;
}
} // namespace

TEST(ScopeParts, AreReadFromTheHitTableOfEachAnalysedHit)
{
    // The engine cuts Window (100 ms by default) into parts at fixed fractions of it.
    struct Case
    {
        int segments;
        // Start of each part as a fraction of the window: with three parts and 100 ms they begin
        // at 0, 20 and 50 ms.
        std::vector<double> fractions;
    };
    const Case cases[] = {{1, {0.0}}, {2, {0.0, 0.3}}, {3, {0.0, 0.2, 0.5}}, {4, {0.0, 0.15, 0.35, 0.6}}};
    for (const auto& c : cases)
    {
        Scope s;
        // Set before any audio is fed, because the parts are decided when a hit is analysed; each
        // count gets a scope of its own for the same reason.
        setSegments(s.rig.proc, c.segments);
        // The raw value is in milliseconds, not normalised.
        const double windowMs = s.rig.proc.apvts.getRawParameterValue("window")->load();
        s.rig.feedKicks(2.0, 0.25, 0.5);
        s.view.tick();
        ASSERT_EQ(s.m().hitSlots(), 4);
        for (int slot = 0; slot < 4; ++slot)
        {
            ASSERT_TRUE(s.m().hitComputed(slot)) << slot;
            const auto parts = s.m().hitParts(slot);
            ASSERT_EQ(parts.count, c.segments) << "slot " << slot;
            // The rotation reported for the whole hit is that of its first part.
            EXPECT_FLOAT_EQ(parts.deg[0], s.m().hitRotationDeg(slot));
            for (int p = 0; p < parts.count; ++p)
            {
                // The tolerance is one sample, about 0.02 ms.
                EXPECT_NEAR(parts.fromMs[std::size_t(p)], c.fractions[std::size_t(p)] * windowMs,
                            1000.0 / rate)
                    << c.segments << " parts, part " << p;
                EXPECT_GE(parts.deg[std::size_t(p)], -180.0f);
                EXPECT_LE(parts.deg[std::size_t(p)], 180.0f);
            }
        }
        // A hit whose analysis is not committed yet has one part, whatever the table holds.
        publishParts(s.rig.proc.core.hits[3], 0, 3, {0.0f, 20.0f, 50.0f}, {1.0f, 2.0f, 3.0f});
        // State 0 overrides the three parts just written to the table.
        EXPECT_EQ(s.m().hitParts(3).count, 1);
    }
}

TEST(ScopeParts, LaterPartsAreMarkedWhereTheyBeginAndOnePartDrawsNothing)
{
    Scope s;
    s.rig.feedKicks(2.0, 0.25, 0.5);
    s.view.tick();
    // The third of four hits is the one on view, as in the follow test above, and so its table
    // entry is the one rewritten below.
    const auto hit = s.rig.hits().at(2);
    ASSERT_DOUBLE_EQ(s.m().viewStart, double(hit - std::int64_t(pre)));
    auto& mark = s.rig.proc.core.hits[2];
    // Maps a time after the hit to a pixel column, cut to a whole number as the drawing does. At
    // 30 ms the part begins 960 + 1440 = 2400 samples into a view of 9600, a quarter of 852 px, so
    // x = 213 + 8 = 221.
    const auto xAt = [&](double ms)
    { return int((double(hit) + ms * 0.001 * rate - s.m().viewStart) / s.m().viewLength * 852.0 + 8.0); };

    // The baseline: the same hit before its analysis is committed, which has no parts to show.
    publishParts(mark, 0, 1, {0.0f}, {0.0f});
    const auto bare = vtest::render(s.view, juce::Colours::black);

    // Rows below the hit labels and the part labels, down to the wave area's end.
    const int y0 = 100, y1 = 54 + 208;
    struct Case
    {
        int parts;
        std::initializer_list<float> fromMs, deg;
        std::vector<int> columns;
    };
    // The first part never gets a mark, since it begins at the hit itself. In the last row the
    // view ends 180 ms after the hit, so a part at 500 ms has no column.
    const Case cases[] = {
        {1, {0.0f, 20.0f, 50.0f}, {-35.0f, 10.0f, 60.0f}, {}}, // stale later parts are not drawn
        {2, {0.0f, 30.0f}, {-35.0f, 10.0f}, {xAt(30.0)}},
        {3, {0.0f, 20.0f, 50.0f}, {-35.0f, 10.0f, 60.0f}, {xAt(20.0), xAt(50.0)}},
        {4, {0.0f, 15.0f, 35.0f, 60.0f}, {-35.0f, 10.0f, 60.0f, 179.0f}, {xAt(15.0), xAt(35.0), xAt(60.0)}},
        {3, {0.0f, 20.0f, 500.0f}, {-35.0f, 10.0f, 60.0f}, {xAt(20.0)}}, // a part beyond the view
    };
    for (const auto& c : cases)
    {
        // Only the hit's table entry changes between renders, so whatever differs from the
        // baseline was drawn for the parts.
        publishParts(mark, 1, c.parts, c.fromMs, c.deg);
        const auto img = vtest::render(s.view, juce::Colours::black);
        EXPECT_EQ(changedColumns(bare, img, y0, y1), c.columns) << c.parts << " parts";
        // Each mark carries its rotation beside it, in the row under the hit's own label.
        for (int x : c.columns)
            EXPECT_FALSE(changedColumns(bare.getClippedImage({x + 3, 86, 20, 11}),
                                        img.getClippedImage({x + 3, 86, 20, 11}), 0, 11)
                             .empty())
                << "label at " << x;
        if (c.parts == 1)
        {
            // Starts at row 84, above the label row, so a single part adds no rotation label
            // either.
            EXPECT_TRUE(changedColumns(bare, img, 84, y1).empty());
        }
    }

    // Parts too close together for a label keep their lines; the label goes where there is room.
    publishParts(mark, 1, 3, {0.0f, 20.0f, 21.0f}, {-35.0f, 10.0f, 60.0f});
    const auto close = vtest::render(s.view, juce::Colours::black);
    const int x1 = xAt(20.0), x2 = xAt(21.0);
    // One millisecond is about 4 px here: the lines fall on columns 178 and 182, too close for a
    // label between them.
    ASSERT_LT(x2 - x1, 10);
    EXPECT_EQ(changedColumns(bare, close, y0, y1), (std::vector<int>{x1, x2}));
    const auto labelRow = changedColumns(bare, close, 86, 97);
    // The label of the part at 20 ms is left out altogether rather than squeezed in or drawn
    // across the next line.
    EXPECT_EQ(std::count_if(labelRow.begin(), labelRow.end(), [&](int x) { return x > x1 && x < x2; }), 0);
    // The next part has free space to its right, so its label is drawn there.
    EXPECT_GT(std::count_if(labelRow.begin(), labelRow.end(), [&](int x) { return x > x2 + 2; }), 3);

    // Zoomed out to two seconds or more, the parts go with the hit labels.
    publishParts(mark, 1, 3, {0.0f, 20.0f, 50.0f}, {-35.0f, 10.0f, 60.0f});
    s.view.setFrozen(true);
    auto& m = s.view.model();
    // The view is set to the whole snapshot directly, and the check below makes sure that this
    // reaches the two second limit.
    m.viewStart = double(m.snap.start);
    m.viewLength = double(m.snap.count);
    ASSERT_GE(m.viewLength, 2.0 * rate);
    const auto wide = vtest::render(s.view, juce::Colours::black);
    publishParts(mark, 0, 1, {0.0f}, {0.0f});
    // Compared over the full height of the view: whether the hit has three parts or is not
    // analysed at all must make no difference at this zoom.
    EXPECT_TRUE(changedColumns(wide, vtest::render(s.view, juce::Colours::black), 0, 298).empty());
}
