#include "plugin/StateCodec.h"

#include "text/TextChecks.h"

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
    return TextChecks::isSafeXmlText(text, length, maxElements);
}

bool StateCodec::tidy(juce::XmlElement& xml)
{
    xml.deleteAllTextElements();

    // A character reference beyond Unicode decodes to bytes that are not UTF-8; such a value would
    // save into a block that could never be loaded again.
    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        const auto value = xml.getAttributeValue(i);
        if (!TextChecks::isValidUtf8(reinterpret_cast<const unsigned char*>(value.toRawUTF8()),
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
