// An export leaves the live instance as it was: the processor plays a chord
// through a chained song on its own audio thread, once with exports between
// its blocks and once without, and every block's output and the instance's
// state after it must be the same in both runs.

#include "export/export_fixture.h"

#include "core/NubrixAudioProcessor.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace nubrix::test
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numBlocks = 120;

// One audio thread that runs a block when told to and waits in between, so
// that the message thread's work lands between two known blocks.
class LockstepAudio
{
public:
    explicit LockstepAudio(std::function<void(int)> blockIn) : block(std::move(blockIn))
    {
        thread = std::thread([this] {
            for (int n = 0;; ++n)
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return quit || requested > n; });
                if (quit)
                    return;
                lock.unlock();
                block(n);
                lock.lock();
                done = n + 1;
                wake.notify_all();
            }
        });
    }

    ~LockstepAudio()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }

    void runBlock()
    {
        std::unique_lock<std::mutex> lock(mutex);
        const int target = ++requested;
        wake.notify_all();
        wake.wait(lock, [&] { return done >= target; });
    }

private:
    std::function<void(int)> block;
    std::mutex mutex;
    std::condition_variable wake;
    int requested = 0;
    int done = 0;
    bool quit = false;
    std::thread thread;
};

// Everything of the instance that an export must not change, after a block.
std::string describeInstance(AppSettings& s, const juce::MidiBuffer& out, int patternChangedCalls)
{
    juce::String text;
    for (const auto metadata : out)
        text << metadata.samplePosition << ":" << juce::String::toHexString(metadata.data, metadata.numBytes) << " ";
    text << "| pattern " << s.engine.currentPattern.get() << " | held " << describeSlots(s.engine)
         << " | last " << describeNotes(s.engine.getLastPressedNotesCopy()) << " | recorded "
         << s.engine.getRecordedMessagesCopy().size() << " | requests " << (int) (bool) s.allNotesOffRequest
         << (int) (bool) s.noteOffSweepRequest << " | flags";
    for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
        if (s.refreshOptions.consume(area))
            text << " " << area;
    text << (s.refreshOptions.consumeCurrentPatternChanged() ? " current" : "") << " | records "
         << s.refreshOptions.getNumQueuedAreas() << " | row " << s.refreshOptions.playingRow.load() << " | bpm "
         << (double) s.song.bpm << " | hold " << (int) (bool) s.song.holdMode << " | selections "
         << patternChangedCalls;
    return text.toStdString();
}

std::vector<std::string> play(bool withExports)
{
    NubrixAudioProcessor processor;
    auto& s = processor.settings;
    buildSong(s, 2);
    auto& a = patternAt(s, 0);
    auto& b = patternAt(s, 1);
    b.chainAfterPreviousPattern = true;
    a.steps = 3;
    b.steps = 2;
    for (int r = 0; r < 3; ++r)
        setColumn(a.rows[(size_t) r], 0, 1 + r);
    setColumn(b.rows[0], 0, 2);
    b.rows[0].gate = 400;
    b.rows[1].ccs.set({ { 74, 20 } }, nullptr);
    s.engine.currentPattern = 0;

    int patternChangedCalls = 0;
    auto sync = s.onPatternChanged;
    s.onPatternChanged = [&] {
        ++patternChangedCalls;
        sync();
    };

    // A sweep waits for an all-notes-off that nobody asks for; an export
    // must not take it either.
    s.noteOffSweepRequest = true;

    ScriptedPlayHead playHead;
    playHead.bpm = 133.0;
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
    processor.setPlayHead(&playHead);

    juce::MidiBuffer midi;
    std::vector<std::string> states;
    {
        LockstepAudio audio([&](int n) {
            juce::AudioBuffer<float> buffer(2, blockSize);
            buffer.clear();
            midi.clear();
            if (n == 2)
                for (const int note : { 60, 64, 67 })
                    midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 10);
            if (n == 90)
                for (const int note : { 60, 64, 67 })
                    midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);
            processor.processBlock(buffer, midi);
            playHead.advance(blockSize, sampleRate);
        });

        for (int n = 0; n < numBlocks; ++n)
        {
            audio.runBlock();
            states.push_back(describeInstance(s, midi, patternChangedCalls));

            // Exports of every kind while the chord plays, mid-pattern and
            // mid-chain, and after it ended.
            if (withExports && (n % 7 == 3))
            {
                for (const int source : { 1, 2, 3 })
                {
                    s.midiExportType = source;
                    s.midiExportSteps = source == 1 ? 0 : 16;
                    EXPECT_GT(MidiExport::buildFile(s).getSize(), 0u);
                }
            }
        }
    }
    processor.setPlayHead(nullptr);
    return states;
}
} // namespace

TEST(ExportIsolation, AnExportLeavesThePlayingInstanceAsItWas)
{
    const auto without = play(false);
    const auto with = play(true);
    ASSERT_EQ(with.size(), without.size());
    for (size_t n = 0; n < with.size(); ++n)
        EXPECT_EQ(with[n], without[n]) << "block " << n;

    // The run did play the chord through the whole chain.
    bool notesOut = false, secondPattern = false;
    for (const auto& state : without)
    {
        notesOut = notesOut || state.find(":90") != std::string::npos;
        secondPattern = secondPattern || state.find("| pattern 1 ") != std::string::npos;
    }
    EXPECT_TRUE(notesOut);
    EXPECT_TRUE(secondPattern);
}
} // namespace nubrix::test
