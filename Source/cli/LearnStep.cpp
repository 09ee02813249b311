/*
 * Runs Learn on two open files before a render. forRender leads the way: record reads kick and
 * bass into a mono recording, analyse hands it to tarnel::learn, and apply writes the learned
 * values into the processor. The preset and the explicit settings must already be on the
 * processor, since the analysis reads some of them. Values given on the command line are held back
 * from being overwritten, and the outcome goes into the report.
 */
#include "cli/LearnStep.h"

#include "cli/Renderer.h"
#include "cli/report/RenderReport.h"
#include "tarnel/Learn.h"

#include <algorithm>
#include <cmath>

namespace tcli
{
namespace
{
// Mean of one sample over the channels; count must be at least 1. Channels of opposite sign
// cancel: 0.5 and -0.5 give 0, which also counts as silence in the search for the first kick.
float mean(const float* const* channels, int count, int j)
{
    float sum = 0.0f;
    for (int c = 0; c < count; ++c)
        sum += channels[c][j];
    return sum / static_cast<float>(count);
}

// The same five IDs that apply writes. An ID added there but not here would let Learn overwrite a
// value given on the command line.
const char* const learnedIds[] = {"threshold", "freq", "window", "shift", "segments"};

// Takes the value in the parameter's own unit and converts it to the host's 0 to 1 scale. An ID
// the processor does not know is passed over.
void setReal(TarnelProcessor& processor, const char* id, float value)
{
    if (auto* param = processor.apvts.getParameter(id))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost(param->convertTo0to1(value));
        param->endChangeGesture();
    }
}
} // namespace

juce::Result LearnStep::record(juce::AudioFormatReader& bass, juce::AudioFormatReader& kick,
                               juce::int64 length, Recording& recording)
{
    // In samples: 20 s at 48000 Hz are 960000.
    const auto capacity = static_cast<juce::int64>(maxSeconds * bass.sampleRate);
    const int bassCh = static_cast<int>(bass.numChannels);
    const int kickCh = static_cast<int>(kick.numChannels);
    const juce::int64 kickLength = std::min(length, kick.lengthInSamples);
    constexpr int chunk = 65536;
    juce::AudioBuffer<float> b(bassCh, chunk), k(kickCh, chunk);

    recording = {};
    bool started = false;
    // The limit counts recorded samples, not the position in the file, so a kick that first sounds
    // after a minute still gets up to 20 s.
    for (juce::int64 pos = 0; pos < length && static_cast<juce::int64>(recording.bass.size()) < capacity;
         pos += chunk)
    {
        const int n = static_cast<int>(std::min<juce::int64>(chunk, length - pos));
        // Kick samples left in this chunk. With a kick of 100000 samples the second chunk starts
        // at 65536 and gets 34464; from the third on the difference is negative and becomes 0.
        const int kn = static_cast<int>(std::clamp<juce::int64>(kickLength - pos, 0, n));
        b.clear();
        // The buffers are reused, so without clearing, the part after the kick's end would repeat
        // the previous chunk instead of being silent.
        k.clear();
        if (!bass.read(b.getArrayOfWritePointers(), bassCh, pos, n))
            return juce::Result::fail("Reading the bass file failed at " +
                                      juce::String(pos / bass.sampleRate, 2) + " s.");
        if (kn > 0 && !kick.read(k.getArrayOfWritePointers(), kickCh, pos, kn))
            return juce::Result::fail("Reading the kick file failed at " +
                                      juce::String(pos / bass.sampleRate, 2) + " s.");
        Renderer::sanitise(b.getArrayOfWritePointers(), bassCh, n);
        Renderer::sanitise(k.getArrayOfWritePointers(), kickCh, kn);
        // Capacity is tested per sample as well, because it can be reached in the middle of a
        // chunk: 960000 is no multiple of 65536.
        for (int j = 0; j < n && static_cast<juce::int64>(recording.bass.size()) < capacity; ++j)
        {
            const float km = mean(k.getArrayOfReadPointers(), kickCh, j);
            if (!started)
            {
                // Skips kick and bass together, so both vectors begin at the same file position
                // and stay aligned.
                if (std::abs(km) < startLevel)
                    continue;
                started = true;
                recording.start = pos + j;
            }
            recording.kick.push_back(km);
            recording.bass.push_back(mean(b.getArrayOfReadPointers(), bassCh, j));
        }
    }
    if (started)
        return juce::Result::ok();

    // No audible kick anywhere: analyse the beginning, which fails with the analysis's own reason.
    recording = {};
    const int n = static_cast<int>(std::min<juce::int64>(length, capacity));
    juce::AudioBuffer<float> bAll(bassCh, n), kAll(kickCh, n);
    kAll.clear();
    const int kn = static_cast<int>(std::min<juce::int64>(kickLength, n));
    if (!bass.read(bAll.getArrayOfWritePointers(), bassCh, 0, n) ||
        (kn > 0 && !kick.read(kAll.getArrayOfWritePointers(), kickCh, 0, kn)))
        return juce::Result::fail("Reading the files for Learn failed.");
    Renderer::sanitise(bAll.getArrayOfWritePointers(), bassCh, n);
    Renderer::sanitise(kAll.getArrayOfWritePointers(), kickCh, kn);
    recording.kick.resize(static_cast<size_t>(n));
    recording.bass.resize(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
    {
        recording.kick[static_cast<size_t>(j)] = mean(kAll.getArrayOfReadPointers(), kickCh, j);
        recording.bass[static_cast<size_t>(j)] = mean(bAll.getArrayOfReadPointers(), bassCh, j);
    }
    return juce::Result::ok();
}

// Takes three settings from the processor and leaves the rest of Params at its defaults. The three
// IDs are used without a null test, so they must exist among the processor's parameters.
tarnel::LearnResult LearnStep::analyse(const TarnelProcessor& processor, const Recording& recording,
                                       double sampleRate)
{
    const auto& apvts = processor.apvts;
    tarnel::Params params;
    params.maxShiftMs = apvts.getRawParameterValue("shift")->load();
    params.smoothMs = apvts.getRawParameterValue("smooth")->load();
    params.mode = static_cast<std::int32_t>(apvts.getRawParameterValue("mode")->load());
    return tarnel::learn(recording.kick, recording.bass, sampleRate, params);
}

// An invalid result changes nothing; forRender relies on this and calls it in either case.
void LearnStep::apply(TarnelProcessor& processor, const tarnel::LearnResult& result,
                      const juce::StringArray& keep)
{
    if (!result.valid)
        return;
    const std::pair<const char*, float> values[] = {{"threshold", result.thresholdDb},
                                                    {"freq", result.focusHz},
                                                    {"window", result.windowMs},
                                                    {"shift", result.maxShiftMs},
                                                    {"segments", static_cast<float>(result.segments)}};
    for (const auto& [id, value] : values)
        if (!keep.contains(id))
            setReal(processor, id, value);
}

juce::Result LearnStep::forRender(TarnelProcessor& processor, juce::AudioFormatReader& bass,
                                  juce::AudioFormatReader& kick, juce::int64 length,
                                  const RenderOptions& options, const juce::String& which,
                                  RenderReport& report, juce::String& warning)
{
    warning.clear();
    const double rate = bass.sampleRate;
    Recording recording;
    // A file that cannot be read is an error even with --learn-optional, which covers a failed
    // analysis alone.
    if (auto r = record(bass, kick, length, recording); r.failed())
        return r;
    // Set before the verdict, so that the report also shows a Learn that ran and failed.
    report.learnRan = true;
    report.learn = analyse(processor, recording, rate);
    // A start at sample 96000 and 48000 Hz gives 2 s.
    report.learnFromSeconds = double(recording.start) / rate;
    report.learnSeconds = double(recording.bass.size()) / rate;
    if (!report.learn.valid && !options.learnOptional)
        return juce::Result::fail("Learn failed" + which + ": " + juce::String(report.learn.message) +
                                  " (add --learn-optional to render with the other settings anyway)");
    if (!report.learn.valid)
        warning = "Learn failed" + which + ": " + juce::String(report.learn.message) +
                  " Rendering with the other settings.";
    juce::StringArray keep;
    for (auto* id : learnedIds)
        if (options.hasParam(id))
            keep.add(id);
    // After a failed analysis there was nothing to hold back, so the list stays as it was.
    if (report.learn.valid)
        report.learnKept = keep;
    apply(processor, report.learn, keep);
    return juce::Result::ok();
}

} // namespace tcli
