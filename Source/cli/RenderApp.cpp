/*
 * Drives one command-line run from arguments to exit code. run() decodes and parses the arguments,
 * then answers help or version itself or passes the options to demo() or render(); demo()
 * synthesises two stems and ends by calling render() on them. render() works in stages: check
 * options, open inputs, check targets, configure the processor, open temporary files, render,
 * complete every file, and put them in place. A stage that fails returns through fail(), so later
 * stages can rely on what earlier ones established. Several bass files go to StemBatch instead.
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

namespace tcli
{
namespace
{
// An absolute path replaces the working directory altogether, since getChildFile() returns
// absolute paths as they are; a relative one such as "out/a.wav" is resolved against it. An empty
// path would give the working directory itself, so optional paths are tested for emptiness before
// this is called.
juce::File fileFromArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path.trim());
}

// Goes through OutputFile as the real output does, so the target name is filled only by commit();
// a failed write returns before that. The sample count is declared up front and has to fit an int
// for the write call.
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
} // namespace

int RenderApp::fail(const juce::String& sentence, int code)
{
    err << "tarnel-render: " << sentence.toStdString() << std::endl;
    return code;
}

int RenderApp::run(int argc, const char* const* argv)
{
    juce::StringArray args;
    if (auto r = CommandLine::decode(argc, argv, args); r.failed())
        return fail(r.getErrorMessage(), exitUsage);
    return run(args);
}

int RenderApp::run(const juce::StringArray& args)
{
    if (args.isEmpty())
    {
        err << CommandLine::usage().toStdString();
        return exitUsage;
    }
    const auto parsed = CommandLine::parse(args);
    // A parse error wins over help and version, and help wins over version, demo and a normal
    // render.
    if (parsed.error.isNotEmpty())
        return fail(parsed.error, exitUsage);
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
    // StemBatch gets the same streams, terminal flag and cancel flag and does its own checks, so
    // nothing below runs for several stems.
    if (options.bassPaths.size() > 1)
        return StemBatch(out, err, terminal, cancel).run(options);

    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    // Command-line mistakes first (exit 2), before any file is touched.
    auto processor = std::make_unique<TarnelProcessor>();
    // The processor is built this early because the ranges are read from its own parameters.
    if (auto r = Settings::checkRanges(*processor, options); r.failed())
        return fail(r.getErrorMessage(), exitUsage);
    // -1 means that no preset was asked for; Settings::apply() then sets only the explicit values.
    int presetIndex = -1;
    if (options.preset.isNotEmpty())
        if (auto r = Settings::findPreset(options.preset, presetIndex); r.failed())
            return fail(r.getErrorMessage(), exitUsage);
    const auto outFile = fileFromArgument(options.outPath);
    if (auto r = OutputFile::checkAudioFormat(outFile, options.floatOutput); r.failed())
        return fail(r.getErrorMessage(), exitUsage);
    // An empty juce::File stands for a report or plot that was not asked for, and the later steps
    // test for it.
    const auto reportFile =
        options.reportPath.isNotEmpty() ? fileFromArgument(options.reportPath) : juce::File();
    const auto plotFile = options.plotPath.isNotEmpty() ? fileFromArgument(options.plotPath) : juce::File();
    if (plotFile != juce::File())
        if (auto r = RenderPlot::checkFormat(plotFile); r.failed())
            return fail(r.getErrorMessage(), exitUsage);

    // Inputs.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    StemFile bass, kick;
    const auto bassFile = fileFromArgument(options.bassPath);
    const auto kickFile = fileFromArgument(options.kickPath);
    if (auto r = bass.open(bassFile, "bass", formats); r.failed())
        return fail(r.getErrorMessage(), exitFailed);
    if (auto r = kick.open(kickFile, "kick", formats); r.failed())
        return fail(r.getErrorMessage(), exitFailed);
    // The rates are compared exactly, so 44100 against 48000 stops here; the render below then
    // uses the bass's rate for both stems.
    if (bass.sampleRate() != kick.sampleRate())
        return fail("The bass file is at " + juce::String(bass.sampleRate()) + " Hz but the kick file at " +
                        juce::String(kick.sampleRate()) +
                        " Hz; convert one so that both have the same rate (nothing is resampled here).",
                    exitFailed);

    // Outputs: never an input, never an existing file without --force.
    const juce::Array<juce::File> inputs{bassFile, kickFile};
    if (auto r = OutputFile::checkTarget(outFile, inputs, options.force, "output file"); r.failed())
        return fail(r.getErrorMessage(), exitFailed);
    if (reportFile != juce::File())
    {
        if (reportFile == outFile)
            return fail("The report file and the output file are the same; choose another name.", exitUsage);
        if (auto r = OutputFile::checkTarget(reportFile, inputs, options.force, "report file"); r.failed())
            return fail(r.getErrorMessage(), exitFailed);
    }
    if (plotFile != juce::File())
    {
        if (plotFile == outFile || plotFile == reportFile)
            return fail("The plot file and the " + juce::String(plotFile == outFile ? "output" : "report") +
                            " file are the same; choose another name.",
                        exitUsage);
        if (auto r = OutputFile::checkTarget(plotFile, inputs, options.force, "plot file"); r.failed())
            return fail(r.getErrorMessage(), exitFailed);
    }

    // Settings: preset, explicit values, then Learn for the values not given explicitly.
    if (auto r = Renderer::setLayout(*processor, bass.channels(), kick.channels()); r.failed())
        return fail(r.getErrorMessage(), exitFailed);
    // Applied before Learn and before the Renderer prepares the processor, because Renderer::run()
    // reads the frequency and window values when it starts.
    Settings::apply(*processor, options, presetIndex);

    const double rate = bass.sampleRate();
    RenderReport report;
    report.bass = {bassFile.getFullPathName(), bass.channels(), rate, bass.length()};
    report.kick = {kickFile.getFullPathName(), kick.channels(), kick.sampleRate(), kick.length()};
    report.outputPath = outFile.getFullPathName();
    report.outputFormat = OutputFile::describeAudioFormat(outFile, options.floatOutput);
    report.floatOutput = options.floatOutput;
    report.presetIndex = presetIndex;
    if (plotFile != juce::File())
        report.plotPath = plotFile.getFullPathName();

    // Learn reads through the same two readers that the render uses later. A warning is printed
    // and the run goes on; a failure ends it before any output is opened.
    if (options.learn)
    {
        juce::String warning;
        if (auto r = LearnStep::forRender(*processor, bass.reader(), kick.reader(), bass.length(), options,
                                          {}, report, warning);
            r.failed())
            return fail(r.getErrorMessage(), exitFailed);
        if (warning.isNotEmpty())
            err << "tarnel-render: warning: " << warning << std::endl;
    }
    // Taken after Learn so that the report holds the values the render really uses.
    report.captureSettings(*processor);

    // Render into a temporary file; it replaces OUT only when complete. The report's temporary file is
    // opened first too, so that a report that cannot be written stops the run before any audio exists.
    OutputFile output, json, plot;
    if (auto r = output.openAudio(outFile, rate, bass.channels(), options.floatOutput, bass.length());
        r.failed())
        return fail(r.getErrorMessage(), exitFailed);
    if (reportFile != juce::File())
        if (auto r = json.openText(reportFile); r.failed())
            return fail(r.getErrorMessage(), exitFailed);
    if (plotFile != juce::File())
        if (auto r = plot.openData(plotFile, "plot file"); r.failed())
            return fail(r.getErrorMessage(), exitFailed);

    // The bar goes to the error stream, which keeps the output stream for the report. It needs
    // more than five seconds of audio: at 48000 Hz, 240000 samples get no bar and 240001 do.
    ProgressBar bar(err,
                    terminal && !options.noProgress && double(bass.length()) / rate > progressMinSeconds);
    Renderer renderer(*processor, options.blockSize);
    // Has to come before run(), since the meter gathers its snippets while rendering.
    if (plotFile != juce::File())
        renderer.lowEnd().keepSnippets(RenderPlot::largestShown, RenderPlot::smallestShown);
    const auto rendered = renderer.run(
        bass.reader(), kick.reader(), bass.length(), output.audio(), [&bar](double f) { bar.update(f); },
        cancel);
    // Clears the bar before any error sentence, so that the sentence does not land on the bar's
    // line.
    bar.finish();
    if (rendered.failed())
        return fail(rendered.getErrorMessage(), renderer.wasCancelled() ? exitInterrupted : exitFailed);

    // Only a complete render gets here, so the report never describes a partial one.
    report.latency = renderer.latency();
    report.kicks = renderer.hits().kicks();
    report.kickGains = renderer.lowEnd().kickGains();
    report.gainMeasured = renderer.lowEnd().measured();
    report.gainDb = renderer.lowEnd().gainDb();
    report.overs = renderer.overs();
    report.nonFinite = renderer.nonFinite();
    // Covers the checks, Learn and rendering, but not the plot or the final renames.
    report.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

    // Both files complete before either is put in place; only a failed rename of the report after the
    // audio's can part them, and then the sentence says which one was written.
    if (auto r = output.finish(); r.failed())
        return fail(r.getErrorMessage(), exitFailed);
    if (reportFile != juce::File())
    {
        json.text() << report.json();
        if (auto r = json.finish(); r.failed())
            return fail(r.getErrorMessage(), exitFailed);
    }
    if (plotFile != juce::File())
    {
        // The picture is drawn from the filled report and the meter's data, so it has to wait
        // until the render has ended.
        const auto bytes = RenderPlot(RenderPlot::inputFrom(report, renderer.lowEnd())).encode(plotFile);
        plot.data().write(bytes.getData(), bytes.getSize());
        if (auto r = plot.finish(); r.failed())
            return fail(r.getErrorMessage(), exitFailed);
    }
    // The audio goes first: if it cannot be put in place, neither the report nor the plot is.
    if (auto r = output.commit(); r.failed())
        return fail(r.getErrorMessage(), exitFailed);
    out << report.text().toStdString() << std::flush;
    if (reportFile != juce::File())
        if (auto r = json.commit(); r.failed())
            return fail("The output file " + outFile.getFullPathName() +
                            " was written, but the report was not: " + r.getErrorMessage(),
                        exitFailed);
    // The plot comes last, so its failure leaves the audio and any report in place.
    if (plotFile != juce::File())
        if (auto r = plot.commit(); r.failed())
            return fail("The output file " + outFile.getFullPathName() +
                            " was written, but the plot was not: " + r.getErrorMessage(),
                        exitFailed);
    return exitOk;
}

int RenderApp::demo(const RenderOptions& options)
{
    const auto dir = fileFromArgument(options.demoDir);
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
    if (auto r = writeMono(kickFile, kickSamples, DemoLoop::sampleRate); r.failed())
        return fail(r.getErrorMessage(), exitFailed);
    if (auto r = writeMono(bassFile, bassSamples, DemoLoop::sampleRate); r.failed())
        return fail(r.getErrorMessage(), exitFailed);

    // The demo owns these file names, so it replaces its own earlier results.
    auto o = options;
    o.bassPath = bassFile.getFullPathName();
    o.kickPath = kickFile.getFullPathName();
    o.outPath = dir.getChildFile("demo-bass-aligned.wav").getFullPathName();
    // A report and a plot are made even if not asked for; a path given by the user is kept.
    if (o.reportPath.isEmpty())
        o.reportPath = dir.getChildFile("demo-report.json").getFullPathName();
    if (o.plotPath.isEmpty())
        o.plotPath = dir.getChildFile("demo-plot.png").getFullPathName();
    o.force = true;
    o.learn = true;
    const int code = render(o);
    // The folder is announced only after success; an error already has its sentence from render().
    if (code == exitOk)
        out << "Demo files: " << dir.getFullPathName().toStdString() << std::endl;
    return code;
}

} // namespace tcli
