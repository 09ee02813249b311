/*
 * Turns a fraction into a whole percentage and draws it only when that value changes, while
 * finish() wipes the line and forgets the value.
 */
#include "cli/ProgressBar.h"

#include <algorithm>
#include <string>

namespace tcli
{

void ProgressBar::update(double fraction)
{
    if (!on)
        return;
    const int percent = std::clamp(static_cast<int>(fraction * 100.0), 0, 100);
    if (percent == shown)
        return;
    shown = percent;
    constexpr int width = 40;
    // Integer division rounds down: 99 percent fills 39 of 40 cells.
    const int filled = percent * width / 100;
    out << "\rRendering [" << std::string(static_cast<size_t>(filled), '#')
        << std::string(static_cast<size_t>(width - filled), '-') << "] " << percent << "%" << std::flush;
}

void ProgressBar::finish()
{
    if (on && shown >= 0)
        out << "\r" << std::string(60, ' ') << "\r" << std::flush;
    shown = -1;
}

} // namespace tcli
