/*
 * Moves command-line values into the processor in two steps. checkRanges() and findPreset() only
 * validate and look up, so a caller can refuse bad input before any setting changes. apply() then
 * sets the preset and the explicit values and reports nothing, so the checks must have come first.
 */
#include "cli/Settings.h"

#include "plugin/PresetTable.h"

namespace tcli
{
namespace
{
juce::String number(double v)
{
    // Trims the zeros, then the point: 20.5 goes from "20.500000" to "20.5", and 100 from
    // "100.000000" through "100." to "100".
    return juce::String(v, 6).trimCharactersAtEnd("0").trimCharactersAtEnd(".");
}
} // namespace

juce::Result Settings::checkRanges(const TarnelProcessor& processor, const RenderOptions& options)
{
    for (const auto& [id, v] : options.params)
    {
        auto* param = processor.apvts.getParameter(id);
        if (param == nullptr)
            return juce::Result::fail("The plug-in has no parameter " + id + ".");
        const auto range = param->getNormalisableRange();
        if (v < range.start || v > range.end)
            return juce::Result::fail(
                "--" + id + " must be between " + number(range.start) + " and " + number(range.end) +
                (param->getLabel().isNotEmpty() ? " " + param->getLabel() : "") + "; got " + number(v) + ".");
    }
    return juce::Result::ok();
}

juce::Result Settings::findPreset(const juce::String& text, int& index)
{
    juce::StringArray names;
    for (int i = 0; i < PresetTable::numPresets; ++i)
        names.add(PresetTable::preset(i)->name);

    const auto t = text.trim();
    // Digits are only ever taken as a number. The length limit keeps out long strings whose value
    // could overflow an int: "01" selects index 0, "001" fails.
    if (t.containsOnly("0123456789") && t.isNotEmpty())
    {
        const int n = t.getIntValue();
        if (n >= 1 && n <= PresetTable::numPresets && t.length() <= 2)
        {
            index = n - 1;
            return juce::Result::ok();
        }
    }
    else
    {
        // An exact name wins at once, even if it also begins another name; otherwise a prefix
        // counts only when a single name has it.
        int found = -1, matches = 0;
        for (int i = 0; i < names.size(); ++i)
        {
            if (names[i].equalsIgnoreCase(t))
            {
                index = i;
                return juce::Result::ok();
            }
            if (names[i].startsWithIgnoreCase(t))
            {
                found = i;
                ++matches;
            }
        }
        if (matches == 1)
        {
            index = found;
            return juce::Result::ok();
        }
    }
    juce::StringArray listed;
    for (int i = 0; i < names.size(); ++i)
        listed.add(juce::String(i + 1) + " \"" + names[i] + "\"");
    return juce::Result::fail("--preset takes one of " + listed.joinIntoString(", ") + "; got '" + text +
                              "'.");
}

void Settings::apply(TarnelProcessor& processor, const RenderOptions& options, int presetIndex)
{
    // The preset goes first so that explicit values override it.
    if (presetIndex >= 0)
        processor.applyPreset(presetIndex);
    for (const auto& [id, v] : options.params)
        if (auto* param = processor.apvts.getParameter(id))
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost(param->convertTo0to1(static_cast<float>(v)));
            param->endChangeGesture();
        }
}

} // namespace tcli
