#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tcli
{

/** An output file that only appears when it is complete: everything is written to a hidden temporary
    file in the same folder, which commit() renames over the target. Destroying an uncommitted
    OutputFile deletes the temporary file, so a failed render never leaves a partial or truncated file. */
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /** Checks that target may be written: not a folder, its folder exists, it is none of the inputs
        (also through links), and it does not exist unless force. what names it in error sentences. */
    static juce::Result checkTarget(const juce::File& target, const juce::Array<juce::File>& inputs,
                                    bool force, const juce::String& what);

    /** Checks the extension and --float: .wav, .wave, .aif, .aiff, .flac or .ogg; float only for WAV. */
    static juce::Result checkAudioFormat(const juce::File& target, bool floatOutput);

    /** Describes the format that open() will write ("24-bit WAV", "32-bit float WAV", ...). */
    static juce::String describeAudioFormat(const juce::File& target, bool floatOutput);

    /** Opens an audio writer on a temporary file next to target. */
    juce::Result openAudio(const juce::File& target, double sampleRate, int channels, bool floatOutput);

    /** Opens a text stream on a temporary file next to target. */
    juce::Result openText(const juce::File& target);

    juce::AudioFormatWriter& audio() const { return *writer; }
    juce::OutputStream& text() const { return *stream; }

    /** Finishes the file (header, flush) and renames it over the target. */
    juce::Result commit();

    /** Deletes the temporary file now (also done by the destructor). */
    void discard();

private:
    /** Opens the hidden temporary file beside `file` that commit() renames into place. */
    juce::Result openTemporary(const juce::File& file);

    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temp;
    std::unique_ptr<juce::FileOutputStream> stream; // the file; outlives the writer that writes into it
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

} // namespace tcli
