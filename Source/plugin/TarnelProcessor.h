#pragma once

#include "tarnel/Core.h"
#include "tarnel/LearnResult.h"
#include "tarnel/ScopeBuffer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

/** The plug-in's audio processor: owns the parameter tree and the engine, feeds the engine in chunks,
    keeps the latency constant through bypass and publishes read-outs for the editor.

    Threads: run/processBlock on the host's audio thread (no lock, no allocation); prepareToPlay,
    state and host queries on the host's schedule; the editor only reads the published atomics. A
    finished Learn recording is analysed on the processor's own Learn thread and its result applied on
    the message thread, with or without an editor. */
class TarnelProcessor : public juce::AudioProcessor, private juce::AsyncUpdater
{
public:
    static constexpr int chunkSize = 4096;
    /** Segments of a new instance (and of tarnel-render). A state saved without the parameter loads as 1,
        the one rotation per kick it was made with. */
    static constexpr int defaultSegments = 4;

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
        (any host thread; stateLock). */
    void setStateInformation(const void* data, int sizeInBytes) override;

    // A/B compare, presets and help tips. Message thread only: they change parameters as host gestures.
    // The tree's own properties are read and written under stateLock, because a host may save or load
    // the state on another thread meanwhile; parameter values are atomics and need no lock.
    /** The live values of the A/B parameters as slot text. */
    juce::String snapshotParams() const;
    /** The active slot as stored: 0 (A, also when absent) or 1 (B); a hand-edited state may hold others. */
    int abActive() const;
    /** Makes slot `which` (0 = A, 1 = B) active: recalls the stored slot and stores the live one. */
    void abSelect(int which);
    /** Stores the live values as the other slot; no parameter changes. */
    void abCopy();
    /** Sets the seven values of preset `index` (0 to 4); Threshold and Bypass stay. */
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
    void run(juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;
    /** Under LV2 only: marks every parameter as changed so the wrapper sends its value to the host. */
    void announceParametersToLv2Host();
    void recordLearn(const float* const* main, int nc, const float* const* side, int sc, int k) noexcept;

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

    // Scope feed and Learn recording. The audio thread writes scopeBuffer every chunk and the Learn
    // buffers only while learnState is 1; the Learn thread copies them only in state 2, and only under
    // learnLock, which prepareToPlay holds while it resets and resizes them. The audio thread never
    // takes it: prepareToPlay never runs concurrently with processing.
    tarnel::ScopeBuffer scopeBuffer;
    /** Off for an instance that no editor will ever show, such as the offline renderer's: the audio thread
        then leaves the scope and the sidechain level alone, and prepareToPlay keeps no Learn buffers (Learn
       cannot start). Set before prepareToPlay. The sound does not depend on it. */
    std::atomic<bool> editorFeeds{true};
    // 0 idle, 1 recording, 2 recorded: analysed on the Learn thread until its result is applied
    std::atomic<std::int32_t> learnState{0};
    std::atomic<std::int32_t> learnRecorded{0};
    std::atomic<std::int32_t> learnTarget{1};
    tarnel::LearnResult lastLearn; // message thread only
    /** How many analyses have been applied to lastLearn; an editor shows lastLearn when this moves. */
    std::atomic<std::uint32_t> learnResults{0};
    std::vector<float> learnKick, learnBass;

    /** Message thread. Starts a recording of targetSamples (at least 1) unless one is running; an
        analysis still running is abandoned. Returns whether it started. */
    bool startLearnRecording(int targetSamples);
    /** Message thread. Ends a running recording early: recorded (2) if anything was recorded, else
        cancelled (0). Returns the new state, or -1 if no recording was running (the audio thread may
        have completed it first). */
    int finishLearnRecording();
    /** Message thread. Abandons a recorded Learn whose analysis is pending or running (state 2 to 0); its
        result is never applied. Returns whether there was one. */
    bool cancelLearn();
    /** Message thread. Applies a finished analysis now if one is waiting; the message loop otherwise
        does so by itself. */
    void applyFinishedLearn() { handleUpdateNowIfNeeded(); }
    /** Whether a finished analysis waits for the message thread to apply it (any thread). */
    bool learnAnalysed() const;
    /** Message thread. In state 2, copies the recorded samples into kick and bass (resized), the rate
        they were recorded at into *rate (if given) and returns true; otherwise leaves them alone and
        returns false. */
    bool copyLearnRecording(std::vector<float>& kick, std::vector<float>& bass, double* rate = nullptr) const;

private:
    /** Guards the Learn buffers' size and contents in state 2, the message and Learn threads' state
        changes, learnGeneration and learnFinished. Never taken by the audio thread. */
    mutable std::mutex learnLock;

    // The Learn thread, started with the first recording. It looks for a completed recording every
    // few milliseconds while one runs (the audio thread cannot wake it without a lock) and sleeps
    // otherwise. Every start, cancel or prepareToPlay raises learnGeneration and sets learnCancel, so
    // an analysis of an older recording stops at its next pass and its result is dropped.
    void learnThreadLoop();
    void analyseRecording();
    void handleAsyncUpdate() override;
    std::uint32_t currentLearnGeneration() const;
    /** Wakes the Learn thread, starting it first if needed (message thread). */
    void wakeLearnThread();

    std::thread learnThread;
    std::mutex learnWakeLock;
    std::condition_variable learnWake;
    bool learnQuit = false; // under learnWakeLock
    std::atomic<bool> learnCancel{false};
    std::uint32_t learnGeneration = 0;                // under learnLock
    std::atomic<std::uint32_t> analysedGeneration{0}; // the recording the Learn thread took last
    struct FinishedLearn
    {
        bool ready = false;
        std::uint32_t generation = 0;
        tarnel::LearnResult result;
    } learnFinished; // under learnLock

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarnelProcessor)
};
