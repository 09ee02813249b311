// Hostile and damaged files, odd output targets: every case ends with one plain sentence and a non-zero
// exit, or with a correct render; never a crash, a hang, or a partial or temporary file left behind.
#include "ByteBuilder.h"
#include "CliSandbox.h"
#include "support/Signals.h"

#include "cli/Renderer.h"
#include "cli/files/OutputFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
// Rate of the fixture's files and of the two fake readers further down. WavSpec has a field of the
// same name with its own default.
constexpr double rate = 48000.0;

// Recipe for one WAV file, damaged or not. The fields are independent so that they can contradict
// each other, above all the declared and the real data length. The defaults give mono 16-bit PCM
// with no audio. Fields that are zero, false or empty by default leave out the matching oddity.
struct WavSpec
{
    int formatTag = 1; // 1 PCM, 3 float, 0xfffe extensible
    int channels = 1;
    std::uint32_t rate = 48000;
    int bits = 16;
    std::uint32_t subFormat = 1; // extensible only: 1 PCM, 3 float
    // Goes into the data chunk header, or into the ds64 chunk for RF64. Nothing makes it agree
    // with payloadBytes; pcm() sets both.
    std::uint64_t declaredBytes = 0;
    std::size_t payloadBytes = 0;
    bool rf64 = false;
    // makeWav() writes 16 bytes of content whatever this says, so 16 gives a correct chunk and a
    // larger number one that claims more than it has.
    std::uint32_t bextLength = 0; // a metadata chunk before the data when non-zero
    int extraFormats = 0;         // extensible format chunks of 32767 channels before the real one
    std::uint64_t riffSize = 0;   // the RIFF size written instead of the real one when non-zero
    std::string ixml;             // an iXML metadata chunk with this text before the data when not empty
};

// A WAV (or RF64) whose data chunk declares declaredBytes and is followed by payloadBytes of a quiet tone.
std::string formatChunk(const WavSpec& s)
{
    // The body is built first because the chunk header in front of it needs its size.
    Bytes fmt;
    // Bytes per frame, with integer division: 2 for mono 16-bit, 1 for mono 12-bit and 0 for mono
    // 4-bit. With 32767 channels of 16 bits it is 65534, which still fits the two-byte field.
    const int blockAlign = s.channels * s.bits / 8;
    // The plain format body is 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes. The byte rate is multiplied in 64
    // bits: 48000 * 65534 = 3145632000 would not fit a signed 32-bit int.
    fmt.le(std::uint64_t(s.formatTag), 2)
        .le(std::uint64_t(s.channels), 2)
        .le(s.rate, 4)
        .le(std::uint64_t(s.rate) * std::uint64_t(blockAlign), 4)
        .le(std::uint64_t(blockAlign), 2)
        .le(std::uint64_t(s.bits), 2);
    // The extensible form adds 24 bytes. The leading 22 counts what comes after it, 2 + 4 + 4 + 2
    // + 2 + 8, so the body grows from 16 to 40 bytes; a field added here must be added to that
    // count.
    if (s.formatTag == 0xfffe)
        fmt.le(22, 2)
            .le(std::uint64_t(s.bits), 2)
            .le(0, 4)
            .le(s.subFormat, 4)
            .le(0x0010, 2)
            .le(0x0080, 2)
            .le(0x719b3800aa000080ull, 8);
    Bytes chunk;
    chunk.tag("fmt ").le(fmt.b.size(), 4);
    return chunk.b + fmt.b;
}

// Builds the file in memory in the order it has on disk: header, ds64 for RF64, extra format
// chunks, the real one, metadata, then data. The total size is known only at the end, so it is
// patched in last.
std::string makeWav(const WavSpec& s)
{
    Bytes w;
    // In RF64 the 32-bit size is fixed at 0xffffffff, which sends the reader to the ds64 chunk for
    // the real one. In plain RIFF the 0 is a placeholder, overwritten below.
    w.tag(s.rf64 ? "RF64" : "RIFF").le(s.rf64 ? 0xffffffffu : 0u, 4).tag("WAVE");
    // The 28 bytes are the RIFF size (8, patched below), the data size (8), the sample count (8)
    // and the length of an empty table (4).
    if (s.rf64)
        w.tag("ds64").le(28, 4).le(0, 8).le(s.declaredBytes, 8).le(0, 8).le(0, 4);
    // A copy, so the real format chunk written after the loop keeps its own tag and channel count.
    auto extra = s;
    extra.formatTag = 0xfffe;
    extra.channels = 32767;
    for (int i = 0; i < s.extraFormats; ++i)
        w.b += formatChunk(extra);
    w.b += formatChunk(s);
    // The declared length and the 16 bytes that follow are separate on purpose: with bextLength
    // 0xfffffff0 the chunk claims to run far past the end of the file.
    if (s.bextLength > 0)
        w.tag("bext").le(s.bextLength, 4).zeros(16);
    if (!s.ixml.empty())
    {
        // The size field holds the length of the text alone. RIFF chunks start at even offsets, so
        // a text of odd length gets one zero byte that is not counted; without it the data chunk
        // would be looked for one byte too early.
        w.tag("iXML").le(s.ixml.size(), 4);
        w.b += s.ixml;
        if (s.ixml.size() % 2 != 0)
            w.b.push_back(0);
    }
    // RF64 writes 0xffffffff here and relies on the size in ds64. Plain WAV keeps the low 32 bits
    // of declaredBytes, so larger claims need rf64.
    w.tag("data").le(s.rf64 ? 0xffffffffu : std::uint32_t(s.declaredBytes), 4);
    // The mask keeps each byte between 0 and 63: 0, 37, 10, 47 and so on. The top byte of a sample
    // therefore has no sign bit, and as 32-bit floats the samples are finite and below 1, since
    // the largest possible pattern is 0x3f3f3f3f, about 0.75.
    for (std::size_t i = 0; i < s.payloadBytes; ++i)
        w.b.push_back(char((i * 37) & 0x3f));
    // The size field leaves out the 8 bytes of the tag and the size itself. A non-zero riffSize
    // replaces the true value, to make the outer chunk end too early.
    const auto riff = s.riffSize > 0 ? s.riffSize : std::uint64_t(w.b.size() - 8);
    // Little-endian, lowest byte first. RIFF has 4 bytes at offset 4; RF64 has 8 bytes at offset
    // 20, after the 12-byte file header and the 8-byte header of ds64.
    for (int i = 0; i < (s.rf64 ? 8 : 4); ++i)
        w.b[std::size_t((s.rf64 ? 20 : 4) + i)] = char((riff >> (8 * i)) & 0xff);
    return w.b;
}

// A PCM recipe by duration, with the real and the declared length given apart. For pcm(1, 16, 0.5,
// 2.0) a frame is 2 bytes, so the payload is 24000 * 2 = 48000 bytes and the claim 96000 * 2 =
// 192000, the two numbers the expected message quotes. The 48000 here is fixed, so changing the
// spec's rate later does not change the byte counts.
WavSpec pcm(int channels, int bits, double seconds, double declaredSeconds)
{
    WavSpec s;
    s.channels = channels;
    s.bits = bits;
    const auto frame = std::size_t(channels * bits / 8);
    s.payloadBytes = std::size_t(seconds * 48000.0) * frame;
    s.declaredBytes = std::uint64_t(declaredSeconds * 48000.0) * frame;
    return s;
}

// Replaces what is there. The rows share the name in.wav and check() does not delete it, so each
// row that reads it has to write its own first.
void save(const juce::String& path, const std::string& bytes)
{
    juce::File(path).replaceWithData(bytes.data(), bytes.size());
}

// One row for check(). Unlike a plain table of arguments it carries a function that prepares the
// files, and it can describe a success as well as a failure.
struct HostileCase
{
    const char* label;
    std::function<void(const CliSandbox&)> make; // writes $DIR/in.* (and any other file the case needs)
    juce::StringArray args;                      // $DIR is replaced by the sandbox path
    // Also selects what check() looks at: any code but 0 uses message, and 0 uses renderedLength.
    // The other field is ignored.
    int code;
    const char* message;        // expected part of the error sentence; empty for a render
    juce::int64 renderedLength; // expected output length for a render
};

// Supplies a good bass and a good kick, so a row needs to write just the file it wants to be bad.
class RenderHostile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto n = std::size_t(rate);
        const auto bass = tsupport::bassLine(rate, {{55.0, n}}, 0.4);
        const auto kick = tsupport::kickTrack(rate, n, 1000, 24000);
        box.write("bass.wav", {bass, bass});
        box.write("kick.wav", {kick});
        juce::File(box.path("sub")).createDirectory();
    }

    juce::StringArray expand(const juce::StringArray& args) const
    {
        juce::StringArray out;
        for (auto a : args)
            out.add(a.replace("$DIR", box.folder().getFullPathName()));
        return out;
    }

    // Runs one row from start to end: prepare the files, remember the listing, run the program,
    // compare. A row that expects success must write to $DIR/out.wav, because that name is fixed
    // in the success branch and in the clean-up.
    void check(const HostileCase& c)
    {
        c.make(box);
        // Listed after make(), so the row's own input files count as already there and anything
        // extra comes from the program.
        const auto before = box.listing();
        const auto r = CliSandbox::run(expand(c.args));
        EXPECT_EQ(r.code, c.code) << c.label << ": " << r.err;
        if (c.code != 0)
        {
            const auto expected =
                juce::String(c.message).replace("$DIR", box.folder().getFullPathName()).toStdString();
            EXPECT_TRUE(r.out.empty()) << c.label;
            // Exactly one newline in all of stderr, so a second message or a stray library warning
            // fails the row.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.label << ": one line: " << r.err;
            EXPECT_EQ(r.err.rfind("tarnel-render: ", 0), 0u) << c.label;
            EXPECT_NE(r.err.find(expected), std::string::npos) << c.label << ": " << r.err;
            // Joined into one string so that a failure prints the names of the files that should
            // not be there.
            EXPECT_EQ(box.listing().joinIntoString(" "), before.joinIntoString(" "))
                << c.label << ": no file written, none left behind";
        }
        else
        {
            const auto got = CliSandbox::read(box.path("out.wav"));
            EXPECT_EQ(got.length(), c.renderedLength) << c.label;
            // The listing after a render should be the one before it plus out.wav. The name is
            // added at the end and then sorted into place, since the comparison depends on order.
            auto expected = before;
            expected.addIfNotAlreadyThere("out.wav");
            expected.sort(false);
            EXPECT_EQ(box.listing().joinIntoString(" "), expected.joinIntoString(" "))
                << c.label << ": only the output is new";
        }
        juce::File(box.path("out.wav")).deleteFile(); // so that a wrong render does not fail the next case
    }

    CliSandbox box;
};

// Placeholders, turned into real paths by expand(). Inside SetUp the local variable kick hides the
// one here.
const juce::String in = "$DIR/in.wav", kick = "$DIR/kick.wav", out = "$DIR/out.wav";

// Turns a recipe into the make step of a row. The spec is captured by value because the function
// runs later, in check(), when the temporary passed in no longer exists.
std::function<void(const CliSandbox&)> wav(const WavSpec& s)
{
    return [s](const CliSandbox& b) { save(b.path("in.wav"), makeWav(s)); };
}

// Takes the spec by value and returns the changed copy, so several rows can start from the same
// base without affecting one another.
WavSpec with(WavSpec s, const std::function<void(WavSpec&)>& change)
{
    change(s);
    return s;
}
} // namespace

TEST_F(RenderHostile, DamagedAndUnreadableInputsAreRefusedWithOneSentence)
{
    // Half a second: 24000 frames, 48000 bytes. Rows that alter one field of it and still render
    // expect 24000 samples.
    const auto good = pcm(1, 16, 0.5, 0.5);
    // The quoted numbers follow from the recipes. Three seconds of 16-bit stereo are 144000 frames
    // of 4 bytes, 576000 declared with 0 present. The header-cut row keeps 30 bytes; the format
    // chunk fills bytes 12 to 35, so the cut falls inside it. Rows that render sit in the same
    // table as the refusals, to show that a metadata chunk, RF64 or unusual sample sizes are not
    // refused merely for being uncommon.
    const HostileCase cases[] = {
        {"header cut inside the format chunk",
         [](const CliSandbox& b) { save(b.path("in.wav"), makeWav(pcm(1, 16, 0.5, 0.5)).substr(0, 30)); },
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "in.wav is truncated or damaged",
         0},
        {"header only, three seconds declared",
         wav(pcm(2, 16, 0.0, 3.0)),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "declares 576000 bytes of audio, but only 0 follow",
         0},
        {"data chunk claims four times the file",
         wav(pcm(1, 16, 0.5, 2.0)),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "declares 192000 bytes of audio, but only 48000 follow",
         0},
        {"data chunk claims 0x7FFFFFF0 bytes",
         wav(with(pcm(2, 16, 2.0, 0.0), [](WavSpec& s) { s.declaredBytes = 0x7FFFFFF0; })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "declares 2147483632 bytes of audio, but only 384000 follow",
         0},
        {"RF64 claiming the 64-bit maximum",
         wav(with(good,
                  [](WavSpec& s)
                  {
                      s.rf64 = true;
                      // The largest signed 64-bit number. Adding anything to it, such as the
                      // position of the data, would overflow.
                      s.declaredBytes = 0x7fffffffffffffffull;
                  })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "declares 9223372036854775807 bytes of audio",
         0},
        {"RF64 claiming just under the 64-bit maximum",
         wav(with(good,
                  [](WavSpec& s)
                  {
                      s.rf64 = true;
                      // 15 below the signed maximum, so the number itself is still valid, but the
                      // data starts at byte 80 of this file (12 + 36 + 24 + 8) and start plus
                      // length would pass the limit.
                      s.declaredBytes = 0x7ffffffffffffff0ull;
                  })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "declares 9223372036854775792 bytes of audio",
         0},
        {"RF64 claiming an unsigned length beyond the signed range",
         wav(with(good,
                  [](WavSpec& s)
                  {
                      s.rf64 = true;
                      // As a signed number this would be -16. The message has to show
                      // 18446744073709551600, so the length must be kept and printed as unsigned.
                      s.declaredBytes = 0xfffffffffffffff0ull;
                  })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "declares 18446744073709551600 bytes of audio",
         0},
        {"RF64 claiming one TiB",
         wav(with(good,
                  [](WavSpec& s)
                  {
                      s.rf64 = true;
                      // 2 to the power 40. Its low 32 bits are all zero, so code that cut the
                      // length to 32 bits would take it for an empty chunk. The ull suffix is
                      // needed because a plain int cannot be shifted that far.
                      s.declaredBytes = 1ull << 40;
                  })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "declares 1099511627776 bytes of audio, but only 48000 follow",
         0},
        {"metadata chunk longer than the file",
         wav(with(good, [](WavSpec& s) { s.bextLength = 0xfffffff0u; })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "its \"bext\" chunk runs past the end of the file",
         0},
        {"RIFF size ending inside the header of a data chunk that claims four times the file",
         // The data chunk starts at byte 36, after the 16 bytes of the format chunk.
         wav(with(pcm(1, 16, 0.5, 2.0), [](WavSpec& s) { s.riffSize = 36 + 4 - 8; })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "declares 192000 bytes of audio, but only 48000 follow",
         0},
        {"RF64 whose only data chunk has its length cut by the end of the file",
         // JUCE's reader still takes that chunk, with the size ds64 declares.
         [](const CliSandbox& b)
         {
             // No payload, so the file ends with the 8-byte header of the data chunk. Dropping the
             // last 2 bytes leaves half of its length field, while ds64 still declares 0.5 s, or
             // 48000 bytes.
             const auto w = makeWav(with(pcm(1, 16, 0.0, 0.5), [](WavSpec& s) { s.rf64 = true; }));
             save(b.path("in.wav"), w.substr(0, w.size() - 2));
         },
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "declares 48000 bytes of audio, but only 0 follow",
         0},
        {"iXML metadata that is not UTF-8",
         // JUCE's reader parses it as XML and reads past the end of the cut sequence.
         wav(with(good, [](WavSpec& s) { s.ixml = "<BWFXML>\xf5\xf5\xf5</BWFXML>\xf0"; })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "its \"iXML\" metadata is not XML text that can be read safely",
         0},
        {"iXML metadata that is well-formed",
         wav(with(good, [](WavSpec& s)
                  { s.ixml = "<?xml version=\"1.0\"?><BWFXML><PROJECT>caf\xc3\xa9 &amp; bass</PROJECT></BWFXML>"; })),
         {"--bass", in, "--kick", kick, "-o", out},
         0,
         "",
         24000},
        {"a format chunk of 32767 channels before the real one",
         wav(with(good, [](WavSpec& s) { s.extraFormats = 1; })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "it has more than one format chunk",
         0},
        {"zero channels",
         wav(with(good, [](WavSpec& s) { s.channels = 0; })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "has 0 channels; only mono and stereo",
         0},
        {"zero rate",
         wav(with(good, [](WavSpec& s) { s.rate = 0; })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "has a sample rate of 0 Hz",
         0},
        {"eight channels",
         wav(pcm(8, 16, 0.1, 0.1)),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "has 8 channels; only mono and stereo",
         0},
        {"12-bit samples",
         wav(pcm(1, 12, 0.5, 0.5)),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "holds 12-bit integer samples, which cannot be read",
         0},
        {"16-bit float samples",
         wav(with(good, [](WavSpec& s) { s.formatTag = 3; })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "holds 16-bit float samples, which cannot be read",
         0},
        {"16-bit float samples, extensible",
         wav(with(good,
                  [](WavSpec& s)
                  {
                      // In the extensible form the tag no longer tells the coding; the sub-format
                      // does. The expected sentence is the same as for the plain float row above,
                      // so both ways of saying "float" must be understood.
                      s.formatTag = 0xfffe;
                      s.subFormat = 3;
                  })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "holds 16-bit float samples, which cannot be read",
         0},
        {"64-bit float samples",
         wav(with(pcm(1, 64, 0.1, 0.1), [](WavSpec& s) { s.formatTag = 3; })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "holds 64-bit float samples, which cannot be read",
         0},
        {"compressed WAV",
         wav(with(good,
                  [](WavSpec& s)
                  {
                      // Neither PCM, float nor extensible. The message quotes this tag.
                      s.formatTag = 2;
                      // With one channel, 1 * 4 / 8 gives a block size of 0, so the format chunk
                      // also holds a frame size and a byte rate of zero.
                      s.bits = 4;
                  })),
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "uses an unsupported WAV sample coding (format 2)",
         0},
        {"truncated kick",
         wav(pcm(1, 16, 0.2, 1.0)),
         {"--bass", "$DIR/bass.wav", "--kick", in, "-o", out},
         1,
         "The kick file $DIR/in.wav is truncated or damaged",
         0},
        {"a WAV cut in the middle of its audio",
         [](const CliSandbox& b)
         {
             // Written by the sandbox's own writer and then cut, so the header is that of a normal
             // file and not one from makeWav(). The expected message leaves out the byte counts,
             // because they depend on how long a header the writer makes.
             b.write("in.wav", {std::vector<float>(48000, 0.1f)}, 48000.0, 24);
             const auto f = juce::File(b.path("in.wav"));
             juce::MemoryBlock m;
             f.loadFileAsData(m);
             // The whole file is already in memory, so it can be replaced by its own first half.
             f.replaceWithData(m.getData(), m.getSize() / 2);
         },
         {"--bass", in, "--kick", kick, "-o", out},
         1,
         "bytes of audio, but only",
         0},
        {"an AIFF cut in the middle of its audio",
         [](const CliSandbox& b)
         {
             // makeWav() builds only WAV and RF64, so the AIFF comes from the sandbox's writer and
             // is cut in the same way.
             b.write("in.aiff", {std::vector<float>(48000, 0.1f)}, 48000.0, 24);
             const auto f = juce::File(b.path("in.aiff"));
             juce::MemoryBlock m;
             f.loadFileAsData(m);
             f.replaceWithData(m.getData(), m.getSize() / 2);
         },
         {"--bass", "$DIR/in.aiff", "--kick", kick, "-o", out},
         1,
         "in.aiff is truncated or damaged",
         0},
        {"a folder as input",
         [](const CliSandbox&) {},
         {"--bass", "$DIR/sub", "--kick", kick, "-o", out},
         1,
         "is a folder, not an audio file.",
         0},
        {"bass and kick at different rates",
         [](const CliSandbox& b) { b.write("in.wav", {std::vector<float>(44100, 0.1f)}, 44100.0, 16); },
         {"--bass", "$DIR/bass.wav", "--kick", in, "-o", out},
         1,
         "bass file is at 48000 Hz but the kick file at 44100 Hz",
         0},
        {"output into a missing folder",
         [](const CliSandbox&) {},
         {"--bass", "$DIR/bass.wav", "--kick", kick, "-o", "$DIR/nowhere/out.wav"},
         1,
         "The folder of the output file $DIR/nowhere/out.wav does not exist.",
         0},
        {"one sample",
         wav(pcm(1, 16, 1.0 / 48000.0, 1.0 / 48000.0)),
         {"--bass", in, "--kick", kick, "-o", out},
         0,
         "",
         1},
        {"one sample of kick",
         wav(pcm(1, 24, 1.0 / 48000.0, 1.0 / 48000.0)),
         {"--bass", "$DIR/bass.wav", "--kick", in, "-o", out},
         0,
         "",
         48000},
        {"a WAV with a metadata chunk renders",
         wav(with(good, [](WavSpec& s) { s.bextLength = 16; })),
         {"--bass", in, "--kick", kick, "-o", out},
         0,
         "",
         24000},
        {"an RF64 file renders",
         wav(with(good, [](WavSpec& s) { s.rf64 = true; })),
         {"--bass", in, "--kick", kick, "-o", out},
         0,
         "",
         24000},
        {"8-bit and 32-bit float WAVs render",
         [](const CliSandbox& b)
         {
             // Bass and kick in two different sample formats: 8-bit integers here and 32-bit
             // floats in the second file. Both last half a second, hence 24000 samples of output.
             save(b.path("in.wav"), makeWav(pcm(1, 8, 0.5, 0.5)));
             save(b.path("in32.wav"),
                  makeWav(with(pcm(1, 32, 0.5, 0.5), [](WavSpec& s) { s.formatTag = 3; })));
         },
         {"--bass", in, "--kick", "$DIR/in32.wav", "-o", out},
         0,
         "",
         24000},
    };
    for (const auto& c : cases)
        check(c);
}

// Outputs may replace regular files only: never a device, a pipe or a link, with or without --force.
TEST_F(RenderHostile, OnlyRegularFilesAreReplaced)
{
    // Opening a FIFO for writing normally waits until someone reads from it. The file type must
    // therefore be checked before the target is opened, or the run would hang instead of failing.
    const auto fifo = box.path("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.toRawUTF8(), 0600), 0);
    // The link leads to the FIFO, but the expected message says "symbolic link": what counts is
    // the entry itself and not what it points to.
    ASSERT_EQ(symlink(fifo.toRawUTF8(), box.path("link.wav").toRawUTF8()), 0);
    ASSERT_EQ(mkfifo(box.path("pipe.json").toRawUTF8(), 0600), 0);
    // A null device of our own, never the system's: root may create one, others skip those cases.
    const bool device = mknod(box.path("null.wav").toRawUTF8(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (device)
    {
        ASSERT_EQ(symlink(box.path("null.wav").toRawUTF8(), box.path("nulllink.json").toRawUTF8()), 0);
    }

    const juce::String b = "$DIR/bass.wav";
    // A vector, so that the device rows can be added when a device exists. The make steps are
    // empty because the pipes and links above are shared by the rows and must outlast all of them.
    std::vector<HostileCase> cases = {
        {"a FIFO as output",
         [](const CliSandbox&) {},
         {"--bass", b, "--kick", kick, "-o", "$DIR/pipe.wav"},
         1,
         "The output file $DIR/pipe.wav is a FIFO, not a regular file",
         0},
        {"a FIFO as output with --force",
         [](const CliSandbox&) {},
         {"--bass", b, "--kick", kick, "-o", "$DIR/pipe.wav", "--force"},
         1,
         "The output file $DIR/pipe.wav is a FIFO, not a regular file",
         0},
        {"a link to a FIFO with --force",
         [](const CliSandbox&) {},
         {"--bass", b, "--kick", kick, "-o", "$DIR/link.wav", "--force"},
         1,
         "The output file $DIR/link.wav is a symbolic link, not a regular file",
         0},
        {"a FIFO as report with --force",
         [](const CliSandbox&) {},
         {"--bass", b, "--kick", kick, "-o", out, "--report", "$DIR/pipe.json", "--force"},
         1,
         "The report file $DIR/pipe.json is a FIFO, not a regular file",
         0},
    };
    if (device)
    {
        // Without --force the answer must still be about the file type, not the "already exists;
        // add --force" given for regular files, since --force would not help, as the next row
        // shows.
        cases.push_back({"a device as output",
                         [](const CliSandbox&) {},
                         {"--bass", b, "--kick", kick, "-o", "$DIR/null.wav"},
                         1,
                         "The output file $DIR/null.wav is a device, not a regular file",
                         0});
        cases.push_back({"a device as output with --force",
                         [](const CliSandbox&) {},
                         {"--bass", b, "--kick", kick, "-o", "$DIR/null.wav", "--force"},
                         1,
                         "The output file $DIR/null.wav is a device, not a regular file",
                         0});
        // The report path is held to the same rule as the audio output, and here too the link is
        // named rather than the device behind it.
        cases.push_back(
            {"a link to a device as report with --force",
             [](const CliSandbox&) {},
             {"--bass", b, "--kick", kick, "-o", out, "--report", "$DIR/nulllink.json", "--force"},
             1,
             "The report file $DIR/nulllink.json is a symbolic link, not a regular file",
             0});
    }
    for (const auto& c : cases)
        check(c);

    // The word struct is needed because stat is also the name of a function.
    struct stat st
    {
    };
    // lstat looks at the entry itself and does not follow links, so a pipe replaced by a link to
    // one would be noticed.
    ASSERT_EQ(lstat(fifo.toRawUTF8(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still a FIFO";
    ASSERT_EQ(lstat(box.path("pipe.json").toRawUTF8(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Without a device the test ends as skipped, but by then the FIFO and link rows have run, and
    // any failure in them still counts.
    if (device)
    {
        ASSERT_EQ(lstat(box.path("null.wav").toRawUTF8(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device is still a device";
    }
    else
        GTEST_SKIP() << "cannot create a device node here; the FIFO and link cases ran";
}

// The check at the start may be outrun: commit() itself refuses to rename over anything but a regular
// file.
TEST_F(RenderHostile, CommitRefusesATargetThatBecameAFifo)
{
    const juce::File target(box.path("late.json"));
    tcli::OutputFile f;
    // Nothing exists at the target yet, so opening succeeds. The refusal can then come from
    // commit() alone.
    ASSERT_TRUE(f.openText(target).wasOk());
    f.text() << "{}";
    // mkfifo fails if the name is taken, so this also proves that the text written so far is not
    // stored under the target's name.
    ASSERT_EQ(mkfifo(target.getFullPathName().toRawUTF8(), 0600), 0);
    const auto r = f.commit();
    EXPECT_TRUE(r.failed());
    EXPECT_NE(r.getErrorMessage().indexOf("is a FIFO, not a regular file"), -1) << r.getErrorMessage();
    struct stat st
    {
    };
    // A rename would have put a regular file in the FIFO's place without any error, so the type is
    // checked again after the failed commit.
    ASSERT_EQ(lstat(target.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    f.discard();
    // After discard() no temporary file is left beside the target. The folder "sub" from SetUp is
    // not expected here: the listing is one of files.
    EXPECT_EQ(box.listing(), juce::StringArray({"bass.wav", "kick.wav", "late.json"}));
}

// A report that cannot be written (here: a folder where no file can be created, even by root) must not
// leave the audio behind as if all went well.
TEST_F(RenderHostile, AReportThatCannotBeWrittenLeavesNoAudio)
{
    // Both inputs and the audio output are fine, so the report is the only thing that can fail.
    const auto r = CliSandbox::run({"--bass", box.path("bass.wav"), "--kick", box.path("kick.wav"), "-o",
                                    box.path("out.wav"), "--report", "/proc/tarnel-report.json"});
    EXPECT_EQ(r.code, 1);
    // No summary may be printed either, since the run as a whole failed.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("/proc/tarnel-report.json"), std::string::npos) << r.err;
    // The audio goes to an ordinary folder where it could have been written, so its absence shows
    // that a failed report takes the audio output with it.
    EXPECT_FALSE(juce::File(box.path("out.wav")).exists());
    EXPECT_EQ(box.listing(), juce::StringArray({"bass.wav", "kick.wav"}));
}

// The longest name a Linux folder allows must work for the output and the report alike.
TEST_F(RenderHostile, NamesOfTwoHundredFiftyFiveCharactersWork)
{
    // 251 + 4 = 255 characters here and 250 + 5 = 255 below. A temporary file named by adding
    // something to the final name would be over the limit and could not be created.
    const auto audio = juce::String::repeatedString("a", 251) + ".wav";
    const auto json = juce::String::repeatedString("r", 250) + ".json";
    ASSERT_EQ(audio.length(), 255);
    ASSERT_EQ(json.length(), 255);
    const auto r = CliSandbox::run({"--bass", box.path("bass.wav"), "--kick", box.path("kick.wav"), "-o",
                                    box.path(audio), "--report", box.path(json)});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(CliSandbox::read(box.path(audio)).length(), juce::int64(rate));
    EXPECT_TRUE(juce::JSON::parse(juce::File(box.path(json))).isObject());
    // Bass, kick, audio and report: no temporary file remains.
    EXPECT_EQ(box.listing().size(), 4);
}

namespace
{
// A reader that claims any length and yields silence, to drive the renderer past what files allow.
class EndlessReader : public juce::AudioFormatReader
{
public:
    // There is no stream behind this reader, hence the nullptr. The length is stored unchecked, so
    // negative values can be tried as well.
    EndlessReader(juce::int64 length, int channels) : juce::AudioFormatReader(nullptr, "endless")
    {
        sampleRate = rate;
        bitsPerSample = 32;
        // Says that the int buffers filled by readSamples() really hold floats. Filling them with
        // integer 0 is still right, because all bits zero is 0.0f.
        usesFloatingPointData = true;
        numChannels = static_cast<unsigned int>(channels);
        lengthInSamples = length;
    }
    // The start position is ignored and the call succeeds at any place, so the reader itself will
    // not stop a render that runs too far. Entries of dest may be null for channels the caller
    // does not want.
    bool readSamples(int* const* dest, int numDest, int offset, juce::int64, int count) override
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                std::fill(dest[c] + offset, dest[c] + offset + count, 0);
        return true;
    }
};
} // namespace

// A length near the 64-bit limit must be refused, not overflow into an empty "successful" render.
TEST(RenderLimits, LengthsTheRendererCannotCountAreRefused)
{
    // Three ways for a sample count to go wrong: the maximum overflows when anything is added, the
    // maximum minus 100 overflows on adding a single block of 512, and -1 would make a simple
    // counting loop end at once with an empty file.
    for (const auto length : {std::numeric_limits<juce::int64>::max(),
                              std::numeric_limits<juce::int64>::max() - 100, juce::int64(-1)})
    {
        TarnelProcessor processor;
        ASSERT_TRUE(tcli::Renderer::setLayout(processor, 1, 1).wasOk());
        EndlessReader bass(length, 1), kick(length, 1);
        // Not freed here: the writer takes over the stream once it has been created.
        juce::MemoryOutputStream* sink = new juce::MemoryOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(sink, rate, 1, 24, {}, 0));
        ASSERT_NE(writer, nullptr);
        tcli::Renderer renderer(processor, 512);
        // The length is passed separately from the readers. If it were accepted, this call would
        // go on for practically ever, since the readers do not fail.
        const auto r = renderer.run(bass, kick, length, *writer);
        EXPECT_TRUE(r.failed()) << length;
        EXPECT_NE(r.getErrorMessage().indexOf("cannot be rendered"), -1) << r.getErrorMessage();
    }
}

// The renderer never hands the processor samples that the reader did not write: here the bass reader
// fills its first chunk and then returns "success" without writing, so anything but silence after that
// chunk is a stale buffer processed again.
TEST(RenderLimits, SamplesTheReaderLeavesOutAreSilence)
{
    // Returns true without touching the buffer after the first chunk. Whatever the renderer left
    // in that buffer then shows up in the output.
    class LazyReader : public juce::AudioFormatReader
    {
    public:
        LazyReader() : juce::AudioFormatReader(nullptr, "lazy")
        {
            sampleRate = rate;
            bitsPerSample = 32;
            usesFloatingPointData = true;
            numChannels = 1;
            lengthInSamples = 40000;
        }
        bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start, int count) override
        {
            // Only the read that starts at sample 0 writes anything. JUCE passes float samples
            // through int pointers, so they are cast back before 0.5 is stored.
            if (start == 0)
                for (int c = 0; c < numDest; ++c)
                    if (dest[c] != nullptr)
                        std::fill(reinterpret_cast<float*>(dest[c]) + offset,
                                  reinterpret_cast<float*>(dest[c]) + offset + count, 0.5f);
            // Remembers how many samples the first read asked for. The chunk size is the
            // renderer's choice, so the test learns it here instead of assuming a number.
            firstCount = start == 0 ? count : firstCount;
            return true;
        }
        int firstCount = 0;
    };

    TarnelProcessor processor;
    ASSERT_TRUE(tcli::Renderer::setLayout(processor, 1, 1).wasOk());
    // With bypass on, the input passes through unchanged, so 0.5 and 0 can be compared exactly.
    // With processing on, a non-zero output could come from the processor itself.
    processor.apvts.getParameterAsValue("bypass") = true;
    LazyReader bass;
    EndlessReader kick(40000, 1);
    // Declared before the writer and the reader because both work on this memory and it has to
    // outlive them.
    juce::MemoryBlock file;
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        new juce::MemoryOutputStream(file, false), rate, 1, 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    tcli::Renderer renderer(processor, 512);
    ASSERT_TRUE(renderer.run(bass, kick, 40000, *writer).wasOk());
    // Destroying the writer completes the WAV header and closes the stream. Reading the block
    // before that could find an unfinished file.
    writer.reset();

    std::unique_ptr<juce::AudioFormatReader> back(
        juce::WavAudioFormat().createReaderFor(new juce::MemoryInputStream(file, false), true));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->lengthInSamples, 40000);
    // These two checks keep the test meaningful: if the first read had covered all 40000 samples,
    // there would be no rest to examine below.
    ASSERT_GT(bass.firstCount, 0);
    ASSERT_LT(bass.firstCount, 40000);
    juce::AudioBuffer<float> got(1, 40000);
    back->read(&got, 0, 40000, 0, true, true);
    EXPECT_EQ(got.getSample(0, 0), 0.5f) << "bypass passes the filled chunk";
    // Minimum and maximum over everything after the first chunk. Both being 0 means that each of
    // those samples is silent; a chunk processed again would give a maximum of 0.5.
    const auto rest = juce::FloatVectorOperations::findMinAndMax(got.getReadPointer(0, bass.firstCount),
                                                                 40000 - bass.firstCount);
    EXPECT_EQ(rest.getStart(), 0.0f);
    EXPECT_EQ(rest.getEnd(), 0.0f);
}
