#pragma once

#include "cli/report/HitLog.h"
#include "cli/report/LowEndMeter.h"
#include "plugin/TarnelProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>

namespace tcli
{

/** Renders a bass stem against a kick stem through a TarnelProcessor as a host would: host-sized blocks
    of main (bass) plus sidechain (kick) channels, then latency samples of silence so that the tail comes
    out, with the first latency output samples dropped. The written output is therefore aligned with the
    bass and exactly as long. Reads and writes in large chunks (a whole number of blocks), so the block
    size only changes how the processor is called. Any thread that owns the processor. */
class Renderer
{
public:
    using Progress = std::function<void(double fraction)>;

    /** Sets the processor's buses: main in/out with the bass's channels, sidechain with the kick's. */
    static juce::Result setLayout(TarnelProcessor& processor, int bassChannels, int kickChannels);

    Renderer(TarnelProcessor& processor, int blockSize);

    /** The longest input run() accepts (2^40 samples, about eight months at 48 kHz), far below where
        length plus latency plus a chunk could overflow. */
    static constexpr juce::int64 maxLength = juce::int64(1) << 40;

    /** Replaces NaN and infinite samples (possible only in float files) with silence, so that one bad
        sample cannot poison the engine's filters; returns how many were replaced. */
    static juce::int64 sanitise(float* const* channels, int numChannels, int numSamples);

    /** Prepares the processor at the bass's rate (after the settings are in place: a bypass that is on
        starts fully on) and renders length samples into out. Reads the kick up to its own length and
        pads it with silence beyond. Fails for a length beyond maxLength. */
    juce::Result run(juce::AudioFormatReader& bass, juce::AudioFormatReader& kick, juce::int64 length,
                     juce::AudioFormatWriter& out, const Progress& progress = {},
                     const std::atomic<bool>* cancel = nullptr);

    const HitLog& hits() const { return hitLog; }
    const LowEndMeter& lowEnd() const { return meter; }
    /** For the options that must be set before run() (which snippets to keep for a picture). */
    LowEndMeter& lowEnd() { return meter; }
    int latency() const { return latencySamples; }
    /** Output samples beyond full scale (clipped when written as integers). */
    juce::int64 overs() const { return overCount; }
    /** Input samples that were NaN or infinite and were rendered as silence. */
    juce::int64 nonFinite() const { return nonFiniteCount; }
    bool wasCancelled() const { return cancelled; }

private:
    TarnelProcessor& processor;
    int block;
    HitLog hitLog;
    LowEndMeter meter;
    int latencySamples = 0;
    juce::int64 overCount = 0;
    juce::int64 nonFiniteCount = 0;
    bool cancelled = false;
};

} // namespace tcli
