// Themes, the live palette and the look-and-feel's colour settings.
#include "editor/Palette.h"
#include "editor/TarnelLook.h"

#include <gtest/gtest.h>

namespace
{
/** Puts theme 0 back whatever a test switched to. */
class Palette : public ::testing::Test
{
protected:
    // pal() hands out the live theme by reference, so this assignment changes it for the whole
    // process. gtest runs TearDown even after a fatal ASSERT, so a test that stops halfway cannot
    // leave its theme to the next one.
    void TearDown() override { tui::pal() = tui::makeTheme(0); }
};

// Flattens a theme in the column order of themeTable. The table test compares by position, so a
// new or moved colour must take the same place here as in the table.
std::vector<juce::Colour> slots(const tui::Theme& t)
{
    return {t.bg, t.panel, t.face, t.well, t.text, t.dim, t.accent, t.accent2, t.accentDeep, t.warn, t.good};
}
} // namespace

TEST_F(Palette, TableHoldsFourThemesOfElevenColours)
{
    // The table is flat: 4 themes times 11 colours.
    EXPECT_EQ(tui::themeTable.size(), 44u);
    const char* names[] = {"Orange Fire", "Violet", "Orange x Violet", "Classic Teal"};
    // The loop runs to numThemes, so the list of names must grow with the themes.
    for (int i = 0; i < tui::numThemes; ++i)
        EXPECT_STREQ(tui::themeName(i), names[i]);
}

TEST_F(Palette, EveryThemeIsOpaqueWithTheTableColours)
{
    for (int i = 0; i < tui::numThemes; ++i)
    {
        const auto colours = slots(tui::makeTheme(i));
        // Fatal on purpose: the table index below steps by 11 and means nothing for another slot
        // count.
        ASSERT_EQ(colours.size(), 11u);
        for (std::size_t s = 0; s < colours.size(); ++s)
        {
            EXPECT_EQ(colours[s].getAlpha(), 255) << "theme " << i << " slot " << s;
            // The table stores colours without alpha, so the mask strips it before comparing.
            // Theme 2, slot 3 is entry 2 * 11 + 3 = 25.
            EXPECT_EQ(colours[s].getARGB() & 0xFFFFFFu, tui::themeTable[std::size_t(i) * 11 + s])
                << "theme " << i << " slot " << s;
        }
    }
    // Spot checks against the published colours.
    EXPECT_EQ(tui::makeTheme(0).accent.getARGB(), 0xFFFF7A1Au);
    EXPECT_EQ(tui::makeTheme(3).good.getARGB(), 0xFF3FBF6Fu);
    EXPECT_EQ(tui::makeTheme(1).warn.getARGB(), 0xFFFF5470u);
}

TEST_F(Palette, FreshProcessStartsWithOrangeFire)
{
    // The live palette is theme 0 until someone applies another (TearDown restores it for every test).
    const auto a = slots(tui::pal());
    const auto b = slots(tui::makeTheme(0));
    EXPECT_EQ(a, b);
}

TEST_F(Palette, SwitchOverwritesInPlaceSoHeldReferencesSeeIt)
{
    // Both the reference to one colour and the address of the theme are taken before the first
    // switch. They stay valid only because a switch assigns into the same object instead of
    // replacing it.
    const juce::Colour& accent = tui::pal().accent;
    const tui::Theme* before = &tui::pal();
    // Each step differs from the theme before it, starting from 0, so no switch is a no-op.
    for (int i : {3, 1, 2, 0})
    {
        tui::pal() = tui::makeTheme(i);
        EXPECT_EQ(&tui::pal(), before);
        EXPECT_EQ(accent, tui::makeTheme(i).accent) << "theme " << i;
        for (const auto& c : slots(tui::pal()))
            EXPECT_TRUE(c.isOpaque());
    }
}

TEST_F(Palette, LookWritesItsColourSettingsFromThePaletteOnRefresh)
{
    TarnelLook look;
    const auto t0 = tui::makeTheme(0);
    EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), t0.panel);
    EXPECT_EQ(look.findColour(juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);

    // Only the palette changes here; the look is not told, which is what the next check relies on.
    tui::pal() = tui::makeTheme(3);
    const auto t3 = tui::makeTheme(3);
    // Until refreshed, the settings keep the theme they were made with (a second open editor).
    EXPECT_EQ(look.findColour(juce::PopupMenu::backgroundColourId), t0.panel);

    look.refresh();
    struct Case
    {
        int id;
        juce::Colour colour;
    };
    // The cast to uint8 selects the overload of withAlpha that takes 0 to 255 rather than the
    // float one: 102 is 40 % of 255 and 153 is 60 %.
    const Case cases[] = {
        {juce::Slider::textBoxTextColourId, t3.text},
        {juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack},
        {juce::Slider::textBoxBackgroundColourId, t3.well},
        {juce::Slider::textBoxHighlightColourId, t3.accent.withAlpha(juce::uint8(102))},
        {juce::ComboBox::backgroundColourId, t3.panel},
        {juce::ComboBox::outlineColourId, juce::Colours::white.withAlpha(juce::uint8(33))},
        {juce::ComboBox::textColourId, t3.text},
        {juce::ComboBox::arrowColourId, t3.accent},
        {juce::PopupMenu::backgroundColourId, t3.panel},
        {juce::PopupMenu::textColourId, t3.text},
        {juce::PopupMenu::headerTextColourId, t3.accent},
        {juce::PopupMenu::highlightedBackgroundColourId, t3.accent},
        {juce::PopupMenu::highlightedTextColourId, t3.well},
        {juce::TooltipWindow::backgroundColourId, t3.well},
        {juce::TooltipWindow::textColourId, t3.text},
        {juce::TooltipWindow::outlineColourId, t3.accent.withAlpha(juce::uint8(153))},
        {juce::AlertWindow::backgroundColourId, t3.panel},
        {juce::AlertWindow::textColourId, t3.text},
        {juce::Label::textColourId, t3.dim},
    };
    for (const auto& c : cases)
        EXPECT_EQ(look.findColour(c.id), c.colour) << "colour id " << std::hex << c.id;
}
