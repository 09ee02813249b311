/*
 * Checks the editor window by numbers rather than by eye: exact rectangles at the default size, no
 * overlap and no cut-off text at the minimum size, the resize limits, captions and bindings, the
 * stored theme and teardown. The fixture supplies the open editor and its processor, and
 * EditorProbe hands out the controls and painted areas. Layout is read back right after setSize,
 * while changes coming from the host need the message loop pumped before they show. Several
 * expected numbers repeat what the editor computes or paints, so a change of layout has to be made
 * in both places.
 */
#include "EditorTestFixture.h"

using P = EditorProbe;

TEST_F(EditorTest, DefaultSizeRectangles)
{
    // Every rectangle below holds for 900 x 720 only, so another size stops the test here instead
    // of failing on each row.
    ASSERT_EQ(editor->getWidth(), 900);
    ASSERT_EQ(editor->getHeight(), 720);
    auto& e = *editor;

    // The actual bounds are copied while the table is built, so any resize has to come before it.
    // The name only serves the failure message.
    struct Case
    {
        const char* name;
        juce::Rectangle<int> actual, expected;
    };
    // The wide blocks are 868 across, which is 900 less a margin of 16 on each side, and they
    // stack with gaps of 8: the read-outs end at 64 + 56 = 120 and the scope starts at 128; the
    // scope ends at 426 and the history starts at 434. The areas without getBounds() are plain
    // rectangles, not components.
    const Case cases[] = {
        {"settings", P::settings(e).getBounds(), {852, 15, 28, 24}},
        {"help", P::help(e).getBounds(), {820, 15, 28, 24}},
        {"bypass", P::bypass(e).getBounds(), {740, 15, 70, 24}},
        {"copy", P::copy(e).getBounds(), {670, 15, 58, 24}},
        {"B", P::b(e).getBounds(), {638, 15, 28, 24}},
        {"A", P::a(e).getBounds(), {607, 15, 28, 24}},
        {"presets", P::presets(e).getBounds(), {519, 15, 76, 24}},
        {"readoutArea", P::readoutArea(e), {16, 64, 868, 56}},
        {"scope", P::scope(e).getBounds(), {16, 128, 868, 298}},
        {"historyArea", P::historyArea(e), {16, 434, 868, 54}},
        {"meter", P::meter(e).getBounds(), {16, 496, 868, 46}},
        {"learn", P::learn(e).getBounds(), {20, 551, 86, 26}},
        {"learnArea", P::learnArea(e), {116, 550, 352, 28}},
        {"follow", P::follow(e).getBounds(), {478, 552, 100, 24}},
        {"segmentsLabel", P::segmentsLabel(e).getBounds(), {588, 550, 66, 28}},
        {"segments", P::segments(e).getBounds(), {660, 550, 52, 28}},
        {"mode", P::mode(e).getBounds(), {720, 550, 160, 28}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name << " is " << c.actual.toString();

    for (int i = 0; i < TarnelEditor::numKnobs; ++i)
    {
        // Columns are a whole 144 wide, so knob 5 starts at 16 + 720 = 736 and ends at 880. The
        // slider is inset by 4 on both sides (144 - 8 = 136) and begins where the label ends, at
        // 584 + 16 = 600.
        const int x = 16 + 144 * i;
        EXPECT_EQ(P::knob(e, i).label.getBounds(), juce::Rectangle<int>(x, 584, 144, 16)) << i;
        EXPECT_EQ(P::knob(e, i).slider.getBounds(), juce::Rectangle<int>(x + 4, 600, 136, 104)) << i;
    }
}

TEST_F(EditorTest, MinimumSizeIsCleanAndKeepsTheScope)
{
    // The same smallest size that ResizeLimits expects from the constrainer. The window loses 80
    // in height against the default and the scope takes all of it, 298 - 80 = 218. A knob column
    // shrinks to (760 - 32) / 6 = 121.33, cut to 121.
    editor->setSize(760, 640);
    auto& e = *editor;
    EXPECT_EQ(P::scope(e).getHeight(), 218);
    for (int i = 0; i < TarnelEditor::numKnobs; ++i)
        EXPECT_EQ(P::knob(e, i).label.getWidth(), 121) << i;

    // Every control and every painted area stays inside the window and apart from the others.
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> parts;
    // The resize corner lies over the content and the tooltip window floats above it, so both are
    // left out of the overlap check. The type name goes into the label because a child may have no
    // name of its own.
    for (auto* child : e.getChildren())
        if (child->isVisible() && dynamic_cast<juce::ResizableCornerComponent*>(child) == nullptr &&
            dynamic_cast<juce::TooltipWindow*>(child) == nullptr)
            parts.emplace_back(child->getName() + "/" + juce::String(typeid(*child).name()),
                               child->getBounds());
    // The read-out cards and the history strip are children (above); the learn status is painted.
    parts.emplace_back("learnArea", P::learnArea(e));
    // The painted header: title (its glyphs end above the subtitle, whose box starts at y = 41) and
    // subtitle on the left, the indicator text and LED on the right.
    parts.emplace_back("title", juce::Rectangle<int>(63, 13, 260, 28));
    // The title box ends at y = 13 + 28 = 41, exactly where this one starts. Rectangles that only
    // touch do not count as intersecting, so the pair passes.
    parts.emplace_back("subtitle", juce::Rectangle<int>(64, 41, 340, 12));
    // Placed from the right edge: the text box runs from x = 420 to 722 and the LED from 728 to
    // 739, which leaves 6 between them.
    parts.emplace_back("indicator", juce::Rectangle<int>(760 - 340, 43, 302, 15));
    parts.emplace_back("led", juce::Rectangle<int>(760 - 32, 45, 11, 11));

    // Hidden children were skipped above, so a segments box that vanished at this size would
    // otherwise pass unnoticed.
    EXPECT_TRUE(P::segments(e).isVisible());
    EXPECT_TRUE(P::segmentsLabel(e).isVisible());
    for (size_t i = 0; i < parts.size(); ++i)
    {
        // Checked first because an empty rectangle intersects nothing, and a control squeezed to
        // zero size would slip through the overlap test.
        EXPECT_FALSE(parts[i].second.isEmpty()) << parts[i].first;
        EXPECT_TRUE(e.getLocalBounds().contains(parts[i].second)) << parts[i].first;
        // Starting at i + 1 compares each pair once and never a part with itself.
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].second.intersects(parts[j].second))
                << parts[i].first << " " << parts[i].second.toString() << " overlaps " << parts[j].first
                << " " << parts[j].second.toString();
    }
}

TEST_F(EditorTest, CaptionsFitTheirLabelsAtTheMinimumSize)
{
    editor->setSize(760, 640);
    int labels = 0;
    for (auto* child : editor->getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
        {
            // The label's border is taken off first, as only the rest is left for text. The width
            // is measured without any horizontal squeezing, which is stricter than a label that
            // may squash its text.
            const auto text = label->getBorderSize().subtractedFrom(label->getLocalBounds());
            EXPECT_LE(juce::GlyphArrangement::getStringWidth(label->getFont(), label->getText()),
                      (float)text.getWidth())
                << label->getText();
            EXPECT_GE(text.getHeight(), (int)std::ceil(label->getFont().getHeight())) << label->getText();
            ++labels;
        }
    // One label per knob plus the segments label. The count keeps the loop from passing because it
    // found no labels; the sliders' text boxes are children of the sliders and so are not met
    // here.
    EXPECT_EQ(labels, TarnelEditor::numKnobs + 1);
}

TEST_F(EditorTest, TextsFitTheControlRowAtTheMinimumSize)
{
    editor->setSize(760, 640);
    auto& e = *editor;
    const auto fits = [](const juce::String& text, const juce::Font& font, juce::Rectangle<int> area,
                         int lines, float squash)
    {
        // Fitted as drawn: a text that does not fit ends in an ellipsis and loses characters.
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText(font, text, 0.0f, 0.0f, (float)area.getWidth(), (float)area.getHeight(),
                             juce::Justification::centredLeft, lines, squash);
        int shown = 0;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            shown += glyphs.getGlyph(i).isWhitespace() ? 0 : 1;
        // Spaces are left out on both sides of the comparison, since line breaking may drop them.
        // The bounding box over all glyphs (-1) must not be empty, or an empty text would pass
        // with 0 == 0.
        return shown == text.removeCharacters(" ").length() && !glyphs.getBoundingBox(0, -1, true).isEmpty();
    };

    // The longest learn message there is: two-digit kicks, three-digit times and frequency.
    tarnel::LearnResult result;
    // The result is filled in by hand and given straight to showLearn, so the wording is tested
    // without a recording or an analysis.
    result.valid = true;
    result.kicks = 24;
    result.regionFound = true;
    result.regionFromMs = 100.0;
    result.regionToMs = 120.0;
    result.regionHz = 160.0;
    e.showLearn(result);
    // Font, line count (2) and squash (0.9) are stated here, not asked of the editor, so they must
    // be kept equal to what it paints the status with.
    const auto status = juce::Font(juce::FontOptions(11.0f, juce::Font::bold));
    EXPECT_TRUE(fits(P::learnText(e), status, P::learnArea(e), 2, 0.9f)) << P::learnText(e);
    EXPECT_TRUE(fits("Play your loop and press LEARN to set things up automatically.", status,
                     P::learnArea(e), 2, 0.9f));

    // Every item of both boxes in the text area of the box's own label, as the look places it.
    for (auto* box : {&P::mode(e), &P::segments(e)})
    {
        // A combo box shows its choice in a Label child that the look and feel creates and
        // positions, so the room is measured there and not from the box's full width.
        const juce::Label* shown = nullptr;
        for (auto* child : box->getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                shown = label;
        ASSERT_NE(shown, nullptr);
        const auto font = e.getLookAndFeel().getComboBoxFont(*box);
        const int room = shown->getBorderSize().subtractedFrom(shown->getLocalBounds()).getWidth();
        for (int i = 0; i < box->getNumItems(); ++i)
            EXPECT_LE(juce::GlyphArrangement::getStringWidth(font, box->getItemText(i)), (float)room)
                << box->getItemText(i);
    }
    const auto buttonFont = juce::Font(juce::FontOptions(10.5f, juce::Font::bold).withKerningFactor(0.06f));
    EXPECT_LE(juce::GlyphArrangement::getStringWidth(buttonFont, P::follow(e).getButtonText()) + 16.0f,
              (float)P::follow(e).getWidth());
}

TEST_F(EditorTest, ResizeLimits)
{
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_TRUE(editor->isResizable());

    struct Case
    {
        int w, h, expectedW, expectedH;
    };
    const Case cases[] = {{100, 100, 760, 640}, {5000, 5000, 1800, 1200}, {1000, 800, 1000, 800}};
    for (const auto& c : cases)
    {
        juce::Rectangle<int> bounds(0, 0, c.w, c.h);
        // The four flags are top, left, bottom and right, so this stands for dragging the bottom
        // right corner. The call corrects bounds in place: 100 x 100 grows to 760 x 640, 5000 x
        // 5000 shrinks to 1800 x 1200, and 1000 x 800 lies within the limits and stays.
        constrainer->checkBounds(bounds, editor->getBounds(), {}, false, false, true, true);
        EXPECT_EQ(bounds.getWidth(), c.expectedW);
        EXPECT_EQ(bounds.getHeight(), c.expectedH);
    }
}

TEST_F(EditorTest, ControlsAreBuiltAndBound)
{
    auto& e = *editor;
    // In the order of knobIds, as one index serves both. A new knob needs an entry here too, or
    // the loop reads past the end.
    const char* captions[] = {"THRESHOLD", "FOCUS", "WINDOW", "MAX SHIFT", "SMOOTH", "AMOUNT"};
    for (int i = 0; i < TarnelEditor::numKnobs; ++i)
    {
        auto& k = P::knob(e, i);
        EXPECT_EQ(k.label.getText(), captions[i]);
        EXPECT_EQ(k.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ(k.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_FALSE(k.slider.isTextBoxEditable() == false);
        EXPECT_EQ(k.slider.getTextBoxWidth(), 64);
        EXPECT_EQ(k.slider.getTextBoxHeight(), 18);
        EXPECT_FLOAT_EQ((float)k.slider.getValue(), raw(TarnelEditor::knobIds[(size_t)i]));
    }
    EXPECT_EQ(P::mode(e).getNumItems(), 3);
    EXPECT_EQ(P::mode(e).getItemText(0), "Full (rotate + shift)");
    // Item ids are the index plus one, because a JUCE combo box uses id 0 for "nothing selected".
    EXPECT_EQ(P::mode(e).getItemId(2), 3);
    EXPECT_EQ(P::mode(e).getSelectedId(), 1);
    EXPECT_EQ(P::segmentsLabel(e).getText(), "SEGMENTS");
    ASSERT_EQ(P::segments(e).getNumItems(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(P::segments(e).getItemText(i), juce::String(i + 1));
        EXPECT_EQ(P::segments(e).getItemId(i), i + 1);
    }
    EXPECT_EQ(P::segments(e).getSelectedId(), TarnelProcessor::defaultSegments);

    EXPECT_EQ(P::presets(e).getButtonText(), "PRESETS");
    EXPECT_EQ(P::bypass(e).getButtonText(), "BYPASS");
    EXPECT_EQ(P::learn(e).getButtonText(), "LEARN");
    EXPECT_EQ(P::follow(e).getButtonText(), "NOTE FOLLOW");
    EXPECT_EQ(P::help(e).getButtonText(), "?");
    EXPECT_EQ(P::settings(e).getButtonText(), juce::String::fromUTF8("\xe2\x9a\x99"));
    EXPECT_EQ(P::copy(e).getButtonText(), juce::String::fromUTF8("A \xe2\x86\x92 B"));

    // The attachments work both ways: a host change moves the control, a control change the parameter.
    proc->apvts.getParameter("mode")->setValueNotifyingHost(1.0f);
    // The normalised value 1.0 is the last of the three modes, id 3. The box follows through the
    // message loop, so it has to be pumped before the check.
    edtest::pumpUntil([&] { return P::mode(e).getSelectedId() == 3; });
    EXPECT_EQ(P::mode(e).getSelectedId(), 3);
    edtest::click(P::bypass(e));
    edtest::pumpUntil([&] { return raw("bypass") > 0.5f; });
    EXPECT_GT(raw("bypass"), 0.5f);
    P::knob(e, 5).slider.setValue(40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(raw("amount"), 40.0f);

    // Segments, every count both ways: the host's value picks the item of that count, and choosing an
    // item sets the count, as one gesture the host sees.
    auto* segments = proc->apvts.getParameter("segments");
    for (int count : {1, 4, 2, 3})
    {
        // The host speaks in normalised values, so the count is converted first. Neighbouring
        // counts in the list differ, so each step after the first needs a real change.
        segments->setValueNotifyingHost(segments->convertTo0to1((float)count));
        edtest::pumpUntil([&] { return P::segments(e).getSelectedId() == count; });
        EXPECT_EQ(P::segments(e).getSelectedId(), count);
    }
    // Created after the host-side loop so that it records only the choices made in the box. That
    // loop ended on 3, so 4, 1 and 2 are all changes and give three begin and end pairs.
    HostSpy spy(*proc);
    for (int count : {4, 1, 2})
    {
        P::segments(e).setSelectedId(count, juce::sendNotificationSync);
        EXPECT_EQ(raw("segments"), (float)count);
    }
    EXPECT_EQ(spy.gestures, juce::StringArray({"begin segments", "end segments", "begin segments",
                                               "end segments", "begin segments", "end segments"}));
}

TEST_F(EditorTest, StoredThemeIsAppliedOnOpen)
{
    // The theme is read when a window opens, so the open one is closed before saving and a new one
    // is opened after.
    close();
    ASSERT_TRUE(tui::saveTheme(3));
    open();
    EXPECT_EQ(tui::pal().bg, tui::makeTheme(3).bg);
    EXPECT_EQ(editor->getLookAndFeel().findColour(juce::PopupMenu::backgroundColourId),
              tui::makeTheme(3).panel);
}

TEST_F(EditorTest, TeardownWithTooltipWindowShowing)
{
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto* tips = P::tips(*editor);
    ASSERT_NE(tips, nullptr);
    // Shown directly instead of waiting for the mouse to rest on a control; the short pump then
    // lets the window appear, so that close() meets it on screen.
    tips->displayTip({100, 600}, "Threshold");
    edtest::pumpFor(50);
    close(); // must neither crash nor leave a dangling look-and-feel behind
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);
}
