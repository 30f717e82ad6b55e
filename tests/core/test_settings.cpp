#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/StateDocument.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#if JUCE_LINUX
 #include <fcntl.h>
 #include <sys/stat.h>
#endif

namespace
{
// Each test keeps its settings file in a folder of its own.
class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // In this process's own HOME: test programs run side by side.
        folder = nubrix::test::freshSettingsFolder("settings-test");
        ASSERT_TRUE(folder.isDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // An instance whose storage points at the test folder, read as the
    // processor's constructor reads it.
    std::unique_ptr<AppSettings> makeInstance()
    {
        auto settings = std::make_unique<AppSettings>();
        settings->setStorageOptions(folder);
        settings->reload(false);
        return settings;
    }

    juce::File file() const { return folder.getChildFile("Nubrix."); }

    // An empty text leaves an empty file (the framework would delete it).
    void writeFile(const char* bytes) const
    {
        if (std::strlen(bytes) == 0)
            ASSERT_TRUE(file().deleteFile() && file().create());
        else
            ASSERT_TRUE(file().replaceWithData(bytes, std::strlen(bytes)));
    }

    void writeValues(std::initializer_list<std::pair<const char*, const char*>> values) const
    {
        juce::XmlElement root("PROPERTIES");
        for (const auto& [name, value] : values)
        {
            auto* e = root.createNewChildElement("VALUE");
            e->setAttribute("name", name);
            e->setAttribute("val", value);
        }
        ASSERT_TRUE(root.writeTo(file()));
    }

    static void expectFileDefaults(const AppSettings& s)
    {
        EXPECT_TRUE(s.checkForUpdates);
        EXPECT_TRUE(s.gridNumbersFromZero);
        EXPECT_FALSE(s.gridWrapping);
        EXPECT_FALSE(s.gridWrappingChained);
        EXPECT_EQ(s.middleC.get(), 3);
        EXPECT_EQ(s.sustainPedal.get(), 0);
        EXPECT_EQ(s.defaultVelocity.get(), 100);
        EXPECT_TRUE(s.sendCCsWhileEditing);
        EXPECT_TRUE(s.useNumpad);
        EXPECT_TRUE(s.focusGridOnMouseOver);
        EXPECT_EQ(s.midiExportSteps.get(), 16);
        EXPECT_EQ(s.themeName, "Dark");
        EXPECT_TRUE(s.openGL);
        EXPECT_FALSE(s.debugShowInfo);
        EXPECT_EQ(s.windowWidth.get(), -1);
        EXPECT_EQ(s.windowHeight.get(), -1);
    }

    juce::File folder;
};
} // namespace

TEST_F(SettingsFile, StorageFollowsTheProductsOptions)
{
    const auto options = AppSettings::makeStorageOptions();
    EXPECT_EQ(options.applicationName, "Nubrix");
    EXPECT_EQ(options.filenameSuffix, "");
    EXPECT_EQ(options.folderName, "");
    EXPECT_EQ(options.osxLibrarySubFolder, "Application Support/Nubrix");
    EXPECT_FALSE(options.commonToAllUsers);
    EXPECT_FALSE(options.ignoreCaseOfKeyNames);
    EXPECT_FALSE(options.doNotSave);
    EXPECT_EQ(options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ(options.processLock, nullptr);

    // The per-user file lies below HOME, which the test program points at a
    // temporary folder; the override puts it into the given folder.
    AppSettings settings;
    settings.setStorageOptions();
    EXPECT_TRUE(settings.getSettingsFile().isAChildOf(nubrix::test::temporaryHome()));
    EXPECT_EQ(settings.getSettingsFile().getFileName(), "Nubrix.");

    settings.setStorageOptions(folder);
    EXPECT_EQ(settings.getSettingsFile(), file());
}

TEST_F(SettingsFile, WithoutAFileANewInstanceHasTheFileDefaults)
{
    AppSettings settings;
    // Before the first read the fields hold the constructor presets.
    EXPECT_EQ(settings.middleC.get(), 4);
    EXPECT_FALSE(settings.focusGridOnMouseOver);
    EXPECT_EQ(settings.midiExportSteps.get(), 0);
    EXPECT_EQ(settings.themeName, "Default");
    EXPECT_FALSE(settings.reload(false)); // no storage options yet: nothing to read

    settings.setStorageOptions(folder);
    EXPECT_TRUE(settings.reload(false));
    expectFileDefaults(settings);
    EXPECT_FALSE(file().exists()); // reading writes nothing
}

TEST(SettingsFileValues, StoredTextsFollowTheReadRules)
{
    using Get = std::function<int(const SettingsFileValues&)>;
    const Get useNumpad = [](const SettingsFileValues& v) { return (int) v.useNumpad; };
    const Get openGL = [](const SettingsFileValues& v) { return (int) v.openGL; };
    const Get debug = [](const SettingsFileValues& v) { return (int) v.debugShowInfo; };
    const Get middleC = [](const SettingsFileValues& v) { return v.middleC; };
    const Get sustain = [](const SettingsFileValues& v) { return v.sustainPedal; };
    const Get velocity = [](const SettingsFileValues& v) { return v.defaultVelocity; };
    const Get exportSteps = [](const SettingsFileValues& v) { return v.midiExportSteps; };
    const Get width = [](const SettingsFileValues& v) { return v.windowWidth; };

    const struct
    {
        const char* key;
        const char* stored;
        Get get;
        int expected;
    } cases[] = {
        { "useNumpad", "1", useNumpad, 1 },
        { "useNumpad", "true", useNumpad, 0 },  // only "1" is on
        { "useNumpad", " 1", useNumpad, 0 },
        { "openGL", "true", openGL, 0 },        // not an integer
        { "openGL", "2", openGL, 1 },
        { "openGL", "0", openGL, 0 },
        { "debugShowInfo", "-1", debug, 1 },
        { "debugShowInfo", "+1", debug, 1 },    // a plus sign is a sign too
        { "middleC", "4", middleC, 4 },
        { "middleC", "+4", middleC, 4 },
        { "middleC", "\t\n 4\r\n", middleC, 4 },  // blanks around the number
        { "middleC", "9", middleC, 4 },          // clamped
        { "sustainPedal", "2", sustain, 2 },
        { "sustainPedal", "7", sustain, 2 },
        { "sustainPedal", "-3", sustain, 0 },
        { "defaultVelocity", "127", velocity, 127 },
        { "defaultVelocity", "0", velocity, 1 },
        { "defaultVelocity", "500", velocity, 127 },
        { "defaultVelocity", " 96 ", velocity, 96 },
        // Not a whole number: the default, as for a missing key (never the
        // 0 or the leading digits that reading like atoi gave).
        { "defaultVelocity", "abc", velocity, 100 },
        { "defaultVelocity", "12x", velocity, 100 },
        { "defaultVelocity", "1.5", velocity, 100 },
        { "defaultVelocity", "", velocity, 100 },
        { "defaultVelocity", "- 4", velocity, 100 },
        { "defaultVelocity", "+", velocity, 100 },
        { "defaultVelocity", "9 6", velocity, 100 },
        { "defaultVelocity", "0x40", velocity, 100 },
        { "middleC", "C4", middleC, 3 },
        { "middleC", "  4abc", middleC, 3 },
        { "sustainPedal", "2nd", sustain, 0 },
        { "midiExportSteps", "abc", exportSteps, 16 },
        { "midiExportSteps", "32", exportSteps, 32 },
        { "midiExportSteps", "0", exportSteps, 0 },
        { "midiExportSteps", "99999999999999", exportSteps, SettingsFileValues::maxExportSteps },
        { "midiExportSteps", "-5", exportSteps, 0 },
        { "windowWidth", "abc", width, -1 },
        { "windowWidth", "900px", width, -1 },
        { "windowWidth", "900", width, 900 },
        { "windowWidth", "-20", width, -1 },
        { "windowWidth", "4294967296", width, SettingsFileValues::maxWindowSize }, // no wrap to 0
        { "windowWidth", "18446744073709551617", width, SettingsFileValues::maxWindowSize }, // nor to 1
        { "windowWidth", "-99999999999999999999999", width, -1 },
        { "windowWidth", "+640", width, 640 },
    };

    for (const auto& c : cases)
    {
        juce::PropertySet properties;
        properties.setValue(c.key, c.stored);
        EXPECT_EQ(c.get(SettingsFileValues::read(properties)), c.expected) << c.key << " = \"" << c.stored << "\"";
    }

    juce::PropertySet theme;
    theme.setValue("themeName", "  light ");
    EXPECT_EQ(SettingsFileValues::read(theme).themeName, "  light "); // as stored
}

TEST_F(SettingsFile, SaveWritesTheSixteenKeysInOrderAndAnotherInstanceReadsThem)
{
    auto a = makeInstance();
    a->checkForUpdates = false;
    a->gridNumbersFromZero = false;
    a->gridWrapping = true;
    a->gridWrappingChained = true;
    a->middleC = 4;
    a->sustainPedal = 2;
    a->defaultVelocity = 96;
    a->sendCCsWhileEditing = false;
    a->useNumpad = false;
    a->focusGridOnMouseOver = false;
    a->midiExportSteps = 64;
    a->themeName = "Light";
    a->openGL = false;
    a->debugShowInfo = true;
    a->windowWidth = 1000;
    a->windowHeight = 700;
    a->save();

    const auto xml = juce::parseXML(file());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PROPERTIES");

    const char* const expected[][2] = {
        { "checkForUpdates", "0" }, { "gridNumbersFromZero", "0" }, { "gridWrapping", "1" },
        { "gridWrappingChained", "1" }, { "middleC", "4" }, { "sustainPedal", "2" },
        { "defaultVelocity", "96" }, { "sendCCsWhileEditing", "0" }, { "useNumpad", "0" },
        { "focusGridOnMouseOver", "0" }, { "midiExportSteps", "64" }, { "themeName", "Light" },
        { "openGL", "0" }, { "debugShowInfo", "1" }, { "windowWidth", "1000" }, { "windowHeight", "700" },
    };
    ASSERT_EQ(xml->getNumChildElements(), 16);
    for (int i = 0; i < 16; ++i)
    {
        const auto* e = xml->getChildElement(i);
        EXPECT_EQ(e->getTagName(), "VALUE");
        EXPECT_EQ(e->getStringAttribute("name"), expected[i][0]);
        EXPECT_EQ(e->getStringAttribute("val"), expected[i][1]);
    }

    auto b = makeInstance();
    EXPECT_FALSE(b->checkForUpdates);
    EXPECT_FALSE(b->gridNumbersFromZero);
    EXPECT_TRUE(b->gridWrapping);
    EXPECT_TRUE(b->gridWrappingChained);
    EXPECT_EQ(b->middleC.get(), 4);
    EXPECT_EQ(b->sustainPedal.get(), 2);
    EXPECT_EQ(b->defaultVelocity.get(), 96);
    EXPECT_FALSE(b->sendCCsWhileEditing);
    EXPECT_FALSE(b->useNumpad);
    EXPECT_FALSE(b->focusGridOnMouseOver);
    EXPECT_EQ(b->midiExportSteps.get(), 64);
    EXPECT_EQ(b->themeName, "Light");
    EXPECT_FALSE(b->openGL);
    EXPECT_TRUE(b->debugShowInfo);
    EXPECT_EQ(b->windowWidth.get(), 1000);
    EXPECT_EQ(b->windowHeight.get(), 700);
}

TEST_F(SettingsFile, AWindowSizeIsSavedOnlyWhenBothSidesAreSet)
{
    auto a = makeInstance();
    a->save();
    auto xml = juce::parseXML(file());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getNumChildElements(), 14);

    a->windowWidth = 800;
    a->windowHeight = 600;
    a->save();

    for (const auto& [w, h] : { std::pair { -1, -1 }, std::pair { 900, -1 } })
    {
        a->windowWidth = w;
        a->windowHeight = h;
        a->save();
        auto b = makeInstance();
        EXPECT_EQ(b->windowWidth.get(), 800);
        EXPECT_EQ(b->windowHeight.get(), 600);
    }
}

TEST_F(SettingsFile, AnUnreadableFileGivesTheDefaultsAndIsRepairedByTheNextSave)
{
    const char* const contents[] = {
        "",
        "this is not XML at all",
        "<PROPERTIES><VALUE name=\"middleC\" val=\"4\"",        // cut short
        "<OTHER><VALUE name=\"middleC\" val=\"4\"/></OTHER>",  // another root
        "\x01\x02\x03\x04\xff\xfe",
        "PROP\xff\xff\xff\x7f",                                 // the framework's binary form
        // Invalid UTF-8 that once ran the framework's XML reader off the end.
        ("<PROPERTIES><VALUE name=\"middleC\" val=\"C4\"/><VALUE name><PROPERTIES><VALUE name=\"middleC\" "
         "v\xff\xff\xff\xff><VALUE\xff\xff\xff<VALUE name=\"middleC\"\xff\xff\xff val\xff"),
        // Well-formed UTF-8 that runs the framework's XML reader one byte past
        // the end of the text.
        "<g e=\"\"m=''n=\"\"><u\"\"&#x",
        "<PROPERTIES><VALUE name=\"middleC\" val=\"4\"/><u\"\"&#x",
        // Cut short at a close tag.
        "<PROPERTIES><VALUE name=\"middleC\" val=\"4\"/></",
    };

    for (const auto* text : contents)
    {
        writeFile(text);
        auto settings = makeInstance();
        expectFileDefaults(*settings);

        // Reading leaves the file as it was: it may be another process's
        // write caught half-way. A poll reads it again, and still safely.
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file().loadFileAsData(bytes)) << "\"" << text << "\"";
        // Compared as byte strings: the framework's block comparison hands
        // null pointers to memcmp when both blocks are empty.
        const auto* data = static_cast<const char*>(bytes.getData());
        EXPECT_EQ(bytes.isEmpty() ? std::string() : std::string(data, bytes.getSize()), std::string(text))
            << "\"" << text << "\"";
        EXPECT_TRUE(settings->reload(false));
        expectFileDefaults(*settings);

        settings->middleC = 4;
        settings->save();
        EXPECT_EQ(makeInstance()->middleC.get(), 4) << "after \"" << text << "\"";
    }
}

// Each way a settings file can fail to be what a reload wants: what the
// instance reads, and what its next save (one setting changed) leaves.
TEST_F(SettingsFile, EachFailureCaseReadsAndSavesAsItShould)
{
    const auto value = [](const std::string& name, const std::string& stored) {
        return "<VALUE name=\"" + name + "\" val=\"" + stored + "\"/>";
    };
    const auto document = [](const std::string& values) { return "<PROPERTIES>" + values + "</PROPERTIES>"; };
    const auto settings = value("middleC", "4") + value("themeName", "Light") + value("addedByHand", "kept");
    const auto tooLong = std::string(StateElement::maxValueBytes + 1, 'v');
    std::string filler; // over the file's size limit in values each within a value's bound
    while (filler.size() <= (size_t) AppSettings::maxSettingsFileSize)
        filler += value("filler" + std::to_string(filler.size()), std::string(16000, 'f'));

    const struct
    {
        const char* what;
        std::optional<std::string> text; // none: no file
        bool readsSettings;              // middle C 4, "Light", the other key; else the defaults
        bool longKeyStays;               // the one over-long key is still in the saved file
    } cases[] = {
        { "missing", std::nullopt, false, false },
        { "empty", "", false, false },
        { "not XML", "middleC=4 themeName=Light", false, false },
        { "wrong root", "<OTHER>" + settings + "</OTHER>", false, false },
        { "cut short", "<PROPERTIES>" + settings, false, false },
        { "a value too long", document(value("fromALaterVersion", tooLong) + settings), true, false },
        { "a value's content too long",
          document("<VALUE name=\"fromALaterVersion\">" + std::string(2731, '"') + "</VALUE>" + settings), true, false },
        { "a key too long", document(value(tooLong, "1") + settings), true, false },
        { "a file too big", document(settings + filler), false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        file().deleteFile();
        if (c.text)
        {
            ASSERT_TRUE(file().replaceWithData(c.text->data(), c.text->size()));
        }

        auto instance = makeInstance();
        if (c.readsSettings)
        {
            EXPECT_EQ(instance->middleC.get(), 4);
            EXPECT_EQ(instance->themeName, "Light");
        }
        else
        {
            expectFileDefaults(*instance);
        }

        instance->useNumpad = false;
        instance->save();
        juce::PropertySet saved;
        ASSERT_TRUE(file().existsAsFile());
        ASSERT_TRUE(AppSettings::readSettingsFile(file(), saved));
        EXPECT_EQ(saved.getValue("useNumpad"), "0");
        EXPECT_EQ(saved.getValue("middleC"), c.readsSettings ? "4" : "3");
        EXPECT_EQ(saved.getValue("themeName"), c.readsSettings ? "Light" : "Dark");
        EXPECT_EQ(saved.containsKey("addedByHand"), c.readsSettings);
        EXPECT_EQ(saved.containsKey("fromALaterVersion"), c.longKeyStays);
        EXPECT_EQ(saved.getAllProperties().size(), c.readsSettings ? 15 : 14);
    }
}

// A reload that found the file unreadable gives the defaults; when another
// process has written settings by the time of the next save, the save keeps
// them and writes only what the user changed since.
TEST_F(SettingsFile, ASaveAfterAnUnreadableReadWritesNoDefaultsOverSettings)
{
    writeFile("<PROPERTIES><VALUE name=\"middleC\" val=\"4\"/>"); // cut short
    auto instance = makeInstance();
    expectFileDefaults(*instance);

    writeValues({ { "middleC", "4" }, { "themeName", "Light" }, { "gridWrapping", "1" }, { "defaultVelocity", "90" },
                  { "windowWidth", "1000" }, { "windowHeight", "700" }, { "addedByHand", "kept" } });
    instance->useNumpad = false;
    instance->defaultVelocity = 64;
    instance->save();

    juce::PropertySet saved;
    ASSERT_TRUE(AppSettings::readSettingsFile(file(), saved));
    EXPECT_EQ(saved.getValue("middleC"), "4");
    EXPECT_EQ(saved.getValue("themeName"), "Light");
    EXPECT_EQ(saved.getValue("gridWrapping"), "1");
    EXPECT_EQ(saved.getValue("windowWidth"), "1000");
    EXPECT_EQ(saved.getValue("addedByHand"), "kept");
    EXPECT_EQ(saved.getValue("useNumpad"), "0");        // changed since the reload
    EXPECT_EQ(saved.getValue("defaultVelocity"), "64"); // the user's, over the file's
    EXPECT_EQ(saved.getValue("checkForUpdates"), "1");  // a key the file did not hold

    // The instance holds the same, and the window is told at its next poll.
    EXPECT_EQ(instance->middleC.get(), 4);
    EXPECT_EQ(instance->themeName, "Light");
    EXPECT_EQ(instance->windowWidth.get(), 1000);
    EXPECT_TRUE(instance->reload(true));
    EXPECT_EQ(instance->themeName, "Light");
    EXPECT_FALSE(instance->useNumpad);

    // Once written, later saves are plain ones again.
    instance->gridWrapping = false;
    instance->save();
    EXPECT_FALSE(makeInstance()->gridWrapping);
    EXPECT_EQ(makeInstance()->themeName, "Light");
}

TEST_F(SettingsFile, AReadableFileWithBadBytesKeepsItsGoodValues)
{
    writeFile("<PROPERTIES><VALUE name=\"middleC\" val=\"4\"/>"
              "<VALUE name=\"themeName\" val=\"Li\xffght\"/></PROPERTIES>");
    auto settings = makeInstance();
    EXPECT_EQ(settings->middleC.get(), 4);
    EXPECT_EQ(settings->themeName, juce::String::fromUTF8("Li\xef\xbf\xbdght"));
}

TEST_F(SettingsFile, FilesOfTheFrameworksFormLoadBothWays)
{
    // Older builds read and wrote the file through the framework, which
    // keeps a value that looks like XML as the element's content.
    auto options = AppSettings::makeStorageOptions(folder);
    options.millisecondsBeforeSaving = -1;
    juce::String xmlValue;
    {
        juce::PropertiesFile older(file(), options);
        older.setValue("middleC", "4");
        older.setValue("themeName", "<theme name=\"x\"><![CDATA[a&]]> b<i/>\r\n</theme>");
        older.setValue("addedByHand", "kept");
        ASSERT_TRUE(older.save());
        // What it reads back from its own file.
        xmlValue = juce::PropertiesFile(file(), options).getValue("themeName");
    }
    ASSERT_TRUE(file().loadFileAsString().contains("<theme"));

    auto settings = makeInstance();
    EXPECT_EQ(settings->middleC.get(), 4);
    EXPECT_EQ(settings->themeName, xmlValue);

    settings->useNumpad = false;
    settings->save();
    const juce::PropertiesFile older(file(), options); // reads our own file
    EXPECT_EQ(older.getValue("middleC"), "4");
    EXPECT_EQ(older.getValue("themeName"), xmlValue);
    EXPECT_EQ(older.getValue("useNumpad"), "0");
    EXPECT_EQ(older.getValue("addedByHand"), "kept");
}

TEST_F(SettingsFile, ReadingTheProgramsOwnFileLeavesItUntouched)
{
    auto a = makeInstance();
    a->middleC = 4;
    a->themeName = juce::String::fromUTF8("L\xc3\xa9ger <&>");
    a->save();

    juce::MemoryBlock before;
    ASSERT_TRUE(file().loadFileAsData(before));
    const auto time = AppSettings::getFileModificationMillis(file());

    auto b = makeInstance();
    EXPECT_EQ(b->themeName, a->themeName);
    juce::MemoryBlock after;
    ASSERT_TRUE(file().loadFileAsData(after));
    EXPECT_EQ(before, after);
    EXPECT_EQ(AppSettings::getFileModificationMillis(file()), time);
}

TEST_F(SettingsFile, OutOfRangeValuesInTheFileAreClamped)
{
    writeValues({ { "middleC", "12" },
                  { "sustainPedal", "5" },
                  { "defaultVelocity", "-4" },
                  { "midiExportSteps", "100000" },
                  { "windowWidth", "-7" },
                  { "windowHeight", "99999999" } });
    auto settings = makeInstance();
    EXPECT_EQ(settings->middleC.get(), 4);
    EXPECT_EQ(settings->sustainPedal.get(), 2);
    EXPECT_EQ(settings->defaultVelocity.get(), 1);
    EXPECT_EQ(settings->midiExportSteps.get(), SettingsFileValues::maxExportSteps);
    EXPECT_EQ(settings->windowWidth.get(), -1);
    EXPECT_EQ(settings->windowHeight.get(), SettingsFileValues::maxWindowSize);
}

TEST_F(SettingsFile, AFullReadForgetsWhatAnOpenFileObjectRemembered)
{
    // After a save the instance's file object stays open with the saved
    // values; a file that meanwhile lost its keys must still read as defaults.
    auto settings = makeInstance();
    settings->middleC = 4;
    settings->useNumpad = false;
    settings->save();

    writeFile("<PROPERTIES/>");
    EXPECT_TRUE(settings->reload(false));
    expectFileDefaults(*settings);

    settings->middleC = 4;
    settings->save();
    writeFile("garbage");
    EXPECT_TRUE(settings->reload(false));
    expectFileDefaults(*settings);
}

TEST_F(SettingsFile, InstancesOfOneProcessSeeEachOthersSaves)
{
    auto a = makeInstance();
    auto b = makeInstance();

    // Nothing happened since b's own read.
    EXPECT_FALSE(b->reload(true));

    a->middleC = 4;
    a->save();
    EXPECT_TRUE(b->reload(true));
    EXPECT_EQ(b->middleC.get(), 4);
    EXPECT_FALSE(b->reload(true));

    // The saving instance is told too, once.
    EXPECT_TRUE(a->reload(true));
    EXPECT_FALSE(a->reload(true));

    for (const int value : { 1, 2, 0 })
    {
        a->sustainPedal = value;
        a->save();
        ASSERT_TRUE(b->reload(true)) << value;
        EXPECT_EQ(b->sustainPedal.get(), value);
    }
}

#if JUCE_LINUX
TEST_F(SettingsFile, ASaveIsSeenEvenWhenTheFileTimeDoesNotMove)
{
    // File systems with coarse time stamps give two quick writes the same
    // modification time. Simulate one: put the old time back, and with it
    // the stamp that save() would then have recorded.
    auto a = makeInstance();
    a->save();
    auto b = makeInstance();

    struct stat before {};
    ASSERT_EQ(::stat(file().getFullPathName().toRawUTF8(), &before), 0);

    a->middleC = 4;
    a->save();
    const struct timespec times[2] = { before.st_atim, before.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, file().getFullPathName().toRawUTF8(), times, 0), 0);
    AppSettings::lastModifiedOn = AppSettings::getFileModificationMillis(file());
    ASSERT_EQ(AppSettings::lastModifiedOn.load(), b->settingsFileTime);

    EXPECT_TRUE(b->reload(true));
    EXPECT_EQ(b->middleC.get(), 4);
    EXPECT_FALSE(b->reload(true));
}
#endif

TEST_F(SettingsFile, SavingUnchangedSettingsWritesNothing)
{
    auto a = makeInstance();
    a->save();
    auto b = makeInstance();

    // A key added by hand survives only if a does not write the file again.
    auto xml = juce::parseXML(file());
    ASSERT_NE(xml, nullptr);
    auto* extra = xml->createNewChildElement("VALUE");
    extra->setAttribute("name", "addedByHand");
    extra->setAttribute("val", "x");
    ASSERT_TRUE(xml->writeTo(file()));

    a->save();
    xml = juce::parseXML(file());
    ASSERT_NE(xml, nullptr);
    EXPECT_NE(xml->getChildByAttribute("name", "addedByHand"), nullptr);

    a->gridWrapping = true;
    a->save();
    EXPECT_TRUE(b->reload(true));
    EXPECT_TRUE(b->gridWrapping);
}

//==============================================================================
// A value that the framework took for XML is stored as the VALUE element's
// content, and read back as the content's first piece written on one line.
// Our own writer must give the framework's text wherever the framework gives
// one, and the same form where the framework's writer crashes (an element
// that follows text and holds elements, or whose attributes would wrap).
TEST_F(SettingsFile, AValuesContentReadsAsTheFrameworkReadsIt)
{
    const auto longValue = std::string(60, 'v');
    const struct
    {
        std::string content;
        std::string expected;
        bool frameworkCrashes;
    } cases[] = {
        { "<a/>", "<a/>", false },
        { "<theme name=\"x\"/>", "<theme name=\"x\"/>", false },
        { "<a x='1 &amp; 2' y='q\"uote' z=\"&lt;tag&gt;\"/>",
          "<a x=\"1 &amp; 2\" y=\"q&quot;uote\" z=\"&lt;tag&gt;\"/>", false },
        { "<a x=\"one&#10;two&#13;&#9;three\" y=\"caf\xc3\xa9 &#8364;\"/>",
          "<a x=\"one&#10;two&#13;&#9;three\" y=\"caf&#233; &#8364;\"/>", false },
        { "<a x=\"1\" x=\"2\"/>", "<a x=\"1\" x=\"2\"/>", false }, // repeats kept, as that parser keeps them
        { "<ns:tag-name_1.x/>", "<ns:tag-name_1.x/>", false },
        { "<a/><b/>", "<a/>", false },
        { "<a><b><c/></b></a>", "<a><b><c/></b></a>", false },
        { "<a>  <b/>  <!-- note --> </a>", "<a><b/></a>", false },
        { "<a>t</a>", "<a>t</a>", false },
        { "<a>t<b/></a>", "<a>t<b/></a>", false },
        { "<a>t<b>u<c/>v</b>w</a>", "<a>t<b>u<c/>v</b>w</a>", false },
        { "<a>&#233;t&#233; &amp; &lt;more&gt; \"q\" 'a'</a>",
          "<a>&#233;t&#233; &amp; &lt;more&gt; &quot;q&quot; 'a'</a>", false },
        { "<a>line one\r\nline two\rthree</a>", "<a>line one\nline two\nthree</a>", false },
        { "plain text", "plain text", false },
        { "a &amp; b &lt; c \xc3\xa9", "a &amp; b &lt; c &#233;", false },
        { "<![CDATA[a<b & c]]>", "a&lt;b &amp; c", false },
        { "<![CDATA[first]]>second", "first", false },
        { "text first<a/>", "text first", false },
        { "<a>t<b x=\"" + longValue + "\" y=\"1\"/></a>", "<a>t<b x=\"" + longValue + "\" y=\"1\"/></a>", true },
        { "<a>t<b><c/></b></a>", "<a>t<b><c/></b></a>", true },
        { "<a>t<b>u<c/></b></a>", "<a>t<b>u<c/></b></a>", true },
        { "<a><b>t<c><d/></c></b></a>", "<a><b>t<c><d/></c></b></a>", true },
        { "<a>t<b>u<c>v<d><e/></d></c></b></a>", "<a>t<b>u<c>v<d><e/></d></c></b></a>", true },
    };

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto options = AppSettings::makeStorageOptions(folder);
    for (const auto& c : cases)
    {
        const auto document = "<PROPERTIES><VALUE name=\"k\">" + c.content + "</VALUE></PROPERTIES>";
        writeFile(document.c_str());

        juce::PropertySet ours;
        ASSERT_TRUE(AppSettings::readSettingsFile(file(), ours)) << c.content;
        const auto expected = juce::String::fromUTF8(c.expected.c_str());
        EXPECT_EQ(ours.getValue("k"), expected) << c.content;

        if (c.frameworkCrashes)
            EXPECT_DEATH(juce::PropertiesFile(file(), options).getValue("k"), "") << c.content;
        else
            EXPECT_EQ(juce::PropertiesFile(file(), options).getValue("k"), expected) << c.content;
    }
}

// Whatever a value holds, the file loads its readable keys or the defaults.
TEST_F(SettingsFile, DamagedValuesNeverStopTheProgram)
{
    const struct
    {
        const char* file;
        int middleC;
        int defaultVelocity;
        const char* themeName;
    } cases[] = {
        // 68 bytes that made the framework's writer crash every window.
        { "<PROPERTIES><VALUE name=\"x\"><a>t<b><c/></b></a></VALUE></PROPERTIES>", 3, 100, "Dark" },
        { "<PROPERTIES><VALUE name=\"themeName\"><a>t<b><c/></b></a></VALUE></PROPERTIES>", 3, 100,
          "<a>t<b><c/></b></a>" },
        { "<PROPERTIES><VALUE name=\"middleC\" val=\"4\"/>"
          "<VALUE name=\"themeName\"><a><b><c>t<d><e><f/></e></d></c></b></a></VALUE>"
          "<VALUE name=\"defaultVelocity\" val=\"90\"/></PROPERTIES>",
          4, 90, "<a><b><c>t<d><e><f/></e></d></c></b></a>" },
        { "<PROPERTIES><VALUE name=\"themeName\">t<a/></VALUE><VALUE name=\"middleC\"><a>t<b><c/></b>u<d><e/></d></a>"
          "</VALUE></PROPERTIES>",
          3, 100, "t" },
        { "<PROPERTIES><VALUE name=\"defaultVelocity\"><a>1<b><c/></b></a></VALUE></PROPERTIES>", 3, 100, "Dark" },
        // A number that is not whole reads as the default.
        { "<PROPERTIES><VALUE name=\"x\"><a>t<b><c/></b></a></VALUE><VALUE name=\"defaultVelocity\" val=\"abc\"/>"
          "<VALUE name=\"middleC\" val=\"4\"/></PROPERTIES>",
          4, 100, "Dark" },
        { "<PROPERTIES><VALUE name=\"defaultVelocity\" val=\"96.5\"/><VALUE name=\"middleC\" val=\"C4\"/></PROPERTIES>",
          3, 100, "Dark" },
        { "<PROPERTIES><VALUE name=\"defaultVelocity\" val=\"\"/></PROPERTIES>", 3, 100, "Dark" },
    };

    for (const auto& c : cases)
    {
        writeFile(c.file);
        auto settings = makeInstance();
        EXPECT_EQ(settings->middleC.get(), c.middleC) << c.file;
        EXPECT_EQ(settings->defaultVelocity.get(), c.defaultVelocity) << c.file;
        EXPECT_EQ(settings->themeName, c.themeName) << c.file;
        EXPECT_EQ(settings->midiExportSteps.get(), 16) << c.file;

        // Saved as plain values, which read back the same.
        settings->useNumpad = false;
        settings->save();
        auto again = makeInstance();
        EXPECT_EQ(again->themeName, c.themeName) << c.file;
        EXPECT_EQ(again->defaultVelocity.get(), c.defaultVelocity) << c.file;
        EXPECT_FALSE(again->useNumpad) << c.file;
    }
}

// Our own writer gives the framework's file, byte for byte.
TEST_F(SettingsFile, TheFileIsWrittenInTheFrameworksForm)
{
    const std::vector<std::vector<std::pair<const char*, const char*>>> sets = {
        {},
        { { "middleC", "4" } },
        { { "themeName", "<theme name=\"x\">a & b</theme>" },
          { "odd key \xc3\xa9", "line\r\nbreak\ttab 'q' \"dq\" \xe2\x82\xac" },
          { "empty", "" } },
    };

    for (const auto& values : sets)
    {
        juce::StringPairArray pairs;
        juce::XmlElement framework("PROPERTIES");
        for (const auto& [name, value] : values)
        {
            const auto key = juce::String::fromUTF8(name), text = juce::String::fromUTF8(value);
            pairs.set(key, text);
            auto* e = framework.createNewChildElement("VALUE");
            e->setAttribute("name", key);
            e->setAttribute("val", text);
        }

        ASSERT_TRUE(AppSettings::writeSettingsFile(file(), pairs));
        EXPECT_EQ(file().loadFileAsString(), framework.toString());

        juce::PropertySet readBack;
        ASSERT_TRUE(AppSettings::readSettingsFile(file(), readBack));
        EXPECT_EQ(readBack.getAllProperties(), pairs);
    }
}

//==============================================================================
// Whatever the reader takes from a file, the writer writes back in a file the
// reader takes again, with the same keys and values; and older builds, which
// read it with the framework, read the same.
TEST_F(SettingsFile, WhatIsReadIsWrittenAndReadBackTheSame)
{
    const auto quotes = [](size_t count) { return std::string(count, '"'); };
    const auto value = [](const std::string& name, const std::string& stored) {
        return "<VALUE name=\"" + name + "\" val='" + stored + "'/>";
    };
    const auto document = [](const std::string& values) { return "<PROPERTIES>" + values + "</PROPERTIES>"; };
    std::string manyLongValues;
    for (int i = 0; i < 40; ++i)
        manyLongValues += value("k" + std::to_string(i), quotes(16000));

    const struct
    {
        const char* what;
        std::string text;
        bool readable;
    } cases[] = {
        // Non-Latin text, once written as the ASCII of its low byte.
        { "non-Latin", document(value("\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", "\xc4\xa4 \xc5\xbc \xd0\xbb")), true },
        { "references", document(value("k", "&#x1F3B9;&#1114111;&#x41;&#233;")), true },
        // Values whose escapes are longer than the value was in the file.
        { "2,731 quotes", document(value("k", quotes(2731))), true },
        { "the longest value", document(value("k", quotes(StateElement::maxValueBytes))), true },
        { "a value's content", document("<VALUE name=\"k\">" + quotes(2730) + "</VALUE>"), true },
        { "a repeated key", document(value("a", "1") + value("b", "2") + value("a", "3")), true },
        // Left out, with what else the file holds kept.
        { "a value too long", document(value("k", std::string(StateElement::maxValueBytes + 1, 'v')) + value("a", "1")),
          true },
        { "content too long for a value", document("<VALUE name=\"k\">" + quotes(2731) + "</VALUE>" + value("a", "1")),
          true },
        { "a file whose values take more than a file may hold", document(manyLongValues), false },
        // Once read as U+D800, saved as its reference, and refused after.
        { "a reference with a ninth digit", document(value("k", "&#x0000D8000;")), false },
    };

    auto options = AppSettings::makeStorageOptions(folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.text.size(), (size_t) AppSettings::maxSettingsFileSize);
        ASSERT_TRUE(file().replaceWithData(c.text.data(), c.text.size()));

        juce::PropertySet read;
        ASSERT_EQ(AppSettings::readSettingsFile(file(), read), c.readable);
        if (!c.readable)
            continue;

        ASSERT_TRUE(AppSettings::writeSettingsFile(file(), read.getAllProperties()));
        juce::MemoryBlock written;
        ASSERT_TRUE(file().loadFileAsData(written));

        juce::PropertySet again;
        ASSERT_TRUE(AppSettings::readSettingsFile(file(), again));
        EXPECT_EQ(again.getAllProperties().getAllKeys(), read.getAllProperties().getAllKeys());
        EXPECT_EQ(again.getAllProperties().getAllValues(), read.getAllProperties().getAllValues());
        EXPECT_EQ(juce::PropertiesFile(file(), options).getAllProperties(), read.getAllProperties());

        ASSERT_TRUE(AppSettings::writeSettingsFile(file(), again.getAllProperties()));
        juce::MemoryBlock rewritten;
        ASSERT_TRUE(file().loadFileAsData(rewritten));
        EXPECT_TRUE(rewritten == written);
    }
}

TEST_F(SettingsFile, AFileTooLargeToReadIsNeverWritten)
{
    const char* const before = "<PROPERTIES><VALUE name=\"middleC\" val=\"4\"/></PROPERTIES>";
    writeFile(before);

    juce::StringPairArray values;
    for (int i = 0; i < 100; ++i)
        values.set("k" + juce::String(i), juce::String::repeatedString("\"", 2000)); // 1.2 MB written
    EXPECT_FALSE(AppSettings::writeSettingsFile(file(), values));
    EXPECT_EQ(file().loadFileAsString(), before);
}

TEST_F(SettingsFile, ReadingTakesTimeInProportionToTheFile)
{
    // A full file read once in seconds: each key was looked for among all
    // the ones before it. Sixty-four times the values take about a hundred
    // times as long now on a busy machine, and the time grew with the square
    // of the count then (thousands of times as long); the best of a few runs
    // of each leaves out a busy machine's pauses.
    const auto fileWith = [](int count) {
        std::string text = "<PROPERTIES>\r\n";
        for (int i = 0; i < count; ++i)
            text += "  <VALUE name=\"key" + std::to_string(i) + "\" val=\"a value\"/>\r\n";
        return text + "</PROPERTIES>\r\n";
    };
    const auto small = fileWith(375), large = fileWith(24000);
    ASSERT_LE(large.size(), (size_t) AppSettings::maxSettingsFileSize);

    const auto secondsToRead = [this](const std::string& text, int count) {
        if (!file().replaceWithData(text.data(), text.size()))
            return -1.0;
        juce::PropertySet values;
        const auto start = std::chrono::steady_clock::now();
        const bool read = AppSettings::readSettingsFile(file(), values);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return read && values.getAllProperties().size() == count ? seconds : -1.0;
    };

    double smallBest = 1.0e9, largeBest = 1.0e9;
    for (int run = 0; run < 5; ++run)
    {
        const double s = secondsToRead(small, 375), l = secondsToRead(large, 24000);
        ASSERT_GE(s, 0.0);
        ASSERT_GE(l, 0.0);
        smallBest = std::min(smallBest, s);
        largeBest = std::min(largeBest, l);
    }
    std::printf("375 values: %.4f s; 24,000 values (%.2f MB): %.4f s\n", smallBest, (double) large.size() / 1.0e6,
                largeBest);
    EXPECT_LT(largeBest, 1000.0 * std::max(smallBest, 1.0e-5));
}
