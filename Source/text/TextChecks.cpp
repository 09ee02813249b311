#include "text/TextChecks.h"

#include <juce_core/juce_core.h>

bool TextChecks::isValidUtf8(const unsigned char* bytes, int length)
{
    // The XML reader steps over a lead byte's continuation bytes without looking at them, so a bad or
    // cut-off sequence would walk it past the end of the text. Only well-formed UTF-8 gets that far.
    for (int i = 0; i < length;)
    {
        const unsigned char c = bytes[i];
        int extra = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the first continuation byte
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
        {
            extra = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
            high = c == 0xED ? 0x9F : 0xBF; // no surrogates
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            extra = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;

        if (extra > length - 1 - i)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = bytes[i + k];
            const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (next < lo || next > hi)
                return false;
        }
        i += 1 + extra;
    }
    return true;
}

bool TextChecks::isSafeXmlText(const char* text, int length, int maxStartTags)
{
    // The text ends at its first zero byte, as the framework's string will.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int end = 0;
    while (end < length && bytes[end] != 0)
        ++end;
    return isValidUtf8(bytes, end) && !endsInHexReference(text, end) &&
           withinLimits(text, end, maxStartTags) && hasOnlyPlainReferences(text, end);
}

bool TextChecks::endsInHexReference(const char* text, int length)
{
    // The XML reader steps over the character after a hexadecimal reference without checking for the
    // end of the text, so "&#x" plus hex digits at the very end walks it past the end. Such a text is cut
    // off inside its root element and could not parse anyway.
    int k = length;
    while (k > 0 &&
           juce::CharacterFunctions::getHexDigitValue(static_cast<juce::juce_wchar>(text[k - 1])) >= 0)
        --k;
    return k >= 3 && (text[k - 1] == 'x' || text[k - 1] == 'X') && text[k - 2] == '#' && text[k - 3] == '&';
}

bool TextChecks::withinLimits(const char* text, int length, int maxStartTags)
{
    int first = 0;
    while (first < length &&
           juce::CharacterFunctions::isWhitespace(static_cast<juce::juce_wchar>(text[first])))
        ++first;

    int elements = 0;
    for (int i = 0; i + 1 < length; ++i)
    {
        if (text[i] != '<')
            continue;
        const char next = text[i + 1];
        if (next == '?' && i != first)
        {
            // The reader loops for ever on a processing instruction followed by text inside an
            // element; a state has none besides its leading declaration.
            return false;
        }
        if (next == '!')
        {
            // A document type could declare entities that expand without bound; a state never has one.
            static constexpr char doctype[] = "<!DOCTYPE";
            const int n = static_cast<int>(sizeof(doctype)) - 1;
            if (i + n <= length && juce::String(text + i, static_cast<size_t>(n)).equalsIgnoreCase(doctype))
                return false;
        }
        else if (next != '/' && next != '?' && ++elements > maxStartTags)
        {
            return false;
        }
    }
    return true;
}

bool TextChecks::hasOnlyPlainReferences(const char* text, int length)
{
    // The XML reader parses an entity that expands to text starting with '<' again as XML, from a
    // temporary string it then reads past the end of. The framework's writer only uses the five named
    // entities and character references, so a state with anything else is not one of ours.
    static const char* const named[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
    const auto startsWith = [&](int at, const char* name)
    {
        for (int k = 0; name[k] != 0; ++k)
            if (at + k >= length ||
                juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(text[at + k])) != name[k])
                return false;
        return true;
    };
    for (int i = 0; i < length; ++i)
    {
        if (text[i] != '&')
            continue;
        bool known = false;
        for (auto* name : named)
            known = known || startsWith(i + 1, name);
        if (!known && i + 1 < length && text[i + 1] == '#')
        {
            int k = i + 2;
            const bool hex = k < length && (text[k] == 'x' || text[k] == 'X');
            if (hex)
                ++k;
            const int first = k;
            while (k < length && (hex ? juce::CharacterFunctions::getHexDigitValue(
                                            static_cast<juce::juce_wchar>(text[k])) >= 0
                                      : (text[k] >= '0' && text[k] <= '9')))
                ++k;
            known = k > first && k < length && text[k] == ';';
        }
        if (!known)
            return false;
    }
    return true;
}
