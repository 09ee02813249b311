#pragma once

namespace tarnel
{

/** One second-order section in transposed direct form II. The engine's low bands are cascades of the
    low-pass design below; the offline meter uses the same sections so that it measures the same band. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;

    double process(double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    /** Sets the coefficients of an RBJ low-pass (Q = 1/sqrt 2) at hz, keeping the memory. A frequency that
        is not finite counts as 150 Hz, and any other is limited to 1 Hz .. 0.45 of the rate, since outside
        (0, Nyquist) the design is unstable and NaN would poison the filter for good. */
    void designLowpass(double hz, double sampleRate) noexcept;
};

} // namespace tarnel
