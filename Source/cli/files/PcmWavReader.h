#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace tcli
{

/** Reads a PCM or float WAV file's samples exactly as JUCE's WAV reader does, value for value, but in
    large reads with unpacking loops that vectorise. JUCE's reader fetches 5760 bytes per system call and
    converts sample by sample through its generic converters, which cost a render more than writing and
    metering together.

    The header is never interpreted here: JUCE's own WAV parser decides the format, the length and where
    the samples start, so every file reads as it did through JUCE. Reading past the end of the data, or a
    file cut short, gives zeros, as with JUCE. */
class PcmWavReader : public juce::AudioFormatReader
{
public:
    /** A reader for file, or null if JUCE's WAV reader does not take it or it holds no samples. */
    static std::unique_ptr<PcmWavReader> open(const juce::File& file);

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    PcmWavReader(std::unique_ptr<juce::FileInputStream> stream, const juce::AudioFormatReader& details,
                 juce::int64 dataStart);

    /** Unpacks frames frames of bytes into the channels, as 32-bit integers (float bits for float data). */
    void unpack(int* const* dest, int numDest, int offset, int frames) const noexcept;

    const juce::int64 dataStart;
    const int frameBytes;
    std::vector<unsigned char> bytes; // one read's worth, plus slack for 4-byte loads of 3-byte samples
};

} // namespace tcli
