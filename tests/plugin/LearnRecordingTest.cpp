// The processor's Learn recording: when it starts, what it holds, and who ends it.
#include "plugin/LearnInspector.h"
#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
// Four host channels: bass L/R on the main bus, kick L/R on the sidechain.
struct Signals
{
    // The four vectors have the same length, and an index is the absolute input sample, so a
    // recorded position r can be traced back to input sample kickFrom + r.
    std::vector<float> bassL, bassR, kickL, kickR;

    // The tests compare the recording with these two means for exact equality, so the arithmetic
    // matters: add the two floats first, then halve. Scaling each side before adding could round
    // differently.
    float kickMono(std::size_t i) const { return (kickL[i] + kickR[i]) / 2.0f; }
    float bassMono(std::size_t i) const { return (bassL[i] + bassR[i]) / 2.0f; }
};

// Bass throughout; the kick is silent (below the start level) until kickFrom, then a noisy tone whose
// samples also dip below the start level, which must not open gaps in the recording.
Signals makeSignals(int n, int kickFrom, unsigned seed = 7)
{
    // A fixed seed gives the same signals on every run. The channels draw from one generator in
    // turn, so adding or moving a draw changes every later sample.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    Signals s;
    for (int i = 0; i < n; ++i)
    {
        s.bassL.push_back(0.3f * std::sin(0.011f * i) + noise(rng));
        s.bassR.push_back(0.2f * std::sin(0.013f * i) + noise(rng));
        const float quiet = 0.001f * noise(rng); // far below 0.003
        // The phase offset of 0.3 makes the first kick sample about 0.5 * sin(0.3) = 0.148. Even
        // with 0.01 of noise it is far above the start level, so the recording must begin exactly
        // at kickFrom.
        const float tone = i < kickFrom ? 0.0f : 0.5f * std::sin(0.02f * (i - kickFrom) + 0.3f);
        // Left and right take separate noise draws with opposite signs, so the mono mean differs
        // from both channels and a recording of just one side would fail the comparison.
        s.kickL.push_back(i < kickFrom ? quiet : tone + noise(rng));
        s.kickR.push_back(i < kickFrom ? quiet : tone - noise(rng));
    }
    return s;
}

// The block size announced here is 512, while several tests feed blocks of up to 10000 samples, so
// the recording also has to cope with blocks larger than announced.
std::unique_ptr<TarnelProcessor> prepared(double rate = 48000.0)
{
    auto p = std::make_unique<TarnelProcessor>();
    p->setRateAndBufferSizeDetails(rate, 512);
    p->prepareToPlay(rate, 512);
    return p;
}

std::unique_ptr<TarnelProcessor> preparedWithoutSidechain()
{
    auto p = std::make_unique<TarnelProcessor>();
    auto layout = p->getBusesLayout();
    // Input bus 1 is the sidechain. The layout has to change before prepareToPlay, which then sees
    // a processor with two input channels.
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::disabled();
    EXPECT_TRUE(p->setBusesLayout(layout));
    p->prepareToPlay(48000.0, 512);
    return p;
}

// Feeds samples [from, from + count) in host blocks of `block`.
void feed(TarnelProcessor& p, const Signals& s, int from, int count, int block)
{
    // Four channels with the sidechain and two without it. In the second case the copy loop below
    // stops after the bass, so the kick never reaches the processor.
    const int channels = p.getTotalNumInputChannels();
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    for (int o = from; o < from + count; o += block)
    {
        // The last block may be short: 10000 samples in blocks of 777 make 12 full blocks (9324
        // samples) and one of 676.
        const int k = std::min(block, from + count - o);
        buffer.setSize(channels, k, false, false, true);
        const std::vector<float>* sources[] = {&s.bassL, &s.bassR, &s.kickL, &s.kickR};
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, sources[c]->data() + o, k);
        // The call writes its output into the same buffer, which is why every channel is copied in
        // again for each block.
        p.processBlock(buffer, midi);
    }
}

TEST(LearnRecording, WaitsForTheKickThenRecordsWithoutGaps)
{
    // 10007 is not a multiple of any block size below, and the second feed starts at sample 10000,
    // so the kick arrives 7 samples into a block and the recording has to begin in mid-block.
    constexpr int kickFrom = 10007, target = 30000;
    const auto s = makeSignals(60000, kickFrom);
    for (const int block : {777, 4096, 10000})
    {
        SCOPED_TRACE(block);
        auto p = prepared();
        ASSERT_TRUE(p->startLearnRecording(target));
        feed(*p, s, 0, kickFrom - 7, block);
        EXPECT_EQ(p->learnState(), 1) << "waiting for the kick";
        EXPECT_EQ(p->learnRecorded(), 0);

        feed(*p, s, kickFrom - 7, 60000 - (kickFrom - 7), block);
        ASSERT_EQ(p->learnState(), 2);
        ASSERT_EQ(p->learnRecorded(), target);
        // Slot r must equal input sample 10007 + r. One skipped or repeated sample would shift
        // everything after it, so this loop also proves that quiet samples inside the tone leave
        // no gap.
        for (int r = 0; r < target; ++r)
        {
            const auto i = static_cast<std::size_t>(kickFrom + r);
            ASSERT_EQ(LearnInspector::kick(*p)[static_cast<std::size_t>(r)], s.kickMono(i)) << r;
            ASSERT_EQ(LearnInspector::bass(*p)[static_cast<std::size_t>(r)], s.bassMono(i)) << r;
        }
        // Slot 30000 exists because the buffers are sized for 20 seconds, which is 960000 samples
        // at 48 kHz.
        EXPECT_EQ(LearnInspector::kick(*p)[target], 0.0f) << "nothing written past the target";

        std::vector<float> kick, bass;
        ASSERT_TRUE(LearnInspector::copyRecording(*p, kick, bass));
        // Vector equality includes the length, so the copy must be cut to the 30000 recorded
        // samples and not span the whole buffer.
        EXPECT_EQ(kick, std::vector<float>(LearnInspector::kick(*p).begin(),
                                           LearnInspector::kick(*p).begin() + target));
        EXPECT_EQ(bass, std::vector<float>(LearnInspector::bass(*p).begin(),
                                           LearnInspector::bass(*p).begin() + target));
    }
}

TEST(LearnRecording, HoldsAtMostTwentySeconds)
{
    constexpr double rate = 22050.0;
    const int capacity = static_cast<int>(20.0 * rate);
    // The kick starts at sample 1000 and the input runs 5000 past the capacity of 441000, so 4000
    // audible samples are left over once the recording is full.
    const auto s = makeSignals(capacity + 5000, 1000);
    auto p = prepared(rate);
    ASSERT_EQ(LearnInspector::kick(*p).size(), static_cast<std::size_t>(capacity));
    ASSERT_EQ(LearnInspector::bass(*p).size(), static_cast<std::size_t>(capacity));
    // Asking for 882000 samples is accepted, and the recording then completes at 441000.
    ASSERT_TRUE(p->startLearnRecording(capacity * 2));
    feed(*p, s, 0, capacity + 5000, 4096);
    EXPECT_EQ(p->learnState(), 2);
    EXPECT_EQ(p->learnRecorded(), capacity);
    EXPECT_EQ(LearnInspector::kick(*p).back(), s.kickMono(static_cast<std::size_t>(1000 + capacity - 1)));
}

TEST(LearnRecording, NeverStartsWithoutAnAudibleSidechain)
{
    // 1 << 30 lies far beyond the 96000 samples, so both kick channels stay within 0.00001 of
    // zero.
    const auto s = makeSignals(96000, 1 << 30); // the kick never arrives
    auto quiet = prepared();
    auto none = preparedWithoutSidechain();
    for (auto* p : {quiet.get(), none.get()})
    {
        // Starting succeeds even without a sidechain bus: it arms the recording, which then stays
        // in state 1.
        ASSERT_TRUE(p->startLearnRecording(1000));
        feed(*p, s, 0, 96000, 512);
        EXPECT_EQ(p->learnState(), 1);
        EXPECT_EQ(p->learnRecorded(), 0);
    }
    // Loud bass does not start a recording without a sidechain either.
    const auto loud = makeSignals(4800, 0);
    // This processor is still armed from the loop above, so loud bass would be recorded here if it
    // could trigger the start.
    feed(*none, loud, 0, 4800, 512);
    EXPECT_EQ(none->learnRecorded(), 0);
}

TEST(LearnRecording, PrepareToPlayCancelsARecording)
{
    const auto s = makeSignals(20000, 100);
    auto p = prepared();
    ASSERT_TRUE(p->startLearnRecording(15000));
    // About 4900 of the 15000 samples are recorded by now, so the reset hits a recording in
    // progress.
    feed(*p, s, 0, 5000, 512);
    ASSERT_GT(p->learnRecorded(), 0);
    p->prepareToPlay(48000.0, 512);
    EXPECT_EQ(p->learnState(), 0);
    EXPECT_EQ(p->learnRecorded(), 0);
    // The first recorded sample was about 0.148, so a zero shows that the contents are cleared
    // along with the count.
    EXPECT_EQ(LearnInspector::kick(*p)[0], 0.0f);
    feed(*p, s, 5000, 15000, 512);
    EXPECT_EQ(p->learnRecorded(), 0) << "idle: nothing recorded after the reset";
}

TEST(LearnRecording, EarlyFinishAndCompletionExcludeEachOther)
{
    const auto s = makeSignals(40000, 100);

    // Finished early with something recorded: the audio path no longer writes or completes.
    auto early = prepared();
    ASSERT_TRUE(early->startLearnRecording(20000));
    feed(*early, s, 0, 5000, 512);
    const int recorded = early->learnRecorded();
    ASSERT_GT(recorded, 0);
    EXPECT_FALSE(early->startLearnRecording(100)) << "a recording is running";
    // The return value is the state reached: 2 when something was recorded, 0 when it was still
    // waiting, and -1 when the audio path had already completed it.
    EXPECT_EQ(early->finishLearnRecording(), 2);
    // These 35000 samples would be enough to reach the target of 20000, so an unchanged count
    // shows that the finish really stopped the writing.
    feed(*early, s, 5000, 35000, 512);
    EXPECT_EQ(early->learnState(), 2);
    EXPECT_EQ(early->learnRecorded(), recorded);

    // Completed by the audio path first: a late finish does nothing.
    auto done = prepared();
    ASSERT_TRUE(done->startLearnRecording(3000));
    feed(*done, s, 0, 5000, 512);
    ASSERT_EQ(done->learnState(), 2);
    EXPECT_EQ(done->finishLearnRecording(), -1);
    EXPECT_EQ(done->learnState(), 2);

    // Finished before the kick arrived: cancelled.
    auto waiting = prepared();
    ASSERT_TRUE(waiting->startLearnRecording(3000));
    EXPECT_EQ(waiting->finishLearnRecording(), 0);
    EXPECT_EQ(waiting->learnState(), 0);
    feed(*waiting, s, 0, 5000, 512);
    EXPECT_EQ(waiting->learnRecorded(), 0);
}

TEST(LearnRecording, RacingFinishAndCompletionLeaveOneConsistentOutcome)
{
    const auto s = makeSignals(48000, 0);
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; ++round)
    {
        auto p = prepared();
        // Between 4096 and 8191 samples, which the audio thread reaches after 64 to 128 blocks of
        // 64.
        const int target = 4096 + static_cast<int>(rng() % 4096);
        ASSERT_TRUE(p->startLearnRecording(target));
        std::thread audio([&] { feed(*p, s, 0, 48000, 64); });
        // The random delay of under 3 ms lets the finish land at different points of the recording
        // from round to round.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        const int finished = p->finishLearnRecording();
        // The outcome is read after the join, when no more blocks can arrive to change it.
        audio.join();
        SCOPED_TRACE(round);
        if (finished == -1)
        {
            EXPECT_EQ(p->learnState(), 2);
            EXPECT_EQ(p->learnRecorded(), target) << "the audio path completed it";
        }
        else
        {
            EXPECT_EQ(p->learnState(), finished) << "the audio path did not override the finish";
        }
        EXPECT_LE(p->learnRecorded(), target);
    }
}

TEST(LearnRecording, CopyIsWholeWhileTheHostChangesTheRate)
{
    // A host may call prepareToPlay from its own thread while the editor copies a finished recording on
    // the message thread. Whatever the order, the copy holds the whole recording and the rate it was
    // made at, or nothing at all; the buffers never change or move under it.
    // Long recordings keep each copy in flight for a while, so that it overlaps the host's reset.
    constexpr int kickFrom = 1000, target = 600000;
    const auto s = makeSignals(kickFrom + target + 4096, kickFrom);
    auto p = prepared();
    // Each rate differs from the one before it, also when the list wraps from 48000 to 96000, so a
    // copy reporting the new rate cannot pass for the old one. The 600000 samples fit at each
    // rate; the smallest capacity is 882000, at 44.1 kHz.
    const double rates[] = {96000.0, 48000.0, 44100.0, 48000.0};
    int whole = 0;
    for (int round = 0; round < 16; ++round)
    {
        const double recordedAt = p->sampleRate.load();
        ASSERT_TRUE(p->startLearnRecording(target));
        feed(*p, s, 0, kickFrom + target + 4096, 4096);
        ASSERT_EQ(p->learnState(), 2);

        std::atomic<bool> started{false}, done{false};
        std::thread host(
            [&]
            {
                started = true;
                p->prepareToPlay(rates[round % 4], 512);
                done = true;
            });
        while (!started.load())
            std::this_thread::yield();
        bool finished = false;
        do
        {
            // Read before the copy, so that the last pass is one that began after the reset had
            // ended.
            finished = done.load();
            std::vector<float> kick, bass;
            double rate = 0.0;
            // In a do-while, continue jumps to the condition, so a refused copy still ends the
            // loop once the host is done.
            if (!LearnInspector::copyRecording(*p, kick, bass, &rate))
                continue;
            ++whole;
            ASSERT_EQ(rate, recordedAt);
            ASSERT_EQ(kick.size(), static_cast<std::size_t>(target));
            ASSERT_EQ(bass.size(), static_cast<std::size_t>(target));
            for (int r = 0; r < target; ++r)
            {
                const auto i = static_cast<std::size_t>(kickFrom + r);
                ASSERT_EQ(kick[static_cast<std::size_t>(r)], s.kickMono(i)) << "round " << round << ", " << r;
                ASSERT_EQ(bass[static_cast<std::size_t>(r)], s.bassMono(i)) << "round " << round << ", " << r;
            }
        } while (!finished);
        host.join();
        EXPECT_EQ(p->learnState(), 0);
        EXPECT_EQ(p->sampleRate.load(), rates[round % 4]);
    }
    // Without at least one successful copy the checks inside the loop would have tested nothing.
    EXPECT_GT(whole, 0);
}
} // namespace
