// Factory presets: exactly eight values per row, each set as its own host gesture.
#include "plugin/ParamTestSupport.h"
#include "plugin/PresetTable.h"
#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
using namespace ptest;

// This order is shared by the values of each row and by the gesture sequence expected from
// applyPreset. Threshold and bypass are absent because a preset must leave them alone.
const char* const ids[] = {"freq", "window", "shift", "smooth", "amount", "mode", "follow", "segments"};

struct Row
{
    const char* name;
    std::array<float, 8> values; // in `ids` order
};

// A second copy of the preset values, kept apart from PresetTable so that an accidental edit there
// fails. A deliberate change has to be made in both places.
const Row rows[] = {
    // Every kind of kick measured gains from four parts (its pitch falls), so every row uses them.
    {"Punchy Kick (default)", {150, 100, 2, 6, 100, 0, 1, 2}},
    {"Tight / Short Kick", {160, 55, 2, 3, 100, 0, 0, 2}},
    {"Long 808", {120, 120, 3, 8, 100, 0, 1, 2}},
    {"Deep Sub Kick", {100, 110, 3, 8, 100, 0, 1, 2}},
    {"Gentle (keep timing)", {150, 90, 0, 8, 70, 1, 0, 2}},
};

// Every value differs from every row, so each row must really set all eight.
void startAway(TarnelProcessor& p)
{
    // Threshold and bypass are moved off their defaults so that a preset touching them would show.
    // Follow is missing because the rows use both 0 and 1, so no single start value differs from
    // all of them.
    const std::pair<const char*, float> start[] = {
        {"threshold", -17.4f}, {"freq", 277.0f}, {"window", 21.0f}, {"shift", 4.65f},  {"smooth", 0.6f},
        {"amount", 3.0f},      {"mode", 2.0f},   {"bypass", 1.0f},  {"segments", 2.0f}};
    for (auto& [id, v] : start)
        setReal(p, id, v);
    // With slot 1 active, a preset that switched back to slot 0 would be noticed.
    p.abSelect(1);
}

TEST(Presets, EveryRowSetsExactlyItsEightValues)
{
    for (int index = 0; index < 5; ++index)
    {
        const auto& row = rows[index];
        ASSERT_NE(PresetTable::preset(index), nullptr);
        EXPECT_STREQ(PresetTable::preset(index)->name, row.name);

        TarnelProcessor p;
        startAway(p);
        // Index 6 is follow. It starts at the opposite of the row's value, for example 0 for the
        // first row, which wants 1.
        setReal(p, "follow", row.values[6] > 0.5f ? 0.0f : 1.0f);
        const auto abOther = p.apvts.state["abOther"].toString();
        p.applyPreset(index);
        // Both sides go through the parameter's own range, so snapping and float rounding do not
        // count as differences.
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(rawValue(p, ids[i]), legal(p, ids[i], row.values[i])) << row.name << " " << ids[i];
        EXPECT_EQ(rawValue(p, "threshold"), legal(p, "threshold", -17.4f)) << row.name;
        EXPECT_EQ(rawValue(p, "bypass"), 1.0f) << row.name;
        EXPECT_EQ(p.abActive(), 1) << row.name;
        EXPECT_EQ(p.apvts.state["abOther"].toString(), abOther) << row.name;
    }
}

TEST(Presets, GentleKeepsTiming)
{
    TarnelProcessor p;
    startAway(p);
    p.applyPreset(4);
    EXPECT_EQ(rawValue(p, "shift"), 0.0f);
    EXPECT_EQ(rawValue(p, "amount"), 70.0f);
    auto* mode = dynamic_cast<juce::AudioParameterChoice*>(p.apvts.getParameter("mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->getCurrentChoiceName(), "Rotation");
    EXPECT_EQ(rawValue(p, "threshold"), legal(p, "threshold", -17.4f));
}

TEST(Presets, FirstRowIsTheDefaults)
{
    TarnelProcessor fresh;
    TarnelProcessor p;
    setReal(p, "freq", 80.0f);
    setReal(p, "follow", 0.0f);
    p.applyPreset(0);
    // Compares the complete saved state. Just two preset parameters were changed before, since a
    // moved threshold would survive the preset and make the states differ.
    EXPECT_EQ(save(p), save(fresh));
}

TEST(Presets, EachChangeIsOneGesture)
{
    TarnelProcessor p;
    startAway(p);
    // Created after startAway, so its own changes are not logged, and destroyed before the
    // processor, whose parameters it still has to detach from.
    GestureLog log(p);
    p.applyPreset(1);
    std::vector<juce::String> expected;
    // Eight parameters with three events each give 24 entries, and a gesture may not overlap the
    // next one.
    for (auto* id : ids)
        for (auto* what : {":begin", ":set", ":end"})
            expected.push_back(juce::String(id) + what);
    EXPECT_EQ(log.events, expected);
}

TEST(Presets, IndicesOutsideTheTableChangeNothing)
{
    TarnelProcessor p;
    startAway(p);
    const auto before = save(p);
    GestureLog log(p);
    // -1 and 5 are the nearest indices on either side of the valid range 0 to 4.
    for (int index : {-1, 5, 6, 100})
        p.applyPreset(index);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(save(p), before);
    EXPECT_EQ(PresetTable::preset(5), nullptr);
    EXPECT_EQ(PresetTable::preset(-1), nullptr);
}
} // namespace
