#include "cli/DemoLoop.h"

#include "tarnel/Pi.h"

#include <algorithm>
#include <cmath>

namespace tcli
{

void DemoLoop::synthesise(std::vector<float>& kick, std::vector<float>& bass)
{
    using tarnel::pi;
    constexpr double tail = 55.0;  // Hz the kick's pitch settles at
    constexpr double sweep = 95.0; // Hz above the tail at the onset
    constexpr double sweepTau = 0.025;
    constexpr double offset = 135.0 * pi / 180.0;

    const auto n = static_cast<size_t>(seconds * sampleRate);
    const auto beat = static_cast<size_t>(60.0 / bpm * sampleRate);
    kick.assign(n, 0.0f);
    bass.assign(n, 0.0f);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i % beat) / sampleRate; // time since the last kick
        const double sweepPhase = 2.0 * pi * sweep * sweepTau * (1.0 - std::exp(-t / sweepTau));
        const double kickPhase = 2.0 * pi * tail * t + sweepPhase;
        const double kickEnv = std::exp(-t / 0.11) * std::min(1.0, t / 0.0005);
        kick[i] = static_cast<float>(0.85 * kickEnv * std::sin(kickPhase));

        // The bass follows the kick's settled phase, but 135 degrees off: a common result of a bass
        // patch retriggered by the same MIDI as the kick.
        const double bassPhase = 2.0 * pi * tail * t + 2.0 * pi * sweep * sweepTau + offset;
        const double bassEnv = std::min(1.0, t / 0.004) * (0.7 + 0.3 * std::exp(-t / 0.2));
        bass[i] =
            static_cast<float>(0.5 * bassEnv * (std::sin(bassPhase) + 0.15 * std::sin(2.0 * bassPhase)));
    }
}

} // namespace tcli
