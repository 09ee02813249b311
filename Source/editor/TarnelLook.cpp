/*
 * Draws the editor's buttons, combo boxes and rotary knobs, and supplies the colours JUCE uses for
 * menus, tooltips, text boxes and alerts. Colours travel by two routes. The drawing methods read
 * the palette on each call, through tui::pal() or references into it, so a changed palette shows
 * at the next repaint. Colours passed to setColour() are copies, which stay as they were until
 * refresh() runs again.
 */
#include "editor/TarnelLook.h"

#include "editor/Drawing.h"
#include "editor/Palette.h"

#include <cmath>

namespace
{
// a runs 0..255. The cast selects the integer overload of withAlpha(); the float overload expects
// 0..1.
juce::Colour alpha(juce::Colour c, int a)
{
    return c.withAlpha(static_cast<juce::uint8>(a));
}

/** The pill shared by buttons and the combo box; returns its height h. */
float pill(juce::Path& shape, int width, int height)
{
    // One pixel is left free on each side for the outline's stroke, and sizes under 2 give an
    // empty shape instead of a negative one. A button of 80 x 26 gets a 78 x 24 pill with corner
    // radius 12; callers end their gradient at h + 1 = 25, the pill's lower edge.
    const auto w = static_cast<float>(juce::jmax(0, width - 2));
    const auto h = static_cast<float>(juce::jmax(0, height - 2));
    shape.addRoundedRectangle(1.0f, 1.0f, w, h, h / 2.0f);
    return h;
}

void outline(juce::Graphics& g, const juce::Path& shape)
{
    g.setColour(alpha(juce::Colours::white, 33));
    g.strokePath(shape, juce::PathStrokeType(1.0f));
}

// Angles run clockwise from 12 o'clock, as JUCE's rotary angles do, hence sine for x and minus
// cosine for y: angle 0 is straight above the centre, pi/2 directly to its right.
juce::Point<float> polar(float cx, float cy, float radius, float angle)
{
    return {cx + radius * std::sin(angle), cy - radius * std::cos(angle)};
}
} // namespace

// The three members are bound to the palette's own fields, not copied, so they depend on
// tui::pal() handing out the same object for as long as this one lives.
TarnelLook::TarnelLook() : accent(tui::pal().accent), text(tui::pal().text), dim(tui::pal().dim)
{
    refresh();
}

TarnelLook::~TarnelLook() = default;

// setColour() only stores a value and repaints nothing, so after a theme switch the caller must
// also have the components redrawn.
void TarnelLook::refresh()
{
    const auto& p = tui::pal();
    setColour(juce::Slider::textBoxTextColourId, text);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxBackgroundColourId, p.well);
    setColour(juce::Slider::textBoxHighlightColourId, alpha(accent, 102));
    setColour(juce::ComboBox::backgroundColourId, p.panel);
    setColour(juce::ComboBox::outlineColourId, alpha(juce::Colours::white, 33));
    setColour(juce::ComboBox::textColourId, text);
    setColour(juce::ComboBox::arrowColourId, accent);
    setColour(juce::PopupMenu::backgroundColourId, p.panel);
    setColour(juce::PopupMenu::textColourId, text);
    setColour(juce::PopupMenu::headerTextColourId, accent);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, accent);
    setColour(juce::PopupMenu::highlightedTextColourId, p.well);
    setColour(juce::TooltipWindow::backgroundColourId, p.well);
    setColour(juce::TooltipWindow::textColourId, text);
    setColour(juce::TooltipWindow::outlineColourId, alpha(accent, 153));
    setColour(juce::AlertWindow::backgroundColourId, p.panel);
    setColour(juce::AlertWindow::textColourId, text);
    setColour(juce::Label::textColourId, dim);
}

// The colour JUCE passes in is ignored, so setting a button's own background colour has no effect;
// the toggle state alone chooses between accent and face. Hover and press add up when both are
// set.
void TarnelLook::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    juce::Path shape;
    const float h = pill(shape, button.getWidth(), button.getHeight());
    const bool on = button.getToggleState();

    auto c = on ? accent : tui::pal().face;
    if (shouldDrawButtonAsHighlighted)
        c = c.brighter(0.12f);
    if (shouldDrawButtonAsDown)
        c = c.darker(0.2f);

    // Drawn before the fill, so that the pill covers the part of the glow inside it.
    if (on)
        tui::glow(g, shape, alpha(accent, 153), 1.0f);

    const auto top = on ? c.brighter(0.12f) : c.brighter(0.1f);
    const auto bottom = on ? c.darker(0.18f) : c.darker(0.22f);
    g.setGradientFill(juce::ColourGradient::vertical(top, 1.0f, bottom, h + 1.0f));
    g.fillPath(shape);
    outline(g, shape);
}

void TarnelLook::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont(juce::Font(juce::FontOptions(10.5f, juce::Font::bold).withKerningFactor(0.06f)));
    g.setColour(button.getToggleState() ? tui::pal().well : text);
    g.drawText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, false);
}

void TarnelLook::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                              juce::ComboBox& box)
{
    juce::Path shape;
    const float h = pill(shape, width, height);

    auto c = tui::pal().face;
    // The true includes child components: the box's text label covers much of it, and hovering
    // there must count as well.
    if (box.isMouseOver(true))
        c = c.brighter(0.12f);
    g.setGradientFill(juce::ColourGradient::vertical(c.brighter(0.1f), 1.0f, c.darker(0.22f), h + 1.0f));
    g.fillPath(shape);
    outline(g, shape);

    // The arrow's left tip lies at width - 21. positionComboBoxText() ends the label at 8 + width
    // - 34 = width - 26, so long text stops 5 pixels short of it; change the two together.
    const auto ax = static_cast<float>(width - 17);
    const auto cy = static_cast<float>(height) / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath(ax - 4.0f, cy - 2.0f);
    arrow.lineTo(ax, cy + 2.5f);
    arrow.lineTo(ax + 4.0f, cy - 2.0f);
    g.setColour(accent);
    g.strokePath(arrow,
                 juce::PathStrokeType(1.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font TarnelLook::getComboBoxFont(juce::ComboBox&)
{
    return juce::Font(juce::FontOptions(12.0f, juce::Font::bold));
}

void TarnelLook::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    label.setBounds(8, 1, box.getWidth() - 34, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

// Works inwards from radius by fixed insets: ticks, arc, body, cap. A 60 x 60 area gives radius
// 27, arc 20.5, body r2 = 15.5 and cap r3 = 12. The insets add up to 15, so the cap has a positive
// radius only if the shorter side exceeds 36 pixels.
void TarnelLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                  float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                  juce::Slider&)
{
    const auto& p = tui::pal();
    const auto area = juce::Rectangle<int>(x, y, width, height).reduced(3).toFloat();
    const float radius = juce::jmin(area.getWidth(), area.getHeight()) / 2.0f;
    const float cx = area.getCentreX();
    const float cy = area.getCentreY();
    const float toAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    for (int i = 0; i <= 20; ++i)
    {
        const float a =
            rotaryStartAngle + static_cast<float>(i) * (rotaryEndAngle - rotaryStartAngle) / 20.0f;
        // The small tolerance keeps a tick lit when the value sits exactly on it and rounding puts
        // its angle just above toAngle.
        g.setColour(a <= toAngle + 0.01f ? alpha(accent, 217) : alpha(dim, 71));
        g.drawLine(juce::Line<float>(polar(cx, cy, radius - 2.5f, a), polar(cx, cy, radius, a)), 1.3f);
    }

    const float arcRadius = radius - 6.5f;
    juce::Path track;
    track.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(p.well);
    g.strokePath(track,
                 juce::PathStrokeType(4.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path value;
    value.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, toAngle, true);
    tui::glow(g, value, accent, 3.5f);

    const float r2 = radius - 11.5f;
    juce::Path body;
    body.addEllipse(cx - r2, cy - r2, 2.0f * r2, 2.0f * r2);
    // The shadow falls 5 pixels downwards and has to precede the body, which hides its inner part.
    juce::DropShadow(alpha(juce::Colours::black, 176), 10, {0, 5}).drawForPath(g, body);
    g.setGradientFill(
        juce::ColourGradient(p.face.brighter(0.35f), cx, cy - r2, p.face.darker(0.65f), cx, cy + r2, false));
    g.fillPath(body);

    // The cap's gradient runs opposite to the body's, dark at the top and lighter below, so the
    // knob looks like a raised rim around a hollow.
    const float r3 = r2 - 3.5f;
    g.setGradientFill(
        juce::ColourGradient(p.face.darker(0.35f), cx, cy - r3, p.face.brighter(0.08f), cx, cy + r3, false));
    g.fillEllipse(cx - r3, cy - r3, 2.0f * r3, 2.0f * r3);

    g.setColour(alpha(juce::Colours::white, 31));
    // Inset by half the line width, so the 1 pixel stroke stays within the body's edge.
    g.drawEllipse(cx - r2 + 0.5f, cy - r2 + 0.5f, 2.0f * r2 - 1.0f, 2.0f * r2 - 1.0f, 1.0f);

    juce::Path pointer;
    // Built pointing upwards around the origin, then rotated and only afterwards moved to the
    // centre; the other order would swing it around the component's corner. With r3 = 12 it spans
    // 10.5 down to 4.74 pixels from the centre.
    pointer.addRoundedRectangle(-1.7f, -(r3 - 1.5f), 3.4f, 0.48f * r3, 1.7f);
    pointer.applyTransform(juce::AffineTransform::rotation(toAngle).translated(cx, cy));
    tui::glow(g, pointer, accent, 0.8f);
    g.setColour(accent.brighter(0.5f));
    g.fillPath(pointer);
}

juce::AlertWindow* TarnelLook::createAlertWindow(const juce::String& title, const juce::String& message,
                                                 const juce::String& button1, const juce::String& button2,
                                                 const juce::String& button3,
                                                 juce::MessageBoxIconType iconType, int numButtons,
                                                 juce::Component* associatedComponent)
{
    // An alert window is a desktop window, not a child of the editor, so it would draw with the default
    // look-and-feel. It takes this one (held weakly: if the editor closes first, the window falls back
    // to the default) before the base style's padding, since a change of look-and-feel lays it out anew.
    auto* window = LookAndFeel_V2::createAlertWindow(title, message, button1, button2, button3, iconType,
                                                     numButtons, associatedComponent);
    window->setLookAndFeel(this);
    constexpr int padding = 50;
    // Half the added width goes to each side, so buttons shift right by 25 to keep their place
    // relative to the centre. A 400 x 150 window becomes 450 x 200, and a button at (150, 110)
    // moves to (175, 150).
    window->setBounds(window->getBounds().withSizeKeepingCentre(window->getWidth() + padding,
                                                                window->getHeight() + padding));
    for (auto* child : window->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            button->setBounds(button->getBounds() + juce::Point<int>(padding / 2, 40));
    return window;
}
