// The host's MIDI through the real processor when it is not what a keyboard
// sends: damaged note messages (a data byte of 0x80 or more), within the
// engine's input capacity and past it, and keys released while the engine
// waits for its start right after the arpeggiator was switched on. Nothing
// may crash, and no note may stay held or sounding that no key holds.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"
#include "support/EngineLoads.h"
#include "support/SoundingOutput.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace nubrix::test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerStep = 12; // a step is 6000 samples at 120 bpm

struct Message
{
    int b0, b1, b2;
    juce::MidiMessage get() const { return juce::MidiMessage(b0, b1, b2); }
};

using Messages = std::vector<Message>;

Message on(int channel, int key) { return { 0x90 | (channel - 1), key, 100 }; }
Message off(int channel, int key) { return { 0x80 | (channel - 1), key, 0 }; }
Message cc(int channel, int number, int value) { return { 0xB0 | (channel - 1), number, value }; }

// A processor as a host runs it: 48 kHz, blocks of 512 samples, a play head
// at 120 bpm; the pattern plays every held note on every step.
class Host
{
public:
    Host()
    {
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
        processor.setPlayHead(&playHead);
        settings().sustainPedal = 0;
        settings().arpEnabled = true;
        playHead.ppq = 0.0;
        fillHeavyPattern(*settings().song.patterns[0]);
    }

    ~Host() { processor.setPlayHead(nullptr); }

    AppSettings& settings() { return processor.settings; }
    ArpEngine& engine() { return processor.settings.engine; }

    // One block with the messages in order from its first sample; with
    // `pastCapacity` behind as many controllers as the engine takes in a
    // block.
    void block(const std::vector<Message>& messages, bool pastCapacity = false)
    {
        juce::MidiBuffer midi;
        if (pastCapacity)
            for (int i = 0; i < BlockPipeline::maxInputEvents; ++i)
                midi.addEvent(cc(1 + i % 16, 20, i % 128).get(), 0);
        for (size_t i = 0; i < messages.size(); ++i)
            midi.addEvent(messages[i].get(), 1 + (int) i);

        juce::AudioBuffer<float> audio(2, blockSize);
        processor.processBlock(audio, midi);
        sounding.take(midi);
        playHead.advance(blockSize, sampleRate);
    }

    void steps(int count)
    {
        for (int i = 0; i < count * blocksPerStep; ++i)
            block({});
    }

    std::string heldNotes()
    {
        std::string text;
        for (const auto* held : engine().heldNotes)
            if (held->note >= 0)
                text += " " + std::to_string(held->note);
        return text;
    }

    ScriptedPlayHead playHead;
    nubrix::test::SoundingOutput sounding;
    NubrixAudioProcessor processor;
};

struct DamagedCase
{
    const char* name;
    Message damaged;
    bool pastCapacity;
};

// The damaged message in a block with a key of another channel and the pedal
// let go after it, then in one with the all-notes-off after it; four
// ordinary keys between. Returns what went wrong.
std::string playDamaged(const DamagedCase& c)
{
    std::string problems;
    auto expect = [&problems](bool ok, const std::string& what) {
        if (!ok)
            problems += what + "\n";
    };

    Host host;
    // The pedal runs the arpeggiator: while the engine has it down it runs.
    host.settings().sustainPedal = 1;
    host.playHead.playing = true;

    // The other channel's key is the one a key byte of 128 and more would
    // name in the channel after the damaged message's.
    const int channel = (c.damaged.b0 & 0x0F) + 1;
    const int otherChannel = channel % 16 + 1;
    const int otherKey = c.damaged.b1 & 0x7F;

    host.block({ on(otherChannel, otherKey), cc(1, 64, 127) });
    host.steps(2);
    expect(host.sounding.noteOns > 0, "the held key does not play");

    host.block({ c.damaged, off(otherChannel, otherKey), cc(1, 64, 0) }, c.pastCapacity);
    host.steps(40);
    expect(host.heldNotes().empty(), "the other channel's key was released, still held:" + host.heldNotes());
    expect(!(bool) host.engine().active, "the pedal was let up, the engine still runs");
    expect(host.sounding.describe().empty(), "sounding after the release:" + host.sounding.describe());

    const int before = host.sounding.noteOns;
    const std::vector<int> keys { 48, 55, 60, 64 };
    std::vector<Message> presses, releases;
    for (int key : keys)
    {
        presses.push_back(on(1, key));
        releases.push_back(off(1, key));
    }
    host.block(presses);
    host.steps(4);
    expect(host.sounding.noteOns > before, "four keys pressed, nothing played");
    host.block(releases);
    host.steps(40);
    expect(host.heldNotes().empty(), "four keys released, still held:" + host.heldNotes());
    expect(!(bool) host.engine().active, "four keys released, the engine still runs");
    expect(host.sounding.describe().empty(), "sounding after four keys:" + host.sounding.describe());

    // Two keys down when the all-notes-off comes.
    host.block({ on(1, 50), on(1, 57) });
    host.steps(4);
    const int offsBefore = host.sounding.engineAllNotesOffs;
    host.block({ c.damaged, cc(2, 123, 0) }, c.pastCapacity);
    expect(host.sounding.engineAllNotesOffs == offsBefore + 1, "the all-notes-off did not act");
    expect(host.heldNotes().empty(), "held after the all-notes-off:" + host.heldNotes());
    host.block({ off(1, 50), off(1, 57) });
    host.steps(40);
    expect(host.heldNotes().empty(), "held at the end:" + host.heldNotes());
    expect(host.sounding.describe().empty(), "sounding at the end:" + host.sounding.describe());
    return problems;
}

[[noreturn]] void exitWith(const std::string& problems)
{
    std::fputs(problems.c_str(), stderr);
    std::fflush(stderr);
    removeTemporaryHome();
    std::_Exit(problems.empty() ? 0 : 1);
}
} // namespace

TEST(DamagedInput, DamagedNoteMessagesReachNoTableAndHoldNothing)
{
    // Each case in a process of its own: a damaged byte that reached a table
    // would overwrite what lies behind it, and the damage may end the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    std::vector<DamagedCase> cases;
    for (bool pastCapacity : { false, true })
    {
        for (int key : { 0x80, 0x88, 0xBC, 0xC1, 0xFF })
        {
            cases.push_back({ "a note-on with a damaged key", { 0x92, key, 100 }, pastCapacity });
            cases.push_back({ "a note-off with a damaged key", { 0x82, key, 0 }, pastCapacity });
        }
        cases.push_back({ "a note-on with a damaged velocity", { 0x92, 60, 0x80 }, pastCapacity });
        cases.push_back({ "a note-off with a damaged velocity", { 0x82, 60, 0xFF }, pastCapacity });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + juce::String::toHexString(c.damaged.b1).toStdString()
                     + (c.pastCapacity ? ", past the capacity" : ", within the capacity"));
        EXPECT_EXIT(exitWith(playDamaged(c)), ::testing::ExitedWithCode(0), "");
    }
}

TEST(DamagedInput, ArpeggiatorSwitchedOnWithADamagedKeyDownHoldsNothing)
{
    Host host;
    host.playHead.playing = true;
    host.settings().arpEnabled = false;
    host.block({ on(1, 60), { 0x90, 0xC8, 100 } });
    host.steps(1);

    host.settings().arpEnabled = true;
    host.steps(4);
    EXPECT_EQ(host.heldNotes(), " 60");
    for (const auto& key : host.engine().pressedKeys)
        EXPECT_EQ(key.getNoteNumber(), 60) << "a damaged press is no pressed key";

    host.block({ off(1, 60), { 0x80, 0xC8, 0 } });
    host.steps(40);
    EXPECT_EQ(host.heldNotes(), "");
    EXPECT_FALSE((bool) host.engine().active);
    EXPECT_EQ(host.sounding.describe(), "");
}

// Host playing or not, with the default playback start (the next multiple of
// 4 steps) and "at once": a key held while the arpeggiator was off, then
// switched on, is released soon after (in the start wait, where there is
// one). It must not stay held, nor play with the next key pressed.
TEST(DamagedInput, KeyReleasedInTheStartWaitAfterTheSwitchDoesNotStayHeld)
{
    struct Case
    {
        const char* name;
        int startPos;
        bool playing;
    };
    const Case cases[] = {
        { "default start, host playing", 2, true },
        { "default start, host stopped", 2, false },
        { "at once, host playing", 0, true },
        { "at once, host stopped", 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Host host;
        host.playHead.playing = c.playing;
        host.playHead.ppq = 0.1; // step 0.4: four steps of the default start's wait ahead
        {
            const ArpSong::SongScope scope(host.settings().song);
            host.settings().song.startPos = c.startPos;
        }

        host.settings().arpEnabled = false;
        host.block({ on(1, 60) });
        host.block({});
        EXPECT_EQ(host.heldNotes(), " 60") << "held at once while the arpeggiator is off";

        host.settings().arpEnabled = true;
        host.block({});
        host.block({ off(1, 60) });
        host.steps(40);
        EXPECT_EQ(host.heldNotes(), "") << "released in the wait";

        // The next key plays alone.
        const int before = host.sounding.noteOns;
        host.block({ on(1, 72) });
        host.steps(8);
        EXPECT_GT(host.sounding.noteOns, before);
        EXPECT_EQ(host.heldNotes(), " 72");
        host.block({ off(1, 72) });
        host.steps(40);
        EXPECT_EQ(host.heldNotes(), "");
        EXPECT_EQ(host.sounding.describe(), "");
    }
}

// A press in the start wait still waits for step 0, and a key pressed and
// released within the wait never becomes a held note.
TEST(DamagedInput, PressesInTheStartWaitWaitForTheFirstStep)
{
    Host host;
    host.playHead.playing = true;
    host.playHead.ppq = 0.1;
    host.block({ on(1, 64), on(1, 67) });
    EXPECT_EQ(host.heldNotes(), "") << "nothing held before step 0";
    host.block({ off(1, 67) });
    host.steps(6);
    EXPECT_EQ(host.heldNotes(), " 64");
    EXPECT_GT(host.sounding.noteOns, 0);
    host.block({ off(1, 64) });
    host.steps(40);
    EXPECT_EQ(host.heldNotes(), "");
    EXPECT_EQ(host.sounding.describe(), "");
}

// What went out as it came while the arpeggiator was off (or learning
// trigger notes) is let go downstream too, whenever its release comes: in the
// block that switches the arpeggiator on, on another channel than the
// switch's own note-offs, or a pedal let up under "Run arp".
TEST(DamagedInput, WhatPassedThroughIsLetGoDownstream)
{
    struct Case
    {
        const char* name;
        int sustainPedal;
        Messages down;    // while the arpeggiator is off
        bool releaseInTheSwitchBlock; // else a few blocks later
        Messages up;
        const char* heldAfterUp; // in the switch's block: the held notes a few steps later
    };
    const Case cases[] = {
        { "key let go in the switch's block", 0, { on(1, 60) }, true, { off(1, 60) }, "" },
        { "key on channel 3 let go in the switch's block", 0, { on(3, 60) }, true, { off(3, 60) }, "" },
        { "key on channel 3 let go after the switch", 0, { on(3, 60) }, false, { off(3, 60) }, nullptr },
        { "chord, one key let go in the switch's block", 0, { on(1, 60), on(1, 64) }, true, { off(1, 64) }, " 60" },
        { "pedal under Run arp let up after the switch", 1, { cc(1, 64, 127) }, false, { cc(1, 64, 0) }, nullptr },
        { "pedal under Run arp let up in the switch's block", 1, { cc(2, 64, 127) }, true, { cc(2, 64, 0) }, "" },
        { "pedal and key under Run arp", 1, { on(1, 60), cc(1, 64, 127) }, false, { cc(1, 64, 0), off(1, 60) },
          nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Host host;
        host.playHead.playing = true;
        host.settings().sustainPedal = c.sustainPedal;
        host.settings().arpEnabled = false;
        host.block(c.down);
        host.steps(1);

        host.settings().arpEnabled = true;
        if (c.releaseInTheSwitchBlock)
        {
            host.block(c.up);
            host.steps(8);
            EXPECT_EQ(host.heldNotes(), c.heldAfterUp);
        }
        else
        {
            host.block({});
            host.block({ on(1, 72) }); // the arpeggiator runs
            host.steps(2);
            host.block(c.up);
            host.block({ off(1, 72) });
        }
        host.steps(40);
        // Any other key still down from `down` ends now.
        Messages rest;
        for (const auto& m : c.down)
        {
            const auto released = [&m](const auto& u) { return u.b0 == (0x80 | (m.b0 & 0x0F)) && u.b1 == m.b1; };
            if ((m.b0 & 0xF0) == 0x90 && std::none_of(c.up.begin(), c.up.end(), released))
                rest.push_back(off((m.b0 & 0x0F) + 1, m.b1));
        }
        host.block(rest);
        host.steps(40);
        EXPECT_EQ(host.heldNotes(), "");
        EXPECT_EQ(host.sounding.describe(), "");
    }

    // Keys pressed while learning trigger notes pass through too.
    Host host;
    host.playHead.playing = true;
    host.settings().learnTriggerNotes = true;
    host.block({ on(1, 60) });
    host.steps(1);
    host.settings().learnTriggerNotes = false;
    host.block({ on(1, 72) });
    host.steps(2);
    host.block({ off(1, 60) });
    host.block({ off(1, 72) });
    host.steps(40);
    EXPECT_EQ(host.heldNotes(), "");
    EXPECT_EQ(host.sounding.describe(), "");
}
