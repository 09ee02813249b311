#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarnel
{

/** Rounded to the nearest integer, halves away from zero; NaN counts as 0. */
inline std::int32_t nearest(double x) noexcept
{
    if (!(x == x))
        return 0;
    x = std::clamp(x, -2.0e9, 2.0e9);
    return static_cast<std::int32_t>(std::round(x));
}

} // namespace tarnel
