#include "tarnel/ProblemRegion.h"

#include "tarnel/Biquad.h"
#include "tarnel/Learn.h"
#include "tarnel/Lowpass4.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace tarnel::learn_detail
{
namespace
{

constexpr int bins = 20; // 10 ms each after the kick
using Bins = std::array<double, bins>;

/** x through one low-pass section forwards and again backwards: the low band without its delay. */
std::vector<double> zeroPhase(const std::vector<float>& x, double focusHz, double fs)
{
    const auto n = static_cast<std::int64_t>(x.size());
    std::vector<double> y(static_cast<std::size_t>(n));
    Biquad forward = Lowpass4::section(focusHz, fs), backward = forward;
    for (std::int64_t t = 0; t < n; ++t)
        y[static_cast<std::size_t>(t)] = forward.process(static_cast<double>(x[static_cast<std::size_t>(t)]));
    for (std::int64_t t = n - 1; t >= 0; --t)
        y[static_cast<std::size_t>(t)] = backward.process(y[static_cast<std::size_t>(t)]);
    return y;
}

/** Per bin after the kicks, summed over every kick up to the next: kick energy, bass energy and their
    product. */
struct BinSums
{
    Bins KK{}, BB{}, KB{};

    BinSums(const std::vector<double>& K, const std::vector<double>& B, const std::vector<int>& hits,
            std::int64_t binSamples)
    {
        const auto n = static_cast<std::int64_t>(K.size());
        for (std::size_t i = 0; i < hits.size(); ++i)
        {
            const std::int64_t h = hits[i];
            const std::int64_t end = i + 1 < hits.size() ? std::min<std::int64_t>(hits[i + 1], n) : n;
            for (int k = 0; k < bins; ++k)
            {
                const std::int64_t to = std::min(h + (k + 1) * binSamples, end);
                for (std::int64_t t = h + k * binSamples; t < to; ++t)
                {
                    const auto u = static_cast<std::size_t>(t);
                    KK[static_cast<std::size_t>(k)] += K[u] * K[u];
                    BB[static_cast<std::size_t>(k)] += B[u] * B[u];
                    KB[static_cast<std::size_t>(k)] += K[u] * B[u];
                }
            }
        }
    }
};

/** The run of bins where the kick is present and kick and bass are clearly out of phase that cancels most,
    as [first, last]; first is -1 when no bin is in conflict. */
std::pair<int, int> worstConflict(const BinSums& s)
{
    const double maxKK = *std::max_element(s.KK.begin(), s.KK.end());
    std::array<bool, bins> conflict{};
    for (std::size_t k = 0; k < bins; ++k)
        conflict[k] =
            s.KK[k] > 0.03 * maxKK && s.BB[k] > 0.0 && s.KB[k] / std::sqrt(s.KK[k] * s.BB[k]) < -0.3;

    int first = -1, last = -1;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < bins;)
    {
        if (!conflict[static_cast<std::size_t>(k)])
        {
            ++k;
            continue;
        }
        int end = k;
        double score = 0.0;
        while (end < bins && conflict[static_cast<std::size_t>(end)])
            score -= s.KB[static_cast<std::size_t>(end++)];
        if (score > bestScore)
        {
            bestScore = score;
            first = k;
            last = end - 1;
        }
        k = end;
    }
    return {first, last};
}

/** The median frequency of the kick's low band over the bins first..last (with a margin) after each kick,
    from the spacing of its zero crossings; 0 when it never crosses. */
double ringingHz(const std::vector<double>& K, const std::vector<int>& hits, int first, int last,
                 std::int64_t binSamples, double fs)
{
    const auto n = static_cast<std::int64_t>(K.size());
    const auto margin = static_cast<std::int64_t>(0.008 * fs);
    const auto shortest = static_cast<std::int64_t>(fs / 600.0);
    std::vector<double> frequencies;
    for (const int h : hits)
    {
        const std::int64_t from = std::max<std::int64_t>(h + first * binSamples - margin, 1);
        const std::int64_t to = std::min(h + (last + 1) * binSamples + margin, n);
        std::int64_t previous = -1;
        for (std::int64_t t = from; t < to; ++t)
        {
            const double a = K[static_cast<std::size_t>(t - 1)], c = K[static_cast<std::size_t>(t)];
            if ((a <= 0.0 && c > 0.0) || (a > 0.0 && c <= 0.0))
            {
                if (previous >= 0 && t - previous > shortest)
                    frequencies.push_back(fs / (2.0 * static_cast<double>(t - previous)));
                previous = t;
            }
        }
    }
    return frequencies.empty() ? 0.0 : std::round(median(frequencies));
}

} // namespace

void readProblemRegion(const std::vector<float>& kick, const std::vector<float>& bass,
                       const std::vector<int>& hits, double focusHz, double sampleRate, LearnResult& result)
{
    const auto K = zeroPhase(kick, focusHz, sampleRate);
    const auto B = zeroPhase(bass, focusHz, sampleRate);
    const auto binSamples = static_cast<std::int64_t>(0.01 * sampleRate);
    const auto [first, last] = worstConflict(BinSums(K, B, hits, binSamples));
    if (first < 0)
        return;
    result.regionFound = true;
    result.regionFromMs = 10.0 * first;
    result.regionToMs = 10.0 * (last + 1);
    result.regionHz = ringingHz(K, hits, first, last, binSamples, sampleRate);
}

} // namespace tarnel::learn_detail
