#include "cli/files/OutputFile.h"

#include "cli/files/PcmWavWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tcli
{
namespace
{
enum class Kind
{
    none,
    wav,
    aiff,
    flac,
    ogg
};

Kind kindOf(const juce::File& f)
{
    const auto ext = f.getFileExtension().toLowerCase();
    if (ext == ".wav" || ext == ".wave")
        return Kind::wav;
    if (ext == ".aif" || ext == ".aiff")
        return Kind::aiff;
    if (ext == ".flac")
        return Kind::flac;
    if (ext == ".ogg")
        return Kind::ogg;
    return Kind::none;
}

// Lets the audio writer own a stream while the file stream itself stays here, so that its final flush
// can be checked after the writer has written its header and gone.
class ForwardingStream : public juce::OutputStream
{
public:
    explicit ForwardingStream(juce::OutputStream& t) : target(t) {}
    void flush() override { target.flush(); }
    bool setPosition(juce::int64 pos) override { return target.setPosition(pos); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write(const void* data, size_t bytes) override { return target.write(data, bytes); }

private:
    juce::OutputStream& target;
};

bool samePlace(const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    std::error_code ec;
    const std::filesystem::path pa(a.getFullPathName().toStdString());
    const std::filesystem::path pb(b.getFullPathName().toStdString());
    if (std::filesystem::exists(pa, ec) && std::filesystem::exists(pb, ec))
        return std::filesystem::equivalent(pa, pb, ec);
    const auto ca = std::filesystem::weakly_canonical(pa, ec);
    const auto cb = std::filesystem::weakly_canonical(pb, ec);
    return !ec && ca == cb;
}

// What stands at path, if it is anything but a regular file ("a FIFO", ...); empty when it is a regular
// file or nothing. lstat, so a link is named as a link, not followed to what it points at.
juce::String irregular(const juce::File& file)
{
    struct stat st
    {
    };
    if (::lstat(file.getFullPathName().toRawUTF8(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    if (S_ISDIR(st.st_mode))
        return "a folder";
    return "not a file";
}

juce::Result notRegular(const juce::String& what, const juce::File& file, const juce::String& kind)
{
    return juce::Result::fail("The " + what + " " + file.getFullPathName() + " is " + kind +
                              ", not a regular file; give the name of a regular file.");
}
} // namespace

OutputFile::~OutputFile()
{
    discard();
}

juce::Result OutputFile::checkTarget(const juce::File& file, const juce::Array<juce::File>& inputs,
                                     bool force, const juce::String& what)
{
    const auto name = file.getFullPathName();
    for (const auto& in : inputs)
        if (samePlace(file, in))
            return juce::Result::fail("The " + what + " " + name + " is also an input; choose another name.");
    if (file.isDirectory())
        return juce::Result::fail("The " + what + " " + name + " is a folder; give a file name.");
    if (!file.getParentDirectory().isDirectory())
        return juce::Result::fail("The folder of the " + what + " " + name + " does not exist.");
    // Only a regular file may be replaced, with or without --force: renaming over a device or a pipe
    // would replace it with a plain file (as root, even /dev/null).
    if (const auto kind = irregular(file); kind.isNotEmpty())
        return notRegular(what, file, kind);
    if (file.exists() && !force)
        return juce::Result::fail("The " + what + " " + name +
                                  " already exists; add --force to overwrite it.");
    return juce::Result::ok();
}

juce::Result OutputFile::checkAudioFormat(const juce::File& file, bool floatOutput)
{
    const auto kind = kindOf(file);
    if (kind == Kind::none)
        return juce::Result::fail("The output file " + file.getFullPathName() +
                                  " must end in .wav, .aif, .aiff, .flac or .ogg.");
    if (floatOutput && kind != Kind::wav)
        return juce::Result::fail(
            "--float needs a .wav output; AIFF, FLAC and Ogg are written without float.");
    return juce::Result::ok();
}

OutputFile::AudioPlan OutputFile::planAudio(const juce::File& target, bool floatOutput,
                                            const juce::Array<juce::File>& inputs, bool force)
{
    AudioPlan plan;
    plan.format = checkAudioFormat(target, floatOutput);
    plan.target = checkTarget(target, inputs, force, "output file");
    plan.description = describeAudioFormat(target, floatOutput);
    return plan;
}

juce::String OutputFile::describeAudioFormat(const juce::File& file, bool floatOutput)
{
    switch (kindOf(file))
    {
    case Kind::wav:
        return floatOutput ? "32-bit float WAV" : "24-bit WAV";
    case Kind::aiff:
        return "24-bit AIFF";
    case Kind::flac:
        return "24-bit FLAC";
    case Kind::ogg:
        return "Ogg Vorbis";
    case Kind::none:
        break;
    }
    return {};
}

juce::Result OutputFile::openAudio(const juce::File& file, double sampleRate, int channels, bool floatOutput,
                                   juce::int64 frames)
{
    discard();
    target = file;
    what = "output file";
    std::unique_ptr<juce::AudioFormat> format;
    int bits = 24;
    int quality = 0;
    switch (kindOf(file))
    {
    case Kind::wav:
        format = std::make_unique<juce::WavAudioFormat>();
        bits = floatOutput ? 32 : 24;
        break;
    case Kind::aiff:
        format = std::make_unique<juce::AiffAudioFormat>();
        break;
    case Kind::flac:
        format = std::make_unique<juce::FlacAudioFormat>();
        break;
    case Kind::ogg:
        format = std::make_unique<juce::OggVorbisAudioFormat>();
        bits = 32;
        quality = juce::jmax(0, format->getQualityOptions().size() - 3); // a high bit rate: it is a master
        break;
    case Kind::none:
        return checkAudioFormat(file, floatOutput);
    }

    if (auto opened = openTemporary(file); opened.failed())
        return opened;
    auto forward = std::make_unique<ForwardingStream>(*stream);
    if (kindOf(file) == Kind::wav && frames >= 0)
        writer = PcmWavWriter::create(forward.get(), sampleRate, channels, bits, frames);
    if (writer == nullptr)
        writer.reset(format->createWriterFor(forward.get(), sampleRate, static_cast<unsigned int>(channels),
                                             bits, {}, quality));
    if (writer == nullptr)
    {
        forward.reset();
        discard();
        return juce::Result::fail("Cannot write " + format->getFormatName() + " at " +
                                  juce::String(sampleRate) + " Hz with " + juce::String(channels) +
                                  " channels; choose a .wav output.");
    }
    forward.release(); // the writer owns it now
    return juce::Result::ok();
}

juce::Result OutputFile::openTemporary(const juce::File& file)
{
    // A short name of our own (not one derived from the target's), so that a target name of the full
    // 255 bytes still leaves room; created exclusively, so no file that is already there is opened.
    const auto folder = file.getParentDirectory();
    int error = 0;
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto candidate = folder.getChildFile(
            ".tarnel-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()) + ".part");
        const int fd =
            ::open(candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            error = errno;
            if (error == EEXIST)
                continue;
            break;
        }
        ::close(fd);
        tempFile = candidate;
        stream = std::make_unique<juce::FileOutputStream>(tempFile);
        if (stream->failedToOpen())
        {
            const auto reason = stream->getStatus().getErrorMessage();
            discard();
            return juce::Result::fail("Cannot write into the folder of " + file.getFullPathName() + " (" +
                                      reason + ").");
        }
        return juce::Result::ok();
    }
    return juce::Result::fail("Cannot write into the folder of " + file.getFullPathName() + " (" +
                              juce::String(std::strerror(error)) + ").");
}

juce::Result OutputFile::openText(const juce::File& file)
{
    return openData(file, "report file");
}

juce::Result OutputFile::openData(const juce::File& file, const juce::String& whatItIs)
{
    discard();
    target = file;
    what = whatItIs;
    if (auto opened = openTemporary(file); opened.failed())
        return opened;
    return juce::Result::ok();
}

juce::Result OutputFile::finish()
{
    if (tempFile == juce::File())
        return juce::Result::fail("Nothing was written for " + target.getFullPathName() + ".");
    if (stream == nullptr)
        return juce::Result::ok(); // finished before
    writer.reset();                // writes the header
    stream->flush();
    const bool ok = stream->getStatus().wasOk();
    stream.reset();
    if (!ok)
    {
        discard();
        return juce::Result::fail("Writing " + target.getFullPathName() + " failed (is the disk full?).");
    }
    return juce::Result::ok();
}

juce::Result OutputFile::commit()
{
    if (auto r = finish(); r.failed())
        return r;
    // Checked again here, so that a device or pipe put in its place since the start is not replaced.
    if (const auto kind = irregular(target); kind.isNotEmpty())
    {
        discard();
        return notRegular(what, target, kind);
    }
    // One rename: the target is replaced whole or not at all (never deleted first, never copied into).
    if (::rename(tempFile.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const juce::String reason(std::strerror(errno));
        discard();
        return juce::Result::fail("Cannot replace " + target.getFullPathName() + " with the finished file (" +
                                  reason + ").");
    }
    tempFile = juce::File();
    return juce::Result::ok();
}

void OutputFile::discard()
{
    writer.reset();
    stream.reset();
    if (tempFile != juce::File())
    {
        ::unlink(tempFile.getFullPathName().toRawUTF8());
        tempFile = juce::File();
    }
}

} // namespace tcli
