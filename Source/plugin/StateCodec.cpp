#include "plugin/StateCodec.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

void StateCodec::write(const juce::ValueTree& state, juce::MemoryBlock& dest)
{
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary(*xml, dest);
}

juce::ValueTree StateCodec::read(const void* data, int sizeInBytes,
                                 const juce::AudioProcessorValueTreeState& params)
{
    if (data == nullptr || sizeInBytes <= headerSize)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != magic)
        return {};
    const auto length = static_cast<std::int32_t>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
        return {};
    const int textBytes = std::min(length, sizeInBytes - headerSize);
    if (!isSafeText(bytes + headerSize, textBytes))
        return {};

    auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase("TARNEL"))
        return {};

    if (!tidy(*xml))
        return {};
    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid())
        return {};
    // Keep our own spelling of the root, so the next save writes it again. A constant rather than the live
    // tree's type: another thread may be replacing that tree right now.
    static const juce::Identifier rootType("TARNEL");
    if (tree.getType() != rootType)
    {
        juce::ValueTree renamed(rootType);
        renamed.copyPropertiesAndChildrenFrom(tree, nullptr);
        tree = renamed;
    }
    legaliseValues(tree, params);
    addMissingSettings(tree);
    return tree;
}

void StateCodec::addMissingSettings(juce::ValueTree& tree)
{
    // A state saved before a setting existed sounds as it did then: the setting takes the value that
    // matches the old sound, not the default a new instance gets.
    static const juce::Identifier idKey("id"), valueKey("value"), paramTag("PARAM");
    for (const auto& [id, value] : settingsAddedLater)
    {
        bool present = false;
        for (const auto& child : tree)
            present = present || child[idKey].toString() == id;
        if (present)
            continue;
        juce::ValueTree child(paramTag);
        child.setProperty(idKey, juce::String(id), nullptr);
        child.setProperty(valueKey, value, nullptr);
        tree.appendChild(child, nullptr);
    }
}

bool StateCodec::isSafeText(const char* text, int length)
{
    return isSafeXmlText(text, length, maxElements);
}

bool StateCodec::isSafeXmlText(const char* text, int length, int maxStartTags)
{
    // The text ends at its first zero byte, as the framework's string will.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int end = 0;
    while (end < length && bytes[end] != 0)
        ++end;
    return isValidUtf8(bytes, end) && !endsInHexReference(text, end) &&
           withinLimits(text, end, maxStartTags) && hasOnlyPlainReferences(text, end);
}

bool StateCodec::hasOnlyPlainReferences(const char* text, int length)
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

bool StateCodec::endsInHexReference(const char* text, int length)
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

bool StateCodec::isValidUtf8(const unsigned char* bytes, int length)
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

bool StateCodec::withinLimits(const char* text, int length, int maxStartTags)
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

bool StateCodec::tidy(juce::XmlElement& xml)
{
    xml.deleteAllTextElements();

    // A character reference beyond Unicode decodes to bytes that are not UTF-8; such a value would
    // save into a block that could never be loaded again.
    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        const auto value = xml.getAttributeValue(i);
        if (!isValidUtf8(reinterpret_cast<const unsigned char*>(value.toRawUTF8()),
                         static_cast<int>(value.getNumBytesAsUTF8())))
            return false;
    }

    // A repeated attribute would load as its first value but save as its last; keep only the first.
    std::set<juce::String> seen;
    bool repeated = false;
    for (int i = 0; i < xml.getNumAttributes() && !repeated; ++i)
        repeated = !seen.insert(xml.getAttributeName(i)).second;
    if (repeated)
    {
        std::vector<juce::String> order;
        seen.clear();
        for (int i = 0; i < xml.getNumAttributes(); ++i)
            if (seen.insert(xml.getAttributeName(i)).second)
                order.push_back(xml.getAttributeName(i));
        std::vector<juce::String> values;
        for (auto& name : order)
            values.push_back(xml.getStringAttribute(name));
        xml.removeAllAttributes();
        for (size_t i = 0; i < order.size(); ++i)
            xml.setAttribute(order[i], values[i]);
    }

    for (auto* child : xml.getChildIterator())
        if (!tidy(*child))
            return false;
    return true;
}

bool StateCodec::hasReadableExponent(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c != 'e' && c != 'E')
            continue;
        auto q = p;
        if (*q == '+' || *q == '-')
            ++q;
        while (*q == '0')
            ++q;
        int digits = 0;
        while (juce::CharacterFunctions::isDigit(*q))
        {
            if (++digits > 4)
                return false;
            ++q;
        }
    }
    return true;
}

std::optional<double> StateCodec::storedNumber(const juce::var& value)
{
    if (!value.isString())
        return value.isDouble() || value.isInt() || value.isInt64() || value.isBool()
                   ? std::optional<double>(static_cast<double>(value))
                   : std::nullopt;
    // Only text that starts with a decimal number is a value; anything else ("", "nan", "inf", words)
    // counts as missing rather than as 0.
    const auto text = value.toString().trimStart();
    auto p = text.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    if (*p == '.')
        ++p;
    if (!juce::CharacterFunctions::isDigit(*p) || !hasReadableExponent(text))
        return std::nullopt;
    const double v = text.getDoubleValue();
    return std::isfinite(v) ? std::optional<double>(v) : std::optional<double>(std::copysign(1e30, v));
}

void StateCodec::legaliseValues(juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& params)
{
    // The parameter tree links a parameter to any child carrying its ID, whatever the child's tag.
    static const juce::Identifier idKey("id"), valueKey("value");
    for (auto child : tree)
    {
        if (!child.hasProperty(valueKey))
            continue;
        auto* param = params.getParameter(child[idKey].toString());
        if (param == nullptr)
            continue;
        const auto stored = storedNumber(child[valueKey]);
        if (!stored)
        {
            child.removeProperty(valueKey, nullptr);
            continue;
        }
        const float legal = param->convertFrom0to1(param->convertTo0to1(static_cast<float>(*stored)));
        child.setProperty(valueKey, legal, nullptr);
    }
}
