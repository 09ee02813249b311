#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tcli
{

/** What a WAV (RIFF or RF64) or AIFF header declares, read with our own checked arithmetic before
    JUCE's reader sees the file. JUCE's readers trust the declared sizes: a data chunk longer than the
    file renders as silence for as long as it claims, and an RF64 length near the 64-bit limit overflows
    inside the reader. Other files (FLAC, Ogg, anything else) are left to JUCE: container is none. */
struct StemHeader
{
    enum class Container
    {
        none,
        wav,
        aiff
    };

    Container container = Container::none;

    /** Empty if the container is whole; otherwise what is wrong, as a phrase that follows
        "is truncated or damaged: " ("its header ends early"). */
    juce::String damage;

    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    /** WAV format tag (1 PCM, 3 float, or the sub-format of an extensible header); for AIFF 1 or 3 too,
        and 0 for a compression type JUCE cannot decode. */
    int coding = 0;

    /** Reads the header of file (size bytes on disk). Never reads more than the header. */
    static StemHeader read(juce::InputStream& file, std::uint64_t size);

    /** True when JUCE's WAV and AIFF readers decode this sample format (8, 16, 24 or 32-bit integers,
        32-bit float); anything else they leave unwritten or misread. */
    static bool decodable(int bitsPerSample, bool isFloat);
};

} // namespace tcli
