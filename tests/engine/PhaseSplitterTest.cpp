/*
 * Checks the filter pair that turns one signal into two outputs of equal level, 90 degrees apart.
 * The tests look at it from three sides: its coefficients as the engine publishes them, its
 * measured behaviour on sines, noise and impulses, and its fast code paths against simpler ones.
 * Coefficients have to be set before processing, and each splitter carries its own filter memory
 * from call to call. Comparisons between code paths are exact, so even a different rounding order
 * counts as a failure.
 */
#include "tarnel/PhaseSplitter.h"
#include "engine/CoreHarness.h"
#include "support/Signals.h"
#include "tarnel/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The engine's published splitter coefficients, interleaved back into design order.
std::array<double, 12> publishedCoefficients(double rate, int channels)
{
    tarnel::Core core;
    core.prepare(rate, channels);
    std::array<double, 12> c{};
    const auto& s = core.getSplitters().at(0);
    // Design order alternates between the chains: even places belong to chain A, odd ones to chain
    // B. Coefficient 5, for example, is the third of chain B.
    for (std::size_t k = 0; k < 6; ++k)
    {
        c[2 * k] = s.chainA()[k];
        c[2 * k + 1] = s.chainB()[k];
    }
    return c;
}

TEST(PhaseSplitter, CoefficientsAt48kHz)
{
    const double expected[12] = {0.1028885, 0.3383482, 0.5784189, 0.7555912, 0.8659307, 0.9286742,
                                 0.9626809, 0.9806663, 0.9900798, 0.9950222, 0.9977025, 0.9993349};
    const auto c = publishedCoefficients(48000.0, 2);
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_NEAR(c[k], expected[k], 1e-6) << "coefficient " << k;
}

TEST(PhaseSplitter, FirstAndLastCoefficientFollowTheRate)
{
    struct Case
    {
        double rate, first, last;
    };
    for (const auto& c : {Case{44100.0, 0.1009451, 0.9992838}, Case{48000.0, 0.1028885, 0.9993349},
                          Case{96000.0, 0.1193031, 0.9996379}})
    {
        const auto coefs = publishedCoefficients(c.rate, 1);
        // Index 0 is the first coefficient of chain A and index 11 the last of chain B, the two
        // ends of the design.
        EXPECT_NEAR(coefs[0], c.first, 1e-6) << c.rate;
        EXPECT_NEAR(coefs[11], c.last, 1e-6) << c.rate;
    }
}

TEST(PhaseSplitter, CoefficientsDependOnlyOnTheRate)
{
    for (double rate : {44100.0, 96000.0})
    {
        tarnel::Core mono, stereo;
        mono.prepare(rate, 1);
        stereo.prepare(rate, 2);
        for (const auto& s : stereo.getSplitters())
        {
            // Compared exactly, for both splitters' chains: the channel count must not influence
            // the design.
            EXPECT_EQ(s.chainA(), mono.getSplitters()[0].chainA());
            EXPECT_EQ(s.chainB(), mono.getSplitters()[0].chainB());
        }
    }
}

TEST(PhaseSplitter, QuadratureKeepsAmplitudeAndLagsNinetyDegrees)
{
    struct Case
    {
        double rate, hz;
    };
    for (const auto& c : {Case{48000.0, 40.0}, Case{48000.0, 100.0}, Case{48000.0, 10000.0},
                          Case{44100.0, 100.0}, Case{96000.0, 40.0}})
    {
        const auto length = static_cast<std::size_t>(3.0 * c.rate);
        const auto x = tsupport::sine(c.rate, c.hz, 0.5, length, 0.3);
        const auto i = enginetest::split(x, c.rate, 0);
        const auto q = enginetest::split(x, c.rate, 1);
        // Measure over the last second, well after the start-up transient; whole periods.
        const auto period = c.rate / c.hz;
        // About one second's worth of whole periods. For 40 Hz at 48 kHz a period is 1200 samples,
        // which gives 40 periods and a span of 48000, so the fit starts at sample 96000 of 144000.
        // If the division rounds down by one, the span is still a whole number of periods.
        const auto periods = static_cast<std::size_t>(c.rate / period);
        const auto span = static_cast<std::size_t>(std::round(static_cast<double>(periods) * period));
        const std::size_t begin = length - span;
        const auto fi = tsupport::fitSine(i.data(), begin, length, c.rate, c.hz);
        const auto fq = tsupport::fitSine(q.data(), begin, length, c.rate, c.hz);
        // The tolerance is 0.1 % of the amplitude, less than 0.01 dB.
        EXPECT_NEAR(fi.amplitude, 0.5, 0.5e-3) << c.rate << " Hz " << c.hz;
        EXPECT_NEAR(fq.amplitude, 0.5, 0.5e-3) << c.rate << " Hz " << c.hz;
        // The two fitted phases can lie a full turn apart, so their difference is wrapped first. A
        // positive result means that the second output lags the first.
        const double lagDeg = tsupport::wrapAngle(fi.phase - fq.phase) * 180.0 / pi;
        EXPECT_NEAR(lagDeg, 90.0, 0.2) << c.rate << " Hz " << c.hz;
    }
}

TEST(PhaseSplitter, ZeroInputKeepsStateZeroAndImpulseDecays)
{
    tarnel::PhaseSplitter s;
    s.setCoefficients(tarnel::PhaseSplitter::design(48000.0));
    // Start values other than zero prove that the splitter really writes both outputs.
    double i = 1.0, q = 1.0;
    for (int n = 0; n < 1000; ++n)
    {
        s.process(0.0, i, q);
        ASSERT_EQ(i, 0.0);
        ASSERT_EQ(q, 0.0);
    }
    EXPECT_TRUE(s.stateIsZero());

    s.process(1.0, i, q);
    double early = 0.0, late = 0.0;
    // The slowest section has a coefficient near 0.99933 and shrinks its memory by that factor
    // every two samples. After 1000 samples about 72 % is left, after 190000 less than 1e-27, so
    // the run has to be this long for the late limit to mean anything.
    for (int n = 1; n < 200000; ++n)
    {
        s.process(0.0, i, q);
        ASSERT_TRUE(std::isfinite(i) && std::isfinite(q));
        const double m = std::max(std::abs(i), std::abs(q));
        if (n < 1000)
            early = std::max(early, m);
        if (n > 190000)
            late = std::max(late, m);
    }
    EXPECT_GT(early, 1e-3);
    EXPECT_LT(late, 1e-12);
}

TEST(PhaseSplitter, AllPassKeepsEnergyOfNoise)
{
    // Unit magnitude at every frequency: a long noise burst keeps its energy in both outputs.
    const double rate = 48000.0;
    auto x = tsupport::noise(7, 48000, 0.5);
    // Three seconds of silence follow the noise. Energy still stored in the filters when the noise
    // stops would otherwise be missing from the sum.
    x.resize(48000 * 4, 0.0f); // room for the tails
    const auto i = enginetest::split(x, rate, 0);
    const auto q = enginetest::split(x, rate, 1);
    const double ex = tsupport::energy(x, 0, x.size());
    EXPECT_NEAR(tsupport::energy(i, 0, i.size()) / ex, 1.0, 1e-4);
    EXPECT_NEAR(tsupport::energy(q, 0, q.size()) / ex, 1.0, 1e-4);
}
} // namespace

namespace
{
// The splitter written the plain way: chain A, then chain B, section by section.
struct PlainSplitter
{
    double coefA[6]{}, coefB[6]{};
    double delayed = 0.0;
    double stateA[6][4]{}, stateB[6][4]{}; // x[n-1], x[n-2], y[n-1], y[n-2]

    explicit PlainSplitter(double rate)
    {
        const auto c = tarnel::PhaseSplitter::design(rate);
        for (std::size_t k = 0; k < 6; ++k)
        {
            coefA[k] = c[2 * k];
            coefB[k] = c[2 * k + 1];
        }
    }

    static double chain(const double* a, double (*s)[4], double x)
    {
        for (int k = 0; k < 6; ++k)
        {
            // One second-order all-pass section: the new output is a * (x + y[n-2]) - x[n-2].
            // Multiplying it out would be equal on paper but round differently, and the exact
            // comparison would fail.
            const double y = a[k] * (x + s[k][3]) - s[k][1];
            // The older value moves back before the newer one overwrites it; in the other order
            // both places would hold the same sample.
            s[k][1] = s[k][0];
            s[k][0] = x;
            s[k][3] = s[k][2];
            s[k][2] = y;
            // The output of one section is the input of the next.
            x = y;
        }
        return x;
    }

    void process(double x, double& i, double& q)
    {
        // Chain B works on the previous input sample. It has to be fetched before the current one
        // is stored, or the one-sample delay between the chains is lost.
        const double xb = delayed;
        delayed = x;
        i = chain(coefA, stateA, x);
        q = chain(coefB, stateB, xb);
    }
};

TEST(PhaseSplitter, MatchesThePlainChainsBitForBit)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        PlainSplitter plain(rate);
        tarnel::PhaseSplitter fast;
        fast.setCoefficients(tarnel::PhaseSplitter::design(rate));
        auto x = tsupport::sum(tsupport::noise(21, 50000, 0.7), tsupport::sine(rate, 45.0, 0.5, 50000));
        x[100] = 1.0f;
        // The silent tail checks that both versions also agree while their memories ring out.
        x.resize(80000, 0.0f);
        for (std::size_t n = 0; n < x.size(); ++n)
        {
            double plainI = 0, plainQ = 0, fi = 0, fq = 0;
            plain.process(static_cast<double>(x[n]), plainI, plainQ);
            fast.process(static_cast<double>(x[n]), fi, fq);
            ASSERT_EQ(fi, plainI) << rate << " at " << n;
            ASSERT_EQ(fq, plainQ) << rate << " at " << n;
        }
    }
}
// The block paths (one splitter, and a pair in one vector where the processor has it) against process(),
// in blocks of changing size, value for value, and with the same state afterwards.
TEST(PhaseSplitter, BlockAndPairPathsMatchProcessBitForBit)
{
    const double rate = 48000.0;
    const auto coefs = tarnel::PhaseSplitter::design(rate);
    tarnel::PhaseSplitter refA, refB, blockA, pairA, pairB;
    for (auto* s : {&refA, &refB, &blockA, &pairA, &pairB})
        s->setCoefficients(coefs);
    // The two signals differ, so a pair path that swapped or mixed its lanes would not match.
    auto a = tsupport::sum(tsupport::noise(5, 20000, 0.6), tsupport::sine(rate, 50.0, 0.4, 20000));
    auto b = tsupport::sum(tsupport::noise(6, 20000, 0.3), tsupport::sine(rate, 71.0, 0.6, 20000, 1.0));
    a[7] = 1.0f;
    b[3000] = -1.0f;
    std::vector<double> xa(a.begin(), a.end()), xb(b.begin(), b.end());
    const std::size_t n = xa.size();
    std::vector<double> ia(n), qa(n), ib(n), qb(n), ja(n), ra(n), pa(n), sa(n), pb(n), sb(n);
    // The sample-by-sample results are the reference for both block paths.
    for (std::size_t t = 0; t < n; ++t)
    {
        refA.process(xa[t], ia[t], qa[t]);
        refB.process(xb[t], ib[t], qb[t]);
    }
    // These sizes add up to 184 samples and repeat, so block edges keep moving through the signal.
    // The final block is cut to what remains, here 43 samples instead of 64.
    const int sizes[] = {1, 64, 3, 17, 64, 2, 33};
    for (std::size_t t = 0, k = 0; t < n; ++k)
    {
        const int m = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(sizes[k % 7]), n - t));
        blockA.processBlock(xa.data() + t, ja.data() + t, ra.data() + t, m);
        tarnel::PhaseSplitter::processPair(pairA, pairB, xa.data() + t, xb.data() + t, pa.data() + t,
                                           sa.data() + t, pb.data() + t, sb.data() + t, m);
        t += static_cast<std::size_t>(m);
    }
    for (std::size_t t = 0; t < n; ++t)
    {
        ASSERT_EQ(ja[t], ia[t]) << t;
        ASSERT_EQ(ra[t], qa[t]) << t;
        ASSERT_EQ(pa[t], ia[t]) << t;
        ASSERT_EQ(sa[t], qa[t]) << t;
        ASSERT_EQ(pb[t], ib[t]) << t;
        ASSERT_EQ(sb[t], qb[t]) << t;
    }
    // Equal outputs are not enough: a wrong memory might only show in a later block, so the states
    // are compared too.
    EXPECT_TRUE(blockA == refA);
    EXPECT_TRUE(pairA == refA);
    EXPECT_TRUE(pairB == refB);
}
} // namespace
