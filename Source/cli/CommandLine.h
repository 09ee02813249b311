#pragma once

#include "cli/RenderOptions.h"

namespace tcli
{

/** Turns the program's arguments into RenderOptions. Accepts "--flag value" and "--flag=value"; a value
    may start with "-" (negative thresholds). Failures come back as one plain sentence. */
class CommandLine
{
public:
    static constexpr int minBlock = 1;
    static constexpr int maxBlock = 65536;

    struct Outcome
    {
        RenderOptions options;
        juce::String error; // empty on success
    };

    static Outcome parse(const juce::StringArray& args);

    /** The program's arguments (argv[1] on) as text. They must be UTF-8: a file name in another encoding
        could not name its file again, and JUCE's conversion reads past the end of a malformed sequence.
        Fails with a sentence naming the first argument that is not. */
    static juce::Result decode(int argc, const char* const* argv, juce::StringArray& args);

    /** The usage text printed by --help. */
    static juce::String usage();

    /** Parses a whole text as a finite decimal number; false for anything else. */
    static bool parseNumber(const juce::String& text, double& value);
};

} // namespace tcli
