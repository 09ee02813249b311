// Fuzz target: a state block as a host hands it back, through the processor's setStateInformation. Each
// block is either refused, leaving the state exactly as it was, or loaded into a tree whose parameters are
// all in range and agree with it; what loaded saves into a block that loads again to the same state.
#include "plugin/TarnelProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

namespace
{
const char* const ids[] = {"threshold", "freq", "window", "shift",  "smooth",
                           "amount",    "mode", "follow", "bypass", "segments"};

void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "state fuzz: %s\n", what);
        std::abort();
    }
}

juce::MemoryBlock save(TarnelProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void requireLegal(TarnelProcessor& p)
{
    require(p.apvts.state.hasType("TARNEL"), "the loaded tree is not of type TARNEL");
    for (auto* id : ids)
    {
        auto* param = p.apvts.getParameter(id);
        const float value = param->getValue();
        require(value >= 0.0f && value <= 1.0f, "a normalised value outside 0 to 1");
        const float raw = p.apvts.getRawParameterValue(id)->load();
        const auto& range = param->getNormalisableRange();
        require(raw >= range.start && raw <= range.end, "a parameter outside its range");
        require(raw == param->convertFrom0to1(value), "a raw value that is not the parameter's value");
        require(raw == param->convertFrom0to1(param->convertTo0to1(raw)),
                "a value off the parameter's steps");
    }
}

// Both processors are built once; every input starts from the same state, so that a finding replays from
// its input alone. The state is put back at the end of each input rather than at its start, so that what
// an input allocates is freed within it and the fuzzer's leak check sees no growth from one input to the
// next.
struct Processors
{
    juce::ScopedJuceInitialiser_GUI runtime;
    TarnelProcessor p, q;
    juce::ValueTree defaults; // the state after loading the defaults' block, kept untouched
    juce::ValueTree pLive;    // the tree p holds while no input has replaced it

    Processors()
    {
        const auto block = save(p);
        p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        defaults = p.apvts.copyState();
        reset();
    }

    // A refused block touched neither tree, so only a loaded one needs them put back.
    void reset(bool loaded = true)
    {
        if (loaded)
        {
            pLive = defaults.createCopy();
            p.apvts.replaceState(pLive);
            q.apvts.replaceState(defaults.createCopy());
        }
        // Names the input brought into the shared pool of identifiers go with the trees that used them.
        juce::StringPool::getGlobalPool().garbageCollect();
    }
};

Processors* processors = nullptr;

// True if the block loaded.
bool check(const std::uint8_t* data, std::size_t size)
{
    auto& p = processors->p;
    auto& q = processors->q;

    p.setStateInformation(data, static_cast<int>(size));

    // A loaded block replaces the tree; a refused one leaves the tree and the parameters as they were.
    if (p.apvts.state == processors->pLive)
    {
        require(p.apvts.copyState().isEquivalentTo(processors->defaults),
                "a refused block changed the state");
        return false;
    }
    requireLegal(p);

    const auto saved = save(p);
    q.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    requireLegal(q);
    for (auto* id : ids)
        require(q.apvts.getRawParameterValue(id)->load() == p.apvts.getRawParameterValue(id)->load(),
                "a parameter reads back differently");
    require(q.apvts.copyState().isEquivalentTo(p.apvts.copyState()), "the state reads back differently");
    require(save(q) == saved, "the state saves differently once read back");

    // The stored A/B slot drives the parameters when the other slot is chosen.
    p.abSelect(p.abActive() == 1 ? 0 : 1);
    requireLegal(p);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    processors = new Processors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return -1;
    processors->reset(check(data, size));
    return 0;
}
