#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's look-and-feel: pill buttons and combo box, glowing rotary knobs, and the live palette
    pushed into JUCE's colour settings so that standard components follow the theme.
    Message thread only. */
class TarnelLook : public juce::LookAndFeel_V4
{
public:
    TarnelLook();
    ~TarnelLook() override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    /** The base style's alert window, drawn with this look-and-feel although it is a window of its own. */
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;

    /** Copies the palette's current colours into this look-and-feel's colour settings. Later theme
        switches reach them only through another call. */
    void refresh();

private:
    const juce::Colour& accent;
    const juce::Colour& text;
    const juce::Colour& dim;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarnelLook)
};
