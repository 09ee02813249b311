// The per-user preferences file: the theme key, clamping on read, explicit save, and a second reader.
#include "editor/Preferences.h"

#include <gtest/gtest.h>

namespace
{
/** Every test in this binary uses a private preferences folder, never the user's real one. */
class PrivatePrefsFolder : public ::testing::Environment
{
public:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("tarnel-prefs-", "", false);
        ASSERT_TRUE(folder.createDirectory());
        tui::setPrefsFolder(folder);
    }
    void TearDown() override
    {
        tui::setPrefsFolder({});
        folder.deleteRecursively();
    }

    juce::File folder;
};

[[maybe_unused]] auto* const privatePrefs = ::testing::AddGlobalTestEnvironment(new PrivatePrefsFolder);

/** Each test gets a fresh folder of its own, whatever other fixtures did to the process-wide setting. */
class Preferences : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("tarnel-prefs-test-", "", false);
        ASSERT_TRUE(folder.createDirectory());
        previous = tui::setPrefsFolder(folder);
    }
    void TearDown() override
    {
        tui::setPrefsFolder(previous);
        folder.deleteRecursively();
    }

    static void writeRaw(const juce::String& text) { ASSERT_TRUE(tui::prefsFile().replaceWithText(text)); }

    juce::File folder, previous;
};
} // namespace

TEST(PreferencesOptions, AreTheOnesEveryReaderAndWriterShares)
{
    const auto o = tui::prefsOptions();
    EXPECT_EQ(o.applicationName, "Tarnel");
    EXPECT_EQ(o.filenameSuffix, ".settings");
    EXPECT_EQ(o.folderName, "Tarnel");
    EXPECT_EQ(o.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE(o.commonToAllUsers);
    EXPECT_FALSE(o.ignoreCaseOfKeyNames);
    EXPECT_FALSE(o.doNotSave);
    EXPECT_EQ(o.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ(o.processLock, nullptr);
    EXPECT_EQ(o.getDefaultFile().getFileName(), "Tarnel.settings");
}

TEST_F(Preferences, TestsUseAPrivateFolder)
{
    EXPECT_NE(tui::prefsFile(), tui::prefsOptions().getDefaultFile());
    EXPECT_EQ(tui::prefsFile(), folder.getChildFile("Tarnel.settings"));
    // Setting a folder hands back the one before, so nested users restore each other's choice.
    const auto inner = folder.getChildFile("inner");
    EXPECT_EQ(tui::setPrefsFolder(inner), folder);
    EXPECT_EQ(tui::setPrefsFolder(folder), inner);
}

TEST_F(Preferences, NoFileReadsAsThemeZeroAndCreatesNothing)
{
    EXPECT_EQ(tui::loadTheme(), 0);
    EXPECT_FALSE(tui::prefsFile().exists());
}

TEST_F(Preferences, StoredValuesAreClampedOnRead)
{
    struct Case
    {
        const char* stored;
        int expected;
    };
    const Case cases[] = {{"0", 0},  {"1", 1},      {"2", 2}, {"3", 3}, {"7", 3},
                          {"-1", 0}, {"banana", 0}, {"", 0},  {"12", 3}};
    for (const auto& c : cases)
    {
        writeRaw(
            juce::String(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"theme\" val=\"") +
            c.stored + "\"/>\n</PROPERTIES>\n");
        EXPECT_EQ(tui::loadTheme(), c.expected) << "stored \"" << c.stored << "\"";
    }
}

TEST_F(Preferences, MalformedFileReadsAsThemeZero)
{
    for (const char* text : {"not xml at all", "<PROPERTIES><VALUE name=\"theme\" val=\"2\"", "<<<>>>"})
    {
        writeRaw(text);
        EXPECT_EQ(tui::loadTheme(), 0) << text;
    }
}

TEST_F(Preferences, DamagedFileReadsAsThemeZeroAndChoosingAThemeReplacesIt)
{
    // JUCE's readers run past the end of such files, or fail on what they read; they never get them.
    // tests/fuzz/corpus/preferences/element-after-text-in-a-value, zero byte and all.
    const std::string found("<?|ml version=\"1.0\" encodNng=\"U[TF-8\"?>\n\n<PROPER"
                            "TIES>\n  <VALUE name=>\n  <VALUE name=\"neste\x01/d\"><"
                            "STATEPROPPERTIES> a=\"1<PROPERTIES>\">]]>ILL/\n<PRO"
                            "PERTIES>></ST\x01\x00`0\x00\x0e\xb6"
                            "0ATE></VALUE>\n</PROPERTI<VAL"
                            "UE ES>\n",
                            199);
    const struct
    {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"malformed UTF-8 in the declaration",
         "<?xml version=\"1.0\" evcod" + std::string(100, '\xff') +
             "rsion=\"1.0\"?><PROPERTIES><VALUE name=\"theme\" val=\"2\"/></PROPERTIES>"},
        {"an entity of its own",
         "<!DOCTYPE PROPERTIES [<!ENTITY e \"<VALUE name='theme' val='3'/>\">]><PROPERTIES>&e;</PROPERTIES>"},
        {"JUCE's binary layout, which Tarnel never writes", std::string("PROP\x01\x00\x00\x00theme\0"
                                                                        "3\0",
                                                                        16)},
        // JUCE writes a value held as XML out again on one line, and passes a null line break to strlen
        // for an element that follows text and holds another, directly or after more text.
        {"a value whose element follows text and holds another",
         "<PROPERTIES><VALUE name=\"theme\" val=\"2\"/><VALUE "
         "name=\"n\"><a>t<b><c/></b></a></VALUE></PROPERTIES>"},
        {"a value whose element follows text and holds text and two others",
         "<PROPERTIES><VALUE name=\"theme\" val=\"2\"/><VALUE "
         "name=\"n\"><a>t<b>u<c/><d/></b></a></VALUE></PROPERTIES>"},
        {"the file the fuzz target found", found},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(tui::prefsFile().replaceWithData(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(tui::loadTheme(), 0) << c.label;
        EXPECT_TRUE(tui::saveTheme(1)) << c.label;
        EXPECT_EQ(tui::loadTheme(), 1) << c.label;
    }
}

TEST_F(Preferences, AValueJuceWouldParseUnsafelyWhenSavingIsDroppedAndTheRestKept)
{
    const struct
    {
        const char* label;
        const char* note; // the stored value, as it stands in the file
    } cases[] = {
        // Saved again, it decodes to a document with an entity of its own, which JUCE's XML reader would
        // parse from a temporary string and read past the end of.
        {"an entity of its own",
         "&lt;!DOCTYPE a [&lt;!ENTITY e &quot;&lt;b/&gt;&quot;&gt;]&gt;&lt;a&gt;&amp;e;&lt;/a&gt;"},
        // Saved again, it parses as an element holding text and then another element; JUCE writes it so,
        // and the next read would take the file for a damaged one and fall back to theme 0.
        {"text before an element", "&lt;a&gt;text&lt;b/&gt;&lt;/a&gt;"},
    };
    for (const auto& c : cases)
    {
        writeRaw(juce::String(
                     "<PROPERTIES><VALUE name=\"window\" val=\"0 0 800 600\"/><VALUE name=\"note\" val=\"") +
                 c.note + "\"/><VALUE name=\"theme\" val=\"1\"/></PROPERTIES>");
        EXPECT_EQ(tui::loadTheme(), 1) << c.label;
        ASSERT_TRUE(tui::saveTheme(2)) << c.label;
        EXPECT_EQ(tui::loadTheme(), 2) << c.label;
        juce::PropertiesFile other(tui::prefsFile(), tui::prefsOptions());
        EXPECT_FALSE(other.containsKey("note")) << c.label;
        EXPECT_EQ(other.getValue("window"), "0 0 800 600") << c.label;
    }
}

TEST_F(Preferences, SavedThemeIsOnDiskAtOnceForASecondInstance)
{
    ASSERT_TRUE(tui::saveTheme(2));

    // A second instance opens the file on its own, long before the 3 s save delay could have passed.
    juce::PropertiesFile other(tui::prefsFile(), tui::prefsOptions());
    EXPECT_EQ(other.getIntValue("theme", -1), 2);
    EXPECT_EQ(tui::loadTheme(), 2);

    const auto xml = juce::XmlDocument::parse(tui::prefsFile());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PROPERTIES");
    ASSERT_EQ(xml->getNumChildElements(), 1);
    EXPECT_EQ(xml->getChildElement(0)->getTagName(), "VALUE");
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("name"), "theme");
    EXPECT_EQ(xml->getChildElement(0)->getStringAttribute("val"), "2");

    ASSERT_TRUE(tui::saveTheme(3));
    EXPECT_EQ(tui::loadTheme(), 3);
}

TEST_F(Preferences, SavingTheSameValueLeavesTheFileAlone)
{
    ASSERT_TRUE(tui::saveTheme(1));
    const auto file = tui::prefsFile();
    ASSERT_TRUE(file.setLastModificationTime(juce::Time(2001, 0, 1, 0, 0)));
    ASSERT_TRUE(tui::saveTheme(1));
    EXPECT_EQ(file.getLastModificationTime().getYear(), 2001);
    EXPECT_EQ(tui::loadTheme(), 1);
}

TEST_F(Preferences, FailedSaveIsReportedAndReadsFallBackToTheDisk)
{
    ASSERT_TRUE(tui::saveTheme(1));
    // A folder where the file should be: nothing can be written there.
    tui::prefsFile().deleteFile();
    ASSERT_TRUE(tui::prefsFile().createDirectory());
    EXPECT_FALSE(tui::saveTheme(2));
    EXPECT_EQ(tui::loadTheme(), 0);
    tui::prefsFile().deleteRecursively();
}
