// The meter, the scope and the look-and-feel as a user sees them, in every theme: rendered under Xvfb,
// saved as PNG artefacts, and checked at a few pixels that prove the drawing.
#include "VisualTestSupport.h"
#include "editor/Palette.h"
#include "editor/ScopeView.h"
#include "editor/TarnelLook.h"
#include "editor/ThresholdMeter.h"

#include <gtest/gtest.h>

namespace
{
class Render : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        tui::pal() = tui::makeTheme(GetParam());
        look.refresh();
    }
    void TearDown() override { tui::pal() = tui::makeTheme(0); }

    juce::String name(const char* what) const
    {
        return juce::String(what) + "-theme" + juce::String(GetParam()) + ".png";
    }

    TarnelLook look;
};

/** Each colour of the image inside area that is exactly c, counted. */
int countExact(const juce::Image& img, juce::Rectangle<int> area, juce::Colour c)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += img.getPixelAt(x, y).getARGB() == c.getARGB();
    return n;
}
} // namespace

TEST_P(Render, MeterShowsTrackLevelAndThresholdLine)
{
    vtest::Rig rig;
    ThresholdMeter meter(rig.proc);
    meter.setLookAndFeel(&look);
    meter.setSize(868, 46);
    meter.feed(0.1f); // -20 dB, above the default -30 dB threshold
    const auto img = vtest::render(meter, tui::pal().bg);
    ASSERT_TRUE(vtest::savePng(img, name("meter")));
    const auto& p = tui::pal();

    EXPECT_EQ(img.getPixelAt(800, 27), p.face) << "empty track beyond the level";
    EXPECT_EQ(img.getPixelAt(434, 19), p.warn) << "threshold line at -30 dB, above the track";
    EXPECT_EQ(img.getPixelAt(434, 34), p.warn) << "threshold line at -30 dB, below the track";
    EXPECT_EQ(img.getPixelAt(574, 27), p.text) << "peak tick at -20 dB";
    EXPECT_LT(vtest::colourDistance(img.getPixelAt(570, 27), p.accent2), 12)
        << "bar at or above the threshold";
    meter.setLookAndFeel(nullptr);
}

TEST_P(Render, MeterBelowThresholdUsesTheMainAccent)
{
    vtest::Rig rig;
    ThresholdMeter meter(rig.proc);
    meter.setSize(868, 46);
    meter.feed(0.01f); // -40 dB
    const auto img = vtest::render(meter, tui::pal().bg);
    EXPECT_LT(vtest::colourDistance(img.getPixelAt(292, 27), tui::pal().accent), 12);
}

TEST_P(Render, ScopeShowsACapturedHitWithItsPolarityStrips)
{
    // Bass identical to the kick, or its inverse, passed through with Bypass on so that the corrected
    // bass is the dry bass: the strips must show the polarity of the material itself.
    struct Material
    {
        const char* name;
        float sign;
        bool good;
    };
    for (const auto& material :
         {Material{"scope-aligned", 1.0f, true}, Material{"scope-inverted", -1.0f, false}})
    {
        vtest::Rig rig;
        auto* bypass = rig.proc.apvts.getParameter("bypass");
        bypass->setValueNotifyingHost(1.0f);
        ScopeView scope(rig.proc);
        scope.setLookAndFeel(&look);
        scope.setSize(868, 298);
        scope.highlightFromMs = 30.0;
        scope.highlightToMs = 60.0;
        auto kick = rig.kicks(2.0, 0.25, 0.5);
        auto bass = kick;
        for (auto& x : bass)
            x *= material.sign;
        rig.feed(kick, bass);
        scope.tick();
        ASSERT_GT(scope.model().snap.count, 0);
        const auto img = vtest::render(scope, tui::pal().bg);
        ASSERT_TRUE(vtest::savePng(img, name(material.name)));
        const auto& p = tui::pal();

        // The hit sits 20 ms into a 200 ms view, at x = 8 + 0.1 * 852; the kick is loud for the next
        // 100 ms. Every column there is coloured, and all in the material's colour.
        const auto colour = material.good ? p.good : p.warn;
        const auto other = material.good ? p.warn : p.good;
        const juce::Rectangle<int> after(110, 54 + 238 - 13, 300, 13);
        const juce::Rectangle<int> before(110, 54 + 238 - 28, 300, 13);
        EXPECT_EQ(countExact(img, after, colour), after.getWidth() * after.getHeight()) << material.name;
        EXPECT_EQ(countExact(img, before, colour), before.getWidth() * before.getHeight()) << material.name;
        EXPECT_EQ(countExact(img, after, other), 0) << material.name;
        // Well before the hit (the detector fires a few ms into the kick) nothing sounds: no polarity.
        const juce::Rectangle<int> quiet(20, 54 + 238 - 13, 36, 13);
        EXPECT_EQ(countExact(img, quiet, colour) + countExact(img, quiet, other), 0) << material.name;

        // Hit marker (accent2 over the plot) at the hit.
        const int hx = int(8 + 0.1 * 852);
        EXPECT_LT(vtest::colourDistance(img.getPixelAt(hx, 200), p.accent2), 140);
        scope.setLookAndFeel(nullptr);
    }
}

TEST_P(Render, ScopeShowsTheEnginesCorrection)
{
    // For the eye: a steady bass against the kicks, corrected by the engine with its default settings.
    vtest::Rig rig;
    ScopeView scope(rig.proc);
    scope.setLookAndFeel(&look);
    scope.setSize(868, 298);
    rig.feedKicks(2.0, 0.25, 0.5);
    scope.tick();
    ASSERT_GT(scope.model().snap.count, 0);
    ASSERT_TRUE(vtest::savePng(vtest::render(scope, tui::pal().bg), name("scope-corrected")));
    scope.setLookAndFeel(nullptr);
}

TEST_P(Render, ScopeZoomedOutAndInWithTheCursor)
{
    vtest::Rig rig;
    // Four parts: with fewer, the corrected bass of this material runs under the legend in the zoomed view
    // below, where its dots cannot be seen.
    auto* segments = rig.proc.apvts.getParameter("segments");
    segments->setValueNotifyingHost(segments->convertTo0to1(4.0f));
    ScopeView scope(rig.proc);
    scope.setLookAndFeel(&look);
    scope.setSize(868, 298);
    rig.feedKicks(3.0, 0.25, 0.5);
    scope.tick();
    scope.setFrozen(true);
    auto& m = scope.model();

    // The whole frozen stretch: per-column min/max traces, many hit markers, no hit labels (> 2 s).
    m.viewStart = double(m.snap.start);
    m.viewLength = double(m.snap.count);
    ASSERT_TRUE(vtest::savePng(vtest::render(scope, tui::pal().bg), name("scope-frozen-all")));

    // 32 samples across the plot: every sample of the corrected bass carries a dot, drawn on top.
    m.fitView();
    for (int i = 0; i < 30; ++i)
        scope.zoom(0.6);
    ASSERT_DOUBLE_EQ(m.viewLength, 32.0);
    scope.cursorX = 400;
    const auto img = vtest::render(scope, tui::pal().bg);
    ASSERT_TRUE(vtest::savePng(img, name("scope-zoomed-in")));

    const auto& bass = m.snap.bassOutLow;
    // NORMALIZE scales the bass by the larger of the original and the corrected bass in view.
    float peak = 0.0f;
    const int i0 = int(m.viewStart - double(m.snap.start));
    for (int i = i0; i < i0 + 32; ++i)
        peak = std::max({peak, std::abs(bass[std::size_t(i)]), std::abs(m.snap.bassInLow[std::size_t(i)])});
    const float yc = 54.0f + 208.0f / 2.0f, amp = 0.46f * 208.0f;
    int dots = 0;
    for (int i = i0; i < i0 + 32; ++i)
    {
        const double x = (double(m.snap.start + i) - m.viewStart) / m.viewLength * 852.0 + 8.0;
        const float y = yc - bass[std::size_t(i)] / peak * amp;
        if (x < 9.0 || x > 858.0 || int(x) == 400)
            continue;
        EXPECT_LT(vtest::colourDistance(img.getPixelAt(int(std::lround(x)), int(std::lround(y))),
                                        tui::pal().accent),
                  60)
            << "sample " << i;
        ++dots;
    }
    EXPECT_GE(dots, 28);
    scope.setLookAndFeel(nullptr);
}

TEST_P(Render, ScopeWaitsOnItsPlotBackground)
{
    vtest::Rig rig;
    ScopeView scope(rig.proc);
    scope.setLookAndFeel(&look);
    scope.setSize(868, 298);
    scope.tick();
    const auto img = vtest::render(scope, tui::pal().bg);
    ASSERT_TRUE(vtest::savePng(img, name("scope-waiting")));
    // Near the plot's centre (below the waiting text) the radial gradient is at its centre colour.
    EXPECT_LE(vtest::colourDistance(img.getPixelAt(434, 190), tui::pal().well.brighter(0.06f)), 3);
    scope.setLookAndFeel(nullptr);
}

TEST_P(Render, LookDrawsKnobsButtonsAndComboBox)
{
    juce::Component panel;
    panel.setLookAndFeel(&look);
    panel.setSize(520, 150);
    juce::Slider knobs[3];
    const double values[] = {0.0, 0.5, 1.0};
    for (int i = 0; i < 3; ++i)
    {
        knobs[i].setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knobs[i].setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        knobs[i].setRange(0.0, 1.0);
        knobs[i].setValue(values[i], juce::dontSendNotification);
        knobs[i].setBounds(10 + i * 110, 10, 100, 100);
        panel.addAndMakeVisible(knobs[i]);
    }
    juce::TextButton on("ON"), off("OFF");
    on.setClickingTogglesState(true);
    on.setToggleState(true, juce::dontSendNotification);
    on.setColour(juce::TextButton::buttonColourId, juce::Colours::magenta); // must not show
    off.setColour(juce::TextButton::buttonColourId, juce::Colours::magenta);
    on.setBounds(350, 10, 76, 24);
    off.setBounds(430, 10, 76, 24);
    juce::ComboBox box;
    box.addItemList({"Full", "Rotation", "Polarity"}, 1);
    box.setSelectedId(1, juce::dontSendNotification);
    box.setBounds(350, 50, 156, 28);
    for (juce::Component* c : {(juce::Component*)&on, (juce::Component*)&off, (juce::Component*)&box})
        panel.addAndMakeVisible(c);

    const auto img = vtest::render(panel, tui::pal().bg);
    ASSERT_TRUE(vtest::savePng(img, name("look")));
    const auto& p = tui::pal();

    // Button faces come from the palette, never from the button's own colour.
    EXPECT_LT(vtest::colourDistance(img.getPixelAt(356, 22), p.accent), 40);
    EXPECT_LT(vtest::colourDistance(img.getPixelAt(436, 22), p.face), 40);
    EXPECT_GT(vtest::colourDistance(img.getPixelAt(436, 22), juce::Colours::magenta), 100);
    // The knob at its minimum lights its first tick; at its maximum the last one too. The first tick
    // sits at the start angle (1.2 pi), on the outer ring of the knob's area.
    const auto tick = [&](int knob, double angle)
    {
        const float cx = 10.0f + knob * 110.0f + 50.0f, cy = 60.0f, r = 45.0f;
        return img.getPixelAt(int(cx + r * std::sin(angle)), int(cy - r * std::cos(angle)));
    };
    const double start = juce::MathConstants<double>::pi * 1.2, end = juce::MathConstants<double>::pi * 2.8;
    EXPECT_LT(vtest::colourDistance(tick(0, start), p.accent), 80);
    EXPECT_GT(vtest::colourDistance(tick(0, end), p.accent), 100);
    EXPECT_LT(vtest::colourDistance(tick(2, end), p.accent), 80);
    panel.setLookAndFeel(nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllThemes, Render, ::testing::Range(0, tui::numThemes));
