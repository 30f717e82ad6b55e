#include "test_pattern_grid_fixture.h"

// Text pasted into the cell editor passes no typing filter: a value cell
// takes it only when it is a whole number, and is left as it was otherwise.

namespace nubrix::test
{
namespace
{
struct PatternCellPaste : PatternGridTest
{
    // Opens the editor on a cell, pastes over its whole text and applies it.
    void paste(int row, int columnId, const juce::String& text)
    {
        focus(row, columnId);
        keys({ "f2" });
        ASSERT_TRUE(table.isTextEditorOpen());
        table.textEditor.selectAll();
        juce::SystemClipboard::copyTextToClipboard(text);
        table.textEditor.paste();
        ASSERT_EQ(table.textEditor.getText(), text);
        keys({ "return" });
        ASSERT_FALSE(table.isTextEditorOpen());
    }
};
} // namespace

TEST_F(PatternCellPaste, ValueCellsTakeOnlyWholeNumbers)
{
    struct Case
    {
        const char* name;
        int columnId;
        const char* pasted;
        const char* expectedRow3; // row 3 holds n1=2-5 g150 cc7=64
    };
    const Case cases[] {
        { "gate letters", 10, "abc", "03 n1=2-5 g150 cc7=64" },
        { "gate letter first", 10, "x5", "03 n1=2-5 g150 cc7=64" },
        { "gate letter last", 10, "5x", "03 n1=2-5 g150 cc7=64" },
        { "gate blank inside", 10, "5 0", "03 n1=2-5 g150 cc7=64" },
        { "gate number", 10, "75", "03 n1=2-5 g75 cc7=64" },
        { "velocity sign", 11, "-5", "03 n1=2-5 g150 cc7=64" },
        { "velocity number", 11, "90", "03 n1=2-5 g150 v90 cc7=64" },
        { "offset letters", 12, "a", "03 n1=2-5 g150 cc7=64" },
        { "offset number", 12, "12", "03 n1=2-5 g150 o12 cc7=64" },
        { "controller letters", 13, "zz", "03 n1=2-5 g150 cc7=64" },
        { "controller number", 13, "99", "03 n1=2-5 g150 cc7=99" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        loadSmallSong();
        paste(3, c.columnId, c.pasted);
        juce::String line;
        for (const auto& l : juce::StringArray::fromLines(dump()))
            if (l.startsWith("03"))
                line = l;
        EXPECT_EQ(line, c.expectedRow3);
    }
}
} // namespace nubrix::test

namespace nubrix::test
{
TEST_F(PatternCellPaste, ANoteCellJudgesATextOfAnyLengthInOnePass)
{
    // Whatever hands the page a text (the editor holds at most 10,000
    // characters, the page's hook takes any): a run of a million digits
    // once overflowed the message thread's stack in the note cell's parse.
    const auto run = [](int length, juce::juce_wchar character) {
        return juce::String::repeatedString(juce::String::charToString(character), length);
    };
    struct Case
    {
        const char* name;
        juce::String text;
        const char* expectedRow3; // row 3 holds n1=2-5 g150 cc7=64
    };
    const Case cases[] {
        { "long index", "7" + run(999999, '3'), "03 n1=99 g150 cc7=64" },
        { "long index and transpose", "7" + run(999999, '3') + "-12", "03 n1=99-12 g150 cc7=64" },
        { "long index, long transpose", "7" + run(499999, '3') + "+" + run(500000, '1'), "03 n1=2-5 g150 cc7=64" },
        { "long zeros", run(1000000, '0'), "03 n1=2-5 g150 cc7=64" },
        { "long run, letter last", "7" + run(999999, '3') + "x", "03 n1=2-5 g150 cc7=64" },
        { "long signs", run(1000000, '+'), "03 n1=2-5 g150 cc7=64" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        loadSmallSong();
        focus(3, 2);
        table.setValueFromTextEditor(c.text, 2, 3);
        juce::String line;
        for (const auto& l : juce::StringArray::fromLines(dump()))
            if (l.startsWith("03"))
                line = l;
        EXPECT_EQ(line, c.expectedRow3);
    }
}
} // namespace nubrix::test
