// Proves that the processor's audio path takes no lock and never allocates: this test binary routes
// malloc and friends (and so operator new) and pthread_mutex_lock through counters that are armed only
// on the calling thread and only around processBlock.
#include "plugin/ParamTestSupport.h"
#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>

extern "C"
{
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);
    void __libc_free(void*);
}

namespace
{
thread_local bool armed = false;
std::atomic<long> allocations{0};
std::atomic<long> locks{0};

using MutexLock = int (*)(pthread_mutex_t*);
// Resolved before main, so the first lookup's own allocations are never counted.
const MutexLock realMutexLock = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));

inline void countAllocation() noexcept
{
    if (armed)
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
    void* malloc(std::size_t n)
    {
        countAllocation();
        return __libc_malloc(n);
    }
    void* calloc(std::size_t n, std::size_t size)
    {
        countAllocation();
        return __libc_calloc(n, size);
    }
    void* realloc(void* p, std::size_t n)
    {
        countAllocation();
        return __libc_realloc(p, n);
    }
    void* aligned_alloc(std::size_t alignment, std::size_t n)
    {
        countAllocation();
        return __libc_memalign(alignment, n);
    }
    void* memalign(std::size_t alignment, std::size_t n)
    {
        countAllocation();
        return __libc_memalign(alignment, n);
    }
    int posix_memalign(void** out, std::size_t alignment, std::size_t n)
    {
        countAllocation();
        void* p = __libc_memalign(alignment, n);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
    void free(void* p)
    {
        __libc_free(p);
    }
    int pthread_mutex_lock(pthread_mutex_t* m)
    {
        if (armed)
            locks.fetch_add(1, std::memory_order_relaxed);
        return realMutexLock(m);
    }
}

namespace
{
struct TempoHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(124.0);
        return info;
    }
};

struct Armed
{
    Armed() { armed = true; }
    ~Armed() { armed = false; }
};
} // namespace

TEST(ProcessorRealtime, CountersSeeAllocationsAndLocks)
{
    {
        Armed a;
        auto* p = static_cast<char*>(std::malloc(64));
        p[0] = 1;
        std::free(p);
        juce::CriticalSection cs;
        const juce::ScopedLock sl(cs);
    }
    EXPECT_GT(allocations.exchange(0), 0);
    EXPECT_GT(locks.exchange(0), 0);
}

TEST(ProcessorRealtime, ProcessBlockNeitherAllocatesNorLocks)
{
    TarnelProcessor p;
    TempoHead head;
    p.setPlayHead(&head);
    p.setRateAndBufferSizeDetails(48000.0, 8192);
    p.prepareToPlay(48000.0, 8192);
    p.startLearnRecording(48000 * 2);

    const int blocks[] = {1, 64, 441, 512, 4096, 8192, 10000};
    juce::AudioBuffer<float> buffer(4, 10000);
    juce::MidiBuffer midi;
    long long t = 0;
    allocations = 0;
    locks = 0;
    for (int round = 0; round < 60; ++round)
    {
        const int n = blocks[round % 7];
        buffer.setSize(4, n, false, false, true);
        for (int j = 0; j < n; ++j, ++t)
        {
            const double s = double(t) / 48000.0;
            const double tk = std::fmod(s, 0.3);
            const float bass = float(0.4 * std::sin(2.0 * 3.14159265 * (55.0 + 10.0 * std::floor(s)) * s));
            const float kick = float(0.9 * std::exp(-tk * 20.0) * std::sin(2.0 * 3.14159265 * 60.0 * tk));
            buffer.setSample(0, j, bass);
            buffer.setSample(1, j, bass);
            buffer.setSample(2, j, kick);
            buffer.setSample(3, j, kick);
        }
        if (round == 20)
            ptest::setReal(p, "bypass", 1.0f);
        if (round == 30)
            ptest::setReal(p, "bypass", 0.0f);
        {
            Armed a;
            if (round % 10 == 9)
                p.processBlockBypassed(buffer, midi);
            else
                p.processBlock(buffer, midi);
        }
    }
    p.setPlayHead(nullptr);
    EXPECT_GT(p.core.kickCount.load(), 10) << "the full path ran: kicks detected and analysed";
    EXPECT_GT(p.core.historyCount.load(), 0);
    EXPECT_EQ(p.learnState.load(), 2) << "a Learn recording ran to completion on the audio thread";
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
}
