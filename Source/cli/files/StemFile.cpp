/*
 * Turns a path into an open audio source or a one-sentence error, through a chain of checks that
 * stops at the first failure. The raw header is examined before a decoder is created, then a
 * reader is chosen, and the same shape limits are applied again to what that reader reports. The
 * source stays set only when the whole chain passes, and callers must check the result first
 * because reader() dereferences it untested.
 */
#include "cli/files/StemFile.h"

#include "cli/files/PcmWavReader.h"
#include "cli/files/StemHeader.h"

namespace tcli
{

juce::Result StemFile::open(const juce::File& file, const juce::String& role,
                            juce::AudioFormatManager& formats)
{
    path = file;
    // Dropped before any check, so a failed reopen leaves channels() and length() at 0 rather than
    // describing the previous file.
    source.reset();
    const auto what = "The " + role + " file " + file.getFullPathName();

    if (file.isDirectory())
        return juce::Result::fail(what + " is a folder, not an audio file.");
    if (!file.existsAsFile())
        return juce::Result::fail(what + " does not exist.");

    // WAV and AIFF headers are checked against the file before JUCE's reader trusts them.
    StemHeader header;
    {
        juce::FileInputStream probe(file);
        if (probe.failedToOpen())
            return juce::Result::fail(what + " cannot be read (" + probe.getStatus().getErrorMessage() +
                                      ").");
        header = StemHeader::read(probe, static_cast<std::uint64_t>(file.getSize()));
    }
    if (header.damage.isNotEmpty())
        return juce::Result::fail(what + " is truncated or damaged: " + header.damage + ".");
    if (header.container != StemHeader::Container::none)
    {
        // Extensible WAV has already been resolved to its sub-format code here, and an AIFF-C
        // compression type that StemHeader does not list arrives as 0, so it is refused.
        if (header.coding != 1 && header.coding != 3)
            return juce::Result::fail(what + " uses an unsupported " +
                                      (header.container == StemHeader::Container::wav ? "WAV" : "AIFF") +
                                      " sample coding (format " + juce::String(header.coding) +
                                      "); convert it to PCM or 32-bit float.");
        if (auto r =
                checkShape(what, header.sampleRate, header.channels, header.bitsPerSample, header.isFloat);
            r.failed())
            return r;
    }

    // WAV samples are read by a faster reader of our own, to the same values; JUCE's reader for the rest.
    if (header.container == StemHeader::Container::wav)
        source = PcmWavReader::open(file);
    // Also the fallback for a WAV that PcmWavReader declines, not just for other formats.
    if (source == nullptr)
        source.reset(formats.createReaderFor(file));
    if (source == nullptr)
        return juce::Result::fail(what + " is not a WAV, AIFF, FLAC or Ogg Vorbis audio file.");

    // The same limits on what the reader itself reports; only WAV and AIFF readers decode raw samples.
    const bool raw = source->getFormatName() == "WAV file" || source->getFormatName() == "AIFF file";
    // Compressed formats pass a fixed 32-bit integer shape, so a 20-bit FLAC is accepted where a
    // 20-bit WAV is refused.
    auto r =
        checkShape(what, source->sampleRate, static_cast<int>(source->numChannels),
                   raw ? static_cast<int>(source->bitsPerSample) : 32, raw && source->usesFloatingPointData);
    // Tested only after the shape passes, so a shape error is not replaced by this message.
    if (r.wasOk() && source->lengthInSamples <= 0)
        r = juce::Result::fail(what + " contains no audio (zero length).");
    if (r.failed())
        source.reset();
    return r;
}

juce::Result StemFile::checkShape(const juce::String& what, double rate, int channels, int bits, bool isFloat)
{
    // Negating the range test makes a NaN rate fail too; the -1 that StemHeader gives for an
    // infinite or NaN AIFF rate also ends here.
    if (!(rate >= minRate && rate <= maxRate))
        return juce::Result::fail(what + " has a sample rate of " + juce::String(rate) + " Hz; rates from " +
                                  juce::String(minRate, 0) + " to " + juce::String(maxRate, 0) +
                                  " Hz are supported.");
    if (channels < 1 || channels > 2)
        return juce::Result::fail(what + " has " + juce::String(channels) +
                                  " channels; only mono and stereo files can be rendered.");
    if (!StemHeader::decodable(bits, isFloat))
        return juce::Result::fail(what + " holds " + juce::String(bits) + "-bit " +
                                  (isFloat ? "float" : "integer") +
                                  " samples, which cannot be read; use 8, 16, 24 or 32-bit integer or 32-bit "
                                  "float samples.");
    return juce::Result::ok();
}

} // namespace tcli
