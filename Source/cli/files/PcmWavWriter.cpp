#include "cli/files/PcmWavWriter.h"

#include "cli/files/Pcm24.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tcli
{
namespace
{
constexpr int slack = 4;

int chunkName(const char* name) noexcept
{
    return static_cast<int>(juce::ByteOrder::littleEndianInt(name));
}

// AudioFormatWriter's float-to-integer conversion (full scale INT_MAX, clipped at +-1, rounded as roundToInt
// does), branch-free so that it vectorises. Returns how many samples were beyond full scale.
juce::int64 toFixed(const float* src, int* dest, int n) noexcept
{
    constexpr int top = std::numeric_limits<int>::max();
    constexpr int bottom = std::numeric_limits<int>::min();
    for (int j = 0; j < n; ++j)
    {
        // roundToInt's rounding: the low word of the double after adding 1.5 * 2^52.
        const double x = src[j];
        const double shifted = top * x + 6755399441055744.0;
        std::uint64_t bits;
        std::memcpy(&bits, &shifted, sizeof bits);
        const int rounded = static_cast<int>(static_cast<std::uint32_t>(bits));
        const int low = -static_cast<int>(x <= -1.0);
        const int high = -static_cast<int>(x >= 1.0);
        dest[j] = (rounded & ~(low | high)) | (bottom & low) | (top & high);
    }
    int over = 0; // a pass of its own: counted in the loop above, the conversion no longer vectorises
    for (int j = 0; j < n; ++j)
        over += std::abs(src[j]) > 1.0f ? 1 : 0;
    return over;
}
} // namespace

std::unique_ptr<PcmWavWriter> PcmWavWriter::create(juce::OutputStream* out, double sampleRate, int channels,
                                                   int bits, juce::int64 maxFrames)
{
#if JUCE_BIG_ENDIAN
    juce::ignoreUnused(out, sampleRate, channels, bits, maxFrames);
    return nullptr; // the packing below stores little-endian words directly
#else
    if (out == nullptr || (bits != 24 && bits != 32) || channels < 1 || channels > 2 || maxFrames < 0 ||
        static_cast<juce::uint64>(maxFrames) > maxDataBytes / static_cast<juce::uint64>(channels * bits / 8))
        return nullptr;
    return std::unique_ptr<PcmWavWriter>(new PcmWavWriter(out, sampleRate, channels, bits));
#endif
}

PcmWavWriter::PcmWavWriter(juce::OutputStream* out, double rate, int channels, int bits)
    : juce::AudioFormatWriter(out, "WAV file", rate, static_cast<unsigned int>(channels),
                              static_cast<unsigned int>(bits)),
      frameBytes(channels * bits / 8)
{
    usesFloatingPointData = bits == 32;
    headerPosition = output->getPosition();
    writeHeader();
}

PcmWavWriter::~PcmWavWriter()
{
    writeHeader();
}

bool PcmWavWriter::write(const int** samples, int numSamples)
{
    if (failed)
        return false;
    if (numSamples <= 0)
        return true;
    const auto channels = static_cast<int>(numChannels);
    packed.resize(static_cast<std::size_t>(numSamples) * static_cast<std::size_t>(frameBytes) + slack);
    unsigned char* d = packed.data();
    if (bitsPerSample == 24)
        Pcm24::pack(samples[0], samples[channels - 1], channels, d, numSamples);
    else
        for (int j = 0; j < numSamples; ++j)
            for (int c = 0; c < channels; ++c)
                std::memcpy(d + static_cast<std::ptrdiff_t>(j) * frameBytes + 4 * c, samples[c] + j, 4);
    return writeBlock(numSamples);
}

bool PcmWavWriter::writeFloats(const float* const* channels, int numSamples, juce::int64& beyondFullScale)
{
    if (numSamples <= 0)
        return !failed;
    const auto count = static_cast<int>(numChannels);
    const int* ints[2] = {};
    if (usesFloatingPointData)
    {
        for (int c = 0; c < count; ++c)
        {
            ints[c] = reinterpret_cast<const int*>(channels[c]);
            beyondFullScale += std::count_if(channels[c], channels[c] + numSamples,
                                             [](float x) { return std::abs(x) > 1.0f; });
        }
        return write(ints, numSamples);
    }
    fixed.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(numSamples));
    for (int c = 0; c < count; ++c)
    {
        int* dest = fixed.data() + static_cast<std::ptrdiff_t>(c) * numSamples;
        beyondFullScale += toFixed(channels[c], dest, numSamples);
        ints[c] = dest;
    }
    return write(ints, numSamples);
}

bool PcmWavWriter::writeBlock(int numSamples)
{
    const auto bytes = static_cast<std::size_t>(numSamples) * static_cast<std::size_t>(frameBytes);
    if (dataBytes() + bytes > maxDataBytes || !output->write(packed.data(), bytes))
    {
        // As JUCE's writer does: try to leave a header that describes what did get written.
        writeHeader();
        failed = true;
        return false;
    }
    framesWritten += static_cast<juce::uint64>(numSamples);
    return true;
}

void PcmWavWriter::writeHeader()
{
    // JUCE's layout for a mono or stereo file without metadata below 4 GiB, field for field: RIFF, a JUNK
    // chunk that keeps room for an RF64 header, fmt, data; 104 bytes.
    const auto size = dataBytes();
    if ((size & 1) != 0) // pad to an even length
        output->writeByte(0);
    if (headerPosition != output->getPosition() && !output->setPosition(headerPosition))
        return;

    auto riffSize = static_cast<juce::int64>(4 + 8 + 40 + 8 + size + (size & 1) + (8 + 28));
    riffSize += riffSize & 1;

    output->writeInt(chunkName("RIFF"));
    output->writeInt(static_cast<int>(riffSize));
    output->writeInt(chunkName("WAVE"));
    output->writeInt(chunkName("JUNK"));
    output->writeInt(28 + 24);
    output->writeRepeatedByte(0, 28 + 24);
    output->writeInt(chunkName("fmt "));
    output->writeInt(16);
    output->writeShort(usesFloatingPointData ? 3 : 1);
    output->writeShort(static_cast<short>(numChannels));
    output->writeInt(static_cast<int>(sampleRate));
    output->writeInt(static_cast<int>(static_cast<double>(frameBytes) * sampleRate));
    output->writeShort(static_cast<short>(frameBytes));
    output->writeShort(static_cast<short>(bitsPerSample));
    output->writeInt(chunkName("data"));
    output->writeInt(static_cast<int>(size));
}

} // namespace tcli
