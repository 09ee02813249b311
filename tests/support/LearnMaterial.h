#pragma once

// Synthetic kick and bass recordings for Learn tests and benchmarks (JUCE-free, header-only).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace learnmat
{

struct Recipe
{
    double sampleRate = 48000.0;
    double seconds = 8.0;
    double firstKickS = 0.25;
    double kickSpacingS = 0.5; // 120 BPM quarter notes
    double kickGain = 0.8;
    double kickStartHz = 150.0; // pitch sweeps down from here ...
    double kickEndHz = 50.0;    // ... to here
    double kickSweepS = 0.02;   // time constant of the sweep
    double kickDecayS = 0.08;   // time constant of the amplitude decay
    double bassHz = 43.7;       // steady bass tone, not locked to the kick grid
    double bassGain = 0.25;
    double kickInBass = 0.0;       // copy of the kick (times this) mixed into the bass ...
    double kickInBassFromS = 0.0;  // ... from this time after each kick onset ...
    double kickInBassToS = 0.35;   // ... to this one (2 ms ramps at both ends)
    double kickInBassDelayS = 0.0; // ... delayed by this much
};

struct Material
{
    std::vector<float> kick, bass;
    std::vector<int> onsets;
};

inline double kickSample(const Recipe& s, double t)
{
    constexpr double twoPi = 6.283185307179586;
    if (t < 0.0 || t > 0.4)
        return 0.0;
    const double phase = twoPi * (s.kickEndHz * t + (s.kickStartHz - s.kickEndHz) * s.kickSweepS *
                                                        (1.0 - std::exp(-t / s.kickSweepS)));
    const double attack = std::min(1.0, t / 0.001);
    return s.kickGain * attack * std::exp(-t / s.kickDecayS) * std::sin(phase);
}

inline double gate(const Recipe& s, double t)
{
    constexpr double ramp = 0.002;
    if (t < s.kickInBassFromS || t > s.kickInBassToS)
        return 0.0;
    return std::min({1.0, (t - s.kickInBassFromS) / ramp, (s.kickInBassToS - t) / ramp});
}

inline Material make(const Recipe& s)
{
    constexpr double twoPi = 6.283185307179586;
    const auto n = static_cast<std::size_t>(s.seconds * s.sampleRate);
    Material m;
    m.kick.assign(n, 0.0f);
    m.bass.assign(n, 0.0f);
    for (double at = s.firstKickS; at < s.seconds; at += s.kickSpacingS)
        m.onsets.push_back(static_cast<int>(std::lround(at * s.sampleRate)));

    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / s.sampleRate;
        double kick = 0.0, inBass = 0.0;
        for (const int onset : m.onsets)
        {
            const double u = (static_cast<double>(i) - onset) / s.sampleRate;
            if (u < 0.0)
                break;
            kick += kickSample(s, u);
            inBass += kickSample(s, u - s.kickInBassDelayS) * gate(s, u);
        }
        m.kick[i] = static_cast<float>(kick);
        m.bass[i] = static_cast<float>(s.bassGain * std::sin(twoPi * s.bassHz * t) + s.kickInBass * inBass);
    }
    return m;
}

} // namespace learnmat
