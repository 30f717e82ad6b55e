/*
 * Tests the trigger assignment page that TriggerPage builds: its names, captions and hidden
 * four-column header, its layout at three sizes, and the popup menu's items, shortcuts and
 * effects. The menu test checks each step's result through page.dump(), which lists every row as
 * key, held keys and pattern, then the focused row and column. The last test swaps in JUCE's
 * LookAndFeel_V4 and checks that the page still lays out and paints.
 */
#include "test_assign_fixture.h"

using nubrix::test::TriggerPage;
using nubrix::test::TriggerSetup;

TEST(AssignPage, BuildsItsGridAndCaptions)
{
    TriggerPage page(1);
    auto& p = *page.page;
    EXPECT_EQ(p.getName(), "PlaylistComponent");
    EXPECT_EQ(p.table.getName(), "AssignTable");
    EXPECT_TRUE(p.table.getWantsKeyboardFocus());
    EXPECT_FALSE(p.menuButton->getWantsKeyboardFocus());
    EXPECT_EQ(p.menuButton->getName(), "D");
    EXPECT_EQ(p.menuButton->getButtonText(), "{Q}");
    EXPECT_EQ(p.keyCaption.getText(), "KEY");
    EXPECT_EQ(p.notesPressedCaption.getText(), "NOTES PRESSED");
    EXPECT_EQ(p.patternCaption.getText(), "PATTERN");

    auto& header = p.table.getHeader();
    EXPECT_EQ(header.getNumColumns(false), 4);
    EXPECT_EQ(header.getColumnName(2), "Key");
    EXPECT_EQ(header.getColumnName(3), "Held Keys");
    EXPECT_EQ(header.getColumnName(4), "Pattern");
    EXPECT_FALSE(header.isVisible());
}

// The 16 rows end at the page's bottom; the band above them holds the
// captions over their columns and the button, centred in the band's height.
TEST(AssignPage, Layout)
{
    struct Case
    {
        int editorWidth, editorHeight, pageHeight;
        int band, buttonWidth, buttonHeight;
    };
    const Case cases[] {
        { 730, 530, 408, 24, 30, 16 },   // 408 = 17 x 24
        { 730, 530, 420, 36, 30, 16 },   // not a multiple of 17
        { 1460, 1060, 816, 48, 60, 32 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pageHeight);
        TriggerPage page(1, c.editorWidth, c.editorHeight);
        auto& p = *page.page;
        p.setBounds(0, 0, c.editorWidth, c.pageHeight);

        // Each row is a seventeenth of the page and the band takes what is left: with 420, rows
        // are 420 / 17 = 24 high and the band is 420 - 16 x 24 = 36.
        const int rowH = c.pageHeight / 17;
        EXPECT_EQ(p.table.getRowHeight(), rowH);
        EXPECT_EQ(p.table.getY(), c.band);
        EXPECT_EQ(c.band + 16 * rowH, c.pageHeight);
        // The button's size follows the editor width (30 x 16 at 730, 60 x 32 at 1460), and its
        // top is half the band's spare height, (24 - 16) / 2 = 4 in the first case.
        EXPECT_EQ(p.menuButton->getBounds(),
                  juce::Rectangle<int>(0, (c.band - c.buttonHeight) / 2, c.buttonWidth, c.buttonHeight));

        auto& header = p.table.getHeader();
        // At 730 wide the number column takes 20 pixels, leaving 710. The Key column gets 710 * 16
        // / 100 = 113 by integer division, and the three visible columns together fill the rest
        // exactly.
        const int numberWidth = c.editorWidth * 20 / 730;
        const int rest = c.editorWidth - numberWidth;
        EXPECT_EQ(header.getColumnWidth(2), rest * 16 / 100);
        EXPECT_EQ(header.getColumnWidth(2) + header.getColumnWidth(3) + header.getColumnWidth(4), rest);

        const std::pair<LabelExtended*, int> captions[] { { &p.keyCaption, 2 },
                                                          { &p.notesPressedCaption, 3 },
                                                          { &p.patternCaption, 4 } };
        for (const auto& [caption, column] : captions)
        {
            // The column id is mapped to its visible index first, so each caption spans its
            // column's x range from the page top down to the band.
            const auto area = p.table.getHeader().getColumnPosition(header.getIndexOfColumnId(column, true));
            EXPECT_EQ(caption->getBounds(), juce::Rectangle<int>(area.getX(), 0, area.getWidth(), c.band))
                << caption->getText();
        }
    }
}

TEST(AssignPage, MenuItemsAndWhatTheyPress)
{
    TriggerPage page(3);
    page.setTriggers({ { 60, { 1 } }, { 61, { 2 } }, { 62 }, {} });

    const auto menu = page.page->getPopupMenu();
    juce::StringArray items;
    for (const auto& item : menu.itemList)
        items.add(juce::String(item.itemID) + " " + item.text + " [" + item.shortcutKeyDescription + "]"
                  + (item.isEnabled ? "" : " off"));
    // On a Mac the menu shows the Ctrl shortcuts as Cmd, so the expected text is built for the
    // running platform.
    const auto shortcut = [](const char* text) {
        return PopupMenuEx::isRunningOnMac() ? juce::String(text).replace("Ctrl", "Cmd") : juce::String(text);
    };
    EXPECT_EQ(items.joinIntoString("; "),
              "1 Cut [" + shortcut("Ctrl + X") + "]; 2 Copy [" + shortcut("Ctrl + C") + "]; 3 Paste ["
                  + shortcut("Ctrl + V") + "]; 4 Delete [Del]; 5 Inc [+]; 6 Dec [-]; 7 Set Note(s) From MIDI [Enter]");

    // Builds a fresh menu for each choice, because which items are enabled depends on the current
    // cell.
    const auto choose = [&page](const char* text) {
        for (auto item : page.page->getPopupMenu().itemList)
            if (item.text == text)
                return page.page->popupMenuItemChosen(item);
        FAIL() << text;
    };

    choose("Set Note(s) From MIDI");
    EXPECT_EQ(page.dump(), "60,1,- | 61,2,- | 62,-,- | -,-,- @0,2 learning");
    // The second choice of the same item ends learning. Inc then moves the first row's key past 61
    // and 62, which other rows hold, to 63; that row sorts to third place and the focus follows
    // it.
    choose("Set Note(s) From MIDI");
    choose("Inc");
    EXPECT_EQ(page.dump(), "61,2,- | 62,-,- | 63,1,- | -,-,- @2,2"); // 61 and 62 were taken
    // Dec skips the taken keys on the way down, lands on 60 and moves the row back to the top.
    choose("Dec");
    EXPECT_EQ(page.dump(), "60,1,- | 61,2,- | 62,-,- | -,-,- @0,2");

    // Copying rows 0 and 1 of the held-keys column and pasting one row lower fills rows 2 and 3,
    // and a blank row is still kept at the end.
    page.select(0, AssignSource::heldKeysColumn, 1, AssignSource::heldKeysColumn);
    choose("Copy");
    page.press("cursor down");
    choose("Paste");
    EXPECT_EQ(page.dump(), "60,1,- | 61,2,- | 62,1,- | -,2,- | -,-,- @2,3");
    // A selection across all three columns of rows 2 and 3 removes those rows instead of just
    // clearing their cells.
    page.select(2, AssignSource::keyColumn, 3, AssignSource::patternColumn);
    choose("Delete");
    EXPECT_EQ(page.dump(), "60,1,- | 61,2,- | -,-,- @2,4");
    page.select(0, AssignSource::keyColumn, 0, AssignSource::patternColumn);
    choose("Cut");
    EXPECT_EQ(page.dump(), "61,2,- | -,-,- @0,4");

    // With the focus in the Pattern column, the last item, Set Note(s) From MIDI, is disabled.
    page.moveTo(0, AssignSource::patternColumn);
    EXPECT_FALSE(page.page->getPopupMenu().itemList.getLast().isEnabled);
}

// A page under another look-and-feel (JUCE's own) lays itself out and paints
// at the design size instead of failing on the missing window size.
TEST(AssignPage, LaysOutUnderAnotherLookAndFeel)
{
    TriggerPage page(1);
    auto& p = *page.page;
    juce::LookAndFeel_V4 juceOwn;
    p.setLookAndFeel(&juceOwn);
    p.setBounds(0, 0, 730, 408);
    // At 730 x 408 the band is 24, so the 30 x 16 button sits at y = 4, just as it does under the
    // page's own look-and-feel.
    EXPECT_EQ(p.menuButton->getBounds(), juce::Rectangle<int>(0, 4, 30, 16));
    const auto image = nubrix::test::GridFixture::paintToImage(p);
    EXPECT_EQ(image.getWidth(), 730);
    // Detaches the local look-and-feel before it goes out of scope.
    p.setLookAndFeel(nullptr);
}
