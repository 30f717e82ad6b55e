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
