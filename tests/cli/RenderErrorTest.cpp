// Bad input gets one plain sentence on stderr, a non-zero exit code, nothing on stdout, and no output
// file (complete or partial) is left behind.
#include "CliSandbox.h"
#include "support/Signals.h"

#include "cli/CommandLine.h"
#include "cli/RenderApp.h"

#include <gtest/gtest.h>

#include <sstream>

#include <unistd.h>

namespace
{
// Sample rate in Hz of the test files unless one is written with its own rate. The "rates differ"
// row expects this 48000 in its message, and the length check of the --force test multiplies by
// it.
constexpr double rate = 48000.0;

// One row of the table below. The exit code separates two kinds of failure: 2 when the command
// line itself is wrong (a value out of range, an unknown option), 1 when the options are fine but
// a file, a folder or Learn is not.
struct ErrorCase
{
    const char* label;
    juce::StringArray args; // $BASS, $KICK, $OUT and $DIR are replaced by sandbox paths
    int code;
    const char* message; // expected part of the sentence
};

// GoogleTest builds a new fixture object for each TEST_F, so each test starts with its own sandbox
// and the full set of files from SetUp.
class RenderErrors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One second, 48000 samples. That is too little for Learn, which the "learn too short" row
        // relies on; making it longer could turn that row into a successful render.
        const auto n = std::size_t(rate * 1.0);
        const auto bass = tsupport::bassLine(rate, {{55.0, n}}, 0.4);
        const auto kick = tsupport::kickTrack(rate, n, 1000, 24000);
        box.write("bass.wav", {bass, bass});
        box.write("kick.wav", {kick});
        // The same samples as kick.wav, labelled 44100 Hz, so the sample rate is the one thing
        // that can be refused.
        box.write("kick44.wav", {kick}, 44100.0);
        // Three seconds (144000 samples) of zeros. Used as the kick, it is long enough to get past
        // Learn's "Too short" answer and reach "No kick on the sidechain".
        box.write("silent.wav", {std::vector<float>(n * 3, 0.0f)});
        box.write("long.wav", {std::vector<float>(n * 3, 0.1f)});
        // One channel with no samples in it: a proper WAV file of zero length, unlike the text
        // file below.
        box.write("empty.wav", {std::vector<float>()});
        box.write("three.wav", {bass, bass, bass});
        // The name ends in .wav but the content is text, so the refusal has to come from reading
        // the file and not from its extension.
        juce::File(box.path("text.wav")).replaceWithText("not audio at all\n");
        // The text is a marker. The table test reads it back at the end, because a listing of
        // names would not show that a file had been overwritten.
        juce::File(box.path("exists.wav")).replaceWithText("keep me");
        juce::File(box.path("exists.svg")).replaceWithText("keep me");
        juce::File(box.path("sub")).createDirectory();
        // A folder whose name ends in .wav gets past the check of the output extension, so the row
        // that uses it reaches the "is a folder" answer.
        juce::File(box.path("sub.wav")).createDirectory();
    }

    // Puts the real sandbox folder in place of $DIR in each argument. The table can then be
    // written with fixed text although the folder is known only at run time.
    juce::StringArray expand(const juce::StringArray& args) const
    {
        juce::StringArray out;
        for (auto a : args)
            out.add(a.replace("$DIR", box.folder().getFullPathName()));
        return out;
    }

    CliSandbox box;
};

// Text before the first newline, or the whole string when there is none, since find then returns
// npos. Comparing a string with oneLine(s) + "\n" therefore holds only if it has exactly one
// newline, at its end: "a\nb\n" and "a" both fail.
std::string oneLine(const std::string& s)
{
    return s.substr(0, s.find('\n'));
}
} // namespace

// Runs each row in turn through expand() and CliSandbox::run(). The checks are EXPECT and not
// ASSERT, so one failing row does not hide the results of those after it; the label tells which
// row it was.
TEST_F(RenderErrors, EachBadInputFailsWithOneSentence)
{
    const juce::String b = "$DIR/bass.wav", k = "$DIR/kick.wav", o = "$DIR/out.wav";
    // Each row breaks one thing and leaves the rest valid, so the message can be tied to its
    // cause. Some spellings matter: "$DIR/./bass.wav" names the bass file by a different text, so
    // comparing the paths as plain strings would miss it; "-75" must be taken as the value of
    // --threshold and then fail the range; "-----window" counts as --window, and --output as -o,
    // when repeats are looked for. The message is a part of the sentence, not all of it.
    const ErrorCase cases[] = {
        {"missing bass",
         {"--bass", "$DIR/nope.wav", "--kick", k, "-o", o},
         1,
         "bass file $DIR/nope.wav does not exist."},
        {"missing kick",
         {"--bass", b, "--kick", "$DIR/nope.flac", "-o", o},
         1,
         "kick file $DIR/nope.flac does not exist."},
        {"folder as input",
         {"--bass", "$DIR/sub", "--kick", k, "-o", o},
         1,
         "is a folder, not an audio file."},
        {"not audio",
         {"--bass", "$DIR/text.wav", "--kick", k, "-o", o},
         1,
         "is not a WAV, AIFF, FLAC or Ogg Vorbis"},
        {"zero length",
         {"--bass", b, "--kick", "$DIR/empty.wav", "-o", o},
         1,
         "contains no audio (zero length)."},
        {"three channels",
         {"--bass", "$DIR/three.wav", "--kick", k, "-o", o},
         1,
         "has 3 channels; only mono and stereo"},
        {"rates differ",
         {"--bass", b, "--kick", "$DIR/kick44.wav", "-o", o},
         1,
         "bass file is at 48000 Hz but the kick file at 44100 Hz"},
        {"output is the bass", {"--bass", b, "--kick", k, "-o", "$DIR/./bass.wav"}, 1, "is also an input"},
        {"output exists",
         {"--bass", b, "--kick", k, "-o", "$DIR/exists.wav"},
         1,
         "already exists; add --force"},
        {"output folder missing", {"--bass", b, "--kick", k, "-o", "$DIR/no/out.wav"}, 1, "does not exist."},
        {"output is a folder",
         {"--bass", b, "--kick", k, "-o", "$DIR/sub.wav"},
         1,
         "is a folder; give a file name."},
        {"report exists",
         {"--bass", b, "--kick", k, "-o", o, "--report", "$DIR/exists.wav"},
         1,
         "already exists"},
        {"plot format",
         {"--bass", b, "--kick", k, "-o", o, "--plot", "$DIR/p.jpg"},
         2,
         "must end in .png or .svg."},
        {"plot exists",
         {"--bass", b, "--kick", k, "-o", o, "--plot", "$DIR/exists.svg"},
         1,
         "plot file $DIR/exists.svg already exists; add --force"},
        {"plot is the report",
         {"--bass", b, "--kick", k, "-o", o, "--report", "$DIR/p.svg", "--plot", "$DIR/p.svg"},
         2,
         "The plot file and the report file are the same"},
        {"plot folder missing",
         {"--bass", b, "--kick", k, "-o", o, "--plot", "$DIR/no/p.png"},
         1,
         "The folder of the plot file $DIR/no/p.png does not exist."},
        {"threshold range",
         {"--bass", b, "--kick", k, "-o", o, "--threshold", "-75"},
         2,
         "--threshold must be between -60 and 0 dB; got -75."},
        {"freq range",
         {"--bass", b, "--kick", k, "-o", o, "--freq", "1000"},
         2,
         "--freq must be between 60 and 300 Hz; got 1000."},
        {"smooth range",
         {"--bass", b, "--kick", k, "-o", o, "--smooth=0"},
         2,
         "--smooth must be between 0.5 and 10 ms"},
        {"segments range",
         {"--bass", b, "--kick", k, "-o", o, "--segments", "5"},
         2,
         "--segments must be between 1 and 4; got 5."},
        {"segments not whole",
         {"--bass", b, "--kick", k, "-o", o, "--segments", "2.5"},
         2,
         "--segments needs a whole number of parts; got '2.5'."},
        {"amount not a number",
         {"--bass", b, "--kick", k, "-o", o, "--amount", "lots"},
         2,
         "--amount needs a number"},
        {"bad mode",
         {"--bass", b, "--kick", k, "-o", o, "--mode", "sideways"},
         2,
         "--mode takes full, rotation or polarity"},
        {"bad switch",
         {"--bass", b, "--kick", k, "-o", o, "--follow", "maybe"},
         2,
         "--follow takes on or off"},
        {"bad block",
         {"--bass", b, "--kick", k, "-o", o, "--block", "0"},
         2,
         "--block must be a whole number"},
        {"bad preset",
         {"--bass", b, "--kick", k, "-o", o, "--preset", "9"},
         2,
         "--preset takes one of 1 \"Punchy Kick"},
        {"float needs wav",
         {"--bass", b, "--kick", k, "-o", "$DIR/out.flac", "--float"},
         2,
         "--float needs a .wav"},
        {"unknown extension", {"--bass", b, "--kick", k, "-o", "$DIR/out.mp3"}, 2, "must end in .wav"},
        {"unknown option", {"--bass", b, "--kick", k, "-o", o, "--loud"}, 2, "Unknown option --loud"},
        {"missing kick option", {"--bass", b, "-o", o}, 2, "Missing --kick"},
        {"value missing", {"--bass", b, "--kick", k, "-o"}, 2, "-o needs a value."},
        {"given twice",
         {"--bass", b, "--kick", k, "-o", o, "--amount", "1", "--amount", "2"},
         2,
         "given more than once"},
        {"given twice with other dashes",
         {"--bass", b, "--kick", k, "-o", o, "--window=20", "-----window", "30"},
         2,
         "-----window is given more than once"},
        {"output given twice by other names",
         {"--bass", b, "--kick", k, "--output", o, "-o", o},
         2,
         "-o is given more than once"},
        {"demo with files", {"--demo", "$DIR/d", "--bass", b}, 2, "leave out --bass"},
        {"learn fails",
         {"--bass", "$DIR/long.wav", "--kick", "$DIR/silent.wav", "-o", o, "--learn"},
         1,
         "Learn failed: No kick on the sidechain."},
        {"learn too short",
         {"--bass", b, "--kick", k, "-o", o, "--learn"},
         1,
         "Learn failed: Too short. Let it play for a few bars."},
    };

    for (const auto& c : cases)
    {
        // Taken anew for each row, so a file left behind by one row is blamed on that row and not
        // on the following ones.
        const auto before = box.listing();
        const auto r = CliSandbox::run(expand(c.args));
        // The expected message gets the same $DIR replacement as the arguments, because the
        // program prints full paths.
        const auto expected =
            juce::String(c.message).replace("$DIR", box.folder().getFullPathName()).toStdString();
        EXPECT_EQ(r.code, c.code) << c.label << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.label;
        EXPECT_EQ(r.err, oneLine(r.err) + "\n") << c.label << ": one line";
        // With a start position of 0, rfind can match only at index 0, so this tests that the line
        // begins with the program name.
        EXPECT_EQ(r.err.rfind("tarnel-render: ", 0), 0u) << c.label;
        EXPECT_NE(r.err.find(expected), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(box.listing(), before) << c.label << ": no file written";
    }
    // The listings compared above hold names, so they would stay equal if an existing file were
    // overwritten. These two reads show that the rows without --force left the content alone.
    EXPECT_EQ(juce::File(box.path("exists.wav")).loadFileAsString(), "keep me");
    EXPECT_EQ(juce::File(box.path("exists.svg")).loadFileAsString(), "keep me");
}

TEST_F(RenderErrors, UnreadableFileIsNamedAsSuch)
{
    // Permission bits do not stop root from reading, so the refusal tested here could not happen.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const auto locked = box.path("locked.wav");
    // A copy of a good WAV file, so that the missing permission is the only reason left for a
    // refusal.
    juce::File(box.path("bass.wav")).copyFileTo(juce::File(locked));
    juce::File(locked).setReadOnly(true);
    // Mode 0 takes away the owner's read permission too, which setReadOnly leaves in place. The
    // file still exists, so the program has to tell "cannot be read" from "does not exist".
    ASSERT_EQ(chmod(locked.toRawUTF8(), 0), 0);
    const auto r =
        CliSandbox::run({"--bass", locked, "--kick", box.path("kick.wav"), "-o", box.path("o.wav")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
}

TEST_F(RenderErrors, ForceReplacesAnExistingOutputAndOptionalLearnOnlyWarns)
{
    // The same two inputs make --learn end with exit code 1 in the table above. With
    // --learn-optional the failure becomes a warning and the render goes on. The output already
    // holds "keep me", which is refused without --force.
    const auto r = CliSandbox::run({"--bass", box.path("long.wav"), "--kick", box.path("silent.wav"), "-o",
                                    box.path("exists.wav"), "--force", "--learn-optional"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The failed Learn is reported twice: as a warning on stderr and as a line of the summary on
    // stdout.
    EXPECT_NE(r.err.find("warning: Learn failed: No kick on the sidechain."), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("learn     failed: No kick on the sidechain."), std::string::npos) << r.out;
    const auto got = CliSandbox::read(box.path("exists.wav"));
    // 48000 * 3 = 144000 samples, the length of the inputs. It also proves the replacement, since
    // the old text could not be read as audio.
    EXPECT_EQ(got.length(), juce::int64(rate * 3.0));
}

// Calls the parser directly, without a sandbox or any files, to check how text becomes options.
TEST(RenderCommandLine, AcceptsBothValueFormsAndNegativeNumbers)
{
    // Both "--bass=b.wav" and "--kick k.wav" are accepted. "-24" follows an option that takes a
    // value, so it is a number and not an unknown option. "Polarity" and "OFF" show that letter
    // case is ignored in named values.
    const auto p = tcli::CommandLine::parse({"--bass=b.wav", "--kick", "k.wav", "--output", "o.wav",
                                             "--threshold", "-24", "--mode=Polarity", "--follow", "OFF",
                                             "--bypass", "on", "--block", "64", "--learn-optional"});
    ASSERT_TRUE(p.error.isEmpty()) << p.error;
    const auto& o = p.options;
    EXPECT_EQ(o.bassPath, "b.wav");
    EXPECT_EQ(o.outPath, "o.wav");
    EXPECT_EQ(o.blockSize, 64);
    // --learn was not given: --learn-optional turns Learn on by itself and also makes its failure
    // harmless.
    EXPECT_TRUE(o.learn);
    EXPECT_TRUE(o.learnOptional);
    // Parameter values are kept in the order of the command line, with names turned into numbers:
    // Polarity becomes 2, OFF 0 and on 1. --block is not among them because it has its own field,
    // blockSize.
    const std::vector<std::pair<juce::String, double>> expected{
        {"threshold", -24.0}, {"mode", 2.0}, {"follow", 0.0}, {"bypass", 1.0}};
    EXPECT_EQ(o.params, expected);
}

// Uses runBinary() where the tests above use CliSandbox::run(), so that the exit codes and streams
// of the program itself are covered too.
TEST(RenderCommandLine, BinaryReportsUsageErrorsWithExitCodeTwo)
{
    CliSandbox box;
    // None of the named files was created in the sandbox, yet the expected error is about
    // --window: values are checked before files are looked for.
    const auto r = box.runBinary({"--bass", "b.wav", "--kick", "k.wav", "-o", "o.wav", "--window", "500"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "tarnel-render: --window must be between 20 and 120 ms; got 500.\n");
    EXPECT_TRUE(r.out.empty());

    // No arguments at all is a usage error, so the usage text goes to stderr with code 2. When
    // asked for with --help, it goes to stdout with code 0.
    const auto none = box.runBinary({});
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("Usage: tarnel-render"), std::string::npos);

    const auto help = box.runBinary({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* part :
         {"--demo OUTDIR", "--plot FILE.png", "--bass BASS --bass BASS2 ... --kick KICK -o OUTDIR",
          "OUTDIR/STEM-aligned.wav", "FILE-STEM.png", "demo-plot.png"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
}

// Arguments reach the program as bytes. Any that are not UTF-8 (a Latin-1 file name, a cut-off, overlong or
// surrogate sequence, a non-continuation byte, beyond U+10FFFF) are refused by number before anything
// reads them as text; well-formed ones arrive unchanged.
TEST(RenderArguments, ArgumentsThatAreNotUtf8AreRefusedByNumber)
{
    // "\xC3" and "A" are separate literals because a hex escape takes in all hex digits that
    // follow; written together they would be read as one escape, \xC3A. The four-byte entry
    // starting with F4 90 stands for U+110000, the first value past the Unicode limit.
    const char* const bad[] = {"caf\xE9.wav",
                               "--o\xF0tional",
                               "\xC3",
                               "\xC3"
                               "A",
                               "\xC0\xAF",
                               "\xED\xA0\x80",
                               "\xF4\x90\x80\x80",
                               "\xE2\x82",
                               "\xF0\x9F\x8E"
                               "x"};
    for (const char* arg : bad)
    {
        // The bad text is argv[2]. Counting starts after the program name, which is argv[0], hence
        // "Argument 2" in the message. The 7 passed to run() must match the number of entries
        // here.
        const char* const argv[] = {"tarnel-render", "--bass", arg, "--kick", "k.wav", "-o", "o.wav"};
        std::ostringstream out, err;
        // The app writes to the streams it is given, so both outputs can be read back without
        // starting a process.
        tcli::RenderApp app(out, err);
        EXPECT_EQ(app.run(7, argv), tcli::RenderApp::exitUsage) << arg;
        EXPECT_EQ(err.str(),
                  "tarnel-render: Argument 2 is not UTF-8 text; give file names and values in UTF-8.\n")
            << arg;
        EXPECT_TRUE(out.str().empty());
    }

    // Holds a two-byte, a three-byte and a four-byte sequence, so each multi-byte length of UTF-8
    // is covered.
    const char* const good[] = {"tarnel-render", "--bass", "caf\xC3\xA9 \xE2\x99\xA9 \xF0\x9D\x84\x9E.wav"};
    juce::StringArray args;
    ASSERT_TRUE(tcli::CommandLine::decode(3, good, args).wasOk());
    // decode() leaves out the program name: three entries in, two out, and good[2] becomes
    // args[1].
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[1], juce::String(juce::CharPointer_UTF8(good[2])));
    // Comparing the bytes as well shows that the text comes back exactly as given.
    EXPECT_EQ(std::string(args[1].toRawUTF8()), std::string(good[2]));
}
