/*
 * Serves factory presets from a constant table and converts A/B slots between normalised values
 * and text. What formatSlot writes, parseSlot reads back: it first rejects text with a wrong field
 * count, then reads the fields leniently, so one bad number becomes 0 instead of losing the slot.
 * No state is kept between calls.
 */
#include "plugin/PresetTable.h"

#include "plugin/StateCodec.h"

#include <cmath>

namespace
{
// Row 1 equals the parameter defaults.
constexpr std::array<PresetTable::Preset, PresetTable::numPresets> presets{{
    {"Punchy Kick (default)", {150.0f, 100.0f, 2.0f, 6.0f, 100.0f, 0.0f, 1.0f, 2.0f}},
    {"Tight / Short Kick", {160.0f, 55.0f, 2.0f, 3.0f, 100.0f, 0.0f, 0.0f, 2.0f}},
    {"Long 808", {120.0f, 120.0f, 3.0f, 8.0f, 100.0f, 0.0f, 1.0f, 2.0f}},
    {"Deep Sub Kick", {100.0f, 110.0f, 3.0f, 8.0f, 100.0f, 0.0f, 1.0f, 2.0f}},
    {"Gentle (keep timing)", {150.0f, 90.0f, 0.0f, 8.0f, 70.0f, 1.0f, 0.0f, 2.0f}},
}};
} // namespace

const PresetTable::Preset* PresetTable::preset(int index) noexcept
{
    if (index < 0 || index >= numPresets)
        return nullptr;
    // Points into the constant table, so the caller must not free it.
    return &presets[static_cast<size_t>(index)];
}

juce::String PresetTable::formatSlot(const std::array<float, numAbValues>& normalised)
{
    juce::StringArray fields;
    for (float v : normalised)
        fields.add(juce::String(static_cast<double>(v), 6, false));
    return fields.joinIntoString(";");
}

std::optional<std::array<float, PresetTable::numAbValues>> PresetTable::parseSlot(const juce::String& text)
{
    // Count the separators before splitting, so that a huge hand-edited text is rejected without
    // building an array of its fields.
    int separators = 0;
    // The ninth separator would start a tenth field, so the scan stops there.
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (*p == ';' && ++separators >= numAbValues)
            return std::nullopt;
    const int fields = separators + 1;
    if (text.isEmpty() || (fields != numAbValues && fields != numAbValuesBeforeSegments))
        return std::nullopt;

    std::array<float, numAbValues> values{}; // a missing Segments stays 0: one part
    int start = 0;
    for (int i = 0; i < fields; ++i)
    {
        // The count above guarantees a separator after each field but the last.
        const int end = i + 1 < fields ? text.indexOfChar(start, ';') : text.length();
        const auto field = text.substring(start, end);
        const double v = StateCodec::hasReadableExponent(field) ? field.getDoubleValue() : std::nan("");
        // Finiteness is tested before clamping: 1.7 becomes 1, but infinity and NaN become 0.
        values[static_cast<size_t>(i)] =
            std::isfinite(v) ? static_cast<float>(juce::jlimit(0.0, 1.0, v)) : 0.0f;
        start = end + 1;
    }
    return values;
}
