#pragma once

#include "cli/report/HitLog.h"
#include "cli/report/LowEndMeter.h"
#include "cli/report/PlotCanvas.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tcli
{

class RenderReport;

/** One picture of a whole render, in the editor's default theme: a title with the files, the settings
    and the overall low-end gain; a strip over time with a tick per detected kick and its rotation and
    shift (kicks that changed nothing as rings, kicks not analysed as dashes); the low-band gain after
    each kick as bars; and, like the editor's scope, the low band of kick, bass before and bass after
    over the window of the kicks with the largest and the smallest gain. Drawn once through PlotCanvas,
    written as PNG or SVG. Any one thread; the PNG needs JUCE's graphics (fonts), no display. */
class RenderPlot
{
public:
    static constexpr int width = 1200;
    static constexpr int height = 780;
    /** How many kicks with the largest and with the smallest gain get a scope panel. */
    static constexpr int largestShown = 3;
    static constexpr int smallestShown = 1;

    struct Input
    {
        juce::String bassName, kickName, outputName, settings;
        double sampleRate = 48000.0;
        juce::int64 length = 0; // of the bass, in samples
        bool gainMeasured = false;
        double gainDb = 0.0;
        double focusHz = 150.0, windowMs = 100.0, maxShiftMs = 2.0;
        std::vector<HitLog::Kick> kicks;
        std::vector<LowEndMeter::KickGain> gains; // per kick, possibly fewer than kicks
        std::vector<LowEndMeter::Snippet> snippets;
    };

    /** The picture's content from a finished report and the meter that measured it. */
    static Input inputFrom(const RenderReport& report, const LowEndMeter& meter);

    /** A .png or .svg name (any letter case); the sentence names the file. */
    static juce::Result checkFormat(const juce::File& file);
    static bool isSvg(const juce::File& file);

    explicit RenderPlot(Input content);

    void draw(PlotCanvas& canvas) const;

    /** The picture as PNG or SVG bytes, by the file's extension. */
    juce::MemoryBlock encode(const juce::File& file) const;

    /** Left pixel column of the two-pixel tick of a kick at this time (seconds from the file start). */
    int timeX(double seconds) const;

    /** The row that holds one tick per kick and nothing else. */
    static juce::Rectangle<int> tickRow();

    /** True when an analysed kick's correction shows as zero in the report (0.0 degrees, 0.00 ms). */
    static bool changedNothing(const HitLog::Kick& kick);

private:
    void drawTitle(PlotCanvas& c) const;
    void drawStrip(PlotCanvas& c) const;
    void drawGains(PlotCanvas& c) const;
    void drawScopes(PlotCanvas& c) const;
    void drawScope(PlotCanvas& c, const LowEndMeter::Snippet& s, juce::Rectangle<float> area,
                   int number) const;
    void drawTimeAxis(PlotCanvas& c, float y) const;
    double kickSeconds(const HitLog::Kick& k) const;

    Input in;
    double seconds = 0.0;
    std::vector<LowEndMeter::Snippet> shown; // in the order drawn
};

} // namespace tcli
