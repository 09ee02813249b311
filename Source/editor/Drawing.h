#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tui
{

/** Strokes path with a soft halo: two wide faint strokes under the plain one (rounded caps, curved
    joints). Leaves the context's colour set to colour. */
void glow(juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width);

/** A raised rounded panel filling area: drop shadow, vertical panel gradient and a faint outline. */
void card(juce::Graphics& g, juce::Rectangle<float> area, float cornerSize = 12.0f);

/** The window's text font: bold unless asked otherwise, with letter spacing as a kerning factor. */
juce::Font uiFont(float height, bool bold = true, float kerning = 0.0f);

/** The font of the title and of the read-out values. */
juce::Font displayFont(float height, float kerning = 0.0f);

} // namespace tui
