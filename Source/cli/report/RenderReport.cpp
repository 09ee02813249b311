/*
 * Turns the stored results of a render into readable text and into JSON, and joins the reports of
 * several stems into one document. captureSettings() has to run before the writers, since it
 * stores the processor's parameters as a line for the text and as an object for the JSON.
 * textBody() and jsonMembers() produce the content of one report without a frame; text() and
 * json() add the version line or the braces, and the overloads that take a list repeat the same
 * pieces for each stem. summaryLine() serves both forms, so they state the result in the same
 * words.
 */
#include "cli/report/RenderReport.h"

#include "plugin/PresetTable.h"

#include <cmath>

namespace tcli
{
namespace
{
constexpr int jsonDigits = 8; // significant digits: enough for sample-exact times in long files

// Rounds to the nearest multiple of step, which must not be 0: 12.3456 with a step of 0.01 gives
// 12.35. It also drops the stray digits that a float shows once it is widened to double.
double rounded(double v, double step)
{
    return std::round(v / step) * step;
}

juce::String layoutName(int channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : juce::String(channels) + " channels";
}

// Adds the plus sign, for zero too; a minus comes with the number itself.
juce::String signedText(double v, int decimals)
{
    return (v >= 0.0 ? "+" : "") + juce::String(v, decimals);
}

// The position in this list is the value of the "mode" parameter, so the order must follow that
// parameter's.
const char* const modeNames[] = {"Full", "Rotation", "Polarity"};

/** The parameter's current real value (Mode as index, switches as 0 or 1). */
float value(const TarnelProcessor& processor, const char* id)
{
    auto* raw = processor.apvts.getRawParameterValue(id);
    // An id that the processor doesn't know reads as 0 instead of ending the report.
    return raw != nullptr ? raw->load() : 0.0f;
}

const char* modeName(const TarnelProcessor& processor)
{
    // The clamp keeps the index inside the three names whatever the parameter holds.
    return modeNames[juce::jlimit(0, 2, static_cast<int>(value(processor, "mode")))];
}

/** One line: "threshold -30.0 dB, freq 150 Hz, ..., mode Full, segments 3, follow on, bypass off". */
juce::String describe(const TarnelProcessor& processor)
{
    // Switches are stored as floats, so on and off are told apart at the midpoint.
    auto onOff = [&](const char* id) { return value(processor, id) > 0.5f ? "on" : "off"; };
    return "threshold " + juce::String(value(processor, "threshold"), 1) + " dB, freq " +
           juce::String(juce::roundToInt(value(processor, "freq"))) + " Hz, window " +
           juce::String(juce::roundToInt(value(processor, "window"))) + " ms, shift " +
           juce::String(value(processor, "shift"), 2) + " ms, smooth " +
           juce::String(value(processor, "smooth"), 1) + " ms, amount " +
           juce::String(juce::roundToInt(value(processor, "amount"))) + " %, mode " + modeName(processor) +
           ", segments " + juce::String(juce::roundToInt(value(processor, "segments"))) + ", follow " +
           onOff("follow") + ", bypass " + onOff("bypass");
}

juce::var stemVar(const RenderReport::Stem& s)
{
    // The object is reference counted, and the var returned at the end takes it over, so nothing
    // here deletes it.
    auto* o = new juce::DynamicObject();
    o->setProperty("path", s.path);
    o->setProperty("channels", s.channels);
    o->setProperty("sampleRate", s.sampleRate);
    o->setProperty("samples", s.length);
    // Uses the stem's own sample rate, which must not be 0.
    o->setProperty("seconds", rounded(double(s.length) / s.sampleRate, 0.001));
    return juce::var(o);
}
} // namespace

double RenderReport::seconds(std::int64_t samples) const
{
    // Kick onsets are converted with this as well, so they have to be counted at the bass's sample
    // rate.
    return double(samples) / bass.sampleRate;
}

void RenderReport::captureSettings(const TarnelProcessor& processor)
{
    // The line and the object are both taken here, from the same processor, and then kept; later
    // parameter changes don't reach the report.
    settingsLine = describe(processor);
    auto* o = new juce::DynamicObject();
    // Each value is rounded to the step that suits its parameter, so a threshold held as a float
    // doesn't show up in the JSON with a tail of digits.
    o->setProperty("threshold", rounded(value(processor, "threshold"), 0.1));
    o->setProperty("freq", rounded(value(processor, "freq"), 1.0));
    o->setProperty("window", rounded(value(processor, "window"), 1.0));
    o->setProperty("shift", rounded(value(processor, "shift"), 0.01));
    o->setProperty("smooth", rounded(value(processor, "smooth"), 0.1));
    o->setProperty("amount", rounded(value(processor, "amount"), 1.0));
    o->setProperty("mode", modeName(processor));
    o->setProperty("segments", juce::roundToInt(value(processor, "segments")));
    o->setProperty("follow", value(processor, "follow") > 0.5f);
    o->setProperty("bypass", value(processor, "bypass") > 0.5f);
    settings = juce::var(o);
}

juce::String RenderReport::summaryLine() const
{
    int analysed = 0;
    for (const auto& k : kicks)
        analysed += k.analysed ? 1 : 0;
    juce::String s = juce::String(int(kicks.size())) + (kicks.size() == 1 ? " kick" : " kicks");
    // Mentions the analysed kicks only when some were left out.
    if (analysed != int(kicks.size()))
        s << " (" << analysed << " analysed)";
    if (gainMeasured)
        s << ", low-end gain " << signedText(gainDb, 1) << " dB after the kicks";
    else
        s << ", no low-end gain measured (no kicks)";
    s << ", latency of " << latency << " samples compensated";
    const double audio = seconds(bass.length);
    s << ", " << juce::String(audio, 1) << " s rendered in " << juce::String(renderSeconds, 2) << " s";
    // Guards the division when no render time was stored. 180 s of audio rendered in 1.5 s reads
    // "120 x real time".
    if (renderSeconds > 0.0)
        s << " (" << juce::String(juce::roundToInt(audio / renderSeconds)) << " x real time)";
    if (nonFinite > 0)
        s << "; " << nonFinite << " input samples that were not numbers were rendered as silence";
    // Float output keeps samples beyond full scale, so the count is reported as clipping only for
    // the other formats.
    if (overs > 0 && !floatOutput)
        s << "; " << overs << " samples beyond full scale were clipped (use --float to keep them)";
    return s;
}

juce::String RenderReport::text() const
{
    return "Tarnel " + juce::String(TARNEL_VERSION_STRING) + " offline render\n" + textBody();
}

// Leaves out the version line, so that the text for several stems can print this once per stem
// under a single heading.
juce::String RenderReport::textBody() const
{
    juce::String t;
    auto stemLine = [this](const char* label, const Stem& s)
    {
        return juce::String(label) + s.path + " (" + layoutName(s.channels) + ", " +
               juce::String(s.sampleRate, 0) + " Hz, " + juce::String(double(s.length) / s.sampleRate, 3) +
               " s)\n";
    };
    t << stemLine("bass      ", bass);
    auto kickLine = stemLine("kick      ", kick);
    // stemLine() ends with a newline; trimEnd() takes it off so that the note lands on the same
    // line, and the note brings its own. Equal lengths get no note.
    if (kick.length < bass.length)
        kickLine = kickLine.trimEnd() + ", padded with silence to the bass's length\n";
    else if (kick.length > bass.length)
        kickLine = kickLine.trimEnd() + ", cut to the bass's length\n";
    t << kickLine;
    // The channel layout is the bass's, as the output has the bass's channels.
    t << "output    " << outputPath << " (" << outputFormat << ", " << layoutName(bass.channels) << ")\n";
    // Counted from 0 inside and from 1 for the reader; a negative index means that no preset was
    // chosen.
    if (presetIndex >= 0)
        t << "preset    " << (presetIndex + 1) << " \"" << PresetTable::preset(presetIndex)->name << "\"\n";
    if (plotPath.isNotEmpty())
        t << "plot      " << plotPath << "\n";
    if (learnRan)
    {
        t << "learn     ";
        // The found values are printed only for a valid result; otherwise the stored message
        // explains why there are none.
        if (learn.valid)
        {
            t << learn.kicks << " kicks in " << juce::String(learnSeconds, 1) << " s from "
              << juce::String(learnFromSeconds, 3) << " s: threshold " << juce::String(learn.thresholdDb, 0)
              << " dB, focus " << juce::String(learn.focusHz, 0) << " Hz, window "
              << juce::String(learn.windowMs, 0) << " ms, max shift " << juce::String(learn.maxShiftMs, 1)
              << " ms, segments " << learn.segments;
            if (learn.regionFound)
            {
                t << "; kick and bass fight most " << juce::String(learn.regionFromMs, 0) << "-"
                  << juce::String(learn.regionToMs, 0) << " ms after the kick";
                // A region can be known without a frequency, in which case regionHz is not above 0
                // and the phrase is left out.
                if (learn.regionHz > 0.0)
                    t << ", at " << juce::String(learn.regionHz, 0) << " Hz";
            }
            if (!learnKept.isEmpty())
                t << " (kept from the command line: " << learnKept.joinIntoString(", ") << ")";
        }
        else
            t << "failed: " << learn.message << " Settings left as they were.";
        t << "\n";
    }
    t << "settings  " << settingsLine << "\n";
    bool anyParts = false;
    // Looks through all kicks first, because the heading comes before the rows and names the parts
    // column only if a row will fill it.
    for (const auto& k : kicks)
        anyParts = anyParts || (k.analysed && k.parts > 1);
    t << "kicks     "
      << (kicks.empty() ? "none detected"
                        : juce::String("time (s)   rotation (deg)   shift (ms)") +
                              (anyParts ? "   parts: from (ms) rotation (deg)" : ""))
      << "\n";
    for (const auto& k : kicks)
    {
        // The widths line the numbers up under the right ends of the headings: 10 for "kicks     "
        // plus 8 for "time (s)" make 18, then 17 and 13 for the next two with their gaps. A
        // changed heading needs its width changed as well.
        const auto time = juce::String(seconds(std::max<std::int64_t>(0, k.onset)), 3).paddedLeft(' ', 18);
        if (k.analysed)
        {
            t << time << juce::String(k.rotationDeg, 1).paddedLeft(' ', 17)
              << juce::String(k.shiftMs, 2).paddedLeft(' ', 13);
            // A single part would only repeat the row, so the list appears from two parts up and
            // then starts with part 0.
            if (k.parts > 1)
            {
                t << "  ";
                for (int p = 0; p < k.parts; ++p)
                    t << "  " << juce::String(k.partFromMs[static_cast<std::size_t>(p)], 1) << ": "
                      << juce::String(k.partDeg[static_cast<std::size_t>(p)], 1);
            }
            t << "\n";
        }
        else
            t << time << "     not analysed\n";
    }
    t << "summary   " << summaryLine() << "\n";
    return t;
}

juce::String RenderReport::json() const
{
    return "{\n" + jsonMembers("  ") + "}\n";
}

// Returns the members without the outer braces and without a comma after the last one, so that
// json() and the list overload can each put their own frame around them.
juce::String RenderReport::jsonMembers(const juce::String& indent) const
{
    auto* out = new juce::DynamicObject();
    out->setProperty("path", outputPath);
    out->setProperty("format", outputFormat);
    out->setProperty("channels", bass.channels);
    out->setProperty("latencySamples", latency);

    // Stays void when learning didn't run, which JSON writes as null; the preset and the plot
    // below work the same way.
    juce::var learnVar;
    if (learnRan)
    {
        auto* l = new juce::DynamicObject();
        l->setProperty("valid", learn.valid);
        l->setProperty("message", juce::String(learn.message));
        l->setProperty("fromSeconds", rounded(learnFromSeconds, 0.001));
        l->setProperty("seconds", rounded(learnSeconds, 0.001));
        // A failed run keeps its message and times but gets no values, so a reader can't mistake
        // leftovers for results.
        if (learn.valid)
        {
            l->setProperty("thresholdDb", learn.thresholdDb);
            l->setProperty("focusHz", learn.focusHz);
            l->setProperty("windowMs", learn.windowMs);
            l->setProperty("maxShiftMs", learn.maxShiftMs);
            l->setProperty("segments", learn.segments);
            l->setProperty("kicks", learn.kicks);
            l->setProperty("regionFound", learn.regionFound);
            l->setProperty("regionFromMs", learn.regionFromMs);
            l->setProperty("regionToMs", learn.regionToMs);
            l->setProperty("regionHz", learn.regionHz);
            juce::Array<juce::var> kept;
            for (const auto& k : learnKept)
                kept.add(k);
            l->setProperty("keptFromCommandLine", kept);
        }
        learnVar = juce::var(l);
    }

    int analysed = 0;
    for (const auto& k : kicks)
        analysed += k.analysed ? 1 : 0;
    auto* summary = new juce::DynamicObject();
    summary->setProperty("kicks", int(kicks.size()));
    summary->setProperty("analysed", analysed);
    // Null rather than 0, so that "not measured" and "no change" stay distinct.
    summary->setProperty("lowEndGainDb", gainMeasured ? juce::var(rounded(gainDb, 0.01)) : juce::var());
    // The same rule as in summaryLine(): with float output nothing was clipped, whatever overs
    // says.
    summary->setProperty("clippedSamples", floatOutput ? juce::int64(0) : overs);
    summary->setProperty("nonFiniteInputSamples", nonFinite);
    summary->setProperty("renderSeconds", rounded(renderSeconds, 0.001));
    summary->setProperty("text", summaryLine());

    juce::var plotVar;
    if (plotPath.isNotEmpty())
    {
        auto* p = new juce::DynamicObject();
        p->setProperty("path", plotPath);
        // Judged by the extension, with upper and lower case treated alike, which is also how
        // RenderPlot::isSvg() decides.
        p->setProperty("format", plotPath.endsWithIgnoreCase(".svg") ? "SVG" : "PNG");
        plotVar = juce::var(p);
    }

    juce::var presetVar;
    if (presetIndex >= 0)
    {
        auto* p = new juce::DynamicObject();
        p->setProperty("number", presetIndex + 1);
        p->setProperty("name", juce::String(PresetTable::preset(presetIndex)->name));
        presetVar = juce::var(p);
    }

    // The order here is the order in the file; kicks and summary follow by hand because they have
    // a layout of their own.
    const std::pair<const char*, juce::var> members[] = {
        {"version", juce::String(TARNEL_VERSION_STRING)},
        {"bass", stemVar(bass)},
        {"kick", stemVar(kick)},
        {"output", juce::var(out)},
        {"preset", presetVar},
        {"learn", learnVar},
        {"settings", settings},
        {"plot", plotVar},
    };

    // One member per line and one line per kick: readable, and easy to grep or diff.
    juce::String j;
    for (const auto& [name, value] : members)
        j << indent << "\"" << name << "\": " << juce::JSON::toString(value, true, jsonDigits) << ",\n";
    j << indent << "\"kicks\": [";
    for (size_t i = 0; i < kicks.size(); ++i)
    {
        const auto& k = kicks[i];
        auto* o = new juce::DynamicObject();
        o->setProperty("time", rounded(seconds(std::max<std::int64_t>(0, k.onset)), 0.0001));
        // A kick that was not analysed keeps its place in the list with null for its correction,
        // so that the list still holds one entry per detected kick.
        o->setProperty("rotationDeg", k.analysed ? juce::var(rounded(k.rotationDeg, 0.01)) : juce::var());
        o->setProperty("shiftMs", k.analysed ? juce::var(rounded(k.shiftMs, 0.001)) : juce::var());
        // Every part of the kick's window: where it begins (ms after the onset) and its rotation.
        juce::var parts;
        if (k.analysed)
        {
            juce::Array<juce::var> list;
            for (int p = 0; p < k.parts; ++p)
            {
                auto* part = new juce::DynamicObject();
                part->setProperty("fromMs", rounded(k.partFromMs[static_cast<std::size_t>(p)], 0.01));
                part->setProperty("rotationDeg", rounded(k.partDeg[static_cast<std::size_t>(p)], 0.01));
                list.add(juce::var(part));
            }
            parts = list;
        }
        o->setProperty("parts", parts);
        // kickGains runs parallel to kicks but may be shorter; the size check comes first and
        // protects the access after it.
        const bool measured = i < kickGains.size() && kickGains[i].measured();
        o->setProperty("lowEndGainDb",
                       measured ? juce::var(rounded(kickGains[i].gainDb(), 0.01)) : juce::var());
        // The comma goes before each kick but the first, so none is left dangling after the last,
        // which JSON forbids.
        j << (i == 0 ? "\n" : ",\n") << indent << "  "
          << juce::JSON::toString(juce::var(o), true, jsonDigits);
    }
    // Without kicks the bracket closes on the same line, as "[],"; otherwise it gets a line of its
    // own.
    j << (kicks.empty() ? "],\n" : "\n" + indent + "],\n");
    j << indent << "\"summary\": " << juce::JSON::toString(juce::var(summary), true, jsonDigits) << "\n";
    return j;
}

namespace
{
// Shared by the text and the JSON for several stems, so that both close with the same sentence.
juce::String stemsSummary(std::size_t stems, double seconds, int threads)
{
    return juce::String(int(stems)) + " stems rendered in " + juce::String(seconds, 2) + " s on " +
           juce::String(threads) + (threads == 1 ? " thread" : " threads");
}
} // namespace

juce::String RenderReport::text(const std::vector<const RenderReport*>& reports,
                                const juce::StringArray& names, double seconds, int threads)
{
    juce::String t;
    t << "Tarnel " << TARNEL_VERSION_STRING << " offline render of " << int(reports.size())
      << " bass stems against one kick\n";
    for (std::size_t i = 0; i < reports.size(); ++i)
        t << (i > 0 ? "\n" : "") << "stem      " << names[int(i)] << "\n" << reports[i]->textBody();
    t << "\nstems     " << stemsSummary(reports.size(), seconds, threads) << "\n";
    return t;
}

juce::String RenderReport::json(const std::vector<const RenderReport*>& reports,
                                const juce::StringArray& names, const juce::String& folder, double seconds,
                                int threads)
{
    auto* summary = new juce::DynamicObject();
    summary->setProperty("stems", int(reports.size()));
    summary->setProperty("threads", threads);
    summary->setProperty("renderSeconds", rounded(seconds, 0.001));
    summary->setProperty("text", stemsSummary(reports.size(), seconds, threads));

    juce::String j = "{\n";
    j << "  \"version\": " << juce::JSON::toString(juce::String(TARNEL_VERSION_STRING)) << ",\n";
    // The stems were rendered against one kick, so the first report's copy stands for all; with no
    // reports the member is left out.
    if (!reports.empty())
        j << "  \"kick\": " << juce::JSON::toString(stemVar(reports.front()->kick), true, jsonDigits)
          << ",\n";
    j << "  \"outputFolder\": " << juce::JSON::toString(folder) << ",\n";
    j << "  \"stems\": [";
    for (std::size_t i = 0; i < reports.size(); ++i)
        j << (i == 0 ? "\n" : ",\n") << "    {\n      \"name\": " << juce::JSON::toString(names[int(i)])
          << ",\n"
          << reports[i]->jsonMembers("      ") << "    }";
    j << (reports.empty() ? "],\n" : "\n  ],\n");
    j << "  \"summary\": " << juce::JSON::toString(juce::var(summary), true, jsonDigits) << "\n}\n";
    return j;
}

} // namespace tcli
