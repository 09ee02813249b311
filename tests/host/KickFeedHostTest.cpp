// Tarnel Kick Feed as a host loads it, beside Tarnel of the same format: the latency both report, and
// the audio it passes.
#include "host/BundlePaths.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
// Runs the built plug-ins through JUCE's hosting classes, once as VST3 and once as LV2, with each
// Format row giving the format name and the two bundle paths. Each test loads its own instances
// with load and asserts that they exist before using them. The latency test has latencyAt prepare
// both plug-ins at each rate and compares them with the same literal. The pass-through test sends
// noise through the feed and compares the output sample by sample.
struct Format
{
    const char* name;
    const char* tarnel;
    const char* feed;
};

// Returns null if no default format has that name, if the bundle yields no plug-in description, or
// if creation fails. The error text is dropped, so callers name the bundle in their own assertion.
// Only the first description found is used.
std::unique_ptr<juce::AudioPluginInstance> load(const char* formatName, const char* bundle, double rate)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    for (auto* format : manager.getFormats())
    {
        if (format->getName() != formatName)
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, juce::File(bundle).getFullPathName());
        if (found.isEmpty())
            return nullptr;
        juce::String error;
        return manager.createPluginInstance(*found[0], rate, 512, error);
    }
    return nullptr;
}

// Prepares at the rate and runs one silent block: an LV2 plug-in reports its latency through an output
// port, which the host reads after a run.
int latencyAt(juce::AudioPluginInstance& plugin, double rate)
{
    plugin.setRateAndBufferSizeDetails(rate, 512);
    plugin.prepareToPlay(rate, 512);
    // processBlock works in place, so the buffer needs a channel for every input or output,
    // whichever count is larger. A new AudioBuffer holds undefined samples until it is cleared.
    juce::AudioBuffer<float> buffer(
        std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(buffer, midi);
    const int latency = plugin.getLatencySamples();
    plugin.releaseResources();
    return latency;
}

class KickFeedHost : public ::testing::TestWithParam<Format>
{
};

TEST_P(KickFeedHost, ReportsTarnelsLatencyAtEveryRate)
{
    auto feed = load(GetParam().name, GetParam().feed, 48000.0);
    ASSERT_NE(feed, nullptr) << GetParam().feed;
    auto tarnel = load(GetParam().name, GetParam().tarnel, 48000.0);
    ASSERT_NE(tarnel, nullptr) << GetParam().tarnel;
    EXPECT_EQ(feed->getName(), "Tarnel Kick Feed");
    EXPECT_EQ(feed->getBusCount(true), 1); // no sidechain: it sits on the bus that feeds one
    // Each count is just over 135 ms, for example 6481 / 48000 = 135.02 ms. The same two instances
    // are prepared again for each rate, so a latency left over from the previous rate fails.
    for (auto [rate, latency] :
         {std::pair{44100.0, 5955}, std::pair{48000.0, 6481}, std::pair{96000.0, 12961}})
    {
        EXPECT_EQ(latencyAt(*feed, rate), latency) << rate;
        EXPECT_EQ(latencyAt(*tarnel, rate), latency) << rate;
    }
}

TEST_P(KickFeedHost, PassesItsInputUnchangedActiveAndBypassedAndKeepsItsLatency)
{
    auto feed = load(GetParam().name, GetParam().feed, 48000.0);
    ASSERT_NE(feed, nullptr) << GetParam().feed;
    const int channels = feed->getTotalNumInputChannels();
    ASSERT_EQ(channels, 2);
    ASSERT_EQ(feed->getTotalNumOutputChannels(), 2);
    feed->setRateAndBufferSizeDetails(48000.0, 512);
    feed->prepareToPlay(48000.0, 512);
    auto* bypass = feed->getBypassParameter();
    ASSERT_NE(bypass, nullptr);

    juce::Random random(21);
    juce::MidiBuffer midi;
    // Ending on false covers both directions of the switch. The first block after each switch is
    // one sample long, so even that sample must already match.
    for (bool bypassed : {false, true, false})
    {
        bypass->setValueNotifyingHost(bypassed ? 1.0f : 0.0f);
        // Blocks of changing sizes, each channel its own noise, as a host may send them.
        for (int size : {1, 64, 441, 512, 37})
        {
            // The input is kept in a second buffer because processBlock overwrites the one it is
            // given.
            juce::AudioBuffer<float> buffer(channels, size), in(channels, size);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < size; ++i)
                    in.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);
            buffer.makeCopyOf(in);
            feed->processBlock(buffer, midi);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < size; ++i)
                    ASSERT_EQ(buffer.getSample(c, i), in.getSample(c, i))
                        << (bypassed ? "bypassed" : "active") << ", channel " << c << ", sample " << i;
        }
        // The comparison above uses no offset, so the reported 6481 samples are not a delay in the
        // audio itself.
        EXPECT_EQ(feed->getLatencySamples(), 6481) << (bypassed ? "bypassed" : "active");
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, KickFeedHost,
                         ::testing::Values(Format{"VST3", hosttest::vst3Bundle(), hosttest::feedVst3Bundle()},
                                           Format{"LV2", hosttest::lv2Bundle(), hosttest::feedLv2Bundle()}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
