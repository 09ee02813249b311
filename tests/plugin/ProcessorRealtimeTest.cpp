// Proves that the processor's audio path takes no lock and never allocates: this test binary counts heap
// allocations and pthread_mutex_lock calls made on the calling thread while armed around processBlock.
#include "plugin/ParamTestSupport.h"
#include "plugin/TarnelProcessor.h"
#include "support/HeapCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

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

using heapcount::allocations;
using heapcount::Armed;
using heapcount::locks;
} // namespace

// The zero counts expected by the next test mean something only if the counters work, so this one
// provokes an allocation and a lock on purpose.
TEST(ProcessorRealtime, CountersSeeAllocationsAndLocks)
{
    heapcount::reset();
    {
        Armed a;
        auto* p = static_cast<char*>(std::malloc(64));
        p[0] = 1;
        std::free(p);
        juce::CriticalSection cs;
        const juce::ScopedLock sl(cs);
    }
    EXPECT_GT(allocations.load(), 0);
    EXPECT_GT(locks.load(), 0);
}

TEST(ProcessorRealtime, ProcessBlockNeitherAllocatesNorLocks)
{
    TarnelProcessor p;
    TempoHead head;
    p.setPlayHead(&head);
    p.setRateAndBufferSizeDetails(48000.0, 8192);
    p.prepareToPlay(48000.0, 8192);
    // The target is 96000 samples. The 60 rounds below supply 187466, so the recording starts,
    // fills and completes while the counters are watching.
    p.startLearnRecording(48000 * 2);

    // The last size exceeds the 8192 announced to prepareToPlay, so an oversized block must get by
    // without allocating too.
    const int blocks[] = {1, 64, 441, 512, 4096, 8192, 10000};
    juce::AudioBuffer<float> buffer(4, 10000);
    juce::MidiBuffer midi;
    long long t = 0;
    heapcount::reset();
    for (int round = 0; round < 60; ++round)
    {
        const int n = blocks[round % 7];
        buffer.setSize(4, n, false, false, true);
        // t runs on across blocks, which keeps the signals continuous. The total is about 3.9
        // seconds with a kick every 0.3 seconds, enough for the more than 10 kicks required at the
        // end.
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
        // Bypass is switched outside the armed scope, so the cost of notifying listeners is not
        // counted, while the blocks processed after each switch are.
        if (round == 20)
            ptest::setReal(p, "bypass", 1.0f);
        if (round == 30)
            ptest::setReal(p, "bypass", 0.0f);
        {
            Armed a;
            // Rounds 9, 19 and so on up to 59 use the host's other entry point, which must meet
            // the same rule.
            if (round % 10 == 9)
                p.processBlockBypassed(buffer, midi);
            else
                p.processBlock(buffer, midi);
        }
    }
    // The play head is declared after the processor and is destroyed first, so it is detached
    // here.
    p.setPlayHead(nullptr);
    // These checks keep the zero counts honest: an audio path that returned early would also
    // neither allocate nor lock.
    EXPECT_GT(p.core.kickCount.load(), 10) << "the full path ran: kicks detected and analysed";
    EXPECT_GT(p.core.historyCount.load(), 0);
    EXPECT_EQ(p.learnState(), 2) << "a Learn recording ran to completion on the audio thread";
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
}
