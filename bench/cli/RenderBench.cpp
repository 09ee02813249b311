// tarnel-render on a 3-minute stereo 48 kHz pair, file I/O included, without and with Learn, as x real
// time and as a ratio to the engine alone processing the same audio in memory; with a picture, as a ratio
// to the same render without; and three stems in one run, as a ratio to three renders one after another.
#include "cli/RenderApp.h"
#include "support/Signals.h"
#include "tarnel/Core.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <ctime>
#include <sstream>
#include <thread>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 180.0;

struct Material
{
    std::vector<float> bassL, bassR, kickL, kickR;
    juce::File dir;

    Material()
    {
        const auto n = std::size_t(rate * seconds);
        const std::size_t beat = std::size_t(rate * 0.5);
        std::vector<tsupport::BassNote> notes;
        const double pitches[] = {55.0, 49.0, 61.7, 41.2};
        for (std::size_t at = 0, i = 0; at < n; at += 4 * beat, ++i)
            notes.push_back({pitches[i % 4], std::min(4 * beat, n - at)});
        bassL = tsupport::bassLine(rate, notes, 0.45, 0.3);
        bassR = tsupport::sum(tsupport::bassLine(rate, notes, 0.4, 0.8), tsupport::noise(3, n, 0.005));
        kickL = tsupport::kickTrack(rate, n, beat / 4, beat);
        kickR = tsupport::sum(kickL, tsupport::noise(4, n, 0.002));

        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getNonexistentChildFile("tarnel-bench", "");
        dir.createDirectory();
        write("bass.wav", bassL, bassR);
        write("kick.wav", kickL, kickR);
        for (const char* stem : {"di.wav", "amp.wav", "sub.wav"})
            dir.getChildFile("bass.wav").copyFileTo(dir.getChildFile(stem));
    }
    ~Material() { dir.deleteRecursively(); }

    void write(const char* name, const std::vector<float>& l, const std::vector<float>& r) const
    {
        auto stream = std::make_unique<juce::FileOutputStream>(dir.getChildFile(name));
        std::unique_ptr<juce::AudioFormatWriter> w(
            juce::WavAudioFormat().createWriterFor(stream.get(), rate, 2, 24, {}, 0));
        stream.release();
        const float* ch[] = {l.data(), r.data()};
        w->writeFromFloatArrays(ch, 2, int(l.size()));
    }

    juce::String path(const char* name) const { return dir.getChildFile(name).getFullPathName(); }
};

// CPU time of the calling thread: on a shared machine the wall clock also counts other processes.
double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Timing
{
    double wall = 1e9, cpu = 1e9;
};

Material& material()
{
    static Material m;
    return m;
}

// The engine alone: Core::process over the same stereo pair in blocks of 512 with the plug-in's default
// settings, in memory; one run.
Timing engineRun()
{
    auto& m = material();
    std::vector<float> l(m.bassL), r(m.bassR);
    auto core = std::make_unique<tarnel::Core>();
    core->prepare(rate, 2);
    core->params.follow = true; // the plug-in's default, which the render uses
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadSeconds();
    tsupport::forEachBlock(l.size(), 512,
                           [&](std::size_t o, std::size_t k)
                           {
                               float* io[] = {l.data() + o, r.data() + o};
                               const float* sc[] = {m.kickL.data() + o, m.kickR.data() + o};
                               core->process(io, io, 2, sc, 2, int(k));
                           });
    Timing t;
    t.cpu = threadSeconds() - cpuStart;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(l.data());
    return t;
}

void keepFastest(Timing& fastest, const Timing& t)
{
    fastest.cpu = std::min(fastest.cpu, t.cpu);
    fastest.wall = std::min(fastest.wall, t.wall);
}

juce::StringArray plainArgs()
{
    auto& m = material();
    return {"--bass", m.path("bass.wav"), "--kick",  m.path("kick.wav"),
            "-o",     m.path("out.wav"),  "--force", "--no-progress"};
}

/** Runs the renderer once; false with the error in state when it fails. */
bool runOnce(benchmark::State* state, const juce::StringArray& args, Timing& fastest)
{
    std::ostringstream out, err;
    tcli::RenderApp app(out, err);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadSeconds();
    const int code = app.run(args);
    const double cpu = threadSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state != nullptr)
        state->SetIterationTime(wall);
    keepFastest(fastest, {wall, cpu});
    if (code != 0 && state != nullptr)
        state->SkipWithError(err.str().c_str());
    return code == 0;
}

// What the file system alone costs a render: reading both inputs and writing an output of the same size
// into a new file that then replaces the previous one, in the render's piece size, without touching a
// sample. The part of the render's CPU that no sample code can remove.
Timing fileSystemRun()
{
    auto& m = material();
    const double cpuStart = threadSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> piece(16384 * 6);
    for (const char* name : {"bass.wav", "kick.wav"})
    {
        juce::FileInputStream in(m.dir.getChildFile(name));
        while (in.read(piece.data(), int(piece.size())) > 0)
            benchmark::DoNotOptimize(piece.data());
    }
    const auto size = m.dir.getChildFile("bass.wav").getSize();
    const auto part = m.dir.getChildFile("io.part");
    {
        juce::FileOutputStream out(part);
        for (juce::int64 done = 0; done < size; done += juce::int64(piece.size()))
            out.write(piece.data(), size_t(std::min<juce::int64>(juce::int64(piece.size()), size - done)));
    }
    part.moveFileTo(m.dir.getChildFile("io.wav"));
    Timing t;
    t.cpu = threadSeconds() - cpuStart;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return t;
}

// The plain one-stem render, the baseline of the picture and the stems.
Timing plainTiming()
{
    static const Timing best = []
    {
        Timing fastest;
        for (int run = 0; run < 3; ++run)
            runOnce(nullptr, plainArgs(), fastest);
        return fastest;
    }();
    return best;
}

void render(benchmark::State& state, bool learn)
{
    auto args = plainArgs();
    if (learn)
        args.add("--learn");
    // The engine runs beside every render, so that a machine whose speed drifts during the benchmark
    // slows both sides of the ratio alike.
    Timing fastest, engine, fileSystem;
    for (auto _ : state)
    {
        keepFastest(engine, engineRun());
        keepFastest(fileSystem, fileSystemRun());
        runOnce(&state, args, fastest);
    }
    // The fastest run of each: the machine is shared, and interference only ever adds time.
    state.counters["xRealTime"] = seconds / fastest.wall;
    state.counters["engineXRealTime"] = seconds / engine.wall;
    state.counters["ratioToEngine"] = fastest.wall / engine.wall;
    // Learn runs its engine passes on worker threads, which this thread's CPU time does not see.
    if (!learn)
    {
        state.counters["cpuRatioToEngine"] = fastest.cpu / engine.cpu;
        // Reading and writing the files alone, in the engine's CPU: the floor under cpuRatioToEngine is
        // 1 + this.
        state.counters["fileSystemCpuToEngine"] = fileSystem.cpu / engine.cpu;
    }
}

void BM_RenderFile(benchmark::State& state)
{
    render(state, false);
}
void BM_RenderFileWithLearn(benchmark::State& state)
{
    render(state, true);
}

void BM_RenderFileWithPlot(benchmark::State& state)
{
    const auto plain = plainTiming();
    auto args = plainArgs();
    args.addArray({"--plot", material().path("plot.png")});
    Timing fastest;
    for (auto _ : state)
        runOnce(&state, args, fastest);
    state.counters["ratioToPlain"] = fastest.wall / plain.wall;
}

// Three copies of the stereo bass as three stems: on two or more cores the run should take clearly less
// than three renders in a row.
void BM_RenderThreeStems(benchmark::State& state)
{
    auto& m = material();
    const auto plain = plainTiming();
    juce::StringArray args{"--bass", m.path("di.wav"),  "--bass",  m.path("amp.wav"),
                           "--bass", m.path("sub.wav"), "--kick",  m.path("kick.wav"),
                           "-o",     m.path("stems"),   "--force", "--no-progress"};
    Timing fastest;
    for (auto _ : state)
        runOnce(&state, args, fastest);
    state.counters["ratioToThreeInARow"] = fastest.wall / (3.0 * plain.wall);
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}

BENCHMARK(BM_RenderFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RenderFileWithLearn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RenderFileWithPlot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RenderThreeStems)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
