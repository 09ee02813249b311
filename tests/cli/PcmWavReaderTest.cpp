// The renderer's own WAV sample reader must give exactly what JUCE's WAV reader gives, for every sample
// format, header layout and read window, or rendered files would change.
#include "ByteBuilder.h"
#include "CliSandbox.h"

#include "cli/files/PcmWavReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
struct Layout
{
    const char* label;
    int formatTag; // 1 PCM, 3 float, 0xfffe extensible
    int channels;
    int bits;
    bool oddChunkFirst;   // an odd-sized unknown chunk (and its pad byte) before the data
    std::size_t frames;   // frames present
    std::size_t declared; // frames the data chunk declares (more than present: a file cut short)
};

// Every byte value appears in every position of a sample, so sign bits, the 8-bit offset and float
// specials (NaN, infinity, denormals) are all exercised.
std::string makeFile(const Layout& l)
{
    const int blockAlign = l.channels * l.bits / 8;
    Bytes fmt;
    fmt.le(std::uint64_t(l.formatTag), 2)
        .le(std::uint64_t(l.channels), 2)
        .le(44100, 4)
        .le(44100u * std::uint64_t(blockAlign), 4)
        .le(std::uint64_t(blockAlign), 2)
        .le(std::uint64_t(l.bits), 2);
    if (l.formatTag == 0xfffe)
        fmt.le(22, 2)
            .le(std::uint64_t(l.bits), 2)
            .le(0, 4)
            .le(1, 4) // KSDATAFORMAT_SUBTYPE_PCM
            .le(0, 2)
            .le(0x0010, 2)
            .le(0x719b3800aa000080ull, 8);

    Bytes w;
    w.tag("RIFF").le(0, 4).tag("WAVE").tag("fmt ").le(fmt.b.size(), 4);
    w.b += fmt.b;
    if (l.oddChunkFirst)
        w.tag("abcd").le(5, 4).zeros(6);
    w.tag("data").le(l.declared * std::size_t(blockAlign), 4);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < l.frames * std::size_t(blockAlign); ++i)
        w.b.push_back(char(random() & 0xff));
    const auto riff = std::uint64_t(w.b.size() - 8);
    for (int i = 0; i < 4; ++i)
        w.b[std::size_t(4 + i)] = char((riff >> (8 * i)) & 0xff);
    return w.b;
}

class PcmWavReaderMatchesJuce : public ::testing::TestWithParam<Layout>
{
};

TEST_P(PcmWavReaderMatchesJuce, SampleForSampleInEveryWindow)
{
    const auto& l = GetParam();
    CliSandbox box;
    const juce::File file(box.path("in.wav"));
    const auto bytes = makeFile(l);
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));

    const auto ours = tcli::PcmWavReader::open(file);
    std::unique_ptr<juce::AudioFormatReader> juces(
        juce::WavAudioFormat().createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(juces, nullptr);
    EXPECT_EQ(ours->getFormatName(), juces->getFormatName());
    EXPECT_EQ(ours->lengthInSamples, juces->lengthInSamples);
    EXPECT_EQ(ours->numChannels, juces->numChannels);
    EXPECT_EQ(ours->bitsPerSample, juces->bitsPerSample);
    EXPECT_EQ(ours->usesFloatingPointData, juces->usesFloatingPointData);
    EXPECT_EQ(ours->sampleRate, juces->sampleRate);

    const auto length = juces->lengthInSamples;
    struct Window
    {
        juce::int64 start;
        int count;
    };
    // Before the start, from the start, one read longer than the reader's buffer, across and beyond the
    // end, and a single sample.
    const Window windows[] = {{-7, 20},        {0, int(length)}, {1, 70000},
                              {length - 3, 9}, {length + 5, 4},  {length / 2, 1}};
    const int channels = int(juces->numChannels);
    for (const auto& w : windows)
        for (const int shape : {0, 1, 2})
        {
            const bool asFloat = shape != 1;
            SCOPED_TRACE(testing::Message() << "start " << w.start << ", " << w.count << " samples, "
                                            << (asFloat ? "float" : "int") << ", shape " << shape);
            // As many channels as the file has (float), or one more and, with two or more, the second
            // left out (int and float).
            const int dest = shape == 0 ? channels : channels + 1;
            std::vector<std::vector<int>> a(std::size_t(dest),
                                            std::vector<int>(std::size_t(w.count), 0x5a5a5a5a));
            auto b = a;
            std::vector<int*> pa, pb;
            for (int c = 0; c < dest; ++c)
            {
                const bool skip = shape != 0 && c == 1 && channels > 1;
                pa.push_back(skip ? nullptr : a[std::size_t(c)].data());
                pb.push_back(skip ? nullptr : b[std::size_t(c)].data());
            }
            bool okA = false, okB = false;
            if (asFloat)
            {
                okA = ours->read(reinterpret_cast<float* const*>(pa.data()), dest, w.start, w.count);
                okB = juces->read(reinterpret_cast<float* const*>(pb.data()), dest, w.start, w.count);
            }
            else
            {
                okA = ours->read(pa.data(), dest, w.start, w.count, false);
                okB = juces->read(pb.data(), dest, w.start, w.count, false);
            }
            EXPECT_EQ(okA, okB);
            for (int c = 0; c < dest; ++c)
                EXPECT_EQ(std::memcmp(a[std::size_t(c)].data(), b[std::size_t(c)].data(),
                                      a[std::size_t(c)].size() * sizeof(int)),
                          0)
                    << "channel " << c;
        }
}

INSTANTIATE_TEST_SUITE_P(Formats, PcmWavReaderMatchesJuce,
                         ::testing::Values(Layout{"u8_mono", 1, 1, 8, false, 50001, 50001},
                                           Layout{"i16_stereo", 1, 2, 16, false, 50001, 50001},
                                           Layout{"i24_mono_odd_chunk", 1, 1, 24, true, 50001, 50001},
                                           Layout{"i24_stereo", 1, 2, 24, false, 50001, 50001},
                                           Layout{"i24_three_channels", 1, 3, 24, true, 30000, 30000},
                                           Layout{"i32_stereo_extensible", 0xfffe, 2, 32, false, 40000,
                                                  40000},
                                           Layout{"f32_stereo", 3, 2, 32, true, 40000, 40000},
                                           Layout{"i24_stereo_cut_short", 1, 2, 24, false, 30000, 45000}),
                         [](const testing::TestParamInfo<Layout>& p) { return std::string(p.param.label); });

TEST(PcmWavReader, LeavesWhatItDoesNotReadToJuce)
{
    CliSandbox box;
    const auto aiff = box.write("tone.aiff", {std::vector<float>(100, 0.25f)}, 48000.0, 16);
    const auto empty = box.write("empty.wav", {std::vector<float>{}}, 48000.0, 24);
    const juce::File text(box.path("text.wav"));
    ASSERT_TRUE(text.replaceWithText("not audio"));
    for (const auto& path : {aiff, empty, text.getFullPathName(), box.path("missing.wav")})
        EXPECT_EQ(tcli::PcmWavReader::open(juce::File(path)), nullptr) << path;
}

} // namespace
