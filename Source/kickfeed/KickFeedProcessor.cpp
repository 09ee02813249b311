#include "kickfeed/KickFeedProcessor.h"

#include "tarnel/Core.h"

KickFeedProcessor::KickFeedProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    // Tarnel's own start-up rate, so both report the same before the host prepares them.
    setLatencySamples(tarnel::Core::latencyFor(48000.0));
}

KickFeedProcessor::~KickFeedProcessor() = default;

bool KickFeedProcessor::isBusesLayoutSupported(const BusesLayout& l) const
{
    const auto in = l.getMainInputChannelSet();
    if (in != l.getMainOutputChannelSet())
        return false;
    if (in != juce::AudioChannelSet::mono() && in != juce::AudioChannelSet::stereo())
        return false;
    // As for Tarnel: Ardour 7 hands a VST3 plug-in on a mono bus two channels while asking for a mono
    // layout, which JUCE's wrapper answers with silence; stereo works there (the one channel takes the
    // left input and output).
    return !(wrapperType == wrapperType_VST3 && in == juce::AudioChannelSet::mono());
}

void KickFeedProcessor::prepareToPlay(double sampleRate, int)
{
    // Tarnel reports its latency from the same function, so the two never differ.
    setLatencySamples(tarnel::Core::latencyFor(sampleRate));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KickFeedProcessor();
}
