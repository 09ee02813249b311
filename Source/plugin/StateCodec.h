#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <utility>

/** The plug-in's state block: the framework's binary XML format (magic "VC2!", 32-bit length, the
    parameter tree as one line of UTF-8 XML, a zero byte) and the rules for loading it.

    A host may hand back anything (another plug-in's block, a truncated or hand-edited project), so
    reading either yields a complete tree that is safe to install or nothing at all. Any thread; it
    touches no processor state. */
class StateCodec
{
public:
    static constexpr std::uint32_t magic = 0x21324356;
    static constexpr int headerSize = 8;
    /** Start tags a block may contain. The XML reader, the tree conversion and the copies recurse once
        per nesting level, so this keeps the stack small on any host thread; a real state has ten. */
    static constexpr int maxElements = 256;
    /** Parameters added after the first release, with the value a state saved without them loads as
        (the value that sounds as before they existed). */
    static constexpr std::pair<const char*, double> settingsAddedLater[] = {{"segments", 1.0}};

    /** Writes `state` as a block into `dest`, replacing its contents. */
    static void write(const juce::ValueTree& state, juce::MemoryBlock& dest);

    /** Reads a block into a tree of type "TARNEL" ready to replace the parameter tree, or an invalid
        tree if the block must be ignored: shorter than nine bytes, wrong magic, a length of 0 or less,
        text that is not well-formed UTF-8 (also after character references), XML that does not parse
        (or that carries a document type, a processing instruction besides the leading declaration or
        more than `maxElements` start tags, or an entity other than the five named ones and character
        references), or a root other than "TARNEL" in any letter case.

        Every stored parameter value is clamped and snapped to what the parameter of `params` with its
        ID would hold, so the tree and the parameters agree after loading; a value that does not start
        with a decimal number is dropped, so the parameter takes its default like a missing one. Other
       children and root attributes are kept as they are. */
    static juce::ValueTree read(const void* data, int sizeInBytes,
                                const juce::AudioProcessorValueTreeState& params);

    /** False if the text holds an exponent of more than four digits (leading zeros aside). JUCE's number
        reader overflows an int on a long exponent, and no stored value needs one, so outside text with
        one counts as not a number. */
    static bool hasReadableExponent(const juce::String& text);

private:
    static bool isSafeText(const char* text, int length);
    /** Drops what a tree cannot hold faithfully (text elements, repeated attributes); false if a value
        could not be saved again as UTF-8. */
    static bool tidy(juce::XmlElement& xml);
    static std::optional<double> storedNumber(const juce::var& value);
    static void legaliseValues(juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& params);
    static void addMissingSettings(juce::ValueTree& tree);
};
