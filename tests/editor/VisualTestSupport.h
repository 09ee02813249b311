#pragma once

// Shared by the visual-component tests: a prepared processor fed with synthetic kick and bass, a private
// preferences folder, synthetic mouse events and PNG artefacts.

#include "editor/Preferences.h"
#include "plugin/TarnelProcessor.h"
#include "support/Signals.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace juce::detail
{
// JUCE's message-loop step on Linux (defined in juce_events); the tests run on the message thread.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace vtest
{

/** Clicks a button the way the user does and lets the click's message arrive. */
inline void click(juce::Button& button)
{
    button.triggerClick();
    while (juce::detail::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

/** A processor as a host runs it: prepared at a rate, fed in blocks with bass on the main bus and the
    kick on the sidechain. */
class Rig
{
public:
    explicit Rig(double sampleRate = 48000.0, int blockSize = 512) : rate(sampleRate), block(blockSize)
    {
        proc.setRateAndBufferSizeDetails(rate, block);
        proc.prepareToPlay(rate, block);
    }

    /** Feeds kick and bass (mono, copied to both channels); the shorter one is padded with silence. */
    void feed(const std::vector<float>& kick, const std::vector<float>& bass)
    {
        const int n = static_cast<int>(std::max(kick.size(), bass.size()));
        juce::AudioBuffer<float> buffer(4, block);
        juce::MidiBuffer midi;
        for (int o = 0; o < n; o += block)
        {
            const int k = std::min(block, n - o);
            buffer.setSize(4, k, false, false, true);
            buffer.clear();
            for (int j = 0; j < k; ++j)
            {
                const auto i = static_cast<std::size_t>(o + j);
                const float b = i < bass.size() ? bass[i] : 0.0f;
                const float s = i < kick.size() ? kick[i] : 0.0f;
                buffer.setSample(0, j, b);
                buffer.setSample(1, j, b);
                buffer.setSample(2, j, s);
                buffer.setSample(3, j, s);
            }
            proc.processBlock(buffer, midi);
        }
    }

    /** Kicks every interval seconds (the first at first seconds) over a bass made of the same kicks, so
        that kick and bass agree in the low band; length seconds in all. */
    void feedAligned(double seconds, double first, double interval)
    {
        const auto kick = kicks(seconds, first, interval);
        feed(kick, kick);
    }

    /** Kicks only on the sidechain, with a quiet steady bass. */
    void feedKicks(double seconds, double first, double interval)
    {
        feed(kicks(seconds, first, interval), bass(seconds));
    }

    void feedSilence(double seconds) { feed(std::vector<float>(samples(seconds), 0.0f), {}); }

    /** A steady bass without any kick. */
    void feedBassOnly(double seconds) { feed({}, bass(seconds)); }

    std::vector<float> kicks(double seconds, double first, double interval) const
    {
        return tsupport::kickTrack(rate, samples(seconds), samples(first), samples(interval));
    }

    std::vector<float> bass(double seconds) const
    {
        return tsupport::sine(rate, 55.0, 0.3, samples(seconds));
    }

    std::size_t samples(double seconds) const { return static_cast<std::size_t>(seconds * rate); }

    std::int64_t written() const { return proc.scopeBuffer.writePos.load(); }

    /** Hit positions in the order they were recorded (oldest first, at most the table's size). */
    std::vector<std::int64_t> hits() const
    {
        const int n = proc.core.hitCount.load();
        std::vector<std::int64_t> out;
        for (int k = std::max(0, n - tarnel::Core::hitTableSize); k < n; ++k)
            out.push_back(
                proc.core.hits[static_cast<std::size_t>(k % tarnel::Core::hitTableSize)].position.load());
        return out;
    }

    const double rate;
    const int block;
    TarnelProcessor proc;
};

/** A mouse event on comp at pos, as if pressed at down. */
inline juce::MouseEvent mouseAt(juce::Component& comp, juce::Point<float> pos, juce::Point<float> down,
                                int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(),
                            0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &comp, &comp, now, down, now, clicks, pos != down);
}

/** Folder for test artefacts (PNG renders), created on first use. */
inline juce::File artefactFolder()
{
    const juce::File dir = juce::File(TARNEL_TEST_ARTIFACTS).getChildFile("editor");
    dir.createDirectory();
    return dir;
}

inline bool savePng(const juce::Image& image, const juce::String& name)
{
    const auto file = artefactFolder().getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

/** Paints comp (and its children) over a window-background fill, as the editor shows it. */
inline juce::Image render(juce::Component& comp, juce::Colour background)
{
    juce::Image image(juce::Image::ARGB, comp.getWidth(), comp.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(background);
    comp.paintEntireComponent(g, false);
    return image;
}

/** Largest difference of the red, green and blue bytes. */
inline int colourDistance(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue())});
}

} // namespace vtest
