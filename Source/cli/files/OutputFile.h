#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tcli
{

/** An output file that only appears when it is complete: everything is written to a hidden temporary
    file in the same folder (a short name of its own), which commit() renames over the target in one step.
    Only a regular file is ever replaced. Destroying an uncommitted OutputFile deletes the temporary file,
    so a failed render never leaves a partial or truncated file. */
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /** Checks that target may be written: not a folder, its folder exists, it is none of the inputs
        (also through links), it is nothing but a regular file (not a device, FIFO, socket or link, even
        with force), and it does not exist unless force. what names it in error sentences. */
    static juce::Result checkTarget(const juce::File& target, const juce::Array<juce::File>& inputs,
                                    bool force, const juce::String& what);

    /** Checks the extension and --float: .wav, .wave, .aif, .aiff, .flac or .ogg; float only for WAV. */
    static juce::Result checkAudioFormat(const juce::File& target, bool floatOutput);

    /** Describes the format that open() will write ("24-bit WAV", "32-bit float WAV", ...). */
    static juce::String describeAudioFormat(const juce::File& target, bool floatOutput);

    /** An audio output planned before anything is written: whether its name and --float make a format
        (a mistake of the command line), whether the target may be written (checkTarget, named "output
        file"), and the format's description. */
    struct AudioPlan
    {
        juce::Result format = juce::Result::ok();
        juce::Result target = juce::Result::ok();
        juce::String description;
    };

    /** Plans the output in one step: checkAudioFormat, checkTarget and describeAudioFormat. Nothing is
        written, so the caller may report each result when its turn comes. */
    static AudioPlan planAudio(const juce::File& target, bool floatOutput,
                               const juce::Array<juce::File>& inputs, bool force);

    /** Opens an audio writer on a temporary file next to target (named "output file" in errors). With the
        number of frames that will be written (or more), a WAV gets the faster PcmWavWriter where it
        writes the same bytes as JUCE's writer. */
    juce::Result openAudio(const juce::File& target, double sampleRate, int channels, bool floatOutput,
                           juce::int64 frames = -1);

    /** Opens a text stream on a temporary file next to target (named "report file" in errors). */
    juce::Result openText(const juce::File& target);

    /** Opens a stream for any content on a temporary file next to target; what names it in errors. */
    juce::Result openData(const juce::File& target, const juce::String& what);

    juce::AudioFormatWriter& audio() const { return *writer; }
    juce::OutputStream& text() const { return *stream; }
    juce::OutputStream& data() const { return *stream; }

    /** Finishes the temporary file (header, flush) without putting it in place; on failure it is
        deleted. Lets several files be finished before any of them is committed. */
    juce::Result finish();

    /** Finishes the file if not yet done and renames it over the target, unless the target has become
        something other than a regular file since. */
    juce::Result commit();

    /** Deletes the temporary file now (also done by the destructor). */
    void discard();

private:
    /** Opens the hidden temporary file beside `file` that commit() renames into place. */
    juce::Result openTemporary(const juce::File& file);

    juce::File target;
    juce::String what;
    juce::File tempFile;                            // empty once committed or discarded
    std::unique_ptr<juce::FileOutputStream> stream; // the file; outlives the writer that writes into it
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

} // namespace tcli
