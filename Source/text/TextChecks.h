#pragma once

/* Checks on text from outside (a saved state, an audio file's metadata, the preferences file, the update
   server's answer, the command line) before JUCE's readers see it: JUCE's UTF-8 conversion and XML reader
   read past the end of some malformed inputs. Every reader uses the same checks, so they live in a folder
   of their own that any other folder may include; they use only JUCE's character functions. */

/** Whether text from outside is safe to hand to JUCE's UTF-8 conversion and XML reader. Any thread. */
class TextChecks
{
public:
    /** True if the bytes are well-formed UTF-8: no stray or missing continuation bytes, no overlong
        forms, no surrogates, nothing beyond U+10FFFF. JUCE's own conversions read past the end of a
        malformed sequence, so outside text is checked with this first. */
    static bool isValidUtf8(const unsigned char* bytes, int length);

    /** True if JUCE's XML reader can parse the text (up to its first zero byte) without reading past its
        end or running away: well-formed UTF-8, no hexadecimal reference cut by the end, no entity but the
        five named ones and character references, no document type, no processing instruction besides a
        leading declaration, and at most maxStartTags start tags (the reader recurses once per level).
        Audio files carry XML metadata (iXML, axml) that JUCE's WAV reader parses the same way. */
    static bool isSafeXmlText(const char* text, int length, int maxStartTags);

private:
    static bool endsInHexReference(const char* text, int length);
    static bool withinLimits(const char* text, int length, int maxStartTags);
    static bool hasOnlyPlainReferences(const char* text, int length);
};
