#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class TarnelProcessor;

/** Kick level against the Threshold parameter on a -60..0 dB scale. Dragging anywhere on the strip
    moves Threshold, one host gesture per press-drag-release. Message thread only. */
class ThresholdMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit ThresholdMeter(TarnelProcessor& processor);
    ~ThresholdMeter() override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    /** One timer tick of the feeding rule: linearPeak is the kick peak the editor took (and reset) from
        the processor. The bar rises at once and falls 2 dB per tick; the peak holds for 60 ticks. Then
        repaints. */
    void feed(float linearPeak);

    /** x of a level on a meter of the given width: -60 dB at 14, 0 dB at width - 14, clamped. */
    static float xForDb(float db, int width);
    /** The threshold in dB that a press or drag at x sets, clamped to -60..0. */
    static float dbForX(float x, int width);

    // Written by the editor's timer (see feed), read by paint.
    float level = -90.0f;
    float peak = -90.0f;
    int peakHold = 0;

private:
    juce::RangedAudioParameter* threshold() const;
    void setFromX(float x);
    void endGesture();

    TarnelProcessor& processor;
    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ThresholdMeter)
};
