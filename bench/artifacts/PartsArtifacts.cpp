// Prints what each count of parts costs in sound and buys in low end, at default settings otherwise:
// the sharpest step on slow upright-bass material, the warble of held notes under a kick, and the
// low-end gain after the kicks. Usage: tarnel_parts_artifacts [smoothMs]
#include "engine/PartsArtifacts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    using namespace partsartifacts;
    tarnel::Params defaults;
    defaults.follow = true;
    if (argc > 1)
        defaults.smoothMs = static_cast<float>(std::atof(argv[1]));

    const Material slow = slowUpright();
    const Material falling = fallingKicks();
    const double notes[] = {41.0, 55.0, 82.0};
    std::vector<Material> held;
    for (const double hz : notes)
        held.push_back(heldNote(hz));

    std::printf("Smooth %.1f ms\n", static_cast<double>(defaults.smoothMs));
    std::printf("parts | click dB slow/held/falling | out-of-band dB 41/55/82 Hz (input)      | gain dB "
                "slow/held/falling\n");
    for (int parts = 1; parts <= 4; ++parts)
    {
        tarnel::Params p = defaults;
        p.segments = parts;
        const Render rs = render(slow, p);
        const Render rf = render(falling, p);
        double heldGain = 0.0, heldClick = -100.0;
        double warble[3], input[3];
        for (std::size_t k = 0; k < held.size(); ++k)
        {
            const Render r = render(held[k], p);
            warble[k] = warbleDb(held[k], r);
            input[k] = inputWarbleDb(held[k], r);
            heldClick = std::max(heldClick, clickDb(held[k], r));
            heldGain += lowEndGainDb(held[k], r, p) / static_cast<double>(held.size());
        }
        std::printf("%5d | %+5.2f %+5.2f %+5.2f        | %6.1f %6.1f %6.1f (%5.1f %5.1f %5.1f) | %+5.2f "
                    "%+5.2f %+5.2f\n",
                    parts, clickDb(slow, rs), heldClick, clickDb(falling, rf), warble[0], warble[1],
                    warble[2], input[0], input[1], input[2], lowEndGainDb(slow, rs, p), heldGain,
                    lowEndGainDb(falling, rf, p));
    }
    return 0;
}
