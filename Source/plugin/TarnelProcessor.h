#pragma once

#include "tarnel/Core.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The plug-in's audio processor: owns the parameter tree and the engine, feeds the engine in chunks,
    keeps the latency constant through bypass and publishes read-outs for the editor.

    Threads: run/processBlock on the host's audio thread (no lock, no allocation); prepareToPlay,
    state and host queries on the host's schedule; the editor only reads the published atomics. */
class TarnelProcessor : public juce::AudioProcessor
{
public:
    static constexpr int chunkSize = 4096;

    TarnelProcessor();
    ~TarnelProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    const juce::String getName() const override { return "Tarnel"; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void releaseResources() override {}
    juce::AudioProcessorParameter* getBypassParameter() const override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { run(buffer, false); }
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        run(buffer, true);
    }

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    /** Copies the tree's raw parameter values into the engine's record (audio thread, prepareToPlay). */
    void pushParams() noexcept;

    juce::AudioProcessorValueTreeState apvts;
    tarnel::Core core;

    std::atomic<float> sidechainLevel{0.0f};
    std::atomic<bool> sidechainPresent{false};

private:
    static BusesProperties busLayout();
    void run(juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    juce::AudioBuffer<float> bypassDelay;
    juce::AudioBuffer<float> dryBlock;
    std::int32_t bypassDelayPos = 0;
    float bypassMix = 0.0f;
    float bypassStep = 0.001f;

public:
    double sampleRate = 48000.0;
    std::atomic<double> hostBpm{0.0};

    // Raw parameter handles, looked up once so the audio thread never searches by ID.
private:
    std::atomic<float>* pThreshold = nullptr;
    std::atomic<float>* pFreq = nullptr;
    std::atomic<float>* pWindow = nullptr;
    std::atomic<float>* pShift = nullptr;
    std::atomic<float>* pSmooth = nullptr;
    std::atomic<float>* pAmount = nullptr;
    std::atomic<float>* pMode = nullptr;
    std::atomic<float>* pFollow = nullptr;
    std::atomic<float>* pBypass = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarnelProcessor)
};
