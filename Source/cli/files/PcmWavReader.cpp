#include "cli/files/PcmWavReader.h"

#include "cli/files/Pcm24.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tcli
{
namespace
{
// JUCE keeps what its WAV parser found (where the samples start, the size of a frame) in protected members
// of its memory-mapped reader. Member pointers named through a derived class read them, so the file is
// parsed by JUCE's code alone and can never be read differently from JUCE's reader.
struct ParsedLayout : juce::MemoryMappedAudioFormatReader
{
    static juce::int64 dataStart(const juce::MemoryMappedAudioFormatReader& r)
    {
        return r.*(&ParsedLayout::dataChunkStart);
    }
    static int frameBytes(const juce::MemoryMappedAudioFormatReader& r)
    {
        return r.*(&ParsedLayout::bytesPerFrame);
    }
};

constexpr int bytesPerRead = 1 << 17;
constexpr int slack = 4; // a 3-byte sample is loaded as 4 bytes

// One channel of interleaved little-endian samples to the 32-bit values JUCE's converters give: the sample
// in the top bits (8-bit WAV is unsigned, offset by 128), or the float's bits unchanged.
template <int width> void unpackChannel(const unsigned char* src, int stride, int* dest, int frames) noexcept
{
    for (int j = 0; j < frames; ++j)
    {
        const unsigned char* s = src + static_cast<std::ptrdiff_t>(j) * stride;
        std::uint32_t v = 0;
        if constexpr (width == 1)
            v = static_cast<std::uint32_t>(s[0] ^ 0x80u) << 24;
        else if constexpr (width == 2)
        {
            std::uint16_t h;
            std::memcpy(&h, s, 2);
            v = static_cast<std::uint32_t>(h) << 16;
        }
        else if constexpr (width == 3)
        {
            std::memcpy(&v, s, 4);
            v <<= 8;
        }
        else
            std::memcpy(&v, s, 4);
        dest[j] = static_cast<int>(v);
    }
}
} // namespace

std::unique_ptr<PcmWavReader> PcmWavReader::open(const juce::File& file)
{
#if JUCE_BIG_ENDIAN
    juce::ignoreUnused(file);
    return nullptr; // the unpacking below reads little-endian words directly
#else
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> parsed(
        juce::WavAudioFormat().createMemoryMappedReader(file));
    if (parsed == nullptr || parsed->lengthInSamples <= 0 || parsed->numChannels < 1)
        return nullptr;
    const auto bits = static_cast<int>(parsed->bitsPerSample);
    const bool known =
        parsed->usesFloatingPointData ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const int frameBytes = ParsedLayout::frameBytes(*parsed);
    if (!known || frameBytes != static_cast<int>(parsed->numChannels) * (bits / 8) ||
        frameBytes > bytesPerRead)
        return nullptr;

    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (stream->failedToOpen())
        return nullptr;
    return std::unique_ptr<PcmWavReader>(
        new PcmWavReader(std::move(stream), *parsed, ParsedLayout::dataStart(*parsed)));
#endif
}

PcmWavReader::PcmWavReader(std::unique_ptr<juce::FileInputStream> stream,
                           const juce::AudioFormatReader& details, juce::int64 start)
    : juce::AudioFormatReader(stream.release(), "WAV file"), dataStart(start),
      frameBytes(static_cast<int>(details.numChannels * details.bitsPerSample / 8)),
      bytes(static_cast<std::size_t>(bytesPerRead - bytesPerRead % frameBytes + slack))
{
    sampleRate = details.sampleRate;
    bitsPerSample = details.bitsPerSample;
    lengthInSamples = details.lengthInSamples;
    numChannels = details.numChannels;
    usesFloatingPointData = details.usesFloatingPointData;
    metadataValues = details.metadataValues;
}

bool PcmWavReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                               juce::int64 startSampleInFile, int numSamples)
{
    clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer,
                                      startSampleInFile, numSamples, lengthInSamples);
    if (numSamples <= 0)
        return true;
    if (!input->setPosition(dataStart + startSampleInFile * frameBytes))
        return false;

    const int framesPerRead = (static_cast<int>(bytes.size()) - slack) / frameBytes;
    while (numSamples > 0)
    {
        const int frames = std::min(numSamples, framesPerRead);
        const int wanted = frames * frameBytes;
        const int got = std::max(0, input->read(bytes.data(), wanted));
        // A file cut short reads as silence from where it ends, as it does through JUCE.
        std::fill(bytes.begin() + got, bytes.begin() + wanted + slack, static_cast<unsigned char>(0));
        unpack(destChannels, numDestChannels, startOffsetInDestBuffer, frames);
        startOffsetInDestBuffer += frames;
        numSamples -= frames;
    }
    return true;
}

void PcmWavReader::unpack(int* const* dest, int numDest, int offset, int frames) const noexcept
{
    const int width = static_cast<int>(bitsPerSample) / 8;
    const int channels = static_cast<int>(numChannels);
    if (width == 3 && channels <= 2 && numDest == channels && dest[0] != nullptr &&
        dest[channels - 1] != nullptr) // the usual case, in vector steps
    {
        Pcm24::unpack(bytes.data(), channels, dest[0] + offset, dest[channels - 1] + offset, frames);
        return;
    }
    for (int c = 0; c < numDest; ++c)
    {
        if (dest[c] == nullptr)
            continue;
        int* d = dest[c] + offset;
        if (c >= channels)
        {
            std::fill_n(d, frames, 0);
            continue;
        }
        const unsigned char* s = bytes.data() + c * width;
        switch (width)
        {
        case 1:
            unpackChannel<1>(s, frameBytes, d, frames);
            break;
        case 2:
            unpackChannel<2>(s, frameBytes, d, frames);
            break;
        case 3:
            unpackChannel<3>(s, frameBytes, d, frames);
            break;
        default:
            unpackChannel<4>(s, frameBytes, d, frames);
            break;
        }
    }
}

} // namespace tcli
