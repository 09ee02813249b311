// The state block through the built VST3 as JUCE's plug-in hosting loads it: what a host saves and
// restores with its project.
#include "host/BundlePaths.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    for (auto* format : manager.getFormats())
    {
        if (format->getName() != "VST3")
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, juce::File(hosttest::vst3Bundle()).getFullPathName());
        if (found.isEmpty())
            return nullptr;
        juce::String error;
        return manager.createPluginInstance(*found[0], 48000.0, 512, error);
    }
    return nullptr;
}

juce::AudioProcessorParameter* byName(juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(64) == name)
            return p;
    return nullptr;
}

// Sets a parameter from its real value through the host's text entry, as a generic editor would.
void setText(juce::AudioPluginInstance& plugin, const char* name, const char* text)
{
    auto* p = byName(plugin, name);
    ASSERT_NE(p, nullptr) << name;
    p->setValueNotifyingHost(p->getValueForText(text));
}

const char* const names[] = {"Threshold", "Focus Freq", "Window",      "Max Shift", "Smooth",
                             "Amount",    "Mode",       "Note Follow", "Bypass",    "Segments"};

TEST(HostState, Vst3RoundTripKeepsEveryParameter)
{
    auto source = loadVst3();
    ASSERT_NE(source, nullptr) << hosttest::vst3Bundle();
    auto fresh = loadVst3();
    ASSERT_NE(fresh, nullptr);

    setText(*source, "Threshold", "-12.3");
    setText(*source, "Focus Freq", "87");
    setText(*source, "Window", "33");
    setText(*source, "Max Shift", "4.15");
    setText(*source, "Smooth", "1.7");
    setText(*source, "Amount", "42");
    setText(*source, "Mode", "Polarity");
    setText(*source, "Segments", "3");
    byName(*source, "Note Follow")->setValueNotifyingHost(0.0f);
    byName(*source, "Bypass")->setValueNotifyingHost(1.0f);

    juce::MemoryBlock saved;
    source->getStateInformation(saved);
    ASSERT_GT(saved.getSize(), 0u);

    juce::MemoryBlock freshState;
    fresh->getStateInformation(freshState);

    auto target = loadVst3();
    ASSERT_NE(target, nullptr);
    target->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    for (auto* name : names)
    {
        auto* s = byName(*source, name);
        auto* t = byName(*target, name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->getValue(), s->getValue()) << name;
        EXPECT_EQ(t->getCurrentValueAsText(), s->getCurrentValueAsText()) << name;
    }
    EXPECT_EQ(byName(*target, "Max Shift")->getCurrentValueAsText(), "4.15");
    EXPECT_EQ(byName(*target, "Mode")->getCurrentValueAsText(), "Polarity");
    EXPECT_EQ(byName(*target, "Segments")->getCurrentValueAsText(), "3");
    EXPECT_EQ(byName(*fresh, "Segments")->getCurrentValueAsText(), "2");

    // A fresh instance's state puts everything back to the defaults.
    target->setStateInformation(freshState.getData(), static_cast<int>(freshState.getSize()));
    for (auto* name : names)
        EXPECT_EQ(byName(*target, name)->getValue(), byName(*fresh, name)->getValue()) << name;
}

// JUCE's VST3 wrapper publishes a program list only for more than one program, so with our single
// unnamed program a VST3 host sees none and offers no program to select or rename.
TEST(HostState, Vst3ShowsNoProgramList)
{
    auto plugin = loadVst3();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getNumPrograms(), 0);
    EXPECT_EQ(plugin->getProgramName(0), "");
}
} // namespace
