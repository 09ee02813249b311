/*
 * Supplies the editor's shared look: glowing strokes, raised card panels and two fonts. The
 * drawing functions keep no state and build their result in layers, each painted over the one
 * before. A card reads the live palette on each call, so a theme switch shows at its next paint,
 * while a glow takes its colour from the caller.
 */
#include "editor/Drawing.h"

#include "editor/Palette.h"

namespace tui
{

void glow(juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width)
{
    const auto stroke = [&](float alphaFactor, float w)
    {
        // Scales with the colour's own alpha, so a translucent stroke gets a fainter halo: an
        // opaque 255 gives 18 at 0.07.
        const auto a = juce::jmin(255, juce::roundToInt(colour.getAlpha() * alphaFactor));
        g.setColour(colour.withAlpha(static_cast<juce::uint8>(a)));
        g.strokePath(path,
                     juce::PathStrokeType(w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };
    stroke(0.07f, width + 7.0f);
    stroke(0.16f, width + 3.0f);
    g.setColour(colour);
    g.strokePath(path,
                 juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void card(juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
{
    juce::Path shape;
    shape.addRoundedRectangle(area, cornerSize);

    // Drawn first so that the fill hides the shadow's inner part; it spreads beyond area, so a
    // clip at area's edge cuts it off.
    juce::DropShadow(juce::Colours::black.withAlpha(static_cast<juce::uint8>(128)), 12, {0, 4})
        .drawForPath(g, shape);

    const auto& p = pal();
    g.setGradientFill(juce::ColourGradient::vertical(p.panel.brighter(0.07f), area.getY(),
                                                     p.panel.darker(0.18f), area.getBottom()));
    g.fillPath(shape);

    g.setGradientFill(juce::ColourGradient::vertical(
        juce::Colours::white.withAlpha(static_cast<juce::uint8>(36)), area.getY(),
        juce::Colours::white.withAlpha(static_cast<juce::uint8>(5)), area.getBottom()));
    g.strokePath(shape,
                 juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font uiFont(float height, bool bold, float kerning)
{
    return juce::Font(
        juce::FontOptions(height, bold ? juce::Font::bold : juce::Font::plain).withKerningFactor(kerning));
}

juce::Font displayFont(float height, float kerning)
{
    return juce::Font(juce::FontOptions("Avenir Next", height, juce::Font::bold).withKerningFactor(kerning));
}

} // namespace tui
