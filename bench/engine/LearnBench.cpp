// Learn on a 20 s, 48 kHz recording with 40 kicks, one engine pass after another and on worker threads.
// "of_recording" is the wall time as a fraction of the recording's duration, "x_faster" its inverse
// (target: sequentially, at least 40 times faster than the recording, an of_recording of 0.025 or less).

#include "support/LearnMaterial.h"
#include "tarnel/Learn.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double recordingSeconds = 20.0;

const learnmat::Material& recording()
{
    static const learnmat::Material m = []
    {
        learnmat::Recipe s;
        s.seconds = recordingSeconds; // kicks every 0.5 s from 0.25 s: 40 of them
        s.kickInBass = -0.6;
        s.kickInBassFromS = 0.015;
        return learnmat::make(s);
    }();
    return m;
}

void learnBench(benchmark::State& state, tarnel::learn_detail::Execution execution)
{
    const auto& m = recording();
    int kicks = 0;
    for (auto _ : state)
    {
        const auto r = tarnel::learn_detail::learn(m.kick, m.bass, 48000.0, tarnel::Params{}, execution);
        kicks = r.kicks;
        benchmark::DoNotOptimize(r);
    }
    state.counters["kicks"] = kicks;
    state.counters["of_recording"] = benchmark::Counter(
        recordingSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x_faster"] =
        benchmark::Counter(recordingSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void LearnSequential(benchmark::State& state)
{
    learnBench(state, tarnel::learn_detail::Execution::sequential);
}

void LearnParallel(benchmark::State& state)
{
    learnBench(state, tarnel::learn_detail::Execution::parallel);
}
} // namespace

BENCHMARK(LearnSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(LearnParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
