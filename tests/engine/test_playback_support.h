#pragma once

// Shared helpers of the held-note, playback and switching tests: a song built
// in code and an engine driven block by block at 120 bpm and 48 kHz, where a
// step is 6000 samples and a tick 60.

#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/ArpEngine.h"
#include "core/ArpSong.h"
#include "support/EngineHarness.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace nubrix::test
{
constexpr int stepSamples = 6000;
constexpr int tickSamples = 60;

// The slots as text: notes by number, "_" for a gap, "L" after a locked note.
inline std::string describeSlots(const juce::Array<ArpHeldNote>& slots)
{
    std::string text;
    for (const auto& slot : slots)
    {
        if (!text.empty())
            text += " ";
        text += slot.note < 0 ? std::string("_") : std::to_string(slot.note);
        if (slot.locked)
            text += "L";
    }
    return text;
}

inline std::string describeSlots(const ArpEngine& engine) { return describeSlots(engine.getHeldNotesCopy()); }

inline std::string describeNotes(const juce::Array<int>& notes)
{
    std::string text;
    for (const int n : notes)
        text += (text.empty() ? "" : " ") + (n < 0 ? std::string("_") : std::to_string(n));
    return text;
}

// Every row silent: no note columns, gate 100, velocity 100, offset 0,
// repeat 1, no controllers.
inline void silenceRows(ArpPattern& pattern)
{
    for (auto& row : pattern.rows)
    {
        for (auto& col : row.cols)
        {
            col.noteIndex = 0;
            col.trans = 0;
        }
        row.vel = 100;
        row.gate = 100;
        row.startOffset = 0;
        row.repeat = 1;
        row.ccs.clear(nullptr);
    }
}

// Column c (0-based) of the row plays held note `noteIndex`, transposed.
inline void setColumn(ArpRow& row, int column, int noteIndex, int trans = 0)
{
    row.cols[(size_t) column].noteIndex = noteIndex;
    row.cols[(size_t) column].trans = trans;
}

// A song of `count` fresh silent patterns (the first one current), tempo 120,
// speed 1, patterns sharing their settings.
inline void buildSong(AppSettings& settings, int count)
{
    auto& song = settings.song;
    song.clear();
    for (int i = 1; i < count; ++i)
    {
        auto* pattern = new ArpPattern(&song);
        pattern->clear(true);
        song.patterns.add(pattern, nullptr);
    }
    for (auto* pattern : song.patterns.view())
        silenceRows(*pattern);
    song.bpm = 120.0;
    song.speed = 1.0f;
}

inline ArpPattern& patternAt(AppSettings& settings, int index) { return *settings.song.patterns[index]; }

// A trigger on `key` for the pattern at `patternIndex` (-1: none) storing
// `notes`.
inline ArpTrigger& addTrigger(AppSettings& settings, int key, int patternIndex, std::vector<int> notes = {})
{
    auto* trigger = new ArpTrigger(&settings.song);
    trigger->note = key;
    if (patternIndex >= 0)
        trigger->patternId.set(settings.song.patterns[patternIndex]->id.get(), nullptr);
    trigger->heldNotes.set(std::move(notes), nullptr);
    settings.song.triggers.add(trigger, nullptr);
    return *trigger;
}

// A played note as the output shows it, on the tick timeline of the engine
// (t = step x 100 + tick).
struct PlayedNote
{
    int note;
    int velocity;
    double onTick;
    double offTick; // -1: never ended
};

// Pairs the note-ons and note-offs of the harness's output. startSample is
// the absolute sample of step 0 tick 0.
inline std::vector<PlayedNote> playedNotes(const EngineHarness& h, std::int64_t startSample)
{
    std::vector<PlayedNote> notes;
    for (const auto& e : h.output)
    {
        const double t = (double) (e.absoluteSample - startSample) / tickSamples;
        if (e.message.isNoteOn(false))
        {
            notes.push_back({ e.message.getNoteNumber(), e.message.getVelocity(), t, -1.0 });
        }
        else if (e.message.isNoteOff(true))
        {
            for (auto& n : notes)
            {
                if (n.note == e.message.getNoteNumber() && n.offTick < 0.0)
                {
                    n.offTick = t;
                    break;
                }
            }
        }
    }
    return notes;
}

inline bool isControllerMessage(const juce::MidiMessage& m, int number, int value)
{
    return m.isController() && m.getControllerNumber() == number && m.getControllerValue() == value;
}
} // namespace nubrix::test
