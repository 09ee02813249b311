#pragma once

namespace tarnel
{

/** π, for the engine's filter designs, windows and phase arithmetic: one definition, so every unit turns
    the same angle with the same double. */
inline constexpr double pi = 3.14159265358979323846;

} // namespace tarnel
