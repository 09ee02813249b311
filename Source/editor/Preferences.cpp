#include "editor/Preferences.h"

#include "editor/Palette.h"
#include "text/TextChecks.h"

#include <cstring>

namespace tui
{

namespace
{
juce::File& folderOverride()
{
    static juce::File folder;
    return folder;
}

constexpr const char* themeKey = "theme";

// Tarnel writes a few hundred bytes of XML here; anything much larger is not its file.
constexpr juce::int64 maxFileBytes = 64 * 1024;
constexpr int maxStartTags = 256;

// JUCE's reader writes a value held as XML out again on one line, and that writer passes a null line
// break to strlen for an element that comes after text beside it (mixed content) and holds another.
// Tarnel never stores XML values: text with any element after it, anywhere in the file, is not its file.
bool hasElementAfterText(const juce::XmlElement& element)
{
    bool text = false;
    for (auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
            text = true;
        else if (text || hasElementAfterText(*child))
            return true;
    }
    return false;
}

// JUCE's readers of this file (its binary layout, tried first, then XML) read past the end of malformed
// text, so a file is only handed to them when it is XML text they read safely. The file may have been
// damaged on disk or written by something else; one that is not safe counts as damaged.
bool isDamaged(const juce::File& file)
{
    if (!file.existsAsFile())
        return false; // nothing, or a folder: JUCE's readers read nothing from either
    juce::MemoryBlock bytes;
    if (file.getSize() > maxFileBytes || !file.loadFileAsData(bytes))
        return true;
    const auto* text = static_cast<const char*>(bytes.getData());
    const auto size = static_cast<int>(bytes.getSize());
    int first = size >= 3 && std::memcmp(text, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    while (first < size && juce::CharacterFunctions::isWhitespace(text[first]))
        ++first;
    // Starting with '<' also keeps the file from JUCE's binary reader, which Tarnel never writes for.
    if (first == size || text[first] != '<' || !TextChecks::isSafeXmlText(text, size, maxStartTags))
        return true;
    // Safe text from here on: parsed as JUCE's reader parses the file.
    const auto xml = juce::XmlDocument::parse(juce::String::createStringFromData(text, size));
    return xml != nullptr && hasElementAfterText(*xml);
}

// On saving, JUCE parses every stored value as XML again, its references decoded, and writes one that
// parses as an element instead of as text: a value that this would make unsafe goes, and so does one
// that would come out as text with an element after it, which the next read takes for a damaged file.
// The others stay.
void dropUnsafeValues(juce::PropertiesFile& file)
{
    const auto keys = file.getAllProperties().getAllKeys();
    for (const auto& key : keys)
    {
        const auto value = file.getValue(key);
        if (!TextChecks::isSafeXmlText(value.toRawUTF8(), static_cast<int>(value.getNumBytesAsUTF8()),
                                       maxStartTags))
        {
            file.removeValue(key);
            continue;
        }
        const auto xml = juce::parseXML(value); // as JUCE's saving parses it
        if (xml != nullptr && hasElementAfterText(*xml))
            file.removeValue(key);
    }
}
} // namespace

juce::PropertiesFile::Options prefsOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "Tarnel";
    o.filenameSuffix = ".settings";
    o.folderName = "Tarnel";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

juce::File prefsFile()
{
    const auto& folder = folderOverride();
    if (folder != juce::File())
        return folder.getChildFile("Tarnel.settings");
    return prefsOptions().getDefaultFile();
}

juce::File setPrefsFolder(const juce::File& folder)
{
    auto previous = folderOverride();
    folderOverride() = folder;
    return previous;
}

int loadTheme()
{
    if (isDamaged(prefsFile()))
        return 0;
    // Opened for this one read only, so every call sees what any instance wrote last.
    juce::PropertiesFile file(prefsFile(), prefsOptions());
    return juce::jlimit(0, numThemes - 1, file.getIntValue(themeKey, 0));
}

bool saveTheme(int index)
{
    // A damaged file holds nothing Tarnel can read back, so the theme replaces it.
    if (isDamaged(prefsFile()) && !prefsFile().deleteFile())
        return false;
    juce::PropertiesFile file(prefsFile(), prefsOptions());
    dropUnsafeValues(file);
    file.setValue(themeKey, index); // marks the file changed only when the value differs
    return file.saveIfNeeded();
}

} // namespace tui
