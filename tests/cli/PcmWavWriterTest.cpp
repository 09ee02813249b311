// The renderer's own WAV writer must produce exactly the bytes JUCE's WAV writer produces, header and
// samples, whatever the lengths of the pieces written, or rendered files would change.
#include "cli/files/PcmWavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
// One file to be written by both writers. An empty list of pieces makes a file with a header and
// no samples.
struct WriterCase
{
    const char* label;
    int channels;
    int bits;                // 24, or 32 for float
    std::vector<int> pieces; // lengths of the successive writes
};

// Samples around every rounding and clipping edge: full scale, just inside and beyond it, half steps of
// the 24-bit grid, tiny values, infinities and NaN.
std::vector<float> testSignal(std::size_t n, unsigned seed)
{
    const float edges[] = {0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           0.99999994f,
                           -0.99999994f,
                           1.0000001f,
                           -1.5f,
                           0.5f / 8388608.0f,
                           -0.5f / 8388608.0f,
                           1.5f / 8388608.0f,
                           1e-30f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
    std::vector<float> x(n);
    // The first 15 samples are the edge values and the rest are random, about one in six of them
    // beyond full scale. A signal of one sample holds just 0.0.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = i < std::size(edges) ? edges[i] : wide(random);
    return x;
}

// Writes the signal piece by piece with one of the two writers and returns the finished file.
// Creation and the write call are all that differ between them, so a difference in the bytes comes
// from the writers.
juce::MemoryBlock writeWith(bool ours, const WriterCase& c, const std::vector<std::vector<float>>& signal)
{
    juce::MemoryBlock bytes;
    auto* stream = new juce::MemoryOutputStream(bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::int64_t frames = 0;
    // The renderer's writer is told the total number of frames when it is created, before any
    // sample is written.
    for (const int piece : c.pieces)
        frames += piece;
    if (ours)
        writer = tcli::PcmWavWriter::create(stream, 44100.0, c.channels, c.bits, frames);
    else
        writer.reset(
            juce::WavAudioFormat().createWriterFor(stream, 44100.0, unsigned(c.channels), c.bits, {}, 0));
    EXPECT_NE(writer, nullptr);
    if (writer == nullptr)
    {
        // Without a writer nobody has taken over the stream, so it is deleted here.
        delete stream;
        return {};
    }
    std::size_t at = 0;
    juce::int64 over = 0;
    for (const int piece : c.pieces)
    {
        // In mono both pointers lead to channel 0, so the array is filled whatever the channel
        // count.
        const float* ch[2] = {signal[0].data() + at, signal[std::size_t(c.channels - 1)].data() + at};
        if (ours)
            EXPECT_TRUE(static_cast<tcli::PcmWavWriter&>(*writer).writeFloats(ch, piece, over));
        else
            EXPECT_TRUE(writer->writeFromFloatArrays(ch, c.channels, piece));
        at += std::size_t(piece);
    }
    if (ours)
    {
        // The count runs on over all pieces and channels. Exactly 1.0 does not count and NaN
        // compares false, so the edge values add four per channel: 1.0000001, -1.5 and the two
        // infinities.
        juce::int64 expected = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (std::size_t i = 0; i < at; ++i)
                expected += std::abs(signal[std::size_t(ch)][i]) > 1.0f ? 1 : 0;
        EXPECT_EQ(over, expected);
    }
    // The stream is deleted along with the writer, which trims the memory block to the bytes
    // written. Returned earlier, the block could still carry spare capacity and an unfinished
    // header.
    writer.reset(); // writes the final header
    return bytes;
}

class PcmWavWriterMatchesJuce : public ::testing::TestWithParam<WriterCase>
{
};

// The two channels come from different seeds, so swapped or duplicated channels would show up as
// different bytes.
TEST_P(PcmWavWriterMatchesJuce, ByteForByte)
{
    const auto& c = GetParam();
    std::size_t total = 0;
    for (const int piece : c.pieces)
        total += std::size_t(piece);
    const std::vector<std::vector<float>> signal{testSignal(total, 1), testSignal(total, 2)};
    const auto ours = writeWith(true, c, signal);
    const auto juces = writeWith(false, c, signal);
    ASSERT_EQ(ours.getSize(), juces.getSize());
    EXPECT_TRUE(ours == juces);
}

// The 24-bit mono cases have an odd number of data bytes, 4103 * 3 = 12309 and 1 * 3 = 3, so the
// pad byte after the data chunk is compared too.
INSTANTIATE_TEST_SUITE_P(Shapes, PcmWavWriterMatchesJuce,
                         ::testing::Values(WriterCase{"i24_mono_odd_length", 1, 24, {1, 4095, 7}},
                                           WriterCase{"i24_stereo", 2, 24, {16384, 3, 5000}},
                                           WriterCase{"f32_mono", 1, 32, {333, 1}},
                                           WriterCase{"f32_stereo", 2, 32, {4096, 4097}},
                                           WriterCase{"i24_stereo_empty", 2, 24, {}},
                                           WriterCase{"i24_mono_one_sample", 1, 24, {1}}),
                         [](const testing::TestParamInfo<WriterCase>& p)
                         { return std::string(p.param.label); });

TEST(PcmWavWriter, LeavesToJuceWhatItDoesNotWriteAlike)
{
    // The third case asks for 838860800 frames of 6 bytes, about 5.03e9 bytes against the limit of
    // 4294967296. The last has a negative frame count.
    struct Refused
    {
        int channels, bits;
        juce::int64 frames;
    };
    // 16-bit, three channels, and a file whose data would pass 4 GiB (JUCE writes RF64 there).
    for (const auto& r : {Refused{2, 16, 100}, Refused{3, 24, 100}, Refused{2, 24, juce::int64(800) << 20},
                          Refused{1, 32, -1}})
    {
        // The stream lives on the stack, so a refusal has to leave it with the caller and not
        // delete it.
        juce::MemoryOutputStream stream;
        EXPECT_EQ(tcli::PcmWavWriter::create(&stream, 48000.0, r.channels, r.bits, r.frames), nullptr);
        EXPECT_EQ(stream.getDataSize(), 0u) << "nothing written when refused";
    }
}

} // namespace
