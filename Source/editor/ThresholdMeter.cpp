/*
 * Shows the kick level as a falling bar with a held peak, and lets the mouse set the threshold on
 * the same scale. Levels arrive through feed(), once per editor tick; mouse positions go through
 * dbForX() to the parameter. paint() reads the threshold back from the parameter, so host
 * automation appears here too, at the next repaint.
 */
#include "editor/ThresholdMeter.h"

#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "plugin/TarnelProcessor.h"

#include <cmath>

ThresholdMeter::ThresholdMeter(TarnelProcessor& p) : processor(p)
{
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
    setTooltip("Kick level meter: drag the line to set Threshold. Each kick should cross it once.");
}

ThresholdMeter::~ThresholdMeter()
{
    // Closed mid-drag (the editor went away): the host still gets the end of the gesture it was given.
    endGesture();
}

// Can be called repeatedly: the flag lets one end through per begin, whether mouseUp() or the
// destructor gets here first.
void ThresholdMeter::endGesture()
{
    if (!gestureOpen)
        return;
    gestureOpen = false;
    if (auto* p = threshold())
        p->endChangeGesture();
}

// Null if the processor has no parameter of that ID, so callers check the result.
juce::RangedAudioParameter* ThresholdMeter::threshold() const
{
    return processor.apvts.getParameter("threshold");
}

// Inverse of dbForX() within the track: at width 228 the span is 200, -30 dB gives x = 114, and
// 114 gives -30 dB again.
float ThresholdMeter::xForDb(float db, int width)
{
    return 14.0f + juce::jlimit(0.0f, 1.0f, (db + 60.0f) / 60.0f) * static_cast<float>(width - 28);
}

float ThresholdMeter::dbForX(float x, int width)
{
    // A meter too narrow to have a scale maps everything to its bottom instead of dividing by zero.
    const auto span = static_cast<float>(width - 28);
    const float n = span > 0.0f ? juce::jlimit(0.0f, 1.0f, (x - 14.0f) / span) : 0.0f;
    return 60.0f * n - 60.0f;
}

void ThresholdMeter::feed(float linearPeak)
{
    // Silence is set to -90 directly, because log10(0) is minus infinity. This floor also stops
    // the falling bar at -90.
    const float d = linearPeak > 0.0f ? juce::jmax(-90.0f, 20.0f * std::log10(linearPeak)) : -90.0f;
    level = juce::jmax(level - 2.0f, d);
    // An equal or louder peak restarts the hold. After 60 quieter ticks, the next one takes that
    // tick's own value, not the bar's level, so the peak can drop straight to -90.
    if (d >= peak || peakHold >= 60)
    {
        peak = d;
        peakHold = 0;
    }
    else
    {
        ++peakHold;
    }
    repaint();
}

void ThresholdMeter::setFromX(float x)
{
    // The host expects 0..1, so the dB value is normalised first.
    if (auto* p = threshold())
        p->setValueNotifyingHost(p->convertTo0to1(dbForX(x, getWidth())));
    repaint();
}

void ThresholdMeter::mouseDown(const juce::MouseEvent& e)
{
    // The gesture opens before the first value is sent, and a second press during a drag does not
    // open another.
    if (!gestureOpen)
        if (auto* p = threshold())
        {
            p->beginChangeGesture();
            gestureOpen = true;
        }
    setFromX(e.position.x);
}

void ThresholdMeter::mouseDrag(const juce::MouseEvent& e)
{
    setFromX(e.position.x);
}

void ThresholdMeter::mouseUp(const juce::MouseEvent&)
{
    endGesture();
}

void ThresholdMeter::paint(juce::Graphics& g)
{
    const auto& p = tui::pal();
    const int w = getWidth();
    const int h = getHeight();
    tui::card(g, getLocalBounds().toFloat().reduced(4.0f, 0.0f));

    float thr = -30.0f;
    if (auto* param = threshold())
        thr = param->convertFrom0to1(param->getValue());

    const auto caption = juce::Rectangle<int>(14, 3, w - 28, juce::jmin(15, h - 6));
    g.setFont(juce::Font(juce::FontOptions(11.0f, juce::Font::bold)));
    g.setColour(p.dim);
    g.drawText("KICK LEVEL / THRESHOLD  (drag the line)", caption, juce::Justification::centredLeft, true);
    const juce::String peakText = peak > -89.0f ? juce::String(peak, 1) : juce::String("-");
    g.setColour(p.text);
    g.drawText("peak " + peakText + " dB    threshold " + juce::String(thr, 1) + " dB", caption,
               juce::Justification::centredRight, true);

    const auto trackW = static_cast<float>(w - 28);
    g.setColour(p.face);
    g.fillRoundedRectangle(14.0f, 21.0f, trackW, 12.0f, 3.0f);

    // Compares the falling level, not the raw peak, so the colour lingers after a kick: with
    // threshold -20 and a hit at -10, it lasts five more ticks, down to -20.
    const auto barColour = level >= thr ? p.accent2 : p.accent;
    const float xl = xForDb(level, w);
    // At -60 dB or below xl is 14, the gradient's start; the minimum of 15 keeps its two ends
    // apart.
    g.setGradientFill(juce::ColourGradient(barColour.darker(0.55f), 14.0f, 0.0f, barColour,
                                           juce::jmax(15.0f, xl), 0.0f, false));
    g.fillRoundedRectangle(14.0f, 21.0f, xl - 14.0f, 12.0f, 3.0f);

    if (peak > -60.0f)
    {
        g.setColour(p.text);
        g.fillRect(xForDb(peak, w) - 1.0f, 21.0f, 2.0f, 12.0f);
    }

    // Drawn after the bar and peak mark and 3 pixels taller at each end, so the line stays visible
    // over both.
    g.setColour(p.warn);
    g.fillRect(xForDb(thr, w) - 1.5f, 18.0f, 3.0f, 18.0f);

    static const char* const labels[] = {"-60", "-48", "-36", "-24", "-12", "0"};
    g.setFont(juce::Font(juce::FontOptions(9.0f)));
    g.setColour(p.dim);
    for (int i = 0; i < 6; ++i)
    {
        const float f = 0.2f * static_cast<float>(i);
        // Centres each 24 pixel label on its mark but keeps it within the track: at width 228 the
        // first moves from 2 to 14, the last from 202 to 190. The inner jmax keeps the upper limit
        // from dropping below the lower on a narrow meter.
        const float left =
            juce::jlimit(14.0f, juce::jmax(14.0f, static_cast<float>(w - 38)), 14.0f + f * trackW - 12.0f);
        g.drawText(labels[i], juce::Rectangle<float>(left, 34.0f, 24.0f, 10.0f), juce::Justification::centred,
                   true);
    }
}
