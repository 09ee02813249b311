#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tcli
{

/** One input stem opened for reading, checked to be usable: an existing, readable audio file of a
    format JUCE reads (WAV, AIFF, FLAC, Ogg Vorbis), with samples, one or two channels, a sane rate, a
    sample format the reader decodes, and (WAV, AIFF) no more audio declared than the file holds. */
class StemFile
{
public:
    /** role names the stem in error sentences ("bass", "kick"). */
    juce::Result open(const juce::File& file, const juce::String& role, juce::AudioFormatManager& formats);

    juce::AudioFormatReader& reader() const { return *source; }
    const juce::File& file() const { return path; }
    int channels() const { return source != nullptr ? static_cast<int>(source->numChannels) : 0; }
    double sampleRate() const { return source != nullptr ? source->sampleRate : 0.0; }
    juce::int64 length() const { return source != nullptr ? source->lengthInSamples : 0; }
    juce::String formatName() const { return source != nullptr ? source->getFormatName() : juce::String(); }

    static constexpr double minRate = 8000.0;
    static constexpr double maxRate = 768000.0;

private:
    /** The rate, channel and sample-format limits, as one sentence about what when they are not met. */
    static juce::Result checkShape(const juce::String& what, double rate, int channels, int bits,
                                   bool isFloat);

    juce::File path;
    std::unique_ptr<juce::AudioFormatReader> source;
};

} // namespace tcli
