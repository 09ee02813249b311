/*
 * Streams two stems through the processor and writes the result so that it lines up with the bass.
 * setLayout() must have matched the buses to the files before run(), which refuses a mismatch.
 * run() prepares the processor, then repeats one cycle per chunk: clear, read, sanitise, feed the
 * meter, process block by block, drop the latency, count overs and write. The hit log, meter and
 * counters start afresh in run() and are what callers read afterwards.
 */
#include "cli/Renderer.h"

#include "cli/files/PcmWavReader.h"
#include "cli/files/PcmWavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tcli
{
namespace
{
juce::AudioChannelSet setFor(int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

} // namespace

juce::Result Renderer::setLayout(TarnelProcessor& processor, int bassChannels, int kickChannels)
{
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference(0) = setFor(bassChannels);
    layout.outputBuses.getReference(0) = setFor(bassChannels);
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference(1) = setFor(kickChannels);
    if (!processor.setBusesLayout(layout))
        return juce::Result::fail("The plug-in does not accept " + juce::String(bassChannels) + " bass and " +
                                  juce::String(kickChannels) + " kick channels.");
    return juce::Result::ok();
}

juce::int64 Renderer::sanitise(float* const* channels, int numChannels, int numSamples)
{
    juce::int64 replaced = 0;
    for (int c = 0; c < numChannels; ++c)
    {
        // A quick integer scan for an all-ones exponent (NaN or infinity) that vectorises; the rare
        // channel that has one gets the slow pass.
        const float* x = channels[c];
        std::uint32_t bad = 0;
        for (int j = 0; j < numSamples; ++j)
        {
            // The mask keeps a float's eight exponent bits. For infinity, 0x7f800000, the result
            // equals the mask and bad becomes 1; for 1.0f, 0x3f800000, it does not, and bad stays
            // as it was. Copying with memcpy reads the bits without breaking the aliasing rules.
            std::uint32_t bits;
            std::memcpy(&bits, x + j, sizeof bits);
            bad |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
        }
        if (bad == 0)
            continue;
        for (int j = 0; j < numSamples; ++j)
            if (!std::isfinite(channels[c][j]))
            {
                channels[c][j] = 0.0f;
                // Counted per channel, so a frame that is bad on both sides counts twice.
                ++replaced;
            }
    }
    return replaced;
}

// A block size of zero or less becomes 1, because run() divides by it.
Renderer::Renderer(TarnelProcessor& p, int blockSize) : processor(p), block(std::max(1, blockSize)) {}

juce::Result Renderer::run(juce::AudioFormatReader& bass, juce::AudioFormatReader& kick, juce::int64 length,
                           juce::AudioFormatWriter& out, const Progress& progress,
                           const std::atomic<bool>* cancel)
{
    const double rate = bass.sampleRate;
    // Positions run to length + latency + one chunk; refuse lengths where that could not be counted.
    if (length < 0 || length > maxLength)
        return juce::Result::fail("A length of " + juce::String(length) + " samples cannot be rendered.");
    const int mainCh = processor.getMainBusNumInputChannels();
    const int kickCh = processor.getBusCount(true) > 1 ? processor.getChannelCountOfBus(true, 1) : 0;
    const int totalCh = processor.getTotalNumInputChannels();
    // The loop below lays the buffer out as main channels first, then kick channels, so an extra
    // or missing channel would shift the pointers.
    if (mainCh != static_cast<int>(bass.numChannels) || kickCh != static_cast<int>(kick.numChannels) ||
        totalCh != mainCh + kickCh)
        return juce::Result::fail("The processor's buses do not match the files' channels.");

    processor.setNonRealtime(true);
    processor.editorFeeds.store(false); // no editor will show this instance
    processor.setRateAndBufferSizeDetails(rate, block);
    processor.prepareToPlay(rate, block);
    // Read only after prepareToPlay(), since a JUCE processor may set its latency there.
    latencySamples = processor.getLatencySamples();

    // Small enough that a chunk stays in cache from reading through processing to writing.
    const int chunk = block * std::max(1, 16384 / block);
    // Feeding latency more samples than the stem has pushes the last of them out of the processor.
    const juce::int64 total = length + latencySamples;
    const juce::int64 kickLength = std::min(length, kick.lengthInSamples);

    juce::AudioBuffer<float> io(totalCh, chunk);
    std::vector<float*> slice(static_cast<size_t>(totalCh));
    juce::MidiBuffer midi;

    hitLog.reset(latencySamples);
    meter.prepare(rate, processor.apvts.getRawParameterValue("freq")->load(),
                  processor.apvts.getRawParameterValue("window")->load(), latencySamples + 2 * chunk);
    overCount = 0;
    nonFiniteCount = 0;
    cancelled = false;

    // Our own WAV writer converts and counts in its one pass; every other writer takes the floats.
    auto* const wav = dynamic_cast<PcmWavWriter*>(&out);

    float* const* data = io.getArrayOfWritePointers();
    const bool bassWritesAll = dynamic_cast<const PcmWavReader*>(&bass) != nullptr;
    const bool kickWritesAll = dynamic_cast<const PcmWavReader*>(&kick) != nullptr;
    for (juce::int64 pos = 0; pos < total; pos += chunk)
    {
        if (cancel != nullptr && cancel->load())
        {
            cancelled = true;
            return juce::Result::fail("Interrupted; nothing was written.");
        }

        const int n = static_cast<int>(std::min<juce::int64>(chunk, total - pos));
        // With length 20000, latency 1000 and chunk 16384, the second pass has n = 4616, of which
        // bassCount = 3616 are read and 1000 stay silent.
        const int bassCount = static_cast<int>(std::clamp<juce::int64>(length - pos, 0, n));
        const int kickCount = static_cast<int>(std::clamp<juce::int64>(kickLength - pos, 0, n));
        // Silence first: a reader that leaves samples unwritten (or the end of an input) gives silence,
        // never what the buffer held before. Our own WAV reader writes every sample it is asked for, so
        // only what follows its input's end needs clearing.
        for (int c = 0; c < totalCh; ++c)
        {
            const int written =
                c < mainCh ? (bassWritesAll ? bassCount : 0) : (kickWritesAll ? kickCount : 0);
            juce::FloatVectorOperations::clear(data[c] + written, n - written);
        }
        if (bassCount > 0 && !bass.read(data, mainCh, pos, bassCount))
            return juce::Result::fail("Reading the bass file failed at " + juce::String(pos / rate, 2) +
                                      " s.");
        if (kickCount > 0 && !kick.read(data + mainCh, kickCh, pos, kickCount))
            return juce::Result::fail("Reading the kick file failed at " + juce::String(pos / rate, 2) +
                                      " s.");
        // Integer samples cannot be NaN or infinite, so only floating-point readers need the scan.
        // It comes before the meter and the processor, so both see the replaced values.
        if (bass.usesFloatingPointData)
            nonFiniteCount += sanitise(data, mainCh, bassCount);
        if (kick.usesFloatingPointData)
            nonFiniteCount += sanitise(data + mainCh, kickCh, kickCount);
        meter.pushInput(data + mainCh, kickCh, data, mainCh, n);

        for (int o = 0; o < n; o += block)
        {
            // The last block may be shorter than the others; view only points into io, so the
            // processing happens in place.
            const int k = std::min(block, n - o);
            for (int c = 0; c < totalCh; ++c)
                slice[static_cast<size_t>(c)] = data[c] + o;
            juce::AudioBuffer<float> view(slice.data(), totalCh, k);
            processor.processBlock(view, midi);
            hitLog.collect(processor.core);
        }

        // Output sample pos + j belongs to input time pos + j - latency; the first latency are dropped.
        const int skip = static_cast<int>(std::clamp<juce::int64>(latencySamples - pos, 0, n));
        const int keep = n - skip;
        if (keep > 0)
        {
            // For a mono bass, min(1, 0) points both entries at channel 0, so the second never
            // reaches into the kick's channels.
            const float* outs[2] = {data[0] + skip, data[std::min(1, mainCh - 1)] + skip};
            meter.pushOutput(outs, mainCh, keep, hitLog.kicks());
            bool written = true;
            if (wav != nullptr)
                written = wav->writeFloats(outs, keep, overCount);
            else
            {
                for (int c = 0; c < mainCh; ++c)
                {
                    // The quick range test spares channels within full scale the sample-by-sample
                    // count; a sample of exactly 1.0 is not an over.
                    const auto range = juce::FloatVectorOperations::findMinAndMax(outs[c], keep);
                    if (range.getStart() < -1.0f || range.getEnd() > 1.0f)
                        overCount += std::count_if(outs[c], outs[c] + keep,
                                                   [](float x) { return std::abs(x) > 1.0f; });
                }
                written = out.writeFromFloatArrays(outs, mainCh, keep);
            }
            if (!written)
                return juce::Result::fail("Writing the output failed at " +
                                          juce::String(double(pos + skip - latencySamples) / rate, 2) +
                                          " s (is the disk full?).");
        }
        if (progress)
            progress(double(pos + n) / double(total));
    }
    meter.finish(hitLog.kicks());
    return juce::Result::ok();
}

} // namespace tcli
