#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "support/TestEnvironment.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

// Two processes share one settings file, as two Standalone instances or a
// Standalone beside a host do: one saves in a loop, the other reloads in a
// loop, as a window does when it opens. Every save renames a whole new file
// over the old one, so every read must find one whole file or the other,
// never the defaults.
namespace
{
const char* const folderVariable = "NUBRIX_SETTINGS_PROCESSES_FOLDER";

juce::File settingsFileIn(const juce::File& folder) { return folder.getChildFile("Nubrix."); }
juce::File stopFileIn(const juce::File& folder) { return folder.getChildFile("stop"); }

// Every key away from its default, so that a default shows.
void setUserSettings(AppSettings& s)
{
    s.checkForUpdates = false;
    s.gridNumbersFromZero = false;
    s.gridWrapping = true;
    s.gridWrappingChained = true;
    s.middleC = 4;
    s.sustainPedal = 2;
    s.defaultVelocity = 90;
    s.sendCCsWhileEditing = false;
    s.useNumpad = false;
    s.focusGridOnMouseOver = false;
    s.midiExportSteps = 32;
    s.themeName = "Light";
    s.openGL = false;
    s.debugShowInfo = true;
    s.windowWidth = 1000;
    s.windowHeight = 700;
}

// How many of the sixteen keys read otherwise than the saver wrote them.
int keysOtherThanSaved(const AppSettings& s)
{
    return (int) s.checkForUpdates + (int) s.gridNumbersFromZero + (int) !s.gridWrapping
           + (int) !s.gridWrappingChained + (int) (s.middleC.get() != 4) + (int) (s.sustainPedal.get() != 2)
           + (int) (s.defaultVelocity.get() != 90) + (int) s.sendCCsWhileEditing + (int) s.useNumpad
           + (int) s.focusGridOnMouseOver + (int) (s.midiExportSteps.get() != 32)
           + (int) !s.themeName.startsWith("Light") + (int) s.openGL + (int) !s.debugShowInfo
           + (int) (s.windowWidth.get() != 1000) + (int) (s.windowHeight.get() != 700);
}

std::unique_ptr<AppSettings> instanceOn(const juce::File& folder)
{
    auto s = std::make_unique<AppSettings>();
    s->setStorageOptions(folder);
    s->reload(false);
    return s;
}
} // namespace

// The saving process: started by the test below with the folder in its
// environment; saves a theme name of another length each time until the
// stop file appears, then prints its count of saves.
TEST(SettingsProcesses, DISABLED_SaverChild)
{
    const char* path = std::getenv(folderVariable);
    ASSERT_NE(path, nullptr);
    const juce::File folder { juce::String(path) };
    auto saver = instanceOn(folder);
    setUserSettings(*saver);

    // Ends by itself should the test that started it be gone.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    long saves = 0;
    while (!stopFileIn(folder).exists() && std::chrono::steady_clock::now() < giveUp)
    {
        saver->themeName = "Light" + juce::String::repeatedString("x", (int) (saves % 37));
        saver->save();
        ++saves;
    }
    std::printf("saves: %ld\n", saves);
}

TEST(SettingsProcesses, AReloadWhileAnotherProcessSavesNeverGivesTheDefaults)
{
    const auto folder = nubrix::test::freshSettingsFolder("settings-processes");
    const auto file = settingsFileIn(folder);
    {
        auto first = instanceOn(folder);
        setUserSettings(*first);
        first->save();
    }
    // A key of another program's, or of a later version: kept by every save.
    {
        juce::PropertySet values;
        ASSERT_TRUE(AppSettings::readSettingsFile(file, values));
        auto all = values.getAllProperties();
        all.set("addedByHand", "kept");
        ASSERT_TRUE(AppSettings::writeSettingsFile(file, all));
    }

    ::setenv(folderVariable, folder.getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess saver;
    const bool started = saver.start(juce::StringArray {
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
        "--gtest_filter=SettingsProcesses.DISABLED_SaverChild", "--gtest_also_run_disabled_tests" });
    ::unsetenv(folderVariable);
    ASSERT_TRUE(started);
    // However this test ends, the saver stops with it.
    struct StopSaver
    {
        juce::ChildProcess& process;
        juce::File stop;
        ~StopSaver()
        {
            stop.create();
            if (!process.waitForProcessToFinish(60000))
                process.kill();
        }
    } stopSaver { saver, stopFileIn(folder) };

    // Reloads until enough of them have met the saver's writes: a read that
    // finds another theme name than the one before ran beside a save. The
    // race, when a read failed on it, hit about one read in 50 of those.
    constexpr long minReloads = 5000, minChangesSeen = 1000;
    long reloads = 0, changesSeen = 0, readsWithDefaults = 0, readsPutOff = 0;
    juce::String lastTheme;
    auto reader = instanceOn(folder);
    const auto start = std::chrono::steady_clock::now();
    bool saverRan = true;
    while (reloads < minReloads || changesSeen < minChangesSeen)
    {
        // A file replaced during every try is read at the next poll; the
        // fields keep what they hold.
        if (!reader->reload(false))
            ++readsPutOff;
        ++reloads;
        if (keysOtherThanSaved(*reader) > 0)
            ++readsWithDefaults;
        else if (reader->themeName != lastTheme)
            ++changesSeen;
        lastTheme = reader->themeName;
        // A window's menu choice now and then: a save right after a reload.
        if (reloads % 16 == 0)
            reader->save();

        if (reloads % 256 == 0 && !saver.isRunning())
        {
            saverRan = false;
            break;
        }
        // Ten times what the loop takes on a loaded machine under a sanitizer.
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(10))
            << reloads << " reloads, " << changesSeen << " changes seen";
    }

    ASSERT_TRUE(stopFileIn(folder).create());
    const auto output = saver.readAllProcessOutput();
    ASSERT_TRUE(saver.waitForProcessToFinish(60000));
    EXPECT_TRUE(saverRan) << output;
    EXPECT_EQ(saver.getExitCode(), 0u) << output;

    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%ld reloads in %.1f s beside the saver (%s saves): %ld saw a new save, %ld gave defaults, "
                "%ld were put off\n",
                reloads, seconds,
                output.fromLastOccurrenceOf("saves: ", false, false).upToFirstOccurrenceOf("\n", false, false).toRawUTF8(),
                changesSeen, readsWithDefaults, readsPutOff);
    EXPECT_EQ(readsWithDefaults, 0) << "of " << reloads << " reloads";

    // Both stopped: the file holds every key as the user set it, and the
    // other program's key.
    juce::PropertySet values;
    ASSERT_TRUE(AppSettings::readSettingsFile(file, values));
    EXPECT_EQ(values.getValue("addedByHand"), "kept");
    const auto last = instanceOn(folder);
    EXPECT_EQ(keysOtherThanSaved(*last), 0) << values.getAllProperties().getDescription();
    for (const char* key : { "checkForUpdates", "gridNumbersFromZero", "gridWrapping", "gridWrappingChained", "middleC",
                             "sustainPedal", "defaultVelocity", "sendCCsWhileEditing", "useNumpad",
                             "focusGridOnMouseOver", "midiExportSteps", "themeName", "openGL", "debugShowInfo",
                             "windowWidth", "windowHeight" })
        EXPECT_TRUE(values.containsKey(key)) << key;
}
