// The tuned engine and Learn against their plain versions (tests/engine/plain): same output bits, same
// telemetry, same Learn result in every field, on material that exercises every path (kicks, note events,
// overlapping fades, silence, non-finite samples) at several rates, channel counts and block sizes.
#include "CoreHarness.h"
#include "LearnCompare.h"
#include "engine/plain/PlainCore.h"
#include "engine/plain/PlainLearn.h"
#include "support/LearnMaterial.h"
#include "support/Signals.h"
#include "tarnel/Learn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
using enginetest::Channels;

/** Runs any engine over main/side in blocks of the given sizes (cycled), in place on a copy. */
template <typename Engine>
Channels runBlocks(Engine& core, const Channels& main, const Channels& side, const std::vector<int>& sizes)
{
    // process() gets this copy as both input and output, so the caller's main stays untouched for
    // the next engine. main needs at least one channel, and every main and side channel must hold
    // at least as many samples as main[0].
    Channels out = main;
    const std::size_t length = main[0].size();
    std::vector<float*> o(out.size());
    std::vector<const float*> s(side.size());
    std::size_t k = 0;
    for (std::size_t off = 0; off < length; ++k)
    {
        // Sizes are taken in turn and the last block is cut to what is left: 216000 samples in
        // blocks of 512 end with one of 448. The sizes must be positive, or off would not advance.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(sizes[k % sizes.size()]), length - off);
        for (std::size_t c = 0; c < out.size(); ++c)
            o[c] = out[c].data() + off;
        for (std::size_t c = 0; c < side.size(); ++c)
            s[c] = side[c].data() + off;
        // Input and output pointers are the same, so an engine must read a sample before
        // overwriting it. Without a sidechain the side pointer is null and its count 0.
        core.process(o.data(), o.data(), static_cast<int>(out.size()), side.empty() ? nullptr : s.data(),
                     static_cast<int>(side.size()), static_cast<int>(n));
        off += n;
    }
    return out;
}

/** Index of the first sample whose bits differ, or -1. */
long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // Bits are compared, not values: with == a NaN would differ from itself and -0.0 would pass
    // for 0.0.
    for (std::size_t n = 0; n < a.size(); ++n)
        if (std::memcmp(&a[n], &b[n], sizeof(float)) != 0)
            return static_cast<long>(n);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// One parameter set of the engine test, also used by the Learn test to describe its loop to
// material().
struct Case
{
    // Becomes part of the test's name, so for the engine cases it may hold only letters, digits
    // and underscores and must be unique.
    const char* name;
    double rate;
    int channels;
    int sidechains;
    tarnel::Params params;
    // Block sizes for the tuned engine only; the plain one runs in blocks of 512 in each case.
    std::vector<int> blocks;
    bool hostile; // NaN, infinity and denormals sprinkled into both inputs
};

// Builds Params from positional values, so the order of the arguments matters. The last three have
// defaults because few cases change them; segments = 1 means one rotation for the whole window.
tarnel::Params with(float windowMs, float maxShiftMs, bool follow, int mode, float amount, float smoothMs,
                    float thresholdDb = -30.0f, float focusHz = 150.0f, int segments = 1)
{
    tarnel::Params p;
    p.segments = segments;
    p.windowMs = windowMs;
    p.maxShiftMs = maxShiftMs;
    p.follow = follow;
    p.mode = mode;
    p.amount = amount;
    p.smoothMs = smoothMs;
    p.thresholdDb = thresholdDb;
    p.focusHz = focusHz;
    return p;
}

/** Bass with note changes every 230 ms (so note events fall close to kicks), kick every 500 ms with a
    bleed of the kick into the bass, a stretch of silence and, when hostile, non-finite samples. */
void material(const Case& c, Channels& main, Channels& side)
{
    // At 48 kHz this is 216000 samples and a note is 11040, so the loop below makes 20 notes, the
    // last cut to 6240 so that the line ends exactly at n.
    const auto n = static_cast<std::size_t>(4.5 * c.rate);
    const auto noteLength = static_cast<std::size_t>(0.23 * c.rate);
    std::vector<tsupport::BassNote> notes;
    const double pitches[] = {55.0, 73.4, 49.0, 65.4, 41.2};
    for (std::size_t at = 0, i = 0; at < n; at += noteLength, ++i)
        notes.push_back({pitches[i % 5], std::min(noteLength, n - at)});
    // At 48 kHz a beat is 24000 samples and the first kick comes at 8000. As 230 ms does not
    // divide 500 ms, the distance from kick to note change keeps varying.
    const auto beat = static_cast<std::size_t>(0.5 * c.rate);
    const auto kick = tsupport::kickTrack(c.rate, n, beat / 3, beat);
    main.clear();
    side.clear();
    for (int ch = 0; ch < c.channels; ++ch)
    {
        // Level and phase depend on the channel, so an engine that mixed up its channels would not
        // match.
        auto b = tsupport::bassLine(c.rate, notes, 0.4 - 0.05 * ch, 0.7 * ch);
        // The bleed arrives 1.3 ms late plus one sample per channel: 62, 63 and 64 samples at 48
        // kHz.
        b = tsupport::sum(b, tsupport::delayed(kick, static_cast<long>(0.0013 * c.rate) + ch));
        b = tsupport::sum(b, tsupport::noise(11u + static_cast<std::uint32_t>(ch), n, 0.002));
        main.push_back(std::move(b));
    }
    for (int ch = 0; ch < c.sidechains; ++ch)
        side.push_back(tsupport::sum(kick, tsupport::noise(21u + static_cast<std::uint32_t>(ch), n, 0.001)));
    // A second of silence in the middle: envelopes fall, detectors re-arm, fades end.
    const auto quiet = static_cast<std::size_t>(2.2 * c.rate);
    // Both inputs are zeroed from 2.2 s to 2.7 s, after the noise was added, so the stretch is
    // exactly zero.
    for (auto* set : {&main, &side})
        for (auto& v : *set)
            std::fill(v.begin() + static_cast<long>(quiet), v.begin() + static_cast<long>(quiet + c.rate / 2),
                      0.0f);
    // This comes after the silence, so bad samples can land inside the zeroed stretch too.
    if (c.hostile)
    {
        const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::denorm_min(), -0.0f};
        // k runs on across channels, so each starts at another offset and another bad value. At 48
        // kHz the first channel takes 28 values from sample 997, and the second then starts at 997
        // + 131 * 28 = 4665 with bad[3].
        std::size_t k = 0;
        for (auto* set : {&main, &side})
            for (auto& v : *set)
                for (std::size_t at = 997 + 131 * k; at < n; at += 7919, ++k)
                    v[at] = bad[k % 5];
    }
}

// GoogleTest finds this overload by argument type and prints the name instead of the raw bytes of
// the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Empty fixture: it only ties the Case parameter to TEST_P, and each test builds its own engines.
class PlainEquivalence : public ::testing::TestWithParam<Case>
{
};

TEST_P(PlainEquivalence, EngineMatchesThePlainEngineBitForBit)
{
    // Both engines get the same input, rate and parameters in the same order of calls. Since their
    // block sizes differ in most cases, a match also shows that the output does not depend on how
    // the host cuts the stream.
    const Case& c = GetParam();
    Channels main, side;
    material(c, main, side);

    plain::PlainCore reference;
    reference.prepare(c.rate, c.channels);
    reference.params = c.params;
    const auto expected = runBlocks(reference, main, side, {512});

    tarnel::Core core;
    core.prepare(c.rate, c.channels);
    core.params = c.params;
    const auto actual = runBlocks(core, main, side, c.blocks);

    // Two engines that did nothing would match as well, so the plain one must have recorded more
    // than three history entries. Without a sidechain there are no kicks to analyse, and the check
    // is left out.
    if (c.sidechains > 0)
    {
        ASSERT_GT(reference.historyCount.load(), 3) << "the material must exercise the analysis";
    }
    for (int ch = 0; ch < c.channels; ++ch)
        EXPECT_EQ(
            firstDifference(expected[static_cast<std::size_t>(ch)], actual[static_cast<std::size_t>(ch)]), -1)
            << "channel " << ch;
    EXPECT_TRUE(enginetest::snapshot(reference) == enginetest::snapshot(core));
}

// Each row gives name, rate, channels, sidechains, parameters, block sizes and hostile. Mode 1 is
// rotation only and mode 2 polarity. Sizes such as 1, 3 and 777 put block borders at uneven
// places, while 8192 lets several events fall into one call.
const Case cases[] = {
    {"stereo48Expensive", 48000.0, 2, 2, with(120.0f, 5.0f, true, 0, 1.0f, 5.0f), {512}, false},
    {"stereo48OddBlocks",
     48000.0,
     2,
     2,
     with(120.0f, 5.0f, true, 0, 1.0f, 5.0f),
     {1, 64, 441, 8192, 3, 777},
     false},
    {"mono44RotateOnly", 44100.0, 1, 1, with(60.0f, 2.0f, true, 1, 0.7f, 10.0f), {64}, false},
    {"mono96Polarity", 96000.0, 1, 2, with(80.0f, 3.0f, false, 2, 1.0f, 1.0f), {441}, false},
    {"stereoShortFades",
     48000.0,
     2,
     1,
     with(40.0f, 5.0f, true, 0, 0.5f, 0.0f, -36.0f, 90.0f),
     {128, 5},
     false},
    {"threeChannelsHostile", 48000.0, 3, 2, with(100.0f, 4.0f, true, 0, 1.0f, 6.0f), {1, 2, 4096}, true},
    {"noSidechain", 48000.0, 2, 0, with(120.0f, 5.0f, true, 0, 1.0f, 5.0f), {256}, false},
    // Parts: note events inside a kick's window replace its later parts; glides longer than the first
    // parts interrupt one another; Polarity ignores the parts.
    {"fourPartsFollow",
     48000.0,
     2,
     2,
     with(120.0f, 5.0f, true, 0, 1.0f, 6.0f, -30.0f, 150.0f, 4),
     {1, 64, 441, 8192},
     false},
    {"threePartsRotateOnly",
     44100.0,
     1,
     1,
     with(60.0f, 2.0f, true, 1, 0.7f, 10.0f, -30.0f, 150.0f, 3),
     {64},
     false},
    {"twoPartsShortWindowLongGlides",
     48000.0,
     1,
     1,
     with(20.0f, 1.0f, false, 0, 1.0f, 10.0f, -30.0f, 150.0f, 2),
     {441},
     false},
    {"fourPartsHostile",
     48000.0,
     3,
     2,
     with(100.0f, 4.0f, true, 0, 1.0f, 0.5f, -30.0f, 150.0f, 4),
     {1, 4096},
     true},
    {"polarityIgnoresParts",
     96000.0,
     1,
     2,
     with(80.0f, 3.0f, false, 2, 1.0f, 1.0f, -30.0f, 150.0f, 4),
     {441},
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlainEquivalence, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Learn takes whole recordings rather than blocks. The plain result is computed once per case and
// compared with the tuned Learn run sequentially and in parallel, so threading may not change any
// field either.
TEST(PlainEquivalence, LearnMatchesThePlainLearnInEveryField)
{
    namespace detail = tarnel::learn_detail;
    struct LearnCase
    {
        const char* name;
        std::vector<float> kick, bass;
        double rate;
        tarnel::Params params;
    };
    std::vector<LearnCase> learnCases;
    {
        // One recording serves three cases that differ only in their parameters; the negative
        // amount puts the kick into the bass inverted.
        learnmat::Recipe s;
        s.kickInBass = -0.6;
        s.kickInBassFromS = 0.015;
        auto m = learnmat::make(s);
        learnCases.push_back({"learn material", m.kick, m.bass, 48000.0, tarnel::Params{}});
        learnCases.push_back(
            {"learn material, rotation only", m.kick, m.bass, 48000.0, with(100, 2, false, 1, 1, 5)});
        learnCases.push_back(
            {"learn material, polarity", m.kick, m.bass, 48000.0, with(100, 2, false, 2, 1, 5)});
        // Copies s, so the inverted bleed and its 0.015 start stay, and only the rate and the
        // delay change. The rate passed to Learn below must match the recipe's.
        learnmat::Recipe d = s;
        d.sampleRate = 44100.0;
        d.kickInBassDelayS = 0.002;
        auto m2 = learnmat::make(d);
        learnCases.push_back({"delayed bleed at 44.1 kHz", m2.kick, m2.bass, 44100.0, tarnel::Params{}});
    }
    {
        // A loop with note changes against a kick whose pitch and level vary.
        Case c{"loop", 48000.0, 1, 1, tarnel::Params{}, {512}, false};
        Channels main, side;
        material(c, main, side);
        // Learn takes the kick first and the bass second, the reverse of material()'s main and
        // side.
        learnCases.push_back({"loop with note changes", side[0], main[0], 48000.0, tarnel::Params{}});
        // A factor of 0.02 lowers the kick by about 34 dB while the bass keeps its level.
        auto quietKick = side[0];
        for (auto& x : quietKick)
            x *= 0.02f;
        learnCases.push_back({"quiet kick", quietKick, main[0], 48000.0, tarnel::Params{}});
        // The first two seconds hold only the four kicks at samples 8000, 32000, 56000 and 80000,
        // and end before the silence.
        learnCases.push_back(
            {"too few kicks", std::vector<float>(side[0].begin(), side[0].begin() + 48000 * 2),
             std::vector<float>(main[0].begin(), main[0].begin() + 48000 * 2), 48000.0, tarnel::Params{}});
    }
    for (const auto& lc : learnCases)
    {
        // The comparison helper is shared by all cases, so the trace is what names the failing
        // one.
        SCOPED_TRACE(lc.name);
        const auto expected =
            plain::learn_detail::learn(lc.kick, lc.bass, lc.rate, lc.params, detail::Execution::sequential);
        enginetest::expectSameLearn(
            expected, detail::learn(lc.kick, lc.bass, lc.rate, lc.params, detail::Execution::sequential));
        enginetest::expectSameLearn(
            expected, detail::learn(lc.kick, lc.bass, lc.rate, lc.params, detail::Execution::parallel));
    }
}
} // namespace
