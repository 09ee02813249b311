/*
 * Offers the same drawing calls on two targets: one paints at once through a JUCE graphics
 * context, the other appends SVG elements to a string. Elements land in call order, so later ones
 * cover earlier ones in both. The SVG side also counts its open groups, and document() wraps the
 * collected body in a header and footer. Keep the two versions of each call in step, or the two
 * pictures will differ.
 */
#include "cli/report/PlotCanvas.h"

namespace tcli
{
namespace
{
juce::Font font(float size, bool bold)
{
    return juce::Font(juce::FontOptions(size, bold ? juce::Font::bold : juce::Font::plain));
}

// An empty list gives an empty path. Closing joins the last point back to the first, which the
// polygon needs and the polyline must not have.
juce::Path pathThrough(const PlotCanvas::Points& points, bool closed)
{
    juce::Path p;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (i == 0)
            p.startNewSubPath(points[i]);
        else
            p.lineTo(points[i]);
    if (closed)
        p.closeSubPath();
    return p;
}

// Two decimals at most and no trailing zeros: short, and exact enough for pixels.
juce::String num(float v)
{
    // Rounding passes through an int, so v must stay within about 21 million of zero. 3.1 becomes
    // "3.10" and then "3.1".
    auto s = juce::String(juce::roundToInt(v * 100.0f) / 100.0, 2);
    // The zeros go first and stop at the point, which goes next: "100.00" becomes "100." and then
    // "100". Without the check for a point, a plain "100" would shrink to "1".
    if (s.containsChar('.'))
        s = s.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
    return s == "-0" ? juce::String("0") : s;
}

juce::String colourAttribute(const char* name, juce::Colour c)
{
    juce::String s;
    // The hex colour leaves alpha out, so transparency goes into a separate attribute. For a fill
    // of red with alpha 128 the result is fill="#ff0000" fill-opacity="0.502".
    s << name << "=\"#" << c.toDisplayString(false).toLowerCase() << "\"";
    if (c.getAlpha() != 255)
        s << " " << name << "-opacity=\"" << juce::String(c.getFloatAlpha(), 3) << "\"";
    return s;
}

juce::String pointList(const PlotCanvas::Points& points)
{
    juce::String s;
    // The points (1, 2) and (3.5, 4) come out as "1,2 3.5,4".
    for (const auto& p : points)
        s << (s.isEmpty() ? "" : " ") << num(p.x) << "," << num(p.y);
    return s;
}
} // namespace

void GraphicsCanvas::fillRect(juce::Rectangle<float> area, juce::Colour colour, float corner)
{
    g.setColour(colour);
    if (corner > 0.0f)
        g.fillRoundedRectangle(area, corner);
    else
        g.fillRect(area);
}

void GraphicsCanvas::strokeRect(juce::Rectangle<float> area, juce::Colour colour, float width, float corner)
{
    g.setColour(colour);
    if (corner > 0.0f)
        g.drawRoundedRectangle(area, corner, width);
    else
        g.drawRect(area, width);
}

void GraphicsCanvas::line(juce::Point<float> a, juce::Point<float> b, juce::Colour colour, float width)
{
    g.setColour(colour);
    g.drawLine({a, b}, width);
}

void GraphicsCanvas::polyline(const Points& points, juce::Colour colour, float width)
{
    g.setColour(colour);
    // Curved joints and rounded ends match the round linejoin and linecap of the SVG polyline.
    g.strokePath(pathThrough(points, false),
                 juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void GraphicsCanvas::fillPolygon(const Points& points, juce::Colour colour)
{
    g.setColour(colour);
    g.fillPath(pathThrough(points, true));
}

void GraphicsCanvas::circle(juce::Point<float> centre, float radius, juce::Colour colour, float strokeWidth)
{
    g.setColour(colour);
    const auto box = juce::Rectangle<float>(2.0f * radius, 2.0f * radius).withCentre(centre);
    // A positive strokeWidth draws an outline; zero or less fills the disc. The SVG version makes
    // the same choice.
    if (strokeWidth > 0.0f)
        g.drawEllipse(box, strokeWidth);
    else
        g.fillEllipse(box);
}

void GraphicsCanvas::text(const juce::String& s, juce::Rectangle<float> area, juce::Justification where,
                          juce::Colour colour, float size, bool bold)
{
    g.setColour(colour);
    g.setFont(font(size, bold));
    // The final true lets JUCE shorten text that is too wide for area with an ellipsis.
    g.drawText(s, area, where, true);
}

SvgCanvas::SvgCanvas(int width, int height) : w(width), h(height) {}

void SvgCanvas::fillRect(juce::Rectangle<float> area, juce::Colour colour, float corner)
{
    body << "<rect x=\"" << num(area.getX()) << "\" y=\"" << num(area.getY()) << "\" width=\""
         << num(area.getWidth()) << "\" height=\"" << num(area.getHeight()) << "\"";
    if (corner > 0.0f)
        body << " rx=\"" << num(corner) << "\"";
    body << " " << colourAttribute("fill", colour) << "/>\n";
}

void SvgCanvas::strokeRect(juce::Rectangle<float> area, juce::Colour colour, float width, float corner)
{
    body << "<rect x=\"" << num(area.getX()) << "\" y=\"" << num(area.getY()) << "\" width=\""
         << num(area.getWidth()) << "\" height=\"" << num(area.getHeight()) << "\"";
    if (corner > 0.0f)
        body << " rx=\"" << num(corner) << "\"";
    // SVG fills shapes with black unless told otherwise, so fill="none" is what keeps the inside
    // clear. The stroke straddles the edge, half its width on each side.
    body << " fill=\"none\" " << colourAttribute("stroke", colour) << " stroke-width=\"" << num(width)
         << "\"/>\n";
}

void SvgCanvas::line(juce::Point<float> a, juce::Point<float> b, juce::Colour colour, float width)
{
    body << "<line x1=\"" << num(a.x) << "\" y1=\"" << num(a.y) << "\" x2=\"" << num(b.x) << "\" y2=\""
         << num(b.y) << "\" " << colourAttribute("stroke", colour) << " stroke-width=\"" << num(width)
         << "\"/>\n";
}

void SvgCanvas::polyline(const Points& points, juce::Colour colour, float width)
{
    // The fill is switched off here too, or the viewer would paint the region between the curve
    // and its chord.
    body << "<polyline points=\"" << pointList(points) << "\" fill=\"none\" "
         << colourAttribute("stroke", colour) << " stroke-width=\"" << num(width)
         << "\" stroke-linejoin=\"round\" stroke-linecap=\"round\"/>\n";
}

void SvgCanvas::fillPolygon(const Points& points, juce::Colour colour)
{
    body << "<polygon points=\"" << pointList(points) << "\" " << colourAttribute("fill", colour) << "/>\n";
}

void SvgCanvas::circle(juce::Point<float> centre, float radius, juce::Colour colour, float strokeWidth)
{
    body << "<circle cx=\"" << num(centre.x) << "\" cy=\"" << num(centre.y) << "\" r=\"" << num(radius)
         << "\" ";
    if (strokeWidth > 0.0f)
        body << "fill=\"none\" " << colourAttribute("stroke", colour) << " stroke-width=\""
             << num(strokeWidth) << "\"";
    else
        body << colourAttribute("fill", colour);
    body << "/>\n";
}

void SvgCanvas::text(const juce::String& s, juce::Rectangle<float> area, juce::Justification where,
                     juce::Colour colour, float size, bool bold)
{
    // SVG text hangs from a single point, so the justification picks both the point and the
    // anchor. For an area from x = 10 with width 100, left text starts at 10, centred text has its
    // middle at 60 and right text ends at 110.
    float x = area.getX();
    const char* anchor = "start";
    if (where.testFlags(juce::Justification::horizontallyCentred))
    {
        x = area.getCentreX();
        anchor = "middle";
    }
    else if (where.testFlags(juce::Justification::right))
    {
        x = area.getRight();
        anchor = "end";
    }
    // The text is centred vertically whatever the vertical flags say, and it is not shortened to
    // fit. The ampersand must be escaped first, or the one in "&lt;" would itself be turned into
    // "&amp;lt;".
    body << "<text x=\"" << num(x) << "\" y=\"" << num(area.getCentreY()) << "\" font-size=\"" << num(size)
         << "\"" << (bold ? " font-weight=\"bold\"" : "") << " text-anchor=\"" << anchor
         << "\" dominant-baseline=\"central\" " << colourAttribute("fill", colour) << ">"
         << s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;") << "</text>\n";
}

void SvgCanvas::beginGroup(const juce::String& id)
{
    // id goes in as given, so it must be valid inside a quoted attribute and unique in the
    // document.
    body << "<g id=\"" << id << "\">\n";
    ++groups;
}

void SvgCanvas::endGroup()
{
    // A call with no open group is ignored, since a stray closing tag would make the XML
    // malformed.
    if (groups > 0)
    {
        body << "</g>\n";
        --groups;
    }
}

juce::String SvgCanvas::document() const
{
    juce::String d;
    d << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << w << "\" height=\"" << h
      << "\" viewBox=\"0 0 " << w << " " << h
      << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" xml:space=\"preserve\">\n"
      << body;
    // Closes groups still open in the returned text only. body and groups stay as they are, so
    // drawing can go on and document() can be called again.
    for (int i = 0; i < groups; ++i)
        d << "</g>\n";
    d << "</svg>\n";
    return d;
}

} // namespace tcli
