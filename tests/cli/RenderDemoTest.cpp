// The newcomer's first run: the installed binary's --demo writes the stems, the aligned bass, a report
// that shows the alignment helping, and its picture.
#include "CliSandbox.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

// Runs the built binary through the shell, then checks the files from outside: audio format and
// length, the values in the report, and a picture that can be decoded.
TEST(RenderDemo, WritesThreeFilesAReportWithKicksAndALowEndGainAndAPicture)
{
    CliSandbox box;
    // The space in the name makes the path pass through shell quoting and argument handling in one
    // piece.
    const auto dir = box.path("demo out");
    for (int run = 0; run < 2; ++run) // a second run replaces its own files
    {
        const auto r = box.runBinary({"--demo", dir});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.err.empty()) << "no progress bar when stderr is not a terminal";
        EXPECT_NE(r.out.find("learn     "), std::string::npos);
        EXPECT_NE(r.out.find("Demo files: " + dir.toStdString()), std::string::npos);
    }

    const juce::File folder(dir);
    for (const char* name : {"demo-kick.wav", "demo-bass.wav", "demo-bass-aligned.wav"})
    {
        const auto audio = CliSandbox::read(folder.getChildFile(name).getFullPathName());
        EXPECT_EQ(audio.rate, 48000.0) << name;
        EXPECT_EQ(audio.bits, 24) << name;
        // Twelve seconds at 48 kHz, 576000 samples in each of the three stems.
        EXPECT_EQ(audio.length(), juce::int64(48000 * 12)) << name;
    }
    const auto report = juce::JSON::parse(folder.getChildFile("demo-report.json"));
    ASSERT_TRUE(report.isObject());
    EXPECT_TRUE(bool(report["learn"]["valid"]));
    EXPECT_GE(int(report["summary"]["kicks"]), 1);
    EXPECT_GT(double(report["summary"]["lowEndGainDb"]), 0.0);
    // The report must give the picture's full path, not just its name.
    EXPECT_EQ(report["plot"]["path"].toString(), folder.getChildFile("demo-plot.png").getFullPathName());
    EXPECT_TRUE(juce::ImageFileFormat::loadFrom(folder.getChildFile("demo-plot.png")).isValid());
    // Three WAV files, the report and the picture; still five after two runs.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 5) << "no temporary files left";
}
