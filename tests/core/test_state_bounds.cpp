// How large a state the song takes: a hostile or broken one is refused or
// cut down quickly, while the largest song the product itself makes still
// loads and saves back byte for byte.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "support/Sanitizers.h"
#include "tests/core/test_song_ranges.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace
{
// What the sanitizers make of the slowest case below: ThreadSanitizer seven
// times, AddressSanitizer one and a half (CI runs this test in the Debug and
// AddressSanitizer builds only).
#if defined(NUBRIX_THREAD_SANITIZER)
constexpr double slowdown = 7.0;
#elif defined(NUBRIX_SANITIZED)
constexpr double slowdown = 1.5;
#else
constexpr double slowdown = 1.0;
#endif

std::string stateText(const ArpSong& song)
{
    juce::MemoryBlock block;
    song.writeState(block);
    return std::string((const char*) block.getData(), block.getSize());
}

void load(ArpSong& song, const std::string& text) { song.loadState(text.data(), (int) text.size()); }

// The largest song the window can make: every pattern the loader keeps, each
// of 16 rows with every cell set to its widest value, names of the longest
// length the window gives, the trigger grid's 16 triggers with every stored
// note.
void buildLargestSong(ArpSong& song)
{
    std::vector<ArpPattern*> patterns;
    for (int p = 0; p < ArpSong::maxLoadedPatterns; ++p)
    {
        auto* pattern = new ArpPattern(&song);
        pattern->clearUnpublished(true);
        pattern->name.set(juce::String("Bass & <Lead> \"") + juce::String(p).paddedLeft('0', 4) + "\" long named", nullptr);
        pattern->steps = 16;
        pattern->shuffle = 100;
        pattern->gateAdjust = -100;
        pattern->lastCC = 127;
        for (auto& row : pattern->rows)
        {
            for (auto& col : row.cols)
            {
                col.noteIndex = ArpRow::maxNoteIndex;
                col.trans = -ArpRow::maxTranspose;
                col.fixedNote = 127;
            }
            row.vel = ArpRow::maxVelocity;
            row.gate = ArpRow::maxGate;
            row.startOffset = ArpRow::maxStartOffset;
            row.repeat = ArpRow::maxRepeat;
            row.ccs.set({ { 127, 127 } }, nullptr);
        }
        patterns.push_back(pattern);
    }
    song.patterns.setAll(patterns, song.getReclaimer());

    std::vector<ArpTrigger*> triggers;
    for (int t = 0; t < 16; ++t)
    {
        auto* trigger = new ArpTrigger(&song);
        trigger->note = 127 - t;
        trigger->patternId.set(patterns[(size_t) t]->id.get(), nullptr);
        std::vector<int> notes;
        for (int n = 0; n < ArpTrigger::maxHeldNotes; ++n)
            notes.push_back(127 - n);
        trigger->heldNotes.set(notes, nullptr);
        triggers.push_back(trigger);
    }
    song.triggers.setAll(triggers, song.getReclaimer());
    song.name.set("Largest", song.getReclaimer());
}

double secondsToLoad(ArpSong& song, const std::string& text)
{
    const auto start = std::chrono::steady_clock::now();
    load(song, text);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string manyTimes(const std::string& piece, size_t count)
{
    std::string s;
    s.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        s += piece;
    return s;
}

std::string songWith(const std::string& rootAttributes, const std::string& content)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<nubrix-song name=\"Hostile\" " + rootAttributes + ">"
           + content + "</nubrix-song>";
}

std::string distinctAttributes(int count, int from = 0)
{
    std::string s;
    for (int i = from; i < from + count; ++i)
        s += " a" + std::to_string(i) + "=\"1\"";
    return s;
}
} // namespace

TEST(StateBounds, TheLargestSongTheProductMakesLoadsAndSavesTheSame)
{
#if defined(NUBRIX_THREAD_SANITIZER)
    GTEST_SKIP() << "one thread, minutes under the thread sanitizer";
#endif
    AppSettings source;
    buildLargestSong(source.song);
    const auto saved = stateText(source.song);
    ASSERT_LE(saved.size(), ArpSong::maxStateBytes);
    std::printf("largest song's state: %.1f MB\n", (double) saved.size() / 1.0e6);

    AppSettings target;
    const auto seconds = secondsToLoad(target.song, saved);
    std::printf("loaded in %.2f s\n", seconds);

    EXPECT_EQ(target.song.patterns.size(), ArpSong::maxLoadedPatterns);
    EXPECT_EQ(target.song.triggers.size(), 16);
    EXPECT_EQ(target.song.name.get(), "Largest");
    EXPECT_TRUE(stateText(target.song) == saved);
}

TEST(StateBounds, OversizedStatesAreRefusedOrCutQuickly)
{
    // Ten times the slowest case on two loaded cores: the 60 MB of blanks,
    // read whole, took up to 4.4 s in a Debug build (a Release build reads
    // them in about 0.5 s and each other case in under 0.15 s). What this
    // guards against, a reading that goes over the rest of the state again
    // for each piece of it, takes tens of minutes: the ampersands below did
    // before the reader stopped searching for their ";".
    constexpr double secondsAllowed = 50.0 * slowdown;
    const std::string fiftyMegabytes(50u << 20, 'x');
    const std::string longName(ArpSong::maxTextLength * 4, 'n');

    enum Outcome
    {
        refused, // a cleared song
        cut      // the song loads, with what is past the bounds left out
    };

    struct Case
    {
        const char* what;
        std::string state;
        Outcome outcome;
    };

    const Case cases[] = {
        { "200,000 attributes on the root", songWith(distinctAttributes(200000), "<pattern/>"), refused },
        { "200,000 distinct attribute names over many elements",
          songWith("", [] {
              std::string s;
              for (int i = 0; i < 200000; i += 10)
                  s += "<pattern" + distinctAttributes(10, i) + "/>";
              return s;
          }()),
          refused },
        { "five million attributes", songWith("", manyTimes("<r" + manyTimes(" no=\"1\"", 10) + "/>", 500000)), refused },
        { "50 MB of text in a pattern", songWith("", "<pattern>" + fiftyMegabytes + "</pattern>"), refused },
        { "50 MB of references in a pattern", songWith("", "<pattern>" + manyTimes("&amp;&#65;", 5u << 20) + "</pattern>"),
          refused },
        { "50 MB in a comment", songWith("", "<pattern/><!--" + fiftyMegabytes + "-->"), refused },
        // Each "&" once searched all that followed it for its ";".
        { "60,000 ampersands and no semicolon before 50 MB of blanks",
          songWith("", "<pattern>" + std::string(60000, '&') + std::string(50u << 20, ' ') + "</pattern>"), refused },
        { "a 50 MB pattern name", songWith("", "<pattern name=\"" + fiftyMegabytes + "\"/>"), refused },
        { "more bytes than any song", songWith("", "<pattern/>" + std::string(ArpSong::maxStateBytes, ' ')), refused },
        { "two million rows", songWith("", "<pattern>" + manyTimes("<row/>", 2000000) + "</pattern>"), refused },
        { "60 MB of blanks between the elements",
          songWith("", "<pattern steps=\"5\">" + std::string(60u << 20, ' ') + "</pattern>"), cut },
        { "a name longer than a name can be", songWith("", "<pattern name=\"" + longName + "\"/>"), cut },
        { "100,000 patterns", songWith("", manyTimes("<pattern steps=\"3\"/>", 100000)), cut },
        { "100,000 triggers", songWith("", "<pattern/>" + manyTimes("<trigger note=\"5\"/>", 100000)), cut },
        { "1,000 stored notes and controllers",
          songWith("", "<pattern><row no=\"2\">" + manyTimes("<cc cc=\"1\" value=\"2\"/>", 1000) + "</row></pattern>"
                           + "<trigger note=\"1\">" + manyTimes("<heldNote note=\"60\"/>", 1000) + "</trigger>"),
          cut },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        AppSettings settings;
        auto& song = settings.song;
        const auto seconds = secondsToLoad(song, c.state);
        std::printf("%-55s %.3f s\n", c.what, seconds);
        EXPECT_LT(seconds, secondsAllowed);

        // Usable either way: in range, and it saves and loads back the same.
        EXPECT_EQ(nubrix::test::findValueOutOfRange(song), "");
        const auto saved = stateText(song);
        AppSettings again;
        load(again.song, saved);
        EXPECT_TRUE(stateText(again.song) == saved);

        if (c.outcome == refused)
        {
            EXPECT_EQ(song.patterns.size(), 1);
            EXPECT_NE(song.name.get(), "Hostile");
            continue;
        }

        EXPECT_EQ(song.name.get(), "Hostile");
        EXPECT_LE(song.patterns.size(), ArpSong::maxLoadedPatterns);
        EXPECT_LE(song.triggers.size(), ArpSong::maxLoadedTriggers);
        for (const auto* pattern : song.patterns.view())
            EXPECT_LE(pattern->name.get().length(), ArpSong::maxTextLength);
        EXPECT_LT(saved.size(), 2u << 20);
    }
}

TEST(StateBounds, LongTextsAreCutWhenSavedToo)
{
    // A name that never came through a load (a host's program name, a future
    // rename) is saved cut to the length a load keeps.
    AppSettings settings;
    auto& song = settings.song;
    song.patterns[0]->name.set(juce::String::repeatedString("ab", ArpSong::maxTextLength), &settings.reclaimer);
    song.name.set(juce::String::repeatedString("c", 10 * ArpSong::maxTextLength), &settings.reclaimer);

    const auto saved = stateText(song);
    EXPECT_NE(saved.find(std::string((size_t) ArpSong::maxTextLength, 'c')), std::string::npos);
    EXPECT_EQ(saved.find(std::string((size_t) ArpSong::maxTextLength + 1, 'c')), std::string::npos);

    AppSettings again;
    load(again.song, saved);
    EXPECT_EQ(again.song.patterns[0]->name.get(), song.patterns[0]->name.get().substring(0, ArpSong::maxTextLength));
    EXPECT_EQ(again.song.name.get().length(), ArpSong::maxTextLength);
    EXPECT_TRUE(stateText(again.song) == saved);
}
