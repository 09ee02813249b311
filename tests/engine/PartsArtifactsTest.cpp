// What parts may cost in sound, at default settings: on slow upright-bass material the output steps no
// sharper than 1 dB over the input; on held notes under a kick they put at most 3 dB more energy outside
// the note than one rotation per kick does; and they never give back the low end one rotation gains.
#include "engine/PartsArtifacts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using namespace partsartifacts;

tarnel::Params defaults(int parts)
{
    tarnel::Params p;
    p.follow = true;
    p.segments = parts;
    return p;
}

struct Figures
{
    double click = 0.0, warble = 0.0, gain = 0.0;
};

Figures measure(const Material& m, int parts)
{
    const auto p = defaults(parts);
    const Render r = render(m, p);
    Figures f;
    f.click = clickDb(m, r);
    f.warble = m.noteHz > 0.0 ? warbleDb(m, r) : 0.0;
    f.gain = lowEndGainDb(m, r, p);
    return f;
}

struct Case
{
    const char* name;
    Material material;
    bool clickAgainstInput; // the sharpest step within 1 dB of the input's
    bool warble;            // at most 3 dB more energy outside the note than one part
};

using tarnel::maxParts;

struct Measured
{
    const char* name;
    bool clickAgainstInput, warble;
    Figures byParts[maxParts + 1]; // index: count of parts
};

// Every material at every count of parts, rendered once for all the tests here.
const std::vector<Measured>& table()
{
    static const std::vector<Measured> measured = []
    {
        const Case cases[] = {
            {"slow upright bass", slowUpright(), true, false}, {"held 41 Hz", heldNote(41.0), false, true},
            {"held 55 Hz", heldNote(55.0), false, true},       {"held 82 Hz", heldNote(82.0), false, true},
            {"falling kicks", fallingKicks(), true, false},
        };
        std::vector<Measured> out;
        for (const auto& c : cases)
        {
            Measured m{c.name, c.clickAgainstInput, c.warble, {}};
            for (int parts = 1; parts <= maxParts; ++parts)
                m.byParts[parts] = measure(c.material, parts);
            out.push_back(m);
        }
        return out;
    }();
    return measured;
}

TEST(PartsArtifacts, PartsStayCleanAndKeepTheirGain)
{
    for (const auto& c : table())
    {
        const Figures& one = c.byParts[1];
        for (int parts = 2; parts <= maxParts; ++parts)
        {
            const Figures& f = c.byParts[parts];
            std::printf("%s, %d parts: step %+.2f dB (one part %+.2f), out of band %.1f dB (one part %.1f), "
                        "gain %+.2f dB (one part %+.2f)\n",
                        c.name, parts, f.click, one.click, f.warble, one.warble, f.gain, one.gain);
            const std::string where = std::string(c.name) + ", " + std::to_string(parts) + " parts";
            if (c.clickAgainstInput)
            {
                EXPECT_LE(f.click, 1.0) << where;
            }
            if (c.warble)
            {
                EXPECT_LE(f.warble, one.warble + 3.0) << where;
            }
            // Parts may gain nothing on a held note, but never lose what one rotation gains (0.01 dB is far
            // below what a rotation moves, and above the float rounding of the renders).
            EXPECT_GE(f.gain, one.gain - 0.01) << where;
        }
    }
}

// Every count stays clean (above), so the plug-in starts with the one that gains the most low end,
// summed over the materials.
TEST(PartsArtifacts, TheRecommendedCountGainsTheMost)
{
    double sum[maxParts + 1] = {};
    for (const auto& c : table())
        for (int parts = 1; parts <= maxParts; ++parts)
            sum[parts] += c.byParts[parts].gain;
    for (int parts = 1; parts <= maxParts; ++parts)
    {
        std::printf("%d parts: %+.2f dB summed over the materials\n", parts, sum[parts]);
        if (parts != tarnel::recommendedSegments)
        {
            EXPECT_GT(sum[tarnel::recommendedSegments], sum[parts]) << parts << " parts";
        }
    }
}
} // namespace
