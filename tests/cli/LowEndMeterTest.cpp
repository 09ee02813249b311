// The render report's low-end gain: every kick's energies must be exactly those of the two plain
// low-pass cascades run over its window, however the audio arrives and wherever the window lies.
#include "support/Signals.h"

#include "cli/report/LowEndMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr double focus = 90.0;
constexpr double windowMs = 60.0;

// The meter's measurement written the plain way: the low-passed kick + bass, once with the rendered and
// once with the input bass, summed from the onset to the end of the window after a warm-up.
struct PlainMeter
{
    tarnel::Biquad design;

    PlainMeter()
    {
        const double pi = 3.14159265358979323846;
        const double w0 = 2.0 * pi * focus / rate;
        const double alpha = std::sin(w0) / (2.0 * std::sqrt(0.5));
        const double a0 = 1.0 + alpha;
        design.b0 = (1.0 - std::cos(w0)) / 2.0 / a0;
        design.b1 = (1.0 - std::cos(w0)) / a0;
        design.b2 = design.b0;
        design.a1 = -2.0 * std::cos(w0) / a0;
        design.a2 = (1.0 - alpha) / a0;
    }

    tcli::LowEndMeter::KickGain measure(const std::vector<float>& kick, const std::vector<float>& bass,
                                        const std::vector<float>& out, std::int64_t onset, double& totalOut,
                                        double& totalRef) const
    {
        const auto length = std::int64_t(kick.size());
        const std::int64_t window = std::int64_t(rate * windowMs * 0.001);
        const std::int64_t warmUp = std::int64_t(rate * tcli::LowEndMeter::warmUpMs * 0.001);
        auto o1 = design, o2 = design, r1 = design, r2 = design;
        tcli::LowEndMeter::KickGain g;
        for (std::int64_t t = std::max<std::int64_t>(0, onset - warmUp); t < std::min(onset + window, length);
             ++t)
        {
            const auto i = std::size_t(t);
            const double o = o2.process(o1.process(double(kick[i]) + double(out[i])));
            const double r = r2.process(r1.process(double(kick[i]) + double(bass[i])));
            if (t >= onset)
            {
                g.outEnergy += o * o;
                g.refEnergy += r * r;
                totalOut += o * o; // the overall sums run sample by sample across the kicks
                totalRef += r * r;
            }
        }
        return g;
    }
};

struct MeterCase
{
    const char* label;
    int chunk;                        // samples per push
    std::vector<std::int64_t> onsets; // the first at 0 has no room to warm up; the last is cut by the end
};

class LowEndMeterMatchesPlain : public ::testing::TestWithParam<MeterCase>
{
};

TEST_P(LowEndMeterMatchesPlain, EveryKickToTheBit)
{
    const auto& c = GetParam();
    const std::size_t n = std::size_t(rate * 0.8);
    const auto kick = tsupport::kickTrack(rate, n, 0, 9000);
    const auto bassL = tsupport::bassLine(rate, {{55.0, n}}, 0.4);
    const auto bassR = tsupport::sum(bassL, tsupport::noise(5, n, 0.01));
    std::vector<float> outL(n), outR(n), bassMono(n), outMono(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        outL[i] = -0.7f * bassL[i];
        outR[i] = 0.5f * bassR[i];
        bassMono[i] = (bassL[i] + bassR[i]) * 0.5f; // the meter's channel mean
        outMono[i] = (outL[i] + outR[i]) * 0.5f;
    }

    std::vector<tcli::HitLog::Kick> kicks;
    for (const auto onset : c.onsets)
        kicks.push_back({onset, 0.0f, 0.0f, true});

    tcli::LowEndMeter meter;
    meter.prepare(rate, focus, windowMs, c.chunk);
    for (std::size_t at = 0; at < n; at += std::size_t(c.chunk))
    {
        const int k = int(std::min<std::size_t>(std::size_t(c.chunk), n - at));
        const float* kickCh[] = {kick.data() + at};
        const float* bassCh[] = {bassL.data() + at, bassR.data() + at};
        const float* outCh[] = {outL.data() + at, outR.data() + at};
        meter.pushInput(kickCh, 1, bassCh, 2, k);
        meter.pushOutput(outCh, 2, k, kicks);
    }
    meter.finish(kicks);

    const PlainMeter plain;
    ASSERT_EQ(meter.kickGains().size(), kicks.size());
    double out = 0.0, ref = 0.0;
    for (std::size_t i = 0; i < kicks.size(); ++i)
    {
        const auto expected = plain.measure(kick, bassMono, outMono, kicks[i].onset, out, ref);
        EXPECT_EQ(meter.kickGains()[i].outEnergy, expected.outEnergy) << "kick " << i;
        EXPECT_EQ(meter.kickGains()[i].refEnergy, expected.refEnergy) << "kick " << i;
    }
    EXPECT_EQ(meter.gainDb(), 10.0 * std::log10((out + 1e-20) / (ref + 1e-20)));
}

INSTANTIATE_TEST_SUITE_P(Windows, LowEndMeterMatchesPlain,
                         ::testing::Values(MeterCase{"one_sample_pushes", 1, {0, 9000, 20000, 37000}},
                                           MeterCase{"odd_pushes", 441, {0, 1200, 2000, 27000, 37800}},
                                           MeterCase{"large_pushes", 16384, {100, 18000, 38390}}),
                         [](const testing::TestParamInfo<MeterCase>& p)
                         { return std::string(p.param.label); });

} // namespace
