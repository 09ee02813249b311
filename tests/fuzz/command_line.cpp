// Fuzz target: tarnel-render's command line, arguments split from the input at zero bytes and decoded as
// main() decodes them (only well-formed UTF-8 is taken, and arrives unchanged). Whatever the parser accepts,
// the range checks and the preset lookup then either refuse or hand the processor only values inside its
// parameters' ranges, which the processor then holds.
#include "cli/CommandLine.h"
#include "cli/Settings.h"
#include "plugin/PresetTable.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{
// A failed check prints its reason and aborts, which libFuzzer takes as a crash and so keeps the
// input that caused it. Unlike assert, it also works in builds with NDEBUG.
void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "command line fuzz: %s\n", what);
        std::abort();
    }
}

// The order of the members matters: JUCE has to be running before the processor is built, and
// members are destroyed in reverse, so it also outlasts the processor.
struct Setup
{
    juce::ScopedJuceInitialiser_GUI runtime;
    TarnelProcessor processor;
    // State of the untouched processor, saved before any input runs. Loading it before each apply
    // keeps one input's settings from leaking into the next.
    juce::MemoryBlock defaults;
    Setup() { processor.getStateInformation(defaults); }
};

Setup* setup = nullptr;

// Both ends count as inside, and NaN fails both comparisons. The value stays a double, so one just
// past an end is not rounded back onto it.
bool inRange(const juce::RangedAudioParameter& param, double v)
{
    const auto& range = param.getNormalisableRange();
    return v >= range.start && v <= range.end;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setup = new Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Returning -1 tells libFuzzer to keep the input out of its corpus.
    if (size > 1 << 16)
        return -1;
    // Arguments as the system hands them to main: zero-terminated byte strings.
    std::vector<std::string> pieces;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Empty arguments between zeros are kept, but a final zero adds none: "a", 0, 0, "b", 0 gives
    // "a", "" and "b". A last piece without a zero runs to the end of the text.
    for (std::size_t start = 0; start < text.size();)
    {
        auto end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The pointers lead into the strings of pieces, which must not change from here on. The
    // program name comes first and is not expected back from decode, hence the equal counts below.
    std::vector<const char*> argv{"tarnel-render"};
    for (const auto& piece : pieces)
        argv.push_back(piece.c_str());
    juce::StringArray args;
    if (tcli::CommandLine::decode(static_cast<int>(argv.size()), argv.data(), args).failed())
        return 0;
    require(args.size() == static_cast<int>(pieces.size()), "an argument went missing in decoding");
    for (int i = 0; i < args.size(); ++i)
        require(std::string(args[i].toRawUTF8()) == pieces[static_cast<size_t>(i)],
                "an argument changed in decoding");

    const auto outcome = tcli::CommandLine::parse(args);
    if (outcome.error.isNotEmpty())
        return 0;
    const auto& o = outcome.options;
    require(o.blockSize >= tcli::CommandLine::minBlock && o.blockSize <= tcli::CommandLine::maxBlock,
            "a block size outside its range");
    juce::StringArray given;
    for (const auto& [id, v] : o.params)
    {
        require(!given.contains(id), "a setting given twice was accepted");
        given.add(id);
        require(std::isfinite(v), "a value that is not a finite number");
        if (id == "mode")
            require(v == 0.0 || v == 1.0 || v == 2.0, "a mode that is not 0, 1 or 2");
        if (id == "segments")
            require(v == std::floor(v), "a count of parts that is not whole");
        if (id == "follow" || id == "bypass")
            require(v == 0.0 || v == 1.0, "a switch that is not on or off");
    }
    // These options ask for no render, so the three file paths are required only past this point.
    if (o.help || o.version || o.demoDir.isNotEmpty())
        return 0;
    require(o.bassPath.isNotEmpty() && o.kickPath.isNotEmpty() && o.outPath.isNotEmpty(),
            "a render without its files");

    auto& p = setup->processor;
    if (tcli::Settings::checkRanges(p, o).failed())
        return 0;
    // Stays -1 when no preset is named, and apply receives it as it is.
    int presetIndex = -1;
    if (o.preset.isNotEmpty() && tcli::Settings::findPreset(o.preset, presetIndex).failed())
        return 0;
    require(presetIndex >= -1 && presetIndex < PresetTable::numPresets, "a preset that does not exist");

    // Ids are unique by the check above, so this holds exactly the values given, ready to compare
    // once they are applied.
    std::map<juce::String, double> last;
    for (const auto& [id, v] : o.params)
    {
        auto* param = p.apvts.getParameter(id);
        require(param != nullptr, "a value for a parameter that does not exist");
        require(inRange(*param, v), "a value outside its parameter's range passed the checks");
        last[id] = v;
    }

    // Into a fresh processor as a render does; every value given arrives, limited only to the steps.
    p.setStateInformation(setup->defaults.getData(), static_cast<int>(setup->defaults.getSize()));
    tcli::Settings::apply(p, o, presetIndex);
    for (const auto& [id, v] : last)
    {
        auto* param = p.apvts.getParameter(id);
        // The raw value is in the parameter's own units, not normalised to 0 to 1, so it compares
        // directly with the range.
        const float held = p.apvts.getRawParameterValue(id)->load();
        require(inRange(*param, held), "the processor holds a value outside the range");
        // The expected value takes the same trip through float and 0 to 1, and JUCE snaps it to
        // the parameter's step on the way back. That is why an exact comparison holds even for a
        // value given between two steps.
        require(held == param->convertFrom0to1(param->convertTo0to1(static_cast<float>(v))),
                "the processor holds another value than the one given");
    }
    return 0;
}
