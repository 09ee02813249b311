#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

namespace tui
{

/** The eleven palette roles, always fully opaque. Components may hold references to members of the
    live palette: a theme switch overwrites them in place. */
struct Theme
{
    juce::Colour bg;         // window background behind the cards
    juce::Colour panel;      // card surfaces, combo-box, menu and alert backgrounds
    juce::Colour face;       // raised controls, knob bodies, the meter track
    juce::Colour well;       // darkest shade: tracks, plot background, text on accent faces
    juce::Colour text;       // primary text
    juce::Colour dim;        // secondary text, captions, the uncorrected bass trace
    juce::Colour accent;     // value arcs, toggled buttons, the corrected bass trace
    juce::Colour accent2;    // kick trace and markers, the mixed verdict, the meter above threshold
    juce::Colour accentDeep; // dark accent; kept for completeness of the table
    juce::Colour warn;       // threshold lines, opposite polarity, out-of-phase verdicts
    juce::Colour good;       // same polarity, in-phase verdicts
};

constexpr int numThemes = 4;
constexpr int coloursPerTheme = 11;

/** Theme after theme, one 0x00RRGGBB word per role in slot order. */
extern const std::array<std::uint32_t, numThemes * coloursPerTheme> themeTable;

/** Menu name of a theme; index in 0..numThemes - 1. */
const char* themeName(int index);

/** The theme of the given row with every alpha set to 0xFF. The caller keeps index in 0..3. */
Theme makeTheme(int index);

/** The process-wide live palette, theme 0 until a theme is applied. Message thread only. */
Theme& pal();

} // namespace tui
