// The processor as the host drives it: parameters, layouts, chunking, bypass and tempo.
#include "plugin/ParamTestSupport.h"
#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace ptest;

constexpr double pi = 3.14159265358979323846;

// Stereo bass (two detuned sines) plus a stereo kick every 250 ms, as one 4-channel host buffer.
struct Material
{
    // One kick vector serves both sidechain channels, so the sidechain carries the same signal
    // left and right.
    std::vector<float> bassL, bassR, kick;

    explicit Material(int n, double rate = 48000.0) : bassL(size_t(n)), bassR(size_t(n)), kick(size_t(n))
    {
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            bassL[size_t(i)] = float(0.4 * std::sin(2 * pi * 55.0 * t));
            bassR[size_t(i)] = float(0.35 * std::sin(2 * pi * 55.0 * t + 0.3));
            // Time since the latest kick. At 48 kHz it returns to zero every 12000 samples, which
            // restarts both the decay and the pitch fall.
            const double tk = std::fmod(t, 0.25);
            // The frequency term starts at 130 Hz and falls towards 50 Hz while the level decays
            // from 0.9.
            kick[size_t(i)] = float(0.9 * std::exp(-tk * 18.0) *
                                    std::sin(2 * pi * (50.0 + 80.0 * std::exp(-tk * 40.0)) * tk));
        }
    }
};

// Runs the processor over the material in blocks of `block` and returns the left output.
std::vector<float> render(TarnelProcessor& p, const Material& m, int block, bool bypassedCall = false)
{
    const int n = int(m.bassL.size());
    std::vector<float> out(static_cast<size_t>(n));
    juce::AudioBuffer<float> buffer(4, block);
    juce::MidiBuffer midi;
    for (int o = 0; o < n; o += block)
    {
        const int k = std::min(block, n - o);
        // The last argument avoids reallocation, so a short final block reuses the memory. The old
        // contents are not kept, as all four channels are copied in next.
        buffer.setSize(4, k, false, false, true);
        buffer.copyFrom(0, 0, m.bassL.data() + o, k);
        buffer.copyFrom(1, 0, m.bassR.data() + o, k);
        buffer.copyFrom(2, 0, m.kick.data() + o, k);
        buffer.copyFrom(3, 0, m.kick.data() + o, k);
        // A host can bypass in two ways: through the parameter with normal calls, or by calling
        // the bypassed entry point. The flag picks the second.
        if (bypassedCall)
            p.processBlockBypassed(buffer, midi);
        else
            p.processBlock(buffer, midi);
        // The processor works in place, so the output is read from the buffer that held the input.
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + k, out.begin() + o);
    }
    return out;
}

// The block size given here should be the one later passed to render when a test is about block
// sizes; other tests can rely on 512.
std::unique_ptr<TarnelProcessor> prepared(double rate = 48000.0, int block = 512)
{
    auto p = std::make_unique<TarnelProcessor>();
    p->setRateAndBufferSizeDetails(rate, block);
    p->prepareToPlay(rate, block);
    return p;
}
} // namespace

TEST(ProcessorParameters, FreshInstanceHasTheDefaults)
{
    TarnelProcessor p;
    // The order matters as well as the values: entry i must be the parameter at host index i.
    // Inserting a parameter in the middle would shift the later indices and fail here.
    const std::vector<std::pair<const char*, float>> defaults{
        {"threshold", -30.0f}, {"freq", 150.0f}, {"window", 100.0f}, {"shift", 2.0f},  {"smooth", 6.0f},
        {"amount", 100.0f},    {"mode", 0.0f},   {"follow", 1.0f},   {"bypass", 0.0f}, {"segments", 2.0f}};
    // Checked with ASSERT because the loop below indexes the parameter list by position.
    ASSERT_EQ(p.getParameters().size(), 10);
    int index = 0;
    for (const auto& [id, value] : defaults)
    {
        EXPECT_FLOAT_EQ(rawValue(p, id), value) << id;
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(p.getParameters()[index++]);
        ASSERT_NE(param, nullptr);
        EXPECT_EQ(param->getParameterID(), id) << "host index order";
    }
    EXPECT_EQ(p.getBypassParameter(), p.apvts.getParameter("bypass"));
    EXPECT_EQ(p.getName(), "Tarnel");
    EXPECT_EQ(p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getProgramName(0), "Default");
}

TEST(ProcessorParameters, NamesAndLabels)
{
    TarnelProcessor p;
    const std::vector<std::tuple<const char*, const char*, const char*>> table{
        {"threshold", "Threshold", "dB"},
        {"freq", "Focus Freq", "Hz"},
        {"window", "Window", "ms"},
        {"shift", "Max Shift", "ms"},
        {"smooth", "Smooth", "ms"},
        {"amount", "Amount", "%"},
        {"mode", "Mode", ""},
        {"follow", "Note Follow", ""},
        {"bypass", "Bypass", ""},
        {"segments", "Segments", ""}};
    for (const auto& [id, name, label] : table)
    {
        auto* param = p.apvts.getParameter(id);
        EXPECT_EQ(param->getName(64), name);
        EXPECT_EQ(param->getLabel(), label) << id;
        EXPECT_TRUE(param->isAutomatable());
        EXPECT_FALSE(param->isMetaParameter());
    }
}

TEST(ProcessorParameters, NormalisedToRealMapping)
{
    TarnelProcessor p;
    struct Case
    {
        const char* id;
        float normalised;
        float real;
    };
    // Frequency is skewed: the quarter from 0.25 to 0.5 covers 52 Hz (84 to 136), the next one 73
    // Hz (136 to 209). Stepped parameters round to the nearest step: segments at 0.6 is 1 + 0.6 *
    // 3 = 2.8, which becomes 3, and mode at 0.4 is 0.8, which becomes 1.
    for (const auto& c : {Case{"freq", 0.25f, 84.0f}, Case{"freq", 0.5f, 136.0f}, Case{"freq", 0.75f, 209.0f},
                          Case{"mode", 0.4f, 1.0f}, Case{"mode", 1.0f, 2.0f}, Case{"shift", 0.473f, 2.35f},
                          Case{"threshold", 0.0f, -60.0f}, Case{"segments", 0.0f, 1.0f},
                          Case{"segments", 0.6f, 3.0f}, Case{"segments", 1.0f, 4.0f}})
    {
        p.apvts.getParameter(c.id)->setValueNotifyingHost(c.normalised);
        EXPECT_NEAR(rawValue(p, c.id), c.real, 1e-4f) << c.id << " at " << c.normalised;
    }
    // The opposite direction: the default of 150 Hz sits a little above the middle of the control.
    EXPECT_NEAR(p.apvts.getParameter("freq")->convertTo0to1(150.0f), 0.555f, 0.002f);
}

TEST(ProcessorParameters, TextConversionAndSnapping)
{
    TarnelProcessor p;
    struct Case
    {
        const char* id;
        const char* text;
        float real;
    };
    // Text is parsed, clamped and snapped. "-75" stops at -60 and "2.37" becomes 2.35. Text that
    // is not a number counts as 0 and is then clamped, so "abc" gives 0 dB for the threshold but
    // the minimum of 60 Hz for the frequency. An unknown mode name selects the first choice.
    for (const auto& c :
         {Case{"threshold", "-75", -60.0f}, Case{"shift", "2.37", 2.35f}, Case{"threshold", "abc", 0.0f},
          Case{"freq", "abc", 60.0f}, Case{"window", "x", 20.0f}, Case{"smooth", "", 0.5f},
          Case{"mode", "Polarity", 2.0f}, Case{"mode", "Other", 0.0f}, Case{"segments", "3", 3.0f},
          Case{"segments", "9", 4.0f}, Case{"segments", "0", 1.0f}})
    {
        auto* param = p.apvts.getParameter(c.id);
        // The result is a normalised value between 0 and 1, which is why it is converted back
        // before the comparison.
        const float norm = param->getValueForText(c.text);
        EXPECT_NEAR(param->convertFrom0to1(norm), c.real, 1e-4f) << c.id << " '" << c.text << "'";
    }
    struct Out
    {
        const char* id;
        float real;
        const char* text;
    };
    // The number of decimals is part of what is tested: one for threshold and smooth, two for
    // shift, none for the others.
    for (const auto& c :
         {Out{"threshold", -30.0f, "-30.0"}, Out{"shift", 2.35f, "2.35"}, Out{"freq", 136.0f, "136"},
          Out{"smooth", 6.0f, "6.0"}, Out{"amount", 100.0f, "100"}, Out{"window", 100.0f, "100"},
          Out{"segments", 1.0f, "1"}, Out{"segments", 4.0f, "4"}})
    {
        auto* param = p.apvts.getParameter(c.id);
        EXPECT_EQ(param->getText(param->convertTo0to1(c.real), 1024), c.text) << c.id;
    }
    auto* threshold = p.apvts.getParameter("threshold");
    // The second argument limits the length of the text, so "-30.0" is cut to its first three
    // characters.
    EXPECT_EQ(threshold->getText(threshold->convertTo0to1(-30.0f), 3), "-30");
}

TEST(ProcessorLayout, AcceptsAndRejects)
{
    TarnelProcessor p;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out, side;
        bool ok;
    };
    // The main input and output must match and be mono or stereo. The sidechain may be mono,
    // stereo or disabled, whatever the width of the main bus: mono with a stereo sidechain is
    // accepted, mono to stereo is not.
    const std::vector<Case> cases{
        {Set::mono(), Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), Set::stereo(), true},
        {Set::stereo(), Set::stereo(), Set::disabled(), true},
        {Set::mono(), Set::mono(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), Set::stereo(), false},
        {Set::create5point1(), Set::create5point1(), Set::stereo(), false},
        {Set::stereo(), Set::stereo(), Set::createLCR(), false},
    };
    for (const auto& c : cases)
    {
        // Bus order counts: the main input is added first and the sidechain second. The layout is
        // merely queried, never applied, so the cases do not affect each other.
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(c.in);
        l.inputBuses.add(c.side);
        l.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(l), c.ok)
            << c.in.getDescription() << " / " << c.out.getDescription() << " / " << c.side.getDescription();
    }
}

TEST(ProcessorAudio, LatencyFollowsTheRate)
{
    // The expected values equal 0.135 seconds in samples, rounded up, plus one: 6480 + 1 at 48
    // kHz, and 5953.5 rounded up to 5954, plus 1, at 44.1 kHz.
    for (auto [rate, latency] :
         {std::pair{44100.0, 5955}, std::pair{48000.0, 6481}, std::pair{96000.0, 12961}})
    {
        auto p = prepared(rate);
        EXPECT_EQ(p->getLatencySamples(), latency);
    }
}

TEST(ProcessorAudio, BypassFromTheStartIsTheInputDelayedBitExactly)
{
    Material m(30000);
    for (bool viaCall : {false, true})
    {
        auto p = prepared();
        if (!viaCall)
            setReal(*p, "bypass", 1.0f);
        p->prepareToPlay(48000.0, 512); // bypass state taken without a ramp
        const auto out = render(*p, m, 512, viaCall);
        for (int i = 0; i < 30000; ++i)
        {
            // The first 6481 outputs are silence because the delay has nothing to give yet; output
            // 6481 is then input sample 0. Equality is exact, so even a gain of almost 1 would
            // fail.
            const float expected = i < 6481 ? 0.0f : m.bassL[size_t(i - 6481)];
            ASSERT_EQ(out[size_t(i)], expected)
                << "sample " << i << (viaCall ? " (processBlockBypassed)" : "");
        }
    }
}

TEST(ProcessorAudio, BypassSwitchRampsOver15Ms)
{
    // Wet and dry differ (the all-pass path), so the crossfade shows as a gradual change of the
    // distance to the dry signal over 720 samples at 48 kHz.
    Material m(48000);
    // A second processor that is never bypassed supplies the wet signal, against which the
    // crossfade can be computed sample by sample.
    auto wetOnly = prepared();
    const auto wet = render(*wetOnly, m, 480);

    auto p = prepared();
    // Sample 24000 is the start of block 50, so the ramp begins on a block boundary and its
    // position is known exactly.
    const int switchAt = 24000;
    std::vector<float> out(48000);
    juce::AudioBuffer<float> buffer(4, 480);
    juce::MidiBuffer midi;
    for (int o = 0; o < 48000; o += 480)
    {
        if (o == switchAt)
            setReal(*p, "bypass", 1.0f);
        buffer.copyFrom(0, 0, m.bassL.data() + o, 480);
        buffer.copyFrom(1, 0, m.bassR.data() + o, 480);
        buffer.copyFrom(2, 0, m.kick.data() + o, 480);
        buffer.copyFrom(3, 0, m.kick.data() + o, 480);
        p->processBlock(buffer, midi);
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + 480, out.begin() + o);
    }
    for (int j = 0; j <= 720; j += 60)
    {
        const int i = switchAt + j;
        const float dry = m.bassL[size_t(i - 6481)];
        // The ramp moves before its first sample is mixed: j = 0 already has 1/720 of the dry
        // signal, j = 719 reaches 1, and j = 720 is held there by the minimum.
        const float mix = std::min(1.0f, float(j + 1) / 720.0f);
        const float expected = wet[size_t(i)] + (dry - wet[size_t(i)]) * mix;
        EXPECT_NEAR(out[size_t(i)], expected, 1e-4f) << "ramp sample " << j;
    }
    // 100 samples into the ramp the dry share is about 0.14, so an output equal to the dry signal
    // would mean that bypass had jumped.
    EXPECT_NE(out[size_t(switchAt + 100)], m.bassL[size_t(switchAt + 100 - 6481)]) << "still ramping";
    for (int i = switchAt + 720; i < 48000; ++i)
        ASSERT_EQ(out[size_t(i)], m.bassL[size_t(i - 6481)]) << "fully dry after 720 samples, at " << i;
}

TEST(ProcessorAudio, OutputDoesNotDependOnTheHostBlockSize)
{
    Material m(60000);
    auto reference = prepared(48000.0, 10000);
    const auto whole = render(*reference, m, 10000); // 10000-sample blocks run as 4096 + 4096 + 1808
    // The sizes cover single samples, an odd length that leaves a final block of 24 samples (60000
    // = 136 * 441 + 24), and 8192, which is larger than one internal chunk.
    for (int block : {1, 64, 441, 4096, 8192})
    {
        auto p = prepared(48000.0, block);
        const auto out = render(*p, m, block);
        // The vectors must match bit for bit, so no state may depend on where a block ends.
        ASSERT_EQ(out, whole) << "block " << block;
        EXPECT_EQ(p->core.kickCount.load(), reference->core.kickCount.load());
    }
    // Equal counts of zero would prove nothing, so the reference must have detected kicks.
    EXPECT_GT(reference->core.kickCount.load(), 0);
}

TEST(ProcessorAudio, SidechainLevelPresenceAndTempo)
{
    // 4800 samples are fewer than the latency of 6481, so level, presence and tempo have to be
    // available before any delayed audio comes out.
    Material m(4800);
    auto p = prepared();
    render(*p, m, 480);
    EXPECT_TRUE(p->sidechainPresent.load());
    EXPECT_GT(p->sidechainLevel.load(), 0.1f);
    EXPECT_EQ(p->hostBpm.load(), 0.0) << "no play head: tempo stays unknown";

    struct Head : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm(128.0);
            return info;
        }
    } head;
    p->setPlayHead(&head);
    render(*p, m, 480);
    EXPECT_EQ(p->hostBpm.load(), 128.0);
    // The local play head goes out of scope before the processor does, so the pointer is cleared
    // while both still exist.
    p->setPlayHead(nullptr);

    // Without a sidechain the level keeps its value and nothing is detected.
    auto mono = std::make_unique<TarnelProcessor>();
    auto layout = mono->getBusesLayout();
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE(mono->setBusesLayout(layout));
    mono->prepareToPlay(48000.0, 480);
    // Two channels match the layout without a sidechain; there is no channel 2 to read from.
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    for (int o = 0; o + 480 <= 4800; o += 480)
    {
        buffer.copyFrom(0, 0, m.bassL.data() + o, 480);
        buffer.copyFrom(1, 0, m.bassR.data() + o, 480);
        mono->processBlock(buffer, midi);
    }
    EXPECT_FALSE(mono->sidechainPresent.load());
    // The level was never raised on this new instance, so keeping its value means staying at zero.
    EXPECT_EQ(mono->sidechainLevel.load(), 0.0f);
    EXPECT_EQ(mono->core.kickCount.load(), 0);
}

TEST(ProcessorAudio, NonFiniteSidechainSamplesNeitherStickNorHideTheLevel)
{
    // One bad sample from upstream in an otherwise audible block, then silence: the level shows the
    // audible part, stays finite and decays as after any other block.
    const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (const float value : bad)
    {
        auto p = prepared();
        juce::AudioBuffer<float> buffer(4, 480);
        juce::MidiBuffer midi;
        buffer.clear();
        // Just the left sidechain channel carries the tone. The 480 samples span almost four
        // cycles, so its peak of 0.5 is reached, and the level must show that peak and not a
        // left/right mean of 0.25.
        for (int j = 0; j < 480; ++j)
            buffer.setSample(2, j, 0.5f * std::sin(0.05f * float(j)));
        // The bad sample sits in the other sidechain channel, in the middle of the block, with
        // ordinary samples before and after it.
        buffer.setSample(3, 100, value);
        p->processBlock(buffer, midi);
        // A level that once became infinite or NaN would stay so, since multiplying it by a decay
        // factor cannot bring it back.
        EXPECT_TRUE(std::isfinite(p->sidechainLevel.load())) << value;
        EXPECT_NEAR(p->sidechainLevel.load(), 0.5f, 0.01f) << value;

        for (int i = 0; i < 400; ++i) // 0.97^400: far below the KICK light's 0.0001
        {
            // Cleared on every pass because the previous call left its output in the buffer.
            buffer.clear();
            p->processBlock(buffer, midi);
        }
        EXPECT_LT(p->sidechainLevel.load(), 0.0001f) << value;
    }
}
