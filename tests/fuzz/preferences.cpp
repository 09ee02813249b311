// Fuzz target: the per-user preferences file as the editor reads it when it opens. Tarnel writes it, but a
// damaged disk, another version or a hand edit may have changed it. The theme read from it is always one
// of the themes, and choosing a theme over it leaves a file that reads back as that theme.
#include "editor/Preferences.h"
#include "editor/Palette.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "preferences fuzz: %s\n", what);
        std::abort();
    }
}

struct IdleTimer : juce::Timer
{
    void timerCallback() override {}
};

struct Setup
{
    juce::ScopedJuceInitialiser_GUI runtime; // the file's save timer needs a message thread
    // Holds JUCE's timer thread for the whole run: each file's own timer would otherwise start and stop it,
    // which takes most of an input's time.
    IdleTimer timer;
    juce::File folder;

    Setup()
    {
        // A folder of this process's own, in memory where the system has one: every input is written there.
        // Named after the process, so that the jobs libFuzzer starts at once never race for one name.
        const juce::File shm("/dev/shm");
        const auto parent =
            shm.isDirectory() ? shm : juce::File::getSpecialLocation(juce::File::tempDirectory);
        folder = parent.getChildFile("tarnel-fuzz-prefs-" + juce::String(static_cast<int>(getpid())));
        folder.deleteRecursively(); // left by an earlier process of the same number that was killed
        require(folder.createDirectory().wasOk(), "no folder for the preferences file");
        tui::setPrefsFolder(folder);
    }
};

Setup* setup = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setup = new Setup();
    std::atexit([] { setup->folder.deleteRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return -1;
    const auto file = tui::prefsFile();
    require(file.replaceWithData(data, size), "the input could not be written");

    const int theme = tui::loadTheme();
    require(theme >= 0 && theme < tui::numThemes, "a theme that does not exist");

    const int chosen = (theme + 1) % tui::numThemes;
    require(tui::saveTheme(chosen), "choosing a theme could not be saved");
    require(tui::loadTheme() == chosen, "the chosen theme reads back differently");
    return 0;
}
