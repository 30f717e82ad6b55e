#pragma once

// Shared by the export tests: a song built in code and the expected file
// around a track body written out by hand.

#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/AppSettings.h"
#include "engine/test_playback_support.h"
#include "support/TestEnvironment.h"
#include "ui/editor/MidiExport.h"

#include <memory>
#include <string>

namespace nubrix::test
{
// Bytes as upper-case hex pairs separated by single blanks.
inline std::string hexOf(const void* data, size_t size)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
    {
        if (i > 0)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

inline std::string hexOf(const juce::MemoryBlock& block) { return hexOf(block.getData(), block.getSize()); }

// The whole file for a track body given as hex pairs: the header chunk
// (length 6, format 1, one track, 480 ticks per quarter), "MTrk" with the
// body's length plus the closing end-of-track event, the body, then delta 0
// and FF 2F 00.
inline std::string expectedFile(const std::string& bodyHex)
{
    juce::MemoryBlock body;
    body.loadFromHexString(bodyHex);
    const auto length = (juce::uint32) body.getSize() + 4;

    juce::MemoryOutputStream out;
    const unsigned char header[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k' };
    out.write(header, sizeof(header));
    out.writeIntBigEndian((int) length);
    out.write(body.getData(), body.getSize());
    const unsigned char end[] = { 0x00, 0xFF, 0x2F, 0x00 };
    out.write(end, sizeof(end));
    return hexOf(out.getMemoryBlock());
}

// A new empty folder of the test's own, in this process's own HOME (test
// programs run side by side).
inline juce::File makeTestFolder(const juce::String& name)
{
    auto folder = nubrix::test::freshSettingsFolder(name);
    EXPECT_TRUE(folder.isDirectory());
    return folder;
}

// A fresh instance with `count` silent 16-step patterns named "A", "B", ...
// at 120 bpm and speed 1, each pattern with its own settings.
class ExportFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        folder = makeTestFolder("nubrix-export-test");
        settings = std::make_unique<AppSettings>();
        settings->setStorageOptions(folder);
        build(1);
    }

    void TearDown() override
    {
        settings.reset();
        folder.deleteRecursively();
    }

    void build(int count)
    {
        buildSong(*settings, count);
        settings->song.globalPatternSettings = false;
        for (int i = 0; i < count; ++i)
            pattern(i).name.set(juce::String::charToString((juce::juce_wchar) ('A' + i)), nullptr);
        settings->engine.currentPattern = 0;
        settings->midiExportSteps = 0;
    }

    ArpPattern& pattern(int index) { return patternAt(*settings, index); }

    // Chains pattern `index` to the one before it.
    void chain(int index) { pattern(index).chainAfterPreviousPattern = true; }

    // Two chained 2-step patterns, the first one current.
    void buildShortChain()
    {
        build(2);
        chain(1);
        pattern(0).steps = 2;
        pattern(1).steps = 2;
    }

    std::string fileFor(const MidiExport::LiveState& live)
    {
        return hexOf(MidiExport::writeMidiFile(MidiExport::buildSequence(*settings, live)));
    }

    MidiExport::LiveState live(std::initializer_list<int> lastPressed = {})
    {
        MidiExport::LiveState state;
        state.currentPattern = settings->engine.currentPattern;
        state.lastPressed.addArray(lastPressed);
        return state;
    }

    juce::File folder; // the test's own, for the settings file and exports
    std::unique_ptr<AppSettings> settings;
};
} // namespace nubrix::test
