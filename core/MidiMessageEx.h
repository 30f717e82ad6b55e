#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <cstdint>

// One MIDI event as the engine sees it: the message, where it lies in the
// block, which step and tick it belongs to and what the engine knows about it.
//
// Records are built and copied on the audio thread, so nothing here touches
// the heap for ordinary (short) messages: juce::MidiMessage keeps up to eight
// bytes inline, the note pairing id is a number and the display text is only
// made when someone asks for it.
class MidiMessageEx
{
public:
    // Kind codes, from the status byte with the channel masked off.
    enum Kind
    {
        kindOther = 0,
        kindNoteOn = 1,
        kindNoteOff = 2,
        kindPitchBend = 4,
        kindPolyAftertouch = 5,
        kindSustainDown = 6,
        kindSustainUp = 7
    };

    // The two-byte placeholder message, -1 everywhere, kind 0, no text.
    MidiMessageEx() = default;

    // Copies the message; the sample position is its time stamp truncated
    // toward zero.
    explicit MidiMessageEx(juce::MidiMessage m);

    MidiMessageEx(const MidiMessageEx&) = default;
    MidiMessageEx& operator=(const MidiMessageEx&) = default;

    // The kind code of any message (first matching rule wins). A note,
    // aftertouch, controller or pitch-bend message that is not whole (see
    // isWholeThreeByteMessage) is of kind 0.
    static int classify(const juce::MidiMessage& m) noexcept;

    // Whether a message whose status calls for three bytes (notes,
    // aftertouch, controllers, pitch bend) is whole: three bytes, both data
    // bytes below 0x80. A host or a plug-in before this one can hand on
    // damaged bytes; such a message is no note, pedal or controller for the
    // plug-in anywhere (the pipeline, the engine, the quantised list): it
    // passes through as it came, like any message the plug-in does not read.
    static bool isWholeThreeByteMessage(const juce::uint8* bytes, int numBytes) noexcept
    {
        return numBytes == 3 && bytes[0] >= 0x80 && ((bytes[1] | bytes[2]) & 0x80) == 0;
    }
    static bool isWholeThreeByteMessage(const juce::MidiMessage& m) noexcept
    {
        return isWholeThreeByteMessage(m.getRawData(), m.getRawDataSize());
    }

    // A fresh id shared by a played note-on and the note-off that ends it.
    // Never 0; safe on any thread, no allocation.
    static std::int64_t newPairId() noexcept;

    // Display text as it stood when the record was made from its message:
    // "Note on C#4 Step:-1.-1", "CC: 74 Val: 127 Step:-1.-1", " Step:-1.-1".
    // Empty for a default-constructed record. Allocates: not for the audio
    // thread.
    juce::String getText() const;

    juce::MidiMessage message;
    std::int64_t id = 0;          // note pairing; 0 = none
    std::int64_t step = -1;       // 64-bit: a clock left running never wraps
    int tick = -1;
    double time = -1.0;
    int samplePosition = -1;
    std::int64_t noteOffStep = -1;
    int noteOffTick = -1;
    int length = -1;
    int heldNoteSlot = -1;
    bool transposed = false;
    bool repeatStrike = true;
    bool keepInOutput = false;
    int kind = 0;

private:
    // What the text needs, captured at construction so that later changes to
    // the public fields do not change it.
    enum TextType : std::uint8_t
    {
        textNone,     // default-constructed: empty text
        textPlain,    // only the step part
        textNoteOn,
        textNoteOff,
        textController
    };

    TextType textType = textNone;
    std::uint8_t textData1 = 0;
    std::uint8_t textData2 = 0;
    std::int64_t textStep = -1;
    int textTick = -1;
};

// An input event snapped to an engine step by the quantise pass.
struct QuantisedNote
{
    QuantisedNote() = default;
    QuantisedNote(std::int64_t quantisedStepIn, const MidiMessageEx& eventIn, std::int64_t exactStepIn,
                  int exactPercentIn) noexcept
        : quantisedStep(quantisedStepIn), event(eventIn), exactStep(exactStepIn), exactPercent(exactPercentIn)
    {
    }

    // "Step:12 Note:C4 Note On": the step, the note name of the message's
    // first data byte (a sustain pedal shows key 64), "On" only for a
    // note-on. Allocates: not for the audio thread.
    juce::String getText() const;

    // The exact position before snapping, in steps.
    double getExactPosition() const noexcept { return (double) exactStep + exactPercent / 100.0; }

    std::int64_t quantisedStep = 0;
    MidiMessageEx event;
    std::int64_t exactStep = 0; // whole steps, truncated toward zero
    int exactPercent = 0; // hundredths of a step past exactStep, truncated
    bool applied = false;
};

struct ArrayHelper
{
    // True at the first element for which the predicate holds; false for an
    // empty array. The array is taken by reference (a copy would allocate on
    // the audio thread); the predicate still gets a copy of each element.
    template <typename ElementType, typename Predicate>
    static bool hasAny(const juce::Array<ElementType>& array, Predicate&& predicate)
    {
        for (int i = 0; i < array.size(); ++i)
        {
            const ElementType element = array.getReference(i);
            if (predicate(element))
                return true;
        }
        return false;
    }

    // Removes the elements for which shouldRemove(element) holds, in order,
    // without giving storage back: juce::Array's own removal shrinks its
    // storage, and growing it again on the next block would allocate. The
    // kept elements are built in `scratch` (its capacity reserved like the
    // array's), whose storage is then swapped in. shouldRemove is called
    // once per element, in order.
    template <typename ElementType, typename Predicate>
    static void removeKeepingCapacity(juce::Array<ElementType>& array, juce::Array<ElementType>& scratch,
                                      Predicate&& shouldRemove)
    {
        scratch.clearQuick();
        for (const auto& element : array)
            if (!shouldRemove(element))
                scratch.add(element);
        if (scratch.size() != array.size())
            array.swapWith(scratch);
        scratch.clearQuick();
    }
};
