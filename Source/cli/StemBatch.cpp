#include "cli/StemBatch.h"

#include "cli/LearnStep.h"
#include "cli/ProgressBar.h"
#include "cli/RenderApp.h"
#include "cli/Renderer.h"
#include "cli/Settings.h"
#include "cli/files/OutputFile.h"
#include "cli/files/StemFile.h"
#include "cli/report/RenderPlot.h"
#include "cli/report/RenderReport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tcli
{
namespace
{
juce::File fileFromArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path.trim());
}

/** Removes a folder the run created when the run fails (only while it is empty: the temporary files are
    gone by then). Declared before the jobs, so that it runs after their files have been deleted. */
struct CreatedFolder
{
    juce::File folder;
    // created is set only once this run has made the folder, so one that existed before is never
    // deleted; keep is set with the first committed stem.
    bool created = false;
    bool keep = false;
    ~CreatedFolder()
    {
        if (created && !keep)
            folder.deleteFile();
    }
};

/** One stem from its files to its finished (not yet committed) output. Set up on the calling thread;
    learn and render run on a worker, which alone touches the job until it has finished. */
struct Job
{
    juce::String name;
    juce::File bassFile, outFile, plotFile;
    StemFile bass, kick; // a kick reader of its own: readers are not shared between threads
    // Declared before the renderer, which holds a reference to it, so that the renderer is
    // destroyed first.
    std::unique_ptr<TarnelProcessor> processor;
    std::unique_ptr<Renderer> renderer;
    RenderReport report;
    OutputFile output, plot;

    // The one member the calling thread reads while the worker runs, hence atomic; the fields
    // below are read only after the join.
    std::atomic<double> progress{0.0};
    juce::Result result = juce::Result::ok();
    bool cancelled = false;
    juce::String warning;

    // Learns if asked, renders and fills the report, leaving the outcome in result and warning
    // instead of printing, since several workers may run at once. Each job is worked once. stop is
    // shared by all jobs: it is read here to give up early and set here when this stem fails.
    void work(const RenderOptions& options, std::atomic<bool>& stop)
    {
        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        // Jobs still waiting when the run stops end here without rendering, so the workers get
        // through the remaining indices quickly.
        if (stop.load())
        {
            cancelled = true;
            result = juce::Result::fail("Interrupted; nothing was written.");
            return;
        }
        if (options.learn)
        {
            result = LearnStep::forRender(*processor, bass.reader(), kick.reader(), bass.length(), options,
                                          " on the bass file " + bassFile.getFullPathName(), report, warning);
            if (result.failed())
            {
                stop.store(true);
                return;
            }
        }
        report.captureSettings(*processor);
        result = renderer->run(
            bass.reader(), kick.reader(), bass.length(), output.audio(),
            [this](double f) { progress.store(f); }, &stop);
        if (result.failed())
        {
            // When another stem has failed, the shared flag stops this render too and
            // wasCancelled() is true; run() uses that to find the stem that really failed.
            cancelled = renderer->wasCancelled();
            stop.store(true); // one failed stem fails the run: the others need not finish
            return;
        }
        progress.store(1.0);
        report.latency = renderer->latency();
        report.kicks = renderer->hits().kicks();
        report.kickGains = renderer->lowEnd().kickGains();
        report.gainMeasured = renderer->lowEnd().measured();
        report.gainDb = renderer->lowEnd().gainDb();
        report.overs = renderer->overs();
        report.nonFinite = renderer->nonFinite();
        report.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    }
};
using Stop = RenderApp::Stop;
using Step = std::optional<Stop>;

/** Several stems against one kick, from the command line to the committed files, in the order
    StemBatch::run takes the steps. Each step either carries on (an empty Step) or says why the run
    stops; command-line mistakes come first, before any file is touched. */
struct Batch
{
    const RenderOptions& options;
    int presetIndex = -1;
    juce::File folder, reportFile, plotFile, kickFile;
    CreatedFolder createdFolder; // before the jobs: removed after their temporary files
    std::vector<std::unique_ptr<Job>> jobs;
    juce::Array<juce::File> inputs;
    OutputFile json;
    int threads = 1;
    double totalSeconds = 0.0;
    std::vector<const RenderReport*> reports;
    juce::StringArray names;

    explicit Batch(const RenderOptions& o)
        : options(o), folder(fileFromArgument(o.outPath)),
          reportFile(o.reportPath.isNotEmpty() ? fileFromArgument(o.reportPath) : juce::File()),
          plotFile(o.plotPath.isNotEmpty() ? fileFromArgument(o.plotPath) : juce::File()),
          kickFile(fileFromArgument(o.kickPath)), createdFolder{folder}
    {
    }

    /** Ranges, preset, -o a folder rather than an audio file, and the picture's format (exit 2). */
    Step checkCommandLine()
    {
        {
            TarnelProcessor probe;
            if (auto r = Settings::checkRanges(probe, options); r.failed())
                return Stop::of(r, RenderApp::exitUsage);
        }
        if (options.preset.isNotEmpty())
            if (auto r = Settings::findPreset(options.preset, presetIndex); r.failed())
                return Stop::of(r, RenderApp::exitUsage);
        if (!folder.isDirectory() && OutputFile::checkAudioFormat(folder, false).wasOk())
            return Stop{"With several --bass, -o names the folder for the aligned stems, but " +
                            folder.getFullPathName() + " is the name of an audio file; give a folder.",
                        RenderApp::exitUsage};
        if (plotFile != juce::File())
            if (auto r = RenderPlot::checkFormat(plotFile); r.failed())
                return Stop::of(r, RenderApp::exitUsage);
        return {};
    }

    /** A job per stem with its output (and picture) names; two stems may not share a name. */
    Step collectStems()
    {
        for (const auto& path : options.bassPaths)
        {
            auto job = std::make_unique<Job>();
            job->bassFile = fileFromArgument(path);
            job->name = StemBatch::stemName(job->bassFile);
            for (const auto& other : jobs)
                if (other->name == job->name)
                    return Stop{"The bass files " + other->bassFile.getFullPathName() + " and " +
                                    job->bassFile.getFullPathName() +
                                    " have the same name, and both would be "
                                    "written to " +
                                    StemBatch::outputFor(folder, job->name).getFullPathName() +
                                    "; rename one.",
                                RenderApp::exitUsage};
            job->outFile = StemBatch::outputFor(folder, job->name);
            if (plotFile != juce::File())
                job->plotFile = StemBatch::plotFor(plotFile, job->name);
            inputs.add(job->bassFile);
            jobs.push_back(std::move(job));
        }
        inputs.add(kickFile);
        return {};
    }

    /** The folder: an existing one, or one to create in an existing parent. */
    Step checkFolder()
    {
        if (folder.existsAsFile())
            return Stop{"With several --bass, -o names the folder for the aligned stems, but " +
                            folder.getFullPathName() + " is a file; give a folder.",
                        RenderApp::exitFailed};
        if (!folder.isDirectory() && !folder.getParentDirectory().isDirectory())
            return Stop{"The folder " + folder.getParentDirectory().getFullPathName() +
                            " for the output folder " + folder.getFullPathName() + " does not exist.",
                        RenderApp::exitFailed};
        return {};
    }

    /** Every stem with a kick reader of its own, all at the kick's rate and of one length. */
    Step openInputs()
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (auto& job : jobs)
            if (auto r = job->bass.open(job->bassFile, "bass", formats); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        for (auto& job : jobs)
            if (auto r = job->kick.open(kickFile, "kick", formats); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        const auto& first = *jobs.front();
        for (const auto& job : jobs)
        {
            if (job->bass.sampleRate() != job->kick.sampleRate())
                return Stop{
                    "The bass file " + job->bassFile.getFullPathName() + " is at " +
                        juce::String(job->bass.sampleRate()) + " Hz but the kick file at " +
                        juce::String(job->kick.sampleRate()) +
                        " Hz; convert one so that both have the same rate (nothing is resampled here).",
                    RenderApp::exitFailed};
            if (job->bass.length() != first.bass.length())
                return Stop{"The bass file " + job->bassFile.getFullPathName() + " is " +
                                juce::String(job->bass.length()) + " samples long but " +
                                first.bassFile.getFullPathName() + " " + juce::String(first.bass.length()) +
                                "; stems rendered together must be of one length.",
                            RenderApp::exitFailed};
        }
        return {};
    }

    /** Outputs: never an input, never an existing file without --force, never one file for two things.
        Nothing can stand yet in a folder that is still to be created, so its files pass unchecked. */
    Step checkOutputs()
    {
        const auto checkTarget = [&](const juce::File& target, const char* what)
        {
            if (!folder.isDirectory() && target.getParentDirectory() == folder)
                return juce::Result::ok();
            return OutputFile::checkTarget(target, inputs, options.force, what);
        };
        for (const auto& job : jobs)
        {
            if (auto r = checkTarget(job->outFile, "output file"); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
            if (reportFile == job->outFile)
                return Stop{"The report file and the output file " + job->outFile.getFullPathName() +
                                " are the same; choose another name.",
                            RenderApp::exitUsage};
            if (job->plotFile != juce::File())
            {
                if (job->plotFile == reportFile)
                    return Stop{"The plot file and the report file are the same; choose another name.",
                                RenderApp::exitUsage};
                if (auto r = checkTarget(job->plotFile, "plot file"); r.failed())
                    return Stop::of(r, RenderApp::exitFailed);
            }
        }
        if (reportFile != juce::File())
            if (auto r = checkTarget(reportFile, "report file"); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        return {};
    }

    /** Processors with their settings and the reports' description of each stem; Learn waits for the
        workers. */
    Step setUpProcessors()
    {
        for (auto& job : jobs)
        {
            job->processor = std::make_unique<TarnelProcessor>();
            if (auto r = Renderer::setLayout(*job->processor, job->bass.channels(), job->kick.channels());
                r.failed())
                return Stop::of(r, RenderApp::exitFailed);
            Settings::apply(*job->processor, options, presetIndex);
            auto& report = job->report;
            report.bass = {job->bassFile.getFullPathName(), job->bass.channels(), job->bass.sampleRate(),
                           job->bass.length()};
            report.kick = {kickFile.getFullPathName(), job->kick.channels(), job->kick.sampleRate(),
                           job->kick.length()};
            report.outputPath = job->outFile.getFullPathName();
            report.outputFormat = OutputFile::describeAudioFormat(job->outFile, options.floatOutput);
            report.floatOutput = options.floatOutput;
            report.presetIndex = presetIndex;
            if (job->plotFile != juce::File())
                report.plotPath = job->plotFile.getFullPathName();
            job->renderer = std::make_unique<Renderer>(*job->processor, options.blockSize);
            if (job->plotFile != juce::File())
                job->renderer->lowEnd().keepSnippets(RenderPlot::largestShown, RenderPlot::smallestShown);
        }
        return {};
    }

    /** The folder if it is missing, and the temporary files, all opened before any rendering starts. */
    Step openOutputs()
    {
        if (!folder.isDirectory())
        {
            if (auto r = folder.createDirectory(); r.failed())
                return Stop{"Cannot create the output folder " + folder.getFullPathName() + " (" +
                                r.getErrorMessage() + ").",
                            RenderApp::exitFailed};
            createdFolder.created = true;
        }
        for (auto& job : jobs)
        {
            if (auto r = job->output.openAudio(job->outFile, job->bass.sampleRate(), job->bass.channels(),
                                               options.floatOutput, job->bass.length());
                r.failed())
                return Stop::of(r, RenderApp::exitFailed);
            if (job->plotFile != juce::File())
                if (auto r = job->plot.openData(job->plotFile, "plot file"); r.failed())
                    return Stop::of(r, RenderApp::exitFailed);
        }
        if (reportFile != juce::File())
            if (auto r = json.openText(reportFile); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        return {};
    }

    /** The workers take stems in order until none is left; this thread draws the one progress bar and
        passes an interruption on to them. */
    void renderAll(std::ostream& err, bool terminal, const std::atomic<bool>* cancel)
    {
        threads = static_cast<int>(
            std::min<std::size_t>(jobs.size(), std::max(1u, std::thread::hardware_concurrency())));
        std::atomic<bool> stop{cancel != nullptr && cancel->load()};
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        int running = threads;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back(
                [&]
                {
                    for (std::size_t i = next++; i < jobs.size(); i = next++)
                        jobs[i]->work(options, stop);
                    const std::lock_guard<std::mutex> lock(mutex);
                    --running;
                    finished.notify_all();
                });

        const auto& first = *jobs.front();
        const double seconds = double(first.bass.length()) / first.bass.sampleRate();
        ProgressBar bar(err, terminal && !options.noProgress && seconds > RenderApp::progressMinSeconds);
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (running > 0)
            {
                finished.wait_for(lock, std::chrono::milliseconds(100));
                if (cancel != nullptr && cancel->load())
                    stop.store(true);
                double sum = 0.0;
                for (const auto& job : jobs)
                    sum += job->progress.load();
                bar.update(sum / double(jobs.size()));
            }
        }
        for (auto& w : workers)
            w.join();
        bar.finish();
    }

    /** A stem's own failure is the error; an interruption only when nothing else went wrong. */
    Step firstFailure() const
    {
        const Job* interrupted = nullptr;
        for (const auto& job : jobs)
            if (job->result.failed())
            {
                if (!job->cancelled)
                    return Stop::of(job->result, RenderApp::exitFailed);
                interrupted = job.get();
            }
        if (interrupted != nullptr)
            return Stop::of(interrupted->result, RenderApp::exitInterrupted);
        return {};
    }

    /** Every file complete before anything is put in place; the run's time, from startMs, is taken once
        the stems are. */
    Step finishAll(double startMs)
    {
        for (auto& job : jobs)
        {
            reports.push_back(&job->report);
            names.add(job->name);
            if (auto r = job->output.finish(); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
            if (job->plotFile != juce::File())
            {
                const auto bytes = RenderPlot(RenderPlot::inputFrom(job->report, job->renderer->lowEnd()))
                                       .encode(job->plotFile);
                job->plot.data().write(bytes.getData(), bytes.getSize());
                if (auto r = job->plot.finish(); r.failed())
                    return Stop::of(r, RenderApp::exitFailed);
            }
        }
        totalSeconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
        if (reportFile != juce::File())
        {
            json.text() << RenderReport::json(reports, names, folder.getFullPathName(), totalSeconds,
                                              threads);
            if (auto r = json.finish(); r.failed())
                return Stop::of(r, RenderApp::exitFailed);
        }
        return {};
    }

    /** The stems in place, then the report's text to out, the report and the pictures; a failure names
        what was already written. */
    Step commitAll(std::ostream& out)
    {
        juce::StringArray written;
        for (auto& job : jobs)
        {
            if (auto r = job->output.commit(); r.failed())
                return Stop{r.getErrorMessage() +
                                (written.isEmpty()
                                     ? juce::String()
                                     : " Already written: " + written.joinIntoString(", ") + "."),
                            RenderApp::exitFailed};
            written.add(job->outFile.getFileName());
            createdFolder.keep = true;
        }
        out << RenderReport::text(reports, names, totalSeconds, threads).toStdString() << std::flush;
        if (reportFile != juce::File())
            if (auto r = json.commit(); r.failed())
                return Stop{"The output files were written, but the report was not: " + r.getErrorMessage(),
                            RenderApp::exitFailed};
        for (auto& job : jobs)
            if (job->plotFile != juce::File())
                if (auto r = job->plot.commit(); r.failed())
                    return Stop{"The output files were written, but the plot was not: " + r.getErrorMessage(),
                                RenderApp::exitFailed};
        return {};
    }
};
} // namespace

// Drops the folder and the last extension, so "a/sub.wav" and "b/sub.flac" both give "sub"; run()
// refuses such a pair.
juce::String StemBatch::stemName(const juce::File& bass)
{
    return bass.getFileNameWithoutExtension();
}

juce::File StemBatch::outputFor(const juce::File& folder, const juce::String& stem)
{
    return folder.getChildFile(stem + "-aligned.wav");
}

// For the plot path "pics/mix.png" and the stem "sub" this gives "pics/mix-sub.png", so the stems
// do not share one picture.
juce::File StemBatch::plotFor(const juce::File& plot, const juce::String& stem)
{
    return plot.getSiblingFile(plot.getFileNameWithoutExtension() + "-" + stem + plot.getFileExtension());
}

int StemBatch::fail(const juce::String& sentence, int code)
{
    err << "tarnel-render: " << sentence.toStdString() << std::endl;
    return code;
}

int StemBatch::run(const RenderOptions& options)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    Batch batch(options);
    for (const auto step :
         {&Batch::checkCommandLine, &Batch::collectStems, &Batch::checkFolder, &Batch::openInputs,
          &Batch::checkOutputs, &Batch::setUpProcessors, &Batch::openOutputs})
        if (const auto stop = (batch.*step)())
            return fail(stop->sentence, stop->code);

    batch.renderAll(err, terminal, cancel);
    if (const auto stop = batch.firstFailure())
        return fail(stop->sentence, stop->code);
    for (const auto& job : batch.jobs)
        if (job->warning.isNotEmpty())
            err << "tarnel-render: warning: " << job->warning << std::endl;

    if (const auto stop = batch.finishAll(startMs))
        return fail(stop->sentence, stop->code);
    if (const auto stop = batch.commitAll(out))
        return fail(stop->sentence, stop->code);
    return RenderApp::exitOk;
}

} // namespace tcli
