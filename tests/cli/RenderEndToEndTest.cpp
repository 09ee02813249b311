// tarnel-render end to end on generated files: bypass, alignment, equality with a direct processor run,
// block-size independence, the splitter-only path, formats, presets, Learn and the report.
#include "CliSandbox.h"
#include "support/Signals.h"

#include "plugin/TarnelProcessor.h"
#include "tarnel/PhaseSplitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Runs the renderer's command line on generated stems and checks its exit code, printed text, JSON
// report and written audio. Each test makes its own CliSandbox, writes bass and kick files into
// it, passes an argument list to CliSandbox::run and inspects what came out, so tests share only
// this rate and the helpers below. Two tests also rebuild the expected signal themselves, one
// through TarnelProcessor block by block and one through PhaseSplitter sample by sample. Several
// match substrings of the printed text, so its wording, order and spacing are part of what is
// tested.
constexpr double rate = 48000.0;

// A stereo bass line and a kick every 0.5 s from 0.25 s.
struct Stems
{
    std::vector<float> bassL, bassR, kick;

    // A kickLength of 0 means as long as the bass. Any other value gives a shorter or longer kick
    // file while the beat stays the same.
    explicit Stems(std::size_t n, std::size_t kickLength = 0)
    {
        // 24000 samples. The first kick falls at beat / 2 = 12000, which is 0.25 s, and the next
        // at 36000.
        const std::size_t beat = std::size_t(rate * 0.5);
        // The second note takes n - n / 2 rather than n / 2, so an odd n still gives exactly n
        // samples.
        bassL = tsupport::bassLine(rate, {{55.0, n / 2}, {49.0, n - n / 2}}, 0.45, 0.4);
        // The right channel differs from the left in level, tone and noise, so swapped or merged
        // channels cannot pass a per-channel comparison.
        bassR = tsupport::sum(tsupport::bassLine(rate, {{55.0, n / 2}, {49.0, n - n / 2}}, 0.4, 0.9),
                              tsupport::noise(7, n, 0.01));
        kick = tsupport::kickTrack(rate, kickLength > 0 ? kickLength : n, beat / 2, beat);
    }
};

bool sameSamples(const AudioData& a, const AudioData& b)
{
    // Compares channel count, lengths and every sample exactly. Sample rate and bit depth are not
    // part of it, and a NaN on both sides counts as a difference.
    return a.channels == b.channels;
}
} // namespace

TEST(RenderEndToEnd, BypassOnGivesTheBassSampleForSample)
{
    CliSandbox box;
    // The extra 17 samples make the length odd, so it is no multiple of an even block size and the
    // render has to cope with a partial last block.
    const Stems s(std::size_t(rate * 3.3) + 17);
    const auto bass = box.write("bass.wav", {s.bassL, s.bassR});
    const auto kick = box.write("kick.wav", {s.kick});
    const auto out = box.path("out.wav");

    const auto r = CliSandbox::run({"--bass", bass, "--kick", kick, "-o", out, "--bypass", "on", "--float"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty());

    // The expected signal is the bass file read back, not s.bassL and s.bassR, so any rounding
    // done when the file was written is on both sides of the comparison.
    const auto in = CliSandbox::read(bass);
    const auto got = CliSandbox::read(out);
    EXPECT_EQ(got.rate, rate);
    EXPECT_EQ(got.bits, 32);
    ASSERT_EQ(got.channels.size(), 2u);
    ASSERT_EQ(got.length(), in.length());
    EXPECT_TRUE(sameSamples(got, in));
}

// The render must be what a host gets from the same processor with the same block size, shifted back by
// the latency, and exactly as long as the bass; a short kick is padded with silence.
TEST(RenderEndToEnd, EqualsADirectProcessorRunShiftedByTheLatency)
{
    CliSandbox box;
    // 192123 samples of bass against 144123 of kick, so the renderer has to supply the last 48000
    // kick samples itself.
    const std::size_t n = std::size_t(rate * 4.0) + 123;
    const Stems s(n, n - std::size_t(rate)); // kick one second shorter than the bass
    const auto bass = box.write("bass.wav", {s.bassL, s.bassR});
    const auto kick = box.write("kick.wav", {s.kick});
    const auto out = box.path("out.wav");
    const int block = 300;

    const auto r =
        CliSandbox::run({"--bass", bass, "--kick", kick, "-o", out, "--float", "--block", juce::String(block),
                         "--threshold", "-36", "--window", "70", "--follow", "off"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("padded with silence"), std::string::npos);

    TarnelProcessor p;
    auto layout = p.getBusesLayout();
    // Input bus 1 carries the kick and must be mono, as the kick file is. That gives the three
    // buffer channels used below: 0 and 1 for the bass, 2 for the kick. The layout has to be set
    // before prepareToPlay.
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::mono();
    ASSERT_TRUE(p.setBusesLayout(layout));
    // The same three settings as on the command line above; change both together.
    // setValueNotifyingHost takes a normalised 0 to 1 value, hence convertTo0to1.
    for (auto [id, v] :
         {std::pair<const char*, float>{"threshold", -36.0f}, {"window", 70.0f}, {"follow", 0.0f}})
        p.apvts.getParameter(id)->setValueNotifyingHost(p.apvts.getParameter(id)->convertTo0to1(v));
    p.setRateAndBufferSizeDetails(rate, block);
    p.prepareToPlay(rate, block);
    // Read only after prepareToPlay, once the processor knows its rate and settings. At 48 kHz,
    // 6481 samples are about 135 ms.
    const int latency = p.getLatencySamples();
    EXPECT_EQ(latency, 6481);

    // The input runs on in silence for the length of the latency, so the delayed end of the bass
    // still comes out. Here that is 192123 + 6481 = 198604 samples: 662 blocks of 300 and a last
    // one of 4.
    const std::size_t total = n + std::size_t(latency);
    std::vector<float> kickPadded(s.kick);
    kickPadded.resize(total, 0.0f);
    std::vector<float> l(s.bassL), rr(s.bassR);
    l.resize(total, 0.0f);
    rr.resize(total, 0.0f);
    juce::AudioBuffer<float> buffer(3, block);
    juce::MidiBuffer midi;
    tsupport::forEachBlock(
        total, std::size_t(block),
        [&](std::size_t o, std::size_t k)
        {
            // Shrinks the buffer for the short last block without reallocating. The old contents
            // need not be kept, as all three channels are filled next.
            buffer.setSize(3, int(k), false, false, true);
            buffer.copyFrom(0, 0, l.data() + o, int(k));
            buffer.copyFrom(1, 0, rr.data() + o, int(k));
            buffer.copyFrom(2, 0, kickPadded.data() + o, int(k));
            p.processBlock(buffer, midi);
            // The output overwrites the input in l and rr. This is safe because the block has
            // already been copied into the buffer and no later block reads these positions again.
            std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + k, l.begin() + long(o));
            std::copy(buffer.getReadPointer(1), buffer.getReadPointer(1) + k, rr.begin() + long(o));
        });
    // Guards against an empty comparison: without detected kicks both runs could agree while no
    // correction was ever tried. The stem holds six, from sample 12000 to 132000.
    EXPECT_GT(p.core.kickCount.load(), 3);

    const auto got = CliSandbox::read(out);
    ASSERT_EQ(got.channels.size(), 2u);
    ASSERT_EQ(got.length(), juce::int64(n));
    // File sample t must equal direct output sample t + latency. As l holds n + latency samples,
    // the n compared here end exactly at its end.
    EXPECT_TRUE(std::equal(got.channels[0].begin(), got.channels[0].end(), l.begin() + latency));
    EXPECT_TRUE(std::equal(got.channels[1].begin(), got.channels[1].end(), rr.begin() + latency));
}

TEST(RenderEndToEnd, BlockSizeOneAndFourThousandGiveIdenticalFiles)
{
    CliSandbox box;
    const Stems s(std::size_t(rate * 1.6));
    const auto bass = box.write("bass.wav", {s.bassL});
    // Mono bass with a stereo kick, the reverse of the channel layout in most other tests here.
    const auto kick = box.write("kick.wav", {s.kick, s.kick});
    for (const char* block : {"1", "4096"})
    {
        const auto r = CliSandbox::run({"--bass", bass, "--kick", kick, "-o",
                                        box.path(juce::String("out") + block + ".wav"), "--block", block,
                                        "--threshold", "-40"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    juce::MemoryBlock a, b;
    ASSERT_TRUE(juce::File(box.path("out1.wav")).loadFileAsData(a));
    ASSERT_TRUE(juce::File(box.path("out4096.wav")).loadFileAsData(b));
    // Whole files are compared, headers included, not just decoded samples.
    EXPECT_EQ(a, b);
    // Two empty or truncated files would also be equal. 76800 mono samples at 3 bytes each are
    // 230400 bytes, and the header must bring the file above that.
    EXPECT_GT(a.getSize(), size_t(rate * 1.6 * 3));
}

// With Note Follow off, Amount 0 and Mode Rotation every correction is the identity, so the output is the
// splitter's in-phase signal of each channel, aligned with the input.
TEST(RenderEndToEnd, NeutralSettingsGiveTheSplitterOnlyPath)
{
    CliSandbox box;
    const std::size_t n = std::size_t(rate * 2.5);
    const Stems s(n);
    const auto bass = box.write("bass.wav", {s.bassL, s.bassR});
    const auto kick = box.write("kick.wav", {s.kick});
    const auto out = box.path("out.wav");
    const auto r = CliSandbox::run({"--bass", bass, "--kick", kick, "-o", out, "--float", "--follow", "off",
                                    "--amount", "0", "--mode", "rotation", "--threshold", "-40"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("kicks     time"), std::string::npos) << "kicks were detected and analysed";

    const auto got = CliSandbox::read(out);
    ASSERT_EQ(got.length(), juce::int64(n));
    const std::vector<float>* inputs[] = {&s.bassL, &s.bassR};
    for (size_t c = 0; c < 2; ++c)
    {
        // A fresh splitter for each channel, since it carries filter state from sample to sample
        // and the second channel must not start with the first one's history.
        tarnel::PhaseSplitter split;
        split.setCoefficients(tarnel::PhaseSplitter::design(rate));
        double maxError = 0.0;
        for (size_t t = 0; t < n; ++t)
        {
            double i = 0.0, q = 0.0;
            split.process((*inputs[c])[t], i, q);
            // Both sides use the same index t: the render has already removed its latency. Only
            // the in-phase output i is compared, q is not used.
            maxError = std::max(maxError, std::abs(double(got.channels[c][t]) - i));
        }
        // A small tolerance instead of equality, because the file holds floats while the splitter
        // here yields doubles.
        EXPECT_LT(maxError, 1e-6) << "channel " << c;
    }
}

TEST(RenderEndToEnd, WritesEveryOutputFormatWithTheBassLengthAndChannels)
{
    CliSandbox box;
    const std::size_t n = std::size_t(rate * 1.2) + 5;
    const Stems s(n);
    // The inputs are FLAC and AIFF rather than WAV, so the same renders also cover reading those
    // formats at 24 and 16 bits.
    const auto bass = box.write("bass.flac", {s.bassL, s.bassR}, rate, 24);
    const auto kick = box.write("kick.aiff", {s.kick}, rate, 16);
    struct Case
    {
        const char* name;
        int bits;
        bool exactLength;
    };
    // Ogg is lossy and has no fixed sample size, so its bits of 0 skip the depth check and its
    // length need only be within 2048 samples.
    for (const auto& c : {Case{"out.wav", 24, true}, Case{"out.aiff", 24, true}, Case{"out.flac", 24, true},
                          Case{"out.ogg", 0, false}})
    {
        const auto r = CliSandbox::run({"--bass", bass, "--kick", kick, "-o", box.path(c.name)});
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        const auto got = CliSandbox::read(box.path(c.name));
        EXPECT_EQ(got.channels.size(), 2u) << c.name;
        EXPECT_EQ(got.rate, rate) << c.name;
        if (c.bits > 0)
        {
            EXPECT_EQ(got.bits, c.bits) << c.name;
        }
        if (c.exactLength)
        {
            EXPECT_EQ(got.length(), juce::int64(n)) << c.name;
        }
        else
        {
            EXPECT_NEAR(double(got.length()), double(n), 2048.0) << c.name;
        }
    }
}

TEST(RenderEndToEnd, ReportListsEveryKickAtItsInputTime)
{
    CliSandbox box;
    const std::size_t n = std::size_t(rate * 5.0);
    const Stems s(n);
    const auto bass = box.write("bass.wav", {s.bassL, s.bassR});
    const auto kick = box.write("kick.wav", {s.kick});
    const auto json = box.path("report.json");
    const auto r = CliSandbox::run(
        {"--bass", bass, "--kick", kick, "-o", box.path("out.wav"), "--report", json, "--threshold", "-30"});
    ASSERT_EQ(r.code, 0) << r.err;

    const auto report = juce::JSON::parse(juce::File(json));
    ASSERT_TRUE(report.isObject());
    const auto* kicks = report["kicks"].getArray();
    ASSERT_NE(kicks, nullptr);
    // Kicks start at 12000 + 24000 * i. In 240000 samples the last is i = 9, at 228000.
    ASSERT_EQ(kicks->size(), 10); // 0.25, 0.75, ... 4.75 s
    for (int i = 0; i < kicks->size(); ++i)
    {
        const auto& k = kicks->getReference(i);
        // The 5 ms tolerance also proves that latency is taken out of the reported times: left in,
        // every kick would be about 0.135 s late.
        EXPECT_NEAR(double(k["time"]), 0.25 + 0.5 * i, 0.005) << "kick " << i;
        // The type is checked because a missing property would convert to 0 and pass the range
        // check below.
        EXPECT_TRUE(k["rotationDeg"].isDouble());
        EXPECT_LE(std::abs(double(k["rotationDeg"])), 180.0);
        EXPECT_GE(std::abs(double(k["shiftMs"])), 0.0);
        // Two parts by default: the first is the kick's rotation, the second begins later in the window.
        const auto* parts = k["parts"].getArray();
        ASSERT_NE(parts, nullptr) << "kick " << i;
        ASSERT_EQ(parts->size(), 2) << "kick " << i;
        EXPECT_EQ(double(parts->getReference(0)["fromMs"]), 0.0);
        // Exact equality is meant: both properties must report the same value, not two separately
        // rounded ones.
        EXPECT_EQ(double(parts->getReference(0)["rotationDeg"]), double(k["rotationDeg"]));
        for (int part = 1; part < parts->size(); ++part)
            EXPECT_GT(double(parts->getReference(part)["fromMs"]),
                      double(parts->getReference(part - 1)["fromMs"]));
        EXPECT_NEAR(double(parts->getReference(1)["fromMs"]), 30.0, 0.05) << "30 % of the 100 ms window";
    }
    EXPECT_EQ(int(report["settings"]["segments"]), 2);
    EXPECT_EQ(int(report["summary"]["kicks"]), 10);
    EXPECT_EQ(int(report["output"]["latencySamples"]), 6481);
    EXPECT_EQ(report["settings"]["mode"].toString(), "Full");

    // The text report says the same: one line per kick between the kick header and the summary.
    const auto header = r.out.find("kicks     time");
    const auto summary = r.out.find("summary   ");
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(summary, std::string::npos);
    const auto table = r.out.substr(header, summary - header);
    // One newline for the header and one per kick, 11 in all. A kick's parts therefore have to
    // stay on its own line.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + 10) << table;
    EXPECT_NE(r.out.find("summary   10 kicks"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("parts: from (ms) rotation (deg)"), std::string::npos) << r.out;

    // One part: each kick lists only its rotation.
    const auto one = CliSandbox::run({"--bass", bass, "--kick", kick, "-o", box.path("one.wav"), "--report",
                                      box.path("one.json"), "--threshold", "-30", "--segments", "1"});
    ASSERT_EQ(one.code, 0) << one.err;
    // Kept in a named variable because getArray returns a pointer into it, and the loop below
    // needs that array to stay alive.
    const auto oneReport = juce::JSON::parse(juce::File(box.path("one.json")));
    for (const auto& k : *oneReport["kicks"].getArray())
        EXPECT_EQ(k["parts"].size(), 1);
    EXPECT_EQ(one.out.find("parts: from"), std::string::npos) << one.out;
}

TEST(RenderEndToEnd, PresetAppliesBeforeExplicitValuesAndLeavesThresholdAlone)
{
    CliSandbox box;
    const Stems s(std::size_t(rate * 1.0));
    const auto bass = box.write("bass.wav", {s.bassL});
    const auto kick = box.write("kick.wav", {s.kick});
    struct Case
    {
        juce::StringArray extra;
        const char* expected;
    };
    // Each expected text is a substring of the printed settings, so a case names only the stretch
    // it cares about. The first gives no threshold and still expects -30.0 dB, and the third
    // overrides the amount but keeps the preset's mode.
    const Case cases[] = {
        {{"--preset", "5"},
         "threshold -30.0 dB, freq 150 Hz, window 90 ms, shift 0.00 ms, smooth 8.0 ms, amount 70 %, "
         "mode Rotation, segments 2, follow off"},
        {{"--preset", "long 808", "--threshold", "-20"},
         "threshold -20.0 dB, freq 120 Hz, window 120 ms, shift 3.00 ms, smooth 8.0 ms"},
        {{"--preset", "Gentle", "--amount", "40"}, "amount 40 %, mode Rotation"},
        {{"--shift", "2.37"}, "shift 2.35 ms"}, // snapped to the parameter's step, as a host would
        {{"--preset", "1", "--segments", "3"}, "mode Full, segments 3, follow on"},
    };
    for (const auto& c : cases)
    {
        // Every case writes the same out.wav again, hence --force.
        juce::StringArray args{"--bass", bass, "--kick", kick, "-o", box.path("out.wav"), "--force"};
        args.addArray(c.extra);
        const auto r = CliSandbox::run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

TEST(RenderEndToEnd, LearnSetsTheFourValuesUnlessGivenExplicitly)
{
    CliSandbox box;
    const std::size_t n = std::size_t(rate * 6.0);
    const Stems s(n);
    const auto bass = box.write("bass.wav", {s.bassL, s.bassR});
    const auto kick = box.write("kick.wav", {s.kick});
    const auto json = box.path("r.json");
    const auto r = CliSandbox::run({"--bass", bass, "--kick", kick, "-o", box.path("out.wav"), "--learn",
                                    "--window", "33", "--report", json});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto report = juce::JSON::parse(juce::File(json));
    const auto& learn = report["learn"];
    ASSERT_TRUE(bool(learn["valid"])) << r.out;
    EXPECT_GE(int(learn["kicks"]), 3);
    EXPECT_NEAR(double(learn["fromSeconds"]), 0.25, 0.01) << "the recording starts with the first kick";
    const auto& settings = report["settings"];
    // These compare exactly, so the learned values in the report must be the ones the parameters
    // really hold, after any snapping to a step.
    EXPECT_EQ(double(settings["threshold"]), double(learn["thresholdDb"]));
    EXPECT_EQ(double(settings["freq"]), double(learn["focusHz"]));
    EXPECT_EQ(double(settings["shift"]), double(learn["maxShiftMs"]));
    EXPECT_EQ(double(settings["window"]), 33.0);
    EXPECT_EQ(int(settings["segments"]), int(learn["segments"]));
    EXPECT_NE(r.out.find(", segments " + std::to_string(int(learn["segments"]))), std::string::npos) << r.out;
    EXPECT_EQ(learn["keptFromCommandLine"][0].toString(), "window");
}

TEST(RenderEndToEnd, LearnKeepsEveryLearnedValueGivenExplicitly)
{
    // Each learned setting given on the command line with --learn: it keeps the given value, the other
    // four take the learned ones, and the report names it as kept.
    CliSandbox box;
    const Stems s(std::size_t(rate * 6.0));
    const auto bass = box.write("bass.wav", {s.bassL, s.bassR});
    const auto kick = box.write("kick.wav", {s.kick});
    const auto json = box.path("r.json");
    const auto render = [&](const juce::StringArray& extra)
    {
        juce::StringArray args{"--bass",  bass,      "--kick",   kick, "-o", box.path("out.wav"),
                               "--force", "--learn", "--report", json};
        args.addArray(extra);
        const auto r = CliSandbox::run(args);
        // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in
        // a lambda that returns the report.
        EXPECT_EQ(r.code, 0) << r.err;
        return juce::JSON::parse(juce::File(json));
    };
    // Copies the settings out of the report, which is a temporary that ends with this statement; a
    // reference would be left dangling.
    const auto learned = render({})["settings"];
    ASSERT_TRUE(learned.isObject());

    struct Case
    {
        const char* id;
        double given, otherwise; // otherwise: when the learned value is the given one
    };
    const Case cases[] = {{"threshold", -55.0, -50.0},
                          {"freq", 277.0, 200.0},
                          {"window", 33.0, 44.0},
                          {"shift", 4.5, 1.0},
                          {"segments", 1.0, 2.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        // If learning happened to arrive at the given value, a kept setting would look the same as
        // a learned one. With a learned window of 33, for example, the test passes 44 instead.
        const double value = double(learned[c.id]) == c.given ? c.otherwise : c.given;
        const auto report = render({"--" + juce::String(c.id), juce::String(value)});
        ASSERT_TRUE(bool(report["learn"]["valid"]));
        const auto& settings = report["settings"];
        EXPECT_EQ(double(settings[c.id]), value);
        for (const auto& other : cases)
        {
            if (std::string(other.id) != c.id)
            {
                // Fixing one setting must not change what is learned for the others, so they have
                // to match the first run exactly.
                EXPECT_EQ(double(settings[other.id]), double(learned[other.id])) << other.id;
            }
        }
        const auto* kept = report["learn"]["keptFromCommandLine"].getArray();
        ASSERT_NE(kept, nullptr);
        ASSERT_EQ(kept->size(), 1);
        EXPECT_EQ(kept->getReference(0).toString(), c.id);
    }
}

TEST(RenderEndToEnd, InterruptedRenderLeavesNoFileBehind)
{
    CliSandbox box;
    const Stems s(std::size_t(rate * 1.0));
    const auto bass = box.write("bass.wav", {s.bassL});
    const auto kick = box.write("kick.wav", {s.kick});
    // Taken after the inputs are written, so any difference later is something the render left
    // behind.
    const auto before = box.listing();
    // Already set before the run starts, so the outcome does not depend on timing.
    std::atomic<bool> cancel{true};
    const auto r = CliSandbox::run({"--bass", bass, "--kick", kick, "-o", box.path("out.wav")}, &cancel);
    EXPECT_EQ(r.code, 130);
    EXPECT_NE(r.err.find("Interrupted"), std::string::npos);
    EXPECT_EQ(box.listing(), before);
}

// Files far shorter than the latency still come out aligned and exactly as long.
TEST(RenderEndToEnd, TinyFilesKeepTheirLength)
{
    CliSandbox box;
    // Besides two very short files, this covers both sides of a boundary: exactly as long as the
    // latency, and one sample longer.
    for (const std::size_t n : {std::size_t(1), std::size_t(10), std::size_t(6481), std::size_t(6482)})
    {
        const auto bass = box.write("bass.wav", {tsupport::sine(rate, 55.0, 0.3, n)});
        // Three samples of kick are longer than the one-sample bass and shorter than the others.
        // The output must follow the bass length in both cases.
        const auto kick = box.write("kick.wav", {std::vector<float>(3, 0.5f)});
        const auto out = box.path("out.wav");
        const auto r = CliSandbox::run(
            {"--bass", bass, "--kick", kick, "-o", out, "--float", "--force", "--bypass", "on"});
        ASSERT_EQ(r.code, 0) << n << ": " << r.err;
        EXPECT_EQ(CliSandbox::read(out).channels, CliSandbox::read(bass).channels) << n;
    }
}

// Values past full scale are kept in a float file and counted as clipped in an integer one; samples
// that are not numbers never reach the engine.
TEST(RenderEndToEnd, LoudAndBrokenInputIsReportedNotHidden)
{
    CliSandbox box;
    const std::size_t n = std::size_t(rate * 1.0);
    auto loud = tsupport::sine(rate, 55.0, 1.5, n);
    loud[1000] = std::numeric_limits<float>::quiet_NaN();
    loud[2000] = std::numeric_limits<float>::infinity();
    const auto bass = box.write("bass.wav", {loud});
    // Kicks at samples 100 and 24100. The broken bass samples at 1000 and 2000 lie shortly after
    // the first one, inside its default 100 ms window, where they could upset the analysis.
    const auto kick = box.write("kick.wav", {tsupport::kickTrack(rate, n, 100, 24000)});

    const auto json = box.path("r.json");
    const auto asFloat = CliSandbox::run(
        {"--bass", bass, "--kick", kick, "-o", box.path("f.wav"), "--float", "--report", json});
    ASSERT_EQ(asFloat.code, 0) << asFloat.err;
    const auto f = CliSandbox::read(box.path("f.wav"));
    float peak = 0.0f;
    for (float x : f.channels[0])
    {
        // Has to come before the maximum: std::max(peak, x) returns peak when x is NaN, so a
        // broken sample would otherwise go unnoticed.
        ASSERT_TRUE(std::isfinite(x));
        peak = std::max(peak, std::abs(x));
    }
    // The sine peaks at 1.5. Anything above 1.2 shows it was not limited to full scale, with room
    // left for the change the processing makes.
    EXPECT_GT(peak, 1.2f);
    const auto report = juce::JSON::parse(juce::File(json));
    EXPECT_EQ(int(report["summary"]["nonFiniteInputSamples"]), 2);
    // A float file can hold values beyond 1.0, so nothing is clipped, however loud the signal.
    EXPECT_EQ(int(report["summary"]["clippedSamples"]), 0);

    // The same input without --float gives an integer file, which cannot hold values past full
    // scale. The clipping must then be mentioned in the printed text, next to the same two broken
    // samples.
    const auto asInt = CliSandbox::run({"--bass", bass, "--kick", kick, "-o", box.path("i.wav")});
    ASSERT_EQ(asInt.code, 0) << asInt.err;
    EXPECT_NE(asInt.out.find("samples beyond full scale were clipped"), std::string::npos) << asInt.out;
    EXPECT_NE(asInt.out.find("2 input samples that were not numbers"), std::string::npos) << asInt.out;
}
