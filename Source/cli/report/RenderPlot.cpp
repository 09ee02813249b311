/*
 * Draws one 1200 by 780 picture of a finished render and turns it into PNG or SVG bytes.
 * inputFrom() copies what the picture needs out of the report and the meter, the constructor works
 * out the length in seconds, and encode() picks a canvas by the file's extension and hands it to
 * draw(), so both formats run through the same drawing code. draw() paints the background and then
 * title, strip, gains and scopes from top to bottom. The strip and the gain bars both place kicks
 * through timeX(), so a kick stands at the same x in both, and numbers above or below the bars
 * lead to the scope panels.
 */
#include "cli/report/RenderPlot.h"

#include "cli/report/RenderReport.h"
#include "editor/Palette.h"
#include "editor/ScopeModel.h"
#include "editor/ScopeReadout.h"

#include <algorithm>
#include <cmath>

namespace tcli
{
namespace
{
constexpr float margin = 16.0f;
constexpr float plotLeft = 80.0f;
// The plots stop 12 pixels short of the cards' right edge: 1200 - 16 - 12 = 1172, which leaves
// plotW = 1092.
constexpr float plotRight = RenderPlot::width - margin - 12.0f;
constexpr float plotW = plotRight - plotLeft;

// The strip: kick ticks, rotation lane, shift lane, time axis.
constexpr float stripTop = 60.0f;
// Whole numbers, because tickRow() hands the row out in integer pixels. It ends at 100, four
// pixels above the rotation lane, so lane and ticks don't touch.
constexpr int tickTop = 88;
constexpr int tickHeight = 12;
constexpr float rotTop = 104.0f, rotH = 100.0f;
// The lane ends at 288 and its time labels take 294 to 306, so a taller lane needs the constants
// below moved too.
constexpr float shiftTop = 212.0f, shiftH = 76.0f;
constexpr float stripBottom = 322.0f;
// The gain bars.
constexpr float gainTop = 332.0f;
// The bars end at 466 and their time labels take 468 to 480, two pixels above the card's lower
// edge.
constexpr float barsTop = 358.0f, barsH = 108.0f;
constexpr float gainBottom = 482.0f;
// The scope panels.
constexpr float scopesTop = 492.0f;
constexpr float panelTop = 518.0f;
constexpr float scopesBottom = RenderPlot::height - margin;

// Built on the first call and kept, so the returned reference stays valid for the rest of the run.
const tui::Theme& theme()
{
    // The editor's default theme, whatever theme a user picked there: the picture looks the same for
    // everyone who renders the same files.
    static const tui::Theme t = tui::makeTheme(0);
    return t;
}

// Replaces the colour's alpha, with a from 0 to 255; a larger number would wrap round in the cast.
juce::Colour alpha(juce::Colour c, int a)
{
    return c.withAlpha(static_cast<juce::uint8>(a));
}

juce::String signedText(double v, int decimals)
{
    // The limit is half of the last digit shown. With one decimal, -0.04 is under 0.05 and becomes
    // "+0.0", while -0.06 stays and reads "-0.1".
    if (std::abs(v) < 0.5 * std::pow(10.0, -decimals))
        v = 0.0; // no "-0.0" for a gain that rounds to nothing
    return (v >= 0.0 ? "+" : "") + juce::String(v, decimals);
}

juce::String degrees()
{
    // Given as UTF-8 bytes with an explicit pointer type, since juce::String takes a plain char
    // pointer as ASCII.
    return juce::String(juce::CharPointer_UTF8("\xc2\xb0"));
}

/** A raised panel like the editor's cards, without the soft shadow that SVG cannot draw the same way. */
void card(PlotCanvas& c, juce::Rectangle<float> area, const juce::String& title)
{
    const auto& p = theme();
    c.fillRect(area, p.panel, 10.0f);
    c.strokeRect(area, alpha(juce::Colours::white, 24), 1.0f, 10.0f);
    c.text(title, {area.getX() + 12.0f, area.getY() + 6.0f, 520.0f, 16.0f}, juce::Justification::centredLeft,
           p.text, 11.0f, true);
}

/** A plot background like the scope's well. */
void well(PlotCanvas& c, juce::Rectangle<float> area)
{
    c.fillRect(area, theme().well, 6.0f);
}

/** The editor's glowing line: two wide faint strokes under the plain one. */
void glow(PlotCanvas& c, const PlotCanvas::Points& points, juce::Colour colour, float width)
{
    // Widest and faintest first, so that each narrower stroke lies on top and the colour fades
    // outwards. A line of 1.5 gets strokes of 8.5 and 4.5 under it.
    c.polyline(points, alpha(colour, 18), width + 7.0f);
    c.polyline(points, alpha(colour, 41), width + 3.0f);
    c.polyline(points, colour, width);
}

/** Legend entries from the right edge leftwards: coloured words. */
void legend(PlotCanvas& c, float right, float y,
            std::initializer_list<std::pair<juce::String, juce::Colour>> items)
{
    float x = right;
    std::vector<std::pair<juce::String, juce::Colour>> list(items);
    // Walks the list backwards while x moves left, so the entries still read from left to right in
    // the order the caller gave them.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
    {
        // An estimate of 7 pixels a character plus a gap of 14, without measuring the font: "KICK"
        // takes 42 pixels.
        const float w = 7.0f * static_cast<float>(it->first.length()) + 14.0f;
        x -= w;
        c.text(it->first, {x, y, w, 14.0f}, juce::Justification::centredRight, it->second, 10.0f, true);
    }
}

/** A trace of values over [first, first + count) across area's width, at the given scale around yc:
    every sample when there are few, else each pixel column's minimum and maximum in time order. */
PlotCanvas::Points trace(const std::vector<float>& v, int first, int count, juce::Rectangle<float> area,
                         float yc, float amp, double scale)
{
    PlotCanvas::Points pts;
    // Clamped to 1.08 of the scale: with the amp of 0.46 of the height that drawScope() passes, a
    // peak reaches at most 0.497 of the height from yc and stays inside the plot. The minus sign
    // puts positive values above yc, as y grows downwards.
    const auto y = [&](double value)
    { return yc - static_cast<float>(juce::jlimit(-1.08, 1.08, value / scale)) * amp; };
    const int columns = static_cast<int>(area.getWidth());
    // Both count - 1 and columns are divisors below. An empty result is fine for filledTrace(),
    // which then draws nothing.
    if (count < 2 || columns < 2)
        return pts;
    // Samples per pixel column. A window of 5280 samples over 277 columns gives about 19, so the
    // minimum and maximum path is taken.
    const double spp = double(count) / columns;
    if (spp <= 2.0)
    {
        // Spreads the samples so that the first lands on the left edge and the last on the last
        // column.
        for (int i = 0; i < count; ++i)
            pts.push_back({area.getX() + static_cast<float>(i / double(count - 1) * (columns - 1)),
                           y(v[static_cast<std::size_t>(first + i)])});
        return pts;
    }
    for (int col = 0; col < columns; ++col)
    {
        const int a = first + static_cast<int>(col * spp);
        // The end is cut to the window and kept at least one past a, so that a column has a sample
        // to read.
        const int e = std::max(a + 1, first + std::min(count, static_cast<int>((col + 1) * spp)));
        int lo = a, hi = a;
        for (int i = a; i < e; ++i)
        {
            if (v[static_cast<std::size_t>(i)] < v[static_cast<std::size_t>(lo)])
                lo = i;
            if (v[static_cast<std::size_t>(i)] > v[static_cast<std::size_t>(hi)])
                hi = i;
        }
        const float x = area.getX() + static_cast<float>(col);
        // The earlier of the two extremes goes first, so the line runs through them as the signal
        // did; a fixed order would draw false zigzags between columns.
        pts.push_back({x, y(v[static_cast<std::size_t>(std::min(lo, hi))])});
        pts.push_back({x, y(v[static_cast<std::size_t>(std::max(lo, hi))])});
    }
    return pts;
}

/** The scope's filled trace: a faint fill down to the zero line under a glowing line. */
void filledTrace(PlotCanvas& c, const PlotCanvas::Points& pts, float yc, juce::Colour colour)
{
    if (pts.empty())
        return;
    auto fill = pts;
    // Closes the outline along the zero line, from the last point's foot back to the first point's
    // foot.
    fill.push_back({pts.back().x, yc});
    fill.push_back({pts.front().x, yc});
    c.fillPolygon(fill, alpha(colour, 40));
    glow(c, pts, colour, 1.5f);
}
} // namespace

RenderPlot::Input RenderPlot::inputFrom(const RenderReport& report, const LowEndMeter& meter)
{
    Input in;
    in.bassName = juce::File(report.bass.path).getFileName();
    in.kickName = juce::File(report.kick.path).getFileName();
    in.outputName = juce::File(report.outputPath).getFileName();
    in.settings = report.settingsText();
    in.sampleRate = report.bass.sampleRate;
    in.length = report.bass.length;
    in.gainMeasured = report.gainMeasured;
    in.gainDb = report.gainDb;
    const auto& s = report.settingsValues();
    // The keys are the ones that RenderReport::captureSettings() sets; a key renamed there must be
    // renamed here as well.
    in.focusHz = double(s["freq"]);
    in.windowMs = double(s["window"]);
    in.maxShiftMs = double(s["shift"]);
    in.kicks = report.kicks;
    in.gains = report.kickGains;
    in.snippets = meter.snippets();
    return in;
}

juce::Result RenderPlot::checkFormat(const juce::File& file)
{
    // encode() doesn't refuse other endings but writes PNG for them, so this check belongs before
    // it.
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".png" || ext == ".svg")
        return juce::Result::ok();
    return juce::Result::fail("The plot file " + file.getFullPathName() + " must end in .png or .svg.");
}

bool RenderPlot::isSvg(const juce::File& file)
{
    return file.getFileExtension().toLowerCase() == ".svg";
}

bool RenderPlot::changedNothing(const HitLog::Kick& k)
{
    // The limits are half of the last digit that the text report prints: 0.04 degrees with 0.004
    // ms counts as nothing, 0.06 degrees does not. A kick that was not analysed gives false, and
    // drawStrip() shows it as a dash instead.
    return k.analysed && std::abs(k.rotationDeg) < 0.05f && std::abs(k.shiftMs) < 0.005f;
}

RenderPlot::RenderPlot(Input content) : in(std::move(content))
{
    // Reads in, not content, which has been moved from by now. Without a sample rate the length is
    // 0, which timeX() and drawTimeAxis() both handle.
    seconds = in.sampleRate > 0.0 ? double(in.length) / in.sampleRate : 0.0;
    shown = in.snippets;
}

juce::Rectangle<int> RenderPlot::tickRow()
{
    return {static_cast<int>(plotLeft), tickTop, static_cast<int>(plotW), tickHeight};
}

int RenderPlot::timeX(double t) const
{
    // Times outside the file are held at its ends, and a length of 0 puts everything at the left
    // edge.
    const double f = seconds > 0.0 ? juce::jlimit(0.0, 1.0, t / seconds) : 0.0;
    // The 2 pixels taken off leave room for the tick's own width. At 5 s of a 10 s file this gives
    // 80 + 545 = 625; at the end 1170, so the tick fills 1170 and 1171, just inside plotRight.
    return static_cast<int>(plotLeft) + static_cast<int>(std::lround(f * (plotW - 2.0)));
}

double RenderPlot::kickSeconds(const HitLog::Kick& k) const
{
    // An onset before the file's start counts as 0.
    return double(std::max<std::int64_t>(0, k.onset)) / in.sampleRate;
}

juce::MemoryBlock RenderPlot::encode(const juce::File& file) const
{
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out(bytes, false);
    if (isSvg(file))
    {
        SvgCanvas svg(width, height);
        draw(svg);
        out << svg.document();
    }
    else
    {
        // A software image keeps its pixels in plain memory, so no window or graphics device is
        // involved.
        juce::Image image(juce::Image::RGB, width, height, true, juce::SoftwareImageType());
        {
            // The inner scope ends the Graphics before the image is read, so that all drawing has
            // reached the pixels by then.
            juce::Graphics g(image);
            GraphicsCanvas canvas(g);
            draw(canvas);
        }
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
    // The stream may reserve more memory than it fills; flush() cuts bytes to the written size,
    // which has to happen before the block is returned.
    out.flush();
    return bytes;
}

void RenderPlot::draw(PlotCanvas& c) const
{
    c.fillRect({0.0f, 0.0f, float(width), float(height)}, theme().bg);
    drawTitle(c);
    drawStrip(c);
    drawGains(c);
    drawScopes(c);
}

void RenderPlot::drawTitle(PlotCanvas& c) const
{
    const auto& p = theme();
    const auto arrow = juce::String(juce::CharPointer_UTF8("  \xe2\x86\x92  "));
    c.beginGroup("title");
    // This box ends at 864, exactly where the gain's 320 pixel box begins, so a long list of names
    // is cut rather than run into the gain.
    c.text(in.bassName + "  against  " + in.kickName + arrow + in.outputName,
           {margin, 10.0f, float(width) - 2.0f * margin - 320.0f, 22.0f}, juce::Justification::centredLeft,
           p.text, 16.0f, true);
    const juce::String gain = in.gainMeasured ? "low-end gain " + signedText(in.gainDb, 1) + " dB"
                                              : juce::String("no low-end gain measured");
    c.text(gain, {float(width) - margin - 320.0f, 10.0f, 320.0f, 22.0f}, juce::Justification::centredRight,
           !in.gainMeasured   ? p.dim
           : in.gainDb >= 0.0 ? p.good
                              : p.warn,
           16.0f, true);
    int analysed = 0;
    for (const auto& k : in.kicks)
        analysed += k.analysed ? 1 : 0;
    juce::String line = juce::String(seconds, 1) + " s at " + juce::String(in.sampleRate, 0) + " Hz, " +
                        juce::String(int(in.kicks.size())) + (in.kicks.size() == 1 ? " kick" : " kicks");
    // The second count appears only when it differs, for example "12 kicks (10 analysed)".
    if (analysed != int(in.kicks.size()))
        line << " (" << analysed << " analysed)";
    line << ";  " << in.settings;
    c.text(line, {margin, 34.0f, float(width) - 2.0f * margin, 16.0f}, juce::Justification::centredLeft,
           p.dim, 11.0f, false);
    c.endGroup();
}

void RenderPlot::drawTimeAxis(PlotCanvas& c, float y) const
{
    if (seconds <= 0.0)
        return;
    // Must stay in rising order, as the first step that fits wins. With at most 12 steps, labels
    // are at least about 90 pixels apart and their 60 pixel boxes can't meet. A file of 45 s skips
    // 2 (22.5 steps) and takes 5 (9 steps).
    static const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600};
    // Used for files longer than 7200 s, where even steps of 600 s would be more than 12.
    double step = 1200.0;
    for (double s : steps)
        if (seconds / s <= 12.0)
        {
            step = s;
            break;
        }
    // Multiplies instead of adding up, so rounding errors don't grow; the small tolerance keeps a
    // last label that falls exactly on the end.
    for (int i = 0; i * step <= seconds + 1e-9; ++i)
    {
        const double t = i * step;
        const auto x = float(timeX(t));
        // As many decimals as the step needs: two for 0.05, one for 0.5, none from 1 s up.
        const auto label = step < 1.0 ? juce::String(t, step < 0.1 ? 2 : 1) : juce::String(std::llround(t));
        c.text(label + " s", {x - 30.0f, y, 60.0f, 12.0f}, juce::Justification::centred, theme().dim, 9.5f,
               false);
    }
}

void RenderPlot::drawStrip(PlotCanvas& c) const
{
    const auto& p = theme();
    card(c, {margin, stripTop, float(width) - 2.0f * margin, stripBottom - stripTop},
         "ROTATION AND SHIFT PER KICK");
    legend(c, plotRight, stripTop + 7.0f,
           {{"KICK", p.accent2},
            {"CORRECTION", p.accent},
            {juce::String(juce::CharPointer_UTF8("\xe2\x97\x8b CHANGED NOTHING")), p.dim},
            {juce::String(juce::CharPointer_UTF8("\xe2\x80\x93 NOT ANALYSED")), alpha(p.dim, 150)}});

    const juce::Rectangle<float> rot(plotLeft, rotTop, plotW, rotH);
    const juce::Rectangle<float> shift(plotLeft, shiftTop, plotW, shiftH);
    // A maximum shift of 0 would make shiftY() divide by zero, so the lane then spans 1 ms each
    // way.
    const double maxShift = in.maxShiftMs > 0.0 ? in.maxShiftMs : 1.0;
    // +180 lies at the top and -180 at the bottom: 90 degrees gives 104 + 0.25 * 100 = 129. There
    // is no clamp, so the angle has to be within that range.
    const auto rotY = [&](double deg) { return rotTop + float((180.0 - deg) / 360.0) * rotH; };
    // Clamped, unlike rotY(), so a shift beyond the setting sits on the lane's edge. With a
    // maximum of 2 ms, +1 ms gives 212 + 0.25 * 76 = 231.
    const auto shiftY = [&](double ms) {
        return shiftTop +
               float((maxShift - juce::jlimit(-maxShift, maxShift, ms)) / (2.0 * maxShift)) * shiftH;
    };

    well(c, rot);
    well(c, shift);
    for (double g : {-90.0, 90.0})
        c.fillRect({plotLeft, rotY(g), plotW, 1.0f}, alpha(juce::Colours::white, 18));
    c.fillRect({plotLeft, rotY(0.0), plotW, 1.0f}, alpha(juce::Colours::white, 46));
    c.fillRect({plotLeft, shiftY(0.0), plotW, 1.0f}, alpha(juce::Colours::white, 46));

    const auto label = [&](const juce::String& s, float y)
    {
        c.text(s, {margin + 4.0f, y - 6.0f, plotLeft - margin - 10.0f, 12.0f},
               juce::Justification::centredRight, p.dim, 9.5f, false);
    };
    c.text("KICKS", {margin + 4.0f, float(tickTop), plotLeft - margin - 10.0f, float(tickHeight)},
           juce::Justification::centredRight, p.accent2, 9.5f, true);
    // The labels for the two ends are moved 6 pixels inwards, half their height, so they stay
    // level with the lane instead of reaching past it.
    label("+180" + degrees(), rotTop + 6.0f);
    label("+90" + degrees(), rotY(90.0));
    label("0" + degrees(), rotY(0.0));
    label("-90" + degrees(), rotY(-90.0));
    label("-180" + degrees(), rotTop + rotH - 6.0f);
    // Below 1 ms one decimal is too coarse, so a limit of 0.25 ms is written with two.
    const auto ms = juce::String(maxShift, maxShift < 1.0 ? 2 : 1);
    label("+" + ms + " ms", shiftTop + 6.0f);
    label("0 ms", shiftY(0.0));
    label("-" + ms + " ms", shiftTop + shiftH - 6.0f);
    drawTimeAxis(c, shiftTop + shiftH + 6.0f);

    // Guides first, so that no mark is drawn over by another kick's guide.
    for (const auto& k : in.kicks)
    {
        // Runs from the top of the rotation lane to the foot of the shift lane, across the gap,
        // and joins a kick's two marks by eye.
        const auto x = float(timeX(kickSeconds(k)));
        c.fillRect({x, rotTop, 2.0f, shiftTop + shiftH - rotTop}, alpha(p.accent2, 26));
    }

    c.beginGroup("kicks");
    for (const auto& k : in.kicks)
        c.fillRect({float(timeX(kickSeconds(k))), float(tickTop), 2.0f, float(tickHeight)}, p.accent2);
    c.endGroup();

    c.beginGroup("corrections");
    for (const auto& k : in.kicks)
    {
        // One pixel in from timeX() is the middle of the two-pixel tick, so the round marks are
        // centred under it.
        const float x = float(timeX(kickSeconds(k))) + 1.0f;
        if (!k.analysed)
        {
            // Without a result there is no value to plot, so the dash sits on the zero line of
            // both lanes.
            for (float y : {rotY(0.0), shiftY(0.0)})
                c.line({x - 4.0f, y}, {x + 4.0f, y}, alpha(p.dim, 150), 2.0f);
        }
        else if (changedNothing(k))
        {
            for (float y : {rotY(0.0), shiftY(0.0)})
                c.circle({x, y}, 3.5f, p.dim, 1.3f);
        }
        else
        {
            c.circle({x, rotY(k.rotationDeg)}, 3.5f, p.accent, 0.0f);
            c.circle({x, shiftY(k.shiftMs)}, 3.5f, p.accent, 0.0f);
            // Later parts of the window: small rings at their own rotations, just right of the kick.
            for (int part = 1; part < k.parts; ++part)
                c.circle({x + 3.0f * float(part), rotY(k.partDeg[static_cast<std::size_t>(part)])}, 2.0f,
                         alpha(p.accent, 200), 1.0f);
        }
    }
    c.endGroup();
}

void RenderPlot::drawGains(PlotCanvas& c) const
{
    const auto& p = theme();
    card(c, {margin, gainTop, float(width) - 2.0f * margin, gainBottom - gainTop},
         "LOW-END GAIN AFTER EACH KICK (DB)");
    legend(c, plotRight, gainTop + 7.0f,
           {{"KICK + BASS BELOW FOCUS, OVER THE WINDOW, AFTER AGAINST BEFORE", p.dim}});

    double peak = 0.0;
    for (const auto& g : in.gains)
        if (g.measured())
            peak = std::max(peak, std::abs(g.gainDb()));
    // Rounds the largest gain up to a multiple of 3 dB, with 3 as the least: 4.2 gives a range of
    // 6, and 0 gives 3, which also keeps the division in y() valid.
    const double range = std::max(3.0, std::ceil(peak / 3.0) * 3.0);
    const float zero = barsTop + barsH / 2.0f;
    // Zero lies in the middle, at 412. With a range of 6, +3 dB gives 412 - 0.5 * 54 = 385.
    const auto y = [&](double db)
    { return zero - float(juce::jlimit(-range, range, db) / range) * (barsH / 2.0f); };

    well(c, {plotLeft, barsTop, plotW, barsH});
    c.fillRect({plotLeft, zero, plotW, 1.0f}, alpha(juce::Colours::white, 46));
    const auto label = [&](const juce::String& s, float yy)
    {
        c.text(s, {margin + 4.0f, yy - 6.0f, plotLeft - margin - 10.0f, 12.0f},
               juce::Justification::centredRight, p.dim, 9.5f, false);
    };
    label("+" + juce::String(range, 0) + " dB", barsTop + 6.0f);
    label("0 dB", zero);
    label("-" + juce::String(range, 0) + " dB", barsTop + barsH - 6.0f);

    // The average room per kick; the maximum with 1 avoids a division by zero when there are no
    // kicks.
    const float spacing = plotW / float(std::max<std::size_t>(1, in.kicks.size()));
    // Takes 0.6 of that room: 100 kicks have 10.92 pixels each and get bars 6 wide. The limits
    // keep bars visible in long files and slim when there are few kicks.
    const float barW = juce::jlimit(2.0f, 14.0f, std::floor(spacing * 0.6f));
    c.beginGroup("gains");
    // Entry i of gains belongs to entry i of kicks; gains may be the shorter list, so both sizes
    // bound the loop.
    for (std::size_t i = 0; i < in.gains.size() && i < in.kicks.size(); ++i)
    {
        if (!in.gains[i].measured())
            continue;
        const double db = in.gains[i].gainDb();
        const float x = float(timeX(kickSeconds(in.kicks[i]))) + 1.0f - barW / 2.0f;
        // A negative gain hangs below the zero line, so top and bottom are sorted to keep the
        // rectangle's height positive.
        const float top = std::min(y(db), zero), bottom = std::max(y(db), zero);
        // At least one pixel high, so a gain of exactly 0 dB still leaves a mark that an
        // unmeasured kick doesn't have.
        c.fillRect({x, top, barW, std::max(1.0f, bottom - top)}, db >= 0.0 ? p.good : p.warn);
    }
    c.endGroup();

    // The kicks that have a scope panel below carry its number.
    for (std::size_t n = 0; n < shown.size(); ++n)
    {
        const auto& s = shown[n];
        // The snippet refers to its kick by index; one without a matching kick has no place on the
        // time axis.
        if (s.index >= in.kicks.size())
            continue;
        const float x = float(timeX(kickSeconds(in.kicks[s.index]))) + 1.0f;
        // The 12 pixel label goes 2 pixels beyond the bar's far end: above a gain, below a loss.
        const float yy = s.gainDb >= 0.0 ? y(s.gainDb) - 14.0f : y(s.gainDb) + 2.0f;
        c.text(juce::String(int(n) + 1), {x - 10.0f, yy, 20.0f, 12.0f}, juce::Justification::centred, p.text,
               10.0f, true);
    }
    drawTimeAxis(c, barsTop + barsH + 2.0f);
}

void RenderPlot::drawScopes(PlotCanvas& c) const
{
    const auto& p = theme();
    const juce::Rectangle<float> area(margin, scopesTop, float(width) - 2.0f * margin,
                                      scopesBottom - scopesTop);
    card(c, area, "LOW BAND AFTER THE KICKS WITH THE LARGEST AND THE SMALLEST GAIN");
    legend(c, area.getRight() - 12.0f, scopesTop + 7.0f,
           {{"KICK", p.accent2}, {"BASS (AFTER)", p.accent}, {"BASS (ORIGINAL)", p.dim}});
    if (shown.empty())
    {
        c.text("No kick window with low-end energy to show.", area.reduced(12.0f, 40.0f),
               juce::Justification::centred, p.dim, 12.0f, true);
        return;
    }
    constexpr int columns = largestShown + smallestShown;
    constexpr float gap = 12.0f;
    // Always divided by the full number of columns, here (1168 - 24 - 36) / 4 = 277, so panels
    // keep their size and fill from the left when there are fewer snippets.
    const float panelW = (area.getWidth() - 24.0f - gap * (columns - 1)) / columns;
    for (std::size_t n = 0; n < shown.size() && n < std::size_t(columns); ++n)
    {
        // The same n + 1 that drawGains() writes at the bars, so number and group id stay in step
        // with shown.
        c.beginGroup("scope-" + juce::String(int(n) + 1));
        drawScope(c, shown[n],
                  {area.getX() + 12.0f + float(n) * (panelW + gap), panelTop, panelW,
                   scopesBottom - 8.0f - panelTop},
                  int(n) + 1);
        c.endGroup();
    }
}

void RenderPlot::drawScope(PlotCanvas& c, const LowEndMeter::Snippet& s, juce::Rectangle<float> area,
                           int number) const
{
    const auto& p = theme();
    // A default kick stands in when the index has no match, so the code below needs no special
    // case.
    const HitLog::Kick kick = s.index < in.kicks.size() ? in.kicks[s.index] : HitLog::Kick{};

    c.text(juce::String(number) + (s.smallest ? "  SMALLEST GAIN" : "  LARGEST GAIN"),
           {area.getX(), area.getY(), area.getWidth() - 70.0f, 14.0f}, juce::Justification::centredLeft,
           p.text, 10.5f, true);
    // The colour limit follows signedText(): from just above -0.05 dB the text reads "+0.0" and
    // should not look like a loss.
    c.text(signedText(s.gainDb, 1) + " dB", {area.getRight() - 70.0f, area.getY(), 70.0f, 14.0f},
           juce::Justification::centredRight, s.gainDb > -0.05 ? p.good : p.warn, 10.5f, true);
    juce::String detail = "at " + juce::String(kickSeconds(kick), 3) + " s, ";
    if (!kick.analysed)
        detail << "not analysed";
    else
    {
        detail << "rotation " << juce::String(kick.rotationDeg, 1) << degrees();
        for (int part = 1; part < kick.parts; ++part)
            detail << " / " << juce::String(juce::roundToInt(kick.partDeg[static_cast<std::size_t>(part)]))
                   << degrees();
        detail << ", shift " << juce::String(kick.shiftMs, 2) << " ms";
    }
    c.text(detail, {area.getX(), area.getY() + 15.0f, area.getWidth(), 13.0f},
           juce::Justification::centredLeft, p.dim, 9.5f, false);

    const juce::Rectangle<float> plot(area.getX(), area.getY() + 34.0f, area.getWidth(),
                                      area.getHeight() - 34.0f);
    well(c, plot);
    // Keeps the lowest 30 pixels for the two polarity strips, each 12 high.
    const float waveH = plot.getHeight() - 30.0f;
    const float yc = plot.getY() + waveH / 2.0f;
    const float amp = 0.46f * waveH;

    // The editor's low band: a zero-phase low-pass at Focus over the whole snippet, so that the
    // warm-up before the kick absorbs the filter's start.
    const auto kickLow = ScopeModel::zeroPhase(s.kick, in.focusHz, in.sampleRate);
    const auto inLow = ScopeModel::zeroPhase(s.bassIn, in.focusHz, in.sampleRate);
    const auto outLow = ScopeModel::zeroPhase(s.bassOut, in.focusHz, in.sampleRate);
    const int total = static_cast<int>(kickLow.size());
    // s.from is subtracted to turn the kick's position in the file into one in the snippet; the
    // clamp keeps it within the filtered data.
    const int onset = static_cast<int>(juce::jlimit<std::int64_t>(0, total, kick.onset - s.from));
    const int window = static_cast<int>(std::lround(in.windowMs * 0.001 * in.sampleRate));
    // A tenth of the window is shown before the kick. For 100 ms at 48000 Hz, window is 4800 and
    // lead 480, so up to 5280 samples are drawn.
    const int lead = window / 10;
    const int first = std::max(0, onset - lead);
    const int count = std::min(total, onset + window) - first;
    // Positions below divide by count - 1. The heading and the empty well are already drawn and
    // stay.
    if (count < 2)
        return;

    // The small start value keeps the division in trace() valid for silence and stops faint
    // residue from being blown up to full height.
    float kickPeak = 0.0001f, bassPeak = 0.0001f;
    for (int i = first; i < first + count; ++i)
    {
        const auto at = static_cast<std::size_t>(i);
        kickPeak = std::max(kickPeak, std::abs(kickLow[at]));
        // One peak for the bass before and after, so the two lines keep their true relation in
        // height.
        bassPeak = std::max({bassPeak, std::abs(inLow[at]), std::abs(outLow[at])});
    }

    const juce::Rectangle<float> waves(plot.getX(), plot.getY(), plot.getWidth(), waveH);
    // Maps the first sample to the left edge and the last to the last pixel: an onset 480 samples
    // in, out of 5280, lands about 25 pixels from the left.
    const float xOnset = waves.getX() + float(onset - first) / float(count - 1) * (waves.getWidth() - 1.0f);
    c.fillRect({waves.getX(), yc, waves.getWidth(), 1.0f}, alpha(juce::Colours::white, 46));
    c.fillRect({xOnset, waves.getY(), 1.0f, waveH}, alpha(p.accent2, 153));
    c.text("0 ms", {xOnset + 3.0f, waves.getBottom() - 13.0f, 50.0f, 11.0f}, juce::Justification::centredLeft,
           p.dim, 9.0f, false);
    c.text(juce::String(std::lround(in.windowMs)) + " ms",
           {waves.getRight() - 53.0f, waves.getBottom() - 13.0f, 50.0f, 11.0f},
           juce::Justification::centredRight, p.dim, 9.0f, false);

    // Where each later part of the window begins, with its rotation.
    if (kick.analysed)
        for (int part = 1; part < kick.parts; ++part)
        {
            const auto at =
                onset + static_cast<int>(std::lround(double(kick.partFromMs[static_cast<std::size_t>(part)]) *
                                                     0.001 * in.sampleRate));
            // A part that begins outside the shown samples would put its line outside the panel.
            if (at <= first || at >= first + count)
                continue;
            const float xp = waves.getX() + float(at - first) / float(count - 1) * (waves.getWidth() - 1.0f);
            c.fillRect({xp, waves.getY(), 1.0f, waveH}, alpha(p.accent, 110));
            c.text(juce::String(juce::roundToInt(kick.partDeg[static_cast<std::size_t>(part)])) + degrees(),
                   {xp + 3.0f, waves.getY() + 2.0f, 40.0f, 11.0f}, juce::Justification::centredLeft, p.accent,
                   9.0f, false);
        }

    // Normalised as the editor's scope starts: kick and bass each to their own height.
    c.polyline(trace(inLow, first, count, waves, yc, amp, bassPeak), alpha(p.dim, 153), 1.0f);
    filledTrace(c, trace(kickLow, first, count, waves, yc, amp, kickPeak), yc, p.accent2);
    // Drawn last, so the corrected bass lies over the kick and over the thin line of the original.
    filledTrace(c, trace(outLow, first, count, waves, yc, amp, bassPeak), yc, p.accent);

    // The scope's polarity strips, before and after, in runs of equal verdicts.
    const int columns = static_cast<int>(plot.getWidth());
    const float rows[] = {plot.getBottom() - 28.0f, plot.getBottom() - 14.0f};
    const std::vector<float>* basses[] = {&inLow, &outLow};
    for (int r = 0; r < 2; ++r)
    {
        int runStart = 0, runValue = 0;
        // Goes one column past the end on purpose: that extra pass closes the run still open at
        // the right edge.
        for (int col = 0; col <= columns; ++col)
        {
            int v = 0;
            if (col < columns)
            {
                const int a = first + static_cast<int>(double(col) * count / columns);
                // With fewer samples than columns, neighbouring columns can share a start; the end
                // is kept one past a so that the range is not empty.
                const int e = std::max(a + 1, first + static_cast<int>(double(col + 1) * count / columns));
                v = ScopeReadout::polarity(kickLow.data(), basses[r]->data(), a, std::min(e, first + count));
            }
            // A change of verdict draws the finished run and starts the next. Verdicts 1 1 1 0 -1
            // -1 give a bar over columns 0 to 2, a gap at 3 and a bar in the other colour over 4
            // and 5.
            if (col == columns || v != runValue)
            {
                if (runValue != 0 && col > runStart)
                    c.fillRect({plot.getX() + float(runStart), rows[r], float(col - runStart), 12.0f},
                               runValue > 0 ? p.good : p.warn);
                runStart = col;
                runValue = v;
            }
        }
        c.text(r == 0 ? "BEFORE" : "AFTER", {plot.getX() + 4.0f, rows[r], 60.0f, 12.0f},
               juce::Justification::centredLeft, juce::Colours::white, 9.0f, true);
    }
}

} // namespace tcli
