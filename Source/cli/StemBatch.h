#pragma once

#include "cli/RenderOptions.h"

#include <atomic>
#include <ostream>

namespace tcli
{

/** Several bass stems against one kick (--bass more than once, -o a folder): every stem gets a processor
    of its own with the same settings (and a Learn of its own with --learn), the stems render in parallel
    on up to as many threads as there are cores, and each one's output equals a one-stem render of it
    byte for byte. FOLDER/<stem>-aligned.wav (WAV, 24-bit or float), the report and the pictures appear
    only when every stem is complete. The folder is created if it is missing (its parent must exist).
    Called by RenderApp on the thread that owns JUCE's message manager. */
class StemBatch
{
public:
    StemBatch(std::ostream& outStream, std::ostream& errStream, bool isTerminal,
              const std::atomic<bool>* cancelFlag)
        : out(outStream), err(errStream), terminal(isTerminal), cancel(cancelFlag)
    {
    }

    /** Returns RenderApp's exit codes. */
    int run(const RenderOptions& options);

    /** A stem's name: its file name without the extension. */
    static juce::String stemName(const juce::File& bass);
    /** Where a stem's aligned output goes. */
    static juce::File outputFor(const juce::File& folder, const juce::String& stem);
    /** Where a stem's picture goes: the --plot name with "-<stem>" before its extension. */
    static juce::File plotFor(const juce::File& plot, const juce::String& stem);

private:
    int fail(const juce::String& sentence, int code);

    std::ostream& out;
    std::ostream& err;
    bool terminal;
    const std::atomic<bool>* cancel;
};

} // namespace tcli
