#include "engine/CoreHarness.h"
#include "support/Signals.h"
#include "tarnel/Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace
{
using tarnel::CoreInspector;
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr std::size_t length = 3 * 48000;
constexpr std::size_t kickAt = 48000; // a second of silence on both sides for the pre-warped bass

tsupport::KickShape punchyKick()
{
    tsupport::KickShape k;
    k.startHz = 300.0;
    k.endHz = 45.0;
    k.pitchDropMs = 10.0;
    k.decayMs = 40.0;
    k.lengthMs = 300.0;
    return k;
}

std::vector<float> kickAlone(std::size_t at = kickAt)
{
    std::vector<float> kick(length, 0.0f);
    tsupport::addKick(kick, rate, at, punchyKick());
    return kick;
}

// A bass whose in-phase signal is 'scale' times the kick, advanced in phase by 'phaseDeg' and delayed by
// 'delay' samples: the engine then sees exactly that relation between the two low bands.
std::vector<float> bassFor(const std::vector<float>& kick, double scale, double phaseDeg, long delay)
{
    const double phi = phaseDeg * pi / 180.0;
    const auto lagged = enginetest::inPhaseWith(enginetest::split(kick, rate, 1), rate); // kick, 90 deg later
    std::vector<float> target(kick.size());
    for (std::size_t n = 0; n < kick.size(); ++n)
        target[n] = static_cast<float>(scale * (std::cos(phi) * kick[n] - std::sin(phi) * lagged[n]));
    return enginetest::inPhaseWith(tsupport::delayed(target, delay), rate);
}

struct Result
{
    std::vector<float> out;
    enginetest::Telemetry t;
    int latency = 0;
    int window = 0;
};

Result runCase(const std::vector<float>& bass, const std::vector<float>& kick, const tarnel::Params& p)
{
    tarnel::Core core;
    core.prepare(rate, 1);
    core.params = p;
    Result r;
    r.out = enginetest::runMono(core, bass, kick);
    r.t = enginetest::snapshot(core);
    r.latency = core.getLatency();
    r.window = core.deriveBlockConstants().window;
    return r;
}

tarnel::Params params(int mode, float amount = 1.0f, float maxShiftMs = 2.0f)
{
    tarnel::Params p;
    p.mode = mode;
    p.amount = amount;
    p.maxShiftMs = maxShiftMs;
    p.windowMs = 60.0f;
    return p;
}

// Low-band energy of kick plus corrected bass over the first analysed window, on the output time line.
double lowBandSumEnergy(const Result& r, const std::vector<float>& kick)
{
    const auto k = tsupport::delayed(kick, r.latency);
    const auto low = tsupport::lowpass4(tsupport::sum(k, r.out), rate, 150.0);
    const auto from = static_cast<std::size_t>(r.t.hitPosition[0]);
    return tsupport::energy(low, from, from + static_cast<std::size_t>(r.window));
}

TEST(Correction, EstimatesFollowTheRelationOfKickAndBass)
{
    struct Case
    {
        const char* what;
        int mode;
        double phaseDeg;
        long delay;
        double rotationDeg, rotationTol; // expected |rotation| when negative tolerance means "absolute value"
        int shift, shiftTol;
        double minGainDb, maxGainDb;
        float maxShiftMs = 2.0f;
    };
    const Case cases[] = {
        {"aligned", 0, 0.0, 0, 0.0, 2.0, 0, 1, -0.2, 0.2},
        {"inverted, full", 0, 180.0, 0, 180.0, -2.0, 0, 1, 6.0, 100.0},
        {"inverted, rotation only", 1, 180.0, 0, 180.0, -2.0, 0, 0, 6.0, 100.0},
        {"inverted, polarity", 2, 180.0, 0, 180.0, 0.0, 0, 1, 6.0, 100.0},
        {"advanced 120 deg", 1, 120.0, 0, -120.0, 2.0, 0, 0, 3.0, 100.0},
        // The edge penalty pulls the lag a little toward 0; with a 5 ms range it costs under 3 samples.
        {"delayed 1 ms", 0, 0.0, 48, 0.0, 3.0, -48, 3, 0.0, 100.0, 5.0f},
    };
    const auto kick = kickAlone();
    for (const auto& c : cases)
    {
        const auto r =
            runCase(bassFor(kick, 0.5, c.phaseDeg, c.delay), kick, params(c.mode, 1.0f, c.maxShiftMs));
        ASSERT_EQ(r.t.historyCount, 1) << c.what;
        if (c.rotationTol < 0)
            EXPECT_NEAR(std::abs(r.t.lastRotationDeg), c.rotationDeg, -c.rotationTol) << c.what;
        else
            EXPECT_NEAR(r.t.lastRotationDeg, c.rotationDeg, c.rotationTol) << c.what;
        EXPECT_NEAR(r.t.lastShiftMs * rate / 1000.0, c.shift, c.shiftTol) << c.what;
        EXPECT_GE(r.t.lastGainDb, c.minGainDb) << c.what;
        EXPECT_LE(r.t.lastGainDb, c.maxGainDb) << c.what;
        EXPECT_EQ(r.t.hitState[0], 1) << c.what;
        EXPECT_EQ(r.t.hitRotation[0], r.t.lastRotationDeg) << c.what;
        EXPECT_EQ(r.t.hitShift[0], r.t.lastShiftMs) << c.what;
    }
}

TEST(Correction, ShiftRestoresTheAlignment)
{
    const auto kick = kickAlone();
    const auto aligned = runCase(bassFor(kick, 0.5, 0.0, 0), kick, params(0, 0.0f));
    const auto delayedBass = bassFor(kick, 0.5, 0.0, 48);
    const auto uncorrected = runCase(delayedBass, kick, params(0, 0.0f));
    const auto corrected = runCase(delayedBass, kick, params(0));
    const double eAligned = lowBandSumEnergy(aligned, kick);
    const double eBefore = lowBandSumEnergy(uncorrected, kick);
    const double eAfter = lowBandSumEnergy(corrected, kick);
    EXPECT_LT(eBefore, 0.97 * eAligned);
    EXPECT_NEAR(eAfter / eAligned, 1.0, 0.005);
}

TEST(Correction, AmountScalesWhatIsApplied)
{
    const auto kick = kickAlone();
    const auto bass = bassFor(kick, 0.5, 120.0, 48);
    const auto full = runCase(bass, kick, params(0));
    const auto half = runCase(bass, kick, params(0, 0.5f));
    const auto none = runCase(bass, kick, params(0, 0.0f));
    ASSERT_GT(std::abs(full.t.lastRotationDeg), 30.0f);
    const auto fullShift = std::lround(full.t.lastShiftMs * rate / 1000.0);
    ASSERT_NE(fullShift, 0);

    EXPECT_NEAR(half.t.lastRotationDeg, full.t.lastRotationDeg / 2.0f, 1e-3);
    EXPECT_EQ(std::lround(half.t.lastShiftMs * rate / 1000.0), std::lround(fullShift / 2.0));
    EXPECT_EQ(half.t.lastGainDb, full.t.lastGainDb);

    EXPECT_EQ(none.t.lastRotationDeg, 0.0f);
    EXPECT_EQ(none.t.lastShiftMs, 0.0f);
    EXPECT_EQ(none.t.lastGainDb, full.t.lastGainDb);
    EXPECT_EQ(none.t.hitState[0], 1);
    // Amount 0 is the identity: the plain in-phase signal, delayed.
    EXPECT_EQ(none.out, tsupport::delayed(enginetest::split(bass, rate, 0), none.latency));
}

TEST(Correction, ModesRestrictTheCorrection)
{
    const auto kick = kickAlone();
    const auto delayedBass = bassFor(kick, 0.5, 0.0, 48);
    // Rotation only never shifts, and Max Shift 0 in Full mode is the same thing.
    const auto rotationOnly = runCase(delayedBass, kick, params(1));
    const auto noShift = runCase(delayedBass, kick, params(0, 1.0f, 0.0f));
    EXPECT_EQ(rotationOnly.t.lastShiftMs, 0.0f);
    EXPECT_EQ(rotationOnly.out, noShift.out);
    EXPECT_EQ(rotationOnly.t, noShift.t);

    // Polarity: only 0 or 180 degrees, times Amount.
    for (double phase : {30.0, 150.0, -100.0, -20.0})
        for (float amount : {1.0f, 0.5f})
        {
            const auto r = runCase(bassFor(kick, 0.5, phase, 0), kick, params(2, amount));
            const float flipped = 180.0f * amount;
            EXPECT_EQ(r.t.lastRotationDeg, std::abs(phase) > 90.0 ? flipped : 0.0f) << phase << " " << amount;
        }
}

TEST(Correction, SilentBassIsLeftAlone)
{
    const auto kick = kickAlone();
    const auto r = runCase(std::vector<float>(length, 0.0f), kick, params(0));
    EXPECT_EQ(r.t.hitCount, 1);
    EXPECT_EQ(r.t.hitState[0], 0);
    EXPECT_EQ(r.t.historyCount, 0);
    EXPECT_EQ(r.out, std::vector<float>(length, 0.0f));
}

TEST(Correction, FullQueueStillPublishesTheReadouts)
{
    const auto kick = kickAlone();
    const auto bass = bassFor(kick, 0.5, 120.0, 0);
    const auto detected = static_cast<std::size_t>(enginetest::firstDetection(rate, params(1), kick));
    tarnel::Core core;
    core.prepare(rate, 1);
    core.params = params(1);
    auto head = [&](const std::vector<float>& x, std::size_t from, std::size_t to)
    { return std::vector<float>(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(to)); };
    enginetest::runMono(core, head(bass, 0, detected + 1), head(kick, 0, detected + 1));
    ASSERT_EQ(core.hitCount.load(), 1);
    CoreInspector::fillQueue(core);
    enginetest::runMono(core, head(bass, detected + 1, length), head(kick, detected + 1, length));
    EXPECT_EQ(core.historyCount.load(), 1);
    EXPECT_NEAR(core.lastRotationDeg.load(), -120.0f, 2.0f);
    EXPECT_EQ(core.historyDeg[0].load(), core.lastRotationDeg.load());
    EXPECT_EQ(core.hits[0].state.load(), 0);
    EXPECT_EQ(CoreInspector::queuedCount(core), 16);
    EXPECT_TRUE(CoreInspector::current(core).cosine == 1.0 && CoreInspector::current(core).sine == 0.0);
}

TEST(Correction, HalfTurnGlidesThroughPlusNinetyDegrees)
{
    // Two kicks: the bass agrees with the first (0 degrees) and is inverted against the second (180).
    const std::size_t second = kickAt + 24000;
    const auto k1 = kickAlone();
    const auto k2 = kickAlone(second);
    const auto kick = tsupport::sum(k1, k2);
    auto bass = tsupport::sum(bassFor(k1, 0.5, 0.0, 0), bassFor(k2, -0.5, 0.0, 0));
    bass = tsupport::sum(bass, tsupport::sine(rate, 100.0, 0.05, length, 0.7)); // something to hear mid-fade
    auto p = params(2, 1.0f, 0.0f);
    p.smoothMs = 6.0f; // 288 samples, an even count: the middle sample has weight 1/2
    const auto r = runCase(bass, kick, p);
    ASSERT_EQ(r.t.hitCount, 2);
    ASSERT_EQ(r.t.historyCount, 2);
    EXPECT_EQ(r.t.history[0], 0.0f);
    EXPECT_EQ(r.t.history[1], 180.0f);

    // Half way through the fade the rotation is +90 degrees: out = I cos 90 - Q sin 90 = -Q.
    const auto q = tsupport::delayed(enginetest::split(bass, rate, 1), r.latency);
    const auto middle = static_cast<std::size_t>(r.t.hitPosition[1] - 288 + 144);
    ASSERT_GT(std::abs(q[middle]), 0.005f);
    EXPECT_NEAR(r.out[middle], -q[middle], 1e-6);
}

TEST(Correction, CorrectionStaysInForceBetweenKicks)
{
    const auto kick = kickAlone();
    const auto bass = tsupport::sum(bassFor(kick, -0.5, 0.0, 0), tsupport::sine(rate, 80.0, 0.2, length));
    const auto r = runCase(bass, kick, params(2, 1.0f, 0.0f));
    ASSERT_EQ(r.t.lastRotationDeg, 180.0f);
    // Long after the kick the output is still the inverted in-phase signal.
    const auto i = tsupport::delayed(enginetest::split(bass, rate, 0), r.latency);
    for (std::size_t n = length - 4800; n < length; ++n)
        ASSERT_NEAR(r.out[n], -i[n], 1e-6) << n;
}
} // namespace

namespace
{
TEST(Correction, FastLagSearchSumsEqualThePlainOnes)
{
    tarnel::Core core;
    core.prepare(rate, 1);
    CoreInspector::scrambleLowBands(core, 77);
    const auto ring = static_cast<std::int64_t>(core.getRingLength());
    const int maxShift = core.getMaxShift();
    const int lagSets[][9] = {{-240, -236, -232, -228, -224, -220, -216, -212, -208},
                              {236, 237, 238, 239, 240, 0, 0, 0, 0},
                              {-3, -2, -1, 0, 1, 2, 3, 4, 5}};
    for (std::int64_t onset : {std::int64_t(0), ring - 100, ring - 5760, 3 * ring + 17, std::int64_t(-50)})
        for (int window : {8, 1441, 5760})
            for (int step : {1, 4})
                for (const auto& lags : lagSets)
                    for (int count = 1; count <= 9; ++count)
                    {
                        double fI[9], fQ[9];
                        CoreInspector::fastCorrelations(core, onset, window, lags, count, step, fI, fQ);
                        for (int j = 0; j < count; ++j)
                        {
                            ASSERT_LE(std::abs(lags[j]), maxShift);
                            double pI = 0, pQ = 0;
                            CoreInspector::plainCorrelation(core, onset, window, lags[j], step, pI, pQ);
                            ASSERT_EQ(fI[j], pI) << onset << " " << window << " " << step << " " << lags[j];
                            ASSERT_EQ(fQ[j], pQ) << onset << " " << window << " " << step << " " << lags[j];
                        }
                    }
}
} // namespace

namespace
{
TEST(Correction, NoteEventsCorrectOnlyWhileTheKickSoundsAndOnlyWhenItHelps)
{
    // The bass enters 50 ms after the kick (its onset is a note event); the kick's own 20 ms window sees
    // no bass and is dropped, so whatever is committed comes from the note event.
    struct Case
    {
        const char* what;
        double kickDecayMs;
        double bassSign;
        int committed;
    };
    const Case cases[] = {
        {"inverted while the kick sounds", 300.0, -1.0, 1},
        {"already in phase: no clear improvement", 300.0, 1.0, 0},
        {"kick already gone", 8.0, -1.0, 0},
    };
    for (const auto& c : cases)
    {
        tsupport::KickShape k;
        k.startHz = k.endHz = 60.0;
        k.decayMs = c.kickDecayMs;
        k.lengthMs = 600.0;
        std::vector<float> kick(length, 0.0f);
        tsupport::addKick(kick, rate, kickAt, k);
        // The bass: the kick's long version (so that it stays related), entering 50 ms after the kick.
        tsupport::KickShape longKick = k;
        longKick.decayMs = 300.0;
        std::vector<float> target(length, 0.0f);
        tsupport::addKick(target, rate, kickAt, longKick);
        const std::size_t entry = kickAt + static_cast<std::size_t>(0.05 * rate);
        for (std::size_t n = 0; n < length; ++n)
            target[n] = n < entry ? 0.0f : static_cast<float>(0.5 * c.bassSign) * target[n];
        const auto bass = enginetest::inPhaseWith(target, rate);

        auto p = params(1);
        p.windowMs = 20.0f;
        p.follow = true;
        const auto r = runCase(bass, kick, p);
        ASSERT_EQ(r.t.hitCount, 1) << c.what;
        EXPECT_EQ(r.t.hitState[0], 0) << c.what;
        EXPECT_EQ(r.t.historyCount, c.committed) << c.what;
        if (c.committed > 0)
        {
            EXPECT_NEAR(std::abs(r.t.lastRotationDeg), 180.0f, 10.0f)
                << c.what; // the abrupt entry blurs it a little
        }
    }
}
} // namespace

namespace
{
TEST(Correction, GrowingWindowOrShiftNeverReadsSamplesNotYetArrived)
{
    // A window scheduled at 20 ms / 1 ms is analysed over what was scheduled, even when Window and Max
    // Shift are turned up before it is due: the extra samples are not in the rings yet.
    const auto kick = kickAlone();
    const auto bass = bassFor(kick, 0.5, 120.0, 20);
    auto small = params(0, 1.0f, 1.0f);
    small.windowMs = 20.0f;
    const auto detected = static_cast<std::size_t>(enginetest::firstDetection(rate, small, kick));
    const auto steady = runCase(bass, kick, small);

    tarnel::Core core;
    core.prepare(rate, 1);
    core.params = small;
    auto part = [&](const std::vector<float>& x, std::size_t from, std::size_t to)
    { return std::vector<float>(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(to)); };
    enginetest::runMono(core, part(bass, 0, detected + 1), part(kick, 0, detected + 1));
    core.params.windowMs = 120.0f;
    core.params.maxShiftMs = 5.0f;
    enginetest::runMono(core, part(bass, detected + 1, length), part(kick, detected + 1, length));
    ASSERT_EQ(steady.t.historyCount, 1);
    ASSERT_EQ(core.historyCount.load(), 1);
    EXPECT_EQ(core.historyDeg[0].load(), steady.t.history[0]);
    EXPECT_EQ(core.lastShiftMs.load(), steady.t.lastShiftMs);
    EXPECT_EQ(core.lastGainDb.load(), steady.t.lastGainDb);
}
} // namespace

namespace
{
TEST(Correction, ExactInversionReadsPlus180Degrees)
{
    // Bass exactly inverted with a quadrature of exact zeros: the angle lands on the -180/+180 edge and
    // must be published as +180 (rotations live in (-180, 180]).
    for (int mode : {0, 1, 2})
    {
        tarnel::Core core;
        core.prepare(rate, 1);
        core.params = params(mode);
        const std::int64_t onset = 20000;
        auto k = [](std::int64_t t)
        { return static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(t))); };
        CoreInspector::writeLowBands(
            core, onset - 300, 6000, k, [&](std::int64_t t) { return -k(t); },
            [](std::int64_t) { return 0.0f; });
        CoreInspector::analyse(core, onset, 0);
        ASSERT_EQ(core.historyCount.load(), 1) << mode;
        EXPECT_EQ(core.lastRotationDeg.load(), 180.0f) << mode;
        EXPECT_EQ(core.hits[0].rotationDeg.load(), 180.0f) << mode;
        EXPECT_EQ(core.hits[0].state.load(), 1) << mode;
    }
}
} // namespace

namespace
{
TEST(Correction, NoteCheckNeverReadsBassSamplesNotYetArrived)
{
    // A note event is weighed against the correction in force. That correction may advance the bass by
    // more than this window's shift range (Max Shift lowered or Mode switched to Rotation after it was
    // committed); the check must still read no bass sample beyond what the rings hold when the window
    // is due. Probe: whatever stands in the rings past that point must not change the outcome.
    struct Case
    {
        const char* what;
        int mode;
        float maxShiftMs;
        int shiftInForce;
    };
    const Case cases[] = {
        {"rotation only, 5 ms advance in force", 1, 2.0f, -240},
        {"max shift lowered to 1 ms, 5 ms advance in force", 0, 1.0f, -240},
        {"max shift 0, 2 ms advance in force", 0, 0.0f, -96},
        {"advance within the range", 0, 2.0f, -96},
        {"5 ms delay in force (reads older samples only)", 1, 2.0f, 240},
    };
    const double w = 0.01; // one low-band sinusoid: every lag correlates equally well at its own angle
    auto kick = [w](std::int64_t t)
    { return static_cast<float>(0.5 * std::sin(w * static_cast<double>(t))); };
    auto bassI = [w](std::int64_t t)
    { return static_cast<float>(0.5 * std::sin(w * static_cast<double>(t) + 2.0)); };
    auto bassQ = [w](std::int64_t t)
    { return static_cast<float>(-0.5 * std::cos(w * static_cast<double>(t) + 2.0)); };
    const std::int64_t onset = 20000;
    const float notYet[] = {0.0f, 1.0e6f, std::numeric_limits<float>::quiet_NaN()};

    for (const auto& c : cases)
    {
        std::vector<std::pair<std::int32_t, float>> outcomes;
        for (int filler = -1; filler < 3; ++filler) // -1: the signal simply goes on
        {
            tarnel::Core core;
            core.prepare(rate, 1);
            core.params = params(c.mode, 1.0f, c.maxShiftMs);
            core.params.follow = true;
            const auto bc = core.deriveBlockConstants();
            const std::int64_t due = onset + bc.window + bc.shiftRange;
            CoreInspector::writeLowBands(core, onset - 300, static_cast<int>(due - onset + 600), kick, bassI,
                                         bassQ);
            // The correction in force: the angle that best aligns the bass at its shift, found on the
            // signal as it goes on, so that only a read past the due time can tell it from the new one.
            double cI = 0.0, cQ = 0.0;
            CoreInspector::plainCorrelation(core, onset, bc.window, c.shiftInForce, 1, cI, cQ);
            const double angle = std::atan2(-cQ, cI);
            CoreInspector::setCorrection(core, {std::cos(angle), std::sin(angle), c.shiftInForce});
            if (filler >= 0)
            {
                const float v = notYet[filler];
                auto fill = [v](std::int64_t) { return v; };
                CoreInspector::writeLowBands(core, due, 300, fill, fill, fill);
            }
            CoreInspector::analyse(core, onset, -1);
            outcomes.emplace_back(core.historyCount.load(), core.lastRotationDeg.load());
        }
        for (std::size_t i = 1; i < outcomes.size(); ++i)
        {
            EXPECT_EQ(outcomes[i].first, outcomes[0].first) << c.what << ", filler " << i;
            EXPECT_EQ(outcomes[i].second, outcomes[0].second) << c.what << ", filler " << i;
        }
    }
}
} // namespace
