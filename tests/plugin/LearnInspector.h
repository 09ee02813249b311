#pragma once
// The plug-in tests' view of the processor's Learn worker: its buffers, its waiting result and a hook on
// its thread. Befriended by TarnelProcessor and LearnWorker; defined only here.
#include "plugin/LearnWorker.h"
#include "plugin/TarnelProcessor.h"

#include <functional>
#include <vector>

struct LearnInspector
{
    static LearnWorker& worker(TarnelProcessor& p) { return p.learn; }
    /** The recording buffers as the audio thread writes them; read only while no audio runs. */
    static const std::vector<float>& kick(TarnelProcessor& p) { return p.learn.kickBuffer; }
    static const std::vector<float>& bass(TarnelProcessor& p) { return p.learn.bassBuffer; }
    /** In state 2, the recorded samples as an analysis takes them, and the rate they were recorded at. */
    static bool copyRecording(TarnelProcessor& p, std::vector<float>& kick, std::vector<float>& bass,
                              double* rate = nullptr)
    {
        double r = 0.0;
        const bool copied = p.learn.copyRecording(kick, bass, r);
        if (copied && rate != nullptr)
            *rate = r;
        return copied;
    }
    /** Whether a finished analysis waits for the message thread. */
    static bool resultWaiting(TarnelProcessor& p) { return p.learn.resultWaiting(); }
    /** Applies a waiting result now, as the message loop would. */
    static void applyWaitingResult(TarnelProcessor& p) { p.learn.handleUpdateNowIfNeeded(); }
    /** Pretends the audio thread recorded n samples. */
    static void setRecorded(TarnelProcessor& p, int n) { p.learn.recorded.store(n); }
    /** Runs hook on the Learn thread after it took a recording and before it analyses it. Set before
        the recording completes. */
    static void onTaken(TarnelProcessor& p, std::function<void()> hook)
    {
        p.learn.takenHook = std::move(hook);
    }
    /** Whether the running analysis has been told to stop. */
    static bool cancelRaised(TarnelProcessor& p) { return p.learn.cancelFlag.load(); }
};
