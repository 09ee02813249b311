// The update check's alert window: drawn in the editor's theme, and harmless once the editor is gone.
#include "EditorTestFixture.h"

namespace
{
juce::AlertWindow* waitForAlert()
{
    return edtest::pumpUntil([] { return !edtest::alertWindows().empty(); }) ? edtest::alertWindows().front()
                                                                             : nullptr;
}
} // namespace

TEST_F(EditorTest, UpdateAlertDrawsInTheEditorsTheme)
{
    for (const char* latest : {"99.0.0", ""}) // a newer version (two buttons); the check failed (one)
    {
        editor->showUpdateResult(latest);
        auto* alert = waitForAlert();
        ASSERT_NE(alert, nullptr) << latest;
        EXPECT_EQ(&alert->getLookAndFeel(), &editor->getLookAndFeel()) << latest;
        EXPECT_EQ(alert->findColour(juce::AlertWindow::backgroundColourId), tui::pal().panel) << latest;
        EXPECT_EQ(alert->findColour(juce::AlertWindow::textColourId), tui::pal().text) << latest;
        for (int i = 0; i < alert->getNumButtons(); ++i)
            EXPECT_TRUE(alert->getLocalBounds().contains(alert->getButton(i)->getBounds())) << latest;
        edtest::closeAlerts();
    }

    // The editor closes while its alert is open: the alert falls back to the default look and still draws.
    editor->showUpdateResult("");
    auto* alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    juce::Component::SafePointer<juce::AlertWindow> kept(alert);
    close();
    ASSERT_NE(kept.getComponent(), nullptr);
    EXPECT_EQ(&kept->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
    const auto image = kept->createComponentSnapshot(kept->getLocalBounds());
    EXPECT_TRUE(image.isValid());
    edtest::closeAlerts();
}
