#pragma once

#include <array>

namespace tarnel
{

/** Splits one channel into an in-phase signal I and a quadrature signal Q that lags I by 90 degrees
    over the audio band: two chains of six second-order all-pass sections (a polyphase IIR half-band
    design), chain B fed the one-sample-delayed input. Both outputs have unit magnitude response.

    Thread: prepare/design on the engine's owner thread; process on the engine's thread only. */
class PhaseSplitter
{
public:
    static constexpr int numCoefs = 12;
    static constexpr int numSections = 6;

    /** Designs the twelve coefficients for a sample rate (transition band 15 Hz). Allocates nothing. */
    static std::array<double, numCoefs> design(double sampleRate);

    /** Copies the coefficients in and zeroes the state. */
    void setCoefficients(const std::array<double, numCoefs>& coefs) noexcept;
    void reset() noexcept;

    /** One input sample in, I and Q out. */
    void process(double x, double& i, double& q) noexcept
    {
        const double xb = delayed;
        delayed = x;
        i = runChain(coefA, stateA, x);
        q = runChain(coefB, stateB, xb);
    }

    const std::array<double, numSections>& chainA() const noexcept { return coefA; }
    const std::array<double, numSections>& chainB() const noexcept { return coefB; }

    /** True when all 49 state values are exactly zero. */
    bool stateIsZero() const noexcept;

    /** Same coefficients and same state, value for value. */
    bool operator==(const PhaseSplitter& o) const noexcept
    {
        return coefA == o.coefA && coefB == o.coefB && delayed == o.delayed && stateA == o.stateA &&
               stateB == o.stateB;
    }

private:
    // Per section: x[n-1], x[n-2], y[n-1], y[n-2].
    using ChainState = std::array<double, numSections * 4>;

    static double runChain(const std::array<double, numSections>& coefs, ChainState& s, double x) noexcept
    {
        for (int k = 0; k < numSections; ++k)
        {
            double* st = &s[static_cast<std::size_t>(k) * 4];
            const double y = coefs[static_cast<std::size_t>(k)] * (x + st[3]) - st[1];
            st[1] = st[0];
            st[0] = x;
            st[3] = st[2];
            st[2] = y;
            x = y;
        }
        return x;
    }

    std::array<double, numSections> coefA{};
    std::array<double, numSections> coefB{};
    double delayed = 0.0;
    ChainState stateA{};
    ChainState stateB{};
};

} // namespace tarnel
