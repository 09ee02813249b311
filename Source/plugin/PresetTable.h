#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

/** The factory presets and the parameters an A/B slot holds, with the slot's text form.

    A slot is the nine normalised values of `kAbIds`, each with six decimals, joined by ";". Six decimals
    restore every value exactly, because the parameters snap to their step when set. A slot of eight
    values was stored before Segments existed and recalls Segments 1, as it sounded. Bypass is never
    part of a slot or a preset, and no preset touches Threshold. */
class PresetTable
{
public:
    static constexpr int numAbValues = 9;
    static constexpr std::array<const char*, numAbValues> kAbIds{
        "threshold", "freq", "window", "shift", "smooth", "amount", "mode", "follow", "segments"};

    static constexpr int numAbValuesBeforeSegments = 8;

    static constexpr int numPresets = 5;
    static constexpr int numPresetValues = 8;
    /** The parameters a preset sets, in the order it sets them. */
    static constexpr std::array<const char*, numPresetValues> presetIds{
        "freq", "window", "shift", "smooth", "amount", "mode", "follow", "segments"};

    struct Preset
    {
        const char* name;
        /** Real units in `presetIds` order: Hz, ms, ms, ms, %, mode index, follow as 0 or 1, parts. */
        std::array<float, numPresetValues> values;
    };

    /** Row `index` (0 to 4) of the preset table; nullptr for any other index. */
    static const Preset* preset(int index) noexcept;

    /** The slot text of nine normalised values. */
    static juce::String formatSlot(const std::array<float, numAbValues>& normalised);

    /** The nine normalised values of a slot text, or nothing if it does not have exactly nine fields, or
        eight (a slot stored before Segments existed: Segments comes back as 1, normalised 0). A field counts
       as its leading decimal number (none gives 0); the result is limited to 0..1 so that hand-edited text
       can never push a parameter out of its range. */
    static std::optional<std::array<float, numAbValues>> parseSlot(const juce::String& text);
};
