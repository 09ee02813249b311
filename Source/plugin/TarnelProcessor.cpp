#include "plugin/TarnelProcessor.h"

#include <algorithm>
#include <cmath>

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
} // namespace

TarnelProcessor::TarnelProcessor()
    : juce::AudioProcessor(busLayout()), apvts(*this, nullptr, "TARNEL", layout())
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
    return l;
}

juce::AudioProcessorEditor* TarnelProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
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
    if (l.inputBuses.size() > 1)
    {
        const auto sc = l.getChannelSet(true, 1);
        if (sc.size() > 0 && sc != juce::AudioChannelSet::mono() && sc != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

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
}

void TarnelProcessor::prepareToPlay(double newSampleRate, int)
{
    const int ch = std::max(1, getMainBusNumOutputChannels());
    core.prepare(newSampleRate, ch);
    pushParams();
    setLatencySamples(core.getLatency());

    const int latency = core.getLatency();
    if (bypassDelay.getNumChannels() != ch || bypassDelay.getNumSamples() != latency)
        bypassDelay.setSize(ch, latency);
    bypassDelay.clear();
    bypassDelayPos = 0;
    if (dryBlock.getNumChannels() != ch || dryBlock.getNumSamples() != chunkSize)
        dryBlock.setSize(ch, chunkSize);

    bypassStep = static_cast<float>(1.0 / (0.015 * newSampleRate));
    bypassMix = pBypass->load() > 0.5f ? 1.0f : 0.0f;

    sampleRate = newSampleRate;
}

void TarnelProcessor::run(juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    pushParams();

    const int n = buffer.getNumSamples();
    const int m = getMainBusNumInputChannels();
    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear(ch, 0, n);

    const int latency = core.getLatency();
    const int nc = std::min({m, bypassDelay.getNumChannels(), 2});
    if (nc <= 0 || latency <= 0)
        return;

    int sc = 0;
    int scFirst = m;
    if (getBusCount(true) > 1)
    {
        const int count = getChannelCountOfBus(true, 1);
        if (count > 0)
        {
            scFirst = getChannelIndexInProcessBlockBuffer(true, 1, 0);
            sc = std::min({count, 2, buffer.getNumChannels() - scFirst});
            sc = std::max(sc, 0);
        }
    }

    if (sc > 0)
    {
        float peak = 0.0f;
        for (int c = 0; c < sc; ++c)
            peak = std::max(peak, buffer.getMagnitude(scFirst + c, 0, n));
        sidechainLevel.store(std::max(0.97f * sidechainLevel.load(std::memory_order_relaxed), peak));
    }
    sidechainPresent.store(sc > 0);

    if (auto* head = getPlayHead())
        if (auto pos = head->getPosition())
            if (auto bpm = pos->getBpm())
                hostBpm.store(*bpm);

    const float target = bypassed ? 1.0f : (pBypass->load(std::memory_order_relaxed) > 0.5f ? 1.0f : 0.0f);
    const int delayLength = bypassDelay.getNumSamples();

    float* main[2] = {};
    const float* side[2] = {};
    for (int o = 0; o < n; o += chunkSize)
    {
        const int k = std::min(chunkSize, n - o);
        for (int c = 0; c < nc; ++c)
            main[c] = buffer.getWritePointer(c) + o;
        for (int c = 0; c < sc; ++c)
            side[c] = buffer.getReadPointer(scFirst + c) + o;

        for (int j = 0; j < k; ++j)
        {
            for (int c = 0; c < nc; ++c)
            {
                float* d = bypassDelay.getWritePointer(c);
                dryBlock.getWritePointer(c)[j] = d[bypassDelayPos];
                d[bypassDelayPos] = main[c][j];
            }
            if (++bypassDelayPos >= delayLength)
                bypassDelayPos = 0;
        }

        core.process(main, main, nc, side, sc, k);

        if (target != 0.0f || bypassMix != 0.0f)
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
    }
}

void TarnelProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void TarnelProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary(data, sizeInBytes))
        if (xml->hasTagName(apvts.state.getType()))
            apvts.replaceState(juce::ValueTree::fromXml(*xml));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarnelProcessor();
}
