#pragma once

#include <JuceHeader.h>

#include "core/MidiMessageEx.h"

class AppSettings;
class ArpPattern;
class ArpSong;

// The window's MIDI export: one of three sources turned into a type-1
// Standard MIDI File at 480 ticks per quarter note, written where a drag out
// of the window can pick it up. Runs on the message thread; it reads the live
// engine only through its published copies and never changes it.
namespace MidiExport
{
enum class Source
{
    recordedNotes = 1,  // what the live engine played since it last started
    patternNotes = 2,   // the current chain, played with the last pressed notes
    lastInputNotes = 3  // the last pressed notes as long notes
};

constexpr int ticksPerQuarter = 480;
constexpr int ticksPerStep = 120;
constexpr int renderSampleRate = 48000;
constexpr const char* fileName = "Nubrix.mid";

// The chain that holds a pattern: its first and last index and its length in
// steps. `current` is the pattern the export names the track after.
struct Chain
{
    int current = 0;
    int start = 0;
    int last = 0;
    int lengthSteps = 0;
};

Chain findChain(const ArpSong& song, int currentPatternIndex);

// The larger of the chain's length and the length setting (0: the chain's).
int exportLength(int chainLengthSteps, int exportSteps) noexcept;

// How many steps the notes of a pattern's rows, each struck once, sound past
// the pattern's end.
int tailSteps(const ArpPattern& pattern);

// An engine position (step, tick) in MIDI-file ticks at the given speed: the
// engine's own exact rule, trunc(1.2 x position / speed).
double timeOfPosition(std::int64_t step, int tick, double speed) noexcept;

// What the export reads of the live engine, each copied once.
struct LiveState
{
    int currentPattern = -1;
    juce::Array<MidiMessageEx> recorded;
    juce::Array<int> lastPressed;
};

LiveState copyLiveState(const AppSettings& settings);

// The whole track: the track name, then the source's events by time; every
// note it starts it also ends.
juce::MidiMessageSequence buildSequence(AppSettings& settings, const LiveState& live);

// The file's bytes for a track.
juce::MemoryBlock writeMidiFile(const juce::MidiMessageSequence& track);

// The file's bytes for the settings' current choice.
juce::MemoryBlock buildFile(AppSettings& settings);

//==============================================================================
// Writing

struct WriteResult
{
    juce::File file;
    juce::String error; // empty when the file was written whole

    bool ok() const noexcept { return error.isEmpty(); }
};

// The user's own folder for exports inside the temporary folder.
juce::File defaultFolder();

// Writes the bytes as "Nubrix.mid" in `folder`, made private to the user when
// it is missing. Refuses a folder or file that is a link or belongs to someone
// else; a write that fails is reported, never taken for success.
WriteResult writeFile(const juce::MemoryBlock& bytes, const juce::File& folder = defaultFolder());

// Builds and writes the current choice.
WriteResult exportToFile(AppSettings& settings, const juce::File& folder = defaultFolder());

//==============================================================================
// The export menu, without the window

struct MenuItem
{
    juce::String text;
    juce::String tag;
    bool enabled = true;
    bool ticked = false;
    bool separatorBefore = false;
};

// Every item under the menu's section header, top to bottom.
juce::Array<MenuItem> menuItems(const AppSettings& settings, const LiveState& live);

// The largest recorded step (0: nothing recorded), as the menu shows it.
std::int64_t recordedLength(const juce::Array<MidiMessageEx>& recorded) noexcept;

// Applies a chosen item's tag; an unknown tag changes nothing. Saves the
// settings file either way.
void applyMenuChoice(AppSettings& settings, const juce::String& tag);

constexpr const char* menuTitle = "MIDI Export";
} // namespace MidiExport
