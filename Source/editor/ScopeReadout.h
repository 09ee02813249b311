#pragma once

#include <juce_graphics/juce_graphics.h>

/** The scope's one-line read-outs, computed apart from the drawing so they can be checked directly.
    Colours are palette roles of the live palette at the time of the call. */
class ScopeReadout
{
public:
    struct Line
    {
        juce::String text;
        juce::Colour colour;
    };

    /** Correlation of kick and bass in the low band over [i0, i1), before and after correction, with the
        verdict and the change in level of their sum. */
    static Line range(const float* kickLow, const float* bassInLow, const float* bassOutLow, int i0, int i1);

    /** Polarity of kick and bass under the cursor; ms is the cursor time from the time origin. */
    static Line cursor(float kick, float bass, double ms);

    /** Verdict text and colour for an after-correction correlation. */
    static juce::String verdict(double after);
    static juce::Colour verdictColour(double after);

    /** Polarity of one strip column over [a, e): +1 same, -1 opposite, 0 too quiet to tell. */
    static int polarity(const float* kickLow, const float* bassLow, int a, int e);

    /** Below this RMS (or this magnitude, under the cursor) a signal counts as silent. */
    static constexpr double quiet = 0.003;
};
