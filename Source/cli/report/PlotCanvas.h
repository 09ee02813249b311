#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tcli
{

/** The few drawing operations a render picture needs, so that one drawing routine makes both the PNG
    (through juce::Graphics) and the SVG (as text) and the two show the same picture. Coordinates are
    pixels from the top left; colours may carry alpha. */
class PlotCanvas
{
public:
    using Points = std::vector<juce::Point<float>>;

    virtual ~PlotCanvas() = default;

    virtual void fillRect(juce::Rectangle<float> area, juce::Colour colour, float corner = 0.0f) = 0;
    virtual void strokeRect(juce::Rectangle<float> area, juce::Colour colour, float width,
                            float corner = 0.0f) = 0;
    virtual void line(juce::Point<float> a, juce::Point<float> b, juce::Colour colour, float width) = 0;
    /** An open line through the points, with rounded joints. */
    virtual void polyline(const Points& points, juce::Colour colour, float width) = 0;
    virtual void fillPolygon(const Points& points, juce::Colour colour) = 0;
    /** A filled circle, or a ring when strokeWidth is above zero. */
    virtual void circle(juce::Point<float> centre, float radius, juce::Colour colour, float strokeWidth) = 0;
    /** One line of text in area, vertically centred, cut with an ellipsis where it does not fit. */
    virtual void text(const juce::String& s, juce::Rectangle<float> area, juce::Justification where,
                      juce::Colour colour, float size, bool bold) = 0;

    /** Names the marks drawn until endGroup() (an SVG group with that id); no effect on pixels. */
    virtual void beginGroup(const juce::String&) {}
    virtual void endGroup() {}
};

/** Draws into a juce::Graphics (an image for a PNG). */
class GraphicsCanvas : public PlotCanvas
{
public:
    explicit GraphicsCanvas(juce::Graphics& graphics) : g(graphics) {}

    void fillRect(juce::Rectangle<float> area, juce::Colour colour, float corner) override;
    void strokeRect(juce::Rectangle<float> area, juce::Colour colour, float width, float corner) override;
    void line(juce::Point<float> a, juce::Point<float> b, juce::Colour colour, float width) override;
    void polyline(const Points& points, juce::Colour colour, float width) override;
    void fillPolygon(const Points& points, juce::Colour colour) override;
    void circle(juce::Point<float> centre, float radius, juce::Colour colour, float strokeWidth) override;
    void text(const juce::String& s, juce::Rectangle<float> area, juce::Justification where,
              juce::Colour colour, float size, bool bold) override;

private:
    juce::Graphics& g;
};

/** Writes SVG 1.1 text; the text's font is the viewer's sans-serif. */
class SvgCanvas : public PlotCanvas
{
public:
    SvgCanvas(int width, int height);

    void fillRect(juce::Rectangle<float> area, juce::Colour colour, float corner) override;
    void strokeRect(juce::Rectangle<float> area, juce::Colour colour, float width, float corner) override;
    void line(juce::Point<float> a, juce::Point<float> b, juce::Colour colour, float width) override;
    void polyline(const Points& points, juce::Colour colour, float width) override;
    void fillPolygon(const Points& points, juce::Colour colour) override;
    void circle(juce::Point<float> centre, float radius, juce::Colour colour, float strokeWidth) override;
    void text(const juce::String& s, juce::Rectangle<float> area, juce::Justification where,
              juce::Colour colour, float size, bool bold) override;
    void beginGroup(const juce::String& id) override;
    void endGroup() override;

    /** The whole document, closing tags included. */
    juce::String document() const;

private:
    juce::String body;
    int groups = 0;
    int w, h;
};

} // namespace tcli
