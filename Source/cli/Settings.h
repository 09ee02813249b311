#pragma once

#include "cli/RenderOptions.h"
#include "plugin/TarnelProcessor.h"

namespace tcli
{

/** Puts the command line's settings into the processor through its own parameters, so that every value
    is limited, snapped and read exactly as in a host. */
class Settings
{
public:
    /** Checks each value against its parameter's range; the error names the flag, the range and the unit. */
    static juce::Result checkRanges(const TarnelProcessor& processor, const RenderOptions& options);

    /** Finds a factory preset by number (1 to 5), by name or by the start of a name (any letter case);
        index is 0 to 4. */
    static juce::Result findPreset(const juce::String& text, int& index);

    /** Applies the preset (if presetIndex >= 0) and then the explicit values, each as a host gesture. */
    static void apply(TarnelProcessor& processor, const RenderOptions& options, int presetIndex);
};

} // namespace tcli
