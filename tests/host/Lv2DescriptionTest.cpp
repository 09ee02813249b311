// The LV2 descriptions as built: what the post-build step adds to JUCE's dsp.ttl.
#include "host/BundlePaths.h"
#include "tarnel/Core.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
struct Description
{
    const char* name;
    const char* bundle;
    int sidechainPorts;
};

// The port's bracketed block in the description; empty if no port has that symbol.
juce::String portBlock(const juce::String& ttl, const juce::String& symbol)
{
    const int at = ttl.indexOf("lv2:symbol \"" + symbol + "\" ;");
    if (at < 0)
        return {};
    const int open = ttl.substring(0, at).lastIndexOfChar('[');
    const int close = ttl.indexOfChar(at, ']');
    return open < 0 || close < 0 ? juce::String() : ttl.substring(open, close + 1);
}

juce::String valueAfter(const juce::String& block, const juce::String& key)
{
    const int at = block.indexOf(key + " ");
    return at < 0 ? juce::String()
                  : block.substring(at + key.length() + 1).upToFirstOccurrenceOf(" ", false, false);
}

class Lv2Description : public ::testing::TestWithParam<Description>
{
};

TEST_P(Lv2Description, LatencyPortDeclaresTheLargestLatencyAtAnyRate)
{
    const auto file = juce::File(GetParam().bundle).getChildFile("dsp.ttl");
    ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
    const auto ttl = file.loadFileAsString();
    const auto latency = portBlock(ttl, "latency");
    ASSERT_TRUE(latency.contains("lv2:designation lv2:latency")) << latency;
    EXPECT_EQ(valueAfter(latency, "lv2:minimum"), "0") << latency;
    const int maximum = valueAfter(latency, "lv2:maximum").getIntValue();
    EXPECT_EQ(maximum, tarnel::Core::latencyFor(tarnel::Core::maxSampleRate)) << latency;
    // Every rate a host may run at stays within it, however fast.
    for (double rate : {44100.0, 96000.0, 384000.0, 768000.0, 1.0e7})
        EXPECT_LE(tarnel::Core::latencyFor(rate), maximum) << rate;
    // Given once: a second run of the step on the same file must not stack ranges.
    EXPECT_EQ(latency.indexOf("lv2:maximum"), latency.lastIndexOf("lv2:maximum"));
}

TEST_P(Lv2Description, SidechainPortsAreMarked)
{
    const auto ttl = juce::File(GetParam().bundle).getChildFile("dsp.ttl").loadFileAsString();
    int marked = 0;
    for (int at = ttl.indexOf("lv2:isSideChain"); at >= 0; at = ttl.indexOf(at + 1, "lv2:isSideChain"))
        ++marked;
    EXPECT_EQ(marked, GetParam().sidechainPorts);
}

INSTANTIATE_TEST_SUITE_P(Bundles, Lv2Description,
                         ::testing::Values(Description{"Tarnel", hosttest::lv2Bundle(), 2},
                                           Description{"KickFeed", hosttest::feedLv2Bundle(), 0}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
