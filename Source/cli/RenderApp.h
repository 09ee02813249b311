#pragma once

#include "cli/RenderOptions.h"

#include <atomic>
#include <ostream>

namespace tcli
{

/** The tarnel-render program without its process: parses the arguments, checks inputs and outputs,
    sets up a TarnelProcessor, runs Learn if asked, renders, and prints the report. Errors are one plain
    sentence on the error stream with a non-zero exit code; no partial output file is left behind.
    Needs JUCE's message manager (main creates it). */
class RenderApp
{
public:
    static constexpr int exitOk = 0;
    static constexpr int exitFailed = 1;
    static constexpr int exitUsage = 2;
    static constexpr int exitInterrupted = 130;

    /** Why a run stopped: the one sentence for the error stream and the exit code. */
    struct Stop
    {
        juce::String sentence;
        int code;

        static Stop of(const juce::Result& r, int exitCode) { return {r.getErrorMessage(), exitCode}; }
    };

    /** Renders shorter than this get no progress bar. */
    static constexpr double progressMinSeconds = 5.0;

    RenderApp(std::ostream& outStream, std::ostream& errStream) : out(outStream), err(errStream) {}

    /** Set by main when the error stream is a terminal. */
    void setTerminal(bool isTerminal) { terminal = isTerminal; }

    /** A flag that, once true, makes the render stop and clean up (set from a signal handler). */
    void setCancelFlag(const std::atomic<bool>* flag) { cancel = flag; }

    int run(const juce::StringArray& args);
    /** The same for the process's arguments, refusing any that are not UTF-8. */
    int run(int argc, const char* const* argv);

private:
    int render(const RenderOptions& options);
    int demo(const RenderOptions& options);
    int fail(const juce::String& sentence, int code);

    std::ostream& out;
    std::ostream& err;
    bool terminal = false;
    const std::atomic<bool>* cancel = nullptr;
};

} // namespace tcli
