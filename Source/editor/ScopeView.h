#pragma once

#include "editor/ScopeModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class TarnelProcessor;

/** The oscilloscope of captured hits: kick and bass before and after correction around the newest kick,
    polarity strips and phase read-outs. The logic (capture, following hits, freeze and navigation) lives
    in ScopeModel; this class owns the buttons, maps the mouse onto the plot and paints.
    Message thread only; the editor calls tick() from its 30 Hz timer. */
class ScopeView : public juce::Component
{
public:
    using Snap = ScopeModel::Snap;

    explicit ScopeView(TarnelProcessor& processor);
    ~ScopeView() override;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify(const juce::MouseEvent&, float scaleFactor) override;
    void paint(juce::Graphics&) override;
    void resized() override;

    /** The editor's 30 Hz step: follows new hits while live, then repaints. */
    void tick();
    void setFrozen(bool shouldFreeze);
    void fitView();
    /** Zoom by z (0.6 zooms in, 1 / 0.6 out), as the "+" and "-" buttons do. */
    void zoom(double z);
    void capture(long long from, long long to);
    static std::vector<float> zeroPhase(const std::vector<float>& input, double cutoffHz, double sampleRate)
    {
        return ScopeModel::zeroPhase(input, cutoffHz, sampleRate);
    }

    const ScopeModel& model() const { return state; }
    ScopeModel& model() { return state; }

    /** The plot in local pixels: (8, 54, W - 16, H - 60), never negative. */
    juce::Rectangle<int> plotArea() const;

    /** Learn's window after each kick in milliseconds; (-1, -1) for none. Set by the editor, then repaint. */
    double highlightFromMs = -1.0;
    double highlightToMs = -1.0;

    juce::TextButton freezeButton{"FREEZE"}, zoomOutButton{"-"}, zoomInButton{"+"}, fitButton{"FIT"},
        lowBandButton{"LOW BAND"}, originalButton{"ORIGINAL"}, sumButton{"SUM"}, normalizeButton{"NORMALIZE"};

    /** x of the mouse over the plot, -1 when none. */
    int cursorX = -1;

private:
    bool inPlot(juce::Point<float> p) const;
    void syncFreezeButton();
    double anchorAt(float x) const;

    const juce::Colour& accent2;
    const juce::Colour& accent;
    const juce::Colour& dim;
    const juce::Colour& good;
    const juce::Colour& warn;

    TarnelProcessor& processor;
    ScopeModel state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ScopeView)
};
