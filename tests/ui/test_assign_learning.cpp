#include "test_assign_fixture.h"

#include <functional>

using nubrix::test::TriggerPage;
using nubrix::test::TriggerSetup;

namespace
{
constexpr int key = AssignSource::keyColumn;
constexpr int held = AssignSource::heldKeysColumn;

// A trigger page whose processor plays blocks: notes go into the real engine
// as MIDI through processBlock, and the learning step runs as its timer
// would run it.
class LearningPage : public TriggerPage
{
public:
    LearningPage() : processor(*fixture.processor)
    {
        processor.prepareToPlay(sampleRate, blockSize);
    }

    void block(const std::vector<juce::MidiMessage>& messages = {})
    {
        juce::AudioBuffer<float> audio(2, blockSize);
        audio.clear();
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent(m, 0);
        processor.processBlock(audio, midi);
    }

    // Plays blocks until the engine's published held notes are `expected`.
    void playUntilHeld(const std::vector<int>& expected)
    {
        for (int i = 0; i < 200 && heldInEngine() != expected; ++i)
            block();
        ASSERT_EQ(heldInEngine(), expected);
    }

    void press(std::initializer_list<int> notes)
    {
        std::vector<juce::MidiMessage> messages;
        for (const int n : notes)
            messages.push_back(juce::MidiMessage::noteOn(1, n, (juce::uint8) 100));
        block(messages);
    }

    void release(int note) { block({ juce::MidiMessage::noteOff(1, note) }); }

    std::vector<int> heldInEngine()
    {
        std::vector<int> notes;
        for (const auto& slot : settings.engine.heldNotesSnapshot.read())
            if (slot.note >= 0)
                notes.push_back(slot.note);
        return notes;
    }

    // One period of the learning timer, which must be running.
    void tick()
    {
        ASSERT_TRUE(source().isTimerRunning());
        EXPECT_EQ(source().getTimerInterval(), AssignSource::learnIntervalMs);
        source().timerCallback();
    }

    bool learning()
    {
        EXPECT_EQ(source().midiEnabled, settings.learnTriggerNotes.get());
        EXPECT_EQ(source().isTimerRunning(), source().midiEnabled);
        return source().midiEnabled;
    }

    static constexpr int sampleRate = 48000;
    static constexpr int blockSize = 512;
    NubrixAudioProcessor& processor;
};
} // namespace

TEST(AssignLearning, KeyColumnTakesTheLastHeldNoteAndEnds)
{
    LearningPage page;
    page.setTriggers({ { 48 }, {} });
    page.moveTo(1, key);
    ASSERT_TRUE(page.TriggerPage::press("return"));
    ASSERT_TRUE(page.learning());

    page.tick(); // nothing held yet: learning goes on
    EXPECT_TRUE(page.learning());

    page.press({ 52, 40 });
    page.playUntilHeld({ 40, 52 }); // low to high
    page.tick();
    EXPECT_FALSE(page.learning());
    // The last slot's note, sorted in with the cursor following it.
    EXPECT_EQ(page.dump(), "48,-,- | 52,-,- | -,-,- @1,2");
    EXPECT_EQ(page.source().getKeyText(*page.song().triggers[1]), "E2");
}

TEST(AssignLearning, KeyColumnRefusesATakenKeyAndStillEnds)
{
    LearningPage page;
    page.setTriggers({ { 64 }, {} });
    page.moveTo(1, key);
    page.TriggerPage::press("return");
    page.press({ 64 });
    page.playUntilHeld({ 64 });
    page.tick();
    EXPECT_FALSE(page.learning());
    EXPECT_EQ(page.dump(), "64,-,- | -,-,- @1,2");
}

TEST(AssignLearning, HeldKeysColumnFollowsTheKeysUntilOneIsReleased)
{
    LearningPage page;
    page.setTriggers({ { 48 }, {} });
    page.moveTo(0, held);
    page.TriggerPage::press("return");

    page.press({ 60, 67, 64 });
    page.playUntilHeld({ 60, 64, 67 });
    page.tick();
    EXPECT_TRUE(page.learning());
    EXPECT_EQ(page.dump(), "48,60.64.67,- | -,-,- @0,3 learning");
    EXPECT_EQ(page.source().getHeldKeysText(*page.song().triggers[0]), "C3 E3 G3");

    page.press({ 72 });
    page.playUntilHeld({ 60, 64, 67, 72 });
    page.tick();
    EXPECT_EQ(page.dump(), "48,60.64.67.72,- | -,-,- @0,3 learning");

    // The engine ends learning on a release; the next step notices.
    page.release(64);
    EXPECT_FALSE(page.settings.learnTriggerNotes.get());
    page.tick();
    EXPECT_FALSE(page.learning());
    EXPECT_EQ(page.dump(), "48,60.64.67.72,- | -,-,- @0,3");
}

// Learning on a blank row makes a trigger of it and a new blank row follows.
TEST(AssignLearning, HeldKeysOnTheBlankRow)
{
    LearningPage page;
    page.setTriggers({ {} });
    page.moveTo(0, held);
    page.TriggerPage::press("return");
    page.press({ 62 });
    page.playUntilHeld({ 62 });
    page.tick();
    EXPECT_EQ(page.dump(), "-,62,- | -,-,- @0,3 learning");
}

// In hold mode every slot is locked: the step that stores the keys ends
// learning, and with keys already held that step runs as learning starts.
TEST(AssignLearning, AllSlotsLockedEndsHeldKeysLearning)
{
    LearningPage page;
    page.song().holdMode = true;
    page.setTriggers({ { 48 }, { 50 }, {} });
    page.moveTo(0, held);
    page.TriggerPage::press("return");
    page.press({ 60, 64 });
    page.playUntilHeld({ 60, 64 });
    for (const auto& slot : page.settings.engine.heldNotesSnapshot.read())
        ASSERT_TRUE(slot.locked);

    page.tick();
    EXPECT_FALSE(page.learning());
    EXPECT_EQ(page.dump(), "48,60.64,- | 50,-,- | -,-,- @0,3");

    page.TriggerPage::press("cursor down");
    page.TriggerPage::press("return");
    EXPECT_FALSE(page.learning());
    EXPECT_EQ(page.dump(), "48,60.64,- | 50,60.64,- | -,-,- @1,3");
}

TEST(AssignLearning, CursorMovesAndKeysEndIt)
{
    const std::vector<std::pair<const char*, std::function<void(LearningPage&)>>> enders {
        { "cursor down", [](LearningPage& p) { p.TriggerPage::press("cursor down"); } },
        { "cursor right", [](LearningPage& p) { p.TriggerPage::press("cursor right"); } },
        { "escape", [](LearningPage& p) { EXPECT_TRUE(p.TriggerPage::press("escape")); } },
        { "return again", [](LearningPage& p) { p.TriggerPage::press("return"); } },
        { "+ on the key column", [](LearningPage& p) { p.TriggerPage::press("+"); } },
    };
    for (const auto& [name, end] : enders)
    {
        SCOPED_TRACE(name);
        LearningPage page;
        page.setTriggers({ { 48 }, { 50 }, {} });
        page.moveTo(0, key);
        page.TriggerPage::press("return");
        ASSERT_TRUE(page.learning());
        end(page);
        EXPECT_FALSE(page.learning());
    }
}

// A page that goes away while learning must not leave the engine silent: the
// next key played starts it again.
TEST(AssignLearning, DestroyingThePageEndsLearning)
{
    LearningPage page;
    page.setTriggers({ { 48 }, {} });
    page.moveTo(0, held);
    page.TriggerPage::press("return");
    page.press({ 60 });
    page.playUntilHeld({ 60 });
    EXPECT_FALSE(page.settings.engine.active.get());

    page.page.reset();
    EXPECT_FALSE(page.settings.learnTriggerNotes.get());
    page.press({ 62 });
    EXPECT_TRUE(page.settings.engine.active.get());
}

// On screen: keys through the window's peer, the learning step from the real
// 30 ms timer, and the end of learning when another component takes the
// keyboard focus.
TEST(AssignLearning, OnScreenTimerAndFocusLoss)
{
    LearningPage page;
    juce::TextEditor elsewhere;
    page.fixture.host.addAndMakeVisible(elsewhere);
    elsewhere.setBounds(0, 0, 10, 10);
    page.fixture.showOnDesktop();
    page.setTriggers({ { 48 }, {} });
    page.moveTo(0, held);
    page.table().grabKeyboardFocus();
    nubrix::test::GridFixture::pumpMessages(50);
    ASSERT_TRUE(page.table().hasKeyboardFocus(true));

    ASSERT_TRUE(page.fixture.sendToPeer(juce::KeyPress(juce::KeyPress::returnKey)));
    ASSERT_TRUE(page.learning());
    page.press({ 62, 65 });
    nubrix::test::GridFixture::pumpMessages(120);
    EXPECT_EQ(page.dump(), "48,62.65,- | -,-,- @0,3 learning");

    elsewhere.grabKeyboardFocus();
    nubrix::test::GridFixture::pumpMessages(50);
    EXPECT_FALSE(page.learning());
}

// A double click on a Key or Held Keys cell toggles learning; on the Pattern
// column it opens the cell editor instead.
TEST(AssignLearning, DoubleClickTogglesLearning)
{
    LearningPage page;
    page.setTriggers({ { 48, {}, 1 }, {} });
    auto& table = page.table();
    const auto doubleClick = [&table](int columnId, int row) {
        const auto position = table.getCellPosition(columnId, row, true).getCentre().toFloat();
        table.mouseDoubleClick(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, {},
                                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                                &table, &table, juce::Time::getCurrentTime(), position,
                                                juce::Time::getCurrentTime(), 2, false));
    };

    page.moveTo(0, key);
    doubleClick(key, 0);
    EXPECT_TRUE(page.learning());
    doubleClick(key, 0);
    EXPECT_FALSE(page.learning());

    page.moveTo(0, AssignSource::patternColumn);
    doubleClick(AssignSource::patternColumn, 0);
    EXPECT_FALSE(page.learning());
    EXPECT_TRUE(table.isTextEditorOpen());
    EXPECT_EQ(table.textEditor.getText(), "2");
}

// The trigger grid's gestures that take time, with a host's restore of
// another song (or, as a control, a pattern switch) between their start and
// their end: a number typed into the cell editor, learning a key, learning
// held keys. Across a restore they end or drop their value; the restored
// song receives nothing. A pattern switch leaves the song, and they land.
TEST(AssignLearning, TheCellEditorAndLearningKeepToTheSongTheyBeganIn)
{
    constexpr int pat = AssignSource::patternColumn;
    struct Case
    {
        const char* name;
        int column;
        bool restore;
        const char* expected; // the triggers after; empty: the restored song's, untouched
    };
    const Case cases[] {
        { "cell editor Return, restore", pat, true, "" },
        { "key learning, restore", key, true, "" },
        { "held keys learning, restore", held, true, "" },
        { "cell editor Return, pattern switch", pat, false, "60,-,p2 | -,-,-" },
        { "key learning, pattern switch", key, false, "64,-,- | -,-,-" },
        { "held keys learning, pattern switch", held, false, "60,64,- | -,-,-" },
    };
    const auto triggersOf = [](const std::string& dump) { return dump.substr(0, dump.find(" @")); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LearningPage page;
        // Another song: four patterns, a trigger on key 72 in the first row.
        juce::MemoryBlock anotherSong;
        {
            NubrixAudioProcessor other;
            for (int i = 0; i < 3; ++i)
                other.settings.addPattern(false);
            auto* trigger = new ArpTrigger(&other.settings.song);
            trigger->note = 72;
            other.settings.song.triggers.setAll({ trigger, new ArpTrigger(&other.settings.song) }, nullptr);
            other.getStateInformation(anotherSong);
        }
        page.setTriggers({ { 60 }, {} });
        page.moveTo(0, c.column);

        if (c.column == pat)
        {
            page.TriggerPage::press("f2");
            ASSERT_TRUE(page.table().isTextEditorOpen());
            nubrix::test::GridFixture::type(page.table(), "3");
        }
        else
        {
            page.TriggerPage::press("return");
            ASSERT_TRUE(page.learning());
        }

        std::string expected = c.expected;
        if (c.restore)
        {
            page.processor.setStateInformation(anotherSong.getData(), (int) anotherSong.getSize());
            expected = triggersOf(page.dump());
            ASSERT_EQ(expected, "72,-,- | -,-,-");
        }
        else
        {
            page.settings.setCurrentPattern(1);
        }

        if (c.column == pat)
        {
            nubrix::test::GridFixture::dispatch(page.table(), juce::KeyPress(juce::KeyPress::returnKey));
            EXPECT_FALSE(page.table().isTextEditorOpen());
        }
        else
        {
            page.press({ 64 });
            page.playUntilHeld({ 64 });
            page.tick();
            EXPECT_EQ(page.learning(), !c.restore && c.column == held);
        }
        EXPECT_EQ(triggersOf(page.dump()), expected);
    }
}

// After a restore the learning timer's next step ends learning, with no key
// played: the restored song's engine is not kept silent.
TEST(AssignLearning, ARestoreEndsLearningAtTheNextStep)
{
    LearningPage page;
    juce::MemoryBlock state;
    page.processor.getStateInformation(state);
    page.setTriggers({ { 60 }, {} });
    page.moveTo(0, held);
    page.TriggerPage::press("return");
    ASSERT_TRUE(page.learning());

    page.processor.setStateInformation(state.getData(), (int) state.getSize());
    page.tick();
    EXPECT_FALSE(page.learning());
    EXPECT_FALSE(page.settings.learnTriggerNotes.get());
}
