// The built plug-ins as a host loads them: JUCE's own VST3 and LV2 hosting.
#include "host/BundlePaths.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>

namespace
{
// JUCE's LV2 host also scans the user's plug-in folders (~/.lv2), where an installed copy of Tarnel
// would shadow the bundle under test; the whole binary therefore runs with an empty home folder.
class EmptyHome : public ::testing::Environment
{
public:
    // GoogleTest runs this before the first test, so HOME has changed by the time any plug-in
    // format is created.
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tarnel-host-home-XXXXXX";
        if (const char* dir = ::mkdtemp(pattern))
        {
            // Copied, because dir points into the local array. If no folder could be made, home
            // stays empty, HOME keeps its value and TearDown deletes nothing.
            home = dir;
            ::setenv("HOME", dir, 1);
        }
    }
    void TearDown() override
    {
        if (home.isNotEmpty())
            juce::File(home).deleteRecursively();
    }

private:
    juce::String home;
};
// Registered during static initialisation, before main runs. GoogleTest owns the object and
// deletes it; the variable exists only to make the call happen.
[[maybe_unused]] const auto* const emptyHome = ::testing::AddGlobalTestEnvironment(new EmptyHome);

// The format must match JUCE's own name for it exactly, since load() searches by it, and it also
// ends the name of each test.
struct Bundle
{
    const char* format;
    const char* path;
};

// JUCE's LV2 host reads the system's plug-in folders first, and lilv ignores a second bundle with a
// plug-in URI it already has: an installed Tarnel there hides the bundle under test. Name it.
juce::String installedCopyNote(juce::AudioPluginFormat& format, const juce::File& wanted)
{
    if (format.getName() != "LV2")
        return {};
    const auto folders = format.getDefaultLocationsToSearch();
    for (int i = 0; i < folders.getNumPaths(); ++i)
    {
        // Matches by the bundle's folder name alone. The bundle under test may itself lie in a
        // searched folder, so that one path is not reported.
        const auto installed = folders[i].getChildFile(wanted.getFileName());
        if (installed.isDirectory() && installed != wanted)
            return "; an installed copy at " + installed.getFullPathName() +
                   " hides it from the host (remove the package to test this bundle)";
    }
    return {};
}

class HostLoad : public ::testing::TestWithParam<Bundle>
{
protected:
    // Returns null on failure, so callers must check before use. A format that this JUCE build
    // lacks gives null without a message; the other two cases record a failure that says why.
    std::unique_ptr<juce::AudioPluginInstance> load(double rate, int block)
    {
        juce::AudioPluginFormatManager manager;
        manager.addDefaultFormats();
        juce::AudioPluginFormat* format = nullptr;
        for (auto* f : manager.getFormats())
            if (f->getName() == GetParam().format)
                format = f;
        if (format == nullptr)
            return nullptr;

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, juce::File(GetParam().path).getFullPathName());
        if (found.isEmpty())
        {
            ADD_FAILURE() << "no plug-in found in " << GetParam().path
                          << installedCopyNote(*format, juce::File(GetParam().path));
            return nullptr;
        }
        juce::String error;
        auto instance = manager.createPluginInstance(*found[0], rate, block, error);
        if (instance == nullptr)
            ADD_FAILURE() << "could not instantiate: " << error;
        return instance;
    }
};

TEST_P(HostLoad, ReportsNameParametersLatencyAndSidechain)
{
    auto plugin = load(48000.0, 512);
    ASSERT_NE(plugin, nullptr) << GetParam().path;
    EXPECT_EQ(plugin->getName(), "Tarnel");
    // JUCE's LV2 host also lists the wrapper's own program/bypass controls, so count our ten by name.
    juce::StringArray names;
    // Names are cut at 64 characters, longer than any expected below.
    for (auto* p : plugin->getParameters())
        names.add(p->getName(64));
    for (auto* expected : {"Threshold", "Focus Freq", "Window", "Max Shift", "Smooth", "Amount", "Mode",
                           "Note Follow", "Bypass", "Segments"})
        EXPECT_TRUE(names.contains(expected)) << expected << " in " << names.joinIntoString(", ");
    // Only VST3 can be held to an exact count, because of the extra controls the LV2 host adds.
    if (juce::String(GetParam().format) == "VST3")
        EXPECT_EQ(plugin->getParameters().size(), 10);
    EXPECT_EQ(plugin->getBusCount(true), 2);
    EXPECT_EQ(plugin->getBus(true, 1)->getName(), "Sidechain (Kick)");

    // Both figures are about 135 ms (6481 / 48000 and 5955 / 44100), so the latency is fixed in
    // time and its sample count follows the rate. The second pass prepares the same instance
    // again, which shows that the figure is worked out anew.
    for (auto [rate, latency] : {std::pair{48000.0, 6481}, std::pair{44100.0, 5955}})
    {
        plugin->setRateAndBufferSizeDetails(rate, 512);
        plugin->prepareToPlay(rate, 512);
        // LV2 reports latency through an output port, which the host reads after a run.
        juce::AudioBuffer<float> buffer(
            std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
        // A new AudioBuffer holds whatever was in memory, so it is silenced before the run.
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock(buffer, midi);
        EXPECT_EQ(plugin->getLatencySamples(), latency) << rate;
        plugin->releaseResources();
    }
}

TEST_P(HostLoad, SegmentsIsASteppedWholeNumber)
{
    // Hosts draw a stepped control and automation lane for a discrete parameter: in VST3 a step count of
    // three (four values), in LV2 a port with integer or enumeration values. Its range, default and
    // values stay those of the count 1 to 4.
    auto plugin = load(48000.0, 512);
    ASSERT_NE(plugin, nullptr) << GetParam().path;
    juce::AudioProcessorParameter* segments = nullptr;
    for (auto* p : plugin->getParameters())
        if (p->getName(64) == "Segments")
            segments = p;
    ASSERT_NE(segments, nullptr);
    EXPECT_TRUE(segments->isDiscrete());
    EXPECT_EQ(segments->getNumSteps(), 4);
    EXPECT_EQ(segments->getText(segments->getDefaultValue(), 16), "2");
    const struct
    {
        float normalised;
        const char* text;
    } values[] = {{0.0f, "1"}, {1.0f / 3.0f, "2"}, {2.0f / 3.0f, "3"}, {1.0f, "4"}};
    for (const auto& v : values)
        EXPECT_EQ(segments->getText(v.normalised, 16), v.text) << v.normalised;
}

TEST_P(HostLoad, BypassedRenderIsTheInputDelayedByTheLatency)
{
    auto plugin = load(48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    auto layout = plugin->getBusesLayout();
    ASSERT_EQ(layout.inputBuses.size(), 2);
    // The layout is changed before prepareToPlay, as a host must do. A stereo sidechain beside the
    // stereo main input gives the four input channels asserted below.
    layout.inputBuses.getReference(1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE(plugin->setBusesLayout(layout));

    plugin->setRateAndBufferSizeDetails(48000.0, 512);
    plugin->prepareToPlay(48000.0, 512);
    // The same figure the test above expects at 48 kHz; a change to the latency must be made in
    // both places.
    const int latency = 6481;

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    // Switched on before the first block, since the comparison below starts at sample 0 and allows
    // for no fade.
    bypass->setValueNotifyingHost(1.0f);

    const int total = 48000;
    const int channels = std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    ASSERT_EQ(plugin->getTotalNumInputChannels(), 4);
    std::vector<float> in(total), out(total);
    for (int i = 0; i < total; ++i)
        in[static_cast<size_t>(i)] =
            0.5f * std::sin(2.0f * 3.14159265f * 55.0f * static_cast<float>(i) / 48000.0f);

    juce::AudioBuffer<float> buffer(channels, 512);
    juce::MidiBuffer midi;
    for (int o = 0; o < total; o += 512)
    {
        const int k = std::min(512, total - o);
        // 48000 is not a multiple of 512: after 93 full blocks the last one has 384 samples. The
        // buffer shrinks to fit without a new allocation, so the plug-in also meets a shorter
        // block.
        buffer.setSize(channels, k, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, in.data() + o, k);
        for (int c = 2; c < channels; ++c)
        {
            // The kick is a burst of 2400 samples (50 ms) every 24000 (half a second). None of it
            // may show in the output.
            for (int j = 0; j < k; ++j)
                buffer.setSample(c, j, (o + j) % 24000 < 2400 ? 0.8f : 0.0f);
        }
        // Processing is in place: the output overwrites the input channels, so they are refilled
        // for each block and the result is copied out before the next.
        plugin->processBlock(buffer, midi);
        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + k, out.begin() + o);
    }
    for (int i = 0; i < total; ++i)
    {
        // Sample 6480 must still be zero, 6481 must equal in[0], and the last, 47999, must equal
        // in[41518]. The match is exact, with no tolerance, and the first difference ends the
        // test.
        const float expected = i < latency ? 0.0f : in[static_cast<size_t>(i - latency)];
        ASSERT_EQ(out[static_cast<size_t>(i)], expected) << "sample " << i;
    }
}

// The last argument names each case after its format, as GoogleTest allows only letters, digits
// and underscores there, which rules out the path.
INSTANTIATE_TEST_SUITE_P(Bundles, HostLoad,
                         ::testing::Values(Bundle{"VST3", hosttest::vst3Bundle()},
                                           Bundle{"LV2", hosttest::lv2Bundle()}),
                         [](const auto& info) { return std::string(info.param.format); });
} // namespace
