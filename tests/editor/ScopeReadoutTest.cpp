// The scope's read-outs: range correlation with its verdict, the cursor line and the polarity columns.
#include "editor/ScopeReadout.h"
#include "editor/Palette.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

namespace
{
// The arrow is not ASCII, so its UTF-8 bytes go through CharPointer_UTF8; a plain char pointer
// would not be decoded as UTF-8.
const juce::String arrow = juce::CharPointer_UTF8("\xe2\x86\x92");

std::vector<float> scaled(const std::vector<float>& v, float k)
{
    std::vector<float> out(v);
    for (auto& x : out)
        x *= k;
    return out;
}
} // namespace

TEST(ScopeReadoutRange, IdenticalKickAndBassAreInPhase)
{
    // 4800 samples at 48 kHz are 100 ms, six whole periods of 60 Hz.
    const auto k = tsupport::sine(48000.0, 60.0, 0.5, 4800);
    // The arguments are kick, bass before, bass after and a range whose end is exclusive. With the
    // same bass before and after, the sum cannot change, hence +0.0 dB.
    const auto line = ScopeReadout::range(k.data(), k.data(), k.data(), 0, 4800);
    EXPECT_EQ(line.text, "visible range, low band:  correlation before +1.00 " + arrow +
                             " after +1.00  (IN PHASE)   low sum +0.0 dB");
    EXPECT_EQ(line.colour, tui::pal().good);
}

TEST(ScopeReadoutRange, InvertedBassIsOutOfPhaseAndLosesTheLowSum)
{
    const auto k = tsupport::sine(48000.0, 60.0, 0.5, 4800);
    // Halving the bass leaves the correlation at full scale, because it is normalised by level;
    // only the sign of the copy matters to it. The low sum does depend on the level.
    const auto in = scaled(k, 0.5f);
    const auto out = scaled(k, -0.5f);
    const auto line = ScopeReadout::range(k.data(), in.data(), out.data(), 0, 4800);
    // Kick + half kick against kick - half kick: 20 log10(0.5 / 1.5) = -9.5 dB.
    EXPECT_EQ(line.text, "visible range, low band:  correlation before +1.00 " + arrow +
                             " after -1.00  (OUT OF PHASE)   low sum -9.5 dB");
    EXPECT_EQ(line.colour, tui::pal().warn);
}

TEST(ScopeReadoutRange, SilenceOrAnEmptyRangeSaysSo)
{
    const auto k = tsupport::sine(48000.0, 60.0, 0.5, 4800);
    const std::vector<float> silent(4800, 0.0f);
    // Not zero, so this row checks that there is a level floor and not just a test for exact
    // silence.
    const std::vector<float> whisper(4800, 1e-7f);
    struct Case
    {
        const float *kick, *in, *out;
        // Sample range from i0 up to but not including i1. Equal or reversed bounds both count as
        // empty.
        int i0, i1;
    };
    const Case cases[] = {
        {k.data(), silent.data(), silent.data(), 0, 4800}, // silent bass
        {k.data(), k.data(), silent.data(), 0, 4800},      // bass silenced by the correction
        {silent.data(), k.data(), k.data(), 0, 4800},      // no kick
        {k.data(), whisper.data(), k.data(), 0, 4800},     // below the floor
        {k.data(), k.data(), k.data(), 100, 100},          // nothing visible
        {k.data(), k.data(), k.data(), 200, 100},
    };
    for (const auto& c : cases)
    {
        const auto line = ScopeReadout::range(c.kick, c.in, c.out, c.i0, c.i1);
        EXPECT_EQ(line.text, "No kick or bass in this range.");
        EXPECT_EQ(line.colour, tui::pal().dim);
    }
}

TEST(ScopeReadoutRange, QuadratureBassReadsMixed)
{
    const auto k = tsupport::sine(48000.0, 60.0, 0.5, 48000);
    // A quarter period ahead of the kick. Over the 60 whole periods in one second the products of
    // the two cancel, so the correlation comes out at zero.
    const auto q = tsupport::sine(48000.0, 60.0, 0.5, 48000, 3.14159265358979 / 2);
    const auto line = ScopeReadout::range(k.data(), k.data(), q.data(), 0, 48000);
    EXPECT_TRUE(line.text.contains("(MIXED / ~90" + juce::String(juce::CharPointer_UTF8("\xc2\xb0")) + ")"))
        << line.text;
    // The rounding residue may fall on either side of zero, so both signs are accepted.
    EXPECT_TRUE(line.text.contains("after +0.00") || line.text.contains("after -0.00")) << line.text;
    // Two equal sines add to twice the amplitude, two in quadrature to 1.414 times: 20 log10(1.414
    // / 2) = -3.0 dB.
    EXPECT_TRUE(line.text.endsWith("low sum -3.0 dB")) << line.text;
    EXPECT_EQ(line.colour, tui::pal().accent2);
}

TEST(ScopeReadoutVerdict, BoundariesFallAsTheTableSays)
{
    // Expected colours come from the live palette, so the test does not depend on which theme is
    // set.
    const auto& p = tui::pal();
    const juce::String mixed = juce::CharPointer_UTF8("MIXED / ~90\xc2\xb0");
    struct Case
    {
        double after;
        juce::String verdict;
        juce::Colour colour;
    };
    // Each limit is tested on the value and just past it. Exactly 0.7 and -0.7 still belong to the
    // milder verdict, and exactly 0.3 and -0.3 to the mixed one, so the table is symmetric about
    // zero.
    const Case cases[] = {
        {1.0, "IN PHASE", p.good},
        {0.7000001, "IN PHASE", p.good},
        {0.7, "mostly in phase", p.good},
        {0.3000001, "mostly in phase", p.good},
        {0.3, mixed, p.accent2},
        {0.0, mixed, p.accent2},
        {-0.3, mixed, p.accent2},
        {-0.3000001, "mostly out of phase", p.warn},
        {-0.7, "mostly out of phase", p.warn},
        {-0.7000001, "OUT OF PHASE", p.warn},
        {-1.0, "OUT OF PHASE", p.warn},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ScopeReadout::verdict(c.after), c.verdict) << c.after;
        EXPECT_EQ(ScopeReadout::verdictColour(c.after), c.colour) << c.after;
    }
}

TEST(ScopeReadoutCursor, NamesThePolarityUnderTheCursor)
{
    const auto& p = tui::pal();
    const juce::String a = arrow;
    struct Case
    {
        float kick, bass;
        double ms;
        juce::String text;
        juce::Colour colour;
    };
    // A sample of 0.0029 counts as near zero and one of 0.003 does not. Near zero on either signal
    // wins over the direction, even when the signs agree as in the fourth row, but the signs are
    // still printed. Times are rounded to two decimals, so 12.346 reads 12.35.
    const Case cases[] = {
        {0.5f, 0.2f, 12.346, "cursor 12.35 ms   kick (+)   bass (+)   " + a + " SAME DIRECTION", p.good},
        {-0.5f, -0.2f, 0.0, "cursor 0.00 ms   kick (-)   bass (-)   " + a + " SAME DIRECTION", p.good},
        {0.5f, -0.2f, -3.5, "cursor -3.50 ms   kick (+)   bass (-)   " + a + " OPPOSITE", p.warn},
        {0.5f, 0.0029f, 1.0, "cursor 1.00 ms   kick (+)   bass (+)   " + a + " near zero", p.dim},
        {-0.0029f, 0.5f, 1.0, "cursor 1.00 ms   kick (-)   bass (+)   " + a + " near zero", p.dim},
        {0.003f, -0.003f, 1.0, "cursor 1.00 ms   kick (+)   bass (-)   " + a + " OPPOSITE", p.warn},
    };
    for (const auto& c : cases)
    {
        const auto line = ScopeReadout::cursor(c.kick, c.bass, c.ms);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.colour, c.colour) << line.text;
    }
}

TEST(ScopeReadoutStrip, ColumnPolarityNeedsBothSignalsAudible)
{
    const std::vector<float> k{0.5f, 0.4f, 0.3f, 0.2f};
    const std::vector<float> same{0.1f, 0.2f, 0.1f, 0.2f};
    const std::vector<float> opposite{-0.1f, -0.2f, -0.1f, -0.2f};
    // Never leaves 0.002 either way, which is too quiet to have a polarity. It is tried below as
    // bass and then as kick, since one inaudible signal is enough for 0.
    const std::vector<float> quiet{0.002f, -0.002f, 0.002f, 0.002f};
    EXPECT_EQ(ScopeReadout::polarity(k.data(), same.data(), 0, 4), 1);
    EXPECT_EQ(ScopeReadout::polarity(k.data(), opposite.data(), 0, 4), -1);
    EXPECT_EQ(ScopeReadout::polarity(k.data(), quiet.data(), 0, 4), 0);
    EXPECT_EQ(ScopeReadout::polarity(quiet.data(), k.data(), 0, 4), 0);
    // An empty column, with equal start and end, also gives 0.
    EXPECT_EQ(ScopeReadout::polarity(k.data(), same.data(), 2, 2), 0);
}
