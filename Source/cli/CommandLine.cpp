/*
 * Reads the program's arguments in three stages: decode turns argv into text, parse walks that
 * text from left to right, and missingInput judges the finished options as a whole. Each flag is
 * looked up in one table, whose row says whether a value follows and which small handler stores
 * it. The plug-in's number, choice and on/off settings go into params as name and number pairs,
 * while paths, switches and the block size have fields of their own. The first mistake ends the
 * reading, and its sentence travels back in Outcome::error.
 */
#include "cli/CommandLine.h"

#include "text/TextChecks.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tcli
{
namespace
{
// The position in this list is the number stored for the mode, so the order carries meaning;
// mode() walks exactly these three entries.
const char* const modeNames[] = {"full", "rotation", "polarity"};

// Well-formed UTF-8 only (the check every reader of outside text makes): JUCE's own conversion looks at the
// bytes' combined value, not at each continuation byte, and reads past the end of a malformed sequence.
bool isUtf8(const char* text)
{
    const auto length = std::strlen(text);
    // The length test comes first because the check takes an int: a longer text is refused before
    // the cast could change its length.
    return length <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
           TextChecks::isValidUtf8(reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
}

/** One option as given: the flag as typed (after the aliases), its name without dashes, and its value. */
struct Given
{
    // All three refer to locals of parse and are valid for the one handler call, so a handler
    // copies what it wants to keep. The flag serves the error sentences, the name is the key
    // stored in params.
    const juce::String& flag;
    const juce::String& name;
    const juce::String& value;
};

/** What an option does with what was given: an error sentence, or empty. */
using Apply = juce::String (*)(RenderOptions&, const Given&);

struct Option
{
    const char* name; // without dashes; "-o" only as exactly that
    bool takesValue;
    // A plain function pointer; the templates below take the target field as a template argument,
    // so they need no captured state and fit here.
    Apply apply;
};

// Stores a number under the option's name without judging its range, which needs the plug-in's
// parameters and is checked later by Settings::checkRanges. "--threshold -30" adds {"threshold",
// -30.0}.
juce::String number(RenderOptions& o, const Given& g)
{
    double v = 0.0;
    if (!CommandLine::parseNumber(g.value, v))
        return g.flag + " needs a number; got '" + g.value + "'.";
    // Compares the value with its floor, so "2" and "2.0" pass while "2.5" is refused.
    if (g.name == "segments" && v != std::floor(v))
        return "--segments needs a whole number of parts; got '" + g.value + "'.";
    o.params.emplace_back(g.name, v);
    return {};
}

// Stores the switch as 1.0 or 0.0, so that it can share the list of numeric settings; case and
// surrounding spaces do not matter.
juce::String onOff(RenderOptions& o, const Given& g)
{
    const auto v = g.value.trim().toLowerCase();
    if (v != "on" && v != "off")
        return g.flag + " takes on or off; got '" + g.value + "'.";
    o.params.emplace_back(g.name, v == "on" ? 1.0 : 0.0);
    return {};
}

// Turns the mode's name into its position in modeNames: "Rotation" is lowered to "rotation",
// matches entry 1 and is stored as 1.0.
juce::String mode(RenderOptions& o, const Given& g)
{
    const auto v = g.value.trim().toLowerCase();
    int index = -1;
    for (int m = 0; m < 3; ++m)
        if (v == modeNames[m])
            index = m;
    if (index < 0)
        return "--mode takes full, rotation or polarity; got '" + g.value + "'.";
    o.params.emplace_back(g.name, double(index));
    return {};
}

// Whole numbers from minBlock to maxBlock, both included: 65536 passes, 65537 and 512.5 do not.
// The range is tested on the double, before the conversion to int, so the cast cannot overflow or
// drop a fraction.
juce::String block(RenderOptions& o, const Given& g)
{
    double v = 0.0;
    if (!CommandLine::parseNumber(g.value, v) || v != std::floor(v) || v < CommandLine::minBlock ||
        v > CommandLine::maxBlock)
        return "--block must be a whole number of samples from " + juce::String(CommandLine::minBlock) +
               " to " + juce::String(CommandLine::maxBlock) + "; got '" + g.value + "'.";
    o.blockSize = static_cast<int>(v);
    return {};
}

// Keeps the first stem in bassPath as well as in the list. A single render reads bassPath, while
// the size of bassPaths tells a batch from a single stem: after two --bass options bassPath holds
// the first and bassPaths both.
juce::String bass(RenderOptions& o, const Given& g)
{
    if (o.bassPaths.isEmpty())
        o.bassPath = g.value;
    o.bassPaths.add(g.value);
    return {};
}

/** A text option: keeps its value as given. */
template <juce::String RenderOptions::*field> juce::String text(RenderOptions& o, const Given& g)
{
    o.*field = g.value;
    return {};
}

/** A switch: sets its flag. */
template <bool RenderOptions::*field> juce::String on(RenderOptions& o, const Given&)
{
    o.*field = true;
    return {};
}

// Sets both flags because RenderApp runs Learn on learn alone; learnOptional merely turns a failed
// analysis into a warning.
juce::String learnOptional(RenderOptions& o, const Given&)
{
    o.learn = o.learnOptional = true;
    return {};
}

juce::String preset(RenderOptions& o, const Given& g)
{
    // Number or name is not decided here; Settings::findPreset resolves the text later.
    o.preset = g.value.trim();
    return {};
}

/** The options, in the order of the help text. */
const Option optionTable[] = {
    {"-o", true, text<&RenderOptions::outPath>},
    {"float", false, on<&RenderOptions::floatOutput>},
    {"force", false, on<&RenderOptions::force>},
    {"report", true, text<&RenderOptions::reportPath>},
    {"plot", true, text<&RenderOptions::plotPath>},
    {"bass", true, bass},
    {"kick", true, text<&RenderOptions::kickPath>},
    {"threshold", true, number},
    {"freq", true, number},
    {"window", true, number},
    {"shift", true, number},
    {"smooth", true, number},
    {"amount", true, number},
    {"mode", true, mode},
    {"segments", true, number},
    {"follow", true, onOff},
    {"bypass", true, onOff},
    {"preset", true, preset},
    {"learn", false, on<&RenderOptions::learn>},
    {"learn-optional", false, learnOptional},
    {"block", true, block},
    {"no-progress", false, on<&RenderOptions::noProgress>},
    {"demo", true, text<&RenderOptions::demoDir>},
    {"help", false, on<&RenderOptions::help>},
    {"version", false, on<&RenderOptions::version>},
};

// Exact, case-sensitive search. The result points into the static table, so it stays valid;
// nullptr means that no such option exists.
const Option* findOption(const juce::String& key)
{
    for (const auto& option : optionTable)
        if (key == option.name)
            return &option;
    return nullptr;
}

/** What a complete command line lacks once every option is read: a sentence, or empty. --demo brings its
    own files and implies --learn. */
juce::String missingInput(RenderOptions& o)
{
    // Help and version need no files, so they pass before anything is found missing.
    if (o.help || o.version)
        return {};
    if (o.demoDir.isNotEmpty())
    {
        // Looking at bassPath is enough to notice any --bass, since the first one fills it.
        // --report and --plot stay allowed, and the demo then uses the paths given.
        if (o.bassPath.isNotEmpty() || o.kickPath.isNotEmpty() || o.outPath.isNotEmpty())
            return "--demo makes its own kick, bass and output files; leave out --bass, --kick and -o.";
        o.learn = true;
        return {};
    }
    if (o.bassPath.isEmpty())
        return "Missing --bass: give the bass file to align (see tarnel-render --help).";
    if (o.kickPath.isEmpty())
        return "Missing --kick: give the kick file to align the bass to (see tarnel-render --help).";
    // Has to come before the general test for a missing -o, which would otherwise ask for a file
    // where several stems need a folder.
    if (o.outPath.isEmpty() && o.bassPaths.size() > 1)
        return "Missing -o: give the folder to write the aligned stems to (see tarnel-render --help).";
    if (o.outPath.isEmpty())
        return "Missing -o: give the file to write the aligned bass to (see tarnel-render --help).";
    return {};
}

// Puts the sentence into the result and hands it back, so that parse can leave in one statement.
// Options read up to then remain in the result; a non-empty error is what marks it as failed.
CommandLine::Outcome failed(CommandLine::Outcome& result, const juce::String& sentence)
{
    result.error = sentence;
    return result;
}
} // namespace

// Lets strtod read as far as it can and then demands that it reached the end of the trimmed text:
// "12abc" stops after "12" and is refused. On failure value keeps what it held.
bool CommandLine::parseNumber(const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    const std::string s = trimmed.toStdString();
    char* end = nullptr;
    // strtod leaves errno alone when it succeeds, so an ERANGE from an earlier call would
    // otherwise make a good number look out of range.
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // The last two tests refuse what strtod reads to the end but cannot be used: "1e400" sets
    // ERANGE, and "inf" and "nan" are not finite.
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

juce::Result CommandLine::decode(int argc, const char* const* argv, juce::StringArray& args)
{
    args.clear();
    // Starts at 1 to skip the program's name, so the number in the error sentence counts the
    // arguments as the user typed them. After a failure args holds those before the bad one.
    for (int i = 1; i < argc; ++i)
    {
        if (!isUtf8(argv[i]))
            return juce::Result::fail("Argument " + juce::String(i) +
                                      " is not UTF-8 text; give file names and values in UTF-8.");
        args.add(juce::String::fromUTF8(argv[i]));
    }
    return juce::Result::ok();
}

CommandLine::Outcome CommandLine::parse(const juce::StringArray& args)
{
    Outcome result;
    juce::StringArray seen;
    for (int i = 0; i < args.size(); ++i)
    {
        juce::String flag = args[i];
        juce::String value;
        bool hasInlineValue = false;
        // Splits at the first "=" only, so "--plot=a=b.png" gives the value "a=b.png". A single
        // dash is not split: "-o=x.wav" stays whole and ends as an unknown option.
        if (flag.startsWith("--") && flag.contains("="))
        {
            value = flag.fromFirstOccurrenceOf("=", false, false);
            flag = flag.upToFirstOccurrenceOf("=", false, false);
            hasInlineValue = true;
        }
        // The aliases are resolved after the split, so that "--output=x.wav" becomes "-o" with the
        // value "x.wav".
        if (flag == "--out" || flag == "--output")
            flag = "-o";
        if (flag == "-h")
            flag = "--help";

        if (!flag.startsWith("-"))
            return failed(result, "Unexpected argument '" + flag +
                                      "'; every input is given with an option such as --bass.");
        const juce::String name = flag.trimCharactersAtStart("-");
        // "-o" is looked up with its dash and everything else without, so "--o" searches for "o"
        // and finds nothing.
        const Option* option = findOption(flag == "-o" ? flag : name);
        if (option == nullptr)
            return failed(result, "Unknown option " + flag + "; see tarnel-render --help.");

        // By name, so that "-amount" and "--amount" count as one option; several bass stems may share one
        // kick.
        if (seen.contains(name) && name != "bass")
            return failed(result, flag + " is given more than once.");
        // "-o", "--out" and "--output" all arrive here as "o", so two of them together count as a
        // repeat.
        seen.add(name);

        if (!option->takesValue)
        {
            // Tested by the flag and not by the value, so that "--force=" with nothing after the
            // sign is refused too.
            if (hasInlineValue)
                return failed(result, flag + " takes no value.");
        }
        else
        {
            if (!hasInlineValue)
            {
                if (i + 1 >= args.size())
                    return failed(result, flag + " needs a value.");
                // Steps over the next argument, so the loop does not read it as an option. Its
                // first character is not looked at, which lets "--threshold -30" through.
                value = args[++i];
            }
            // Covers both "--kick=" and an empty argument after "--kick".
            if (value.isEmpty())
                return failed(result, flag + " needs a value.");
        }
        if (const auto error = option->apply(result.options, {flag, name, value}); error.isNotEmpty())
            return failed(result, error);
    }
    // Waits until the loop is done, because options may come in any order.
    if (const auto error = missingInput(result.options); error.isNotEmpty())
        return failed(result, error);
    return result;
}

juce::String CommandLine::usage()
{
    // The ranges and defaults are typed into this text, not taken from the constants; a change to
    // minBlock or maxBlock has to be repeated here. The raw string ends at the first closing
    // bracket followed by a double quote, so the text must not contain that pair.
    return R"(Usage: tarnel-render --bass BASS --kick KICK -o OUT [options]
       tarnel-render --bass BASS --bass BASS2 ... --kick KICK -o OUTDIR [options]
       tarnel-render --demo OUTDIR

Aligns the phase of a bass stem to a kick stem with the Tarnel plug-in, offline. OUT is time-aligned
with BASS (the plug-in's latency is compensated) and has its length and channel count.
Inputs: WAV, AIFF, FLAC or Ogg Vorbis, mono or stereo, both at the same sample rate. A kick shorter
than the bass is padded with silence, a longer one is cut.

Several stems: with --bass given more than once, every stem is rendered against the one kick by a
processor of its own (the same settings, or a Learn of its own with --learn), in parallel on the
available cores, and written to OUTDIR/STEM-aligned.wav, STEM being the stem's file name without its
extension; each file equals a render of that stem alone. The stems must be of one length and at the
kick's rate. OUTDIR is created if it is missing. The report has one section per stem, and --plot
FILE.png draws one picture per stem, FILE-STEM.png.

Output:
  -o, --output FILE     .wav (24-bit, default), .aif/.aiff (24-bit), .flac (24-bit) or .ogg
  --float               write a 32-bit float WAV
  --force               overwrite an existing output, report or plot file (regular files only)
  --report FILE.json    also write the report as JSON
  --plot FILE.png       also draw the render (.png, or .svg by the name): rotation and shift per
                        kick, the low-end gain after each kick, and the low band of kick and bass
                        before and after for the kicks with the largest and the smallest gain

Settings (defaults as in the plug-in):
  --threshold DB        kick threshold, -60 to 0 (default -30)
  --freq HZ             Focus Freq, 60 to 300 (default 150)
  --window MS           analysis window, 20 to 120 (default 100)
  --shift MS            Max Shift, 0 to 5 (default 2)
  --smooth MS           crossfade, 0.5 to 10 (default 6)
  --amount PERCENT      0 to 100 (default 100)
  --mode full|rotation|polarity
  --segments N          parts of the window after each kick, each with its own rotation,
                        1 to 4 (default 2; 1 is one rotation per kick)
  --follow on|off       Note Follow (default on)
  --bypass on|off       plug-in bypass (default off)
  --preset N|NAME       factory preset 1 to 5, applied before the other settings
  --learn               learn Threshold, Focus, Window, Max Shift and Segments from the first 20 s;
                        values given explicitly on the command line are kept
  --learn-optional      like --learn, but a failed Learn only warns

Processing:
  --block N             host block size, 1 to 65536 (default 512)
  --no-progress         no progress bar on stderr

  --demo OUTDIR         synthesise a kick and bass loop, render it with --learn and write
                        demo-kick.wav, demo-bass.wav, demo-bass-aligned.wav, demo-report.json
                        and demo-plot.png
  --help, --version

Exit status: 0 done, 1 the render failed (bad input, output or Learn), 2 bad command line,
130 interrupted. Errors are one sentence on stderr; no partial output file is ever left behind.
)";
}

} // namespace tcli
