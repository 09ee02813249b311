#pragma once

#include "cli/report/HitLog.h"
#include "cli/report/LowEndMeter.h"
#include "plugin/TarnelProcessor.h"
#include "tarnel/LearnResult.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tcli
{

/** What a render did, as text for the terminal and as JSON: the files, the settings in force, the Learn
    result, one line per detected kick (time in the input, rotation, shift) and a one-line summary. */
class RenderReport
{
public:
    struct Stem
    {
        juce::String path;
        int channels = 0;
        double sampleRate = 0.0;
        juce::int64 length = 0;
    };

    Stem bass, kick;
    juce::String outputPath, outputFormat;
    int presetIndex = -1; // 0 to 4, -1 for none

    bool learnRan = false;
    tarnel::LearnResult learn;
    double learnFromSeconds = 0.0, learnSeconds = 0.0;
    juce::StringArray learnKept; // learned parameters that the command line set explicitly

    int latency = 0;
    std::vector<HitLog::Kick> kicks;
    std::vector<LowEndMeter::KickGain> kickGains; // per kick, in order; kicks left unmeasured have none
    bool gainMeasured = false;
    double gainDb = 0.0;
    juce::int64 overs = 0;
    juce::int64 nonFinite = 0;
    bool floatOutput = false;
    double renderSeconds = 0.0;
    juce::String plotPath; // empty without a picture

    /** Copies the parameter values in force from the processor. */
    void captureSettings(const TarnelProcessor& processor);

    juce::String text() const;
    juce::String json() const;

    /** Several stems rendered against one kick: a heading, then each stem's report under its name, then
        one summary line. names holds the stems' names in the order of reports. */
    static juce::String text(const std::vector<const RenderReport*>& reports, const juce::StringArray& names,
                             double seconds, int threads);
    /** The same as JSON: the kick, the output folder, one section per stem (its name, then the members
        of a one-stem report) and a summary. */
    static juce::String json(const std::vector<const RenderReport*>& reports, const juce::StringArray& names,
                             const juce::String& folder, double seconds, int threads);

    /** The settings in force, as the text line and as JSON values (captureSettings()). */
    const juce::String& settingsText() const { return settingsLine; }
    const juce::var& settingsValues() const { return settings; }

private:
    juce::String settingsLine;
    juce::var settings;
    juce::String summaryLine() const;
    juce::String textBody() const;                              // text() without its heading
    juce::String jsonMembers(const juce::String& indent) const; // json() without its braces
    double seconds(std::int64_t samples) const;
};

} // namespace tcli
