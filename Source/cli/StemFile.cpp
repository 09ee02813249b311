/*
 * Opens one audio file and turns each reason for refusing it into a full sentence. The checks go
 * from the path to readability, then to what the decoded header says, and source keeps a reader
 * only if all of them pass.
 */
#include "cli/StemFile.h"

namespace tcli
{

juce::Result StemFile::open(const juce::File& file, const juce::String& role,
                            juce::AudioFormatManager& formats)
{
    path = file;
    // Dropped before any check, so a failed reopen cannot leave the previous file's reader behind.
    source.reset();
    const auto what = "The " + role + " file " + file.getFullPathName();

    if (file.isDirectory())
        return juce::Result::fail(what + " is a folder, not an audio file.");
    if (!file.existsAsFile())
        return juce::Result::fail(what + " does not exist.");

    {
        // createReaderFor() gives only null on failure; this probe supplies the system's reason.
        juce::FileInputStream probe(file);
        if (probe.failedToOpen())
            return juce::Result::fail(what + " cannot be read (" + probe.getStatus().getErrorMessage() +
                                      ").");
    }

    source.reset(formats.createReaderFor(file));
    if (source == nullptr)
        return juce::Result::fail(what + " is not a WAV, AIFF, FLAC or Ogg Vorbis audio file.");

    // Negated so that a NaN rate, which fails both comparisons, is refused too.
    if (!(source->sampleRate >= minRate && source->sampleRate <= maxRate))
    {
        // Copied first, since reset() destroys the reader holding it.
        const auto rate = source->sampleRate;
        source.reset();
        return juce::Result::fail(what + " has a sample rate of " + juce::String(rate) + " Hz; rates from " +
                                  juce::String(minRate, 0) + " to " + juce::String(maxRate, 0) +
                                  " Hz are supported.");
    }
    if (source->lengthInSamples <= 0)
    {
        source.reset();
        return juce::Result::fail(what + " contains no audio (zero length).");
    }
    if (source->numChannels < 1 || source->numChannels > 2)
    {
        const auto n = source->numChannels;
        source.reset();
        return juce::Result::fail(what + " has " + juce::String(n) +
                                  " channels; only mono and stereo files can be rendered.");
    }
    return juce::Result::ok();
}

} // namespace tcli
