#pragma once

#include "plugin/LearnWorker.h"
#include "tarnel/Core.h"
#include "tarnel/LearnResult.h"
#include "tarnel/ScopeBuffer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

/** The plug-in's audio processor: owns the parameter tree and the engine, feeds the engine in chunks,
    keeps the latency constant through bypass and publishes read-outs for the editor.

    Threads: run/processBlock on the host's audio thread (no lock, no allocation); prepareToPlay,
    state and host queries on the host's schedule; the editor only reads the published atomics. Learn
    records on the audio thread and is analysed by the processor's LearnWorker; its result is applied
    on the message thread, with or without an editor. */
class TarnelProcessor : public juce::AudioProcessor
{
public:
    static constexpr int chunkSize = 4096;
    /** Segments of a new instance (and of tarnel-render). A state saved without the parameter loads as 1,
        the one rotation per kick it was made with. */
    static constexpr int defaultSegments = tarnel::recommendedSegments;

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
    // Hosts list the one program by name; an empty one shows as a blank preset (and fails validators).
    const juce::String getProgramName(int) override { return "Default"; }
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

    /** The whole parameter tree as the framework's binary XML block (any host thread; stateLock). */
    void getStateInformation(juce::MemoryBlock& destData) override;
    /** Replaces the whole tree from such a block, or changes nothing if the block is not a valid state
        (any host thread; stateLock). A loaded state drops a pending Learn result. */
    void setStateInformation(const void* data, int sizeInBytes) override;

    // A/B compare, presets and help tips. Message thread only: they change parameters as host gestures.
    // The tree's own properties are read and written under stateLock, because a host may save or load
    // the state on another thread meanwhile; parameter values are atomics and need no lock.
    /** The live values of the A/B parameters as slot text. */
    juce::String snapshotParams() const;
    /** The active slot as stored: 0 (A, also when absent) or 1 (B); a hand-edited state may hold others. */
    int abActive() const;
    /** Makes slot `which` (0 = A, 1 = B) active: recalls the stored slot and stores the live one. A
        pending Learn result is dropped. */
    void abSelect(int which);
    /** Stores the live values as the other slot; no parameter changes. */
    void abCopy();
    /** Sets the eight values of preset `index` (0 to 4); Threshold and Bypass stay. A pending Learn
        result is dropped. */
    void applyPreset(int index);
    /** Whether hover help is on, as stored in the state (on when absent). */
    bool helpTips() const;
    void setHelpTips(bool on);

    /** Copies the tree's raw parameter values into the engine's record (audio thread, prepareToPlay). */
    void pushParams() noexcept;

    juce::AudioProcessorValueTreeState apvts;
    tarnel::Core core;

    std::atomic<float> sidechainLevel{0.0f};
    std::atomic<bool> sidechainPresent{false};

private:
    static BusesProperties busLayout();
    /** One host gesture that sets parameter `id` to a normalised value; unknown IDs are skipped. */
    void setParameterGesture(const char* id, float normalised);
    // The audio thread's work, in chunks of at most chunkSize samples.
    void run(juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;
    struct Sidechain
    {
        int count; // channels used (0 to 2)
        int first; // index of the first in the process buffer
    };
    Sidechain findSidechain(const juce::AudioBuffer<float>& buffer) const noexcept;
    void publishSidechainLevel(const juce::AudioBuffer<float>& buffer, Sidechain side, int n) noexcept;
    void readHostTempo() noexcept;
    void processChunk(float* const* main, int nc, const float* const* side, int sc, int k,
                      float bypassTarget) noexcept;
    void writeScopeInputs(const float* const* main, int nc, const float* const* side, int sc, int k,
                          std::int64_t w) noexcept;
    /** Writes the chunk into the dry path's delay, taking the delayed samples out into dryBlock first
        when takeOut. */
    void delayDry(const float* const* main, int nc, int k, bool takeOut) noexcept;
    void mixBypass(float* const* main, int nc, int k, float target) noexcept;
    /** Under LV2 only: marks every parameter as changed so the wrapper sends its value to the host. */
    void announceParametersToLv2Host();
    /** Learn thread: the settings an analysis runs with (Max Shift, Smooth and Mode). */
    tarnel::Params learnSettings() const;
    /** Message thread: a finished Learn's values, as host gestures. */
    void applyLearn(const tarnel::LearnResult& result);

    /** Guards the tree's root (its handle and properties) against a host thread saving or loading the
        state while the editor works with it. Recursive, because the host is notified inside a load. The
        audio thread never takes it. */
    mutable juce::CriticalSection stateLock;

    juce::AudioBuffer<float> bypassDelay;
    juce::AudioBuffer<float> dryBlock;
    // Channel means of one chunk for the scope (kick and bass in, then bass out).
    std::array<float, chunkSize> scopeKick{}, scopeBass{};
    std::int32_t bypassDelayPos = 0;
    float bypassMix = 0.0f;
    float bypassStep = 0.001f;

public:
    /** Rate of the last prepareToPlay; a host may change it from another thread while the editor runs. */
    std::atomic<double> sampleRate{48000.0};
    std::atomic<double> hostBpm{0.0};

    /** The scope feed: the audio thread writes it every chunk. */
    tarnel::ScopeBuffer scopeBuffer;
    /** Off for an instance that no editor will ever show, such as the offline renderer's: the audio thread
        then leaves the scope and the sidechain level alone, and prepareToPlay keeps no Learn buffers (Learn
       cannot start). Set before prepareToPlay. The sound does not depend on it. */
    std::atomic<bool> editorFeeds{true};
    tarnel::LearnResult lastLearn; // message thread only
    /** How many analyses have been applied to lastLearn; an editor shows lastLearn when this moves. */
    std::atomic<std::uint32_t> learnResults{0};

    /** Message thread. Starts a Learn recording of targetSamples (at least 1) unless one is running or
        the editor feeds are off; an analysis still running is abandoned. Returns whether it started. */
    bool startLearnRecording(int targetSamples);
    /** Message thread. Ends a running recording early; see LearnWorker::finish. */
    int finishLearnRecording() { return learn.finish(); }
    /** Message thread. Abandons a recorded Learn; see LearnWorker::cancel. */
    bool cancelLearn() { return learn.cancel(); }
    /** Learn's state (0 idle, 1 recording, 2 recorded and analysing) and progress (any thread). */
    std::int32_t learnState() const noexcept { return learn.getState(); }
    std::int32_t learnRecorded() const noexcept { return learn.recordedSamples(); }
    std::int32_t learnTarget() const noexcept { return learn.targetSamples(); }

private:
    friend struct LearnInspector; // the plug-in tests' view of the Learn worker

    // Raw parameter handles, looked up once so the audio thread never searches by ID.
    std::atomic<float>* pThreshold = nullptr;
    std::atomic<float>* pFreq = nullptr;
    std::atomic<float>* pWindow = nullptr;
    std::atomic<float>* pShift = nullptr;
    std::atomic<float>* pSmooth = nullptr;
    std::atomic<float>* pAmount = nullptr;
    std::atomic<float>* pMode = nullptr;
    std::atomic<float>* pFollow = nullptr;
    std::atomic<float>* pBypass = nullptr;
    std::atomic<float>* pSegments = nullptr;

    // Last, so that it stops (and no analysis reads the parameters) before anything else goes.
    LearnWorker learn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarnelProcessor)
};
