#include "editor/Preferences.h"

#include "editor/Palette.h"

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
    // Opened for this one read only, so every call sees what any instance wrote last.
    juce::PropertiesFile file(prefsFile(), prefsOptions());
    return juce::jlimit(0, numThemes - 1, file.getIntValue(themeKey, 0));
}

bool saveTheme(int index)
{
    juce::PropertiesFile file(prefsFile(), prefsOptions());
    file.setValue(themeKey, index); // marks the file changed only when the value differs
    return file.saveIfNeeded();
}

} // namespace tui
