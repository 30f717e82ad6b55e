/*
 * Drives the trigger page with 600 random key presses for each of three fixed seeds. After every
 * press it checks that the trigger list keeps its rules and that the MIDI timer runs exactly when
 * MIDI input is enabled. checkInvariants returns an empty string when every rule holds, or
 * describes the first broken rule; the assertion prints that description with the seed, the press
 * index and a dump of the page.
 */
#include "test_assign_fixture.h"

#include <set>

using nubrix::test::TriggerPage;
using nubrix::test::TriggerSetup;

namespace
{
// The trigger list's rules, as the grid must keep them after every key.
std::string checkInvariants(TriggerPage& page)
{
    const auto triggers = page.song().triggers.view();
    const int count = triggers.size();
    if (count == 0)
        return "no trigger";

    int trailingBlanks = 0;
    // Counts blank rows backwards from the end. A list filled to maxTriggers may end without any
    // blank row.
    for (int i = count - 1; i >= 0 && triggers[i]->isBlank(); --i)
        ++trailingBlanks;
    if (trailingBlanks > 1)
        return "more than one trailing blank";
    if (trailingBlanks == 0 && count < AssignSource::maxTriggers)
        return "no blank row at the end";

    std::set<int> keys;
    for (int i = 0; i < count; ++i)
    {
        const int note = triggers[i]->note.get();
        // Rows without a key (a note below zero) are skipped. The order check compares each key
        // only with the row directly above, so a keyless row above always passes.
        if (note < 0)
            continue;
        if (!keys.insert(note).second)
            return "key " + std::to_string(note) + " twice";
        if (i > 0 && triggers[i - 1]->note.get() > note)
            return "keys out of order at row " + std::to_string(i);
    }

    const int row = page.source().getFocusRow();
    if (row < 0 || row >= count)
        return "focus on row " + std::to_string(row);
    return {};
}
} // namespace

TEST(AssignRandomKeys, InvariantsHoldAfterEveryKey)
{
    const char* const keys[] = {
        "+", "+", "+", "-", "-", "alt + +", "alt + -", "=",
        "cursor up", "cursor down", "cursor down", "cursor left", "cursor right",
        "shift + cursor up", "shift + cursor down", "shift + cursor left", "shift + cursor right",
        "home", "end", "ctrl + home", "ctrl + end", "ctrl + a",
        "delete", "backspace", "ctrl + c", "ctrl + v", "ctrl + v", "ctrl + x",
        "0", "1", "2", "3", "9", "numpad 2", "return", "escape", "d", "f2", "escape",
    };

    for (const juce::int64 seed : { 1, 2, 3 })
    {
        TriggerPage page(3);
        page.setTriggers({ { 36, { 60, 64 }, 1 }, { 40 }, { -1, {}, 2 }, { 50, { 1 } }, {} });
        juce::Random random(seed);

        for (int i = 0; i < 600; ++i)
        {
            // A fixed seed makes each run's sequence of keys repeatable.
            const auto* key = keys[random.nextInt((int) std::size(keys))];
            page.press(key);
            // F2 may have opened the cell editor: type a number and apply it.
            if (page.table().isTextEditorOpen())
            {
                nubrix::test::GridFixture::type(page.table(), juce::String(random.nextInt(5)));
                nubrix::test::GridFixture::dispatch(page.table(), juce::KeyPress(juce::KeyPress::returnKey));
            }

            const auto problem = checkInvariants(page);
            ASSERT_EQ(problem, "") << "seed " << seed << ", key " << i << " (" << key << "): " << page.dump();
            ASSERT_EQ(page.source().midiEnabled, page.source().isTimerRunning());
        }
    }
}
