#pragma once

// A processor with the editor open on it, synthetic kick/bass audio, and access to the editor's
// controls as a user (or a host) would reach them.

#include "EditorTestSupport.h"
#include "editor/Palette.h"
#include "editor/Preferences.h"
#include "editor/TarnelEditor.h"
#include "plugin/TarnelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

struct EditorProbe
{
    static juce::TextButton& learn(TarnelEditor& e) { return e.learnButton; }
    static juce::TextButton& presets(TarnelEditor& e) { return e.presetsButton; }
    static juce::TextButton& a(TarnelEditor& e) { return e.aButton; }
    static juce::TextButton& b(TarnelEditor& e) { return e.bButton; }
    static juce::TextButton& copy(TarnelEditor& e) { return e.copyButton; }
    static juce::TextButton& bypass(TarnelEditor& e) { return e.bypassButton; }
    static juce::TextButton& follow(TarnelEditor& e) { return e.followButton; }
    static juce::TextButton& help(TarnelEditor& e) { return e.helpButton; }
    static juce::TextButton& settings(TarnelEditor& e) { return e.settingsButton; }
    static juce::ComboBox& mode(TarnelEditor& e) { return e.modeBox; }
    static juce::ComboBox& segments(TarnelEditor& e) { return e.segmentsBox; }
    static juce::Label& segmentsLabel(TarnelEditor& e) { return e.segmentsLabel; }
    static ScopeView& scope(TarnelEditor& e) { return e.scope; }
    static ThresholdMeter& meter(TarnelEditor& e) { return e.meter; }
    static TarnelEditor::Knob& knob(TarnelEditor& e, int i) { return e.knobs[(size_t)i]; }
    static juce::TooltipWindow* tips(TarnelEditor& e) { return e.tips.get(); }
    static const juce::String& learnText(TarnelEditor& e) { return e.learnText; }
    static juce::Rectangle<int> readoutArea(TarnelEditor& e) { return e.readouts.getBounds(); }
    static juce::Rectangle<int> learnArea(TarnelEditor& e) { return e.learnArea; }
    static juce::Rectangle<int> historyArea(TarnelEditor& e) { return e.history.getBounds(); }
    static int copiedCountdown(TarnelEditor& e) { return e.copiedCountdown; }
    static float ledFlash(TarnelEditor& e) { return e.ledFlash; }
    static ReadoutCards& readouts(TarnelEditor& e) { return e.readouts; }
    static RotationHistory& history(TarnelEditor& e) { return e.history; }
};

/** Kick drum on the sidechain (pitch-dropping sine bursts, one per beat) and a bass line on the main
    input (a sustained low sine whose phase fights the kick), generated block by block. */
class LoopSource
{
public:
    explicit LoopSource(double rate, double bpm = 120.0) : fs(rate), beat(60.0 / bpm) {}

    bool kickOn = true;

    void fill(juce::AudioBuffer<float>& buffer)
    {
        for (int j = 0; j < buffer.getNumSamples(); ++j, ++n)
        {
            const double t = (double)n / fs;
            const double sinceBeat = std::fmod(t, beat);
            double kick = 0.0;
            if (kickOn)
            {
                const double f = 50.0 + 90.0 * std::exp(-sinceBeat / 0.03);
                kickPhase += juce::MathConstants<double>::twoPi * f / fs;
                kick = 0.8 * std::sin(kickPhase) * std::exp(-sinceBeat / 0.12);
            }
            const double bass = 0.35 * std::sin(juce::MathConstants<double>::twoPi * 55.0 * t + 2.6);
            for (int c = 0; c < 2; ++c)
            {
                buffer.setSample(c, j, (float)bass);
                buffer.setSample(2 + c, j, (float)kick);
            }
        }
    }

private:
    double fs, beat;
    std::int64_t n = 0;
    double kickPhase = 0.0;
};

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prefsDir = juce::File::createTempFile("tarnel-prefs");
        prefsDir.createDirectory();
        previousPrefs = tui::setPrefsFolder(prefsDir);
        tui::pal() = tui::makeTheme(0);
        proc = std::make_unique<TarnelProcessor>();
        proc->prepareToPlay(rate, block);
        open();
    }

    void TearDown() override
    {
        editor.reset();
        edtest::closeAlerts();
        proc.reset();
        tui::setPrefsFolder(previousPrefs);
        prefsDir.deleteRecursively();
    }

    /** Opens the window as the host does. Its 30 Hz timer is checked and then stopped: the tests call the
        tick themselves, so that no stray tick lands between two steps. */
    void open()
    {
        editor.reset(dynamic_cast<TarnelEditor*>(proc->createEditor()));
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->isTimerRunning());
        EXPECT_EQ(editor->getTimerInterval(), 33);
        editor->stopTimer();
    }
    void close() { editor.reset(); }

    /** Runs seconds of the loop through the processor in host-sized blocks. */
    void play(double seconds, LoopSource& source)
    {
        juce::AudioBuffer<float> buffer(4, block);
        juce::MidiBuffer midi;
        const int blocks = (int)std::ceil(seconds * rate / block);
        for (int i = 0; i < blocks; ++i)
        {
            source.fill(buffer);
            proc->processBlock(buffer, midi);
        }
    }

    void silence(double seconds)
    {
        LoopSource quiet(rate);
        quiet.kickOn = false;
        juce::AudioBuffer<float> buffer(4, block);
        juce::MidiBuffer midi;
        for (int i = 0; i < (int)std::ceil(seconds * rate / block); ++i)
        {
            buffer.clear();
            proc->processBlock(buffer, midi);
        }
    }

    float raw(const char* id) const { return proc->apvts.getRawParameterValue(id)->load(); }

    /** Lets the message loop run until the processor's Learn thread has analysed the recording and the
        result has been applied, then ticks once as the window's timer would. */
    void awaitLearn()
    {
        ASSERT_TRUE(edtest::pumpUntil([this] { return proc->learnState() != 2; }));
        if (editor != nullptr)
            editor->timerCallback();
    }

    static constexpr double rate = 48000.0;
    static constexpr int block = 512;
    juce::File prefsDir, previousPrefs;
    std::unique_ptr<TarnelProcessor> proc;
    std::unique_ptr<TarnelEditor> editor;
};

/** Records parameter changes and gestures as the host sees them. */
struct HostSpy : juce::AudioProcessorListener
{
    explicit HostSpy(juce::AudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostSpy() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        changed.add(id(index));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        gestures.add("begin " + id(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        gestures.add("end " + id(index));
    }

    juce::String id(int index) const
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*>(processor.getParameters()[index]))
            return p->paramID;
        return juce::String(index);
    }

    juce::AudioProcessor& processor;
    juce::StringArray changed, gestures;
};
