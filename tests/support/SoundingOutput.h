#pragma once

// What a synth fed with the plug-in's output would still sound: note-ons not
// yet ended by a note-off of their channel and key or an all-notes-off of
// their channel, and sustain pedals held down. Only whole messages count:
// damaged bytes are no note for the plug-in, which passes them on as they
// came. Shared by the damaged-input tests and the input fuzzer.

#include <JuceHeader.h>

#include <array>
#include <string>

namespace nubrix::test
{
struct SoundingOutput
{
    std::array<std::array<int, 128>, 16> notes {};
    std::array<bool, 16> pedals {};
    int noteOns = 0;            // every note-on that went out
    int engineAllNotesOffs = 0; // the engine's own 0xB0 0x7B 0x00

    void take(const juce::MidiBuffer& output)
    {
        for (const auto metadata : output)
        {
            const auto* b = metadata.data;
            if (metadata.numBytes != 3 || b[0] < 0x80 || b[0] >= 0xF0 || ((b[1] | b[2]) & 0x80) != 0)
                continue;
            auto& channel = notes[(size_t) (b[0] & 0x0F)];
            const int type = b[0] & 0xF0;
            if (type == 0x90 && b[2] > 0)
            {
                ++channel[b[1]];
                ++noteOns;
            }
            else if ((type == 0x80 || type == 0x90) && channel[b[1]] > 0)
            {
                --channel[b[1]];
            }
            else if (type == 0xB0 && b[1] == 123)
            {
                channel.fill(0);
                engineAllNotesOffs += b[0] == 0xB0 && b[2] == 0 ? 1 : 0;
            }
            else if (type == 0xB0 && b[1] == 64)
            {
                pedals[(size_t) (b[0] & 0x0F)] = b[2] >= 64;
            }
        }
    }

    std::string describe() const
    {
        std::string text;
        for (int c = 0; c < 16; ++c)
        {
            for (int k = 0; k < 128; ++k)
                if (notes[(size_t) c][(size_t) k] > 0)
                    text += " note " + std::to_string(k) + " on channel " + std::to_string(c + 1) + ";";
            if (pedals[(size_t) c])
                text += " pedal down on channel " + std::to_string(c + 1) + ";";
        }
        return text;
    }
};
} // namespace nubrix::test
