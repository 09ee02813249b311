#pragma once

#include "tarnel/LearnResult.h"
#include "tarnel/Params.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** Learn's recording and its analysis, owned by the processor. The audio thread records the kick's and
    the bass's channel means into buffers sized by prepare(); a finished recording is analysed on a thread
    of this class's own (a 20 s analysis takes far longer than any message may), and the result is handed
    to the owner on the message thread. A start, a cancel, a prepare and the worker's end all abandon an
    analysis the same way, under the one lock that an analysis is also taken under: it stops at its next
    pass and its result is dropped, so that none of them ever waits for more than that pass.

    States: 0 idle, 1 recording (the audio thread writes the buffers), 2 recorded (analysed until the
    result is applied, or abandoned). The audio thread never takes the lock; prepare() runs only while
    the audio is stopped, so it may resize the buffers under the lock alone. */
class LearnWorker : private juce::AsyncUpdater
{
public:
    /** The analysis's settings, read on the Learn thread as it takes a recording. */
    using Settings = std::function<tarnel::Params()>;
    /** Receives a finished analysis on the message thread, after the state has gone back to 0. */
    using Apply = std::function<void(const tarnel::LearnResult&)>;

    LearnWorker(Settings settings, Apply apply);
    /** Stops a running analysis at its next pass and waits for that pass alone. */
    ~LearnWorker() override;

    /** Host thread, audio stopped. Abandons everything and holds capacity samples per buffer from now on
        (0: Learn cannot record). */
    void prepare(double sampleRate, std::size_t capacity);

    /** Message thread. Starts a recording of targetSamples (at least 1) unless one is running; an
        analysis still running is abandoned. Returns whether it started. */
    bool start(int targetSamples);
    /** Message thread. Ends a running recording early: recorded (2) if anything was recorded, else
        cancelled (0). Returns the new state, or -1 if no recording was running (the audio thread may
        have completed it first). */
    int finish();
    /** Any thread but the audio thread. Abandons a recorded Learn whose analysis is pending, running or
        finished but not applied (state 2 to 0); its result is never applied. Returns whether there was
        one. */
    bool cancel();

    /** Audio thread: whether record() is wanted for this chunk. */
    bool isRecording() const noexcept { return state.load(std::memory_order_acquire) == 1; }
    /** Audio thread. Records k samples of the main and sidechain channels' means, from the first audible
        kick sample on, and completes the recording (1 to 2) when it reaches its target. */
    void record(const float* const* main, int nc, const float* const* side, int sc, int k) noexcept;

    // Progress, for the editor (any thread).
    std::int32_t getState() const noexcept { return state.load(); }
    std::int32_t recordedSamples() const noexcept { return recorded.load(); }
    std::int32_t targetSamples() const noexcept { return target.load(); }

private:
    friend struct LearnInspector; // the plug-in tests' view of the buffers and the analysis

    void threadLoop();
    /** Takes the recording in state 2 (the lock held), analyses it without the lock and posts the
        result if nothing abandoned it meanwhile. */
    void analyse(std::unique_lock<std::mutex>& lock);
    void handleAsyncUpdate() override;
    /** Under the lock: a new generation and a raised cancel flag, so that an analysis of an older
        recording stops at its next pass and its result is dropped. */
    void abandonLocked();
    /** Under the lock: the recorded samples into kick and bass (resized). */
    void copyLocked(std::vector<float>& kick, std::vector<float>& bass) const;
    /** Message thread. In state 2, copies the recorded samples and the rate they were recorded at and
        returns true; otherwise leaves them alone and returns false. */
    bool copyRecording(std::vector<float>& kick, std::vector<float>& bass, double& rate) const;
    /** Whether a finished analysis waits for the message thread (any thread). */
    bool resultWaiting() const;

    const Settings settings;
    const Apply apply;

    std::atomic<std::int32_t> state{0};
    std::atomic<std::int32_t> recorded{0};
    std::atomic<std::int32_t> target{1};
    std::vector<float> kickBuffer, bassBuffer;

    /** Guards the buffers' size and contents in state 2, every state change but the audio thread's,
        and everything below. Never taken by the audio thread. */
    mutable std::mutex lock;
    std::condition_variable wake;
    std::thread thread; // started with the first recording
    double rate = 48000.0;
    bool quit = false;
    std::uint32_t generation = 0;
    std::uint32_t taken = 0; // the generation the Learn thread took last
    std::atomic<bool> cancelFlag{false};
    struct Finished
    {
        bool ready = false;
        std::uint32_t generation = 0;
        tarnel::LearnResult result;
    } finished;
    /** Test hook: runs on the Learn thread after it took a recording and before it analyses it. */
    std::function<void()> takenHook;

    JUCE_DECLARE_NON_COPYABLE(LearnWorker)
};
