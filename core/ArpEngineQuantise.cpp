#include "core/ArpEngine.h"

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "core/RefreshUIOptions.h"

// The engine's side of the quantise pass: what happens before the block's
// events are snapped, and what leaves the block's output afterwards.

void ArpEngine::onBeforeQuantiseNotes(juce::Array<MidiMessageEx>& events)
{
    juce::ignoreUnused(events);

    // In hold mode a chord played after every key was released and used up
    // replaces the held chord.
    if (quantisedNotes.isEmpty() && (bool) settings->song.holdMode)
        clearHeldNotes(false);
}

void ArpEngine::onAfterQuantiseNotes(juce::Array<MidiMessageEx>& events)
{
    if (!(bool) settings->arpEnabled || (bool) settings->learnTriggerNotes)
        return;

    // The engine plays the notes it took in; the input notes themselves do
    // not go out. Under "Sustain pedal: Run arp" the pedal is consumed too.
    // Under "Toggle hold mode" the pedal passes through: it is a switch of
    // the plug-in, not a note event, and a host may want to record it.
    const bool pedalConsumed = (int) settings->sustainPedal == 1;

    // By the records' kinds: a damaged note or pedal message is none, and
    // passes through as it came.
    // A release of what went out as it came (a key or pedal down before the
    // arpeggiator took over) goes out as well: the engine still takes it in.
    // The input events left stay first in the list, and are counted.
    const int inputs = inputEventsEnd;
    int index = 0;
    int inputsLeft = 0;
    ArrayHelper::removeKeepingCapacity(events, eventScratch, [&](const MidiMessageEx& e) {
        const bool input = index++ < inputs;
        bool remove = false;
        if (!e.keepInOutput && !passedDown.takeRelease(e))
        {
            const bool noteEvent = e.kind == MidiMessageEx::kindNoteOn || e.kind == MidiMessageEx::kindNoteOff;
            const bool pedal = pedalConsumed
                               && (e.kind == MidiMessageEx::kindSustainDown || e.kind == MidiMessageEx::kindSustainUp);
            remove = noteEvent || pedal;
        }
        inputsLeft += input && !remove ? 1 : 0;
        return remove;
    });
    inputEventsEnd = inputsLeft;
}
