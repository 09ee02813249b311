/*
 * Shows the latest correction as three cards. follow() copies the engine's values into plain
 * members, and paint() formats those copies, so repaints between two ticks show the same numbers.
 * paint() also splits the row into cells, and paintCard() draws each one from the card upwards.
 */
#include "editor/ReadoutCards.h"

#include "editor/Drawing.h"
#include "editor/Palette.h"

#include <algorithm>

namespace
{
struct Cell
{
    const char* label;
    juce::String value;
    juce::Colour colour;
};

/** One card filling cell (less a margin at the sides): the caption, the value, and a fading underline in
    the value's colour. */
void paintCard(juce::Graphics& g, juce::Rectangle<int> cell, const Cell& c)
{
    const int x = cell.getX(), y = cell.getY(), w = cell.getWidth(), h = cell.getHeight();
    const juce::Rectangle<float> card((float)x + 4.0f, (float)y, (float)std::max(w - 8, 0),
                                      (float)std::max(h, 0));
    tui::card(g, card);

    // Both ends keep the value's hue at alpha 0, so only the opacity changes along the line.
    juce::ColourGradient underline(c.colour.withAlpha((juce::uint8)0), card.getX(), 0.0f,
                                   c.colour.withAlpha((juce::uint8)0), card.getRight(), 0.0f, false);
    underline.addColour(0.5, c.colour.withAlpha((juce::uint8)230));
    g.setGradientFill(underline);
    g.fillRect(juce::Rectangle<float>((float)x + 16.0f, (float)(y + h - 2), card.getWidth() - 24.0f, 2.0f));

    auto inner = juce::Rectangle<int>(x + 8, y + 7, std::max(w - 16, 0), std::max(h - 14, 0));
    g.setColour(tui::pal().dim);
    g.setFont(tui::uiFont(9.5f, true, 0.2f));
    // removeFromTop() shrinks inner, so the caption has to come first: a cell 58 high leaves 44,
    // 13 for the caption and 31 for the value.
    g.drawText(c.label, inner.removeFromTop(std::min(13, inner.getHeight())), juce::Justification::centred,
               true);
    g.setColour(c.colour);
    g.setFont(tui::displayFont(28.0f));
    g.drawText(c.value, inner, juce::Justification::centred, true);
}
} // namespace

ReadoutCards::ReadoutCards()
{
    // The cards' drop shadows fall outside the row, as they did when the window painted them; clicks go to
    // the window.
    setPaintingIsUnclipped(true);
    setInterceptsMouseClicks(false, false);
}

void ReadoutCards::follow(const tarnel::Core& core)
{
    // Relaxed loads give no promise that the three values belong to the same correction.
    rotationDeg = core.lastRotationDeg.load(std::memory_order_relaxed);
    shiftMs = core.lastShiftMs.load(std::memory_order_relaxed);
    lowGainDb = core.lastGainDb.load(std::memory_order_relaxed);
}

void ReadoutCards::paint(juce::Graphics& g)
{
    const auto& p = tui::pal();
    // Zero counts as a gain and reads "+0.0 dB"; a negative number brings its own minus sign.
    const bool gainUp = lowGainDb >= 0.0f;
    const Cell cells[] = {
        {"ROTATION", juce::String(juce::roundToInt(rotationDeg)) + juce::String::fromUTF8("\xc2\xb0"),
         p.accent},
        {"SHIFT", juce::String(shiftMs, 2) + " ms", p.text},
        {"LOW-END GAIN", (gainUp ? "+" : "") + juce::String(lowGainDb, 1) + " dB",
         gainUp ? p.accent2 : juce::Colours::indianred},
    };

    auto row = getLocalBounds();
    // Dividing what is left by the cards still to come uses up every pixel: a width of 400 gives
    // 133, 133 and 134.
    for (int i = 0; i < 3; ++i)
        paintCard(g, row.removeFromLeft(row.getWidth() / (3 - i)), cells[i]);
}
