// The render's picture: the demo's PNG has its size and a tick wherever the report has a kick, the SVG
// draws the same marks, kicks that changed nothing are drawn as such, and asking for a picture changes
// nothing else a render writes.
#include "CliSandbox.h"
#include "support/Signals.h"

#include "cli/report/RenderPlot.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;

struct ReportKick
{
    double time = 0.0;
    bool gainMeasured = false;
    double gainDb = 0.0;
};

std::vector<ReportKick> reportKicks(const juce::File& json)
{
    std::vector<ReportKick> list;
    const auto report = juce::JSON::parse(json);
    if (const auto* kicks = report["kicks"].getArray())
        for (const auto& k : *kicks)
            list.push_back({double(k["time"]), !k["lowEndGainDb"].isVoid(), double(k["lowEndGainDb"])});
    return list;
}

/** A plot with only the time axis set up, for its pixel positions. */
tcli::RenderPlot axisOf(juce::int64 length)
{
    tcli::RenderPlot::Input in;
    in.sampleRate = rate;
    in.length = length;
    return tcli::RenderPlot(in);
}

juce::XmlElement* group(juce::XmlElement& svg, const juce::String& id)
{
    for (auto* g : svg.getChildWithTagNameIterator("g"))
        if (g->getStringAttribute("id") == id)
            return g;
    return nullptr;
}
} // namespace

TEST(RenderPlot, DemoPictureHasItsSizeAndATickWhereverTheReportHasAKick)
{
    CliSandbox box;
    const auto r = CliSandbox::run({"--demo", box.path("demo")});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto png = box.folder().getChildFile("demo/demo-plot.png");
    ASSERT_TRUE(png.existsAsFile());
    EXPECT_GT(png.getSize(), 20000) << "a picture with content, not an empty frame";
    EXPECT_LT(png.getSize(), 400000);
    EXPECT_NE(r.out.find("plot      " + png.getFullPathName().toStdString()), std::string::npos) << r.out;

    const auto image = juce::ImageFileFormat::loadFrom(png);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), tcli::RenderPlot::width);
    EXPECT_EQ(image.getHeight(), tcli::RenderPlot::height);

    const auto kicks = reportKicks(box.folder().getChildFile("demo/demo-report.json"));
    ASSERT_EQ(kicks.size(), 24u) << "a kick every half second for 12 seconds";
    const auto plot = axisOf(juce::int64(48000 * 12));
    const auto row = tcli::RenderPlot::tickRow();
    const auto tick = tui::makeTheme(0).accent2;
    const int y = row.getCentreY();
    const auto isTick = [&](int x) { return image.getPixelAt(x, y).getARGB() == tick.getARGB(); };

    for (const auto& k : kicks)
    {
        const int x = plot.timeX(k.time);
        EXPECT_TRUE(isTick(x) || isTick(x + 1)) << "no tick at " << k.time << " s (x " << x << ")";
    }
    // And nowhere else: the row holds exactly one run of tick pixels per kick.
    int runs = 0;
    for (int x = row.getX(); x < row.getRight(); ++x)
        runs += isTick(x) && !isTick(x - 1) ? 1 : 0;
    EXPECT_EQ(runs, int(kicks.size()));
}

TEST(RenderPlot, SvgDrawsOneTickAndOneBarPerKickAtTheReportedTimes)
{
    CliSandbox box;
    const std::size_t n = std::size_t(rate * 4.0);
    const std::size_t beat = std::size_t(rate * 0.5);
    // Notes of different pitch, so that kick and bass meet differently after every kick.
    const auto quarter = n / 4;
    const auto bass =
        box.write("bass.wav",
                  {tsupport::bassLine(
                      rate, {{55.0, quarter}, {49.0, quarter}, {61.7, quarter}, {41.2, quarter}}, 0.4, 0.5)});
    const auto kick = box.write("kick.wav", {tsupport::kickTrack(rate, n, beat / 2, beat)});
    const auto svgFile = box.path("picture.SVG"); // the extension in any letter case
    const auto json = box.path("r.json");
    const auto r = CliSandbox::run({"--bass", bass, "--kick", kick, "-o", box.path("out.wav"), "--plot",
                                    svgFile, "--report", json, "--threshold", "-40"});
    ASSERT_EQ(r.code, 0) << r.err;

    const auto svg = juce::XmlDocument::parse(juce::File(svgFile));
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(svg->getTagName(), "svg");
    EXPECT_EQ(svg->getIntAttribute("width"), tcli::RenderPlot::width);
    EXPECT_EQ(svg->getIntAttribute("height"), tcli::RenderPlot::height);

    const auto kicks = reportKicks(juce::File(json));
    ASSERT_EQ(kicks.size(), 8u);
    const auto plot = axisOf(juce::int64(n));
    auto* ticks = group(*svg, "kicks");
    ASSERT_NE(ticks, nullptr);
    ASSERT_EQ(ticks->getNumChildElements(), int(kicks.size()));
    for (int i = 0; i < ticks->getNumChildElements(); ++i)
        EXPECT_NEAR(ticks->getChildElement(i)->getDoubleAttribute("x"), plot.timeX(kicks[size_t(i)].time),
                    1.0)
            << "kick " << i;

    int measured = 0;
    for (const auto& k : kicks)
        measured += k.gainMeasured ? 1 : 0;
    EXPECT_GT(measured, 0);
    auto* bars = group(*svg, "gains");
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->getNumChildElements(), measured);

    // The close-ups are of the three kicks with the largest gain and the one with the smallest, as the
    // report gives them (to its 0.01 dB).
    std::vector<double> shownGains;
    for (int panel = 1; panel <= 4; ++panel)
    {
        auto* scope = group(*svg, "scope-" + juce::String(panel));
        ASSERT_NE(scope, nullptr) << panel;
        double at = -1.0;
        for (auto* t : scope->getChildWithTagNameIterator("text"))
            if (t->getAllSubText().startsWith("at "))
                at = t->getAllSubText().fromFirstOccurrenceOf("at ", false, false).getDoubleValue();
        const auto k = std::find_if(kicks.begin(), kicks.end(),
                                    [at](const ReportKick& e) { return std::abs(e.time - at) < 0.001; });
        ASSERT_NE(k, kicks.end()) << "panel " << panel << " at " << at << " s";
        shownGains.push_back(k->gainDb);
        // Two parts by default: the later part's start is marked with its rotation in whole degrees.
        int partLabels = 0;
        const juce::String degree = juce::CharPointer_UTF8("\xc2\xb0");
        for (auto* t : scope->getChildWithTagNameIterator("text"))
        {
            const auto text = t->getAllSubText();
            if (text.endsWith(degree) && text.dropLastCharacters(degree.length()).containsOnly("-0123456789"))
                ++partLabels;
        }
        EXPECT_EQ(partLabels, 1) << "panel " << panel;
    }
    for (int panel = 1; panel < 4; ++panel)
        EXPECT_GE(shownGains[size_t(panel) - 1] + 0.01, shownGains[size_t(panel)]) << "panels in order";
    for (const auto& k : kicks)
    {
        if (!k.gainMeasured || std::count(shownGains.begin(), shownGains.end(), k.gainDb) > 0)
            continue;
        for (int panel = 0; panel < 3; ++panel)
            EXPECT_GE(shownGains[size_t(panel)] + 0.01, k.gainDb) << "largest " << panel + 1;
        EXPECT_LE(shownGains[3] - 0.01, k.gainDb) << "smallest";
    }

    const auto report = juce::JSON::parse(juce::File(json));
    EXPECT_EQ(report["plot"]["format"].toString(), "SVG");
    EXPECT_EQ(report["plot"]["path"].toString(), svgFile);
}

// Each kick gets one kind of mark in both lanes: filled dots for a correction, rings for one that
// changed nothing (as the report prints it), dashes for a kick that was never analysed.
TEST(RenderPlot, KicksThatChangedNothingAreDrawnAsSuch)
{
    struct Case
    {
        const char* label;
        bool analysed;
        float rotationDeg, shiftMs;
        const char* mark; // SVG element of both marks
        bool filled;      // a fill rather than a stroke
        bool changedNothing;
    };
    const Case cases[] = {
        {"rotated", true, 120.0f, 0.0f, "circle", true, false},
        {"shifted only", true, 0.0f, 0.4f, "circle", true, false},
        {"rounds to zero", true, 0.04f, -0.004f, "circle", false, true},
        {"exactly zero", true, 0.0f, 0.0f, "circle", false, true},
        {"not analysed", false, 0.0f, 0.0f, "line", false, false},
    };
    for (const auto& c : cases)
    {
        tcli::RenderPlot::Input in;
        in.length = juce::int64(rate);
        tcli::HitLog::Kick k;
        k.onset = 4800;
        k.analysed = c.analysed;
        k.rotationDeg = c.rotationDeg;
        k.shiftMs = c.shiftMs;
        in.kicks = {k};
        EXPECT_EQ(tcli::RenderPlot::changedNothing(k), c.changedNothing) << c.label;

        tcli::SvgCanvas canvas(tcli::RenderPlot::width, tcli::RenderPlot::height);
        tcli::RenderPlot(in).draw(canvas);
        const auto svg = juce::XmlDocument::parse(canvas.document());
        ASSERT_NE(svg, nullptr) << c.label;
        auto* marks = group(*svg, "corrections");
        ASSERT_NE(marks, nullptr) << c.label;
        ASSERT_EQ(marks->getNumChildElements(), 2) << c.label;
        for (auto* m : marks->getChildIterator())
        {
            EXPECT_EQ(m->getTagName(), c.mark) << c.label;
            EXPECT_EQ(m->getStringAttribute("fill") != "none" && m->hasAttribute("fill"), c.filled)
                << c.label;
        }
    }
}

// The picture is an extra: the audio is the same byte for byte and the report only gains its path.
TEST(RenderPlot, AskingForAPictureChangesNothingElse)
{
    CliSandbox box;
    const std::size_t n = std::size_t(rate * 3.0);
    const std::size_t beat = std::size_t(rate * 0.5);
    const auto bass = box.write("bass.wav", {tsupport::bassLine(rate, {{49.0, n}}, 0.4, 1.0)});
    const auto kick = box.write("kick.wav", {tsupport::kickTrack(rate, n, beat / 3, beat)});
    for (const char* picture : {"", "p.png"})
    {
        juce::StringArray args{"--bass",   bass,
                               "--kick",   kick,
                               "-o",       box.path(juce::String(picture) + "out.wav"),
                               "--report", box.path(juce::String(picture) + "r.json")};
        if (*picture != 0)
            args.addArray({"--plot", box.path(picture)});
        const auto r = CliSandbox::run(args);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    juce::MemoryBlock plain, pictured;
    ASSERT_TRUE(juce::File(box.path("out.wav")).loadFileAsData(plain));
    ASSERT_TRUE(juce::File(box.path("p.pngout.wav")).loadFileAsData(pictured));
    EXPECT_EQ(plain, pictured);

    auto a = juce::JSON::parse(juce::File(box.path("r.json")));
    auto b = juce::JSON::parse(juce::File(box.path("p.pngr.json")));
    EXPECT_TRUE(a["plot"].isVoid());
    EXPECT_EQ(b["plot"]["format"].toString(), "PNG");
    EXPECT_EQ(juce::JSON::toString(a["kicks"]), juce::JSON::toString(b["kicks"]));
    EXPECT_EQ(a["summary"]["lowEndGainDb"], b["summary"]["lowEndGainDb"]);
}

// Renders with nothing to show still get their whole picture: no kicks, no low end, a single sample.
TEST(RenderPlot, RendersWithoutKicksStillGetAPicture)
{
    struct Case
    {
        const char* label;
        std::size_t length;
        bool withKick;
        const char* picture;
    };
    const Case cases[] = {
        {"one sample", 1, false, "one.png"},
        {"silent kick", std::size_t(rate), false, "silent.svg"},
        {"kick on a silent bass", std::size_t(rate), true, "nobass.png"},
    };
    CliSandbox box;
    for (const auto& c : cases)
    {
        const auto bass = box.write("bass.wav", {std::vector<float>(c.length, 0.0f)});
        const auto kick = box.write("kick.wav", {c.withKick ? tsupport::kickTrack(rate, c.length, 1000, 12000)
                                                            : std::vector<float>(c.length)});
        const auto picture = box.path(c.picture);
        const auto r = CliSandbox::run(
            {"--bass", bass, "--kick", kick, "-o", box.path("out.wav"), "--force", "--plot", picture});
        ASSERT_EQ(r.code, 0) << c.label << ": " << r.err;
        if (juce::File(picture).hasFileExtension("svg"))
        {
            EXPECT_NE(juce::XmlDocument::parse(juce::File(picture)), nullptr) << c.label;
        }
        else
        {
            const auto image = juce::ImageFileFormat::loadFrom(juce::File(picture));
            EXPECT_EQ(image.getWidth(), tcli::RenderPlot::width) << c.label;
        }
    }
}
