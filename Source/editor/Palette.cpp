#include "editor/Palette.h"

namespace tui
{

// clang-format off
const std::array<std::uint32_t, numThemes * coloursPerTheme> themeTable = {
    // bg       panel     face      well      text      dim       accent    accent2   deep      warn      good
    0x100D0C, 0x1F1A17, 0x3A302A, 0x080605, 0xFBF3EC, 0xA3948A, 0xFF7A1A, 0xFFE3A3, 0x8A4310, 0xFF4D5E, 0x57D98A,
    0x110D1D, 0x1E1930, 0x3A3158, 0x080611, 0xF0ECFA, 0x9B92B6, 0xA97DFF, 0xFF6FB5, 0x4F3D8F, 0xFF5470, 0x4FE09A,
    0x120D1A, 0x201830, 0x3B2D55, 0x090610, 0xFAF1F4, 0xA294B2, 0xFF7A1A, 0xB18CFF, 0x8A4310, 0xFF4D6D, 0x4FE09A,
    0x12141A, 0x1B1E27, 0x2A2F3C, 0x0D0F14, 0xE6E8EE, 0x8A90A2, 0x4FD1C5, 0xF6AD55, 0x2F6F6A, 0xFF5D6C, 0x3FBF6F,
};
// clang-format on

const char* themeName(int index)
{
    static const char* const names[numThemes] = {"Orange Fire", "Violet", "Orange x Violet", "Classic Teal"};
    return names[index];
}

Theme makeTheme(int index)
{
    const auto* row = themeTable.data() + index * coloursPerTheme;
    auto colour = [row](int slot)
    { return juce::Colour(static_cast<juce::uint32>(row[slot] | 0xFF000000u)); };
    return {colour(0), colour(1), colour(2), colour(3), colour(4), colour(5),
            colour(6), colour(7), colour(8), colour(9), colour(10)};
}

Theme& pal()
{
    // One object for the whole process: a theme switch assigns into it, so references that components
    // took at construction stay valid and show the new colours.
    static Theme live = makeTheme(0);
    return live;
}

} // namespace tui
