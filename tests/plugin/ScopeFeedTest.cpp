// The processor's scope feed: what the capture buffer holds, and where, after the audio path ran.
#include "plugin/LearnInspector.h"
#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
// An input sample with index i is read from the scope's input rings at position i + 6481, so input
// 0 lies at 6481. The tests use this as an exact offset, and a change to the processor's delay at
// 48 kHz has to be matched here.
constexpr int latency48k = 6481;

// Stereo bass and a stereo kick that starts at kickAt and then repeats every 250 ms.
struct Signals
{
    std::vector<float> bassL, bassR, kickL, kickR;

    // Both vectors pairs are built for 48 kHz and hold exactly n samples, so a caller must not
    // feed past n. The kick channels are zero before kickAt, and from there a new hit starts every
    // 12000 samples.
    Signals(int n, int kickAt)
    {
        for (int i = 0; i < n; ++i)
        {
            const double t = i / 48000.0;
            bassL.push_back(float(0.4 * std::sin(2 * pi * 55.0 * t)));
            bassR.push_back(float(0.3 * std::sin(2 * pi * 55.0 * t + 0.4)));
            float k = 0.0f;
            if (i >= kickAt)
            {
                const double tk = std::fmod((i - kickAt) / 48000.0, 0.25);
                k = float(0.9 * std::exp(-tk * 18.0) *
                          std::sin(2 * pi * (50.0 + 80.0 * std::exp(-tk * 40.0)) * tk));
            }
            kickL.push_back(k);
            kickR.push_back(0.5f * k);
        }
    }

    // The tests compare this with the captured samples for exact equality, so the sum and the
    // division stay in float; another form of the average could round differently and fail.
    float kickMono(std::int64_t i) const { return (kickL[size_t(i)] + kickR[size_t(i)]) / 2.0f; }
    float bassMono(std::int64_t i) const { return (bassL[size_t(i)] + bassR[size_t(i)]) / 2.0f; }
};

// Bypass is switched on before prepareToPlay, so it already holds for the first block. The 1.0 is
// the normalised value that setValueNotifyingHost expects.
std::unique_ptr<TarnelProcessor> prepared(bool bypass = false)
{
    auto p = std::make_unique<TarnelProcessor>();
    if (bypass)
        p->apvts.getParameter("bypass")->setValueNotifyingHost(1.0f);
    // JUCE's prepareToPlay callback does not store the rate and block size in the base class, so
    // they are set separately first, as a host wrapper would do.
    p->setRateAndBufferSizeDetails(48000.0, 512);
    p->prepareToPlay(48000.0, 512);
    return p;
}

// Plays samples from to from + count in host blocks, the last one shorter if count is no multiple
// of block: 10000 samples in blocks of 512 end with one of 272. The processed audio is dropped;
// what counts is the state left in the processor, so successive calls must continue where the last
// one stopped.
void feed(TarnelProcessor& p, const Signals& s, int from, int count, int block)
{
    juce::AudioBuffer<float> buffer(4, block);
    juce::MidiBuffer midi;
    for (int o = from; o < from + count; o += block)
    {
        const int k = std::min(block, from + count - o);
        buffer.setSize(4, k, false, false, true);
        // All four channels are copied again for each block because processBlock works in place.
        // Channels 0 and 1 are the bass, 2 and 3 the kick.
        buffer.copyFrom(0, 0, s.bassL.data() + o, k);
        buffer.copyFrom(1, 0, s.bassR.data() + o, k);
        buffer.copyFrom(2, 0, s.kickL.data() + o, k);
        buffer.copyFrom(3, 0, s.kickR.data() + o, k);
        p.processBlock(buffer, midi);
    }
}

TEST(ScopeFeed, PrepareResetsTheBufferForTheHostRate)
{
    TarnelProcessor p;
    EXPECT_EQ(p.scopeBuffer.writePos.load(), 0);
    // Construction already counts as the first generation, at 48 kHz, and each prepareToPlay adds
    // one, even when the rate stays the same: 1, then 2, then 3 further down.
    EXPECT_EQ(p.scopeBuffer.generation.load(), 1);
    EXPECT_EQ(p.scopeBuffer.sampleRate.load(), 48000.0);

    p.setRateAndBufferSizeDetails(44100.0, 512);
    p.prepareToPlay(44100.0, 512);
    EXPECT_EQ(p.scopeBuffer.generation.load(), 2);
    EXPECT_EQ(p.scopeBuffer.sampleRate.load(), 44100.0);
    EXPECT_EQ(p.scopeBuffer.latency.load(), 5955);

    const Signals s(4800, 0);
    feed(p, s, 0, 4800, 480);
    EXPECT_EQ(p.scopeBuffer.writePos.load(), 4800);
    p.prepareToPlay(44100.0, 512);
    EXPECT_EQ(p.scopeBuffer.generation.load(), 3);
    EXPECT_EQ(p.scopeBuffer.writePos.load(), 0);
    EXPECT_EQ(p.scopeBuffer.kickAt(5955), 0.0f) << "old data cleared";
}

TEST(ScopeFeed, InputRingsRunLatencyAheadOfTheOutput)
{
    const Signals s(30000, 1000);
    auto p = prepared();
    // The host block is far larger than the 512 samples announced in prepared(), so the capture
    // has to stay continuous across the inner chunks.
    feed(*p, s, 0, 10000, 10000); // one host block: chunks of 4096, 4096 and 1808
    const auto& scope = p->scopeBuffer;
    EXPECT_EQ(scope.writePos.load(), 10000);
    // Output position t lines up with the input that entered latency samples earlier.
    for (std::int64_t i = 0; i < 10000; ++i)
    {
        ASSERT_EQ(scope.kickAt(i + latency48k), s.kickMono(i)) << i;
        ASSERT_EQ(scope.bassInAt(i + latency48k), s.bassMono(i)) << i;
    }
    EXPECT_EQ(scope.kickAt(10000 + latency48k), 0.0f) << "nothing beyond the block";

    // The second call goes on at sample 10000, and the write position adds up over blocks instead
    // of restarting: 10000 + 2 * 10000 = 30000.
    feed(*p, s, 10000, 20000, 10000);
    EXPECT_EQ(scope.writePos.load(), 30000);
}

TEST(ScopeFeed, BypassedOutputEqualsTheCapturedInput)
{
    const Signals s(48000, 2000);
    auto p = prepared(true);
    feed(*p, s, 0, 48000, 1000);
    const auto r = p->scopeBuffer.readable();
    // The whole second must still be readable, so the loop below compares from the very first
    // position, including the stretch before any delayed input comes out.
    ASSERT_EQ(r.first, 0);
    ASSERT_EQ(r.end, 48000);
    int nonZero = 0;
    for (std::int64_t t = r.first; t < r.end; ++t)
    {
        ASSERT_EQ(p->scopeBuffer.bassOutAt(t), p->scopeBuffer.bassInAt(t)) << t;
        nonZero += p->scopeBuffer.bassOutAt(t) != 0.0f;
    }
    // The first 6481 positions hold silence because of the delay, which leaves 48000 - 6481 =
    // 41519 that can carry bass. A bound of 40000 leaves room for single zero samples.
    EXPECT_GT(nonZero, 40000) << "the comparison saw real audio";
}

TEST(ScopeFeed, AFreshHitLiesAboutALatencyAheadOfTheWritePosition)
{
    constexpr int kickAt = 20000, block = 64;
    const Signals s(60000, kickAt);
    auto p = prepared();
    int o = 0;
    // Feeding single blocks stops right after the one that produced the hit, which limits the
    // detector's firing time to the last 64 samples. The bound on o ends the loop if no hit comes.
    while (p->core.hitCount.load() == 0 && o < 30000)
    {
        feed(*p, s, o, block, block);
        o += block;
    }
    ASSERT_EQ(p->core.hitCount.load(), 1);
    const std::int64_t position = p->core.hits[0].position.load();
    const std::int64_t w = p->scopeBuffer.writePos.load();
    const int preRoll = 96; // the detected onset is 2 ms before the detector fired
    // The detector fires at one of the inputs w - 64 to w - 1, and the hit's position is that
    // index minus 96 plus 6481. The distance to w is therefore between 6321 and 6384, which the
    // two checks enclose.
    EXPECT_LE(position - w, latency48k - preRoll - 1);
    EXPECT_GT(position - w, latency48k - preRoll - 1 - block);
    EXPECT_FALSE(p->scopeBuffer.readable().contains(position)) << "the reader has to wait for it";

    // Once written, the kick in the scope starts within a few ms of the hit's position.
    feed(*p, s, o, 10000, 512);
    ASSERT_TRUE(p->scopeBuffer.readable().contains(position));
    std::int64_t firstKick = 0;
    while (p->scopeBuffer.kickAt(firstKick) == 0.0f)
        ++firstKick;
    EXPECT_EQ(firstKick, kickAt + 1 + latency48k); // the kick starts at sin(0) = 0
    EXPECT_NEAR(double(position), double(firstKick), 0.005 * 48000.0);
}

TEST(ScopeFeed, WithoutEditorFeedsTheSoundIsTheSameAndNothingIsCaptured)
{
    const Signals s(48000, 2000);
    auto fed = prepared();
    TarnelProcessor unfed;
    // Cleared before prepareToPlay, so this instance is neither prepared nor run with the feeds
    // on.
    unfed.editorFeeds.store(false);
    unfed.setRateAndBufferSizeDetails(48000.0, 512);
    unfed.prepareToPlay(48000.0, 512);

    juce::AudioBuffer<float> a(4, 480), b(4, 480);
    juce::MidiBuffer midi;
    for (int o = 0; o < 48000; o += 480)
    {
        for (auto* buffer : {&a, &b})
        {
            buffer->copyFrom(0, 0, s.bassL.data() + o, 480);
            buffer->copyFrom(1, 0, s.bassR.data() + o, 480);
            buffer->copyFrom(2, 0, s.kickL.data() + o, 480);
            buffer->copyFrom(3, 0, s.kickR.data() + o, 480);
        }
        fed->processBlock(a, midi);
        unfed.processBlock(b, midi);
        // Only the two bass channels are compared. memcmp looks at the bits, so even a differing
        // sign of zero would count as a change in sound.
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ(std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch), 480 * sizeof(float)), 0) << o;
    }
    // Kick detection has to go on without the feeds, since the sound depends on it; this also
    // shows that the equal output was not just the result of an idle detector.
    EXPECT_GT(unfed.core.kickCount.load(), 0);
    EXPECT_EQ(unfed.scopeBuffer.writePos.load(), 0);
    EXPECT_EQ(unfed.scopeBuffer.kickAt(latency48k + 100), 0.0f);
    EXPECT_TRUE(LearnInspector::kick(unfed).empty());
    EXPECT_FALSE(unfed.startLearnRecording(4800)) << "no buffers to record into";
    EXPECT_EQ(fed->scopeBuffer.writePos.load(), 48000);
    EXPECT_GT(fed->sidechainLevel.load(), 0.0f);
    EXPECT_EQ(unfed.sidechainLevel.load(), 0.0f) << "the KICK light's level is an editor feed too";
}
} // namespace
