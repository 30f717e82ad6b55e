// Blocks that bring more events than the engine takes in: what passes it by
// must still be ended, and what it took must still be let go.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/EngineHarness.h"
#include "support/EngineLoads.h"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <string>
#include <vector>

using namespace nubrix::test;

namespace
{
// What a synth fed with the output would still sound: note-ons not yet
// ended by a note-off of their channel and key (or an all-notes-off of their
// channel), and sustain pedals held down.
struct Sounding
{
    int notes[16][128] {};
    bool pedal[16] {};

    explicit Sounding(const std::vector<OutputEvent>& output)
    {
        for (const auto& e : output)
        {
            const auto& m = e.message;
            const int channel = m.getChannel() - 1;
            if (m.isNoteOn(false))
                ++notes[channel][m.getNoteNumber()];
            else if (m.isNoteOff(true) && notes[channel][m.getNoteNumber()] > 0)
                --notes[channel][m.getNoteNumber()];
            else if (m.isController() && m.getControllerNumber() == 123)
                std::fill(std::begin(notes[channel]), std::end(notes[channel]), 0);
            else if (m.isController() && m.getControllerNumber() == 64)
                pedal[channel] = m.getControllerValue() >= 64;
        }
    }

    std::string describe() const
    {
        std::string text;
        for (int c = 0; c < 16; ++c)
        {
            for (int k = 0; k < 128; ++k)
                if (notes[c][k] > 0)
                    text += " note " + std::to_string(k) + " on channel " + std::to_string(c + 1) + " x"
                            + std::to_string(notes[c][k]) + ";";
            if (pedal[c])
                text += " pedal on channel " + std::to_string(c + 1) + ";";
        }
        return text;
    }
};

juce::MidiMessage on(int channel, int key) { return juce::MidiMessage::noteOn(channel, key, (juce::uint8) 100); }
juce::MidiMessage off(int channel, int key) { return juce::MidiMessage::noteOff(channel, key); }
juce::MidiMessage cc(int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent(channel, number, value);
}

int noteOnsFrom(const EngineHarness& harness, int firstBlock)
{
    int count = 0;
    for (const auto& e : harness.output)
        count += e.block >= firstBlock && e.message.isNoteOn(false) ? 1 : 0;
    return count;
}

// The heavy pattern with the host's transport running.
std::unique_ptr<EngineHarness> playingHarness(int sustainPedal)
{
    auto harness = std::make_unique<EngineHarness>();
    harness->settings().song.offlineDelaySteps = 0;
    harness->settings().sustainPedal = sustainPedal;
    fillHeavyPattern(*harness->settings().song.patterns[0]);
    harness->playHead.playing = true;
    harness->playHead.ppq = 0.0;
    return harness;
}

// Enough controllers at `at` to take up the engine's whole capacity for that
// block: whatever the block brings after them passes the engine by.
void fillCapacity(EngineHarness& harness, std::int64_t at)
{
    for (int i = 0; i < BlockPipeline::maxInputEvents; ++i)
        harness.controller(at, 20, i % 128, 1 + i % 16);
}

// Stops the transport and lets the engine run down.
void endThePlay(EngineHarness& harness)
{
    harness.playHead.playing = false;
    harness.runBlocks(200);
}

const int chord[] = { 48, 52, 55 };

struct Send
{
    int block; // after the chord has played a while: 0, 1 or 2
    bool pastCapacity;
    juce::MidiMessage message;
};

struct PastCapacityCase
{
    const char* name;
    int sustainPedal;
    bool releasesChord; // the player lets go of the chord afterwards
    std::vector<Send> sends;
};

TEST(InputPastCapacity, WhatPassesTheEngineByEndsAndWhatItTookIsLetGo)
{
    const PastCapacityCase cases[] = {
        { "a press past the capacity, its release in the next block", 0, true,
          { { 0, true, on(2, 70) }, { 1, false, off(2, 70) } } },
        { "pressed twice past the capacity, released twice", 0, true,
          { { 0, true, on(2, 70) }, { 0, true, on(2, 70) }, { 1, false, off(2, 70) }, { 1, false, off(2, 70) } } },
        { "a key of the held chord pressed again past the capacity", 0, true,
          { { 0, true, on(1, 52) }, { 1, false, off(1, 52) } } },
        { "pressed past the capacity, released past it in the next block", 0, true,
          { { 0, true, on(3, 70) }, { 1, true, off(3, 70) } } },
        { "the engine took the press, its release comes past the capacity", 0, true,
          { { 0, false, on(1, 60) }, { 1, true, off(1, 60) }, { 1, true, off(1, 60) } } },
        { "a pedal held down past the capacity, let up in the next block", 1, true,
          { { 0, true, cc(2, 64, 127) }, { 1, false, cc(2, 64, 0) } } },
        { "the engine took the pedal, it is let up past the capacity", 1, true,
          { { 0, false, cc(1, 64, 127) }, { 1, true, cc(1, 64, 0) } } },
        { "an all-notes-off past the capacity", 0, false, { { 1, true, cc(1, 123, 0) } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto harness = playingHarness(c.sustainPedal);
        for (int key : chord)
            harness->noteOn(0, key);
        harness->runBlocks(40);

        for (int block = 0; block < 3; ++block)
        {
            const std::int64_t start = harness->blockStart;
            for (const auto& s : c.sends)
                if (s.block == block && !s.pastCapacity)
                    harness->send(start, s.message);
            bool filled = false;
            for (const auto& s : c.sends)
                if (s.block == block && s.pastCapacity)
                {
                    if (!std::exchange(filled, true))
                        fillCapacity(*harness, start);
                    harness->send(start + 100, s.message);
                }
            harness->runBlock();
        }

        if (c.releasesChord)
            for (int key : chord)
                harness->noteOff(harness->blockStart + 10, key);
        endThePlay(*harness);

        // A press past the capacity went out as it came.
        for (const auto& s : c.sends)
        {
            if (!s.pastCapacity || !(s.message.isNoteOn(false) || s.message.isSustainPedalOn()))
                continue;
            const bool out = std::any_of(harness->output.begin(), harness->output.end(), [&s](const OutputEvent& e) {
                return e.message.getDescription() == s.message.getDescription();
            });
            EXPECT_TRUE(out) << s.message.getDescription();
        }

        EXPECT_EQ(Sounding(harness->output).describe(), "") << "still sounding";
        EXPECT_EQ(noteOnsFrom(*harness, harness->blockIndex - 100), 0) << "the engine still plays";
        EXPECT_FALSE((bool) harness->engine().active);
    }
}

// A host's stream, block after block: most blocks far past the engine's
// capacity (and past the bytes reserved for what passes it by), keys on four
// channels pressed, pressed again and released anywhere in them, pedals,
// controllers; a few ordinary blocks between them. Then every key and pedal
// is let go and the transport stops.
TEST(InputPastCapacity, CrowdedRunsLeaveNothingSoundingOnceEveryKeyIsReleased)
{
    constexpr int eventsPerBlock = 20000;
    for (int sustainPedal : { 0, 1 })
    {
        SCOPED_TRACE("sustain pedal setting " + std::to_string(sustainPedal));
        auto harness = playingHarness(sustainPedal);
        std::mt19937 random(29 + (unsigned) sustainPedal);
        auto below = [&random](int n) { return (int) (random() % (unsigned) n); };

        std::vector<std::pair<int, int>> down; // (channel, key), once per press not yet released
        bool pedalDown[4] {};
        auto nextEvent = [&]() {
            const int r = below(100);
            const int channel = 1 + below(4);
            if (r < 28 || (r < 55 && down.empty()))
            {
                const int key = 36 + below(48);
                down.emplace_back(channel, key);
                return on(channel, key);
            }
            if (r < 55)
            {
                const auto at = (size_t) below((int) down.size());
                const auto [c, key] = down[at];
                down[at] = down.back();
                down.pop_back();
                return off(c, key);
            }
            if (r < 60)
            {
                pedalDown[channel - 1] = !pedalDown[channel - 1];
                return cc(channel, 64, pedalDown[channel - 1] ? 127 : 0);
            }
            return cc(channel, 1 + below(100), below(128));
        };

        for (int round = 0; round < 24; ++round)
        {
            std::vector<int> samples((size_t) eventsPerBlock);
            for (auto& sample : samples)
                sample = below(harness->blockSize);
            std::sort(samples.begin(), samples.end());
            for (int sample : samples)
                harness->send(harness->blockStart + sample, nextEvent());
            harness->runBlock();

            for (int quiet = 0; quiet < 3; ++quiet)
            {
                for (int i = 0; i < 6; ++i)
                    harness->send(harness->blockStart + below(harness->blockSize), nextEvent());
                harness->runBlock();
            }
        }

        for (const auto& [channel, key] : down)
            harness->send(harness->blockStart, off(channel, key));
        for (int channel = 1; channel <= 4; ++channel)
            harness->send(harness->blockStart, cc(channel, 64, 0));
        endThePlay(*harness);

        const int passedBy = (int) harness->outputMatching([](const juce::MidiMessage& m) {
                                             return m.isNoteOn(false) && m.getChannel() > 1;
                                         }).size();
        EXPECT_GT(passedBy, 1000) << "the engine plays on channel 1 only: these passed it by";
        EXPECT_GT(harness->engine().droppedPassThroughMessages.get(), 0) << "no block was past the reserve";
        EXPECT_EQ(Sounding(harness->output).describe(), "") << "still sounding";
        EXPECT_EQ(noteOnsFrom(*harness, harness->blockIndex - 100), 0) << "the engine still plays";
        EXPECT_FALSE((bool) harness->engine().active);
    }
}
} // namespace
