// Arbitrary bytes as the per-user settings file. Whatever the file holds, the
// values read from it must lie within their ranges, and what is saved from
// them must read back the same. The file is read and written as the
// instance reads and writes it (our own reader, our own text for a value's
// content, our own writer), so a crash in any of them shows up here.

#include <JuceHeader.h>

#include "core/AppSettings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
juce::File folder;

[[noreturn]] void fail(const char* what, const juce::String& detail)
{
    std::fprintf(stderr, "fuzz_settings: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

void checkRange(const char* key, int value, int minimum, int maximum)
{
    if (value < minimum || value > maximum)
        fail("value out of range:", juce::String(key) + " = " + juce::String(value));
}

// Loads a file the way the instance does. A file that cannot be read reads
// as no values at all.
SettingsFileValues readFile(const juce::File& file)
{
    juce::PropertySet properties;
    if (!AppSettings::readSettingsFile(file, properties))
        return SettingsFileValues::read(juce::PropertySet());
    return SettingsFileValues::read(properties);
}

SettingsFileValues saveAndRead(const SettingsFileValues& values, const juce::File& file)
{
    juce::PropertySet properties;
    values.write(properties);
    if (!AppSettings::writeSettingsFile(file, properties.getAllProperties()))
        fail("could not write", file.getFullPathName());
    return readFile(file);
}

juce::String describe(const SettingsFileValues& v)
{
    juce::String s;
    s << (int) v.checkForUpdates << (int) v.gridNumbersFromZero << (int) v.gridWrapping
      << (int) v.gridWrappingChained << " " << v.middleC << " " << v.sustainPedal << " " << v.defaultVelocity << " "
      << (int) v.sendCCsWhileEditing << (int) v.useNumpad << (int) v.focusGridOnMouseOver << " "
      << v.midiExportSteps << " [" << v.themeName << "] " << (int) v.openGL << (int) v.debugShowInfo << " "
      << v.windowWidth << "x" << v.windowHeight;
    return s;
}
} // namespace

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("nubrix-fuzz-settings-" + juce::String(juce::Time::currentTimeMillis()) + "-"
                               + juce::String(juce::Random::getSystemRandom().nextInt()));
    folder.createDirectory();
    // libFuzzer ends with exit(); the folder goes with the process.
    std::atexit([] { folder.deleteRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto input = folder.getChildFile("input");
    if (!input.replaceWithData(data, size))
        fail("could not write", input.getFullPathName());

    const auto read = readFile(input);
    checkRange("middleC", read.middleC, SettingsFileValues::minMiddleC, SettingsFileValues::maxMiddleC);
    checkRange("sustainPedal", read.sustainPedal, SettingsFileValues::minSustainPedal,
               SettingsFileValues::maxSustainPedal);
    checkRange("defaultVelocity", read.defaultVelocity, SettingsFileValues::minVelocity, SettingsFileValues::maxVelocity);
    checkRange("midiExportSteps", read.midiExportSteps, SettingsFileValues::minExportSteps,
               SettingsFileValues::maxExportSteps);
    checkRange("windowWidth", read.windowWidth, SettingsFileValues::minWindowSize, SettingsFileValues::maxWindowSize);
    checkRange("windowHeight", read.windowHeight, SettingsFileValues::minWindowSize, SettingsFileValues::maxWindowSize);

    // A saved file reads back as saved. A theme name far longer than any
    // theme's is left out: written with its escapes it may pass the reader's
    // bound on one value, and the file reads as the defaults.
    const auto once = saveAndRead(read, folder.getChildFile("output"));
    auto expected = read;
    if (read.themeName.length() > 1000)
        expected.themeName = once.themeName;
    if (read.windowWidth < 0 || read.windowHeight < 0)
        expected.windowWidth = expected.windowHeight = -1; // a partial size is not saved
    if (describe(expected) != describe(once))
        fail("saved settings did not read back the same:", describe(read) + " / " + describe(once));

    return 0;
}
