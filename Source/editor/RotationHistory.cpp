/*
 * Draws recent rotations as bars around a zero line. follow() unrolls the newest part of the
 * engine's ring into values, oldest first, and sets shown; paint() reads only that copy, so both
 * must keep the same order.
 */
#include "editor/RotationHistory.h"

#include "editor/Drawing.h"
#include "editor/Palette.h"

#include <algorithm>
#include <cmath>

RotationHistory::RotationHistory()
{
    // The card's drop shadow falls outside the strip, as it did when the window painted it; clicks go to
    // the window.
    setPaintingIsUnclipped(true);
    setInterceptsMouseClicks(false, false);
}

void RotationHistory::follow(const tarnel::Core& core)
{
    constexpr int ring = tarnel::Core::historySize;
    static_assert(size <= ring, "the strip shows the latest of the engine's ring");
    const std::int64_t written = std::max(core.historyCount.load(std::memory_order_relaxed), 0);
    shown = (int)std::min<std::int64_t>(written, size);
    for (int i = 0; i < shown; ++i)
    {
        // Entry number n sits in slot n % ring. With 50 written and 48 shown, i runs over entries
        // 2 to 49; adding whole rings leaves the slot unchanged.
        const auto slot = (size_t)((written + 4 * ring + i - shown) % ring);
        values[(size_t)i] = core.historyDeg[slot].load(std::memory_order_relaxed);
    }
}

void RotationHistory::paint(juce::Graphics& g)
{
    const auto& dim = tui::pal().dim;
    const int w = getWidth(), h = getHeight();
    tui::card(g, juce::Rectangle<float>(4.0f, 0.0f, (float)std::max(w - 8, 0), (float)std::max(h, 0)));

    const float left = 10.0f, top = 8.0f;
    const float P = (float)std::max(w - 20, 0), Q = (float)std::max(h - 16, 0);
    const float right = left + P, mid = top + Q / 2.0f;
    if (P > 0.0f)
    {
        g.setColour(dim.withAlpha((juce::uint8)76));
        g.fillRect(juce::Rectangle<float>(left, std::trunc(mid), P, 1.0f));
    }

    g.setColour(dim);
    g.setFont(tui::uiFont(10.0f, false));
    g.drawText("+180", juce::Rectangle<int>(6, 4, 40, 12), juce::Justification::centredLeft, false);
    g.drawText("-180", juce::Rectangle<int>(6, h - 16, 40, 12), juce::Justification::centredLeft, false);

    const int n = shown;
    if (n <= 0)
        return;
    const float s = P / (float)size;
    for (int i = 0; i < n; ++i)
    {
        // Half the plot height stands for 180 degrees: with Q at 80, a rotation of 90 gives 20 px.
        const float b = juce::jlimit(-180.0f, 180.0f, values[(size_t)i]) / 180.0f * Q / 2.0f;
        const auto colour = i == n - 1 ? tui::pal().accent2 : tui::pal().accent;
        // Older bars fade towards 0.35, and the latest reaches full opacity whatever n is.
        g.setColour(colour.withAlpha(juce::jlimit(0.0f, 1.0f, 0.35f + 0.65f * (float)(i + 1) / (float)n)));
        // Bars are packed against the right edge, so a short history leaves the left empty.
        // Positive bars rise from mid and negative ones hang from it; the extra pixel keeps a zero
        // rotation visible.
        g.fillRoundedRectangle(right - (float)(n - i) * s + 1.5f, mid - std::max(b, 0.0f), s - 3.0f,
                               std::abs(b) + 1.0f, 2.0f);
    }
}
