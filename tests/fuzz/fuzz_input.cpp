// Arbitrary bytes as a host's MIDI, block after block, through the real
// processor: any bytes as messages (damaged notes, cut-short messages, SysEx),
// at any sample position, in blocks of any length, with the arpeggiator and
// the host's transport switched between blocks. Then every key is released
// and every pedal let up, and the engine must hold no note that no key holds;
// after an all-notes-off nothing may sound and nothing more may be played.
//
// The input, read until it ends:
//   block: flags, length (2 bytes, little-endian), number of events;
//     flags: bit 0 arpeggiator on, bit 1 host playing, bits 2-3 tempo
//     (120, 90, none, 100000 bpm), bits 4-5 the sustain pedal setting (3:
//     as before);
//   event: position (0 to 254: that share of the block; 255: a 32-bit
//     position follows), size (low 4 bits, 1 to 16 bytes; high 4 bits: the
//     message is sent 2^n times, so that a short input can pass the engine's
//     input capacity), then the bytes as the host hands them over (the buffer
//     keeps what the status byte calls for, within the size).

#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "core/BlockPipeline.h"
#include "core/NubrixAudioProcessor.h"
#include "tests/support/EngineLoads.h"
#include "tests/support/SoundingOutput.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
// Blocks up to 65,535 samples: much longer blocks make the run's cost the
// output's sort (a message late in the block puts every event of the engine
// out of order), which the sanitizers slow down past the fuzzer's time limit.
constexpr int maxBlockLength = 65535;
// One step at 120 bpm and 48 kHz.
constexpr int stepLength = 6000;

juce::File home;
juce::AudioBuffer<float>* audio = nullptr;

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fuzz_input: %s %s\n", what, detail.c_str());
    std::abort();
}

class PlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm > 0.0)
            info.setBpm(bpm);
        info.setIsPlaying(playing);
        info.setPpqPosition(ppq);
        info.setTimeInSamples(samples);
        return info;
    }

    void advance(int numSamples)
    {
        samples += numSamples;
        if (playing && bpm > 0.0)
            ppq += numSamples / sampleRate * bpm / 60.0;
    }

    double bpm = 120.0;
    bool playing = false;
    double ppq = 0.0;
    std::int64_t samples = 0;
};

// Presses of whole note-ons not yet matched by a release of their channel and
// key, as the input held them: the releases at the end match every one.
struct Presses
{
    std::array<std::array<int, 128>, 16> open {};

    void take(const juce::MidiBuffer& input)
    {
        for (const auto metadata : input)
        {
            const auto* b = metadata.data;
            if (metadata.numBytes != 3 || ((b[1] | b[2]) & 0x80) != 0)
                continue;
            auto& count = open[(size_t) (b[0] & 0x0F)][b[1]];
            if ((b[0] & 0xF0) == 0x90 && b[2] > 0)
                ++count;
            else if (((b[0] & 0xF0) == 0x80 || (b[0] & 0xF0) == 0x90) && count > 0)
                --count;
        }
    }
};

class Run
{
public:
    Run()
    {
        processor = std::make_unique<NubrixAudioProcessor>();
        processor->setRateAndBufferSizeDetails(sampleRate, 512);
        processor->prepareToPlay(sampleRate, 512);
        processor->setPlayHead(&playHead);
        // Whatever the settings file said.
        processor->settings.sustainPedal = 0;
        processor->settings.arpEnabled = true;
        // Every held note on every step, with repeats, shuffle and
        // controllers.
        nubrix::test::fillHeavyPattern(*processor->settings.song.patterns[0]);
    }

    ~Run() { processor->setPlayHead(nullptr); }

    void block(juce::MidiBuffer& midi, int numSamples)
    {
        presses.take(midi);
        juce::AudioBuffer<float> buffer(audio->getArrayOfWritePointers(), 2, numSamples);
        processor->processBlock(buffer, midi);
        sounding.take(midi);
        playHead.advance(numSamples);
    }

    void emptyBlocks(int count, int numSamples)
    {
        for (int i = 0; i < count; ++i)
        {
            juce::MidiBuffer midi;
            block(midi, numSamples);
        }
    }

    NubrixAudioProcessor& get() { return *processor; }

    PlayHead playHead;
    Presses presses;
    nubrix::test::SoundingOutput sounding;

private:
    std::unique_ptr<NubrixAudioProcessor> processor;
};

struct Reader
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool has(std::size_t n) const { return size - at >= n; }
    std::uint8_t byte() { return has(1) ? data[at++] : 0; }
};

void playInput(Run& run, Reader& in)
{
    auto& settings = run.get().settings;
    // A bound on the work of one input.
    int eventsLeft = 100000;
    std::int64_t samplesLeft = std::int64_t { 1 } << 24;
    while (in.has(4))
    {
        const int flags = in.byte();
        int length = in.byte();
        length |= in.byte() << 8;
        const int count = in.byte();

        settings.arpEnabled = (flags & 1) != 0;
        run.playHead.playing = (flags & 2) != 0;
        static constexpr double tempos[] = { 120.0, 90.0, 0.0, 100000.0 };
        run.playHead.bpm = tempos[(flags >> 2) & 3];
        if (((flags >> 4) & 3) != 3)
            settings.sustainPedal = (flags >> 4) & 3;

        // In time order as the buffer keeps them, equal times in input order;
        // each message as the buffer's own addEvent keeps it (appended
        // directly: many thousands at one time would make addEvent's search
        // for the place the run's whole cost).
        std::vector<std::pair<int, std::vector<std::uint8_t>>> events;
        for (int i = 0; i < count && in.has(2); ++i)
        {
            const int where = in.byte();
            int position = (int) ((std::int64_t) where * length / 255);
            if (where == 255)
            {
                std::uint32_t raw = 0;
                for (int b = 0; b < 4; ++b)
                    raw |= (std::uint32_t) in.byte() << (8 * b);
                position = (int) raw;
            }
            const int sizeByte = in.byte();
            const int size = 1 + (sizeByte & 0x0F);
            std::uint8_t bytes[16] {};
            for (int b = 0; b < size; ++b)
                bytes[b] = in.byte();
            juce::MidiBuffer kept;
            kept.addEvent(bytes, size, position);
            if (kept.getNumEvents() == 0)
                continue;
            const auto stored = *kept.cbegin();
            const std::vector<std::uint8_t> message(stored.data, stored.data + stored.numBytes);
            for (int copies = 1 << (sizeByte >> 4); copies > 0 && eventsLeft > 0; --copies, --eventsLeft)
                events.emplace_back(position, message);
        }
        std::stable_sort(events.begin(), events.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        juce::MidiBuffer midi;
        for (const auto& e : events)
            BlockPipeline::appendEvent(midi, e.second.data(), (int) e.second.size(), e.first);

        samplesLeft -= length;
        if (samplesLeft < 0)
            break;
        run.block(midi, length);
    }
}

// Every key released on every channel, as often as it is still pressed (at
// least once), a few steps apart so that no step takes in more than the
// quantised list keeps; every pedal let up twice (a pedal held down past the
// engine takes one of them).
void releaseEverything(Run& run)
{
    std::vector<juce::MidiMessage> releases;
    for (int channel = 0; channel < 16; ++channel)
    {
        for (int key = 0; key < 128; ++key)
        {
            const int times = std::max(1, run.presses.open[(size_t) channel][(size_t) key]);
            for (int i = 0; i < times; ++i)
                releases.push_back(juce::MidiMessage::noteOff(channel + 1, key));
        }
        for (int i = 0; i < 2; ++i)
            releases.push_back(juce::MidiMessage::controllerEvent(channel + 1, 64, 0));
    }

    constexpr int perStep = 256;
    for (std::size_t first = 0; first < releases.size(); first += perStep)
    {
        juce::MidiBuffer midi;
        for (std::size_t i = first; i < std::min(releases.size(), first + perStep); ++i)
            midi.addEvent(releases[i], (int) (i - first));
        run.block(midi, stepLength);
    }
}

void checkNothingHeld(Run& run, const char* when)
{
    auto& engine = run.get().settings.engine;
    for (const auto* held : engine.heldNotes)
        if (held->note >= 0)
            fail("a note stays held", std::string(when) + ": note " + std::to_string(held->note));
}
} // namespace

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The instances read (and may write) the per-user settings file: a
    // private one, so that no user's settings change what is played.
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("nubrix-fuzz-input-" + juce::String(juce::Time::currentTimeMillis()) + "-"
                                          + juce::String(juce::Random::getSystemRandom().nextInt()));
    folder.createDirectory();
    home = folder;
    setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", folder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    std::atexit([] { home.deleteRecursively(); });

    // Kept for the whole run and never shut down (the process just ends).
    juce::initialiseJuce_GUI();
    audio = new juce::AudioBuffer<float>(2, maxBlockLength);
    audio->clear();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A fresh instance for every input: what one input leaves (the song's
    // tempo, hold mode) never changes what the next one does.
    Run run;
    Reader in { data, size };
    playInput(run, in);

    // The end: the arpeggiator on and the transport running at a tempo at
    // which steps pass, then every key released; long enough afterwards for
    // every release to reach the held notes (past any start wait). The pedal
    // passes through from here on: a pedal that went down while the
    // arpeggiator was off and comes up while it runs the arpeggiator is not
    // what this checks.
    auto& settings = run.get().settings;
    settings.arpEnabled = true;
    settings.sustainPedal = 0;
    run.playHead.playing = true;
    run.playHead.bpm = 120.0;
    run.emptyBlocks(1, 512);
    releaseEverything(run);
    run.emptyBlocks(16, stepLength);

    // Hold mode (the pedal may have toggled it) keeps released notes: the
    // all-notes-off lets them go.
    bool holdMode = false;
    {
        const ArpSong::SongScope scope(settings.song);
        holdMode = settings.song.holdMode;
    }
    if (!holdMode)
        checkNothingHeld(run, "every key released");

    juce::MidiBuffer panic;
    for (int channel = 1; channel <= 16; ++channel)
        panic.addEvent(juce::MidiMessage::allNotesOff(channel), 0);
    run.block(panic, 512);
    const int noteOnsBefore = run.sounding.noteOns;
    run.emptyBlocks(8, stepLength);

    checkNothingHeld(run, "after the all-notes-off");
    const auto sounding = run.sounding.describe();
    if (!sounding.empty())
        fail("still sounding after the all-notes-off:", sounding);
    if (run.sounding.noteOns != noteOnsBefore)
        fail("notes played after the all-notes-off:", std::to_string(run.sounding.noteOns - noteOnsBefore));
    auto& engine = settings.engine;
    if ((bool) engine.active || !engine.pendingMessages.isEmpty() || engine.quantisedNotes.size() != 0)
        fail("the engine still runs after the all-notes-off", "");
    return 0;
}
