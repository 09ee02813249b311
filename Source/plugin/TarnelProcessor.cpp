#include "plugin/TarnelProcessor.h"

#include "editor/TarnelEditor.h"
#include "plugin/PresetTable.h"
#include "plugin/StateCodec.h"

#include "tarnel/Learn.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <utility>

// The sidechain is the second input added, which makes it input bus 1, the index that
// isBusesLayoutSupported and run use to find it.
juce::AudioProcessor::BusesProperties TarnelProcessor::busLayout()
{
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true)
        .withInput("Sidechain (Kick)", juce::AudioChannelSet::stereo(), true);
}

namespace
{
std::unique_ptr<juce::AudioParameterFloat> floatParam(const char* id, const char* name, float start,
                                                      float end, float step, float skew, float def,
                                                      const char* label)
{
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(start, end, step, skew, false), def,
        juce::AudioParameterFloatAttributes().withLabel(label));
}

// A whole count (Segments). AudioParameterInt alone is not discrete, so JUCE's wrappers would show it as a
// continuous control (VST3 step count 0, a plain float LV2 port); discrete, it is a VST3 parameter with
// one step per value and an LV2 enumeration of its values. Range, values and saved form are unchanged.
class CountParameter final : public juce::AudioParameterInt
{
public:
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};
} // namespace

TarnelProcessor::TarnelProcessor()
    : juce::AudioProcessor(busLayout()), apvts(*this, nullptr, "TARNEL", layout()),
      learn([this] { return learnSettings(); }, [this](const tarnel::LearnResult& r) { applyLearn(r); })
{
    pThreshold = apvts.getRawParameterValue("threshold");
    pFreq = apvts.getRawParameterValue("freq");
    pWindow = apvts.getRawParameterValue("window");
    pShift = apvts.getRawParameterValue("shift");
    pSmooth = apvts.getRawParameterValue("smooth");
    pAmount = apvts.getRawParameterValue("amount");
    pMode = apvts.getRawParameterValue("mode");
    pFollow = apvts.getRawParameterValue("follow");
    pBypass = apvts.getRawParameterValue("bypass");
    pSegments = apvts.getRawParameterValue("segments");

    core.prepare(48000.0, 2);
    setLatencySamples(core.getLatency());
}

TarnelProcessor::~TarnelProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TarnelProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout l;
    l.add(floatParam("threshold", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -30.0f, "dB"));
    l.add(floatParam("freq", "Focus Freq", 60.0f, 300.0f, 1.0f, 0.6f, 150.0f, "Hz"));
    l.add(floatParam("window", "Window", 20.0f, 120.0f, 1.0f, 1.0f, 100.0f, "ms"));
    l.add(floatParam("shift", "Max Shift", 0.0f, 5.0f, 0.05f, 1.0f, 2.0f, "ms"));
    l.add(floatParam("smooth", "Smooth", 0.5f, 10.0f, 0.1f, 1.0f, 6.0f, "ms"));
    l.add(floatParam("amount", "Amount", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f, "%"));
    l.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"mode", 1}, "Mode",
                                                       juce::StringArray{"Full", "Rotation", "Polarity"}, 0));
    l.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"follow", 1}, "Note Follow", true));
    l.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"bypass", 1}, "Bypass", false));
    // Added after the first release: last, so that every earlier parameter keeps its index in hosts.
    l.add(std::make_unique<CountParameter>(juce::ParameterID{"segments", 1}, "Segments", 1, 4,
                                           defaultSegments));
    return l;
}

juce::AudioProcessorEditor* TarnelProcessor::createEditor()
{
    return new TarnelEditor(*this);
}

juce::AudioProcessorParameter* TarnelProcessor::getBypassParameter() const
{
    return apvts.getParameter("bypass");
}

bool TarnelProcessor::isBusesLayoutSupported(const BusesLayout& l) const
{
    const auto in = l.getMainInputChannelSet();
    if (in != l.getMainOutputChannelSet())
        return false;
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    // Ardour 7 asks a VST3 plug-in on a mono track for a mono main bus but still hands it two channels,
    // which JUCE's wrapper answers with silence. Staying stereo there works in every host: the track's
    // one channel feeds the left input and takes the left output.
    if (wrapperType == wrapperType_VST3 && in == juce::AudioChannelSet::mono())
        return false;
    // The sidechain may be missing or switched off (size 0), mono or stereo, whatever the width of
    // the main bus. run treats the first two cases alike, as zero sidechain channels.
    if (l.inputBuses.size() > 1)
    {
        const auto sc = l.getChannelSet(true, 1);
        if (sc.size() > 0 && sc != juce::AudioChannelSet::mono() && sc != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

// Relaxed loads are enough because each value stands alone; a block may see one new value beside
// an older one. `amount` goes from percent to a fraction (70 becomes 0.7), while the mode index
// and the switch are stored as floats and are converted back here.
void TarnelProcessor::pushParams() noexcept
{
    auto& p = core.params;
    p.thresholdDb = pThreshold->load(std::memory_order_relaxed);
    p.focusHz = pFreq->load(std::memory_order_relaxed);
    p.windowMs = pWindow->load(std::memory_order_relaxed);
    p.maxShiftMs = pShift->load(std::memory_order_relaxed);
    p.smoothMs = pSmooth->load(std::memory_order_relaxed);
    p.amount = pAmount->load(std::memory_order_relaxed) / 100.0f;
    p.mode = static_cast<std::int32_t>(pMode->load(std::memory_order_relaxed));
    p.follow = pFollow->load(std::memory_order_relaxed) > 0.5f;
    p.segments = static_cast<std::int32_t>(pSegments->load(std::memory_order_relaxed));
}

void TarnelProcessor::prepareToPlay(double newSampleRate, int)
{
    const int ch = std::max(1, getMainBusNumOutputChannels());
    core.prepare(newSampleRate, ch);
    pushParams();
    setLatencySamples(core.getLatency());
    scopeBuffer.reset(newSampleRate, core.getLatency());

    const int latency = core.getLatency();
    if (bypassDelay.getNumChannels() != ch || bypassDelay.getNumSamples() != latency)
        bypassDelay.setSize(ch, latency);
    bypassDelay.clear();
    bypassDelayPos = 0;
    if (dryBlock.getNumChannels() != ch || dryBlock.getNumSamples() != chunkSize)
        dryBlock.setSize(ch, chunkSize);

    bypassStep = static_cast<float>(1.0 / (0.015 * newSampleRate));
    bypassMix = pBypass->load() > 0.5f ? 1.0f : 0.0f;

    // A restart of the audio abandons a running recording and its analysis.
    sampleRate.store(newSampleRate);
    learn.prepare(newSampleRate,
                  editorFeeds.load() ? static_cast<std::size_t>(20.0 * newSampleRate) : 0); // at most 20 s
    announceParametersToLv2Host();
}

void TarnelProcessor::announceParametersToLv2Host()
{
    // JUCE's LV2 wrapper sends a parameter to the host only when it changes, and LV2 hosts such as
    // Ardour show their controls from those messages alone: without this they read 0 until touched.
    if (wrapperType != wrapperType_LV2)
        return;
    // Sends each parameter its own current value, so the listeners get a message although nothing
    // has changed.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

bool TarnelProcessor::startLearnRecording(int targetSamples)
{
    return editorFeeds.load() && learn.start(targetSamples);
}

tarnel::Params TarnelProcessor::learnSettings() const
{
    tarnel::Params params;
    params.maxShiftMs = pShift->load();
    params.smoothMs = pSmooth->load();
    params.mode = static_cast<std::int32_t>(pMode->load());
    return params;
}

void TarnelProcessor::applyLearn(const tarnel::LearnResult& result)
{
    lastLearn = result;
    if (result.valid)
    {
        const std::pair<const char*, float> learned[] = {{"threshold", result.thresholdDb},
                                                         {"freq", result.focusHz},
                                                         {"window", result.windowMs},
                                                         {"shift", result.maxShiftMs},
                                                         {"segments", static_cast<float>(result.segments)}};
        for (const auto& [id, value] : learned)
            if (auto* param = apvts.getParameter(id))
                setParameterGesture(id, param->convertTo0to1(value));
    }
    learnResults.fetch_add(1);
}

namespace
{
// Channel means of samples 0 .. k - 1 into out, in passes that vectorise; the same operations in the
// same order as the Learn recording's means.
void channelMeans(const float* const* channels, int count, int k, float* out) noexcept
{
    // Needs at least one channel. run ensures it by leaving early without main channels and by
    // testing the sidechain count first.
    const float* first = channels[0];
    if (count == 2) // the usual case, in one pass
    {
        const float* second = channels[1];
        // The leading 0.0f has an effect: it turns a first sample of -0.0f into +0.0f, just as the
        // sum in channelMean does. Without it the two functions could differ in the sign of zero.
        for (int j = 0; j < k; ++j)
            out[j] = (0.0f + first[j] + second[j]) / 2.0f;
        return;
    }
    for (int j = 0; j < k; ++j)
        out[j] = 0.0f + first[j];
    for (int c = 1; c < count; ++c)
    {
        const float* x = channels[c];
        for (int j = 0; j < k; ++j)
            out[j] += x[j];
    }
    const float n = static_cast<float>(count);
    for (int j = 0; j < k; ++j)
        out[j] /= n;
}
} // namespace

namespace
{
// The largest magnitude among the finite samples, for blocks that hold an infinity or NaN.
float finiteMagnitude(const float* x, int n) noexcept
{
    // Starting at 0 makes a block without any finite sample count as silent; infinity, -0.5 and
    // NaN together give 0.5.
    float peak = 0.0f;
    for (int j = 0; j < n; ++j)
        if (std::isfinite(x[j]))
            peak = std::max(peak, std::abs(x[j]));
    return peak;
}
} // namespace

TarnelProcessor::Sidechain
TarnelProcessor::findSidechain(const juce::AudioBuffer<float>& buffer) const noexcept
{
    Sidechain side{0, getMainBusNumInputChannels()};
    if (getBusCount(true) > 1)
    {
        const int count = getChannelCountOfBus(true, 1);
        if (count > 0)
        {
            side.first = getChannelIndexInProcessBlockBuffer(true, 1, 0);
            side.count = std::max(std::min({count, 2, buffer.getNumChannels() - side.first}), 0);
        }
    }
    return side;
}

void TarnelProcessor::publishSidechainLevel(const juce::AudioBuffer<float>& buffer, Sidechain side,
                                            int n) noexcept
{
    // The sidechain level only lights the editor's KICK indicator.
    if (side.count > 0 && editorFeeds.load(std::memory_order_relaxed))
    {
        float peak = 0.0f;
        for (int c = 0; c < side.count; ++c)
        {
            // A stray infinity from upstream would otherwise hold the level (and the editor's KICK
            // light) for good: 0.97 times infinity never decays.
            float m = buffer.getMagnitude(side.first + c, 0, n);
            if (!std::isfinite(m))
                m = finiteMagnitude(buffer.getReadPointer(side.first + c), n);
            peak = std::max(peak, m);
        }
        sidechainLevel.store(std::max(0.97f * sidechainLevel.load(std::memory_order_relaxed), peak));
    }
    sidechainPresent.store(side.count > 0);
}

void TarnelProcessor::readHostTempo() noexcept
{
    if (auto* head = getPlayHead())
        if (auto pos = head->getPosition())
            if (auto bpm = pos->getBpm())
                hostBpm.store(*bpm);
}

void TarnelProcessor::run(juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    pushParams();

    const int n = buffer.getNumSamples();
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear(ch, 0, n);

    const int nc = std::min({getMainBusNumInputChannels(), bypassDelay.getNumChannels(), 2});
    if (nc <= 0 || core.getLatency() <= 0)
        return;

    const auto side = findSidechain(buffer);
    publishSidechainLevel(buffer, side, n);
    readHostTempo();

    const float target = bypassed ? 1.0f : (pBypass->load(std::memory_order_relaxed) > 0.5f ? 1.0f : 0.0f);
    float* main[2] = {};
    const float* sideChannels[2] = {};
    for (int o = 0; o < n; o += chunkSize)
    {
        const int k = std::min(chunkSize, n - o);
        for (int c = 0; c < nc; ++c)
            main[c] = buffer.getWritePointer(c) + o;
        for (int c = 0; c < side.count; ++c)
            sideChannels[c] = buffer.getReadPointer(side.first + c) + o;
        processChunk(main, nc, sideChannels, side.count, k, target);
    }
}

void TarnelProcessor::processChunk(float* const* main, int nc, const float* const* side, int sc, int k,
                                   float bypassTarget) noexcept
{
    if (learn.isRecording())
        learn.record(main, nc, side, sc, k);

    const bool scope = editorFeeds.load(std::memory_order_relaxed);
    const std::int64_t w = scopeBuffer.writePos.load(std::memory_order_relaxed);
    if (scope)
        writeScopeInputs(main, nc, side, sc, k, w);

    // The delayed samples are only taken out while the bypass mix needs them.
    const bool mixing = bypassTarget != 0.0f || bypassMix != 0.0f;
    delayDry(main, nc, k, mixing);
    core.process(main, main, nc, side, sc, k);
    if (mixing)
        mixBypass(main, nc, k, bypassTarget);

    if (scope)
    {
        channelMeans(main, nc, k, scopeBass.data());
        scopeBuffer.writeOutputs(w, scopeBass.data(), k);
        scopeBuffer.publish(w + k);
    }
}

void TarnelProcessor::writeScopeInputs(const float* const* main, int nc, const float* const* side, int sc,
                                       int k, std::int64_t w) noexcept
{
    // The kick and the uncorrected bass that output w + latency + j will be aligned with.
    const std::int64_t ahead = w + scopeBuffer.latency.load(std::memory_order_relaxed);
    if (sc > 0)
        channelMeans(side, sc, k, scopeKick.data());
    else
        std::fill_n(scopeKick.data(), k, 0.0f);
    channelMeans(main, nc, k, scopeBass.data());
    scopeBuffer.writeInputs(ahead, scopeKick.data(), scopeBass.data(), k);
}

void TarnelProcessor::delayDry(const float* const* main, int nc, int k, bool takeOut) noexcept
{
    // A ring of delayLength samples per channel, copied in at most two pieces per wrap.
    const int delayLength = bypassDelay.getNumSamples();
    for (int c = 0; c < nc; ++c)
    {
        float* d = bypassDelay.getWritePointer(c);
        float* dry = dryBlock.getWritePointer(c);
        for (int j = 0, pos = bypassDelayPos; j < k;)
        {
            const int len = std::min(k - j, delayLength - pos);
            if (takeOut)
                std::copy_n(d + pos, len, dry + j);
            std::copy_n(main[c] + j, len, d + pos);
            j += len;
            pos += len;
            if (pos >= delayLength)
                pos = 0;
        }
    }
    bypassDelayPos = (bypassDelayPos + k) % delayLength;
}

void TarnelProcessor::mixBypass(float* const* main, int nc, int k, float target) noexcept
{
    for (int j = 0; j < k; ++j)
    {
        if (bypassMix < target)
            bypassMix = std::min(target, bypassMix + bypassStep);
        else if (bypassMix > target)
            bypassMix = std::max(target, bypassMix - bypassStep);
        for (int c = 0; c < nc; ++c)
        {
            const float dry = dryBlock.getReadPointer(c)[j];
            if (bypassMix >= 1.0f)
                main[c][j] = dry;
            else
                main[c][j] = main[c][j] + (dry - main[c][j]) * bypassMix;
        }
    }
}

void TarnelProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree copy;
    {
        // The lock covers only the copy; the slower conversion to XML works on that copy
        // afterwards.
        const juce::ScopedLock hold(stateLock);
        copy = apvts.copyState();
    }
    StateCodec::write(copy, destData);
}

void TarnelProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Everything is checked before the tree is touched, so a bad block never leaves half a state.
    auto tree = StateCodec::read(data, sizeInBytes, apvts);
    if (!tree.isValid())
        return;
    // An analysis of the old recording would otherwise land on top of the state just loaded.
    learn.cancel();
    const juce::ScopedLock hold(stateLock);
    apvts.replaceState(tree);
}

namespace
{
// Properties on the root of the parameter tree, so they are saved and restored together with the
// parameters.
const juce::Identifier abActiveKey("abActive");
const juce::Identifier abOtherKey("abOther");
const juce::Identifier helpTipsKey("helpTips");
} // namespace

juce::String TarnelProcessor::snapshotParams() const
{
    std::array<float, PresetTable::numAbValues> values{};
    for (size_t i = 0; i < values.size(); ++i)
        if (auto* param = apvts.getParameter(PresetTable::kAbIds[i]))
            values[i] = param->getValue();
    return PresetTable::formatSlot(values);
}

int TarnelProcessor::abActive() const
{
    const juce::ScopedLock hold(stateLock);
    return static_cast<int>(apvts.state.getProperty(abActiveKey, 0));
}

void TarnelProcessor::abSelect(int which)
{
    if ((which != 0 && which != 1) || which == abActive())
        return;
    learn.cancel(); // as for a loaded state
    const auto live = snapshotParams();
    juce::String stored;
    {
        const juce::ScopedLock hold(stateLock);
        stored = apvts.state.hasProperty(abOtherKey) ? apvts.state[abOtherKey].toString() : live;
    }
    // The host hears of the changes outside the lock, so that nothing it does in return can wait on us.
    if (const auto values = PresetTable::parseSlot(stored))
        for (size_t i = 0; i < values->size(); ++i)
            setParameterGesture(PresetTable::kAbIds[i], (*values)[i]);
    const juce::ScopedLock hold(stateLock);
    apvts.state.setProperty(abOtherKey, live, nullptr);
    apvts.state.setProperty(abActiveKey, which, nullptr);
}

// Makes both slots equal, so an abSelect straight afterwards changes no value.
void TarnelProcessor::abCopy()
{
    const auto live = snapshotParams();
    const juce::ScopedLock hold(stateLock);
    apvts.state.setProperty(abOtherKey, live, nullptr);
}

bool TarnelProcessor::helpTips() const
{
    const juce::ScopedLock hold(stateLock);
    return apvts.state.getProperty(helpTipsKey, true);
}

void TarnelProcessor::setHelpTips(bool on)
{
    const juce::ScopedLock hold(stateLock);
    apvts.state.setProperty(helpTipsKey, on, nullptr);
}

void TarnelProcessor::applyPreset(int index)
{
    const auto* preset = PresetTable::preset(index);
    if (preset == nullptr)
        return;
    learn.cancel(); // as for a loaded state
    for (size_t i = 0; i < PresetTable::presetIds.size(); ++i)
        if (auto* param = apvts.getParameter(PresetTable::presetIds[i]))
            setParameterGesture(PresetTable::presetIds[i], param->convertTo0to1(preset->values[i]));
}

// Expects a value in 0..1 and ignores an unknown ID. The gesture calls bracket the change, so a
// host that records automation sees a complete touch and release.
void TarnelProcessor::setParameterGesture(const char* id, float normalised)
{
    if (auto* param = apvts.getParameter(id))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost(normalised);
        param->endChangeGesture();
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarnelProcessor();
}
