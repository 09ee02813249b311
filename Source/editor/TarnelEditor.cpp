/*
 * Builds the window's child controls, ties them to the processor's parameters, and redraws live
 * state about thirty times a second. Clicks and menu choices go straight to the processor or to
 * the saved theme. The timer then reads back what the processor did, so a result or kick count
 * that changed shows up on the next tick. Menus and the update check answer asynchronously and may
 * outlive the window, so their callbacks hold no plain pointer to it. The colours come from a
 * palette shared with the look-and-feel, which has to be refreshed after each palette change.
 */
#include "editor/TarnelEditor.h"

#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "editor/Preferences.h"
#include "editor/UpdateCheck.h"

#include <algorithm>
#include <cmath>

namespace
{
// Bound once to the live palette; a theme switch overwrites the palette in place, so these always
// show the current theme.
const juce::Colour& text = tui::pal().text;
const juce::Colour& dim = tui::pal().dim;
const juce::Colour& accent = tui::pal().accent;
const juce::Colour& accent2 = tui::pal().accent2;

// The default size has to lie inside the limits below, because the constructor sets the limits
// first and a size outside them would be changed.
constexpr int defaultWidth = 900, defaultHeight = 720;
constexpr int minWidth = 760, minHeight = 640;
constexpr int maxWidth = 1800, maxHeight = 1200;
// Counted in timer ticks: 30 ticks at 30 Hz keep the "COPIED" caption up for about one second.
constexpr int copiedTicks = 30;
// Room for one digit and the arrow; the caption's width holds "SEGMENTS" in the caption font.
constexpr int segmentsBoxWidth = 52, segmentsLabelWidth = 66;

// Indexed by knob, in the same order as knobIds and knobNames. Adding or moving a knob means
// changing all three tables together, and numKnobs if the count changes.
const char* const knobTips[TarnelEditor::numKnobs] = {
    "Threshold: kick detection level on the sidechain low band. Drag the line in the meter or turn this "
    "knob until every kick lights the LED.",
    "Focus: the low-pass frequency used for analysis. Only the kick/bass energy below this is compared. "
    "120-180 Hz suits most mixes.",
    "Window: how long after each kick (or note change) the kick and bass are compared. Longer = steadier, "
    "shorter = reacts to short kicks.",
    "Max Shift: largest time shift (+/-) allowed on the bass to line it up with the kick. 0 = phase "
    "rotation only.",
    "Smooth: crossfade time when a new setting is applied, so changes never click.",
    "Amount: how much of the computed correction is applied. 100% = full alignment.",
};

// The position in this table is the index handed to proc.applyPreset(), so reordering the names
// alone would make the menu apply the wrong preset.
const char* const presetNames[] = {"Punchy Kick (default)", "Tight / Short Kick", "Long 808", "Deep Sub Kick",
                                   "Gentle (keep timing)"};

using tui::displayFont;
using tui::uiFont;

// The timer calls this on each tick, so an unchanged caption leaves the button untouched.
void setText(juce::Button& button, const juce::String& newText)
{
    if (button.getButtonText() != newText)
        button.setButtonText(newText);
}
} // namespace

// These are parameter IDs of the processor's value tree: slider i is attached to the parameter
// named at position i. They must match the processor's IDs exactly.
const std::array<const char*, TarnelEditor::numKnobs> TarnelEditor::knobIds = {
    "threshold", "freq", "window", "shift", "smooth", "amount"};
const std::array<const char*, TarnelEditor::numKnobs> TarnelEditor::knobNames = {
    "THRESHOLD", "FOCUS", "WINDOW", "MAX SHIFT", "SMOOTH", "AMOUNT"};
// The combo box attachment goes by item position, not by text, so this order has to match the
// order of the "mode" parameter's values.
const std::array<const char*, 3> TarnelEditor::modeNames = {"Full (rotate + shift)", "Rotation only",
                                                            "Polarity only"};

TarnelEditor::TarnelEditor(TarnelProcessor& p) : juce::AudioProcessorEditor(p), proc(p), scope(p), meter(p)
{
    // The palette comes before look.refresh(), which copies the colours it finds at that moment;
    // the other way round the standard components would show the previous palette.
    tui::pal() = tui::makeTheme(tui::loadTheme());
    look.refresh();
    // The base class keeps only a pointer to look, which is a member of this object, so the
    // destructor has to clear it again.
    setLookAndFeel(&look);

    // The cards and the strip first, beneath every other child, as the window once painted them itself.
    addAndMakeVisible(readouts);
    addAndMakeVisible(history);
    setUpKnobs();
    setUpHeaderButtons();

    // A reopened window takes the last valid result from the processor. Noting the counter here
    // keeps the first tick from showing that result a second time.
    shownLearnResults = proc.learnResults.load();
    if (proc.lastLearn.valid)
        showLearn(proc.lastLearn);

    // Also gives the copy button its first caption, which setUpHeaderButtons() leaves unset.
    refreshAB();

    setUpControlRow();
    setUpHelpAndSettings();
    setUpTooltips();

    addAndMakeVisible(scope);
    addAndMakeVisible(meter);

    setResizable(true, true);
    // Limits before size, and both after the children exist: setSize() calls resized(), which
    // places every control and computes learnArea.
    setResizeLimits(minWidth, minHeight, maxWidth, maxHeight);
    setSize(defaultWidth, defaultHeight);

    // Creates the tooltip window if the stored choice is on and brings the "?" button in line with
    // it; the value written back is the one just read.
    setHelp(proc.helpTips());

    // Last step, since a tick touches nearly all the state set up above. The rate also sets the
    // length of the "COPIED" caption and the LED's fade.
    startTimerHz(30);
}

void TarnelEditor::setUpKnobs()
{
    for (int i = 0; i < numKnobs; ++i)
    {
        auto& k = knobs[(size_t)i];
        k.slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        k.slider.setPopupDisplayEnabled(false, false, this);
        k.label.setText(knobNames[(size_t)i], juce::dontSendNotification);
        k.label.setJustificationType(juce::Justification::centred);
        addAndMakeVisible(k.slider);
        addAndMakeVisible(k.label);
        // Gives the slider the parameter's range and current value, and links the two from then
        // on. The attachment is the last member of Knob, so it is destroyed before the slider it
        // listens to.
        k.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            proc.apvts, knobIds[(size_t)i], k.slider);
    }
    for (auto& k : knobs)
    {
        k.label.setFont(uiFont(10.0f, true, 0.16f));
        k.slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 64, 18);
    }
}

void TarnelEditor::setUpHeaderButtons()
{
    addAndMakeVisible(presetsButton);
    addAndMakeVisible(aButton);
    addAndMakeVisible(bButton);
    addAndMakeVisible(copyButton);
    addAndMakeVisible(bypassButton);
    addAndMakeVisible(learnButton);
    presetsButton.setButtonText("PRESETS");
    presetsButton.onClick = [this] { showPresets(); };
    aButton.setButtonText("A");
    // Calls refreshAB() itself so that the buttons change with the click and not one tick later.
    aButton.onClick = [this]
    {
        proc.abSelect(0);
        refreshAB();
    };
    bButton.setButtonText("B");
    bButton.onClick = [this]
    {
        proc.abSelect(1);
        refreshAB();
    };
    copyButton.onClick = [this] { copyClicked(); };
    bypassButton.setButtonText("BYPASS");
    // The click has to flip the toggle state, as that is what the attachment passes to the
    // parameter. The Learn button lacks this setting on purpose of its role: its toggle state is
    // set by timerCallback() to show progress.
    bypassButton.setClickingTogglesState(true);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        proc.apvts, "bypass", bypassButton);
    learnButton.setButtonText("LEARN");
    learnButton.onClick = [this] { learnClicked(); };
}

void TarnelEditor::setUpControlRow()
{
    // Ids start at 1 because a combo box uses id 0 for "nothing selected". The items are added
    // before the attachment is made, as it selects the current one on creation.
    for (int i = 0; i < (int)modeNames.size(); ++i)
        modeBox.addItem(modeNames[(size_t)i], i + 1);
    addAndMakeVisible(modeBox);
    modeAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(proc.apvts, "mode", modeBox);

    // One item per count, in order: the attachment maps the parameter's range onto the item index.
    if (const auto* segments = dynamic_cast<juce::AudioParameterInt*>(proc.apvts.getParameter("segments")))
        for (int parts = segments->getRange().getStart(); parts <= segments->getRange().getEnd(); ++parts)
            segmentsBox.addItem(juce::String(parts), parts);
    segmentsLabel.setText("SEGMENTS", juce::dontSendNotification);
    segmentsLabel.setFont(uiFont(10.0f, true, 0.16f));
    segmentsLabel.setJustificationType(juce::Justification::centredRight);
    // Without the label's default border the caption can use the whole of segmentsLabelWidth.
    segmentsLabel.setBorderSize({});
    addAndMakeVisible(segmentsLabel);
    addAndMakeVisible(segmentsBox);
    segmentsAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        proc.apvts, "segments", segmentsBox);

    followButton.setButtonText("NOTE FOLLOW");
    followButton.setClickingTogglesState(true);
    addAndMakeVisible(followButton);
    followAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        proc.apvts, "follow", followButton);
}

void TarnelEditor::setUpHelpAndSettings()
{
    addAndMakeVisible(helpButton);
    addAndMakeVisible(settingsButton);
    helpButton.setButtonText("?");
    helpButton.setClickingTogglesState(true);
    // The button has already flipped when onClick runs, so its toggle state is the newly wanted
    // setting.
    helpButton.onClick = [this] { setHelp(helpButton.getToggleState()); };
    // Not an ASCII character, so its UTF-8 bytes have to go through fromUTF8(); the plain String
    // constructor expects ASCII.
    settingsButton.setButtonText(juce::String::fromUTF8("\xe2\x9a\x99"));
    settingsButton.onClick = [this] { showSettings(); };
}

// The texts are set whether or not help is on. They appear only while the tips window exists,
// which setHelp() controls.
void TarnelEditor::setUpTooltips()
{
    presetsButton.setTooltip(
        "Presets: starting points for different kick types. Threshold is left as it is.");
    aButton.setTooltip("A/B compare: setting A.");
    bButton.setTooltip("A/B compare: setting B.");
    copyButton.setTooltip("Copy the current setting to the other A/B slot.");
    bypassButton.setTooltip(
        "Bypass: hear the untouched bass. Latency stays the same, so nothing moves in your mix.");
    learnButton.setTooltip(
        "Learn: play your loop, click, and wait about four bars. Sets Threshold, Focus, "
        "Window, Max Shift and Segments and shows where kick and bass fight the most. Click "
        "again to finish early.");

    for (int i = 0; i < numKnobs; ++i)
        knobs[(size_t)i].slider.setTooltip(knobTips[i]);
    modeBox.setTooltip("Mode: Full rotates the bass phase and shifts it in time; Rotation only rotates; "
                       "Polarity only flips 0/180 degrees.");
    segmentsBox.setTooltip("Segments: how many parts of the window after each kick get a rotation of their "
                           "own. A kick's pitch falls while the bass holds its note, so later parts line up "
                           "with a different angle. 1 is one rotation per kick.");
    followButton.setTooltip("Note Follow: also re-aligns when the bass changes note between kicks, but only "
                            "while the kick tail is still sounding (e.g. long 808s) and only if it clearly "
                            "helps. Short kicks are not affected.");
    helpButton.setTooltip("Help tips: show or hide these hover explanations.");
    settingsButton.setTooltip("Settings: theme, help tips, version and updates.");
}

// The timer stops first so that no tick meets a half-destroyed window. The look-and-feel is
// detached while look still exists, because members are destroyed before the Component base class.
TarnelEditor::~TarnelEditor()
{
    stopTimer();
    tips.reset();
    setLookAndFeel(nullptr);
}

// Cuts fixed strips off the top and bottom, and the scope gets what remains: 298 pixels of height
// at the default 720, 218 at the minimum 640. The order of the cuts is the order on screen.
void TarnelEditor::resized()
{
    const int W = getWidth();

    // Header buttons, right to left from x = W - 20; each takes its width or what is left of it.
    {
        struct Slot
        {
            juce::Button* button;
            int width, gapAfter;
        };
        const Slot slots[] = {{&settingsButton, 28, 4}, {&helpButton, 28, 10}, {&bypassButton, 70, 12},
                              {&copyButton, 58, 4},     {&bButton, 28, 3},     {&aButton, 28, 12},
                              {&presetsButton, 76, 0}};
        // At W = 900 the edge starts at 880: settings takes 852 to 880, the edge moves to 848, and
        // help takes 820 to 848. At the minimum width of 760 the last button starts at x = 379,
        // clear of the title, whose box ends at 323.
        int edge = W - 20;
        for (const auto& s : slots)
        {
            const int w = std::min(s.width, std::max(edge, 0));
            s.button->setBounds(edge - w, 15, w, 24);
            edge -= w + s.gapAfter;
        }
    }

    auto r = getLocalBounds().reduced(16);
    r.removeFromTop(48);
    readouts.setBounds(r.removeFromTop(56));
    r.removeFromTop(8);

    auto knobRow = r.removeFromBottom(120);
    r.removeFromBottom(6);
    auto controlRow = r.removeFromBottom(28).reduced(4, 0);

    // Mode, Segments and Note Follow take what their texts need, so that the learn status keeps room
    // for its longest message in two lines down to the minimum width.
    modeBox.setBounds(controlRow.removeFromRight(160));
    controlRow.removeFromRight(8);
    segmentsBox.setBounds(controlRow.removeFromRight(segmentsBoxWidth));
    controlRow.removeFromRight(6);
    segmentsLabel.setBounds(controlRow.removeFromRight(segmentsLabelWidth));
    controlRow.removeFromRight(10);
    followButton.setBounds(controlRow.removeFromRight(100).reduced(0, 2));
    learnButton.setBounds(controlRow.removeFromLeft(86).reduced(0, 1));
    controlRow.removeFromLeft(10);
    controlRow.removeFromRight(10);
    // No component sits here; paintLearnStatus() draws into this rectangle. It is 212 pixels wide
    // at the minimum window width and 352 at the default.
    learnArea = controlRow;

    r.removeFromBottom(8);
    meter.setBounds(r.removeFromBottom(46));
    r.removeFromBottom(8);
    history.setBounds(r.removeFromBottom(54));
    r.removeFromBottom(8);
    scope.setBounds(r);

    // Integer division: a row of 868 pixels gives six columns of 144, and the 4 left over stay
    // empty at the right.
    const int column = knobRow.getWidth() / numKnobs;
    for (auto& k : knobs)
    {
        auto c = knobRow.removeFromLeft(column);
        k.label.setBounds(c.removeFromTop(16));
        k.slider.setBounds(c.reduced(4, 0));
    }
}

// One button, three meanings by learn state: 1 ends the recording early, 2 abandons the analysis,
// anything else starts a recording. If cancelLearn() returns false in state 2, control goes on to
// the last branch and a new recording starts.
void TarnelEditor::learnClicked()
{
    const int state = proc.learnState();
    if (state == 1)
    {
        proc.finishLearnRecording();
    }
    else if (state == 2 && proc.cancelLearn())
    {
        learnText.clear(); // the analysis is abandoned: nothing changes
    }
    else
    {
        // 960 / tempo is four bars of 4/4; a little extra covers the first kick's late start.
        const double bpm = proc.hostBpm.load();
        // At 120 bpm this gives 8.2 s; at 60 bpm 16.2 is cut to 16, and at 200 bpm 5.0 is raised
        // to 6. A tempo of 20 or less counts as unknown and gives 8 s.
        const double seconds = bpm > 20.0 ? juce::jlimit(6.0, 16.0, 960.0 / bpm + 0.2) : 8.0;
        proc.startLearnRecording((int)(seconds * proc.sampleRate.load()));
        learnText.clear();
    }
    // Runs a tick at once so that the button's caption follows the click without delay.
    timerCallback();
}

void TarnelEditor::timerCallback()
{
    // A result the processor applied since the last tick.
    const auto results = proc.learnResults.load();
    // Tests for a difference, not for a larger value, so the unsigned counter may wrap. Several
    // results within one tick show only the latest.
    if (results != shownLearnResults)
    {
        shownLearnResults = results;
        const auto result = proc.lastLearn;
        showLearn(result);
    }

    const int state = proc.learnState();
    if (state == 1)
    {
        const int recorded = proc.learnRecorded();
        juce::String label = "WAITING";
        if (recorded > 0)
        {
            // 98400 of 393600 samples gives 25%. The lower bound of 1 avoids dividing by zero, the
            // cap of 99 keeps "100%" from showing while recording still runs, and the 64-bit
            // product cannot overflow, as an int would beyond 21474836 samples.
            const std::int64_t target = std::max(proc.learnTarget(), 1);
            const auto percent = std::min<std::int64_t>((std::int64_t)recorded * 100 / target, 99);
            label = "STOP " + juce::String(percent) + "%";
        }
        setText(learnButton, label);
        learnButton.setToggleState(true, juce::dontSendNotification);
    }
    else if (state == 2) // the processor's Learn thread analyses it
    {
        setText(learnButton, "ANALYSING");
        learnButton.setToggleState(true, juce::dontSendNotification);
    }
    else if (learnButton.getToggleState())
    {
        // Runs once on the return to idle: the toggle state set in the two branches above
        // remembers that the caption needs restoring.
        setText(learnButton, "LEARN");
        learnButton.setToggleState(false, juce::dontSendNotification);
    }

    // Counts down before refreshAB(), so the tick that reaches zero also restores the arrow
    // caption.
    if (copiedCountdown > 0)
        --copiedCountdown;
    refreshAB();

    // Exchange reads the peak and resets it in one atomic step, so each tick gets only the peak
    // since the last one and no kick is lost between a read and a reset.
    meter.feed(proc.core.kickPeak.exchange(0.0f));
    scope.tick();

    const int kicks = proc.core.kickCount.load();
    if (kicks != lastKickCount)
    {
        lastKickCount = kicks;
        // The decay below runs in the same tick, so a flash is first drawn at 0.85 and has dropped
        // to about 0.2 after ten ticks. Several kicks within one tick make a single flash.
        ledFlash = 1.0f;
    }
    ledFlash *= 0.85f;

    readouts.follow(proc.core);
    history.follow(proc.core);

    // The LED, the sidechain text and the learn status are painted by this window itself, not by a
    // child, so it has to be redrawn too.
    repaint();
}

// The caption's arrow points from the active slot to the one a copy would overwrite. While
// copiedCountdown runs, "COPIED" takes its place.
void TarnelEditor::refreshAB()
{
    const int active = proc.abActive();
    aButton.setToggleState(active == 0, juce::dontSendNotification);
    bButton.setToggleState(active == 1, juce::dontSendNotification);
    juce::String label;
    if (copiedCountdown > 0)
        label = "COPIED";
    else
        label = juce::String::fromUTF8(active == 0 ? "A \xe2\x86\x92 B" : "B \xe2\x86\x92 A");
    setText(copyButton, label);
}

void TarnelEditor::copyClicked()
{
    proc.abCopy();
    copiedCountdown = copiedTicks;
    refreshAB();
}

// Sets the text and the scope's highlight together, so a new result never leaves the previous
// one's marks behind. Both ends at -1 stand for no region to mark.
void TarnelEditor::showLearn(const tarnel::LearnResult& result)
{
    if (!result.valid)
    {
        // The message is a plain C string that may be null, hence the fallback to an empty one.
        learnText =
            juce::String("Learn: ") + juce::String::fromUTF8(result.message != nullptr ? result.message : "");
        scope.highlightFromMs = -1.0;
        scope.highlightToMs = -1.0;
    }
    else
    {
        // With a region the line reads, for example, "Learned from 8 kicks. Most out of phase:
        // 12-40 ms after the kick, around 62 Hz." A regionHz of zero or less drops the frequency
        // part.
        learnText = "Learned from " + juce::String(result.kicks) + " kicks. ";
        if (result.regionFound)
        {
            learnText << "Most out of phase: " << juce::roundToInt(result.regionFromMs) << "-"
                      << juce::roundToInt(result.regionToMs) << " ms after the kick";
            if (result.regionHz > 0.0)
                learnText << ", around " << juce::roundToInt(result.regionHz) << " Hz";
            learnText << ".";
            scope.highlightFromMs = result.regionFromMs;
            scope.highlightToMs = result.regionToMs;
        }
        else
        {
            learnText << "No strongly out-of-phase region found.";
            scope.highlightFromMs = -1.0;
            scope.highlightToMs = -1.0;
        }
    }
    scope.repaint();
}

juce::PopupMenu TarnelEditor::buildPresetsMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader("Kick type");
    for (int i = 0; i < 5; ++i)
        menu.addItem(i + 1, presetNames[i]);
    return menu;
}

// Menu ids are the preset index plus one, because 0 means the menu was dismissed. Choosing id 3
// applies preset 2, "Long 808"; 0 changes nothing.
void TarnelEditor::applyPresetChoice(int result)
{
    if (result >= 1 && result <= 5)
        proc.applyPreset(result - 1);
}

void TarnelEditor::showPresets()
{
    // The menu returns at once and answers later, when the host may have closed the window; the
    // pointer then reads null and the choice is dropped.
    juce::Component::SafePointer<TarnelEditor> safe(this);
    buildPresetsMenu().showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&presetsButton).withParentComponent(this),
        [safe](int result)
        {
            if (auto* editor = safe.getComponent())
                editor->applyPresetChoice(result);
        });
}

// The constructor, the "?" button and the settings menu all come through here, which keeps the
// stored choice, the button and the tips window in step. Whether tips exists is the on/off state,
// and repeating a call with the same value changes nothing.
void TarnelEditor::setHelp(bool on)
{
    proc.setHelpTips(on);
    helpButton.setToggleState(on, juce::dontSendNotification);
    if (on && tips == nullptr)
        tips = std::make_unique<juce::TooltipWindow>(this, 500);
    else if (!on)
        tips.reset();
}

juce::PopupMenu TarnelEditor::buildSettingsMenu() const
{
    juce::PopupMenu themes;
    // The tick follows the stored theme, which applyTheme() saves before it changes the palette.
    const int current = tui::loadTheme();
    for (int t = 0; t < tui::numThemes; ++t)
        themes.addItem(100 + t, tui::themeName(t), true, t == current);

    // Without a product address there is no page to open and no version file to ask for, so both
    // entries are greyed out.
    const bool haveAddress = updates::productUrl().isNotEmpty();
    juce::PopupMenu menu;
    menu.addSectionHeader("TARNEL " + updates::installedVersion());
    menu.addSubMenu("Theme", themes);
    menu.addItem(1, "Show help tips", true, tips != nullptr);
    menu.addSeparator();
    menu.addItem(2, "Online manual", haveAddress);
    menu.addItem(3, "Check for updates", haveAddress);
    return menu;
}

// Must agree with the ids in buildSettingsMenu(): 1 to 3 are commands and 100 upwards are themes,
// so 102 applies theme 2. A dismissed menu gives 0 and matches no branch.
void TarnelEditor::applySettingsChoice(int result)
{
    if (result == 1)
        setHelp(tips == nullptr);
    else if (result == 2)
        updates::openProductPage();
    else if (result == 3)
        checkForUpdates();
    else if (result >= 100 && result < 100 + tui::numThemes)
        applyTheme(result - 100);
}

void TarnelEditor::showSettings()
{
    juce::Component::SafePointer<TarnelEditor> safe(this);
    buildSettingsMenu().showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&settingsButton).withParentComponent(this),
        [safe](int result)
        {
            if (auto* editor = safe.getComponent())
                editor->applySettingsChoice(result);
        });
}

void TarnelEditor::applyTheme(int index)
{
    index = juce::jlimit(0, tui::numThemes - 1, index);
    tui::saveTheme(index);
    // Assigned in place, because the colour references at the top of the file point into this
    // object. look.refresh() must follow, as it holds copies, and sendLookAndFeelChange() then
    // tells the children to pick up the new colours.
    tui::pal() = tui::makeTheme(index);
    look.refresh();
    sendLookAndFeelChange();
    repaint();
}

void TarnelEditor::checkForUpdates()
{
    // The answer is posted to the message thread, where the window is also destroyed, so it cannot
    // vanish between the null check and the call.
    juce::Component::SafePointer<TarnelEditor> safe(this);
    updates::launchCheck(updates::versionFileUrl(),
                         [safe](const juce::String& latest)
                         {
                             if (auto* editor = safe.getComponent())
                                 editor->showUpdateResult(latest);
                         });
}

void TarnelEditor::showUpdateResult(const juce::String& latest)
{
    // Compares versions as numbers, not as text: 1.10.0 becomes 1010000 and beats 1.9.3 at
    // 1009003. An empty answer gives the "could not reach" message with newer false.
    const auto outcome = updates::describe(latest, updates::installedVersion());
    auto options = juce::MessageBoxOptions()
                       .withIconType(juce::MessageBoxIconType::InfoIcon)
                       .withTitle("Tarnel")
                       .withMessage(outcome.message)
                       .withAssociatedComponent(this);
    if (outcome.newer)
        options = options.withButton("Open website").withButton("Later");
    else
        options = options.withButton("OK");

    // Copied to a plain bool so that the callback needs nothing from the window, which may be gone
    // when the alert closes. The flag also keeps the lone "OK" button from opening the website,
    // whatever number it returns.
    const bool newer = outcome.newer;
    juce::AlertWindow::showAsync(options,
                                 [newer](int result)
                                 {
                                     if (result == 1 && newer)
                                         updates::openProductPage();
                                 });
}

void TarnelEditor::paint(juce::Graphics& g)
{
    paintHeader(g);
    paintLearnStatus(g);
}

void TarnelEditor::paintHeader(juce::Graphics& g)
{
    const auto W = (float)getWidth();
    const auto H = (float)getHeight();
    const auto& bg = tui::pal().bg;
    const auto& well = tui::pal().well;

    g.setGradientFill(juce::ColourGradient(bg.brighter(0.05f), 0.0f, 0.0f, bg.darker(0.4f), 0.0f, H, false));
    g.fillAll();
    // A radial glow centred just above the top edge, fading to nothing about 418 pixels out.
    g.setGradientFill(juce::ColourGradient(accent.withAlpha((juce::uint8)41), 90.0f, -20.0f,
                                           accent.withAlpha((juce::uint8)0), 480.0f, 130.0f, true));
    g.fillAll();

    juce::Path badge;
    badge.addRoundedRectangle(17.0f, 17.0f, 36.0f, 36.0f, 10.0f);
    // Drawn before the badge is filled, so that only the halo around the shape stays visible.
    tui::glow(g, badge, accent.withAlpha((juce::uint8)178), 1.0f);
    g.setGradientFill(juce::ColourGradient(accent.brighter(0.25f), 17.0f, 17.0f, accent.darker(0.35f), 53.0f,
                                           53.0f, false));
    g.fillPath(badge);

    // Each wave is one full sine period over 26 pixels, starting upwards because y grows
    // downwards. It swings between y = 26 and 44, inside the badge's 17 to 53. The second is 0.9
    // radians ahead, thinner and fainter.
    for (int wave = 0; wave < 2; ++wave)
    {
        juce::Path p;
        for (int k = 0; k <= 26; ++k)
        {
            const float x = 22.0f + (float)k;
            const float y = 35.0f - 9.0f * std::sin(juce::MathConstants<float>::twoPi * (float)k / 26.0f +
                                                    (wave == 0 ? 0.0f : 0.9f));
            if (k == 0)
                p.startNewSubPath(x, y);
            else
                p.lineTo(x, y);
        }
        g.setColour(wave == 0 ? well : well.withAlpha((juce::uint8)115));
        g.strokePath(p, juce::PathStrokeType(wave == 0 ? 2.4f : 1.6f, juce::PathStrokeType::mitered,
                                             juce::PathStrokeType::butt));
    }

    juce::AttributedString title;
    const auto titleFont = displayFont(25.0f, 0.08f);
    title.append("TA", titleFont, text);
    title.append("RNEL", titleFont, accent);
    title.setJustification(juce::Justification::centredLeft);
    title.draw(g, juce::Rectangle<float>(63.0f, 13.0f, 260.0f, 30.0f));

    g.setColour(dim);
    g.setFont(uiFont(9.5f, true, 0.22f));
    g.drawText("ADAPTIVE KICK / BASS PHASE ALIGNMENT", juce::Rectangle<int>(64, 41, 340, 12),
               juce::Justification::centredLeft, true);

    // The LED never goes fully dark: its opacity factor is 0.15 at rest and about 0.87 on the
    // first tick after a kick.
    g.setColour(accent2.withMultipliedAlpha(juce::jlimit(0.0f, 1.0f, 0.15f + 0.85f * ledFlash)));
    g.fillEllipse(W - 32.0f, 45.0f, 11.0f, 11.0f);

    // A connected but silent sidechain counts as missing, so the routing hint shows in that case
    // too.
    const bool kickHeard = proc.sidechainPresent.load() && proc.sidechainLevel.load() > 0.0001f;
    g.setColour(dim);
    g.setFont(uiFont(10.5f));
    // The text box ends at W - 38, which leaves 6 pixels before the LED at W - 32.
    g.drawText(kickHeard ? "KICK" : "No sidechain signal - route the kick to it",
               juce::Rectangle<int>(getWidth() - 340, 43, 302, 15), juce::Justification::centredRight, true);
}

// A running recording or analysis takes precedence over learnText, which shows again once the
// state returns to idle.
void TarnelEditor::paintLearnStatus(juce::Graphics& g)
{
    const int state = proc.learnState();
    juce::String line = state == 1   ? juce::String("Learning... keep the loop playing.")
                        : state == 2 ? juce::String("Analysing the recording...")
                                     : learnText;
    // The colour is chosen while the line may still be empty; after the prompt is filled in, the
    // test could no longer tell a hint from a result.
    g.setColour(line.isNotEmpty() ? text : dim);
    if (line.isEmpty())
        line = "Play your loop and press LEARN to set things up automatically.";
    g.setFont(uiFont(11.0f));
    g.drawFittedText(line, learnArea, juce::Justification::centredLeft, 2, 0.9f);
}
