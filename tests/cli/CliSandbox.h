/*
 * Holds a folder in the system's temporary directory, created on construction and deleted with all
 * its contents on destruction. Audio goes in through write, which returns the full path to put on
 * a command line, and comes back through read. The run method calls the app object directly and
 * can hand it a cancel flag, while runBinary goes through the shell and captures the output in
 * files. Both return the exit code and the two text streams in a RunResult.
 */
#pragma once

// A scratch folder for renderer tests, with helpers to write and read audio files and to run the
// renderer in-process (through RenderApp) or as the installed binary.

#include "cli/RenderApp.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

// One vector per channel. When read cannot open a file the defaults stay: no channels, rate 0,
// length 0.
struct AudioData
{
    std::vector<std::vector<float>> channels;
    double rate = 0.0;
    int bits = 0;
    juce::int64 length() const { return channels.empty() ? 0 : juce::int64(channels[0].size()); }
};

struct RunResult
{
    int code = -1;
    std::string out, err;
};

class CliSandbox
{
public:
    CliSandbox()
        : dir(juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getNonexistentChildFile("tarnel-cli-test", "", false))
    {
        dir.createDirectory();
    }
    ~CliSandbox() { dir.deleteRecursively(); }
    // A copy would share the folder, and the first destructor to run would delete it under the
    // other.
    CliSandbox(const CliSandbox&) = delete;
    CliSandbox& operator=(const CliSandbox&) = delete;

    juce::String path(const juce::String& name) const { return dir.getChildFile(name).getFullPathName(); }
    const juce::File& folder() const { return dir; }

    /** Writes channels (equal lengths) as WAV (bits 16, 24 or 32 = float) or by extension. */
    juce::String write(const juce::String& name, const std::vector<std::vector<float>>& channels,
                       double rate = 48000.0, int bits = 32) const
    {
        const auto file = dir.getChildFile(name);
        // FileOutputStream continues at the end of an existing file, so an old one has to go
        // first.
        file.deleteFile();
        std::unique_ptr<juce::AudioFormat> format;
        const auto ext = file.getFileExtension().toLowerCase();
        if (ext == ".aiff" || ext == ".aif")
            format = std::make_unique<juce::AiffAudioFormat>();
        else if (ext == ".flac")
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        auto stream = std::make_unique<juce::FileOutputStream>(file);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format->createWriterFor(stream.get(), rate, static_cast<unsigned>(channels.size()), bits, {}, 0));
        if (writer == nullptr)
            return {};
        // The writer owns the stream only once it has been created. Releasing after the null check
        // leaves the unique_ptr to delete the stream when creation fails.
        stream.release();
        std::vector<const float*> ptrs;
        for (const auto& c : channels)
            ptrs.push_back(c.data());
        writer->writeFromFloatArrays(ptrs.data(), int(ptrs.size()),
                                     int(channels.empty() ? 0 : channels[0].size()));
        // The writer is destroyed on the way out, which completes the header and closes the file
        // before the caller can use the path.
        return file.getFullPathName();
    }

    static AudioData read(const juce::String& path)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        AudioData d;
        std::unique_ptr<juce::AudioFormatReader> r(formats.createReaderFor(juce::File(path)));
        if (r == nullptr)
            return d;
        d.rate = r->sampleRate;
        d.bits = int(r->bitsPerSample);
        // Every channel gets its full length before the pointers are taken, so the vectors no
        // longer move.
        d.channels.assign(r->numChannels, std::vector<float>(size_t(r->lengthInSamples)));
        std::vector<float*> ptrs;
        for (auto& c : d.channels)
            ptrs.push_back(c.data());
        r->read(ptrs.data(), int(ptrs.size()), 0, int(r->lengthInSamples));
        return d;
    }

    /** Runs the renderer in this process with the given arguments. */
    static RunResult run(const juce::StringArray& args, const std::atomic<bool>* cancel = nullptr)
    {
        std::ostringstream out, err;
        tcli::RenderApp app(out, err);
        app.setCancelFlag(cancel);
        RunResult r;
        r.code = app.run(args);
        r.out = out.str();
        r.err = err.str();
        return r;
    }

    /** Runs the built tarnel-render binary; stdout and stderr are captured separately. */
    RunResult runBinary(const juce::StringArray& args) const
    {
        juce::String command = juce::String(TARNEL_RENDER_BINARY).quoted();
        // Single quotes make the shell pass spaces and characters such as $ through unchanged.
        for (const auto& a : args)
            command << " " << a.quoted('\'');
        const auto outFile = dir.getChildFile(".stdout"), errFile = dir.getChildFile(".stderr");
        command << " >" << outFile.getFullPathName().quoted('\'') << " 2>"
                << errFile.getFullPathName().quoted('\'');
        const int status = std::system(command.toRawUTF8());
        RunResult r;
        // A wait status of 256 means exit code 1; anything but a normal exit gives -1.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = outFile.loadFileAsString().toStdString();
        r.err = errFile.loadFileAsString().toStdString();
        // The capture files go before returning, so listing() does not show them.
        outFile.deleteFile();
        errFile.deleteFile();
        return r;
    }

    /** Names of the files in the folder, hidden ones included. */
    juce::StringArray listing() const
    {
        juce::StringArray names;
        for (const auto& f :
             dir.findChildFiles(juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            names.add(f.getFileName());
        // Directory order is not fixed; sorting lets two listings be compared directly.
        names.sort(false);
        return names;
    }

private:
    juce::File dir;
};
