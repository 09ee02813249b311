/*
 * Turns kick and bass samples into the scope's read-out lines, their colours and the signs of the
 * polarity strip. The range and strip functions each make a single pass over their samples,
 * gathering energies and a cross product, and judge the result afterwards. The range line passes
 * its correlation on to the verdict functions, so text and colour come from the same number.
 * Nothing is kept between calls, so they can come in any order.
 */
#include "editor/ScopeReadout.h"

#include "editor/Palette.h"

#include <cmath>

namespace
{
juce::String signedText(double v, int decimals)
{
    return (v >= 0.0 ? "+" : "") + juce::String(v, decimals);
}

const juce::String arrow = juce::CharPointer_UTF8(" \xe2\x86\x92 ");
} // namespace

// The tests run from high to low, so each needs only its lower limit. The limits are not symmetric
// in wording: exactly 0.7 is still "mostly in phase" and exactly -0.3 is still mixed.
juce::String ScopeReadout::verdict(double after)
{
    if (after > 0.7)
        return "IN PHASE";
    if (after > 0.3)
        return "mostly in phase";
    if (after >= -0.3)
        return juce::CharPointer_UTF8("MIXED / ~90\xc2\xb0");
    if (after >= -0.7)
        return "mostly out of phase";
    return "OUT OF PHASE";
}

juce::Colour ScopeReadout::verdictColour(double after)
{
    const auto& p = tui::pal();
    if (after > 0.3)
        return p.good;
    if (after < -0.3)
        return p.warn;
    return p.accent2;
}

ScopeReadout::Line ScopeReadout::range(const float* k, const float* bi, const float* bo, int i0, int i1)
{
    double kk = 0.0, ii = 0.0, oo = 0.0, ki = 0.0, ko = 0.0, sumIn = 0.0, sumOut = 0.0;
    for (int i = i0; i < i1; ++i)
    {
        const double x = k[i], a = bi[i], b = bo[i];
        kk += x * x;
        ii += a * a;
        oo += b * b;
        ki += x * a;
        ko += x * b;
        sumIn += (x + a) * (x + a);
        sumOut += (x + b) * (x + b);
    }
    // An empty range or a silent trace leaves an energy at zero, so this returns before the
    // divisions below.
    if (i0 >= i1 || kk <= 1e-9 || ii <= 1e-9 || oo <= 1e-9)
        return {"No kick or bass in this range.", tui::pal().dim};

    const double before = ki / std::sqrt(kk * ii);
    const double after = ko / std::sqrt(kk * oo);
    // The tiny offsets keep the logarithm finite when bass and kick cancel completely. A sum with
    // a quarter of the energy reads as -6.0 dB.
    const double gain = 10.0 * std::log10((sumOut + 1e-20) / (sumIn + 1e-20));
    return {"visible range, low band:  correlation before " + signedText(before, 2) + arrow + "after " +
                signedText(after, 2) + "  (" + verdict(after) + ")   low sum " + signedText(gain, 1) + " dB",
            verdictColour(after)};
}

ScopeReadout::Line ScopeReadout::cursor(float k, float b, double ms)
{
    const auto& p = tui::pal();
    // One quiet signal is enough, and it overrides the sign test in both text and colour.
    const bool near = std::abs(k) < quiet || std::abs(b) < quiet;
    const bool opposite = static_cast<double>(k) * b < 0.0;
    juce::String text = "cursor " + juce::String(ms, 2) + " ms   kick " + (k >= 0.0f ? "(+)" : "(-)") +
                        "   bass " + (b >= 0.0f ? "(+)" : "(-)");
    text += near ? juce::String(juce::CharPointer_UTF8("   \xe2\x86\x92 near zero"))
                 : juce::String(juce::CharPointer_UTF8(opposite ? "   \xe2\x86\x92 OPPOSITE"
                                                                : "   \xe2\x86\x92 SAME DIRECTION"));
    return {text, near ? p.dim : (opposite ? p.warn : p.good)};
}

int ScopeReadout::polarity(const float* k, const float* b, int a, int e)
{
    double kk = 0.0, bb = 0.0, kb = 0.0;
    for (int i = a; i < e; ++i)
    {
        kk += static_cast<double>(k[i]) * k[i];
        bb += static_cast<double>(b[i]) * b[i];
        kb += static_cast<double>(k[i]) * b[i];
    }
    const int n = e - a;
    // The count is tested first, so an empty column never reaches the divisions.
    if (n <= 0 || std::sqrt(kk / n) < quiet || std::sqrt(bb / n) < quiet)
        return 0;
    return kb >= 0.0 ? 1 : -1;
}
