/*
 * Draws the captured kick and bass on a zoomable time axis and turns mouse and button input into
 * calls on the ScopeModel held in state. Input handlers change that model or cursorX and request a
 * repaint; paint then rebuilds its picture from state.snap, the view range and the toggle buttons.
 * It first fills a Frame, which converts between sample positions, snapshot indexes and pixels,
 * and then passes it to the free drawing functions in back-to-front order. Frame's index helpers
 * need at least one captured sample, so paint returns early on a snapshot with fewer than two.
 */
#include "editor/ScopeView.h"

#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "editor/ScopeReadout.h"
#include "plugin/TarnelProcessor.h"

#include <cmath>

namespace
{
constexpr int plotX = 8;
constexpr int plotY = 54;
constexpr int partDash = 3;    // on and off lengths of a part's line
// The rows in the plot's top left are fixed pixels: the legend plate covers y 55 to 70, hit labels
// 72 to 83 and part labels 86 to 97. Moving one row means checking the others.
constexpr int partLabelY = 86; // a row below the hit labels

juce::Colour alpha(juce::Colour c, int a)
{
    // The cast selects the 0 to 255 overload of withAlpha; a plain int would be ambiguous between
    // that and the 0.0 to 1.0 float one. Values must stay within 0 to 255, as larger ones wrap.
    return c.withAlpha(static_cast<juce::uint8>(a));
}

juce::Font boldFont(float height)
{
    return juce::Font(juce::FontOptions(height, juce::Font::bold));
}

/** Everything paint derives from the view's size and state before drawing. */
struct Frame
{
    float plotW = 0.0f, plotH = 0.0f, waveH = 0.0f, yc = 0.0f, amp = 0.0f;
    // viewStart and start are positions on the same absolute sample axis, and viewLength is in
    // samples too. spp is samples per pixel. i0 and i1 are instead indexes into the snapshot, so
    // position = start + index.
    double viewStart = 0.0, viewLength = 1.0, sr = 48000.0, spp = 1.0;
    std::int64_t start = 0;
    int count = 0, i0 = 0, i1 = 0;

    float x(double p) const { return static_cast<float>((p - viewStart) / viewLength * plotW + plotX); }
    float y(double v, double scale) const
    {
        // The clamp at 1.08 and paint's amp of 0.46 of the wave height limit the swing to about
        // 0.497 of that height, so even an overshooting value stays within the wave area.
        return yc - static_cast<float>(juce::jlimit(-1.08, 1.08, v / scale)) * amp;
    }
    /** Sample range [a, e) under pixel column c. */
    juce::Range<int> column(int c) const
    {
        // off turns a distance from the view's left edge into a snapshot index. With viewStart
        // 1200, start 1000 and spp 4, column 10 covers indexes 240 to 244, the end excluded.
        const double off = viewStart - static_cast<double>(start);
        const int a = static_cast<int>(juce::jlimit(0.0, double(count - 1), c * spp + off));
        int e = static_cast<int>(juce::jlimit(0.0, double(count - 1), (c + 1) * spp + off));
        // Keeps at least one sample in the range: when zoomed in, both ends can truncate to the
        // same index. As a is at most count - 1, the limit to count cannot empty it again.
        e = juce::jmin(juce::jmax(e, a + 1), count);
        return {a, e};
    }
};

/** A trace of value(i) at the given scale: one point per sample when zoomed in, per-column min/max when
    zoomed out. dots collects the sample points that get a dot when zoomed in far. */
template <typename Value>
juce::Path tracePath(const Frame& f, Value value, double scale, std::vector<juce::Point<float>>& dots)
{
    juce::Path path;
    dots.clear();
    if (f.spp <= 2.0)
    {
        // Takes one extra sample on either side of the view where the snapshot has one, so the
        // line runs through the plot's edges instead of starting inside them. The overhang relies
        // on paint's clip region.
        const int first = juce::jmax(1, f.i0) - 1;
        const int last = juce::jmin(f.i1 + 2, f.count) - 1;
        // Below 0.15 samples per pixel, neighbouring samples are more than 6 pixels apart, so the
        // 4 pixel dots stay separate.
        const bool withDots = f.spp < 0.15;
        for (int i = first; i <= last; ++i)
        {
            const juce::Point<float> pt(f.x(static_cast<double>(f.start + i)), f.y(value(i), scale));
            if (i == first)
                path.startNewSubPath(pt);
            else
                path.lineTo(pt);
            if (withDots && pt.x >= plotX && pt.x <= plotX + f.plotW)
                dots.push_back(pt);
        }
        return path;
    }

    const int columns = static_cast<int>(f.plotW);
    for (int c = 0; c < columns; ++c)
    {
        // Zoomed out, a column holds several samples, and drawing only one of them would drop
        // peaks. lo and hi track the indexes of the extremes rather than their values, because
        // their order is needed below.
        const auto r = f.column(c);
        int lo = r.getStart(), hi = r.getStart();
        for (int i = r.getStart(); i < r.getEnd(); ++i)
        {
            if (value(i) < value(lo))
                lo = i;
            if (value(i) > value(hi))
                hi = i;
        }
        const auto x = static_cast<float>(c + plotX);
        // The extreme that occurs first in time is drawn first, so the stroke enters and leaves
        // the column in the signal's own order. If lo and hi are equal, both points coincide.
        const juce::Point<float> a(x, f.y(value(juce::jmin(lo, hi)), scale));
        const juce::Point<float> b(x, f.y(value(juce::jmax(lo, hi)), scale));
        if (c == 0)
            path.startNewSubPath(a);
        else
            path.lineTo(a);
        path.lineTo(b);
    }
    return path;
}

void drawDots(juce::Graphics& g, const std::vector<juce::Point<float>>& dots)
{
    for (const auto& d : dots)
        g.fillEllipse(d.x - 2.0f, d.y - 2.0f, 4.0f, 4.0f);
}

/** Kick and corrected bass: a faint fill down to the zero line under a glowing line. */
void filledTrace(juce::Graphics& g, const Frame& f, const juce::Path& trace,
                 const std::vector<juce::Point<float>>& dots, juce::Colour colour)
{
    if (trace.isEmpty())
        return;
    // Works on a copy, since closing the shape along the zero line would otherwise add those edges
    // to the stroked line. x only grows along a trace, so the bounds' right and left are its last
    // and first points.
    juce::Path fill(trace);
    const auto b = trace.getBounds();
    fill.lineTo(b.getRight(), f.yc);
    fill.lineTo(b.getX(), f.yc);
    fill.closeSubPath();
    juce::ColourGradient grad(alpha(colour, 56), 0.0f, f.yc - f.amp, alpha(colour, 56), 0.0f, f.yc + f.amp,
                              false);
    // Alpha is 56 at both extremes and 3 at the midpoint, which is the zero line, so the fill
    // fades out towards the centre from above and below.
    grad.addColour(0.5, alpha(colour, 3));
    g.setGradientFill(grad);
    g.fillPath(fill);
    tui::glow(g, trace, colour, 1.8f);
    drawDots(g, dots);
}

/** Where each later part of a hit's window begins (a dashed line) and the rotation it turns to (a label
    beside it, left out when the next part begins too close for it). */
void drawPartMarks(juce::Graphics& g, const Frame& f, const ScopeModel& state, juce::Colour colour,
                   juce::Colour plate)
{
    const juce::String degree = juce::CharPointer_UTF8("\xc2\xb0");
    const auto font = boldFont(9.0f);
    g.setFont(font);
    const int waveBottom = plotY + static_cast<int>(f.waveH);
    const int plotRight = plotX + static_cast<int>(f.plotW);
    for (int slot = 0; slot < state.hitSlots(); ++slot)
    {
        const std::int64_t q = state.hitPosition(slot);
        const auto parts = state.hitParts(slot);
        // A negative position marks a slot with no hit to draw, and a hit with a single part has
        // no inner boundary to mark.
        if (q < 0 || parts.count < 2)
            continue;
        // Part starts are milliseconds after the hit. At 48000 Hz a start of 10 ms lies 480
        // samples after q.
        const auto partPos = [&](int p)
        { return static_cast<double>(q) + parts.fromMs[static_cast<std::size_t>(p)] * 0.001 * f.sr; };
        for (int p = 1; p < parts.count; ++p)
        {
            const double pos = partPos(p);
            if (pos < f.viewStart || pos > f.viewStart + f.viewLength)
                continue;
            const int x = static_cast<int>(f.x(pos));
            g.setColour(alpha(colour, 130));
            // Each dash and its gap take 6 pixels; the jmin cuts the last dash so that it does not
            // run into the polarity strips.
            for (int y = plotY; y < waveBottom; y += partDash * 2)
                g.fillRect(x, y, 1, juce::jmin(partDash, waveBottom - y));

            const auto label =
                juce::String(juce::roundToInt(parts.deg[static_cast<std::size_t>(p)])) + degree;
            // The last part has no successor, so its label may use the room up to the plot's right
            // edge.
            const int next = p + 1 < parts.count ? static_cast<int>(f.x(partPos(p + 1))) : plotRight;
            const auto needed =
                static_cast<int>(std::ceil(juce::GlyphArrangement::getStringWidth(font, label)));
            // The plate ends at x + needed + 7, and this test leaves at least 3 pixels before the
            // next line. A label 20 pixels wide is drawn only if the next part begins 30 or more
            // pixels after x.
            if (needed + 6 > next - x - 4)
                continue;
            // On a plate of the plot's colour, so the figure reads over the traces.
            g.setColour(alpha(plate, 200));
            g.fillRoundedRectangle(static_cast<float>(x + 2), static_cast<float>(partLabelY),
                                   static_cast<float>(needed + 5), 11.0f, 3.0f);
            g.setColour(colour);
            g.drawText(label, x + 4, partLabelY, needed + 2, 11, juce::Justification::centredLeft, false);
        }
    }
}
} // namespace

// The colour members are references bound to what tui::pal() returns here, so that object must
// outlive the view. The "freq" parameter must already be registered, because getRawParameterValue
// returns null for an unknown id and the result is dereferenced.
ScopeView::ScopeView(TarnelProcessor& p)
    : accent2(tui::pal().accent2), accent(tui::pal().accent), dim(tui::pal().dim), good(tui::pal().good),
      warn(tui::pal().warn), processor(p), state(p.scopeBuffer, p.core, *p.apvts.getRawParameterValue("freq"))
{
    struct Setup
    {
        juce::TextButton& button;
        bool toggles;
        bool initially;
        const char* tip;
    };
    // FREEZE does not toggle on click, because its lit state follows state.frozen through
    // syncFreezeButton. The four toggles store their setting only in the button; paint reads it
    // there, so their click handler just repaints.
    const Setup setups[] = {
        {freezeButton, false, false,
         "Freeze: stop the scope on the current view so you can zoom and inspect a hit."},
        {zoomOutButton, false, false, "Zoom out."},
        {zoomInButton, false, false, "Zoom in (or scroll / pinch on the scope)."},
        {fitButton, false, false, "Fit: show the whole captured hit."},
        {lowBandButton, true, true, "Low band: show only the low end the plugin analyses (below Focus)."},
        {originalButton, true, true, "Original: overlay the unprocessed bass to compare before / after."},
        {sumButton, true, false,
         "Sum: show kick + bass summed, the result the listener hears in the low end."},
        {normalizeButton, true, true,
         "Normalize: scale the waves to the same height so phase is easy to compare."},
    };
    for (const auto& s : setups)
    {
        s.button.setClickingTogglesState(s.toggles);
        s.button.setToggleState(s.initially, juce::dontSendNotification);
        s.button.setTooltip(s.tip);
        if (s.toggles)
            s.button.onClick = [this] { repaint(); };
        addAndMakeVisible(s.button);
    }
    freezeButton.onClick = [this] { setFrozen(!state.frozen); };
    // The two zoom factors are reciprocals, so one step in and one step out multiply to 1.
    zoomOutButton.onClick = [this] { zoom(1.0 / 0.6); };
    zoomInButton.onClick = [this] { zoom(0.6); };
    fitButton.onClick = [this] { fitView(); };
}

ScopeView::~ScopeView() = default;

juce::Rectangle<int> ScopeView::plotArea() const
{
    // 8 pixels are left at each side, and the 60 taken from the height are 54 above the plot and 6
    // below. paint computes the same width and height for its Frame, so change both together.
    return {plotX, plotY, juce::jmax(0, getWidth() - 16), juce::jmax(0, getHeight() - 60)};
}

bool ScopeView::inPlot(juce::Point<float> p) const
{
    const auto r = plotArea().toFloat();
    // The right and bottom edges are excluded, so a zero-sized plot contains no point.
    return p.x >= r.getX() && p.x < r.getRight() && p.y >= r.getY() && p.y < r.getBottom();
}

double ScopeView::anchorAt(float x) const
{
    const int w = plotArea().getWidth();
    // The position as a fraction of the plot's width: with a width of 400, x = 108 gives 0.25. It
    // is not clamped, so a mouse outside the plot gives a value below 0 or above 1. Without any
    // width the middle is used.
    return w > 0 ? (static_cast<double>(x) - plotX) / w : 0.5;
}

void ScopeView::syncFreezeButton()
{
    freezeButton.setButtonText(state.frozen ? "RESUME" : "FREEZE");
    freezeButton.setToggleState(state.frozen, juce::dontSendNotification);
}

void ScopeView::tick()
{
    const bool redraw = state.tick();
    // Runs on each tick, even without a redraw, so the button's text and lit state cannot lag
    // behind the model.
    syncFreezeButton();
    if (redraw)
        repaint();
}

void ScopeView::setFrozen(bool shouldFreeze)
{
    state.setFrozen(shouldFreeze);
    syncFreezeButton();
    repaint();
}

void ScopeView::fitView()
{
    state.fitView();
    repaint();
}

void ScopeView::zoom(double z)
{
    state.zoom(z);
    repaint();
}

void ScopeView::capture(long long from, long long to)
{
    // Unlike zoom and fitView, this requests no repaint itself.
    state.capture(from, to);
}

void ScopeView::mouseMove(const juce::MouseEvent& e)
{
    // -1 makes the read-out switch from the values under the cursor to the summary over the whole
    // view.
    cursorX = inPlot(e.position) ? e.x : -1;
    repaint();
}

void ScopeView::mouseExit(const juce::MouseEvent&)
{
    cursorX = -1;
    repaint();
}

void ScopeView::mouseDown(const juce::MouseEvent& e)
{
    // The model is also told about presses outside the plot, so it knows for the following drag
    // calls where the gesture began.
    state.press(inPlot(e.mouseDownPosition));
}

void ScopeView::mouseDrag(const juce::MouseEvent& e)
{
    // dx is the total distance since the press, not the step since the last event, so rounding
    // errors do not add up during a long drag.
    const int dx = juce::roundToInt(e.position.x - e.mouseDownPosition.x);
    if (!state.drag(dx, plotArea().getWidth()))
        return;
    // Stored without the inPlot test that mouseMove makes; drawReadout checks the horizontal range
    // itself before using it.
    cursorX = e.x;
    syncFreezeButton();
    repaint();
}

void ScopeView::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (inPlot(e.position))
        fitView();
}

void ScopeView::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The stronger axis decides, and a tie zooms. The exponential makes opposite wheel movements
    // cancel: deltaY 0.5 gives a factor of about 0.59 and -0.5 about 1.68, whose product is 1.
    if (std::abs(wheel.deltaX) > std::abs(wheel.deltaY))
        state.scroll(wheel.deltaX);
    else
        state.zoomAt(std::pow(2.0, -1.5 * wheel.deltaY), anchorAt(e.position.x));
    repaint();
}

void ScopeView::mouseMagnify(const juce::MouseEvent& e, float scale)
{
    // Written as a negated comparison so that NaN is rejected along with zero and negative scales
    // before the division. Spreading to scale 2 gives 0.5, and factors below 1 zoom in, as with
    // the "+" button.
    if (!(scale > 0.0f) || state.snap.count < 2)
        return;
    state.zoomAt(1.0 / scale, anchorAt(e.position.x));
    repaint();
}

void ScopeView::resized()
{
    // Each removal shrinks the row, so the order of these calls is the layout. The two groups and
    // their gaps take 198 and 292 pixels; below a component width of 506, LOW BAND, which is
    // placed last, is the first to be squeezed.
    auto row = getLocalBounds().reduced(8, 6).removeFromTop(24);
    freezeButton.setBounds(row.removeFromLeft(76));
    row.removeFromLeft(4);
    zoomOutButton.setBounds(row.removeFromLeft(26));
    row.removeFromLeft(4);
    zoomInButton.setBounds(row.removeFromLeft(26));
    row.removeFromLeft(4);
    fitButton.setBounds(row.removeFromLeft(58));
    normalizeButton.setBounds(row.removeFromRight(82));
    row.removeFromRight(4);
    sumButton.setBounds(row.removeFromRight(50));
    row.removeFromRight(4);
    originalButton.setBounds(row.removeFromRight(72));
    row.removeFromRight(4);
    lowBandButton.setBounds(row.removeFromRight(76));
}

namespace
{
/** The traces one paint draws, as chosen by LOW BAND, and the scales NORMALIZE sets: each wave to its own
    peak in view, or all to the larger one. */
struct Traces
{
    // References into the snapshot, not copies, so a Traces object must not outlive the Snap it
    // was built from.
    const std::vector<float>& kick;
    const std::vector<float>& bassIn;
    const std::vector<float>& bassOut;
    double kickScale = 1.0, bassScale = 1.0, sumScale = 2.0;

    Traces(const ScopeModel::Snap& s, const Frame& f, bool low, bool normalize)
        : kick(low ? s.kickLow : s.kick), bassIn(low ? s.bassInLow : s.bassIn),
          bassOut(low ? s.bassOutLow : s.bassOut)
    {
        float kickPeak = 0.0f, bassPeak = 0.0f;
        for (int i = f.i0; i < f.i1; ++i)
        {
            kickPeak = juce::jmax(kickPeak, std::abs(kick[static_cast<std::size_t>(i)]));
            // Original and corrected bass share one peak and therefore one scale, so a difference
            // in level between them stays visible even with NORMALIZE on.
            bassPeak = juce::jmax(bassPeak, std::abs(bassIn[static_cast<std::size_t>(i)]),
                                  std::abs(bassOut[static_cast<std::size_t>(i)]));
        }
        // The floor keeps the scales above zero, since Frame::y divides by them; silence is then
        // drawn as a flat line.
        kickPeak = juce::jmax(0.0001f, kickPeak);
        bassPeak = juce::jmax(0.0001f, bassPeak);
        const double common = juce::jmax(kickPeak, bassPeak);
        // With peaks of 0.8 for the kick and 0.2 for the bass, NORMALIZE gives scales 0.8 and 0.2;
        // without it both get 0.8. The sum uses 1.6 either way, which two waves of at most 0.8
        // cannot exceed.
        kickScale = normalize ? kickPeak : common;
        bassScale = normalize ? bassPeak : common;
        sumScale = 2.0 * common;
    }
};

/** The sample index of view position v, clamped to the snapshot. */
int indexAt(const Frame& f, double v)
{
    // Truncates to the sample at or before v. With start 1000 and count 500, position 1200.7 gives
    // 200 and position 2000 gives 499. count must be at least 1.
    return static_cast<int>(juce::jlimit(0.0, double(f.count - 1), v - static_cast<double>(f.start)));
}

/** The card and the plot's well. */
void drawBackground(juce::Graphics& g, const Frame& f, juce::Rectangle<int> bounds)
{
    const auto& p = tui::pal();
    tui::card(g, bounds.toFloat().reduced(4.0f, 0.0f));
    const int plotWi = static_cast<int>(f.plotW);
    const int plotHi = static_cast<int>(f.plotH);
    g.setGradientFill(juce::ColourGradient(p.well.brighter(0.06f), static_cast<float>(plotX + plotWi / 2),
                                           static_cast<float>(plotY + plotHi / 2), p.well.darker(0.35f),
                                           static_cast<float>(plotX), static_cast<float>(plotY), true));
    g.fillRoundedRectangle(plotX, plotY, f.plotW, f.plotH, 8.0f);
}

/** Time grid, in milliseconds from t0 (the nearest kick), at most ten lines, then the zero line. */
void drawTimeGrid(juce::Graphics& g, const Frame& f, double t0)
{
    static const double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    const double visibleMs = f.viewLength * 1000.0 / f.sr;
    double step = 1000.0;
    // Picks the finest step that fits: 9600 samples at 48000 Hz are 200 ms, where a 10 ms step
    // would give 20 divisions and 20 ms gives 10. Views longer than 10 s keep the 1000 ms step.
    for (double st : steps)
        if (visibleMs / st <= 10.0)
        {
            step = st;
            break;
        }
    g.setFont(juce::Font(juce::FontOptions(9.0f)));
    // The first multiple of step, counted from t0, at or after the left edge. If the view starts
    // 50 ms before t0 and the step is 20, that is -40.
    double gms = std::ceil(((f.viewStart - t0) * 1000.0 / f.sr) / step) * step;
    double pos = t0 + 0.001 * gms * f.sr;
    // guard bounds the loop for very long views, where the step can no longer grow to limit the
    // number of lines.
    for (int guard = 0; pos <= f.viewStart + f.viewLength && guard < 64; ++guard)
    {
        const int x = static_cast<int>(f.x(pos));
        if (f.waveH > 0.0f)
        {
            g.setColour(alpha(juce::Colours::white, 18));
            g.fillRect(x, plotY, 1, static_cast<int>(f.waveH));
        }
        // ceil returns negative zero for a fraction between -1 and 0, and adding positive zero
        // clears the sign.
        const double shown = gms + 0.0; // no "-0.0"
        const juce::String label = step < 1.0 ? juce::String(shown, 1) : juce::String(std::llround(shown));
        g.setColour(tui::pal().dim);
        g.drawText(label + " ms", x + 2, plotY + static_cast<int>(f.waveH) - 12, 54, 11,
                   juce::Justification::centredLeft, true);
        gms += step;
        pos = t0 + 0.001 * gms * f.sr;
    }

    const int plotWi = static_cast<int>(f.plotW);
    if (plotWi > 0)
    {
        g.setColour(alpha(juce::Colours::white, 46));
        g.fillRect(plotX, static_cast<int>(f.yc), plotWi, 1);
    }
}

/** The Threshold as dashed lines above and below the zero line, where it fits the kick's scale. */
void drawThresholdLines(juce::Graphics& g, const Frame& f, double thresholdDb, double kickScale)
{
    // Decibels to linear amplitude, with -100 and below taken as zero. At -20 dB lin is 0.1; with
    // a kickScale of 0.5 and an amp of 100 pixels the lines lie 20 pixels from the centre.
    const double lin = thresholdDb > -100.0 ? std::pow(10.0, thresholdDb / 20.0) : 0.0;
    if (!(kickScale > lin))
        return;
    const auto d = static_cast<float>(lin / kickScale * f.amp);
    const float dashes[] = {4.0f, 4.0f};
    g.setColour(alpha(tui::pal().warn, 178));
    for (float yy : {f.yc - d, f.yc + d})
        g.drawDashedLine(juce::Line<float>(plotX, yy, plotX + f.plotW, yy), dashes, 2, 1.0f);
}

/** Learn's window after each kick in view, shaded with a bar on top. */
void drawHighlights(juce::Graphics& g, const Frame& f, const ScopeModel& state, double fromMs, double toMs)
{
    // The default pair (-1, -1) ends here, so nothing is shaded until the editor sets a real
    // window.
    if (!(toMs > fromMs))
        return;
    const auto& warn = tui::pal().warn;
    for (int slot = 0; slot < state.hitSlots(); ++slot)
    {
        const std::int64_t q = state.hitPosition(slot);
        if (q < 0)
            continue;
        const double a = q + fromMs * 0.001 * f.sr;
        const double b = q + toMs * 0.001 * f.sr;
        // Skips only windows entirely outside the view. One that is partly visible is drawn at
        // full width, and the clip set in paint cuts the rest.
        if (b < f.viewStart || a > f.viewStart + f.viewLength)
            continue;
        const float xa = f.x(a);
        const float xb = f.x(b);
        g.setColour(alpha(warn, 28));
        g.fillRect(xa, static_cast<float>(plotY), xb - xa, f.waveH);
        g.setColour(alpha(warn, 204));
        g.fillRect(xa, static_cast<float>(plotY), xb - xa, 2.0f);
    }
}

/** The waves: the original bass and the sum when asked for, then the kick and the corrected bass. */
void drawWaves(juce::Graphics& g, const Frame& f, const Traces& t, bool original, bool sum)
{
    const auto& p = tui::pal();
    // Shared by the traces below: tracePath clears it on entry, so the dots of one trace must be
    // drawn before the next path is built.
    std::vector<juce::Point<float>> dots;
    const auto at = [](const std::vector<float>& v)
    { return [&v](int i) { return double(v[std::size_t(i)]); }; };

    if (original)
    {
        const auto path = tracePath(f, at(t.bassIn), t.bassScale, dots);
        g.setColour(alpha(p.dim, 153));
        g.strokePath(path, juce::PathStrokeType(1.0f));
        drawDots(g, dots);
    }
    if (sum)
    {
        // The sum takes the corrected bass, whatever the ORIGINAL button shows.
        const auto value = [&](int i)
        { return double(t.kick[std::size_t(i)]) + double(t.bassOut[std::size_t(i)]); };
        const auto path = tracePath(f, value, t.sumScale, dots);
        g.setColour(alpha(juce::Colours::white, 204));
        g.strokePath(path, juce::PathStrokeType(1.0f));
        drawDots(g, dots);
    }
    const auto kickPath = tracePath(f, at(t.kick), t.kickScale, dots);
    filledTrace(g, f, kickPath, dots, p.accent2);
    const auto bassPath = tracePath(f, at(t.bassOut), t.bassScale, dots);
    filledTrace(g, f, bassPath, dots, p.accent);
}

/** Polarity of kick against bass in the low band, pixel column by column, before and after correction. */
void drawPolarityStrips(juce::Graphics& g, const Frame& f, const ScopeModel::Snap& s)
{
    const auto& p = tui::pal();
    // Two strips of 13 pixels with a 2 pixel gap, the lower one ending at the plot's bottom edge.
    // They fit in the 30 pixels that paint keeps free below the waves.
    const float beforeY = plotY + f.plotH - 28.0f;
    const float afterY = plotY + f.plotH - 13.0f;
    const int plotWi = static_cast<int>(f.plotW);
    for (int c = 0; c < plotWi; ++c)
    {
        const auto r = f.column(c);
        const auto* k = s.kickLow.data();
        // Reads the low-band signals whether or not LOW BAND is on. The columns are those of
        // tracePath, so a strip pixel lies under the trace samples it describes when zoomed out.
        const int before = ScopeReadout::polarity(k, s.bassInLow.data(), r.getStart(), r.getEnd());
        const int after = ScopeReadout::polarity(k, s.bassOutLow.data(), r.getStart(), r.getEnd());
        const auto x = static_cast<float>(plotX + c);
        // A column too quiet to judge is left unpainted, so the plot's background shows through.
        if (before != 0)
        {
            g.setColour(before > 0 ? p.good : p.warn);
            g.fillRect(x, beforeY, 1.0f, 13.0f);
        }
        if (after != 0)
        {
            g.setColour(after > 0 ? p.good : p.warn);
            g.fillRect(x, afterY, 1.0f, 13.0f);
        }
    }
    g.setFont(boldFont(9.0f));
    g.setColour(juce::Colours::white);
    g.drawText("BEFORE", juce::Rectangle<float>(11.0f, beforeY, 44.0f, 13.0f),
               juce::Justification::centredLeft, true);
    g.drawText("AFTER", juce::Rectangle<float>(11.0f, afterY, 44.0f, 13.0f), juce::Justification::centredLeft,
               true);
}

/** A line at each kick in view, and when zoomed in its rotation and shift. */
void drawHitMarks(juce::Graphics& g, const Frame& f, const ScopeModel& state)
{
    for (int slot = 0; slot < state.hitSlots(); ++slot)
    {
        const std::int64_t q = state.hitPosition(slot);
        if (q < f.viewStart || q > f.viewStart + f.viewLength)
            continue;
        const int x = static_cast<int>(f.x(static_cast<double>(q)));
        g.setColour(alpha(tui::pal().accent2, 153));
        if (f.waveH > 0.0f)
            g.fillRect(x, plotY, 1, static_cast<int>(f.waveH));
        // Labels need a computed correction and a view shorter than two seconds, which is 96000
        // samples at 48000 Hz.
        if (state.hitComputed(slot) && f.viewLength < 2.0 * f.sr)
        {
            const juce::String label = juce::String(juce::roundToInt(state.hitRotationDeg(slot))) +
                                       juce::String(juce::CharPointer_UTF8("\xc2\xb0  ")) +
                                       juce::String(state.hitShiftMs(slot), 2) + " ms";
            g.drawText(label, x + 4, 72, 120, 11, juce::Justification::centredLeft, true);
        }
    }
}

/** The legend of the traces on a plate at the plot's top left. */
void drawLegend(juce::Graphics& g, bool original)
{
    const auto& p = tui::pal();
    g.setFont(boldFont(10.0f));
    g.setColour(alpha(p.well, 230));
    // The plate and texts use literal pixels that match plotX and plotY, so they must be moved by
    // hand if the plot's origin changes.
    g.fillRect(10, 55, original ? 246 : 138, 15);
    g.setColour(p.accent2);
    g.drawText("KICK", 14, 56, 40, 12, juce::Justification::centredLeft, true);
    g.setColour(p.accent);
    g.drawText("BASS (AFTER)", 52, 56, 90, 12, juce::Justification::centredLeft, true);
    if (original)
    {
        g.setColour(p.dim);
        g.drawText("BASS (ORIGINAL)", 146, 56, 110, 12, juce::Justification::centredLeft, true);
    }
}

/** The read-out line above the plot: the values under the cursor, or the phase over the view. */
void drawReadout(juce::Graphics& g, const Frame& f, const ScopeModel::Snap& s, const Traces& t, double t0,
                 int cursorX, juce::Rectangle<int> bounds)
{
    const int plotWi = static_cast<int>(f.plotW);
    const int plotHi = static_cast<int>(f.plotH);
    g.setFont(boldFont(11.0f));
    const juce::Rectangle<int> readout(10, 32, juce::jmax(0, bounds.getWidth() - 20),
                                       juce::jmin(18, juce::jmax(0, bounds.getHeight() - 32)));
    ScopeReadout::Line line;
    // The range is tested again here because cursorX may come from a drag beyond the plot, or from
    // before a resize.
    if (cursorX >= plotX && cursorX < plotX + plotWi)
    {
        if (plotHi > 0)
        {
            g.setColour(alpha(juce::Colours::white, 153));
            g.fillRect(cursorX, plotY, 1, plotHi);
        }
        // Inverse of Frame::x. In a plot 400 pixels wide showing 9600 samples, cursorX 108 lies a
        // quarter of the way in, 2400 samples after viewStart.
        const double pos = (cursorX - plotX) / f.plotW * f.viewLength + f.viewStart;
        const int i = indexAt(f, pos);
        // The cursor read-out uses the traces as drawn, so it follows LOW BAND, while the summary
        // below is taken from the low-band signals in either case.
        line = ScopeReadout::cursor(t.kick[std::size_t(i)], t.bassOut[std::size_t(i)],
                                    (pos - t0) * 1000.0 / f.sr);
    }
    else
    {
        line = ScopeReadout::range(s.kickLow.data(), s.bassInLow.data(), s.bassOutLow.data(), f.i0, f.i1);
    }
    g.setColour(line.colour);
    g.drawText(line.text, readout, juce::Justification::centredLeft, true);
}
} // namespace

void ScopeView::paint(juce::Graphics& g)
{
    const auto& s = state.snap;
    Frame f;
    f.plotW = static_cast<float>(juce::jmax(0, getWidth() - 16));
    f.plotH = static_cast<float>(juce::jmax(0, getHeight() - 60));
    // Reserves the bottom 30 pixels for the polarity strips; the zero line and the amplitude are
    // derived from what remains.
    f.waveH = juce::jmax(0.0f, f.plotH - 30.0f);
    f.yc = plotY + f.waveH / 2.0f;
    f.amp = 0.46f * f.waveH;
    f.viewStart = state.viewStart;
    f.viewLength = state.viewLength;
    f.sr = s.sampleRate;
    f.start = s.start;
    f.count = s.count;

    drawBackground(g, f, getLocalBounds());
    g.setFont(boldFont(11.0f));
    // The background is already drawn, so an empty scope still shows its card and plot with the
    // message. The checks below this point may rely on count - 1 being at least 1.
    if (s.count < 2 || state.viewLength < 2.0)
    {
        g.setColour(dim);
        g.drawText("Waiting for signal: start playback and send the kick to the sidechain.", plotArea(),
                   juce::Justification::centred, true);
        return;
    }

    f.spp = f.plotW > 0.0f ? f.viewLength / f.plotW : f.viewLength;
    // The visible index range must be set before Traces is built, because its constructor searches
    // for the peaks between i0 and i1.
    f.i0 = indexAt(f, f.viewStart);
    f.i1 = indexAt(f, f.viewStart + f.viewLength);
    const bool low = lowBandButton.getToggleState();
    const Traces traces(s, f, low, normalizeButton.getToggleState());
    // Time zero is the hit nearest to a point a fifth of the way into the view. If there is none,
    // times count from the left edge.
    const std::int64_t origin = state.nearestHit(f.viewStart + 0.2 * f.viewLength);
    const double t0 = origin >= 0 ? static_cast<double>(origin) : f.viewStart;

    drawTimeGrid(g, f, t0);
    juce::Graphics::ScopedSaveState outer(g);
    g.reduceClipRegion(getLocalBounds());
    if (low)
        drawThresholdLines(g, f, processor.apvts.getRawParameterValue("threshold")->load(), traces.kickScale);
    {
        // Waves and highlights may extend past the plot, so they are clipped to the wave area. The
        // inner scope ends the clip before the polarity strips, which lie below that area and
        // would otherwise vanish.
        juce::Graphics::ScopedSaveState inner(g);
        g.reduceClipRegion(plotX, plotY, static_cast<int>(f.plotW), static_cast<int>(f.waveH));
        drawHighlights(g, f, state, highlightFromMs, highlightToMs);
        drawWaves(g, f, traces, originalButton.getToggleState(), sumButton.getToggleState());
    }
    drawPolarityStrips(g, f, s);
    if (f.viewLength < 2.0 * f.sr)
        drawPartMarks(g, f, state, accent, tui::pal().well);
    drawHitMarks(g, f, state);
    drawLegend(g, originalButton.getToggleState());
    drawReadout(g, f, s, traces, t0, cursorX, getLocalBounds());
}
