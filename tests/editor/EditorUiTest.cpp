/*
 * Drives the plug-in editor through its buttons, menus, menu-choice methods and hand-called timer
 * ticks, then checks what the user and the host would notice. Button clicks and asynchronous
 * answers travel through the message queue, so a test pumps that queue before it looks at the
 * result. Effects are read back from the parameter state, from the saved theme, from a listener on
 * the processor, or from the editor's own controls. The processor outlives the editor, which lets
 * a test close and reopen the window and see what was remembered.
 */
#include "EditorTestFixture.h"
#include "editor/UpdateCheck.h"

using P = EditorProbe;

namespace
{
using edtest::BrowserSpy;

// The three bytes are the UTF-8 form of a right arrow, so the text has to go through fromUTF8. The
// space before the last letter also ends the hex escape: a B directly after \x92 would be read as
// another hex digit.
const juce::String aToB = juce::String::fromUTF8("A \xe2\x86\x92 B");
const juce::String bToA = juce::String::fromUTF8("B \xe2\x86\x92 A");

// A flat copy of one menu item, so that the checks don't depend on the menu staying alive.
// entries() fills it by position, so the field order here and the initialiser there must change
// together.
struct MenuEntry
{
    int id;
    juce::String text;
    bool enabled, ticked, header, separator, submenu;
};

// Lists the top level of a menu in display order. Section headers and separators take an index of
// their own, and a submenu appears as one flagged entry whose contents are not visited.
std::vector<MenuEntry> entries(const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        out.push_back({item.itemID, item.text, item.isEnabled, item.isTicked, item.isSectionHeader,
                       item.isSeparator, item.subMenu != nullptr});
    }
    return out;
}

} // namespace

// Copying must write the active settings into the other slot without the host seeing a parameter
// change or gesture.
TEST_F(EditorTest, CopyShowsCopiedForOneSecondAndChangesNoParameter)
{
    HostSpy spy(*proc);
    auto& copy = P::copy(*editor);
    EXPECT_EQ(copy.getButtonText(), aToB);
    proc->apvts.getParameter("amount")->setValueNotifyingHost(0.5f);
    // The amount change just made was recorded too. Without this clear the final check that
    // nothing changed would fail.
    spy.changed.clear();

    edtest::click(copy);
    EXPECT_EQ(proc->apvts.state.getProperty("abOther").toString(), proc->snapshotParams());
    EXPECT_EQ(copy.getButtonText(), "COPIED");
    // The fixture's timer interval is 33 ms, so 30 ticks last about one second. The caption still
    // reads COPIED after tick 29 and is back to the arrow after tick 30.
    for (int tick = 1; tick <= 30; ++tick)
    {
        editor->timerCallback();
        EXPECT_EQ(copy.getButtonText(), tick < 30 ? "COPIED" : aToB) << tick;
    }
    EXPECT_TRUE(spy.changed.isEmpty());
    EXPECT_TRUE(spy.gestures.isEmpty());
    EXPECT_EQ(proc->abActive(), 0);
}

// Slot A is 0 and slot B is 1 in abActive. The lit button and the direction on the copy button
// both have to agree with it.
TEST_F(EditorTest, ABButtonsFollowTheActiveSlot)
{
    auto& e = *editor;
    EXPECT_TRUE(P::a(e).getToggleState());
    EXPECT_FALSE(P::b(e).getToggleState());

    edtest::click(P::b(e));
    EXPECT_EQ(proc->abActive(), 1);
    EXPECT_FALSE(P::a(e).getToggleState());
    EXPECT_TRUE(P::b(e).getToggleState());
    EXPECT_EQ(P::copy(e).getButtonText(), bToA);

    // Taken while B is active, so that a second click on B can be shown not to swap or overwrite
    // the inactive slot.
    const auto other = proc->apvts.state.getProperty("abOther").toString();
    edtest::click(P::b(e)); // B while B is lit: nothing changes, the buttons stay right
    EXPECT_EQ(proc->apvts.state.getProperty("abOther").toString(), other);
    EXPECT_TRUE(P::b(e).getToggleState());

    edtest::click(P::a(e));
    EXPECT_TRUE(P::a(e).getToggleState());
    EXPECT_EQ(P::copy(e).getButtonText(), aToB);

    // A host-side state change shows within one tick; a hand-edited slot lights neither button.
    proc->apvts.state.setProperty("abActive", 7, nullptr);
    // The property was written directly rather than by a click, so it is the tick that brings the
    // buttons up to date.
    editor->timerCallback();
    EXPECT_FALSE(P::a(e).getToggleState());
    EXPECT_FALSE(P::b(e).getToggleState());
    // The copy caption has just two forms, and 7 gets the same one as slot 1.
    EXPECT_EQ(P::copy(e).getButtonText(), bToA);
}

TEST_F(EditorTest, PresetsMenuAndChoices)
{
    const auto items = entries(TarnelEditor::buildPresetsMenu());
    // One section header plus five presets. The header is entry 0, so the preset with id 1 is
    // entry 1, which is why the loop below adds 1 to the index.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_TRUE(items[0].header);
    EXPECT_EQ(items[0].text, "Kick type");
    const char* names[] = {"Punchy Kick (default)", "Tight / Short Kick", "Long 808", "Deep Sub Kick",
                           "Gentle (keep timing)"};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(items[(size_t)i + 1].id, i + 1);
        EXPECT_EQ(items[(size_t)i + 1].text, names[i]);
        EXPECT_TRUE(items[(size_t)i + 1].enabled);
        EXPECT_FALSE(items[(size_t)i + 1].ticked);
    }

    HostSpy spy(*proc);
    // 0 is what JUCE reports for a menu dismissed without a choice, and 6 is the first id after
    // the last preset.
    for (int ignored : {0, 6, -1, 100})
        editor->applyPresetChoice(ignored);
    EXPECT_TRUE(spy.changed.isEmpty());

    // setValueNotifyingHost takes a normalised 0 to 1 value while raw() returns the parameter's
    // own units, so the expected threshold is read back instead of being written as 0.25.
    proc->apvts.getParameter("threshold")->setValueNotifyingHost(0.25f);
    const float threshold = raw("threshold");
    // Choice 5 is the "Gentle (keep timing)" entry. It sets the four values below and must leave
    // the threshold just chosen alone.
    editor->applyPresetChoice(5);
    EXPECT_FLOAT_EQ(raw("shift"), 0.0f);
    EXPECT_FLOAT_EQ(raw("amount"), 70.0f);
    EXPECT_FLOAT_EQ(raw("mode"), 1.0f);
    EXPECT_FLOAT_EQ(raw("follow"), 0.0f);
    EXPECT_FLOAT_EQ(raw("threshold"), threshold);
    editor->timerCallback();
    EXPECT_TRUE(P::a(*editor).getToggleState());

    // The real menu: opening and dismissing it changes nothing.
    spy.changed.clear();
    const auto menu = edtest::openMenu(P::presets(*editor), *editor);
    ASSERT_NE(menu, nullptr) << "the menu opens inside the window";
    ASSERT_TRUE(edtest::dismissMenus(menu));
    EXPECT_TRUE(spy.changed.isEmpty());
}

// Feeds finished results straight to showLearn(), so neither audio nor the Learn thread is
// involved.
TEST_F(EditorTest, LearnResultMessages)
{
    struct Case
    {
        bool valid;
        const char* message;
        int kicks;
        bool region;
        double from, to, hz;
        const char* text;
        // Both are -1 when the scope should highlight nothing.
        double highlightFrom, highlightTo;
    };
    // The text rounds to whole numbers while the highlight keeps the exact range: 18.4 to 41.6
    // reads as 18-42 ms, and 86.7 as 87 Hz. A frequency of 0 drops the "around" part, and a null
    // message leaves just the prefix.
    const Case cases[] = {
        {true, "", 7, true, 18.4, 41.6, 86.7,
         "Learned from 7 kicks. Most out of phase: 18-42 ms after the kick, around 87 Hz.", 18.4, 41.6},
        {true, "", 5, false, 0, 0, 0, "Learned from 5 kicks. No strongly out-of-phase region found.", -1, -1},
        {true, "", 12, true, 20, 60, 0, "Learned from 12 kicks. Most out of phase: 20-60 ms after the kick.",
         20, 60},
        {false, "No kick on the sidechain.", 0, false, 0, 0, 0, "Learn: No kick on the sidechain.", -1, -1},
        {false, nullptr, 0, false, 0, 0, 0, "Learn: ", -1, -1},
    };
    // One editor serves all the cases, and their order matters: the cases without a region come
    // right after ones that set a highlight, so they also show that the old highlight is cleared.
    for (const auto& c : cases)
    {
        tarnel::LearnResult r;
        r.valid = c.valid;
        r.message = c.message;
        r.kicks = c.kicks;
        r.regionFound = c.region;
        r.regionFromMs = c.from;
        r.regionToMs = c.to;
        r.regionHz = c.hz;
        editor->showLearn(r);
        EXPECT_EQ(P::learnText(*editor), c.text);
        EXPECT_EQ(P::scope(*editor).highlightFromMs, c.highlightFrom) << c.text;
        EXPECT_EQ(P::scope(*editor).highlightToMs, c.highlightTo) << c.text;
    }
}

TEST_F(EditorTest, EveryControlCarriesItsHelpText)
{
    auto& e = *editor;
    // Indexed by knob number, so the order must match the editor's knobs and there must be one
    // text for each of numKnobs.
    const char* knobTips[] = {
        "Threshold: kick detection level on the sidechain low band. Drag the line in the meter or turn this "
        "knob until every kick lights the LED.",
        "Focus: the low-pass frequency used for analysis. Only the kick/bass energy below this is compared. "
        "120-180 Hz suits most mixes.",
        "Window: how long after each kick (or note change) the kick and bass are compared. Longer = "
        "steadier, "
        "shorter = reacts to short kicks.",
        "Max Shift: largest time shift (+/-) allowed on the bass to line it up with the kick. 0 = phase "
        "rotation "
        "only.",
        "Smooth: crossfade time when a new setting is applied, so changes never click.",
        "Amount: how much of the computed correction is applied. 100% = full alignment.",
    };
    for (int i = 0; i < TarnelEditor::numKnobs; ++i)
    {
        EXPECT_EQ(P::knob(e, i).slider.getTooltip(), knobTips[i]) << i;
        // The tip belongs to the slider; the caption beside it must carry none.
        EXPECT_EQ(P::knob(e, i).label.getTooltip(), "") << i;
    }

    struct Case
    {
        // The shared JUCE base for settable tooltips, which lets buttons, combo boxes and the
        // meter sit in one table.
        juce::SettableTooltipClient* control;
        const char* tip;
    };
    const Case cases[] = {
        {&P::mode(e),
         "Mode: Full rotates the bass phase and shifts it in time; Rotation only rotates; Polarity "
         "only flips 0/180 degrees."},
        {&P::follow(e),
         "Note Follow: also re-aligns when the bass changes note between kicks, but only while the "
         "kick tail is still sounding (e.g. long 808s) and only if it clearly helps. Short kicks "
         "are not affected."},
        {&P::help(e), "Help tips: show or hide these hover explanations."},
        {&P::settings(e), "Settings: theme, help tips, version and updates."},
        {&P::presets(e), "Presets: starting points for different kick types. Threshold is left as it is."},
        {&P::a(e), "A/B compare: setting A."},
        {&P::b(e), "A/B compare: setting B."},
        {&P::copy(e), "Copy the current setting to the other A/B slot."},
        {&P::bypass(e),
         "Bypass: hear the untouched bass. Latency stays the same, so nothing moves in your mix."},
        {&P::learn(e),
         "Learn: play your loop, click, and wait about four bars. Sets Threshold, Focus, Window, "
         "Max Shift and Segments and shows where kick and bass fight the most. Click again to finish "
         "early."},
        {&P::segments(e),
         "Segments: how many parts of the window after each kick get a rotation of their own. A kick's "
         "pitch falls while the bass holds its note, so later parts line up with a different angle. 1 is "
         "one rotation per kick."},
        {&P::meter(e), "Kick level meter: drag the line to set Threshold. Each kick should cross it once."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.control->getTooltip(), c.tip);
}

TEST_F(EditorTest, HelpTipsSwitchAndPersistPerInstance)
{
    // Looks at the editor's direct children, so a second tip window left behind by a repeated
    // setHelp(true) would be counted.
    auto countTooltipWindows = [this]
    {
        int n = 0;
        for (auto* child : editor->getChildren())
            n += dynamic_cast<juce::TooltipWindow*>(child) != nullptr ? 1 : 0;
        return n;
    };

    // Fresh instance: on, and the tip window lives inside the editor.
    EXPECT_FALSE(proc->apvts.state.hasProperty("helpTips") && !(bool)proc->apvts.state["helpTips"]);
    ASSERT_NE(P::tips(*editor), nullptr);
    EXPECT_EQ(P::tips(*editor)->getParentComponent(), editor.get());
    EXPECT_TRUE(P::help(*editor).getToggleState());

    // Kept to show that switching on what is already on reuses the same window instead of building
    // a new one.
    auto* first = P::tips(*editor);
    editor->setHelp(true);
    EXPECT_EQ(P::tips(*editor), first);
    EXPECT_EQ(countTooltipWindows(), 1);

    // "?" switches off, and the choice survives reopening the window.
    edtest::click(P::help(*editor));
    EXPECT_EQ(P::tips(*editor), nullptr);
    EXPECT_FALSE(P::help(*editor).getToggleState());
    EXPECT_FALSE((bool)proc->apvts.state["helpTips"]);
    // Just the editor is replaced. The choice survives because it is stored in the processor's
    // state.
    close();
    open();
    EXPECT_EQ(P::tips(*editor), nullptr);
    EXPECT_FALSE(P::help(*editor).getToggleState());
    // The texts stay attached while tips are off.
    EXPECT_FALSE(P::learn(*editor).getTooltip().isEmpty());

    // The settings item shows the state and toggles it; "?" follows.
    auto helpItem = [this]
    {
        // Builds a new menu on every call, because a tick mark is fixed at the moment the menu is
        // built.
        for (const auto& item : entries(editor->buildSettingsMenu()))
            if (item.id == 1)
                return item;
        // Reached if no item has id 1; the value-initialised entry is unticked, so the later check
        // for a tick would fail.
        return MenuEntry{};
    };
    EXPECT_FALSE(helpItem().ticked);
    editor->applySettingsChoice(1);
    EXPECT_NE(P::tips(*editor), nullptr);
    EXPECT_TRUE(P::help(*editor).getToggleState());
    EXPECT_TRUE(helpItem().ticked);
    editor->applySettingsChoice(1);
    EXPECT_EQ(P::tips(*editor), nullptr);
    EXPECT_FALSE(P::help(*editor).getToggleState());

    // A state without the property opens with tips on.
    proc->apvts.state.removeProperty("helpTips", nullptr);
    close();
    open();
    EXPECT_NE(P::tips(*editor), nullptr);
}

TEST_F(EditorTest, SettingsMenuEntries)
{
    // Saves a theme other than the first, so that the tick found below has to come from the saved
    // choice.
    ASSERT_TRUE(tui::saveTheme(2));
    const auto items = entries(editor->buildSettingsMenu());
    ASSERT_EQ(items.size(), 6u);
    EXPECT_TRUE(items[0].header);
    EXPECT_EQ(items[0].text, "TARNEL 1.2.0");
    EXPECT_EQ(items[1].text, "Theme");
    EXPECT_TRUE(items[1].submenu);
    EXPECT_EQ(items[2].id, 1);
    EXPECT_EQ(items[2].text, "Show help tips");
    EXPECT_TRUE(items[2].ticked);
    EXPECT_TRUE(items[3].separator);
    EXPECT_EQ(items[4].id, 2);
    EXPECT_EQ(items[4].text, "Online manual");
    EXPECT_TRUE(items[4].enabled);
    EXPECT_EQ(items[5].id, 3);
    EXPECT_EQ(items[5].text, "Check for updates");
    EXPECT_TRUE(items[5].enabled);

    // Held in a local because the iterator and the submenu pointer taken from it refer into this
    // menu.
    const auto menu = editor->buildSettingsMenu();
    juce::PopupMenu::MenuItemIterator it(menu);
    // The first step lands on the header and the second on the Theme entry, whose submenu is then
    // read.
    it.next();
    it.next();
    const auto themes = entries(*it.getItem().subMenu);
    const char* names[] = {"Orange Fire", "Violet", "Orange x Violet", "Classic Teal"};
    ASSERT_EQ(themes.size(), 4u);
    for (int t = 0; t < 4; ++t)
    {
        // Theme ids start at 100 to stay apart from the plain items 1 to 3; saved theme 2 is
        // therefore id 102.
        EXPECT_EQ(themes[(size_t)t].id, 100 + t);
        EXPECT_EQ(themes[(size_t)t].text, names[t]);
        EXPECT_EQ(themes[(size_t)t].ticked, t == 2);
    }

    updates::setProductUrlForTests("");
    const auto disabled = entries(editor->buildSettingsMenu());
    // TearDown() does not undo this override, so the test has to. The entries were copied
    // beforehand and are unaffected.
    updates::resetProductUrl();
    EXPECT_FALSE(disabled[4].enabled);
    EXPECT_FALSE(disabled[5].enabled);
}

TEST_F(EditorTest, SettingsChoices)
{
    BrowserSpy browser;
    HostSpy spy(*proc);
    // Covers a dismissed menu (0), the id after the last plain item (4), and the ids on either
    // side of the theme range 100 to 103.
    for (int ignored : {0, 4, 99, 104, -1})
        editor->applySettingsChoice(ignored);
    EXPECT_TRUE(browser.opened.isEmpty());
    EXPECT_TRUE(spy.changed.isEmpty());
    EXPECT_EQ(tui::loadTheme(), 0);

    // Id 103 is theme 3. The choice must reach three places: the saved preference, the shared
    // palette and the editor's look and feel.
    editor->applySettingsChoice(103);
    EXPECT_EQ(tui::loadTheme(), 3);
    EXPECT_EQ(tui::pal().accent, tui::makeTheme(3).accent);
    EXPECT_EQ(editor->getLookAndFeel().findColour(juce::TooltipWindow::backgroundColourId),
              tui::makeTheme(3).well);

    editor->applySettingsChoice(2);
    EXPECT_EQ(browser.opened, juce::StringArray(TARNEL_PRODUCT_URL));

    // The real menu: dismissing it does nothing.
    const auto menu = edtest::openMenu(P::settings(*editor), *editor);
    ASSERT_NE(menu, nullptr) << "the menu opens inside the window";
    ASSERT_TRUE(edtest::dismissMenus(menu));
    EXPECT_EQ(tui::loadTheme(), 3);
    // Still the one address from the manual item above, so dismissing the menu opened nothing
    // more.
    EXPECT_EQ(browser.opened.size(), 1);
}

TEST_F(EditorTest, UpdateCheckShowsTheAnswerAndOpensOnlyTheProductPage)
{
    BrowserSpy browser;
    edtest::LocalHttpServer server;
    updates::setProductUrlForTests(server.base());

    struct Case
    {
        int status;
        const char* body;
        const char* message;
        std::vector<const char*> buttons;
    };
    // 1.10.0 against 1.2.0 needs a number by number comparison, since as plain text 1.10.0 would
    // sort first. Its url field differs from the configured page to show that it is ignored. The
    // HTML body arrives with status 200, yet must be reported like a failed connection.
    const Case cases[] = {
        {200,
         R"({"version":"1.10.0","url":"http://127.0.0.1:1/elsewhere"})",
         "Version 1.10.0 is available. You have 1.2.0.",
         {"Open website", "Later"}},
        {200, R"({"version":"1.2.0"})", "You are up to date (1.2.0).", {"OK"}},
        {200, "<html>gateway error</html>", "Could not reach the update server.", {"OK"}},
    };
    for (const auto& c : cases)
    {
        server.setAnswer(c.status, c.body);
        editor->checkForUpdates();
        ASSERT_TRUE(edtest::pumpUntil([] { return !edtest::alertWindows().empty(); })) << c.body;
        auto* alert = edtest::alertWindows().front();
        EXPECT_EQ(alert->getDescription(), juce::String("Tarnel. ") + c.message); // title, then message
        EXPECT_EQ(alert->getName(), "Tarnel");
        ASSERT_EQ(alert->getNumButtons(), (int)c.buttons.size());
        for (size_t i = 0; i < c.buttons.size(); ++i)
            EXPECT_EQ(alert->getButton((int)i)->getButtonText(), c.buttons[i]);
        // Button 0 is "Open website" in the first case and "OK" in the others.
        alert->getButton(0)->triggerClick();
        // The alert has to be gone before the next round, or front() could return the old one.
        ASSERT_TRUE(edtest::pumpUntil([] { return edtest::alertWindows().empty(); }));
    }
    // Only "Open website" opened anything, and only the configured page (never an address from the answer).
    EXPECT_EQ(browser.opened, juce::StringArray(server.base()));

    // Closing the window before the answer arrives: no alert.
    server.hold();
    // The server counts a request after writing its reply, so a higher count later means that the
    // held answer has gone out.
    const int before = server.requests();
    editor->checkForUpdates();
    close();
    server.release();
    ASSERT_TRUE(edtest::pumpUntil([&] { return server.requests() > before; }));
    // The reply being sent does not mean the check has finished with it. Waiting for the count to
    // reach zero comes before the flush, so that the flush can deliver what the check posted.
    ASSERT_TRUE(edtest::pumpUntil([] { return updates::checksInFlight() == 0; }));
    edtest::flush(); // the answer has been posted: deliver it
    EXPECT_TRUE(edtest::alertWindows().empty());

    // A closed port.
    open();
    // Borrows a free port from a server that is destroyed at the end of the block, which leaves a
    // number with no listener behind it.
    int port = 0;
    {
        edtest::LocalHttpServer gone;
        port = gone.port();
    }
    updates::setProductUrlForTests("http://127.0.0.1:" + juce::String(port) + "/");
    editor->checkForUpdates();
    ASSERT_TRUE(edtest::pumpUntil([] { return !edtest::alertWindows().empty(); }));
    EXPECT_EQ(edtest::alertWindows().front()->getDescription(), "Tarnel. Could not reach the update server.");
    edtest::closeAlerts();
    updates::resetProductUrl();
}

// The menu's result arrives after its editor has been destroyed, and must then touch neither the
// parameters nor the saved theme.
TEST_F(EditorTest, ClosingTheWindowWithAMenuOpenChangesNothing)
{
    HostSpy spy(*proc);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // Round 0 uses the presets menu and round 1 the settings menu.
    for (int which = 0; which < 2; ++which)
    {
        const int themeBefore = tui::loadTheme();
        auto& button = which == 0 ? P::presets(*editor) : P::settings(*editor);
        const auto menu = edtest::openMenu(button, *editor);
        ASSERT_NE(menu, nullptr) << "the menu opens inside the window";
        // The editor must go first, while the menu is still open; dismissing the menu before this
        // would deliver the result to a live editor.
        close();
        ASSERT_TRUE(edtest::dismissMenus(menu)) << "the menu's result is delivered";
        EXPECT_TRUE(spy.changed.isEmpty());
        EXPECT_EQ(tui::loadTheme(), themeBefore);
        // The next round needs a live editor, and the new one has to be put on the desktop again
        // because open() does not do that.
        open();
        editor->addToDesktop(0);
        editor->setVisible(true);
    }
}

TEST_F(EditorTest, RestingOnAKnobShowsItsTip)
{
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // Tips show only while the plug-in's window is the active one; there is no window manager to focus it.
    editor->getPeer()->grabFocus();
    // Focus arrives through the message queue, so the test waits until JUCE regards this process
    // as the foreground one.
    ASSERT_TRUE(edtest::pumpUntil([] { return juce::Process::isForegroundProcess(); }));

    auto& threshold = P::knob(*editor, 0).slider;
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // The pointer moves over the knob, and the window system reports it to the window.
    mouse.setScreenPosition(threshold.localPointToGlobal(threshold.getLocalBounds().getCentre()).toFloat());
    auto* peer = editor->getPeer();
    ASSERT_NE(peer, nullptr);
    // The peer expects positions relative to its own component, the editor, so the knob's centre
    // is converted from slider to editor coordinates.
    const auto at = editor->getLocalPoint(&threshold, threshold.getLocalBounds().getCentre()).toFloat();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {},
                           juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    ASSERT_TRUE(edtest::pumpUntil([&] { return mouse.getComponentUnderMouse() == &threshold; }));

    auto* tips = P::tips(*editor);
    ASSERT_NE(tips, nullptr);
    // JUCE's tooltip window shows itself after a delay run by its own timer, so messages must keep
    // flowing here. The editor's stopped timer plays no part.
    ASSERT_TRUE(edtest::pumpUntil([&] { return tips->isVisible(); }));
    EXPECT_EQ(tips->getTipFor(threshold), threshold.getTooltip());
    EXPECT_EQ(tips->getParentComponent(), editor.get());

    // Switching tips on again keeps the window, and the tip that is showing stays up.
    editor->setHelp(true);
    EXPECT_EQ(P::tips(*editor), tips);
    EXPECT_TRUE(tips->isVisible());
}
