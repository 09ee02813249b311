/*
 * Turns the raw arguments into a filled options record or one error sentence, and holds the help
 * text. Arguments go through decode first, which refuses text that is not UTF-8, and then through
 * parse, which walks the list once, normalises each option's spelling, stores its value and lastly
 * checks that the options make sense together. Plug-in settings are not applied here: they are
 * queued in params as pairs of name and number, in the order given. Parsing stops at the first
 * problem, so a caller has to look at error before using the options.
 */
#include "cli/CommandLine.h"

#include "plugin/StateCodec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tcli
{
namespace
{
// The lengths of these three tables are written out by hand where parse uses them (7, 2 and 3), so
// an added name is not recognised until its count is raised too. The names double as the IDs
// stored in params.
const char* const numericParams[] = {"threshold", "freq", "window", "shift", "smooth", "amount", "segments"};
const char* const switchParams[] = {"follow", "bypass"};
// The position in this list is the number stored for the mode: full is 0, rotation 1 and polarity
// 2. Reordering the names would change what a given --mode selects.
const char* const modeNames[] = {"full", "rotation", "polarity"};

// Well-formed UTF-8 only (the state reader's check): JUCE's own conversion looks at the bytes' combined
// value, not at each continuation byte, and reads past the end of a malformed sequence.
bool isUtf8(const char* text)
{
    const auto length = std::strlen(text);
    // The length is compared with the int limit first, because the check takes an int and a longer
    // text would be narrowed to a wrong length.
    return length <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
           StateCodec::isValidUtf8(reinterpret_cast<const unsigned char*>(text), static_cast<int>(length));
}

// The comparison is case-sensitive, so "--Freq" is an unknown option. count must not exceed the
// length of list, which carries no end marker.
bool isOneOf(const juce::String& name, const char* const* list, int count)
{
    for (int i = 0; i < count; ++i)
        if (name == list[i])
            return true;
    return false;
}
} // namespace

// Leaves value untouched on failure, so callers may preset it. Surrounding blanks are allowed, but
// a number followed by other text, such as "12ms", is refused.
bool CommandLine::parseNumber(const juce::String& text, double& value)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    const std::string s = trimmed.toStdString();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a leftover ERANGE
    // from an earlier call would make a good number fail.
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // Three separate refusals: end short of the last character means trailing text, ERANGE means a
    // number such as 1e999 that a double cannot hold, and the finite test stops "inf" and "nan",
    // which strtod accepts as valid input.
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

juce::Result CommandLine::decode(int argc, const char* const* argv, juce::StringArray& args)
{
    args.clear();
    // Starts at 1 to skip the program's name, so the number in the error sentence counts the
    // user's arguments from one. After a failure args holds the arguments before the bad one.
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
    auto& o = result.options;
    juce::StringArray seen;

    // Returns a copy of the outcome with the error set; options read before the problem are still
    // in it.
    auto fail = [&result](const juce::String& sentence)
    {
        result.error = sentence;
        return result;
    };

    for (int i = 0; i < args.size(); ++i)
    {
        juce::String flag = args[i];
        juce::String value;
        bool hasInlineValue = false;
        // Only the double-dash form is split, at the first "=", so a value may contain further
        // ones: "--report=a=b.json" gives the value "a=b.json". A short "-o=x" is not split and
        // ends as an unknown option.
        if (flag.startsWith("--") && flag.contains("="))
        {
            value = flag.fromFirstOccurrenceOf("=", false, false);
            flag = flag.upToFirstOccurrenceOf("=", false, false);
            hasInlineValue = true;
        }
        // Aliases are folded before the duplicate test, so "--out a -o b" is reported as -o given
        // twice.
        if (flag == "--out" || flag == "--output")
            flag = "-o";
        if (flag == "-h")
            flag = "--help";

        // A value such as "-30" does not arrive here as an option of its own, because the option
        // before it has already consumed it further down.
        if (!flag.startsWith("-"))
            return fail("Unexpected argument '" + flag +
                        "'; every input is given with an option such as --bass.");

        const juce::String name = flag.trimCharactersAtStart("-");
        const bool isSwitch = name == "learn" || name == "learn-optional" || name == "float" ||
                              name == "force" || name == "no-progress" || name == "help" || name == "version";
        const bool isParam =
            isOneOf(name, numericParams, 7) || isOneOf(name, switchParams, 2) || name == "mode";
        const bool takesValue = isParam || flag == "-o" || name == "bass" || name == "kick" ||
                                name == "report" || name == "plot" || name == "demo" || name == "preset" ||
                                name == "block";
        // Past this point a name is either a switch or takes a value, which lets the final else of
        // each chain below stand for the names not tested before it.
        if (!isSwitch && !takesValue)
            return fail("Unknown option " + flag + "; see tarnel-render --help.");

        // By name, so that "-amount" and "--amount" count as one option; several bass stems may share one
        // kick.
        if (seen.contains(name) && name != "bass")
            return fail(flag + " is given more than once.");
        seen.add(name);

        if (isSwitch)
        {
            if (hasInlineValue)
                return fail(flag + " takes no value.");
            if (name == "learn")
                o.learn = true;
            else if (name == "learn-optional")
                o.learn = o.learnOptional = true;
            else if (name == "float")
                o.floatOutput = true;
            else if (name == "force")
                o.force = true;
            else if (name == "no-progress")
                o.noProgress = true;
            else if (name == "help")
                o.help = true;
            else
                o.version = true;
            // A switch consumes nothing more, so the next argument is read as an option.
            continue;
        }

        if (!hasInlineValue)
        {
            if (i + 1 >= args.size())
                return fail(flag + " needs a value.");
            // Advances the loop's own index, so the value is taken whatever it looks like:
            // "--threshold -30" works, but "--kick --force" makes "--force" the kick's path.
            value = args[++i];
        }
        // Catches both "--report=" and an empty argument after the option. A value of blanks alone
        // passes this test.
        if (value.isEmpty())
            return fail(flag + " needs a value.");

        if (flag == "-o")
            o.outPath = value;
        else if (name == "bass")
        {
            // bassPath keeps the first stem, while bassPaths collects all of them in command-line
            // order.
            if (o.bassPaths.isEmpty())
                o.bassPath = value;
            o.bassPaths.add(value);
        }
        else if (name == "kick")
            o.kickPath = value;
        else if (name == "report")
            o.reportPath = value;
        else if (name == "plot")
            o.plotPath = value;
        else if (name == "demo")
            o.demoDir = value;
        else if (name == "preset")
            o.preset = value.trim();
        else if (name == "block")
        {
            double v = 0.0;
            // The range is tested on the double, before the cast, so a huge number is refused
            // instead of overflowing the int. "512.0" passes as a whole number; "512.5" and "0" do
            // not.
            if (!parseNumber(value, v) || v != std::floor(v) || v < minBlock || v > maxBlock)
                return fail("--block must be a whole number of samples from " + juce::String(minBlock) +
                            " to " + juce::String(maxBlock) + "; got '" + value + "'.");
            o.blockSize = static_cast<int>(v);
        }
        else if (name == "mode")
        {
            // Values are matched without regard to case or outer blanks, unlike option names, so
            // "Full" is accepted.
            const auto v = value.trim().toLowerCase();
            int index = -1;
            for (int m = 0; m < 3; ++m)
                if (v == modeNames[m])
                    index = m;
            if (index < 0)
                return fail("--mode takes full, rotation or polarity; got '" + value + "'.");
            o.params.emplace_back(name, double(index));
        }
        else if (isOneOf(name, switchParams, 2))
        {
            const auto v = value.trim().toLowerCase();
            if (v != "on" && v != "off")
                return fail(flag + " takes on or off; got '" + value + "'.");
            // Stored as a number like the other settings, so that params needs only one value
            // type.
            o.params.emplace_back(name, v == "on" ? 1.0 : 0.0);
        }
        else
        {
            // Only numericParams names get this far. The check here is for a finite number, and
            // for a whole one with segments; it does not compare the value with the ranges in the
            // usage text.
            double v = 0.0;
            if (!parseNumber(value, v))
                return fail(flag + " needs a number; got '" + value + "'.");
            if (name == "segments" && v != std::floor(v))
                return fail("--segments needs a whole number of parts; got '" + value + "'.");
            o.params.emplace_back(name, v);
        }
    }

    // Comes before the checks for missing files, so "--help" works alone. A malformed option
    // anywhere on the line still fails first.
    if (o.help || o.version)
        return result;

    // The demo needs no input paths, so it has to return before the checks below, which would
    // demand them. Learn is switched on even if --learn was not given.
    if (o.demoDir.isNotEmpty())
    {
        if (o.bassPath.isNotEmpty() || o.kickPath.isNotEmpty() || o.outPath.isNotEmpty())
            return fail("--demo makes its own kick, bass and output files; leave out --bass, --kick and -o.");
        o.learn = true;
        return result;
    }

    if (o.bassPath.isEmpty())
        return fail("Missing --bass: give the bass file to align (see tarnel-render --help).");
    if (o.kickPath.isEmpty())
        return fail("Missing --kick: give the kick file to align the bass to (see tarnel-render --help).");
    // Has to precede the general check for -o: with several stems the output is a folder, and the
    // next sentence would ask for a file.
    if (o.outPath.isEmpty() && o.bassPaths.size() > 1)
        return fail("Missing -o: give the folder to write the aligned stems to (see tarnel-render --help).");
    if (o.outPath.isEmpty())
        return fail("Missing -o: give the file to write the aligned bass to (see tarnel-render --help).");
    return result;
}

// The text is a fixed literal and takes nothing from the code. The limits of --block, the option
// names and the accepted modes are repeated in it by hand and have to be changed together with
// parse.
juce::String CommandLine::usage()
{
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
                        1 to 4 (default 4; 1 is one rotation per kick)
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
