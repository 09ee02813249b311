// Several bass stems against one kick: each stem comes out exactly as its own one-stem render would, the
// report has a section per stem, one progress bar covers them all, and bad stems are refused by name
// before anything is written.
#include "CliSandbox.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
constexpr double rate = 48000.0;
// In the order in which stemArgs() passes the files, because the tests look up report sections by
// index. Each name is the input's file name without its extension, and the output name is built
// from it: di.wav becomes di-aligned.wav.
const char* const stemNames[] = {"di", "amp", "sub"};

// GoogleTest builds a new fixture object for each test, so SetUp() writes the inputs again every
// time and no test depends on what another left behind.
class RenderStems : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Six seconds: long enough for Learn and for a progress bar. A stereo DI, a mono amp with
        // another phase and some noise, and a sub an octave apart; the kick every half second.
        const auto n = std::size_t(rate * 6.0);
        const auto beat = std::size_t(rate * 0.5);
        // Note lengths are in samples. The second takes whatever the first leaves, so the two add
        // up to exactly n (144000 + 144000 = 288000) and the stem is as long as the kick.
        const std::vector<tsupport::BassNote> notes{{55.0, n / 2}, {49.0, n - n / 2}};
        const auto di = tsupport::bassLine(rate, notes, 0.45, 0.4);
        // The right channel is the left plus a little noise, so the two channels are not
        // identical.
        box.write("di.wav", {di, tsupport::sum(di, tsupport::noise(1, n, 0.01))});
        // A FLAC at 24 bits: the folder test checks that its output is a WAV that still has 24
        // bits.
        box.write("amp.flac",
                  {tsupport::sum(tsupport::bassLine(rate, notes, 0.5, 2.0), tsupport::noise(2, n, 0.02))},
                  rate, 24);
        box.write("sub.wav", {tsupport::bassLine(rate, {{41.2, n}}, 0.4, 1.1)});
        // Starts a quarter of a second in and repeats every 24000 samples, which fits 12 kicks
        // into the six seconds.
        box.write("kick.wav", {tsupport::kickTrack(rate, n, beat / 2, beat)});
        // One sample short, the smallest difference in length there can be: 287999 against 288000,
        // the numbers the refusal has to quote.
        box.write("short.wav", {tsupport::bassLine(rate, {{55.0, n - 1}}, 0.4)});
        // The same notes in samples, so the length matches the other files and only the sample
        // rate is wrong.
        box.write("di44.wav", {tsupport::bassLine(rate, notes, 0.45)}, 44100.0);
        box.write("silent.wav", {std::vector<float>(n, 0.0f)});
        juce::File(box.path("other")).createDirectory();
        box.write("other/di.wav", {di});
        juce::File(box.path("exists")).createDirectory();
        // Sits exactly where the di stem's output would go. Its text is read back after the
        // refused runs to show that it was not overwritten.
        juce::File(box.path("exists/di-aligned.wav")).replaceWithText("keep me");
        juce::File(box.path("a-file")).replaceWithText("keep me");
    }

    // The valid inputs without any output; each test adds its own -o and options.
    juce::StringArray stemArgs() const
    {
        return {"--bass", box.path("di.wav"),  "--bass", box.path("amp.flac"),
                "--bass", box.path("sub.wav"), "--kick", box.path("kick.wav")};
    }

    // A file that can't be read gives an empty block, and two empty blocks are equal. Check the
    // size as well before trusting a comparison.
    static juce::MemoryBlock bytes(const juce::String& path)
    {
        juce::MemoryBlock b;
        juce::File(path).loadFileAsData(b);
        return b;
    }

    CliSandbox box;
};
} // namespace

// The point of rendering together: nothing differs from rendering each stem alone, with the same
// settings or with a Learn of its own.
TEST_F(RenderStems, EachOutputEqualsItsOwnRenderByteForByte)
{
    const juce::StringArray cases[] = {
        {"--threshold", "-36", "--window", "70"},
        {"--learn"},
        {"--float", "--preset", "2", "--block", "300"},
    };
    for (const auto& extra : cases)
    {
        const auto label = extra.joinIntoString(" ");
        // Every case renders into the same folder and report, so the later ones need --force to
        // replace the files of the one before.
        const auto dir = box.path("together");
        auto args = stemArgs();
        args.addArray({"-o", dir, "--force", "--report", box.path("together.json")});
        args.addArray(extra);
        const auto r = CliSandbox::run(args);
        ASSERT_EQ(r.code, 0) << label << ": " << r.err;
        const auto together = juce::JSON::parse(juce::File(box.path("together.json")));
        ASSERT_EQ(together["stems"].size(), 3) << label;

        const juce::String inputs[] = {"di.wav", "amp.flac", "sub.wav"};
        for (int i = 0; i < 3; ++i)
        {
            const juce::String name = stemNames[i];
            juce::StringArray one{"--bass",
                                  box.path(inputs[i]),
                                  "--kick",
                                  box.path("kick.wav"),
                                  "-o",
                                  box.path("alone-" + name + ".wav"),
                                  "--force",
                                  "--report",
                                  box.path("alone.json")};
            // The same extra options as the joint run got; any other difference in settings would
            // make the byte comparison meaningless.
            one.addArray(extra);
            const auto single = CliSandbox::run(one);
            ASSERT_EQ(single.code, 0) << label << ": " << single.err;
            const auto a = bytes(box.path("together/" + name + "-aligned.wav"));
            // 6 s * 48000 * 2 = 576000 bytes, the samples of one 16-bit channel. This also fails
            // when the file is missing, where the comparison below could pass on two empty blocks.
            EXPECT_GT(a.getSize(), size_t(rate * 6.0 * 2)) << label << ", " << name;
            EXPECT_TRUE(a == bytes(box.path("alone-" + name + ".wav"))) << label << ", " << name;

            // And the report's section says what the stem's own report says.
            const auto& section = together["stems"][i];
            // Read before the next stem is rendered, since each single render overwrites
            // alone.json.
            const auto alone = juce::JSON::parse(juce::File(box.path("alone.json")));
            EXPECT_EQ(section["name"].toString(), name) << label;
            // Compared as JSON text, which covers everything nested inside. A member that neither
            // report has counts as equal.
            for (const char* member : {"kicks", "settings", "learn"})
                EXPECT_EQ(juce::JSON::toString(section[member]), juce::JSON::toString(alone[member]))
                    << label << ", " << name << ", " << member;
            EXPECT_EQ(section["summary"]["lowEndGainDb"], alone["summary"]["lowEndGainDb"]) << label;
        }
    }
}

TEST_F(RenderStems, CreatesTheFolderAndWritesOneReportAndOnePicturePerStem)
{
    const auto dir = box.path("new folder");
    auto args = stemArgs();
    // The report and the pictures may go into the folder that the run creates.
    args.addArray({"-o", dir, "--report", dir + "/r.json", "--plot", dir + "/p.svg"});
    const auto r = CliSandbox::run(args);
    ASSERT_EQ(r.code, 0) << r.err;

    juce::StringArray written;
    // Lists all files in the folder, so the exact comparison below also catches leftovers such as
    // a temporary file.
    for (const auto& f : juce::File(dir).findChildFiles(juce::File::findFiles, false, "*"))
        written.add(f.getFileName());
    // The order in which a folder is listed depends on the file system, so sort before comparing.
    written.sort(false);
    EXPECT_EQ(written, juce::StringArray({"amp-aligned.wav", "di-aligned.wav", "p-amp.svg", "p-di.svg",
                                          "p-sub.svg", "r.json", "sub-aligned.wav"}));
    EXPECT_EQ(CliSandbox::read(dir + "/di-aligned.wav").channels.size(), 2u)
        << "each stem keeps its channels";
    EXPECT_EQ(CliSandbox::read(dir + "/amp-aligned.wav").bits, 24) << "always WAV";

    const auto report = juce::JSON::parse(juce::File(dir + "/r.json"));
    EXPECT_EQ(report["outputFolder"].toString(), dir);
    EXPECT_EQ(report["kick"]["path"].toString(), box.path("kick.wav"));
    // One thread per stem at most, limited by the machine: 8 cores give 3, 2 cores give 2.
    // hardware_concurrency() may return 0 when it doesn't know, hence the lower limit of 1.
    const int threads = int(std::min(3u, std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_EQ(int(report["summary"]["stems"]), 3);
    EXPECT_EQ(int(report["summary"]["threads"]), threads);
    for (int i = 0; i < 3; ++i)
    {
        const auto& s = report["stems"][i];
        EXPECT_EQ(s["name"].toString(), stemNames[i]);
        EXPECT_EQ(s["output"]["path"].toString(), dir + "/" + stemNames[i] + "-aligned.wav");
        // With several stems the name goes in before the extension of the given path: p.svg
        // becomes p-di.svg.
        const auto picture = dir + "/p-" + stemNames[i] + ".svg";
        EXPECT_EQ(s["plot"]["path"].toString(), picture);
        EXPECT_NE(juce::XmlDocument::parse(juce::File(picture)), nullptr) << picture;
        // The kick track has 12 kicks; the limit leaves room for a few that go undetected.
        EXPECT_GE(s["kicks"].size(), 10);
        EXPECT_NE(r.out.find(("stem      " + juce::String(stemNames[i]) + "\n").toStdString()),
                  std::string::npos);
    }
    EXPECT_NE(r.out.find("offline render of 3 bass stems against one kick"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stems     3 stems rendered in"), std::string::npos) << r.out;
}

// One bar on the terminal for all stems together: it only moves forward and ends at 100 %.
TEST_F(RenderStems, OneProgressBarCoversEveryStem)
{
    std::ostringstream out, err;
    // Run directly rather than through CliSandbox::run, because the app has to be told that it
    // writes to a terminal.
    tcli::RenderApp app(out, err);
    app.setTerminal(true);
    auto args = stemArgs();
    args.addArray({"-o", box.path("bar")});
    ASSERT_EQ(app.run(args), 0) << err.str();

    const auto text = juce::String(err.str());
    juce::StringArray draws;
    // Each redraw returns to the start of the line with a carriage return, so splitting there
    // gives one entry per draw.
    draws.addTokens(text, "\r", "");
    draws.removeEmptyStrings();
    // Starts below zero so that a first draw at 0 % passes.
    int last = -1, bars = 0;
    for (const auto& d : draws)
    {
        if (!d.startsWith("Rendering ["))
            continue;
        ++bars;
        // getIntValue() reads the leading digits and stops at the first other character, so "42 %"
        // after the bracket gives 42.
        const int percent = d.fromLastOccurrenceOf("] ", false, false).getIntValue();
        EXPECT_GE(percent, last) << text;
        last = percent;
    }
    // A single draw at 100 % would meet the other checks without showing any progress.
    EXPECT_GE(bars, 2);
    EXPECT_EQ(last, 100);
    EXPECT_FALSE(text.contains("\n")) << "one line, redrawn in place";
}

TEST_F(RenderStems, BadStemsAreRefusedByNameAndNothingIsWritten)
{
    struct Case
    {
        const char* label;
        juce::StringArray args; // $DIR is the sandbox
        // In these cases 2 means that the arguments are wrong in themselves, and 1 that the files
        // or folders they point to can't be used.
        int code;
        const char* message;
    };
    const juce::String di = "$DIR/di.wav", sub = "$DIR/sub.wav", k = "$DIR/kick.wav", o = "$DIR/out";
    // Each case has one thing wrong, so the message can only come from that. In the last one the
    // silent kick would fail Learn for both stems, and the message names the first.
    const Case cases[] = {
        {"lengths differ",
         {"--bass", di, "--bass", "$DIR/short.wav", "--kick", k, "-o", o},
         1,
         "The bass file $DIR/short.wav is 287999 samples long but $DIR/di.wav 288000;"},
        {"rate differs",
         {"--bass", di, "--bass", "$DIR/di44.wav", "--kick", k, "-o", o},
         1,
         "The bass file $DIR/di44.wav is at 44100 Hz but the kick file at 48000 Hz"},
        {"same name",
         {"--bass", di, "--bass", "$DIR/other/di.wav", "--kick", k, "-o", o},
         2,
         "have the same name"},
        {"missing stem",
         {"--bass", di, "--bass", "$DIR/nope.wav", "--kick", k, "-o", o},
         1,
         "The bass file $DIR/nope.wav does not exist."},
        {"output is a file",
         {"--bass", di, "--bass", sub, "--kick", k, "-o", "$DIR/a-file"},
         1,
         "is a file; give a folder."},
        {"output named like audio",
         {"--bass", di, "--bass", sub, "--kick", k, "-o", "$DIR/out.wav"},
         2,
         "is the name of an audio file; give a folder."},
        {"folder's parent missing",
         {"--bass", di, "--bass", sub, "--kick", k, "-o", "$DIR/no/out"},
         1,
         "for the output folder $DIR/no/out does not exist."},
        {"output exists",
         {"--bass", di, "--bass", sub, "--kick", k, "-o", "$DIR/exists"},
         1,
         "The output file $DIR/exists/di-aligned.wav already exists; add --force"},
        {"no output",
         {"--bass", di, "--bass", sub, "--kick", k},
         2,
         "give the folder to write the aligned stems to"},
        {"learn fails",
         {"--bass", di, "--bass", sub, "--kick", "$DIR/silent.wav", "-o", o, "--learn"},
         1,
         "Learn failed on the bass file $DIR/di.wav: No kick on the sidechain."},
    };
    for (const auto& c : cases)
    {
        juce::StringArray args;
        for (const auto& a : c.args)
            args.add(a.replace("$DIR", box.folder().getFullPathName()));
        // Taken anew for every case, so a failure is reported for the case that left something
        // behind.
        const auto before = box.listing();
        const auto r = CliSandbox::run(args);
        const auto expected =
            juce::String(c.message).replace("$DIR", box.folder().getFullPathName()).toStdString();
        EXPECT_EQ(r.code, c.code) << c.label << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.label;
        // One line break means one error message: the run stops at the first problem and prints no
        // usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(expected), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(box.listing(), before) << c.label;
        EXPECT_FALSE(juce::File(box.path("out")).exists()) << c.label << ": no folder left behind";
    }
    // None of the cases passes --force, so the file must still have the text that SetUp() gave it.
    EXPECT_EQ(juce::File(box.path("exists/di-aligned.wav")).loadFileAsString(), "keep me");
}

TEST_F(RenderStems, AnInterruptedRunLeavesNothingBehind)
{
    // Set before the run starts, so the result doesn't depend on how fast the machine renders.
    std::atomic<bool> cancel{true};
    auto args = stemArgs();
    args.addArray({"-o", box.path("out"), "--report", box.path("r.json")});
    const auto before = box.listing();
    const auto r = CliSandbox::run(args, &cancel);
    // The shell convention for a program ended by Ctrl+C: 128 plus signal number 2.
    EXPECT_EQ(r.code, 130);
    EXPECT_NE(r.err.find("Interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(box.listing(), before);
    EXPECT_FALSE(juce::File(box.path("out")).exists());
}
