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
