#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/WindowFixture.h"

// Presses that reach the window itself: the logo's corner switches the
// arpeggiator; the held-note slots arm, lock and free. The mouse goes in
// through the window's peer, as the platform sends it; the engine applies
// what the window posts in its next block, as under a host.

using nubrix::test::OpenEditor;

namespace
{
// "60L 64 67 -": each slot's note, "L" when locked, "-" for a gap.
juce::String dumpSlots(AppSettings& settings)
{
    juce::StringArray slots;
    for (const auto& held : settings.engine.getHeldNotesCopy())
        slots.add(held.note < 0 ? "-" : juce::String(held.note) + (held.locked ? "L" : ""));
    return slots.joinIntoString(" ");
}

juce::String dumpLastHeld(AppSettings& settings)
{
    juce::StringArray notes;
    for (int note : settings.engine.getLastHeldNotesCopy())
        notes.add(juce::String(note));
    return notes.joinIntoString(" ");
}

struct SlotWindow : OpenEditor
{
    SlotWindow() : OpenEditor(730, 530, true)
    {
        // Three keys down; the engine takes them as held notes.
        playChord({ 60, 64, 67 }, 20);
        settings().refreshOptions.consume(RefreshUIOptions::HeldNoteSlots);
    }

    juce::Point<int> slot(int index) { return centreOf(window().heldNoteSlotLabels[(size_t) index]); }
    int armed() { return settings().engine.nextHeldNoteSlot.get(); }
    bool slotsFlagged() { return settings().refreshOptions.consume(RefreshUIOptions::HeldNoteSlots); }
};
} // namespace

TEST(WindowMouse, LogoCornerIncludesItsLastPixel)
{
    struct Case
    {
        int width, height;
        juce::Point<int> press;
        bool toggles;
    };
    const Case cases[] = {
        { 730, 530, { 275, 100 }, true },   { 730, 530, { 276, 100 }, false },
        { 730, 530, { 275, 101 }, false },  { 730, 530, { 0, 0 }, true },
        { 1460, 1060, { 550, 200 }, true }, { 1460, 1060, { 551, 200 }, false },
        { 1460, 1060, { 550, 201 }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height) + " at " + c.press.toString());
        OpenEditor e(c.width, c.height, true);
        ASSERT_EQ(e.window().getComponentAt(c.press), &e.window());

        e.click(c.press);
        EXPECT_EQ(e.settings().arpEnabled.get(), !c.toggles);
        e.click(c.press);
        EXPECT_TRUE(e.settings().arpEnabled.get());
    }
}

TEST(WindowMouse, ClickOnASlotLocksAndFreesItsNote)
{
    SlotWindow e;
    ASSERT_EQ(dumpSlots(e.settings()), "60 64 67");

    // The press arms the slot; the release on it locks the note and records
    // the last held notes, in one block.
    e.mouseDown(e.slot(1));
    EXPECT_EQ(e.armed(), 1);
    EXPECT_TRUE(e.slotsFlagged());
    e.mouseUp(e.slot(1));
    EXPECT_EQ(e.armed(), -1);
    EXPECT_TRUE(e.slotsFlagged());
    e.runBlock();
    EXPECT_EQ(dumpSlots(e.settings()), "60 64L 67");
    EXPECT_EQ(dumpLastHeld(e.settings()), "-1 64 -1");

    // Freed while its key is down, the note stays until the key goes up.
    e.click(e.slot(1));
    e.runBlock();
    EXPECT_EQ(dumpSlots(e.settings()), "60 64 67");
    e.runBlock({}, { 64 });
    e.runBlock();
    EXPECT_EQ(dumpSlots(e.settings()), "60 67");

    // Locked, key released, then freed: it leaves at once with the click.
    e.click(e.slot(0));
    e.runBlock({}, { 60 });
    e.runBlock();
    EXPECT_EQ(dumpSlots(e.settings()), "60L 67");
    e.click(e.slot(0));
    e.runBlock();
    EXPECT_EQ(dumpSlots(e.settings()), "67");
}

TEST(WindowMouse, ReleaseElsewhereOnlyDisarms)
{
    struct Case
    {
        const char* name;
        int pressed;
        std::function<juce::Point<int>(SlotWindow&)> releaseAt;
    };
    const Case cases[] = {
        { "another slot", 0, [](SlotWindow& e) { return e.slot(2); } },
        { "the background", 0, [](SlotWindow&) { return juce::Point<int>(200, 60); } },
        { "another control", 0, [](SlotWindow& e) { return e.centreOf(*e.window().settingsButton); } },
        { "an empty slot", 5, [](SlotWindow& e) { return e.slot(5); } },
        { "the slot past the notes", 3, [](SlotWindow& e) { return e.slot(3); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SlotWindow e;
        e.mouseDown(e.slot(c.pressed));
        ASSERT_EQ(e.armed(), c.pressed);
        e.slotsFlagged();
        e.mouseUp(c.releaseAt(e));
        e.runBlock();
        EXPECT_EQ(e.armed(), -1);
        EXPECT_TRUE(e.slotsFlagged());
        EXPECT_EQ(dumpSlots(e.settings()), "60 64 67");
    }
}

TEST(WindowMouse, ReleaseOutsideTheWindowKeepsTheSlotArmedForTheNextKey)
{
    SlotWindow e;
    e.mouseDown(e.slot(6));
    e.mouseUp({ -40, 700 });
    EXPECT_EQ(e.armed(), 6);

    // The next key goes into the armed slot, locked; placing it disarms.
    e.playChord({ 72 }, 20);
    EXPECT_EQ(e.armed(), -1);
    const auto held = e.settings().engine.getHeldNotesCopy();
    ASSERT_GT(held.size(), 6);
    EXPECT_EQ(held[6].note, 72);
    EXPECT_TRUE(held[6].locked);
}

TEST(WindowMouse, PressesOnOtherChildrenArmNothing)
{
    SlotWindow e;
    for (auto* child : { static_cast<juce::Component*>(&e.window().notesPressedCaption),
                         static_cast<juce::Component*>(e.window().exportDragButton.get()),
                         static_cast<juce::Component*>(&e.window().heldNoteNumberLabels[2]) })
    {
        e.click(e.centreOf(*child));
        EXPECT_EQ(e.armed(), -1);
        EXPECT_TRUE(e.settings().arpEnabled.get());
    }
}
