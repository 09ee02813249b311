#pragma once

#include "tarnel/Biquad.h"

namespace tarnel
{

/** The engine's fourth-order low band, two cascaded low-pass sections, for Learn's measurements: the
    stages measure the kick and the bass in the same band the engine hears them in. */
struct Lowpass4
{
    Biquad first, second;

    Lowpass4(double hz, double sampleRate) : first(section(hz, sampleRate)), second(first) {}

    double process(double x) noexcept { return second.process(first.process(x)); }

    /** One of the engine's low-pass sections at hz. */
    static Biquad section(double hz, double sampleRate) noexcept
    {
        Biquad b;
        b.designLowpass(hz, sampleRate);
        return b;
    }
};

} // namespace tarnel
