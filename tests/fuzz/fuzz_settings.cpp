// Arbitrary bytes as the per-user settings file. Whatever the file holds, the
// values read from it must lie within their ranges, and every key and value
// read, known or not, long or short, must be written and read back the same;
// so must the settings saved over them. The file is read and written as the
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

// The same keys in the same order, with the same values.
void checkSame(const juce::StringPairArray& read, const juce::StringPairArray& again, const char* what)
{
    if (read.getAllKeys() != again.getAllKeys() || read.getAllValues() != again.getAllValues())
        fail(what, read.getDescription() + "\n / " + again.getDescription());
}

// Writes the values and reads them back; the file written must be readable.
juce::PropertySet writeAndRead(const juce::StringPairArray& values, const juce::File& file)
{
    if (!AppSettings::writeSettingsFile(file, values))
        fail("could not write", file.getFullPathName());
    juce::PropertySet again;
    if (!AppSettings::readSettingsFile(file, again))
        fail("a file written could not be read:", file.loadFileAsString().substring(0, 2000));
    return again;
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

    // A file that cannot be read reads as no values at all.
    juce::PropertySet file;
    const bool readable = AppSettings::readSettingsFile(input, file);
    const auto read = SettingsFileValues::read(readable ? file : juce::PropertySet());
    checkRange("middleC", read.middleC, SettingsFileValues::minMiddleC, SettingsFileValues::maxMiddleC);
    checkRange("sustainPedal", read.sustainPedal, SettingsFileValues::minSustainPedal,
               SettingsFileValues::maxSustainPedal);
    checkRange("defaultVelocity", read.defaultVelocity, SettingsFileValues::minVelocity, SettingsFileValues::maxVelocity);
    checkRange("midiExportSteps", read.midiExportSteps, SettingsFileValues::minExportSteps,
               SettingsFileValues::maxExportSteps);
    checkRange("windowWidth", read.windowWidth, SettingsFileValues::minWindowSize, SettingsFileValues::maxWindowSize);
    checkRange("windowHeight", read.windowHeight, SettingsFileValues::minWindowSize, SettingsFileValues::maxWindowSize);

    const auto output = folder.getChildFile("output");
    if (readable)
    {
        // Every key and value read, written and read back: the same, and
        // written again to the same bytes.
        auto again = writeAndRead(file.getAllProperties(), output);
        checkSame(file.getAllProperties(), again.getAllProperties(), "values did not read back the same:");
        juce::MemoryBlock written;
        output.loadFileAsData(written);
        writeAndRead(again.getAllProperties(), output);
        juce::MemoryBlock rewritten;
        output.loadFileAsData(rewritten);
        if (written != rewritten)
            fail("values read back were written differently:", written.toString().substring(0, 2000));
    }

    // Saved as the instance saves: its settings over what the file held. The
    // keys it adds come after the file's, and a read puts all in order.
    juce::PropertySet saved(file);
    read.write(saved);
    auto once = writeAndRead(saved.getAllProperties(), output);
    if (saved.getAllProperties() != once.getAllProperties())
        fail("saved values did not read back the same:",
             saved.getAllProperties().getDescription() + "\n / " + once.getAllProperties().getDescription());

    // A partial window size is not saved: the file's own keys stay.
    const auto readBack = SettingsFileValues::read(once);
    if (describe(read) != describe(readBack))
        fail("saved settings did not read back the same:", describe(read) + " / " + describe(readBack));

    return 0;
}
