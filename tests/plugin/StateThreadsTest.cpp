// The parameter tree's own properties under concurrent use: the editor's A/B, help and refresh work on
// the message thread while a host saves and loads the state on another thread and the audio runs on a
// third. Meant to run clean under ThreadSanitizer, so it counts no allocations and waits on nothing but
// the threads it starts.
#include "plugin/ParamTestSupport.h"
#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>

namespace
{
constexpr int rounds = 2000;

// Two whole states to load in turn: slot B active with help off, and slot A active with help on.
std::array<juce::MemoryBlock, 2> twoStates()
{
    TarnelProcessor other;
    std::array<juce::MemoryBlock, 2> states;
    ptest::setReal(other, "amount", 40.0f);
    other.abSelect(1);
    other.setHelpTips(false);
    other.getStateInformation(states[0]);
    ptest::setReal(other, "amount", 70.0f);
    other.abSelect(0);
    other.setHelpTips(true);
    other.getStateInformation(states[1]);
    return states;
}
} // namespace

TEST(StateThreads, EditorWorkWhileTheHostSavesAndLoadsAndTheAudioRuns)
{
    TarnelProcessor p;
    p.setRateAndBufferSizeDetails(48000.0, 256);
    p.prepareToPlay(48000.0, 256);
    const auto states = twoStates();

    std::atomic<bool> stop{false};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(4, 256);
            juce::MidiBuffer midi;
            for (int block = 0; !stop.load(); ++block)
            {
                for (int c = 0; c < 4; ++c)
                    for (int j = 0; j < 256; ++j)
                        buffer.setSample(c, j, 0.3f * std::sin(0.01f * float(block * 256 + j) + float(c)));
                p.processBlock(buffer, midi);
            }
        });
    std::thread host(
        [&]
        {
            for (int i = 0; i < rounds; ++i)
            {
                juce::MemoryBlock saved;
                p.getStateInformation(saved);
                const auto& next = states[static_cast<std::size_t>(i % 2)];
                p.setStateInformation(next.getData(), static_cast<int>(next.getSize()));
                if (i % 3 == 0)
                    p.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
            }
        });

    // This thread is the editor's: each timer tick refreshes the A/B buttons; the user toggles help,
    // switches slots and copies.
    for (int i = 0; i < rounds; ++i)
    {
        const int active = p.abActive();
        ASSERT_TRUE(active == 0 || active == 1) << i;
        p.setHelpTips(i % 2 == 0);
        (void)p.helpTips();
        p.abSelect(1 - active);
        if (i % 5 == 0)
            p.abCopy();
        (void)p.snapshotParams();
    }
    host.join();
    stop = true;
    audio.join();

    // What is left is one whole state: it loads into a fresh instance and saves again unchanged.
    const auto last = ptest::save(p);
    TarnelProcessor fresh;
    fresh.setStateInformation(last.getData(), static_cast<int>(last.getSize()));
    EXPECT_EQ(ptest::save(fresh), last);
    EXPECT_TRUE(fresh.abActive() == 0 || fresh.abActive() == 1);
}
