#include "plugin/LearnWorker.h"

#include "tarnel/Learn.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <utility>

namespace
{
// Channel mean in float, computed the same way for every capture so that equal inputs give equal means.
inline float channelMean(const float* const* channels, int count, int j) noexcept
{
    float sum = 0.0f;
    for (int c = 0; c < count; ++c)
        sum += channels[c][j];
    return sum / static_cast<float>(count);
}
} // namespace

LearnWorker::LearnWorker(Settings analysisSettings, Apply applyResult)
    : settings(std::move(analysisSettings)), apply(std::move(applyResult))
{
}

LearnWorker::~LearnWorker()
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        quit = true;
        abandonLocked();
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    cancelPendingUpdate();
}

void LearnWorker::abandonLocked()
{
    ++generation;
    cancelFlag.store(true);
    finished.ready = false;
}

void LearnWorker::prepare(double sampleRate, std::size_t capacity)
{
    // The message thread may be copying a finished recording: it does so under the same lock, so it
    // never sees the buffers change or move.
    const std::lock_guard<std::mutex> hold(lock);
    abandonLocked();
    state.store(0);
    recorded.store(0);
    rate = sampleRate;
    kickBuffer.assign(capacity, 0.0f);
    bassBuffer.assign(capacity, 0.0f);
}

bool LearnWorker::start(int targetSamples)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (state.load() == 1)
            return false;
        abandonLocked();
        recorded.store(0);
        target.store(std::max(1, targetSamples));
        state.store(1, std::memory_order_release); // after count and target
        if (!thread.joinable())
            thread = std::thread([this] { threadLoop(); });
    }
    wake.notify_all();
    return true;
}

int LearnWorker::finish()
{
    std::int32_t expected = 1;
    const std::int32_t next = recorded.load(std::memory_order_acquire) > 0 ? 2 : 0;
    // The audio thread completes a recording with the same exchange, so only one of the two wins.
    if (!state.compare_exchange_strong(expected, next, std::memory_order_acq_rel))
        return -1;
    if (next == 2)
        wake.notify_all();
    return next;
}

bool LearnWorker::cancel()
{
    const std::lock_guard<std::mutex> hold(lock);
    if (state.load() != 2)
        return false;
    abandonLocked();
    state.store(0);
    return true;
}

void LearnWorker::record(const float* const* main, int nc, const float* const* side, int sc, int k) noexcept
{
    const int limit =
        std::min(target.load(std::memory_order_relaxed), static_cast<std::int32_t>(kickBuffer.size()));
    std::int32_t r = recorded.load(std::memory_order_relaxed);
    for (int j = 0; j < k && r < limit; ++j)
    {
        const float kick = sc > 0 ? channelMean(side, sc, j) : 0.0f;
        // The recording starts with the first audible kick sample, and never without a sidechain.
        if (r == 0 && (sc <= 0 || std::abs(kick) < 0.003f))
            continue;
        kickBuffer[static_cast<std::size_t>(r)] = kick;
        bassBuffer[static_cast<std::size_t>(r)] = channelMean(main, nc, j);
        ++r;
    }
    recorded.store(r, std::memory_order_release);
    if (r >= limit)
    {
        std::int32_t expected = 1; // untouched if the editor finished or cancelled meanwhile
        state.compare_exchange_strong(expected, 2, std::memory_order_acq_rel);
    }
}

void LearnWorker::threadLoop()
{
    // While a recording runs the thread looks for its completion every few milliseconds: the audio
    // thread completes it without a lock, so it cannot wake this one.
    std::unique_lock<std::mutex> hold(lock);
    while (!quit)
    {
        const auto s = state.load(std::memory_order_acquire);
        if (s == 2 && taken != generation)
            analyse(hold);
        else if (s == 1)
            wake.wait_for(hold, std::chrono::milliseconds(5));
        else
            wake.wait(hold);
    }
}

void LearnWorker::analyse(std::unique_lock<std::mutex>& hold)
{
    // Taken under the lock that every abandon holds: an abandon either comes first (and this is not
    // reached) or raises the cancel flag after it was cleared here.
    const auto job = generation;
    taken = job; // not analysed again while it waits in state 2
    cancelFlag.store(false);
    tarnel::LearnResult result;
    try
    {
        std::vector<float> kick, bass;
        copyLocked(kick, bass);
        const double jobRate = rate;
        const auto params = settings();
        hold.unlock();
        if (takenHook)
            takenHook();
        result = tarnel::learn(kick, bass, jobRate, params, &cancelFlag);
    }
    catch (const std::bad_alloc&)
    {
        result = {};
        result.message = "Not enough memory to analyse the recording.";
    }
    if (!hold.owns_lock())
        hold.lock();
    if (job != generation || state.load() != 2)
        return; // cancelled, restarted or reset meanwhile
    finished.ready = true;
    finished.generation = job;
    finished.result = result;
    hold.unlock();
    triggerAsyncUpdate();
    hold.lock();
}

void LearnWorker::handleAsyncUpdate()
{
    tarnel::LearnResult result;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (!finished.ready)
            return;
        finished.ready = false;
        if (finished.generation != generation || state.load() != 2)
            return;
        result = finished.result;
        state.store(0);
    }
    // Outside the lock, so that nothing the owner's host does in return can wait on us.
    apply(result);
}

void LearnWorker::copyLocked(std::vector<float>& kick, std::vector<float>& bass) const
{
    const auto available = std::min(kickBuffer.size(), bassBuffer.size());
    const auto n = std::min(available, static_cast<std::size_t>(std::max(0, recorded.load())));
    kick.assign(kickBuffer.begin(), kickBuffer.begin() + static_cast<std::ptrdiff_t>(n));
    bass.assign(bassBuffer.begin(), bassBuffer.begin() + static_cast<std::ptrdiff_t>(n));
}

bool LearnWorker::copyRecording(std::vector<float>& kick, std::vector<float>& bass, double& sampleRate) const
{
    const std::lock_guard<std::mutex> hold(lock);
    if (state.load(std::memory_order_acquire) != 2)
        return false;
    copyLocked(kick, bass);
    sampleRate = rate;
    return true;
}

bool LearnWorker::resultWaiting() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return finished.ready;
}
