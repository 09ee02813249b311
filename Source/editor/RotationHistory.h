#pragma once

#include "tarnel/Core.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/* The rotation history strip: one bar per recent correction, oldest on the left, the latest in the second
   accent, on a -180..+180 degree scale. It keeps its own copy of the engine's history ring, taken on the
   editor's timer, so painting never reads the audio thread's atomics. */

/** The strip of the latest corrections' rotations. Message thread only. */
class RotationHistory : public juce::Component
{
public:
    static constexpr int size = 48;

    RotationHistory();

    /** One timer tick: copies the latest rotations (up to size, oldest first) from the engine's history
        ring. Does not repaint. */
    void follow(const tarnel::Core& core);

    void paint(juce::Graphics& g) override;

    int count() const noexcept { return shown; }
    /** The i-th rotation shown, oldest first; i < count(). */
    float degrees(int i) const noexcept { return values[static_cast<std::size_t>(i)]; }

private:
    std::array<float, size> values{};
    int shown = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RotationHistory)
};
