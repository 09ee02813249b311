// A/B compare: the live slot, the stored other slot, copying and recall as host gestures.
#include "plugin/ParamTestSupport.h"
#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
using namespace ptest;

// A state without the property gives an empty string here, so a slot never stored and one stored
// as empty text look the same.
juce::String abOther(TarnelProcessor& p)
{
    return p.apvts.state["abOther"].toString();
}

TEST(AbCompare, DefaultSnapshotText)
{
    TarnelProcessor p;
    EXPECT_EQ(p.snapshotParams(),
              "0.500000;0.555161;0.800000;0.400000;0.578947;1.000000;0.000000;1.000000;0.333333");
    // Bypass is switched on with the others, yet the expected text has no field for it: the nine
    // fields run from threshold to segments, and only the last three differ from the defaults.
    setReal(p, "bypass", 1.0f);
    setReal(p, "mode", 2.0f);
    setReal(p, "follow", 0.0f);
    setReal(p, "segments", 4.0f);
    // Fields are positions within each range, not real values: segments runs from 1 to 4, so the
    // default 2 is written as (2 - 1) / (4 - 1) = 0.333333 and 4 as 1.000000.
    EXPECT_EQ(p.snapshotParams(),
              "0.500000;0.555161;0.800000;0.400000;0.578947;1.000000;1.000000;0.000000;1.000000");
}

TEST(AbCompare, ASlotStoredBeforeSegmentsRecallsOnePart)
{
    // Eight values: a slot saved before Segments existed, which sounded with one rotation per kick.
    TarnelProcessor p;
    p.apvts.state.setProperty(
        "abOther", "0.500000;0.555161;0.800000;0.400000;0.578947;0.500000;0.000000;1.000000", nullptr);
    // The switch also stores the live nine-value slot over the eight-value text, which is what
    // lets the return to slot 0 bring the default segments back.
    p.abSelect(1);
    EXPECT_EQ(rawValue(p, "amount"), 50.0f);
    EXPECT_EQ(rawValue(p, "segments"), 1.0f);
    p.abSelect(0);
    EXPECT_EQ(rawValue(p, "segments"), static_cast<float>(TarnelProcessor::defaultSegments))
        << "the live slot's parts come back";
}

TEST(AbCompare, SwitchingExchangesTheLiveAndTheStoredSlot)
{
    TarnelProcessor p;
    EXPECT_EQ(p.abActive(), 0);
    setReal(p, "amount", 50.0f);
    // Nothing is stored yet at the first switch, so there is nothing to recall and the live values
    // carry on as slot 1.
    p.abSelect(1);
    EXPECT_EQ(p.abActive(), 1);
    EXPECT_EQ(rawValue(p, "amount"), 50.0f) << "both slots start equal";
    setReal(p, "amount", 20.0f);
    p.abSelect(0);
    EXPECT_EQ(p.abActive(), 0);
    EXPECT_EQ(rawValue(p, "amount"), 50.0f);
    p.abSelect(1);
    EXPECT_EQ(rawValue(p, "amount"), 20.0f);
}

TEST(AbCompare, EverySlotValueIsRestoredExactly)
{
    TarnelProcessor p;
    // Keyed by pointer, so the order of iteration is not alphabetical; that does no harm, as each
    // parameter is set and checked by itself.
    const std::map<const char*, float> a{{"threshold", -47.3f}, {"freq", 71.0f},  {"window", 23.0f},
                                         {"shift", 0.35f},      {"smooth", 9.9f}, {"amount", 1.0f},
                                         {"mode", 2.0f},        {"follow", 0.0f}, {"segments", 2.0f}};
    std::map<const char*, float> held;
    for (auto& [id, v] : a)
    {
        setReal(p, id, v);
        // Compare with what the parameter took, not with what was asked for, since a range may
        // adjust the value. The slot text has six decimals, so the exact comparison below also
        // shows that recall lands on the same float.
        held[id] = rawValue(p, id);
    }
    p.abSelect(1);
    for (auto& [id, v] : a)
        setReal(p, id, id == std::string("mode") ? 1.0f : 0.0f); // anything else in B
    p.abSelect(0);
    for (auto& [id, v] : held)
        EXPECT_EQ(rawValue(p, id), v) << id;
}

TEST(AbCompare, PressingTheActiveSlotChangesNothing)
{
    TarnelProcessor fresh;
    // Slot 0 counts as active even with no property in the state, so pressing it must not write
    // one.
    fresh.abSelect(0);
    EXPECT_FALSE(fresh.apvts.state.hasProperty("abActive"));
    EXPECT_FALSE(fresh.apvts.state.hasProperty("abOther"));

    TarnelProcessor p;
    p.abSelect(1);
    setReal(p, "window", 30.0f);
    const auto stored = abOther(p);
    // Logging starts after the set-up, so an event here could only come from pressing the active
    // slot again.
    GestureLog log(p);
    p.abSelect(1);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(abOther(p), stored);
    EXPECT_EQ(rawValue(p, "window"), 30.0f);
}

TEST(AbCompare, CopyThenSwitchLeavesTheParameters)
{
    TarnelProcessor p;
    setReal(p, "freq", 99.0f);
    p.abSelect(1);
    setReal(p, "freq", 250.0f);
    p.abSelect(0); // A: 99, B stored: 250
    setReal(p, "smooth", 3.3f);
    const auto live = p.snapshotParams();
    {
        // The log ends with this block because the later switch does write parameters.
        GestureLog log(p);
        p.abCopy();
        EXPECT_TRUE(log.events.empty()) << "copy changes no parameter";
    }
    EXPECT_EQ(abOther(p), live);
    EXPECT_EQ(p.abActive(), 0);
    // The copy replaced B's 250 Hz with A's values, so switching to B now recalls what is already
    // live.
    p.abSelect(1);
    EXPECT_EQ(rawValue(p, "freq"), 99.0f);
    EXPECT_EQ(rawValue(p, "smooth"), 3.3f);
    EXPECT_EQ(p.snapshotParams(), live);
}

TEST(AbCompare, MalformedStoredSlotIsIgnoredAndRepaired)
{
    // A slot holds nine values, or eight from before Segments existed; nothing else.
    const char* malformed[] = {"",
                               "0.1;0.2;0.3",
                               "0.1;0.2;0.3;0.4;0.5;0.6;0.7",
                               "0.1;0.2;0.3;0.4;0.5;0.6;0.7;0.8;0.9;",
                               "garbage",
                               "0.1;0.2;0.3;0.4;0.5;0.6;0.7;0.8;0.9;1"};
    for (auto* text : malformed)
    {
        TarnelProcessor p;
        // A value away from the default would expose a recall that fell back to defaults instead
        // of leaving the parameters alone.
        setReal(p, "amount", 64.0f);
        p.apvts.state.setProperty("abOther", text, nullptr);
        const auto live = p.snapshotParams();
        GestureLog log(p);
        // The switch itself still goes through: slot 1 becomes active and the live values replace
        // the unusable text, so the next switch has a proper slot to recall.
        p.abSelect(1);
        EXPECT_TRUE(log.events.empty()) << text;
        EXPECT_EQ(p.snapshotParams(), live) << text;
        EXPECT_EQ(abOther(p), live) << text;
        EXPECT_EQ(p.abActive(), 1) << text;
    }
}

TEST(AbCompare, StoredFieldsOutsideTheRangeAreLimited)
{
    struct Case
    {
        const char* text;
        const char* id;
        float expected;
    };
    // Each field is read as a number and limited to 0..1 before it becomes a real value: 7 counts
    // as 1 and gives 0 dB, -3 as 0 and gives -60 dB. Not-a-number, infinite, empty and non-numeric
    // fields count as 0, while 0.9xyz keeps its leading 0.9, which lands nearest to mode 2.
    const Case cases[] = {
        {"7;0.5;0.5;0.5;0.5;0.5;0.5;1", "threshold", 0.0f},
        {"-3;0.5;0.5;0.5;0.5;0.5;0.5;1", "threshold", -60.0f},
        {"nan;0.5;0.5;0.5;0.5;0.5;0.5;1", "threshold", -60.0f},
        {"0.5;inf;0.5;0.5;0.5;0.5;0.5;1", "freq", 60.0f},
        {"0.5;1e4294967297;0.5;0.5;0.5;0.5;0.5;1", "freq", 60.0f},
        {"0.5;0.5;0.5;0.5;0.5;0.5;;1", "mode", 0.0f},
        {"0.5;0.5;0.5;0.5;0.5;0.5;0.9xyz;1", "mode", 2.0f},
        {"0.5;0.5;0.5;0.5;0.5;0.5;0.5;abc", "follow", 0.0f},
        {"0.5;0.5;0.5;0.5;0.5;0.5;0.5;1;7", "segments", 4.0f},
        {"0.5;0.5;0.5;0.5;0.5;0.5;0.5;1;-2", "segments", 1.0f},
    };
    for (auto& c : cases)
    {
        TarnelProcessor p;
        p.apvts.state.setProperty("abOther", c.text, nullptr);
        p.abSelect(1);
        EXPECT_EQ(rawValue(p, c.id), c.expected) << c.text;
        // Both comparisons are false for NaN, so this also catches one that reached a parameter.
        for (auto* param : p.getParameters())
            EXPECT_TRUE(param->getValue() >= 0.0f && param->getValue() <= 1.0f) << c.text;
    }
}

TEST(AbCompare, EachRecallIsOneGesturePerSlotParameterAndBypassNeverChanges)
{
    TarnelProcessor p;
    setReal(p, "bypass", 1.0f);
    p.abSelect(1);
    setReal(p, "bypass", 0.0f);
    // Mode, follow and segments stay equal in both slots, yet the recall is still expected to send
    // a gesture for each of them.
    for (auto* id : {"threshold", "freq", "window", "shift", "smooth", "amount"})
        setReal(p, id, 0.0f);

    GestureLog log(p);
    p.abSelect(0);
    EXPECT_EQ(rawValue(p, "bypass"), 0.0f);
    std::vector<juce::String> expected;
    for (auto* id :
         {"threshold", "freq", "window", "shift", "smooth", "amount", "mode", "follow", "segments"})
    {
        expected.push_back(juce::String(id) + ":begin");
        expected.push_back(juce::String(id) + ":set");
        expected.push_back(juce::String(id) + ":end");
    }
    // Comparing the whole list fixes the order as well, and would show a bypass event or a
    // repeated one.
    EXPECT_EQ(log.events, expected);
}

TEST(AbCompare, InvalidSlotNumbersAndHandEditedActiveSlot)
{
    TarnelProcessor p;
    setReal(p, "amount", 10.0f);
    p.abSelect(2);
    p.abSelect(-1);
    EXPECT_FALSE(p.apvts.state.hasProperty("abActive"));

    // The stored number is reported as it stands. As 7 is not 0, selecting slot 0 counts as a real
    // switch, and with no other slot stored the amount stays at 10.
    p.apvts.state.setProperty("abActive", 7, nullptr);
    EXPECT_EQ(p.abActive(), 7);
    p.abSelect(0);
    EXPECT_EQ(p.abActive(), 0);
    EXPECT_EQ(rawValue(p, "amount"), 10.0f);
}

TEST(AbCompare, StateSavedWithBActiveReopensWithBActiveAndARecallable)
{
    TarnelProcessor p;
    setReal(p, "amount", 50.0f);
    p.abSelect(1);
    setReal(p, "amount", 20.0f);
    juce::MemoryBlock block;
    p.getStateInformation(block);

    // The XML text sits after 8 leading bytes and before one closing byte, hence the offset of 8
    // and the length less 9.
    const auto text = juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8,
                                             static_cast<int>(block.getSize()) - 9);
    EXPECT_TRUE(text.contains("abActive=\"1\""));
    EXPECT_TRUE(text.contains("abOther=\"" + p.apvts.state["abOther"].toString() + "\""));

    TarnelProcessor reopened;
    reopened.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(reopened.abActive(), 1);
    // Loading restores the live B values without recalling a slot; A's 50 exists only in the
    // stored text until the next switch.
    EXPECT_EQ(rawValue(reopened, "amount"), 20.0f);
    reopened.abSelect(0);
    EXPECT_EQ(rawValue(reopened, "amount"), 50.0f);
    reopened.abSelect(1);
    EXPECT_EQ(rawValue(reopened, "amount"), 20.0f);
}
} // namespace
