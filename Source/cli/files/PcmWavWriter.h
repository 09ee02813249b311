#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace tcli
{

/** Writes the renderer's WAV outputs, 24-bit or 32-bit float, mono or stereo, byte for byte as JUCE's WAV
    writer does (the same header with its padding chunk, the same sample conversion), but packing samples
    in loops that vectorise: JUCE's generic converters cost a render about as much as the file system does.

    Only files whose data stays below 4 GiB are written here: beyond that JUCE switches to an RF64 header,
    so create() refuses them and JUCE's writer is used instead. Like JUCE's writer, it seeks back to the
    header when destroyed, so the stream must be seekable. */
class PcmWavWriter : public juce::AudioFormatWriter
{
public:
    /** A writer into out (which it then owns), or null (out left alone) for a shape this class does not
        write: bits other than 24 or 32 (float), a channel count other than 1 or 2, or more than
        maxFrames frames. */
    static std::unique_ptr<PcmWavWriter> create(juce::OutputStream* out, double sampleRate, int channels,
                                                int bits, juce::int64 maxFrames);

    ~PcmWavWriter() override;

    /** 32-bit integers (float bits for float output), as AudioFormatWriter::write takes them. */
    bool write(const int** samples, int numSamples) override;

    /** Writes float samples, converted as AudioFormatWriter::writeFromFloatArrays converts them; adds the
        samples beyond full scale (magnitude over 1) to beyondFullScale. */
    bool writeFloats(const float* const* channels, int numSamples, juce::int64& beyondFullScale);

    /** The data size up to which this writer's RIFF header is the one JUCE writes. */
    static constexpr juce::uint64 maxDataBytes = 0xffffffffull - 1024;

private:
    PcmWavWriter(juce::OutputStream* out, double sampleRate, int channels, int bits);

    bool writeBlock(int numSamples);
    juce::uint64 dataBytes() const { return static_cast<juce::uint64>(frameBytes) * framesWritten; }
    void writeHeader();

    const int frameBytes;
    juce::int64 headerPosition = 0;
    juce::uint64 framesWritten = 0;
    bool failed = false;
    std::vector<int> fixed;            // one channel after another, for the 24-bit conversion
    std::vector<unsigned char> packed; // interleaved bytes, plus slack for 4-byte stores of 3-byte samples
};

} // namespace tcli
