#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace tui
{

/** Options shared by every reader and writer of the per-user preferences file. */
juce::PropertiesFile::Options prefsOptions();

/** The preferences file: the default location for prefsOptions(), or Tarnel.settings inside the folder
    set with setPrefsFolder(). */
juce::File prefsFile();

/** Redirects the preferences file into another folder (tests use a temporary one); a default-constructed
    File restores the normal location. Returns the folder set before, so a caller can put it back.
    Message thread only. */
juce::File setPrefsFolder(const juce::File& folder);

/** The stored theme index clamped to 0..3; 0 when the file, the key or a number is missing. */
int loadTheme();

/** Stores the theme index under "theme" and saves at once if the value changed. Returns false only when
    a needed save failed (the caller still applies the theme to the running editor). */
bool saveTheme(int index);

} // namespace tui
