#pragma once

#include "editor/ReadoutCards.h"
#include "editor/RotationHistory.h"
#include "editor/ScopeView.h"
#include "editor/TarnelLook.h"
#include "editor/ThresholdMeter.h"
#include "plugin/TarnelProcessor.h"
#include "tarnel/LearnResult.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

/** The plug-in's editor window: knobs, header buttons, mode box, scope and meter, the read-outs and the
    Learn workflow. Everything that must outlive the window lives in the processor; the editor only
    follows it on a 30 Hz timer.

    Threads: message thread only. The audio thread is never called; it is read through atomics. */
class TarnelEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit TarnelEditor(TarnelProcessor& p);
    ~TarnelEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** One tick: Learn progress and analysis, A/B buttons, meter, scope, kick LED, read-outs, history. */
    void timerCallback() override;

    /** Shows a learn result: the status text and the scope's highlighted window. */
    void showLearn(const tarnel::LearnResult& result);

    /** Brings the A, B and copy buttons in line with the processor's A/B state. */
    void refreshAB();

    /** Switches the hover help on or off and stores the choice in the processor's state tree. */
    void setHelp(bool on);

    void showPresets();
    void showSettings();

    /** Starts one update check on a background thread; the answer comes back as an alert window. */
    void checkForUpdates();

    /** The menus' results, as the menu callbacks apply them (exposed so they can be driven directly). */
    static juce::PopupMenu buildPresetsMenu();
    juce::PopupMenu buildSettingsMenu() const;
    void applyPresetChoice(int result);
    void applySettingsChoice(int result);

    /** Applies theme index 0..3: stores it, rebuilds the palette and recolours this window. */
    void applyTheme(int index);

    /** Shows the alert for an update check's answer (empty = the check failed). */
    void showUpdateResult(const juce::String& latest);

    static constexpr int numKnobs = 6;
    static const std::array<const char*, numKnobs> knobIds;
    static const std::array<const char*, numKnobs> knobNames;
    static const std::array<const char*, 3> modeNames;

    struct Knob
    {
        juce::Slider slider;
        juce::Label label{{}, {}};
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

private:
    // Tests reach the controls and display state through this (defined in the editor tests only).
    friend struct EditorProbe;

    // The constructor's steps, in order.
    void setUpKnobs();
    void setUpHeaderButtons();
    void setUpControlRow();
    void setUpHelpAndSettings();
    void setUpTooltips();

    void learnClicked();
    void copyClicked();
    void paintHeader(juce::Graphics& g);
    void paintLearnStatus(juce::Graphics& g);

    // Declaration order is teardown order in reverse: the look-and-feel outlives every child, and each
    // attachment goes before its control.
    TarnelProcessor& proc;
    TarnelLook look;
    ReadoutCards readouts;
    RotationHistory history;
    ScopeView scope;
    ThresholdMeter meter;
    std::array<Knob, numKnobs> knobs;
    juce::ComboBox modeBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;
    juce::Label segmentsLabel{{}, {}};
    juce::ComboBox segmentsBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> segmentsAttachment;
    juce::TextButton followButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> followAttachment;
    juce::TextButton helpButton;
    juce::TextButton settingsButton;
    std::unique_ptr<juce::TooltipWindow> tips;
    juce::TextButton presetsButton, aButton, bButton, copyButton, bypassButton, learnButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    juce::String learnText;
    std::uint32_t shownLearnResults = 0; // the processor's learnResults when learnText last followed it
    juce::Rectangle<int> learnArea;
    int copiedCountdown = 0;
    int lastKickCount = 0;
    float ledFlash = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TarnelEditor)
};
