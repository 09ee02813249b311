#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Tarnel Kick Feed: passes its input to its output unchanged and reports Tarnel's latency at the same
    rate. On the bus that feeds Tarnel's sidechain it makes hosts that line up a sidechain with the
    plug-in's output (Ardour) read the kick ahead by that latency, so it reaches Tarnel in time.

    Threads: processBlock on the host's audio thread touches nothing but the buffer; everything else on
    the host's schedule. */
class KickFeedProcessor : public juce::AudioProcessor
{
public:
    KickFeedProcessor();
    ~KickFeedProcessor() override;

    const juce::String getName() const override { return "Tarnel Kick Feed"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}

    // Input and output share the buffer, so passing the input through is leaving it alone; bypassed it is
    // the same, and the reported latency stays, so bypassing moves nothing.
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    void processBlockBypassed(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    // Nothing to store: the plug-in has no settings.
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};
