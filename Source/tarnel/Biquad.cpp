/*
 * Turns a cutoff frequency into five coefficients, already divided by a0, so that Biquad::process
 * needs no division.
 */
#include "tarnel/Biquad.h"
#include "tarnel/Pi.h"

#include <algorithm>
#include <cmath>

namespace tarnel
{

void Biquad::designLowpass(double f, double sampleRate) noexcept
{
    if (!std::isfinite(f))
        f = 150.0;
    f = std::clamp(f, 1.0, 0.45 * sampleRate);
    const double w0 = 2.0 * pi * f / sampleRate;
    const double cw = std::cos(w0);
    // RBJ's alpha is sin(w0) / 2Q, and 2Q is sqrt 2 here.
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    b0 = 0.5 * (1.0 - cw) / a0;
    b1 = (1.0 - cw) / a0;
    b2 = b0;
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
}

} // namespace tarnel
