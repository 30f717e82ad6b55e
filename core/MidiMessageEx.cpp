/*
 * Wraps a MIDI message with a truncated sample position and a kind from classify. At construction
 * it also copies the few values its text needs: a text type, two data bytes, and the step and
 * tick. getText builds its text from those copies alone. Pair ids come from one process-wide
 * counter.
 */
#include "core/MidiMessageEx.h"

#include <cmath>
#include <limits>

namespace
{
int dataByte(const juce::MidiMessage& m, int index) noexcept
{
    // A byte the message lacks reads as 0 instead of reading past its data.
    return m.getRawDataSize() > index ? (int) m.getRawData()[index] : 0;
}

// Note names in the records always put middle C in octave 4, whatever the
// user's middle-C setting.
juce::String noteName(int note)
{
    return juce::MidiMessage::getMidiNoteName(note, true, true, 4);
}

int truncatedSamplePosition(double timeStamp) noexcept
{
    // Truncation toward zero; absurd time stamps are clamped instead of
    // overflowing the conversion.
    if (!std::isfinite(timeStamp))
        return 0;
    // For example, 3e10 clamps to INT_MAX and -2.7 truncates to -2.
    const double limited = juce::jlimit((double) std::numeric_limits<int>::min(),
                                        (double) std::numeric_limits<int>::max(), timeStamp);
    return (int) limited;
}

std::atomic<std::int64_t> lastPairId { 0 };
} // namespace

MidiMessageEx::MidiMessageEx(juce::MidiMessage m)
    : message(std::move(m)),
      time(0.0),
      samplePosition(truncatedSamplePosition(message.getTimeStamp())),
      kind(classify(message))
{
    // An empty message gives status 0, which ends in textPlain.
    const int status = message.getRawDataSize() > 0 ? (int) message.getRawData()[0] : 0;

    if (kind == kindNoteOn)
        textType = textNoteOn;
    else if (kind == kindNoteOff)
        textType = textNoteOff;
    else if (status >= 0x80 && status < 0xF0 && (status & 0xF0) == 0xB0)
        textType = textController;
    else
        textType = textPlain;

    textData1 = (std::uint8_t) dataByte(message, 1);
    textData2 = (std::uint8_t) dataByte(message, 2);
    // getText reads these copies, not step and tick, so it shows the values held when the
    // constructor ran.
    textStep = step;
    textTick = tick;
}

int MidiMessageEx::classify(const juce::MidiMessage& m) noexcept
{
    if (m.getRawDataSize() < 1)
        return kindOther;

    const int status = (int) m.getRawData()[0];
    if (status < 0x80 || status >= 0xF0)
        return kindOther;

    const int type = status & 0xF0;
    // Program change and channel pressure (two bytes) are kind 0 anyway.
    if (type != 0xC0 && type != 0xD0 && !isWholeThreeByteMessage(m))
        return kindOther;
    const int data1 = dataByte(m, 1);
    const int data2 = dataByte(m, 2);

    // A note-on with velocity 0 falls through to kindNoteOff on the next test.
    if (type == 0x90 && data2 > 0)
        return kindNoteOn;
    if (type == 0x80 || type == 0x90)
        return kindNoteOff;
    if (type == 0xE0)
        return kindPitchBend;
    if (type == 0xA0)
        return kindPolyAftertouch;
    // Only controller 64 is classified. Value 64 or above means down and 63 or below means up; any
    // other controller is kindOther.
    if (type == 0xB0 && data1 == 64)
        return data2 >= 64 ? kindSustainDown : kindSustainUp;
    return kindOther;
}

std::int64_t MidiMessageEx::newPairId() noexcept
{
    // fetch_add returns the old value, so the first id is 1. Relaxed order suffices because only
    // distinct values matter.
    return lastPairId.fetch_add(1, std::memory_order_relaxed) + 1;
}

juce::String MidiMessageEx::getText() const
{
    juce::String text;
    switch (textType)
    {
        case textNone:
            return {};
        case textNoteOn:
            text << "Note on " << noteName(textData1);
            break;
        case textNoteOff:
            text << "Note off " << noteName(textData1);
            break;
        case textController:
            text << "CC: " << (int) textData1 << " Val: " << (int) textData2;
            break;
        case textPlain:
            break;
    }
    // Every type but textNone gets the suffix. For example, note 60 at step 3 tick 12 reads "Note
    // on C4 Step:3.12", and textPlain gives just " Step:3.12".
    text << " Step:" << textStep << "." << textTick;
    return text;
}

juce::String QuantisedNote::getText() const
{
    juce::String text;
    // Reads the event's message directly. isNoteOn treats velocity 0 as off, so such a note prints
    // "Off".
    text << "Step:" << quantisedStep << " Note:" << noteName(dataByte(event.message, 1)) << " Note "
         << (event.message.isNoteOn() ? "On" : "Off");
    return text;
}
