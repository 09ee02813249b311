#include "EditorTestFixture.h"

using P = EditorProbe;

TEST_F(EditorTest, DefaultSizeRectangles)
{
    ASSERT_EQ(editor->getWidth(), 900);
    ASSERT_EQ(editor->getHeight(), 720);
    auto& e = *editor;

    struct Case
    {
        const char* name;
        juce::Rectangle<int> actual, expected;
    };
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
        {"learnArea", P::learnArea(e), {116, 550, 436, 28}},
        {"follow", P::follow(e).getBounds(), {562, 552, 116, 24}},
        {"mode", P::mode(e).getBounds(), {686, 550, 194, 28}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name << " is " << c.actual.toString();

    for (int i = 0; i < TarnelEditor::numKnobs; ++i)
    {
        const int x = 16 + 144 * i;
        EXPECT_EQ(P::knob(e, i).label.getBounds(), juce::Rectangle<int>(x, 584, 144, 16)) << i;
        EXPECT_EQ(P::knob(e, i).slider.getBounds(), juce::Rectangle<int>(x + 4, 600, 136, 104)) << i;
    }
}

TEST_F(EditorTest, MinimumSizeIsCleanAndKeepsTheScope)
{
    editor->setSize(760, 640);
    auto& e = *editor;
    EXPECT_EQ(P::scope(e).getHeight(), 218);
    for (int i = 0; i < TarnelEditor::numKnobs; ++i)
        EXPECT_EQ(P::knob(e, i).label.getWidth(), 121) << i;

    // Every control and every painted area stays inside the window and apart from the others.
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> parts;
    for (auto* child : e.getChildren())
        if (child->isVisible() && dynamic_cast<juce::ResizableCornerComponent*>(child) == nullptr &&
            dynamic_cast<juce::TooltipWindow*>(child) == nullptr)
            parts.emplace_back(child->getName() + "/" + juce::String(typeid(*child).name()),
                               child->getBounds());
    parts.emplace_back("readoutArea", P::readoutArea(e));
    parts.emplace_back("historyArea", P::historyArea(e));
    parts.emplace_back("learnArea", P::learnArea(e));
    // The painted header: title (its glyphs end above the subtitle, whose box starts at y = 41) and
    // subtitle on the left, the indicator text and LED on the right.
    parts.emplace_back("title", juce::Rectangle<int>(63, 13, 260, 28));
    parts.emplace_back("subtitle", juce::Rectangle<int>(64, 41, 340, 12));
    parts.emplace_back("indicator", juce::Rectangle<int>(760 - 340, 43, 302, 15));
    parts.emplace_back("led", juce::Rectangle<int>(760 - 32, 45, 11, 11));

    for (size_t i = 0; i < parts.size(); ++i)
    {
        EXPECT_FALSE(parts[i].second.isEmpty()) << parts[i].first;
        EXPECT_TRUE(e.getLocalBounds().contains(parts[i].second)) << parts[i].first;
        for (size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].second.intersects(parts[j].second))
                << parts[i].first << " " << parts[i].second.toString() << " overlaps " << parts[j].first
                << " " << parts[j].second.toString();
    }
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
        constrainer->checkBounds(bounds, editor->getBounds(), {}, false, false, true, true);
        EXPECT_EQ(bounds.getWidth(), c.expectedW);
        EXPECT_EQ(bounds.getHeight(), c.expectedH);
    }
}

TEST_F(EditorTest, ControlsAreBuiltAndBound)
{
    auto& e = *editor;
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
    EXPECT_EQ(P::mode(e).getItemId(2), 3);
    EXPECT_EQ(P::mode(e).getSelectedId(), 1);

    EXPECT_EQ(P::presets(e).getButtonText(), "PRESETS");
    EXPECT_EQ(P::bypass(e).getButtonText(), "BYPASS");
    EXPECT_EQ(P::learn(e).getButtonText(), "LEARN");
    EXPECT_EQ(P::follow(e).getButtonText(), "NOTE FOLLOW");
    EXPECT_EQ(P::help(e).getButtonText(), "?");
    EXPECT_EQ(P::settings(e).getButtonText(), juce::String::fromUTF8("\xe2\x9a\x99"));
    EXPECT_EQ(P::copy(e).getButtonText(), juce::String::fromUTF8("A \xe2\x86\x92 B"));

    // The attachments work both ways: a host change moves the control, a control change the parameter.
    proc->apvts.getParameter("mode")->setValueNotifyingHost(1.0f);
    edtest::pumpUntil([&] { return P::mode(e).getSelectedId() == 3; });
    EXPECT_EQ(P::mode(e).getSelectedId(), 3);
    edtest::click(P::bypass(e));
    edtest::pumpUntil([&] { return raw("bypass") > 0.5f; });
    EXPECT_GT(raw("bypass"), 0.5f);
    P::knob(e, 5).slider.setValue(40.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(raw("amount"), 40.0f);
}

TEST_F(EditorTest, StoredThemeIsAppliedOnOpen)
{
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
    tips->displayTip({100, 600}, "Threshold");
    edtest::pumpFor(50);
    close(); // must neither crash nor leave a dangling look-and-feel behind
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), 0);
}
