#pragma once

#include "cli/RenderOptions.h"
#include "plugin/TarnelProcessor.h"
#include "tarnel/LearnResult.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

namespace tcli
{

class RenderReport;

/** Learn on files, as the plug-in does it live: a mono recording of kick and bass (channel means) that
    starts at the first kick sample of magnitude 0.003 or more and holds at most 20 seconds, analysed by
    tarnel::learn with the current Max Shift, Smooth and Mode; a valid result sets Threshold, Focus,
    Window, Max Shift and Segments on the processor. */
class LearnStep
{
public:
    static constexpr double maxSeconds = 20.0;
    static constexpr float startLevel = 0.003f;

    struct Recording
    {
        std::vector<float> kick, bass;
        juce::int64 start = 0; // first recorded sample of the files
    };

    /** Reads the recording. Without any kick sample loud enough it falls back to the first 20 s, so that
        the analysis itself explains what is missing. length is the bass's length (kick padded or cut). */
    static juce::Result record(juce::AudioFormatReader& bass, juce::AudioFormatReader& kick,
                               juce::int64 length, Recording& recording);

    /** Runs the analysis with the processor's current Max Shift, Smooth and Mode. */
    static tarnel::LearnResult analyse(const TarnelProcessor& processor, const Recording& recording,
                                       double sampleRate);

    /** Writes a valid result's five values into the processor's parameters (through gestures, as the
        editor does), skipping the IDs in keep. */
    static void apply(TarnelProcessor& processor, const tarnel::LearnResult& result,
                      const juce::StringArray& keep);

    /** A render's whole Learn: records, analyses, applies the result except for the values the command
        line gives, and notes it all in the report. A failed analysis is an error unless the options make
        Learn optional; then warning says so. which follows "Learn failed" in both sentences (empty, or
        " on the bass file ..."). Any one thread that owns the processor. */
    static juce::Result forRender(TarnelProcessor& processor, juce::AudioFormatReader& bass,
                                  juce::AudioFormatReader& kick, juce::int64 length,
                                  const RenderOptions& options, const juce::String& which,
                                  RenderReport& report, juce::String& warning);
};

} // namespace tcli
