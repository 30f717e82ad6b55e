#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/NubrixAudioProcessor.h"

#include <vector>

// A block that starts after the window published a new pattern list, but
// before the window wrote the selection word, must not play the new list at
// the old index: the list carries its own selection.
TEST(PatternListPublication, ABlockBetweenListAndWordPlaysTheListsOwnSelection)
{
    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    processor.prepareToPlay(48000.0, 256);
    int told = 0;
    settings.onPatternChanged = [&told] { ++told; };

    settings.addPattern(false);
    settings.addPattern(false);
    settings.setCurrentPattern(0);
    told = 0;

    const auto view = settings.song.patterns.view();
    std::vector<ArpPattern*> swapped(view.begin(), view.end());
    std::swap(swapped[0], swapped[2]);
    auto* playing = swapped[2]; // the pattern at index 0 before the swap

    struct Gap
    {
        NubrixAudioProcessor* processor;
        ArpPattern* playing;
        int wordBefore = -2;
        int blockIndex = -2;
        ArpPattern* blockPattern = nullptr;
    } gap { &processor, playing };
    settings.song.setPublicationPause(
        [](void* context, ArpSong::PublicationPoint) {
            auto& g = *static_cast<Gap*>(context);
            auto& s = g.processor->settings;
            g.wordBefore = s.engine.currentPattern.get();
            juce::AudioBuffer<float> audio(2, 256);
            juce::MidiBuffer midi;
            g.processor->processBlock(audio, midi);
            g.blockIndex = s.engine.getPlayingPatternIndex();
            g.blockPattern = s.engine.getPlayingPattern();
        },
        &gap);
    settings.publishPatternList(settings.song.data(), swapped, 2);
    settings.song.setPublicationPause(nullptr, nullptr);

    EXPECT_EQ(gap.wordBefore, 0) << "the word was still the old one in the gap";
    EXPECT_EQ(gap.blockIndex, 2);
    EXPECT_EQ(gap.blockPattern, playing);
    EXPECT_EQ(settings.engine.currentPattern.get(), 2);
    EXPECT_EQ(settings.engine.getPlayingPattern(), playing);
    EXPECT_EQ(told, 1);
}

TEST(PatternListPublication, FirstPatternIsNeverPublishedChained)
{
    AppSettings settings;
    settings.addPattern(false);
    settings.addPattern(false);
    auto* second = settings.song.patterns[1];
    second->chainAfterPreviousPattern = true;
    const auto id = second->id.get();
    second->rows[4].gate = 333;
    settings.setCurrentPattern(1);

    // Moved first: an unchained copy with the same id and rows takes its place.
    ASSERT_TRUE(settings.moveCurrentPattern(true));
    auto* first = settings.song.patterns[0];
    EXPECT_FALSE(first->chainAfterPreviousPattern.get());
    EXPECT_EQ(first->id.get(), id);
    EXPECT_EQ(first->rows[4].gate.get(), 333);
    EXPECT_EQ(settings.engine.currentPattern.get(), 0);

    // The chain toggle leaves the first pattern alone.
    settings.toggleChainOfCurrentPattern();
    EXPECT_FALSE(settings.song.patterns[0]->chainAfterPreviousPattern.get());
}

// A block holds the list it started with while the window moves that list's
// first pattern down and chains it at its new place: the held list's first
// pattern stays unchained, and its chains are its own.
TEST(PatternListPublication, AHeldListKeepsItsFirstPatternUnchained)
{
    AppSettings settings;
    settings.addPattern(false);
    settings.addPattern(false);
    settings.setCurrentPattern(0);

    const Reclaimer::ReadScope scope(settings.reclaimer); // as a block holds it
    const auto held = settings.song.patterns.view();
    const auto firstId = held[0]->id.get();

    ASSERT_TRUE(settings.moveCurrentPattern(false));
    ASSERT_EQ(settings.engine.currentPattern.get(), 1);
    settings.toggleChainOfCurrentPattern();

    const auto now = settings.song.patterns.view();
    ASSERT_EQ(now[1]->id.get(), firstId);
    EXPECT_TRUE(now[1]->chainAfterPreviousPattern.get());
    EXPECT_EQ(ArpSong::nextInChainIn(now, 0), 1);

    EXPECT_FALSE(held[0]->chainAfterPreviousPattern.get());
    for (int i = 0; i < held.size(); ++i)
    {
        EXPECT_FALSE(held[i]->chainAfterPreviousPattern.get()) << i;
        EXPECT_EQ(ArpSong::nextInChainIn(held, i), i) << i;
    }
}

// The word keeps 16 bits of its list's number, while the last publication
// that moved the patterns may lie any number of place-keeping ones back: a
// long editing session (row rotations here) without a pattern-list command.
// The selection made before stands, and a window selection, a program change
// and a block's chain switch each land and are told.
TEST(PatternListPublication, SelectionsHoldThroughMorePlaceKeepingPublicationsThanTheWordCounts)
{
    NubrixAudioProcessor processor;
    auto& settings = processor.settings;
    auto& song = settings.song;
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    int told = 0;
    settings.onPatternChanged = [&told] { ++told; };

    // The last list command selected pattern 2; the window then selected 0,
    // a one-step pattern that pattern 1 follows in a chain.
    settings.addPattern(false);
    settings.addPattern(false);
    song.patterns[0]->steps = 1;
    song.patterns[1]->chainAfterPreviousPattern = true;
    juce::StringArray ids;
    for (const auto* p : song.patterns.view())
        ids.add(p->id.get());
    ASSERT_TRUE(settings.setCurrentPattern(0));

    // More than the 16 bits count, ending in the half that reads as older.
    constexpr int publications = 100000;
    const auto placesBefore = song.patterns.view().stamp().places;
    for (int i = 0; i < publications; ++i)
        song.rotateRows(true);
    const auto stamp = song.patterns.view().stamp();
    ASSERT_EQ(stamp.places, placesBefore) << "a row operation keeps the places";
    ASSERT_GT((stamp.number - stamp.places) & 0xffff, 0x8000u);

    const auto currentId = [&song] { return song.getCurrentPattern()->id.get(); };
    EXPECT_EQ(currentId(), ids[0]) << "the selection made before";

    told = 0;
    EXPECT_TRUE(settings.setCurrentPattern(2)) << "the window's selection";
    EXPECT_EQ(currentId(), ids[2]);
    EXPECT_EQ(told, 1);

    processor.setCurrentProgram(0);
    EXPECT_EQ(currentId(), ids[0]) << "a program change";
    EXPECT_EQ(told, 2);

    // A held key plays pattern 0's one step; the chain then moves on to 1.
    juce::AudioBuffer<float> audio(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    for (int block = 0; block < 200 && currentId() == ids[0]; ++block)
    {
        processor.processBlock(audio, midi);
        midi.clear();
    }
    EXPECT_EQ(currentId(), ids[1]) << "the block's chain switch";
    EXPECT_EQ(told, 3);
}
