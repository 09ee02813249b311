#pragma once

#include <ostream>

namespace tcli
{

/** A one-line progress bar redrawn in place with a carriage return; draws only when enabled and only
    when the shown percentage changes. */
class ProgressBar
{
public:
    ProgressBar(std::ostream& stream, bool enabled) : out(stream), on(enabled) {}

    void update(double fraction);
    /** Clears the line so that following messages start at the left. */
    void finish();

private:
    std::ostream& out;
    bool on;
    int shown = -1;
};

} // namespace tcli
