#pragma once

#include <cstdint>

namespace tarnel
{

/** Outcome of a Learn analysis. A failed result keeps the defaults of the fields it never reached and
    carries the reason in message; only a valid result is applied. */
struct LearnResult
{
    bool valid = false;
    const char* message = ""; // a static text: empty when valid, the failure otherwise
    float thresholdDb = -30.0f;
    float focusHz = 150.0f;
    float windowMs = 100.0f;
    float maxShiftMs = 2.0f;
    std::int32_t segments = 1; // parts of the window with a rotation each, 1 to 4
    std::int32_t kicks = 0;
    bool regionFound = false;
    double regionFromMs = 0.0;
    double regionToMs = 0.0;
    double regionHz = 0.0;
};

} // namespace tarnel
