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

// A text of `length` characters that each take the writer's widest form, a
// ten-byte reference ("&#1048576;"), distinct for each `tag`.
juce::String widestText(int length, int tag)
{
    juce::String t;
    for (int i = 0; i < length; ++i)
        t += juce::String::charToString((juce::juce_wchar) (0x100000 + (i < 3 ? (tag >> (4 * i)) & 0xf : 0)));
    return t;
}

// A pattern with every value the state holds at its widest.
void makeWidest(ArpPattern& pattern, int tag)
{
    pattern.id.set(widestText(ArpSong::maxTextLength, tag), nullptr);
    pattern.name.set(widestText(ArpSong::maxTextLength, tag), nullptr);
    pattern.steps = 16;
    pattern.noteNotFound = 4;
    pattern.notePriority = 3;
    pattern.shuffle = 100;
    pattern.gateAdjust = -100;
    pattern.lastCC = 127;
    for (auto& row : pattern.rows)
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
        row.ccs.set(std::vector<ArpRowCC>((size_t) ArpSong::maxCCsPerRow, ArpRowCC { 127, 127 }), nullptr);
    }
}

void makeWidest(ArpTrigger& trigger, int tag)
{
    trigger.note = 127;
    trigger.patternId.set(widestText(ArpSong::maxTextLength, tag), nullptr);
    trigger.heldNotes.set(std::vector<int>((size_t) ArpTrigger::maxHeldNotes, 127), nullptr);
}

// A song of `patterns` and `triggers` at their widest, its own values too.
void buildWidestSong(ArpSong& song, int patterns, int triggers)
{
    std::vector<ArpPattern*> list;
    for (int p = 0; p < patterns; ++p)
    {
        auto* pattern = new ArpPattern(&song);
        pattern->clearUnpublished(true);
        makeWidest(*pattern, p);
        list.push_back(pattern);
    }
    song.patterns.setAll(list, song.getReclaimer());

    std::vector<ArpTrigger*> triggerList;
    for (int t = 0; t < triggers; ++t)
    {
        auto* trigger = new ArpTrigger(&song);
        makeWidest(*trigger, t);
        triggerList.push_back(trigger);
    }
    song.triggers.setAll(triggerList, song.getReclaimer());

    song.id.set(widestText(ArpSong::maxTextLength, 1), song.getReclaimer());
    song.name.set(widestText(ArpSong::maxTextLength, 2), song.getReclaimer());
    song.bpm = 100.0 + 1.0 / 3.0;
    song.speed = 0.75f;
    song.globalGateAdjust = -100;
    song.globalShuffle = 100;
    song.windowWidth = ArpSong::maxWindowSize;
    song.windowHeight = ArpSong::maxWindowSize;
    song.offlineDelaySteps = ArpSong::maxOfflineDelay;
    song.startPos = -1;
}

// Bytes, elements and attributes of the state of such a song.
ArpSong::StateSize widestState(int patterns, int triggers)
{
    AppSettings settings;
    buildWidestSong(settings.song, patterns, triggers);
    const auto text = stateText(settings.song);
    ArpSong::StateSize size { text.size(), 0, 0 };
    // Past the declaration, as the reader counts them.
    for (size_t i = text.find("?>"); i + 1 < text.size(); ++i)
    {
        if (text[i] == '<' && text[i + 1] != '/' && text[i + 1] != '?')
            ++size.elements;
        if (text[i] == '=' && text[i + 1] == '"')
            ++size.attributes;
    }
    return size;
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

// The figures the window's bound on patterns is built on are what the writer
// writes: a pattern and a trigger at their widest, and the document around
// them.
TEST(StateBounds, TheWidestPatternTriggerAndSongAreWhatTheBoundsSay)
{
    const auto one = widestState(1, 0);
    const auto two = widestState(2, 0);
    const auto withTrigger = widestState(1, 1);
    const auto less = [](size_t a, size_t b) { return a - b; };
    const ArpSong::StateSize pattern { less(two.bytes, one.bytes), less(two.elements, one.elements),
                                       less(two.attributes, one.attributes) };
    const ArpSong::StateSize trigger { less(withTrigger.bytes, one.bytes), less(withTrigger.elements, one.elements),
                                       less(withTrigger.attributes, one.attributes) };
    const ArpSong::StateSize frame { less(one.bytes, pattern.bytes), less(one.elements, pattern.elements),
                                     less(one.attributes, pattern.attributes) };
    std::printf("widest pattern %zu bytes, %zu elements, %zu attributes; trigger %zu, %zu, %zu; "
                "document around them %zu, %zu, %zu\n",
                pattern.bytes, pattern.elements, pattern.attributes, trigger.bytes, trigger.elements,
                trigger.attributes, frame.bytes, frame.elements, frame.attributes);

    EXPECT_EQ(pattern.bytes, ArpSong::maxPatternState.bytes);
    EXPECT_EQ(pattern.elements, ArpSong::maxPatternState.elements);
    EXPECT_EQ(pattern.attributes, ArpSong::maxPatternState.attributes);
    EXPECT_EQ(trigger.bytes, ArpSong::maxTriggerState.bytes);
    EXPECT_EQ(trigger.elements, ArpSong::maxTriggerState.elements);
    EXPECT_EQ(trigger.attributes, ArpSong::maxTriggerState.attributes);
    // Room for a current index of four digits.
    EXPECT_LE(frame.bytes + 3, ArpSong::maxSongFrame.bytes);
    EXPECT_GT(frame.bytes + 64, ArpSong::maxSongFrame.bytes);
    EXPECT_EQ(frame.elements, ArpSong::maxSongFrame.elements);
    EXPECT_EQ(frame.attributes, ArpSong::maxSongFrame.attributes);
    EXPECT_EQ(widestState(3, 5).bytes, frame.bytes + 3 * pattern.bytes + 5 * trigger.bytes);

    // A pattern as full as the grid makes it: every cell, all 128
    // controllers a row, the longest name the window gives.
    AppSettings settings;
    auto& p = *settings.song.patterns[0];
    makeWidest(p, 0);
    p.id.set(juce::Uuid().toDashedString(), &settings.reclaimer);
    p.name.set(juce::String::repeatedString("n", 30), &settings.reclaimer);
    for (auto& row : p.rows)
    {
        std::vector<ArpRowCC> ccs;
        for (int cc = 0; cc < 128; ++cc)
            ccs.push_back({ cc, 127 });
        row.ccs.set(ccs, &settings.reclaimer);
        for (auto& col : row.cols)
            col.fixedNote = -1;
    }
    const auto gridFull = stateText(settings.song).size() - stateText(AppSettings().song).size();
    std::printf("a pattern filled in the grid: about %zu bytes\n", gridFull);
    EXPECT_LT(gridFull, ArpSong::maxPatternState.bytes);
}

// The largest song the window can make: as many patterns as its commands
// allow beside the trigger grid's 16 triggers, every one at its widest.
TEST(StateBounds, TheLargestSongTheProductMakesLoadsAndSavesTheSame)
{
#if defined(NUBRIX_THREAD_SANITIZER)
    GTEST_SKIP() << "one thread, minutes under the thread sanitizer";
#endif
    const int patterns = ArpSong::maxWindowPatterns(ArpSong::maxWindowTriggers);
    std::printf("the window's bound: %d patterns\n", patterns);
    ASSERT_GT(patterns, 400);

    AppSettings source;
    buildWidestSong(source.song, patterns, ArpSong::maxWindowTriggers);
    source.engine.currentPattern = patterns - 1;
    const auto saved = stateText(source.song);
    ASSERT_LE(saved.size(), ArpSong::maxStateBytes);
    std::printf("largest song's state: %zu bytes (%.1f MB)\n", saved.size(), (double) saved.size() / 1.0e6);

    AppSettings target;
    const auto seconds = secondsToLoad(target.song, saved);
    std::printf("loaded in %.2f s\n", seconds);

    EXPECT_EQ(target.song.patterns.size(), patterns);
    EXPECT_EQ(target.song.triggers.size(), ArpSong::maxWindowTriggers);
    EXPECT_EQ(target.song.getCurrentPatternIndex(), patterns - 1);
    EXPECT_TRUE(nubrix::test::describeSong(target.song) == nubrix::test::describeSong(source.song));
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
