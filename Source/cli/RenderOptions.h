#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace tcli
{

/** Everything the command line asks for, already checked for syntax (numbers are numbers, names are
    known). Ranges are checked against the processor's own parameters when the settings are applied. */
struct RenderOptions
{
    juce::String bassPath, kickPath, outPath, reportPath, plotPath, demoDir;
    /** Every --bass in order; bassPath is the first. More than one renders several stems into the folder
        outPath. */
    juce::StringArray bassPaths;

    /** Parameter values by ID in real units (Mode as index, switches as 0 or 1), in command-line order. */
    std::vector<std::pair<juce::String, double>> params;

    juce::String preset; // a number 1 to 5 or a preset name; empty for none
    bool learn = false;
    bool learnOptional = false;
    bool floatOutput = false;
    bool force = false;
    bool noProgress = false;
    bool help = false;
    bool version = false;
    int blockSize = 512;

    bool hasParam(const juce::String& id) const
    {
        for (const auto& p : params)
            if (p.first == id)
                return true;
        return false;
    }
};

} // namespace tcli
