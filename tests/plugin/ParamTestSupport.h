#pragma once
// Helpers shared by the processor tests: parameter values in real units, state blocks, gesture logs.
#include "plugin/TarnelProcessor.h"

#include <vector>

namespace ptest
{
inline float rawValue(TarnelProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue(id)->load();
}

inline void setReal(TarnelProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// What the parameter holds after being set to `value`: clamped and snapped to its step.
inline float legal(TarnelProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter(id);
    return param->convertFrom0to1(param->convertTo0to1(value));
}

inline juce::MemoryBlock save(TarnelProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Records every gesture begin/end and value change of the processor's parameters, by parameter ID.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog(TarnelProcessor& p) : processor(p)
    {
        for (auto* param : p.getParameters())
            param->addListener(this);
    }
    ~GestureLog() override
    {
        for (auto* param : processor.getParameters())
            param->removeListener(this);
    }
    juce::String idOf(int index) const
    {
        return dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index])->paramID;
    }
    void parameterValueChanged(int index, float) override { events.push_back(idOf(index) + ":set"); }
    void parameterGestureChanged(int index, bool starting) override
    {
        events.push_back(idOf(index) + (starting ? ":begin" : ":end"));
    }

    TarnelProcessor& processor;
    std::vector<juce::String> events;
};
} // namespace ptest
