#include "EditorTestFixture.h"

#include <set>

using P = EditorProbe;

namespace
{
// Distinct colours in a coarse histogram: a blank or single-colour render has very few.
int colourVariety(const juce::Image& image)
{
    std::set<juce::uint32> seen;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            seen.insert(image.getPixelAt(x, y).getARGB() & 0xf0f0f0f0u);
    return (int)seen.size();
}
} // namespace

// Renders the whole window as the user sees it, with audio (and a Learn) having run through the
// processor, at the default and the minimum size in every theme. The PNGs are kept as test artefacts.
TEST_F(EditorTest, RendersEveryThemeAtDefaultAndMinimumSize)
{
    const juce::File folder(TARNEL_TEST_ARTIFACTS);
    ASSERT_TRUE(folder.createDirectory());
    auto save = [&folder](const juce::Image& image, const juce::String& name)
    {
        const auto file = folder.getChildFile(name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
    };

    // A fresh window before any audio: the prompt, the no-sidechain hint, empty read-outs and history.
    editor->timerCallback();
    ASSERT_TRUE(
        save(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f), "editor-fresh-900x720"));

    LoopSource loop(rate);
    edtest::click(P::learn(*editor));
    play(9.0, loop);
    awaitLearn(); // the processor analyses the recording and applies the result
    for (int i = 0; i < 45; ++i)
    {
        play(1.0 / 30.0, loop);
        editor->timerCallback();
    }
    ASSERT_TRUE(proc->lastLearn.valid) << proc->lastLearn.message;

    editor->addToDesktop(0);
    editor->setVisible(true);
    for (int theme = 0; theme < tui::numThemes; ++theme)
    {
        editor->applyTheme(theme);
        for (auto size : {std::pair<int, int>{900, 720}, std::pair<int, int>{760, 640}})
        {
            editor->setSize(size.first, size.second);
            play(1.0 / 30.0, loop);
            editor->timerCallback();
            const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
            ASSERT_EQ(image.getWidth(), size.first);
            EXPECT_GT(colourVariety(image), 40) << theme;
            // The background is the theme's, not a default grey.
            EXPECT_LT(std::abs(image.getPixelAt(size.first / 2, size.second - 2).getBrightness() -
                               tui::pal().bg.darker(0.4f).getBrightness()),
                      0.1f);

            ASSERT_TRUE(save(image, "editor-theme" + juce::String(theme) + "-" + juce::String(size.first) +
                                        "x" + juce::String(size.second)));
        }
    }
    editor->applyTheme(0);

    // Three segments: the selector shows the count and the scope marks where the later parts begin.
    auto* segments = proc->apvts.getParameter("segments");
    segments->setValueNotifyingHost(segments->convertTo0to1(3.0f));
    editor->setSize(900, 720);
    for (int i = 0; i < 45; ++i)
    {
        play(1.0 / 30.0, loop);
        editor->timerCallback();
    }
    EXPECT_EQ(P::segments(*editor).getSelectedId(), 3);
    ASSERT_TRUE(save(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f),
                     "editor-theme0-900x720-segments3"));
}
