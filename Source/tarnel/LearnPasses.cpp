#include "tarnel/LearnPasses.h"

#include "tarnel/Biquad.h"
#include "tarnel/Core.h"
#include "tarnel/KickTrigger.h"
#include "tarnel/Lowpass4.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

namespace tarnel::learn_detail
{
namespace
{

/** The band's input at output sample t: output plus the kick delayed by the latency. */
double bandInput(float output, const std::vector<float>& kick, std::int64_t t, std::int64_t latency)
{
    const std::int64_t k = t - latency;
    return static_cast<double>(output) + (k >= 0 && k < static_cast<std::int64_t>(kick.size())
                                              ? static_cast<double>(kick[static_cast<std::size_t>(k)])
                                              : 0.0);
}

/** What run() does, handing each output block to sink(block, position, count) as it comes instead of
    keeping the whole output; the kicks of a block are in hitsOut before its output reaches the sink. */
template <typename Sink>
void runInto(const std::vector<float>& kick, const std::vector<float>& bass, double sampleRate, Params params,
             bool useKick, std::vector<int>* hitsOut, Sink&& sink)
{
    auto core = std::make_unique<Core>();
    core->prepare(sampleRate, 1);
    core->params = params;
    const int latency = core->getLatency();

    const std::size_t length = bass.size() + static_cast<std::size_t>(std::max(0, latency));
    constexpr std::size_t block = 512;
    std::array<float, block> in{}, side{}, out{};
    const float* inputs[1] = {in.data()};
    const float* sidechain[1] = {side.data()};
    float* outputs[1] = {out.data()};
    std::int32_t seen = 0;
    for (std::size_t pos = 0; pos < length; pos += block)
    {
        const std::size_t k = std::min(block, length - pos);
        for (std::size_t j = 0; j < k; ++j)
        {
            const std::size_t t = pos + j;
            in[j] = t < bass.size() ? bass[t] : 0.0f;
            side[j] = useKick && t < kick.size() ? kick[t] : 0.0f;
        }
        core->process(inputs, outputs, 1, sidechain, 1, static_cast<int>(k));

        if (hitsOut != nullptr)
        {
            const std::int32_t count = core->hitCount.load(std::memory_order_acquire);
            for (; seen < count; ++seen)
            {
                const auto& mark = core->hits[static_cast<std::size_t>(seen % Core::hitTableSize)];
                const std::int64_t p = mark.position.load(std::memory_order_relaxed) - latency;
                if (p >= 0 && p < static_cast<std::int64_t>(kick.size()))
                    hitsOut->push_back(static_cast<int>(p));
            }
        }
        sink(out.data(), static_cast<std::int64_t>(pos), k);
    }
}

/** WindowEnergy(output, kick, band).over(hits) worked out while the output streams by, without keeping it.
    The engine's hits come in order and at least a refractory time (never shorter than the window) apart,
    so their windows do not overlap and the sum runs in the same order as over()'s. */
struct StreamingWindowEnergy
{
    Lowpass4 lp;
    const std::vector<float>& kick;
    const std::vector<int>& hits; // may grow while streaming, always ahead of the output
    std::int64_t latency, window;
    std::size_t cursor = 0;
    double sum = 0.0;

    StreamingWindowEnergy(const std::vector<float>& k, const std::vector<int>& h, const EnergyBand& band)
        : lp(band.focusHz, band.sampleRate), kick(k), hits(h), latency(band.latency),
          window(band.windowSamples)
    {
    }

    void push(const float* out, std::int64_t pos, std::size_t n)
    {
        for (std::size_t j = 0; j < n; ++j)
        {
            const std::int64_t t = pos + static_cast<std::int64_t>(j);
            const double y = lp.process(bandInput(out[j], kick, t, latency));
            while (cursor < hits.size() && latency + hits[cursor] + window <= t)
                ++cursor;
            if (cursor < hits.size() && t >= latency + hits[cursor])
                sum += y * y;
        }
    }
};

} // namespace

std::vector<std::vector<int>> detectKicks(const std::vector<float>& kick, std::size_t length,
                                          double sampleRate, const std::vector<Params>& settings)
{
    if (settings.empty())
        return {};
    // An engine gives the block constants and the latency exactly as the passes would see them.
    auto probe = std::make_unique<Core>();
    probe->prepare(sampleRate, 1);
    const std::int64_t latency = probe->getLatency();
    const double rate = probe->sampleRate;

    // Per setting, the engine's kick decision and its queue of analysis windows: a kick is only taken while
    // the queue has room, and a window leaves it once due.
    struct Lane
    {
        KickTrigger trigger;
        Core::BlockConstants bc;
        std::array<std::int64_t, Core::fifoSize> due{};
        int head = 0, count = 0;
        std::vector<int> hits;
    };
    std::vector<Lane> lanes(settings.size());
    for (std::size_t s = 0; s < settings.size(); ++s)
    {
        probe->params = settings[s];
        lanes[s].bc = probe->deriveBlockConstants();
        lanes[s].trigger.lastKickAt = -(std::int64_t(1) << 40);
    }

    Biquad first, second;
    first.designLowpass(static_cast<double>(settings.front().focusHz), rate);
    second = first;
    const auto envelopes = KickTrigger::Envelopes::forRate(rate);
    double fast = 0.0, slow = 0.0;
    const auto kickLength = static_cast<std::int64_t>(kick.size());
    const std::int64_t total = static_cast<std::int64_t>(length) + latency;
    for (std::int64_t t = 0; t < total; ++t)
    {
        // The engine's sidechain mean of one channel: (0 + x) / 1.
        const double x = t < kickLength ? static_cast<double>(kick[static_cast<std::size_t>(t)]) : 0.0;
        const double kl = second.process(first.process((0.0 + x) / 1.0));
        envelopes.follow(std::abs(kl), fast, slow);
        for (auto& lane : lanes)
        {
            // The engine decides before it takes this sample's due windows off its queue.
            while (lane.count > 0 && lane.due[static_cast<std::size_t>(lane.head)] < t)
            {
                lane.head = (lane.head + 1) % Core::fifoSize;
                --lane.count;
            }
            if (!lane.trigger.step(t, fast, slow, lane.bc.threshold, lane.bc.refractory, lane.count <= 15))
                continue;
            const std::int64_t onset = t - lane.bc.preRoll;
            if (onset >= 0 && onset < kickLength)
                lane.hits.push_back(static_cast<int>(onset));
            lane.due[static_cast<std::size_t>((lane.head + lane.count) % Core::fifoSize)] =
                onset + lane.bc.window + lane.bc.shiftRange;
            ++lane.count;
        }
    }
    std::vector<std::vector<int>> hits;
    hits.reserve(lanes.size());
    for (auto& lane : lanes)
        hits.push_back(std::move(lane.hits));
    return hits;
}

std::vector<float> run(const std::vector<float>& kick, const std::vector<float>& bass, double sampleRate,
                       Params params, bool useKick, std::vector<int>* hitsOut)
{
    std::vector<float> output;
    runInto(kick, bass, sampleRate, params, useKick, hitsOut,
            [&output](const float* block, std::int64_t, std::size_t n)
            { output.insert(output.end(), block, block + n); });
    return output;
}

WindowEnergy::WindowEnergy(const std::vector<float>& output, const std::vector<float>& kick,
                           const EnergyBand& b)
    : squares(output.size()), band(b)
{
    Lowpass4 lp(band.focusHz, band.sampleRate);
    for (std::size_t t = 0; t < output.size(); ++t)
    {
        const double y = lp.process(bandInput(output[t], kick, static_cast<std::int64_t>(t), band.latency));
        squares[t] = y * y;
    }
}

double WindowEnergy::over(const std::vector<int>& hits) const
{
    const auto length = static_cast<std::int64_t>(squares.size());
    double sum = 0.0;
    for (const int h : hits)
    {
        const std::int64_t from = static_cast<std::int64_t>(band.latency) + h;
        const std::int64_t to = std::min(from + band.windowSamples, length);
        for (std::int64_t t = std::max<std::int64_t>(from, 0); t < to; ++t)
            sum += squares[static_cast<std::size_t>(t)];
    }
    return sum;
}

WindowedRun runWindowed(const std::vector<float>& kick, const std::vector<float>& bass, Params params,
                        const EnergyBand& band)
{
    WindowedRun result;
    StreamingWindowEnergy energy(kick, result.hits, band);
    runInto(kick, bass, band.sampleRate, params, true, &result.hits,
            [&energy](const float* block, std::int64_t pos, std::size_t count)
            { energy.push(block, pos, count); });
    result.energy = energy.sum;
    return result;
}

} // namespace tarnel::learn_detail
