#pragma once

// What Segments costs in sound, measured on material made here: the sharpest step of the output (its
// largest second difference away from bass-note onsets, over the input's), the warble of a held note
// (its energy outside the note's own +-6 Hz after each kick), and what the parts buy, the low-end gain
// after the kicks as the renderer measures it. Shared by the engine tests and the measuring tool.
#include "engine/CoreHarness.h"
#include "support/Signals.h"
#include "tarnel/Core.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace partsartifacts
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

inline std::size_t ms(double v)
{
    return static_cast<std::size_t>(std::lround(v * 0.001 * rate));
}

struct Material
{
    std::vector<float> kick, bass;
    std::vector<std::size_t> noteOnsets; // input samples where a bass note is plucked
    double noteHz = 0.0;                 // the one held pitch, for held-note material
};

/** Slow material: 80 bpm, soft kicks whose pitch falls (each a little different), over long upright-bass
    notes: a bright pluck whose eight harmonics fade the faster the higher they are, held for two to three
    beats and damped, starting on and off the beat. */
inline Material slowUpright(double seconds = 16.0)
{
    const std::size_t length = ms(1000.0 * seconds);
    const std::size_t beat = ms(750.0);
    Material m;
    m.kick.assign(length, 0.0f);
    m.bass.assign(length, 0.0f);
    const double starts[] = {110.0, 95.0, 120.0, 100.0};
    const double drops[] = {30.0, 40.0, 50.0};
    int k = 0;
    for (std::size_t at = ms(500); at + ms(700) < length; at += beat, ++k)
    {
        tsupport::KickShape s;
        s.startHz = starts[k % 4];
        s.endHz = 46.0 + 3.0 * (k % 3);
        s.pitchDropMs = drops[k % 3];
        s.decayMs = 140.0;
        s.amplitude = 0.25;
        s.lengthMs = 600.0;
        s.phase = 0.9 * k;
        tsupport::addKick(m.kick, rate, at, s);
    }
    const double pitches[] = {41.2, 55.0, 49.0, 73.4, 61.7, 82.4, 46.2};
    const double offsets[] = {0.0, 375.0, 90.0, 560.0, 200.0};
    const double beats[] = {2.0, 3.0, 2.0, 2.5};
    std::size_t bar = ms(400);
    for (int note = 0; bar + ms(2400) < length; ++note)
    {
        const std::size_t start = bar + ms(offsets[note % 5]);
        const double f = pitches[note % 7];
        const double held = beats[note % 4] * 0.75 - 0.06;
        const std::size_t noteLength = ms(1000.0 * held);
        m.noteOnsets.push_back(start);
        for (std::size_t j = 0; j < noteLength && start + j < length; ++j)
        {
            const double t = static_cast<double>(j) / rate;
            const double env =
                std::min(1.0, t / 0.006) * std::exp(-t / 1.6) * std::min(1.0, (held - t) / 0.05);
            double x = 0.0;
            for (int h = 1; h <= 8; ++h)
                x += std::exp(-t * 0.4 * h) * std::sin(2.0 * pi * f * h * t + 0.3 * h * note) /
                     std::pow(h, 1.5);
            m.bass[start + j] += static_cast<float>(0.4 * env * x);
        }
        bar = start + noteLength + ms(60) - ms(offsets[note % 5]);
    }
    return m;
}

/** Kicks every 500 ms whose pitch falls (each a little different), or keeps its start, over held bass
    notes at six pitches with a few harmonics and a soft attack, starting at varied offsets from the kicks:
    the material on which parts gain most. */
inline Material fallingKicks(bool falling = true)
{
    const std::size_t length = ms(14000);
    Material m;
    m.kick.assign(length, 0.0f);
    m.bass.assign(length, 0.0f);
    const double drops[] = {22.0, 30.0, 38.0};
    const double starts[] = {150.0, 130.0, 120.0, 140.0};
    int k = 0;
    for (std::size_t at = ms(1000); at + ms(600) < length; at += ms(500), ++k)
    {
        tsupport::KickShape s;
        s.startHz = starts[k % 4];
        s.endHz = falling ? 48.0 + 4.0 * (k % 3) : s.startHz;
        s.pitchDropMs = drops[k % 3];
        s.decayMs = 110.0;
        s.amplitude = 0.8;
        s.lengthMs = 420.0;
        s.phase = 0.7 * k;
        tsupport::addKick(m.kick, rate, at, s);
    }
    // Notes of 1.5 s (three kicks each) that start 0, 120 or 260 ms after a kick.
    const double pitches[] = {41.2, 55.0, 65.4, 82.4, 49.0, 73.4};
    const double offsets[] = {0.0, 120.0, 260.0};
    int note = 0;
    for (std::size_t at = ms(900); at + ms(1600) < length; at += ms(1500), ++note)
    {
        const std::size_t start = at + ms(offsets[note % 3]);
        m.noteOnsets.push_back(start);
        const double f = pitches[note % 6];
        const std::size_t noteLength = ms(1450);
        for (std::size_t j = 0; j < noteLength && start + j < length; ++j)
        {
            const double t = static_cast<double>(j) / rate;
            const double env = std::min(1.0, t / 0.004) * std::min(1.0, (1.45 - t) / 0.02);
            double x = 0.0;
            for (int h = 1; h <= 4; ++h)
                x += std::sin(2.0 * pi * f * h * t + 0.4 * h * note) / (h * h);
            m.bass[start + j] += static_cast<float>(0.35 * env * x);
        }
    }
    return m;
}

/** A held sine under the same kick (pitch falling from 150 to 50 Hz) every 530 ms. */
inline Material heldNote(double hz, double seconds = 12.0)
{
    Material m;
    m.kick = tsupport::kickTrack(rate, ms(1000.0 * seconds), ms(700), ms(530));
    m.bass = tsupport::sine(rate, hz, 0.4, m.kick.size());
    m.noteHz = hz;
    return m;
}

struct Render
{
    std::vector<float> out;
    enginetest::Telemetry telemetry;
    std::int32_t latency = 0;
};

inline Render render(const Material& m, const tarnel::Params& p)
{
    tarnel::Core core;
    core.prepare(rate, 1);
    core.params = p;
    Render r;
    r.out = enginetest::runMono(core, m.bass, m.kick);
    r.telemetry = enginetest::snapshot(core);
    r.latency = core.getLatency();
    return r;
}

/** Largest |x[n] - 2 x[n-1] + x[n-2]| over n in [from, to) outside the spans [onset - before, onset + after)
    of the given onsets (already moved to x's time line). */
inline double maxSecondDifference(const std::vector<float>& x, std::size_t from, std::size_t to,
                                  const std::vector<std::size_t>& onsets, std::size_t before,
                                  std::size_t after)
{
    std::vector<bool> skip(x.size(), false);
    for (const auto o : onsets)
        for (std::size_t n = o > before ? o - before : 0; n < std::min(x.size(), o + after); ++n)
            skip[n] = true;
    double largest = 0.0;
    for (std::size_t n = std::max<std::size_t>(from, 2); n < std::min(to, x.size()); ++n)
        if (!skip[n])
            largest = std::max(largest, std::abs(static_cast<double>(x[n]) - 2.0 * x[n - 1] + x[n - 2]));
    return largest;
}

/** The output's sharpest step over the input's, in dB, away from bass-note onsets (from 5 ms before each to
    100 ms after (the pluck), widened by the largest shift). Both signals start measuring a second in. */
inline double clickDb(const Material& m, const Render& r)
{
    const std::size_t before = ms(5.0 + 5.0), after = ms(100.0 + 5.0);
    std::vector<std::size_t> moved;
    for (const auto o : m.noteOnsets)
        moved.push_back(o + static_cast<std::size_t>(r.latency));
    const double in = maxSecondDifference(m.bass, ms(1000), m.bass.size(), m.noteOnsets, before, after);
    const double out = maxSecondDifference(r.out, ms(1000) + static_cast<std::size_t>(r.latency),
                                           r.out.size(), moved, before, after);
    return 20.0 * std::log10(out / in);
}

/** In place, radix 2; the length is a power of two. */
inline void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double ang = -2.0 * pi / static_cast<double>(len);
        const std::complex<double> wl(std::cos(ang), std::sin(ang));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w(1.0);
            for (std::size_t j = 0; j < len / 2; ++j)
            {
                const auto u = a[i + j];
                const auto v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

/** Energy outside hz +- 6 Hz over all energy from 20 to 400 Hz, summed over the 300 ms after each
    position (Hann window, zero-padded), in dB. */
inline double outOfBandDb(const std::vector<float>& x, const std::vector<std::size_t>& positions, double hz)
{
    const std::size_t span = ms(300);
    const std::size_t size = 65536;
    double outside = 0.0, all = 0.0;
    std::vector<std::complex<double>> a(size);
    for (const auto at : positions)
    {
        if (at + span > x.size())
            continue;
        std::fill(a.begin(), a.end(), std::complex<double>(0.0));
        for (std::size_t n = 0; n < span; ++n)
        {
            const double w =
                0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(n) / static_cast<double>(span));
            a[n] = w * static_cast<double>(x[at + n]);
        }
        fft(a);
        for (std::size_t k = 0; k < size / 2; ++k)
        {
            const double f = static_cast<double>(k) * rate / static_cast<double>(size);
            if (f < 20.0 || f > 400.0)
                continue;
            const double e = std::norm(a[k]);
            all += e;
            if (std::abs(f - hz) > 6.0)
                outside += e;
        }
    }
    return 10.0 * std::log10(outside / all);
}

/** The hits' positions on the output's time line (the kick's onset plus the latency), skipping the first
    two, whose corrections start from the identity. */
inline std::vector<std::size_t> hitPositions(const Render& r)
{
    std::vector<std::size_t> at;
    for (int h = 2; h < r.telemetry.hitCount; ++h)
        at.push_back(static_cast<std::size_t>(r.telemetry.hitPosition[static_cast<std::size_t>(h)]));
    return at;
}

/** Warble of the rendered held note after each kick, and the input's own at the same places. */
inline double warbleDb(const Material& m, const Render& r)
{
    return outOfBandDb(r.out, hitPositions(r), m.noteHz);
}
inline double inputWarbleDb(const Material& m, const Render& r)
{
    std::vector<std::size_t> at;
    for (const auto p : hitPositions(r))
        at.push_back(p - static_cast<std::size_t>(r.latency));
    return outOfBandDb(m.bass, at, m.noteHz);
}

/** The low-end gain after the kicks as the renderer reports it: kick plus bass low-passed at Focus over
    Window after each kick, rendered against untouched, in dB. */
inline double lowEndGainDb(const Material& m, const Render& r, const tarnel::Params& p)
{
    const auto kick = tsupport::delayed(m.kick, r.latency);
    const auto bassIn = tsupport::delayed(m.bass, r.latency);
    const auto before = tsupport::lowpass4(tsupport::sum(kick, bassIn), rate, p.focusHz);
    const auto after = tsupport::lowpass4(tsupport::sum(kick, r.out), rate, p.focusHz);
    double eBefore = 0.0, eAfter = 0.0;
    for (int h = 0; h < r.telemetry.hitCount; ++h)
    {
        const auto from = static_cast<std::size_t>(r.telemetry.hitPosition[static_cast<std::size_t>(h)]);
        eBefore += tsupport::energy(before, from, from + ms(p.windowMs));
        eAfter += tsupport::energy(after, from, from + ms(p.windowMs));
    }
    return 10.0 * std::log10(eAfter / eBefore);
}

} // namespace partsartifacts
