// Core::process on 48 kHz stereo with a kick every 500 ms at the most expensive settings (Window 120 ms,
// Max Shift 5 ms, Note Follow on), next to a reference kernel that runs only the splitter's two all-pass
// chains (plain scalar) on the same data in the same run.
//   x_realtime   seconds of audio processed per second of thread CPU time (target: at least 150)
//   vs_allpass   engine time / reference time on the same data (target: at most 1.3)
//   worst_sample the one sample that runs a full analysis (W = 5760, S = 240), against the sample period
#include "tarnel/Core.h"
#include "tarnel/PhaseSplitter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr std::size_t seconds = 10;
constexpr std::size_t length = seconds * 48000;
constexpr std::size_t block = 512;

struct Material
{
    std::vector<float> bass[2], kick[2];
};

const Material& material()
{
    static const Material m = []
    {
        Material x;
        for (auto& v : x.bass)
            v.assign(length, 0.0f);
        for (auto& v : x.kick)
            v.assign(length, 0.0f);
        // Legato bass line, a note every 250 ms; kick every 500 ms with a falling pitch.
        const double notes[] = {55.0, 73.4, 49.0, 65.4};
        double phase = 0.0;
        for (std::size_t n = 0; n < length; ++n)
        {
            const float b = static_cast<float>(0.4 * std::sin(phase));
            x.bass[0][n] = b;
            x.bass[1][n] = 0.9f * b;
            phase += 2.0 * pi * notes[(n / 12000) % 4] / rate;
        }
        for (std::size_t at = 1200; at < length; at += 24000)
        {
            double p = 0.0;
            for (std::size_t n = 0; n < 19200 && at + n < length; ++n)
            {
                const double t = static_cast<double>(n) / rate;
                const float k = static_cast<float>(0.9 * std::exp(-t / 0.12) * std::sin(p));
                x.kick[0][at + n] = x.kick[1][at + n] = k;
                p += 2.0 * pi * (50.0 + 100.0 * std::exp(-t / 0.025)) / rate;
            }
        }
        return x;
    }();
    return m;
}

void setExpensive(tarnel::Core& core)
{
    core.params.windowMs = 120.0f;
    core.params.maxShiftMs = 5.0f;
    core.params.follow = true;
    core.params.mode = 0;
    core.params.segments = 4;
}

// The reference: the two all-pass chains of one splitter per channel, plain scalar, nothing else.
struct AllPassReference
{
    double coefA[6]{}, coefB[6]{};
    double state[2][2][6][4]{}; // channel, chain, section, {x1, x2, y1, y2}
    double delayed[2]{};

    explicit AllPassReference(double sampleRate)
    {
        const auto c = tarnel::PhaseSplitter::design(sampleRate);
        for (int k = 0; k < 6; ++k)
        {
            coefA[k] = c[static_cast<std::size_t>(2 * k)];
            coefB[k] = c[static_cast<std::size_t>(2 * k + 1)];
        }
    }

    static double chain(const double* a, double (*s)[4], double x)
    {
        for (int k = 0; k < 6; ++k)
        {
            const double y = a[k] * (x + s[k][3]) - s[k][1];
            s[k][1] = s[k][0];
            s[k][0] = x;
            s[k][3] = s[k][2];
            s[k][2] = y;
            x = y;
        }
        return x;
    }

    void process(const float* const* in, float* const* outI, float* const* outQ, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const double x = static_cast<double>(in[ch][i]);
                const double xb = delayed[ch];
                delayed[ch] = x;
                outI[ch][i] = static_cast<float>(chain(coefA, state[ch][0], x));
                outQ[ch][i] = static_cast<float>(chain(coefB, state[ch][1], xb));
            }
    }
};

// Thread CPU time: the machine is shared, and time spent descheduled says nothing about the engine.
struct Clock
{
    static double now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
};

void BM_CoreStereo(benchmark::State& state)
{
    const auto& m = material();
    tarnel::Core core;
    core.prepare(rate, 2);
    setExpensive(core);
    AllPassReference ref(rate);
    std::vector<float> out[2] = {std::vector<float>(block), std::vector<float>(block)};
    std::vector<float> refI[2] = {std::vector<float>(block), std::vector<float>(block)};
    std::vector<float> refQ[2] = {std::vector<float>(block), std::vector<float>(block)};
    double engineTime = 0.0, refTime = 0.0;
    std::int32_t kicks = 0;

    for (auto _ : state)
    {
        // Alternate engine and reference block by block so both see the same machine state.
        double e = 0.0, r = 0.0;
        for (std::size_t off = 0; off < length; off += block)
        {
            const int n = static_cast<int>(std::min(block, length - off));
            const float* in[2] = {m.bass[0].data() + off, m.bass[1].data() + off};
            const float* side[2] = {m.kick[0].data() + off, m.kick[1].data() + off};
            float* o[2] = {out[0].data(), out[1].data()};
            float* oi[2] = {refI[0].data(), refI[1].data()};
            float* oq[2] = {refQ[0].data(), refQ[1].data()};

            auto t0 = Clock::now();
            core.process(in, o, 2, side, 2, n);
            auto t1 = Clock::now();
            ref.process(in, oi, oq, n);
            auto t2 = Clock::now();
            benchmark::DoNotOptimize(out[0].data());
            benchmark::DoNotOptimize(refI[0].data());
            benchmark::DoNotOptimize(refQ[0].data());
            e += t1 - t0;
            r += t2 - t1;
        }
        state.SetIterationTime(e);
        engineTime += e;
        refTime += r;
        kicks = core.kickCount.load();
    }
    const double frames = static_cast<double>(length) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["x_realtime"] = frames / rate / engineTime;
    state.counters["ref_x_realtime"] = frames / rate / refTime;
    state.counters["vs_allpass"] = engineTime / refTime;
    state.counters["kicks"] = kicks;
}
BENCHMARK(BM_CoreStereo)->UseManualTime()->Unit(benchmark::kMillisecond);

// The one sample in which a kick's window becomes due and is analysed at W = 5760, S = 240.
void BM_CoreWorstSample(benchmark::State& state)
{
    const auto& m = material();
    // Find the due sample once, one sample at a time.
    static const std::size_t due = [&m]
    {
        tarnel::Core core;
        core.prepare(rate, 2);
        setExpensive(core);
        float o0 = 0, o1 = 0;
        for (std::size_t n = 0; n < length; ++n)
        {
            const float* in[2] = {&m.bass[0][n], &m.bass[1][n]};
            const float* side[2] = {&m.kick[0][n], &m.kick[1][n]};
            float* o[2] = {&o0, &o1};
            core.process(in, o, 2, side, 2, 1);
            if (core.historyCount.load() > 0)
                return n;
        }
        return std::size_t(0);
    }();

    double worst = 0.0, typical = 0.0;
    std::vector<float> out[2] = {std::vector<float>(length), std::vector<float>(length)};
    for (auto _ : state)
    {
        tarnel::Core core;
        core.prepare(rate, 2);
        setExpensive(core);
        const float* in[2] = {m.bass[0].data(), m.bass[1].data()};
        const float* side[2] = {m.kick[0].data(), m.kick[1].data()};
        float* o[2] = {out[0].data(), out[1].data()};
        core.process(in, o, 2, side, 2, static_cast<int>(due - 1));
        // One ordinary sample, then the due one.
        auto at = [&](std::size_t n)
        {
            const float* i1[2] = {in[0] + n, in[1] + n};
            const float* s1[2] = {side[0] + n, side[1] + n};
            float* o1[2] = {o[0] + n, o[1] + n};
            const auto t0 = Clock::now();
            core.process(i1, o1, 2, s1, 2, 1);
            return Clock::now() - t0;
        };
        const double plain = at(due - 1);
        const double t = at(due);
        state.SetIterationTime(t);
        worst += t;
        typical += plain;
        if (core.historyCount.load() != 1)
            state.SkipWithError("the analysis did not run in the expected sample");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["worst_us"] = worst / iterations * 1e6;
    state.counters["x_sample_period"] = worst / iterations * rate;
    state.counters["of_block512"] = worst / iterations / (512.0 / rate);
    state.counters["vs_plain_sample"] = worst / typical;
}
BENCHMARK(BM_CoreWorstSample)->UseManualTime()->Unit(benchmark::kMicrosecond);
} // namespace
