/*
 * Turns a sample rate into the one-pole coefficients 1 - exp(-1 / (seconds * rate)) that follow()
 * applies per sample.
 */
#include "tarnel/KickTrigger.h"

#include <cmath>

namespace tarnel
{

KickTrigger::Envelopes KickTrigger::Envelopes::forRate(double rate) noexcept
{
    Envelopes e;
    e.attack = 1.0 - std::exp(-1.0 / (0.0005 * rate));
    e.release = 1.0 - std::exp(-1.0 / (0.015 * rate));
    e.slow = 1.0 - std::exp(-1.0 / (0.15 * rate));
    return e;
}

} // namespace tarnel
