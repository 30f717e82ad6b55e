/*
 * Checks the song's XML state format from both ends: the exact text the writer produces, which
 * values survive a save and reload, how the reader treats odd or out-of-range input, and how it
 * handles corrupt, truncated and hostile documents. The fixture owns an AppSettings whose song is
 * the model under test, and its helpers turn a song into raw state bytes with writeState and feed
 * bytes back with loadState. Most tests follow one of two paths. One builds or loads a song, saves
 * it, loads the bytes into a fresh AppSettings and compares the describeSong text and the saved
 * bytes. The other loads hand-written or damaged text and asks findValueOutOfRange for an empty
 * answer, meaning every model value ended in range.
 */
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "tests/core/test_song_ranges.h"

#include <BinaryData.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace
{
// Each test gets a fresh AppSettings, so its song starts with one pattern and one trigger, and
// tests index pattern(0) and trigger(0) without adding them.
struct SongXml : ::testing::Test
{
    AppSettings settings;
    // Declared after settings, so the reference binds to a song that is already constructed and
    // lives exactly as long as the fixture.
    ArpSong& song = settings.song;

    // Static so it can also save the song of a second AppSettings made inside a test.
    static juce::MemoryBlock stateOf(const ArpSong& s)
    {
        juce::MemoryBlock block;
        s.writeState(block);
        return block;
    }

    // Builds the string from the block's size rather than a terminator, so nul bytes and the exact
    // byte count take part in comparisons.
    static std::string text(const juce::MemoryBlock& block) { return std::string((const char*) block.getData(), block.getSize()); }

    // The size goes in explicitly, so documents holding nul bytes or cut mid-character reach
    // loadState whole.
    void load(const std::string& document) { song.loadState(document.data(), (int) document.size()); }

    // A song document with the given root attributes and content.
    static std::string doc(const std::string& rootAttributes, const std::string& content = "")
    {
        // The root attributes are pasted in verbatim, so callers supply their own quoting and
        // spacing, and an empty string gives a bare root tag.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nubrix-song " + rootAttributes + ">" + content + "</nubrix-song>";
    }

    // No bounds check: a test must already know the list holds index i.
    ArpPattern& pattern(int i) { return *song.patterns[i]; }
    ArpTrigger& trigger(int i) { return *song.triggers[i]; }

    // The pattern is cleared before it joins the list, and the list takes it together with the
    // settings' reclaimer.
    void addPattern()
    {
        auto* p = new ArpPattern(&song);
        p->clear(true);
        song.patterns.add(p, &settings.reclaimer);
    }

    // A song that sets every field the format carries to something other than
    // its default.
    void buildFullSong()
    {
        song.id.set("3f1c8a8e-0d7e-4c1b-9a51-2f4ab1d0c9e7", nullptr);
        // Holds a two-byte UTF-8 character, an ampersand, angle brackets, double quotes and a CR
        // LF pair, so every kind of escaping has to come back unchanged.
        song.name.set(juce::CharPointer_UTF8("Caf\xc3\xa9 & <Friends> \"quoted\"\r\nline"), nullptr);
        song.bpm = 123.45;
        song.speed = 0.75f;
        song.holdMode = true;
        song.globalPatternSettings = false;
        song.globalMoveLeft = false;
        song.globalNotePriority = 2;
        song.globalNoteNotFound = 4;
        song.globalGateAdjust = -30;
        song.globalShuffle = 40;
        song.windowWidth = 1095;
        song.windowHeight = 795;
        song.offlineDelaySteps = 50;
        song.startPos = -1;

        // The song starts with one pattern, so these two calls make three, and pattern(2) below is
        // valid.
        addPattern();
        addPattern();
        auto& a = pattern(0);
        a.name.set("Lead", nullptr);
        a.steps = 12;
        a.moveLeftWhenNoteReleased = false;
        a.noteNotFound = 3;
        a.notePriority = 2;
        a.shuffle = 22;
        a.gateAdjust = 15;
        a.adjustNoteLengthForOffsets = false;
        a.lastCC = 74;

        auto& r0 = a.rows[0];
        r0.cols[0].noteIndex = 3;
        r0.cols[0].trans = -5;
        // The clamping test expects 99+99 as the largest cell display, so this column sits at the
        // upper bound of both fields.
        r0.cols[7].noteIndex = 99;
        r0.cols[7].trans = 99;
        r0.cols[4].fixedNote = 60; // a fixed note alone still saves its column
        // Velocity 0, gate 1600, start offset 67 and repeat 3 are the bounds the clamping test
        // expects, so the row tests both ends of the ranges.
        r0.vel = 0;
        r0.gate = 1600;
        r0.startOffset = 67;
        r0.repeat = 3;

        a.rows[5].ccs.set({ { 74, 0 }, { 1, 127 }, { 74, 5 } }, nullptr); // controllers only, a duplicate too
        // 127 is the highest velocity the reader keeps.
        a.rows[15].vel = 127;

        auto& b = pattern(1);
        b.chainAfterPreviousPattern = true;
        // An empty name must stay empty rather than pick up a default on load.
        b.name.set("", nullptr);
        // A gate of 1 is the smallest value the clamp test allows.
        b.rows[1].gate = 1;

        auto& c = pattern(2);
        // One step is the lowest count the reader accepts.
        c.steps = 1;

        // The song's starting trigger is expected to be the blank one (note -1), and it is reused
        // here. ASSERT_NE returns only from this helper, so the calling test carries on after a
        // failure.
        auto* t1 = trigger(0).note.get() == -1 ? &trigger(0) : nullptr;
        ASSERT_NE(t1, nullptr);
        t1->note = 0;
        // Links the trigger to pattern b by id, so the round trip must keep that link.
        t1->patternId.set(b.id.get(), nullptr);
        t1->heldNotes.set({ 60, 64, 67 }, nullptr);

        auto* t2 = new ArpTrigger(&song);
        // 127 is the highest note, which stresses the upper bound of the trigger key.
        t2->note = 127;
        song.triggers.add(t2, nullptr);

        // Keeps the default note while holding stored notes, so it is not blank and must still be
        // written.
        auto* t3 = new ArpTrigger(&song); // no key, only stored notes
        t3->heldNotes.set({ 0 }, nullptr);
        song.triggers.add(t3, nullptr);

        // Selects the last of the three patterns, so currentPattern is written with a value other
        // than 0.
        settings.setCurrentPattern(2);
    }

    // Every field the format carries, as text, for comparing two songs.
    static juce::String describe(const ArpSong& s) { return nubrix::test::describeSong(s); }
};

//==============================================================================
// Writing

TEST_F(SongXml, SmallSongHasTheExactText)
{
    song.id.set("song-1", nullptr);
    song.name.set("Small & <Golden>", nullptr);
    song.bpm = 123.45;
    song.speed = 0.75f;
    song.holdMode = true;
    song.windowWidth = 800;
    song.windowHeight = 600;

    auto& p = pattern(0);
    p.id.set("pat-1", nullptr);
    p.name.set("Lead", nullptr);
    p.steps = 8;
    p.shuffle = 30;
    p.lastCC = 74;
    p.rows[0].cols[0].noteIndex = 3;
    p.rows[0].cols[0].trans = -5;
    p.rows[0].vel = 90;
    p.rows[2].ccs.set({ { 74, 64 } }, nullptr);
    p.rows[15].gate = 150;
    p.rows[15].startOffset = 10;
    p.rows[15].repeat = 2;
    p.rows[15].cols[7].fixedNote = 60;

    trigger(0).note = 0;
    trigger(0).patternId.set("pat-1", nullptr);
    trigger(0).heldNotes.set({ 60, 64, 67 }, nullptr);
    // A trigger appended after the used one stays blank, and the expected text below has no
    // element for it.
    song.triggers.add(new ArpTrigger(&song), nullptr); // blank: not written

    // The expected text uses CR LF endings, a blank line after the declaration, and wrapped
    // attributes aligned under the first one. Root and pattern attributes are written even at
    // their defaults (offlineDelaySteps 25, startPos 2), but a row is written only when it differs
    // from default, and then only with the attributes and columns that differ.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<nubrix-song version=\"1.0.0\" id=\"song-1\" name=\"Small &amp; &lt;Golden&gt;\"\r\n"
        "             bpm=\"123.45\" speed=\"0.75\" holdMode=\"1\" globalPatternSettings=\"1\"\r\n"
        "             globalMoveLeft=\"1\" globalNotePriority=\"1\" globalNoteNotFound=\"1\"\r\n"
        "             globalGateAdjust=\"0\" globalShuffle=\"0\" windowWidth=\"800\" windowHeight=\"600\"\r\n"
        "             offlineDelaySteps=\"25\" startPos=\"2\" currentPattern=\"0\">\r\n"
        "  <pattern id=\"pat-1\" name=\"Lead\" steps=\"8\" moveLeftWhenNoteReleased=\"1\"\r\n"
        "           noteNotFound=\"1\" notePriority=\"1\" shuffle=\"30\" gateAdjust=\"0\"\r\n"
        "           adjustNoteLengthForOffsets=\"1\" chainAfterPreviousPattern=\"0\"\r\n"
        "           lastCC=\"74\">\r\n"
        "    <row no=\"0\" vel=\"90\">\r\n"
        "      <col no=\"0\" note=\"3\" trans=\"-5\"/>\r\n"
        "    </row>\r\n"
        "    <row no=\"2\">\r\n"
        "      <cc cc=\"74\" value=\"64\"/>\r\n"
        "    </row>\r\n"
        "    <row no=\"15\" gate=\"150\" startOffset=\"10\" repeat=\"2\">\r\n"
        "      <col no=\"7\" fixedNote=\"60\"/>\r\n"
        "    </row>\r\n"
        "  </pattern>\r\n"
        "  <trigger note=\"0\" patternId=\"pat-1\">\r\n"
        "    <heldNote note=\"60\"/>\r\n"
        "    <heldNote note=\"64\"/>\r\n"
        "    <heldNote note=\"67\"/>\r\n"
        "  </trigger>\r\n"
        "</nubrix-song>\r\n";

    const auto state = stateOf(song);
    EXPECT_EQ(text(state), expected);
    // getXmlText must produce the very same text as writeState.
    EXPECT_EQ(song.getXmlText().toStdString(), expected);
}

TEST_F(SongXml, DefaultRowsAndBlankTriggersAreNotWritten)
{
    // In a fresh song every row is at its default and the only trigger is blank, so the pattern is
    // the root's one child and has no children of its own.
    const auto xml = song.getXml();
    ASSERT_EQ(xml->getNumChildElements(), 1);
    EXPECT_EQ(xml->getChildElement(0)->getTagName(), "pattern");
    EXPECT_EQ(xml->getChildElement(0)->getNumChildElements(), 0);

    const auto& row = pattern(0).rows[3];
    // Default rows and cells return no element at all rather than an empty one, which is how the
    // writer leaves them out.
    EXPECT_EQ(row.getXml(3), nullptr);
    EXPECT_EQ(row.cols[0].getXml(0), nullptr);
}

// Each case pairs a bpm with the text the writer must produce: the fewest digits that read back as
// the same double, with whole numbers keeping ".0". The value just above 120.3 needs 17
// significant digits to stay distinct from 120.3.
TEST_F(SongXml, RealNumbersUseTheShortestExactText)
{
    const struct
    {
        double bpm;
        const char* text;
    } cases[] = { { 130.0, "130.0" }, { 123.45, "123.45" }, { 1.0, "1.0" }, { 99.999, "99.999" },
                    { std::nextafter(120.3, 200.0), "120.30000000000001" } };

    for (const auto& c : cases)
    {
        song.bpm = c.bpm;
        EXPECT_EQ(song.getXml()->getStringAttribute("bpm"), c.text);

        const auto saved = stateOf(song);
        AppSettings other;
        other.song.loadState(saved.getData(), (int) saved.getSize());
        // Exact equality, not a tolerance: the printed text must parse back to the identical
        // double.
        EXPECT_EQ(other.song.bpm.get(), c.bpm) << c.text;
    }

    for (const float speed : { 0.5f, 0.75f, 1.0f, 2.0f })
    {
        song.speed = speed;
        // Speed is a float and follows the same shortest-text rule, with whole values again
        // written with ".0".
        EXPECT_EQ(song.getXml()->getStringAttribute("speed"), speed == 0.5f ? "0.5" : speed == 0.75f ? "0.75" : speed == 1.0f ? "1.0" : "2.0");
    }
}

//==============================================================================
// Round trips

TEST_F(SongXml, EveryFeatureSurvivesARoundTripByteForByte)
{
    buildFullSong();
    const auto first = stateOf(song);
    const auto before = describe(song);

    AppSettings other;
    other.song.loadState(first.getData(), (int) first.getSize());

    // Loading drops nothing and appends one blank trigger at the end of the list, which
    // describeSong shows as "T-1|".
    EXPECT_EQ(describe(other.song), before + "T-1|\n"); // plus the blank trigger loading adds
    EXPECT_EQ(text(stateOf(other.song)), text(first));
    // findValueOutOfRange returns an empty string when every field of the loaded song is within
    // its range.
    EXPECT_EQ(nubrix::test::findValueOutOfRange(other.song), "");
}

TEST_F(SongXml, SavingALoadedSongGivesTheSameBytes)
{
    buildFullSong();
    const auto first = stateOf(song);

    // Loading into the same song (as a host restoring its own state does).
    song.loadState(first.getData(), (int) first.getSize());
    // Loading over a song that already has three patterns and several triggers must replace them,
    // not merge with them.
    EXPECT_EQ(text(stateOf(song)), text(first));
}

TEST_F(SongXml, AbsentRowsLoadAtTheVelocityTheWriterAssumed)
{
    // The writer leaves out rows at velocity 100; with another default
    // velocity a loaded pattern must still give those rows 100.
    settings.defaultVelocity = 96;
    // The pattern added here takes the changed default, so its rows are at 96 and differ from the
    // 100 the writer omits.
    addPattern(); // rows at 96 are written with their velocity
    // Row 0 of the new pattern goes to 100, so it is omitted when saved and has to come back from
    // the reader's assumption.
    pattern(1).rows[0].vel = 100;

    const auto first = stateOf(song);
    song.loadState(first.getData(), (int) first.getSize());

    // The first pattern was made before the default changed, so its rows stay at 100 and are all
    // omitted.
    EXPECT_EQ(pattern(0).rows[0].vel.get(), 100);
    EXPECT_EQ(pattern(1).rows[0].vel.get(), 100);
    // A row at 96 was written with its velocity and loads back with it.
    EXPECT_EQ(pattern(1).rows[1].vel.get(), 96);
    EXPECT_EQ(text(stateOf(song)), text(first));
}

//==============================================================================
// Reading rules

TEST_F(SongXml, ReadingRules)
{
    // The document mixes attribute spellings: boolean text such as "true", noteIndex and noteAdd
    // next to note and trans, an unknown child tag inside a pattern, a held note of -1 and a
    // trigger child that is not heldNote.
    load(doc("speed=\"1.5\" bpm=\"130.0\"",
             "<pattern name=\"p\" adjustNoteLengthForOffsets=\"true\" moveLeftWhenNoteReleased=\"true\">"
             "<row no=\"1\"><col no=\"0\" noteIndex=\"3\" noteAdd=\"7\"/>"
             "<col no=\"1\" note=\"4\" noteIndex=\"9\" trans=\"2\" noteAdd=\"9\"/></row>"
             "<anything no=\"2\" vel=\"64\"/></pattern>"
             "<trigger patternId=\"x\"><heldNote note=\"-1\"/><heldNote note=\"62\"/><other/></trigger>"));

    // A speed of 1.5 is expected to load as 1.0.
    EXPECT_FLOAT_EQ(song.speed.get(), 1.0f);
    EXPECT_DOUBLE_EQ(song.bpm.get(), 130.0);
    EXPECT_FALSE(song.globalPatternSettings.get()); // a missing attribute reads off
    EXPECT_EQ(song.name.get(), "");
    EXPECT_EQ(song.id.get(), "");

    auto& p = pattern(0);
    EXPECT_FALSE(p.adjustNoteLengthForOffsets.get()); // only the integer 1 is on
    EXPECT_TRUE(p.moveLeftWhenNoteReleased.get());
    // noteIndex and noteAdd alone give the cell "3+7". In the next cell note and trans are present
    // too and win over noteIndex 9 and noteAdd 9, giving "4+2".
    EXPECT_EQ(p.rows[1].cols[0].getDisplay(), "3+7");
    EXPECT_EQ(p.rows[1].cols[1].getDisplay(), "4+2");
    EXPECT_EQ(p.rows[2].vel.get(), 64); // any child of a pattern is a row

    auto& t = trigger(0);
    // The trigger has no note attribute and reads as note 0, which also keeps it from being blank.
    EXPECT_EQ(t.note.get(), 0);
    EXPECT_EQ(t.patternId.get(), "x");
    // The held note -1 is dropped, and the child with no note attribute reads as note 0, in
    // document order after 62.
    EXPECT_EQ(t.heldNotes.toVector(), std::vector<int>({ 62, 0 })); // <other/> is a stored note too
    // A blank trigger is appended after the loaded one.
    EXPECT_TRUE(trigger(1).isBlank());
}

// Triggers, gestures and undo find a pattern by its id; a file written by
// hand or by another program may leave ids out, empty or repeated.
TEST_F(SongXml, EveryLoadedPatternGetsAnIdOfItsOwnAndTriggersKeepTheirPattern)
{
    struct Trigger
    {
        const char* patternId;
        // The expected selection is a pattern name from A to D, or "-" for no pattern.
        const char* selects; // the name of the pattern it selects
    };
    // Patterns A, B, C and D with these ids ("-": none given). Kept: the id
    // each has after the load, "*" for a fresh one.
    const struct
    {
        // Duplicate ids are found without regard to letter case: the first pattern keeps its id
        // and later copies get fresh ones. Trigger ids also match in any case, so "PAT" and "pat"
        // both select A. An empty trigger id selects nothing, and "gone", which matches no id, is
        // expected to select A.
        const char* name;
        std::vector<const char*> ids, kept;
        std::vector<Trigger> triggers;
    } cases[] = {
        { "repeated", { "x", "x", "y", "x" }, { "x", "*", "y", "*" }, { { "x", "A" }, { "y", "C" } } },
        { "repeated in another letter case", { "Pat", "pAT", "PAT", "q" }, { "Pat", "*", "*", "q" },
          { { "PAT", "A" }, { "pat", "A" }, { "Q", "D" } } },
        { "empty", { "", "", "", "" }, { "*", "*", "*", "*" }, { { "", "-" } } },
        { "missing", { "-", "-", "k", "-" }, { "*", "*", "k", "*" }, { { "K", "C" } } },
        { "mixed", { "", "b", "-", "B" }, { "*", "b", "*", "*" }, { { "B", "B" }, { "gone", "A" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string content;
        for (size_t i = 0; i < c.ids.size(); ++i)
        {
            // Patterns are named A, B, C and so on by their position, so a trigger's selection can
            // be checked by name after their ids change.
            content += "<pattern name=\"" + std::string(1, (char) ('A' + i)) + "\"";
            // "-" in the table means the id attribute is left out entirely, as opposed to given
            // empty.
            if (std::string(c.ids[i]) != "-")
                content += std::string(" id=\"") + c.ids[i] + "\"";
            content += "/>";
        }
        for (size_t t = 0; t < c.triggers.size(); ++t)
            content += "<trigger note=\"" + std::to_string(60 + t) + "\" patternId=\"" + c.triggers[t].patternId
                       + "\"/>";
        load(doc("", content));

        // For the song model, being in range includes pattern ids being distinct and non-empty.
        EXPECT_EQ(nubrix::test::findValueOutOfRange(song), "") << "ids distinct and not empty";
        ASSERT_EQ(song.patterns.size(), (int) c.ids.size());
        for (int i = 0; i < song.patterns.size(); ++i)
        {
            const auto id = pattern(i).id.get();
            EXPECT_EQ(pattern(i).name.get(), juce::String::charToString((juce::juce_wchar) ('A' + i)));
            if (juce::String(c.kept[(size_t) i]) == "*")
                EXPECT_EQ(juce::Uuid(id).toDashedString(), id) << "pattern " << i << ", made as a new pattern's";
            else
                EXPECT_EQ(id, c.kept[(size_t) i]) << "pattern " << i;
        }
        for (size_t t = 0; t < c.triggers.size(); ++t)
        {
            // getPatternIndex returns a negative index when the trigger selects no pattern, shown
            // here as "-".
            const int index = trigger((int) t).getPatternIndex();
            EXPECT_EQ(index < 0 ? juce::String("-") : pattern(index).name.get(), c.triggers[t].selects)
                << "trigger " << t;
        }

        // Saved with these ids, it loads back with them.
        const auto loaded = describe(song);
        const auto saved = stateOf(song);
        song.loadState(saved.getData(), (int) saved.getSize());
        EXPECT_EQ(describe(song), loaded);
        EXPECT_EQ(text(stateOf(song)), text(saved));
    }
}

// Each case pairs the steps text with the count it must load as. Leading space and a plus sign are
// skipped and reading stops at the first non-digit, so " 12abc" gives 12 and "3.9" gives 3. Text
// with no leading digits, an empty value and "-3" all end at 1, the lowest count, and the
// overflowing number ends at 16, the highest.
TEST_F(SongXml, IntegersReadFromTheStartOfTheirText)
{
    const struct
    {
        const char* text;
        int steps;
    } cases[] = { { " 12abc", 12 }, { "+7", 7 }, { "x9", 1 }, { "", 1 }, { "-3", 1 }, { "3.9", 3 }, { "99999999999999999999", 16 } };

    for (const auto& c : cases)
    {
        load(doc("", std::string("<pattern steps=\"") + c.text + "\"/>"));
        EXPECT_EQ(pattern(0).steps.get(), c.steps) << c.text;
    }
}

// Fifteen used triggers plus the blank one make 16. With 16 used triggers no blank is added and
// the list stays at 16.
TEST_F(SongXml, BlankTriggerIsRecreatedUpTo15Triggers)
{
    std::string triggers;
    for (int i = 0; i < 15; ++i)
        triggers += "<trigger note=\"" + std::to_string(i) + "\"/>";

    load(doc("", triggers));
    EXPECT_EQ(song.triggers.size(), 16);
    EXPECT_TRUE(trigger(15).isBlank());

    load(doc("", triggers + "<trigger note=\"15\"/>"));
    EXPECT_EQ(song.triggers.size(), 16);
    EXPECT_FALSE(trigger(15).isBlank());

    // Blank triggers read from a state hold nothing and are never written:
    // the list keeps exactly one blank, at its end.
    load("<nubrix-song><trigger note=\"-1\"/><trigger/><trigger note=\"-1\"><heldNote note=\"-4\"/></trigger>"
         "</nubrix-song>");
    ASSERT_EQ(song.triggers.size(), 2);
    EXPECT_EQ(trigger(0).note.get(), 0);
    EXPECT_TRUE(trigger(1).isBlank());

    // The blanks before and among the triggers are dropped, leaving 16 used triggers with keys 0
    // to 15 and no room for a trailing blank.
    load(doc("", "<trigger note=\"-1\"/>" + triggers + "<trigger note=\"-1\"/><trigger note=\"15\"/>"));
    EXPECT_EQ(song.triggers.size(), 16);
    EXPECT_EQ(trigger(0).note.get(), 0);
    EXPECT_EQ(trigger(15).note.get(), 15);
}

TEST_F(SongXml, CurrentPatternIsAppliedLast)
{
    const std::string three = "<pattern/><pattern/><pattern name=\"third\"/>";

    load(doc("currentPattern=\"2\"", three));
    // The current pattern is applied after the patterns are read, so index 2 finds the third
    // pattern rather than being clamped against an emptier list.
    EXPECT_EQ(settings.engine.currentPattern.get(), 2);
    EXPECT_EQ(song.getCurrentPattern()->name.get(), "third");

    load(doc("currentPattern=\"5\"", three));
    // An index past the end is kept as given, while getCurrentPattern falls back to the first
    // pattern.
    EXPECT_EQ(settings.engine.currentPattern.get(), 5);
    EXPECT_EQ(song.getCurrentPattern(), &pattern(0));

    // A negative index leaves the first pattern that the clearing selected.
    settings.setCurrentPattern(2);
    load(doc("currentPattern=\"-1\"", three));
    EXPECT_EQ(settings.engine.currentPattern.get(), 0);
}

TEST_F(SongXml, LoadingAnnouncesTheNewPatternEvenAtTheSameIndex)
{
    int calls = 0;
    settings.onPatternChanged = [&] { ++calls; };
    // Raising and then consuming option 0 is expected to leave the refresh flags clear before the
    // load, so the checks below see only what the load raised.
    settings.refreshOptions.raise(0);
    settings.refreshOptions.consume(0);

    // The current pattern was already 0, and the load must still count as a change because pattern
    // 0 is now a different object with 4 steps.
    load(doc("currentPattern=\"0\"", "<pattern steps=\"4\"/>"));

    // The host parameters and the window must learn about pattern 0's steps.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(settings.refreshOptions.currentPatternChanged.load());
    EXPECT_TRUE(settings.refreshOptions.patternListChanged.load());
    EXPECT_TRUE(settings.refreshOptions.isRaised(RefreshUIOptions::PatternGrid));

    settings.refreshOptions.patternListChanged = false;
    // Each load counts as exactly one pattern change, so the count moves from 1 to 2.
    load(doc("currentPattern=\"1\"", "<pattern/><pattern/>"));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(settings.refreshOptions.patternListChanged.load());
}

TEST_F(SongXml, OutOfRangeValuesAreClampedWhenLoaded)
{
    // Every attribute here lies outside its range, and the checks below give the bound each one is
    // pulled to. Row 16 and column 8 lie past the last row and column, and the reader is expected
    // not to store them.
    load(doc("bpm=\"1e9\" speed=\"nan\" globalNotePriority=\"9\" globalNoteNotFound=\"0\" globalShuffle=\"500\" "
             "globalGateAdjust=\"-300\" windowWidth=\"-5\" windowHeight=\"99999999\" offlineDelaySteps=\"99999\" "
             "startPos=\"-7\"",
             "<pattern steps=\"0\" notePriority=\"7\" noteNotFound=\"5\" shuffle=\"-1\" gateAdjust=\"101\" lastCC=\"200\">"
             "<row no=\"0\" vel=\"300\" gate=\"0\" startOffset=\"90\" repeat=\"9\">"
             "<col no=\"0\" note=\"150\" trans=\"200\" fixedNote=\"500\"/><col no=\"1\" note=\"0\" trans=\"5\" fixedNote=\"0\"/>"
             "<col no=\"2\" note=\"-4\"/><col no=\"8\" note=\"1\"/><cc cc=\"300\" value=\"-4\"/></row>"
             "<row no=\"1\" vel=\"-1\" gate=\"99999\" startOffset=\"-2\" repeat=\"0\"/><row no=\"16\" vel=\"1\"/></pattern>"
             "<pattern steps=\"20\"/>"
             "<trigger note=\"500\"><heldNote note=\"200\"/><heldNote note=\"127\"/></trigger>"
             "<trigger note=\"-9\"/>"));

    EXPECT_EQ(nubrix::test::findValueOutOfRange(song), "");

    EXPECT_DOUBLE_EQ(song.bpm.get(), ArpSong::maxBpm);
    // A speed of NaN is expected to load as 1.0.
    EXPECT_FLOAT_EQ(song.speed.get(), 1.0f);
    EXPECT_EQ(song.globalNotePriority.get(), 3);
    EXPECT_EQ(song.globalNoteNotFound.get(), 1);
    EXPECT_EQ(song.globalShuffle.get(), 100);
    EXPECT_EQ(song.globalGateAdjust.get(), -100);
    EXPECT_EQ(song.windowWidth.get(), 0);
    EXPECT_EQ(song.windowHeight.get(), ArpSong::maxWindowSize);
    EXPECT_EQ(song.offlineDelaySteps.get(), ArpSong::maxOfflineDelay);
    // -7 ends at -1, the smallest start position.
    EXPECT_EQ(song.startPos.get(), -1);

    auto& p = pattern(0);
    EXPECT_EQ(p.steps.get(), 1);
    EXPECT_EQ(p.notePriority.get(), 3);
    EXPECT_EQ(p.noteNotFound.get(), 4);
    EXPECT_EQ(p.shuffle.get(), 0);
    EXPECT_EQ(p.gateAdjust.get(), 100);
    EXPECT_EQ(p.lastCC.get(), 127);
    // A count of 20 steps is pulled down to 16.
    EXPECT_EQ(pattern(1).steps.get(), 16);

    const auto& r0 = p.rows[0];
    EXPECT_EQ(r0.vel.get(), 127);
    EXPECT_EQ(r0.gate.get(), 1);
    // A start offset of 90 ends at 67, the highest value.
    EXPECT_EQ(r0.startOffset.get(), 67);
    EXPECT_EQ(r0.repeat.get(), 3);
    EXPECT_EQ(r0.cols[0].getDisplay(), "99+99");
    EXPECT_EQ(r0.cols[0].fixedNote.get(), 127);
    // A note of 0 leaves the cell empty, so its transpose is dropped. A fixed note of 0 is
    // expected to read as -1.
    EXPECT_EQ(r0.cols[1].trans.get(), 0); // an empty cell has no transpose
    EXPECT_EQ(r0.cols[1].fixedNote.get(), -1);
    // A negative note also leaves the cell empty.
    EXPECT_TRUE(r0.cols[2].isEmpty());
    // The controller number 300 goes to 127 and the value -4 goes to 0.
    EXPECT_EQ(r0.ccs.toVector(), (std::vector<ArpRowCC> { { 127, 0 } }));

    const auto& r1 = p.rows[1];
    EXPECT_EQ(r1.vel.get(), 0);
    EXPECT_EQ(r1.gate.get(), 1600);
    EXPECT_EQ(r1.startOffset.get(), 0);
    EXPECT_EQ(r1.repeat.get(), 1);

    EXPECT_EQ(trigger(0).note.get(), 127);
    // A held note of 200 is dropped, not clamped, while 127 is kept.
    EXPECT_EQ(trigger(0).heldNotes.toVector(), std::vector<int>({ 127 }));
    // Note -9 is expected to load as -1, the key of a blank trigger.
    EXPECT_EQ(trigger(1).note.get(), -1);
}

TEST_F(SongXml, ValuesOutOfRangeInTheModelAreSavedInRange)
{
    auto& row = pattern(0).rows[0];
    // Out-of-range values are set straight on the model, without going through the loader.
    row.vel = 300;
    row.cols[0].trans = 5; // on an empty cell
    // With its key still -1 and neither stored note in range, the trigger counts as blank and is
    // expected not to be written.
    trigger(0).heldNotes.set({ -1, 300 }, nullptr); // stays blank
    // An infinite bpm must still be written as text that loads back in range.
    song.bpm = std::numeric_limits<double>::infinity();

    const auto first = stateOf(song);
    AppSettings other;
    other.song.loadState(first.getData(), (int) first.getSize());

    EXPECT_EQ(other.song.patterns[0]->rows[0].vel.get(), 127);
    EXPECT_EQ(other.song.triggers.size(), 1);
    // The out-of-range model saves text that loads and saves again byte for byte.
    EXPECT_EQ(text(stateOf(other.song)), text(first));
}

//==============================================================================
// Corrupt input

TEST_F(SongXml, StatesThatAreNotSongDocumentsLeaveAClearedSong)
{
    // Each of these states is expected to leave a cleared song. The list holds empty and non-XML
    // text, a cut-off tag, other root elements, a nul byte inside a value (its explicit length
    // keeps the text past the nul), recursive and self-multiplying entities, an entity that
    // expands to markup, an unclosed DTD, and character references that name no valid character or
    // overflow.
    const std::string bad[] = {
        "",
        "not xml at all",
        "<nubrix-song",
        "<?xml version=\"1.0\"?><other currentPattern=\"0\"/>",
        "<other/>",
        std::string("<nubrix-song name=\"a\0b\"/>", 24),
        "<!DOCTYPE x [<!ENTITY a \"&a;\">]><nubrix-song name=\"&a;\"/>",
        "<!DOCTYPE x [<!ENTITY a \"&b;&b;\"><!ENTITY b \"&a;&a;\">]><nubrix-song name=\"&a;\"/>",
        "<!DOCTYPE x [<!ENTITY a \"<pattern/>\">]><nubrix-song>&a;</nubrix-song>",
        "<!DOCTYPE x [",
        "<nubrix-song name=\"&#xD800;\"/>",
        "<nubrix-song name=\"&#1114112;\"/>",
        "<nubrix-song name=\"&#99999999999999999999;\"/>",
        "<nubrix-song name=\"&#x;\"/>",
        "<nubrix-song name=\"&#0;\"/>",
        "<nubrix-song><pattern/>&#xFFFFFFFFF;</nubrix-song>",
        // A reference named like markup: the framework's parser read it as
        // elements and ran past the end of the name.
        "<nubrix-song>&<pattern a=\"&#x41;\"/></nubrix-song>",
        "<nubrix-song name=\"&<x;\"><pattern/><pattern/></nubrix-song>",
    };

    for (const auto& state : bad)
    {
        // Before each load the song gets a second pattern, a name and current pattern 1, so a
        // cleared song differs from what was there before.
        settings.setCurrentPattern(1);
        addPattern();
        song.name.set("Keep", nullptr);

        load(state);

        EXPECT_EQ(song.patterns.size(), 1) << state;
        EXPECT_EQ(song.triggers.size(), 1) << state;
        // Clearing resets the current pattern to 0 even though it was set to 1.
        EXPECT_EQ(settings.engine.currentPattern.get(), 0) << state;
        EXPECT_EQ(nubrix::test::findValueOutOfRange(song), "") << state;
    }
}

// Whatever loads saves in a form that loads back to the same song; a state
// with a reference that names no character is refused whole.
TEST_F(SongXml, WhatLoadsSavesAndLoadsBackTheSame)
{
    const struct
    {
        const char* what;
        std::string state;
        bool loads;
    } cases[] = {
        { "references", doc("name=\"&#x1F3B9;&#1114111;&#x41;\"", "<pattern name=\"&#233;&#xE9;\"/>"), true },
        { "non-Latin", doc("name=\"\xc4\xa4\xc5\xbc \xd0\xbb\"", "<pattern name=\"\xd0\xbb\"/>"), true },
        { "the longest name of quotes", doc("name='" + std::string(ArpSong::maxTextLength, '"') + "'"), true },
        { "a name that runs past its quote", doc("name=\"&a\" id=\"b;\"", "<pattern/>"), true },
        // Loaded as [blank, note 0, blank]; saved without its blanks, it
        // loaded back as [note 0, blank].
        { "a blank trigger before another", "<nubrix-song><trigger note=\"-1\"/><trigger/></nubrix-song>", true },
        // Loaded as U+D800 and saved as its reference, which was refused: the
        // next session started with an empty song and saved it.
        { "a reference with a ninth digit", doc("name=\"Song\"", "<pattern name=\"&#x0000D8000;\"/><pattern/>"),
          false },
        // The reference in the text after a broken tag was read unchecked.
        { "a reference after a broken tag", doc("name=\"Song\"", "<pattern/><c&#3R>xxxxxxxxxxxx;</c>"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        song.name.set("Before", nullptr);
        load(c.state);
        // A refused state is expected to keep the name set just before the load and one pattern.
        if (!c.loads)
        {
            EXPECT_EQ(song.name.get(), "Before");
            EXPECT_EQ(song.patterns.size(), 1);
            continue;
        }

        const auto saved = stateOf(song);
        AppSettings other;
        other.song.loadState(saved.getData(), (int) saved.getSize());
        EXPECT_EQ(describe(other.song), describe(song));
        EXPECT_EQ(text(stateOf(other.song)), text(saved));
    }
}

TEST_F(SongXml, ACharacterNoDocumentMayHoldIsSavedAsTheReplacementCharacter)
{
    // A string can hold a lone surrogate (from UTF-16 text); saved as its
    // reference, it had the whole song refused.
    addPattern();
    // 0xD800 is a lone surrogate, a character no XML document may hold.
    pattern(1).name.set(juce::String("a") + juce::String::charToString(0xd800) + "b", nullptr);
    const auto saved = stateOf(song);

    AppSettings other;
    other.song.loadState(saved.getData(), (int) saved.getSize());
    ASSERT_EQ(other.song.patterns.size(), 2);
    // On save the lone surrogate becomes U+FFFD, so the state loads with both patterns and the
    // replacement sits in its place.
    EXPECT_EQ(other.song.patterns[1]->name.get(), juce::String("a") + juce::String::charToString(0xfffd) + "b");
}

TEST_F(SongXml, AnotherRootAppliesOnlyItsCurrentPattern)
{
    // The root is not a song, yet its currentPattern is applied. Its name and its pattern child
    // are not: the song keeps one pattern and the name "User".
    load("<other currentPattern=\"4\" name=\"x\"><pattern/></other>");
    EXPECT_EQ(song.patterns.size(), 1);
    EXPECT_EQ(settings.engine.currentPattern.get(), 4);
    EXPECT_EQ(song.name.get(), "User");
}

TEST_F(SongXml, NullAndEmptyStatesAreHandled)
{
    addPattern();
    // Null data with a positive size, a negative size and a null element are each expected to
    // leave one pattern.
    song.loadState(nullptr, 10);
    EXPECT_EQ(song.patterns.size(), 1);
    addPattern();
    song.loadState("x", -5);
    EXPECT_EQ(song.patterns.size(), 1);
    addPattern();
    song.loadFromXml(nullptr);
    EXPECT_EQ(song.patterns.size(), 1);
}

TEST_F(SongXml, DocumentsWithHarmlessDtdsStillLoad)
{
    // A DOCTYPE that declares no entities must not stop an otherwise valid song from loading.
    load("<?xml version=\"1.0\"?>\r\n<!DOCTYPE nubrix-song>\r\n<nubrix-song name=\"dtd\"><pattern/><pattern/></nubrix-song>");
    EXPECT_EQ(song.name.get(), "dtd");
    EXPECT_EQ(song.patterns.size(), 2);
}

TEST_F(SongXml, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    std::string deep = "<nubrix-song>";
    // 200000 unclosed nested elements under the root; loading must refuse them and leave one
    // pattern.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    load(deep);
    EXPECT_EQ(song.patterns.size(), 1);

    // Nesting of ordinary depth is fine, wherever it is.
    load(doc("name=\"ok\"", "<pattern><row no=\"3\" vel=\"5\"><col no=\"0\" note=\"2\"><x><y><z/></y></x></col></row></pattern>"));
    EXPECT_EQ(song.name.get(), "ok");
    EXPECT_EQ(pattern(0).rows[3].cols[0].noteIndex.get(), 2);
}

TEST_F(SongXml, ProcessingInstructionsInsideTheSongDoNotHangTheParser)
{
    // Found by fuzzing: an unquoted attribute, then a processing instruction
    // followed by text, sent the framework's parser round in circles.
    load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nubrix-song name=\"pi\" currentPattern=\"1\">"
         "<pattern id=l=\"9<?xml version=\"1.0\" gate=\"8\"?>41n");
    // Only required to return with a usable song; the test does not pin down what loads.
    EXPECT_GE(song.patterns.size(), 1);

    // The processing instruction and the text between the two patterns are skipped, and both
    // patterns load.
    load(doc("name=\"pi\"", "<pattern name=\"a\"/><?note keep?>text<pattern name=\"b\"/>"));
    EXPECT_EQ(song.name.get(), "pi");
    EXPECT_EQ(song.patterns.size(), 2);
}

TEST_F(SongXml, InvalidUtf8BecomesReplacementCharactersAndRoundTrips)
{
    // Several malformed UTF-8 sequences sit between 'a' and 'z' in the name.
    load(doc("name=\"a\xff\xc3\x28\xed\xa0\x80z\""));
    const auto name = song.name.get();
    EXPECT_TRUE(name.startsWithChar('a'));
    EXPECT_TRUE(name.endsWithChar('z'));
    // Each malformed sequence becomes U+FFFD, and the name loaded a second time equals the first.
    EXPECT_TRUE(name.containsChar((juce::juce_wchar) 0xfffd));

    const auto first = stateOf(song);
    AppSettings other;
    other.song.loadState(first.getData(), (int) first.getSize());
    EXPECT_EQ(other.song.name.get(), name);
    EXPECT_EQ(text(stateOf(other.song)), text(first));
}

TEST_F(SongXml, TruncatedAndMangledStatesNeverBreakTheModel)
{
    buildFullSong();
    const auto good = text(stateOf(song));

    // A fixed seed makes every mangled state reproducible, so a failing round number identifies
    // its input.
    std::mt19937 random(1234);
    // Every seventh prefix of a full song must load into an in-range model, whether it clears or
    // loads.
    for (size_t length = 0; length <= good.size(); length += 7)
    {
        load(good.substr(0, length));
        ASSERT_EQ(nubrix::test::findValueOutOfRange(song), "") << "prefix " << length;
    }

    for (int round = 0; round < 300; ++round)
    {
        auto mangled = good;
        // Each round overwrites 1 to 8 random positions with random bytes.
        const int edits = 1 + (int) (random() % 8);
        for (int e = 0; e < edits; ++e)
            mangled[random() % mangled.size()] = (char) (random() % 256);

        load(mangled);
        ASSERT_EQ(nubrix::test::findValueOutOfRange(song), "") << "round " << round;

        // Whatever loaded saves and loads back to the same bytes.
        const auto first = stateOf(song);
        AppSettings other;
        other.song.loadState(first.getData(), (int) first.getSize());
        ASSERT_EQ(text(stateOf(other.song)), text(first)) << "round " << round;
    }

    for (int round = 0; round < 50; ++round)
    {
        // Random noise from 1 to 2000 bytes long, unrelated to any song text.
        std::string noise(1 + random() % 2000, ' ');
        for (auto& c : noise)
            c = (char) (random() % 256);
        load(noise);
        ASSERT_EQ(nubrix::test::findValueOutOfRange(song), "");
    }
}

TEST_F(SongXml, AStateCutShortAnywhereLoadsWholeOrCleared)
{
    // The example song is embedded as binary data and loaded here exactly as stored.
    const std::string demo(BinaryData::demo_xml, (size_t) BinaryData::demo_xmlSize);

    // The example song as the product saves it, cut down to its first
    // pattern, the one with controllers and every trigger: each kind of
    // element, small enough to cut after every byte under the sanitizers.
    load(demo);
    std::vector<juce::String> others;
    // Pattern 0 and every pattern with controllers are kept. The other ids are gathered first and
    // deleted afterwards, since deleting inside the loop would shift the indices it walks.
    for (int i = 1; i < song.patterns.size(); ++i)
        if (pattern(i).getUsedCCs().isEmpty())
            others.push_back(pattern(i).id.get());
    for (const auto& id : others)
        ASSERT_TRUE(settings.deletePattern(id));
    ASSERT_EQ(song.patterns.size(), 2);
    const auto saved = text(stateOf(song));

    // The whole example song after every 97th byte, and after the first "</"
    // of a closing pattern tag, which once loaded one pattern of 18.
    std::vector<size_t> demoCuts { demo.find("</pattern>") + 2 };
    for (size_t length = 1; length <= demo.size(); length += 97)
        demoCuts.push_back(length);
    std::vector<size_t> savedCuts;
    for (size_t length = 1; length <= saved.size(); ++length)
        savedCuts.push_back(length);

    for (const auto& [state, cuts] : { std::pair { demo, demoCuts }, std::pair { saved, savedCuts } })
    {
        load(state);
        const auto whole = text(stateOf(song));
        // The position just past the last closing root tag: any cut before it must clear the song,
        // and any cut at or past it must load the whole song.
        const auto closed = state.rfind("</nubrix-song>") + std::strlen("</nubrix-song>");

        for (const auto length : cuts)
        {
            // Setting the name before each load tells a cleared song (one pattern, this name)
            // apart from a loaded one, since the example song's name differs.
            song.name.set("cleared", nullptr);
            load(state.substr(0, length));
            settings.reclaimer.collect();

            // Cheap first: a cleared song has one pattern and keeps its name.
            const bool cleared = song.patterns.size() == 1 && song.name.get() == "cleared";
            ASSERT_EQ(cleared, length < closed) << "cut after \"" << state.substr(length - std::min<size_t>(length, 40), std::min<size_t>(length, 40)) << "\"";
            if (!cleared)
            {
                // A cut after the closing root tag drops only trailing bytes, so the song saves
                // exactly as the uncut state did.
                ASSERT_EQ(text(stateOf(song)), whole) << "cut after " << length << " bytes";
            }
        }
    }
}

//==============================================================================
// The example song

TEST_F(SongXml, ExampleSongHasItsCounts)
{
    const auto demo = ArpSong::getDemoSongXml();
    ASSERT_NE(demo, nullptr);
    // The stored example song carries version 1.0.0 and no window size, so the host's window size
    // is not taken from it.
    EXPECT_EQ(demo->getStringAttribute("version"), "1.0.0");
    EXPECT_FALSE(demo->hasAttribute("windowWidth"));
    EXPECT_FALSE(demo->hasAttribute("windowHeight"));

    // Selecting pattern 1 and adding a pattern first makes sure loadFromXml replaces the current
    // selection and the pattern list.
    settings.setCurrentPattern(1);
    addPattern();
    song.loadFromXml(demo.get());

    EXPECT_EQ(song.name.get(), "Demo Patterns");
    EXPECT_DOUBLE_EQ(song.bpm.get(), 130.0);
    EXPECT_FLOAT_EQ(song.speed.get(), 1.0f);
    EXPECT_FALSE(song.holdMode.get());
    EXPECT_FALSE(song.globalPatternSettings.get());
    EXPECT_EQ(song.globalShuffle.get(), 0);
    EXPECT_EQ(song.globalGateAdjust.get(), 0);
    EXPECT_EQ(song.globalNotePriority.get(), 1);
    EXPECT_EQ(song.globalNoteNotFound.get(), 1);
    EXPECT_EQ(song.offlineDelaySteps.get(), 25);
    EXPECT_EQ(song.startPos.get(), 2);
    EXPECT_EQ(settings.engine.currentPattern.get(), 0);
    EXPECT_EQ(nubrix::test::findValueOutOfRange(song), "");

    ASSERT_EQ(song.patterns.size(), 18);
    // The counters tally patterns of 8 steps, of 3 steps, with shuffle and with controllers; each
    // tally is checked against a fixed count after the loop.
    int eight = 0, three = 0, shuffled = 0, withControllers = 0;
    for (const auto* p : song.patterns.view())
    {
        const int steps = p->steps.get();
        eight += steps == 8;
        three += steps == 3;
        EXPECT_TRUE(steps == 16 || steps == 8 || steps == 3) << p->name.get();
        if (p->shuffle.get() != 0)
        {
            ++shuffled;
            EXPECT_TRUE(p->shuffle.get() == 22 || p->shuffle.get() == 30);
        }
        if (!p->getUsedCCs().isEmpty())
        {
            ++withControllers;
            EXPECT_EQ(p->lastCC.get(), 9);
        }

        bool hasNotes = false;
        for (const auto& row : p->rows)
            for (const auto& col : row.cols)
                hasNotes = hasNotes || !col.isEmpty();
        EXPECT_TRUE(hasNotes) << p->name.get();
    }
    EXPECT_EQ(eight, 1);
    EXPECT_EQ(three, 1);
    EXPECT_EQ(shuffled, 3);
    EXPECT_EQ(withControllers, 1);

    // 12 triggers on the notes 0 to 11 and the blank one loading adds.
    ASSERT_EQ(song.triggers.size(), 13);
    for (int i = 0; i < 12; ++i)
    {
        const auto& t = trigger(i);
        EXPECT_EQ(t.note.get(), i);
        // Every trigger's pattern id must resolve to a loaded pattern.
        EXPECT_NE(song.findPattern(t.patternId.get()), nullptr) << i;
        EXPECT_GE(t.heldNotes.size(), 1);
        EXPECT_LE(t.heldNotes.size(), 5);
    }
    EXPECT_TRUE(trigger(12).isBlank());

    // It saves and loads back as it is.
    const auto first = stateOf(song);
    AppSettings other;
    other.song.loadState(first.getData(), (int) first.getSize());
    EXPECT_EQ(describe(other.song), describe(song));
    EXPECT_EQ(text(stateOf(other.song)), text(first));
}
} // namespace
