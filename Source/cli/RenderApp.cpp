/*
 * Drives the whole program, from the arguments to the exit status. run chooses between help,
 * version, demo and render; render hands several stems to StemBatch and takes a single one through
 * the steps of OneStem. Those steps share the struct's members: an earlier step fills what a later
 * one reads, so their order is fixed. Audio, report and plot are written to temporary files and
 * put in place at the very end. The demo writes its two input files and then calls render like any
 * other run.
 */
#include "cli/RenderApp.h"

#include "cli/CommandLine.h"
#include "cli/DemoLoop.h"
#include "cli/LearnStep.h"
#include "cli/ProgressBar.h"
#include "cli/Renderer.h"
#include "cli/Settings.h"
#include "cli/StemBatch.h"
#include "cli/files/OutputFile.h"
#include "cli/files/StemFile.h"
#include "cli/report/RenderPlot.h"
#include "cli/report/RenderReport.h"

#include <memory>
#include <optional>

namespace tcli
{
namespace
{
// Relative paths start at the working directory, absolute ones are kept. An empty path would not
// come out as an empty File, which is why the constructor below tests the report and plot paths
// before calling this.
juce::File fileFromArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path.trim());
}

// Writes one channel with the float option off. Leaving early skips commit, and the OutputFile's
// destructor then removes the temporary file.
juce::Result writeMono(const juce::File& file, const std::vector<float>& samples, double rate)
{
    OutputFile f;
    auto r = f.openAudio(file, rate, 1, false, static_cast<juce::int64>(samples.size()));
    if (r.failed())
        return r;
    const float* channels[] = {samples.data()};
    if (!f.audio().writeFromFloatArrays(channels, 1, static_cast<int>(samples.size())))
        return juce::Result::fail("Writing " + file.getFullPathName() + " failed (is the disk full?).");
    return f.commit();
}

using Stop = RenderApp::Stop;
using Step = std::optional<Stop>;

/** One bass stem against one kick, from the command line to the committed files, in the order
    RenderApp::render takes the steps. Each step either carries on (an empty Step) or says why the run
    stops; command-line mistakes come first, before any file is touched. */
struct OneStem
{
    // A reference, so the options must outlive the stem; render's own parameter does.
    const RenderOptions& options;
    std::unique_ptr<TarnelProcessor> processor = std::make_unique<TarnelProcessor>();
    // Stays -1 when no preset is asked for, and is passed on in that form to Settings::apply and
    // the report.
    int presetIndex = -1;
    // An empty File for the report or the plot means that it was not asked for; the later steps
    // test for exactly that.
    juce::File bassFile, kickFile, outFile, reportFile, plotFile;
    // Filled in checkCommandLine and read in pieces: the format there, the target in checkOutputs,
    // the description in applySettings.
    OutputFile::AudioPlan audio;
    juce::AudioFormatManager formats;
    StemFile bass, kick;
    RenderReport report;
    // The outputs: a render writes temporary files, which replace the targets only when complete.
    OutputFile output, json, plot;
    // Declared last and so destroyed first, while the processor it was built on still exists. It
    // is kept after the render because finishAndCommit draws the plot from its measurements.
    std::unique_ptr<Renderer> renderer;

    explicit OneStem(const RenderOptions& o)
        : options(o), bassFile(fileFromArgument(o.bassPath)), kickFile(fileFromArgument(o.kickPath)),
          outFile(fileFromArgument(o.outPath)),
          reportFile(o.reportPath.isNotEmpty() ? fileFromArgument(o.reportPath) : juce::File()),
          plotFile(o.plotPath.isNotEmpty() ? fileFromArgument(o.plotPath) : juce::File())
    {
        formats.registerBasicFormats();
    }

    /** Ranges, preset and the names of the outputs (exit 2). The output is planned here in full; whether
        its target may be written is reported after the inputs, as checkOutputs' first finding. */
    Step checkCommandLine()
    {
        if (auto r = Settings::checkRanges(*processor, options); r.failed())
            return Stop::of(r, RenderApp::exitUsage);
        if (options.preset.isNotEmpty())
            if (auto r = Settings::findPreset(options.preset, presetIndex); r.failed())
                return Stop::of(r, RenderApp::exitUsage);
        // Yields two findings: a wrong format is a mistake on the command line and stops at once,
        // while a target that may not be written waits in the plan until the inputs have been
        // opened.
        audio = OutputFile::planAudio(outFile, options.floatOutput, {bassFile, kickFile}, options.force);
        if (audio.format.failed())
            return Stop::of(audio.format, RenderApp::exitUsage);
        if (plotFile != juce::File())
            if (auto r = RenderPlot::checkFormat(plotFile); r.failed())
                return Stop::of(r, RenderApp::exitUsage);
        return {};
    }

    /** Both stems open, at one rate. */
    Step openInputs()
    {
        if (auto r = bass.open(bassFile, "bass", formats); r.failed())
            return Stop::of(r, RenderApp::exitFailed);
        if (auto r = kick.open(kickFile, "kick", formats); r.failed())
            return Stop::of(r, RenderApp::exitFailed);
        // The rates must be equal to the last digit; 44100 against 48000 Hz stops here, before
        // Learn or the renderer see the files.
        if (bass.sampleRate() != kick.sampleRate())
            return Stop{"The bass file is at " + juce::String(bass.sampleRate()) +
                            " Hz but the kick file at " + juce::String(kick.sampleRate()) +
                            " Hz; convert one so that both have the same rate (nothing is resampled here).",
                        RenderApp::exitFailed};
        return {};
    }

    /** Outputs: never an input, never an existing file without --force, never one file for two things. */
    Step checkOutputs()
    {
        const juce::Array<juce::File> inputs{bassFile, kickFile};
        if (audio.target.failed())
            return Stop::of(audio.target, RenderApp::exitFailed);
        if (reportFile != juce::File())
        {
            // Names are compared directly because neither file has to exist yet, so checkTarget
            // could not notice the clash. The second rename would then replace the first file. A
            // clash counts as a usage error, a refused target as a failed run.
            if (reportFile == outFile)
                return Stop{"The report file and the output file are the same; choose another name.",
                            RenderApp::exitUsage};
            if (auto r = OutputFile::checkTarget(reportFile, inputs, options.force, "report file");
                r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        }
        if (plotFile != juce::File())
        {
            // Without a report its File is empty and cannot equal the plot's, so the second
            // comparison needs no extra test.
            if (plotFile == outFile || plotFile == reportFile)
                return Stop{"The plot file and the " +
                                juce::String(plotFile == outFile ? "output" : "report") +
                                " file are the same; choose another name.",
                            RenderApp::exitUsage};
            if (auto r = OutputFile::checkTarget(plotFile, inputs, options.force, "plot file"); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        }
        return {};
    }

    /** The channel layout, then the preset and the explicit values; the report's description of the run.
        Learn, for the values not given explicitly, comes next. */
    Step applySettings()
    {
        // The channel counts come from the opened files, so this step can run only after
        // openInputs.
        if (auto r = Renderer::setLayout(*processor, bass.channels(), kick.channels()); r.failed())
            return Stop::of(r, RenderApp::exitFailed);
        Settings::apply(*processor, options, presetIndex);

        report.bass = {bassFile.getFullPathName(), bass.channels(), bass.sampleRate(), bass.length()};
        report.kick = {kickFile.getFullPathName(), kick.channels(), kick.sampleRate(), kick.length()};
        report.outputPath = outFile.getFullPathName();
        report.outputFormat = audio.description;
        report.floatOutput = options.floatOutput;
        report.presetIndex = presetIndex;
        if (plotFile != juce::File())
            report.plotPath = plotFile.getFullPathName();
        return {};
    }

    /** The temporary files. The report's is opened before any audio is rendered too, so that a report that
        cannot be written stops the run before any audio exists. */
    Step openOutputs()
    {
        // Takes its rate, channel count and length from the bass, which the output has to match.
        if (auto r = output.openAudio(outFile, bass.sampleRate(), bass.channels(), options.floatOutput,
                                      bass.length());
            r.failed())
            return Stop::of(r, RenderApp::exitFailed);
        if (reportFile != juce::File())
            if (auto r = json.openText(reportFile); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        if (plotFile != juce::File())
            if (auto r = plot.openData(plotFile, "plot file"); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        return {};
    }

    /** Renders into the temporary audio file, with a progress bar on a terminal for long stems, and takes
        the renderer's findings into the report. */
    Step render(std::ostream& err, bool terminal, const std::atomic<bool>* cancel)
    {
        const double rate = bass.sampleRate();
        // The bar needs all three: a terminal, no --no-progress, and a stem longer than
        // progressMinSeconds.
        ProgressBar bar(err, terminal && !options.noProgress &&
                                 double(bass.length()) / rate > RenderApp::progressMinSeconds);
        renderer = std::make_unique<Renderer>(*processor, options.blockSize);
        // Snippets serve the picture alone, so they are requested just for a plot, and before run
        // starts to pass audio through.
        if (plotFile != juce::File())
            renderer->lowEnd().keepSnippets(RenderPlot::largestShown, RenderPlot::smallestShown);
        // The callback holds the local bar by reference, which is sound because it is used during
        // this call.
        const auto rendered = renderer->run(
            bass.reader(), kick.reader(), bass.length(), output.audio(), [&bar](double f) { bar.update(f); },
            cancel);
        // Comes before the test for failure, so that an error sentence starts on a cleared line.
        bar.finish();
        // A cancelled run also comes back as failed; asking the renderer separates the two, so
        // that an interruption gets its own exit code.
        if (rendered.failed())
            return Stop::of(rendered,
                            renderer->wasCancelled() ? RenderApp::exitInterrupted : RenderApp::exitFailed);

        // Taken over after success only. finishAndCommit builds the report's text, its JSON and
        // the picture from these fields.
        report.latency = renderer->latency();
        report.kicks = renderer->hits().kicks();
        report.kickGains = renderer->lowEnd().kickGains();
        report.gainMeasured = renderer->lowEnd().measured();
        report.gainDb = renderer->lowEnd().gainDb();
        report.overs = renderer->overs();
        report.nonFinite = renderer->nonFinite();
        return {};
    }

    /** Every file complete before any is put in place; only a failed rename of the report or the picture
        after the audio's can part them, and then the sentence says which one was written. The report's
        text goes to out once the audio is in place. */
    Step finishAndCommit(std::ostream& out)
    {
        // First pass: each file is finished while it is still temporary. A full disk or a similar
        // failure up to the first commit leaves the targets as they were.
        if (auto r = output.finish(); r.failed())
            return Stop::of(r, RenderApp::exitFailed);
        if (reportFile != juce::File())
        {
            json.text() << report.json();
            if (auto r = json.finish(); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        }
        if (plotFile != juce::File())
        {
            // Built from the finished report and the renderer's low-end data, so it has to follow
            // render; the file's name goes along to encode.
            const auto bytes = RenderPlot(RenderPlot::inputFrom(report, renderer->lowEnd())).encode(plotFile);
            plot.data().write(bytes.getData(), bytes.getSize());
            if (auto r = plot.finish(); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        }
        // Second pass: the audio goes first, so a failure here leaves report and plot uncommitted
        // as well.
        if (auto r = output.commit(); r.failed())
            return Stop::of(r, RenderApp::exitFailed);
        out << report.text().toStdString() << std::flush;
        const auto written = "The output file " + outFile.getFullPathName() + " was written, but the ";
        // A failed rename returns before the plot's turn, so the plot then stays uncommitted too.
        if (reportFile != juce::File())
            if (auto r = json.commit(); r.failed())
                return Stop{written + "report was not: " + r.getErrorMessage(), RenderApp::exitFailed};
        if (plotFile != juce::File())
            if (auto r = plot.commit(); r.failed())
                return Stop{written + "plot was not: " + r.getErrorMessage(), RenderApp::exitFailed};
        return {};
    }
};
} // namespace

// Prints the sentence under the program's name and returns the code unchanged, so that callers can
// write "return fail(...)".
int RenderApp::fail(const juce::String& sentence, int code)
{
    err << "tarnel-render: " << sentence.toStdString() << std::endl;
    return code;
}

// Turns raw arguments into text for the other run; text that cannot be decoded counts as a usage
// error.
int RenderApp::run(int argc, const char* const* argv)
{
    juce::StringArray args;
    if (auto r = CommandLine::decode(argc, argv, args); r.failed())
        return fail(r.getErrorMessage(), exitUsage);
    return run(args);
}

int RenderApp::run(const juce::StringArray& args)
{
    // A bare call is a mistake, so the usage goes to err with exitUsage; --help prints the same
    // text to out with exitOk.
    if (args.isEmpty())
    {
        err << CommandLine::usage().toStdString();
        return exitUsage;
    }
    const auto parsed = CommandLine::parse(args);
    if (parsed.error.isNotEmpty())
        return fail(parsed.error, exitUsage);
    // Reached only if the whole line was read without a mistake, so "--help --bogus" reports the
    // unknown option. Help wins when --version is given as well.
    if (parsed.options.help)
    {
        out << CommandLine::usage().toStdString();
        return exitOk;
    }
    if (parsed.options.version)
    {
        out << "tarnel-render " << TARNEL_VERSION_STRING << std::endl;
        return exitOk;
    }
    if (parsed.options.demoDir.isNotEmpty())
        return demo(parsed.options);
    return render(parsed.options);
}

int RenderApp::render(const RenderOptions& options)
{
    // The demo passes this test, because --demo refuses --bass and its list of stems is therefore
    // empty.
    if (options.bassPaths.size() > 1)
        return StemBatch(out, err, terminal, cancel).run(options);

    // Started before the checks, so renderSeconds includes opening the files and Learn, but not
    // finishing and committing the outputs.
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    OneStem stem(options);
    // The order matters: checkCommandLine makes the audio plan that checkOutputs reads, and
    // applySettings needs the opened files. The first step that returns a Stop ends the run.
    for (const auto step :
         {&OneStem::checkCommandLine, &OneStem::openInputs, &OneStem::checkOutputs, &OneStem::applySettings})
        if (const auto stop = (stem.*step)())
            return fail(stop->sentence, stop->code);

    // Placed after applySettings, because the analysis starts from the processor's current
    // settings, and before openOutputs, so that a failed Learn creates no temporary file.
    if (options.learn)
    {
        juce::String warning;
        if (auto r = LearnStep::forRender(*stem.processor, stem.bass.reader(), stem.kick.reader(),
                                          stem.bass.length(), options, {}, stem.report, warning);
            r.failed())
            return fail(r.getErrorMessage(), exitFailed);
        // A warning does not change the exit status; the render goes on with the settings already
        // applied.
        if (warning.isNotEmpty())
            err << "tarnel-render: warning: " << warning << std::endl;
    }
    // Has to follow Learn, or the report would show the settings from before the learned values
    // were written.
    stem.report.captureSettings(*stem.processor);

    if (const auto stop = stem.openOutputs())
        return fail(stop->sentence, stop->code);
    if (const auto stop = stem.render(err, terminal, cancel))
        return fail(stop->sentence, stop->code);
    // Must be set before finishAndCommit, which writes the report out.
    stem.report.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    if (const auto stop = stem.finishAndCommit(out))
        return fail(stop->sentence, stop->code);
    return exitOk;
}

int RenderApp::demo(const RenderOptions& options)
{
    const auto dir = fileFromArgument(options.demoDir);
    // Tested separately to give a plain sentence; creating a folder that already exists succeeds,
    // so the demo can be repeated in one place.
    if (dir.existsAsFile())
        return fail("The demo folder " + dir.getFullPathName() + " is a file; give a folder.", exitFailed);
    if (auto r = dir.createDirectory(); r.failed())
        return fail("Cannot create the demo folder " + dir.getFullPathName() + " (" + r.getErrorMessage() +
                        ").",
                    exitFailed);

    std::vector<float> kickSamples, bassSamples;
    DemoLoop::synthesise(kickSamples, bassSamples);
    const auto kickFile = dir.getChildFile("demo-kick.wav");
    const auto bassFile = dir.getChildFile("demo-bass.wav");
    // The inputs are committed to disk first, since render opens them again by path like any
    // user's files.
    if (auto r = writeMono(kickFile, kickSamples, DemoLoop::sampleRate); r.failed())
        return fail(r.getErrorMessage(), exitFailed);
    if (auto r = writeMono(bassFile, bassSamples, DemoLoop::sampleRate); r.failed())
        return fail(r.getErrorMessage(), exitFailed);

    // The demo owns these file names, so it replaces its own earlier results.
    auto o = options;
    o.bassPath = bassFile.getFullPathName();
    o.kickPath = kickFile.getFullPathName();
    o.outPath = dir.getChildFile("demo-bass-aligned.wav").getFullPathName();
    // A report path from the command line is kept and resolved against the working directory, not
    // the demo folder; the plot path below is treated alike.
    if (o.reportPath.isEmpty())
        o.reportPath = dir.getChildFile("demo-report.json").getFullPathName();
    if (o.plotPath.isEmpty())
        o.plotPath = dir.getChildFile("demo-plot.png").getFullPathName();
    o.force = true;
    o.learn = true;
    // From here the demo is an ordinary render, and its exit status is passed on as it is.
    const int code = render(o);
    if (code == exitOk)
        out << "Demo files: " << dir.getFullPathName().toStdString() << std::endl;
    return code;
}

} // namespace tcli
