#pragma once

#include "tarnel/Core.h"

#include <juce_gui_basics/juce_gui_basics.h>

/* The three read-out cards under the header: the latest correction's rotation and shift, and the low-end
   gain it brought, each a caption over a large value. The values are copied from the engine on the
   editor's timer, so painting never reads the audio thread's atomics. */

/** The row of read-out cards (rotation, shift, low-end gain), split in three equal widths. Message thread
    only. */
class ReadoutCards : public juce::Component
{
public:
    ReadoutCards();

    /** One timer tick: takes the engine's latest rotation, shift and gain. Does not repaint. */
    void follow(const tarnel::Core& core);

    void paint(juce::Graphics& g) override;

    float rotationDeg = 0.0f, shiftMs = 0.0f, lowGainDb = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReadoutCards)
};
