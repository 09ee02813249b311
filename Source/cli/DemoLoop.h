#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tcli
{

/** The newcomer's example: a four-to-the-floor kick at 120 BPM whose tail settles at 55 Hz, and a 55 Hz
    bass that restarts with every kick 135 degrees away from it, so that the two partly cancel in the
    low end right after each kick: the case the plug-in is made for. */
class DemoLoop
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr double seconds = 12.0;
    static constexpr double bpm = 120.0;

    /** Both signals, mono, sampleRate, seconds long. */
    static void synthesise(std::vector<float>& kick, std::vector<float>& bass);
};

} // namespace tcli
