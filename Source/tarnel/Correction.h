#pragma once

#include <cstdint>

namespace tarnel
{

/** A correction of the bass: a rotation, as its cosine and sine, and a time shift in whole samples
    (positive delays the bass). The identity is {1, 0, 0}. */
struct Correction
{
    double cosine = 1.0;
    double sine = 0.0;
    std::int32_t shift = 0;
};

} // namespace tarnel
