/*
 * Drives PatternComponent through a Page helper that owns a GridFixture sized like the editor
 * window. Tests read the header and caption bounds, the caption texts and colours after
 * refreshColumnText, and the refresh flags raised by clicks. They also cover the PopupMenuEx the
 * page builds for the current target, whose items are passed back through popupMenuItemChosen.
 * Text dumps and span helpers turn those results into values gtest can compare.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/GridFixture.h"
#include "ui/pages/PatternComponent.h"

#include <memory>

// The pattern page: layout by the window's width, the offset/repeat caption,
// and the grid menu whose items run as keys.

namespace
{
using nubrix::test::GridFixture;

// A page placed in a fixture window. fixture is declared before page, so it is built first and its
// settings exist when the page's constructor takes their address. It is also destroyed after the
// page.
struct Page
{
    // The editor size feeds the fixture's window, which decides the layout, while bounds is the
    // page's own rectangle within it.
    Page(int editorWidth, int editorHeight, juce::Rectangle<int> bounds)
        : fixture(editorWidth, editorHeight), page(std::make_unique<PatternComponent>(&fixture.settings))
    {
        fixture.place(*page, bounds);
    }

    // Defaults to the design size and a 400 by 315 page.
    explicit Page(int editorWidth = LookAndFeel1::designWidth)
        : Page(editorWidth, LookAndFeel1::designHeight, { 0, 0, 400, 315 })
    {
    }

    AppSettings& settings() { return fixture.settings; }
    ArpPattern& pattern() { return *fixture.settings.song.getCurrentPattern(); }
    RefreshUIOptions& flags() { return fixture.settings.refreshOptions; }
    // What a menu opened now is built on.
    GestureTarget current() { return GestureTarget::currentPatternOf(fixture.settings.song); }

    // Consumes every area's flag, so a later isRaised sees only what the action under test raised.
    void clearFlags()
    {
        for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
            flags().consume(area);
    }

    // A press on a caption, as the page hears it as the caption's listener.
    void clickOn(juce::Component& caption)
    {
        // The press lands at the caption's centre, in its own coordinates.
        const auto centre = caption.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        // A single left-button press with the caption as both event and original component, so the
        // page can tell which caption was hit.
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), centre,
                                     juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &caption,
                                     &caption, now, centre, now, 1, false);
        // Calls the page's handler directly instead of dispatching through JUCE, so no real mouse
        // input is involved.
        page->mouseDown(event);
    }

    GridFixture fixture;
    std::unique_ptr<PatternComponent> page;
};

// The x range a caption covers, in the grid's visible column spans.
juce::Range<int> spanOfColumns(PatternTable& table, int firstColumnId, int lastColumnId)
{
    // Column spans are relative to the table, so table.getX() is added to compare them with
    // captions placed in the page.
    const auto first = table.getVisibleColumnSpan(table.getVisibleIndexOfColumn(firstColumnId));
    const auto last = table.getVisibleColumnSpan(table.getVisibleIndexOfColumn(lastColumnId));
    return { table.getX() + first.getStart(), table.getX() + last.getEnd() };
}

juce::Range<int> spanOf(const juce::Component& c) { return { c.getX(), c.getRight() }; }

// Items as "text|shortcut|enabled|ticked", one a line.
juce::String dumpItems(const juce::Array<PopupMenuItem>& items)
{
    juce::StringArray lines;
    for (const auto& item : items)
        lines.add(item.text + "|" + item.shortcutKeyDescription + "|" + (item.isEnabled ? "on" : "off")
                  + (item.isTicked ? "|ticked" : ""));
    return lines.joinIntoString("\n");
}

// Returns the first item with exactly that text, or null. The pointer points into items and stays
// valid only while that array is unchanged.
const PopupMenuItem* findItem(const juce::Array<PopupMenuItem>& items, const juce::String& text)
{
    for (const auto& item : items)
        if (item.text == text)
            return &item;
    return nullptr;
}
} // namespace

//==============================================================================
TEST(PatternPage, BuildsItsGridWithTwelveDataColumns)
{
    // Thirteen columns: the row number, eight note columns and four value columns, with the header
    // itself hidden.
    Page p;
    auto& header = p.page->table.getHeader();
    EXPECT_EQ(p.page->getName(), "PatternComponent");
    EXPECT_EQ(p.page->table.getName(), "PatternTable");
    ASSERT_EQ(header.getNumColumns(false), 13);
    const char* titles[] = { "#", "Col 1", "Col 2", "Col 3", "Col 4", "Col 5", "Col 6", "Col 7", "Col 8",
                             "Gate", "Vel", "Offset", "CC" };
    for (int id = 1; id <= 13; ++id)
        EXPECT_EQ(header.getColumnName(id), titles[id - 1]) << id;
    EXPECT_FALSE(header.isVisible());
    EXPECT_EQ(p.page->menuButton->getButtonText(), "{Q}");
}

TEST(PatternPage, WideLayoutFromTheWindowWidth)
{
    // 1168 is the first width with the wide layout, and 1167 the last without.
    for (const int editorWidth : { 1167, 1168 })
    {
        SCOPED_TRACE(editorWidth);
        const bool wide = editorWidth >= 1168;
        // The editor height 848 is 1168 scaled by 530/730, matching the screenshot test's size.
        Page p(editorWidth, 848, { 0, 0, 640, 504 });
        auto& table = p.page->table;

        EXPECT_EQ(p.settings().wideGridLayout.get(), wide);
        // Ids 6 to 9 are Col 5 to Col 8, shown only in the wide layout.
        for (int id = 6; id <= 9; ++id)
            EXPECT_EQ(table.getHeader().isColumnVisible(id), wide) << id;

        // The captions stand over their columns, EVENTS over every note
        // column shown.
        EXPECT_EQ(spanOf(p.page->eventsLabel), spanOfColumns(table, 2, wide ? 9 : 5));
        EXPECT_EQ(spanOf(p.page->gateLabel), spanOfColumns(table, 10, 10));
        EXPECT_EQ(spanOf(p.page->velLabel), spanOfColumns(table, 11, 11));
        EXPECT_EQ(spanOf(p.page->offsetLabel), spanOfColumns(table, 12, 12));
        EXPECT_EQ(spanOf(p.page->ccLabel), spanOfColumns(table, 13, 13));
        // Gate follows the row number and the shown note columns: index 9 after eight, 5 after
        // four.
        EXPECT_EQ(table.getVisibleIndexOfColumn(10), wide ? 9 : 5);
    }
}

TEST(PatternPage, RowsFillThePageBelowTheCaptions)
{
    // 510 high: rows of 30, the captions and the menu button in the top 30.
    Page p(730, 530, { 0, 0, 400, 510 });
    auto& table = p.page->table;
    EXPECT_EQ(table.getRowHeight(), 30);
    EXPECT_EQ(table.getY(), 30);
    // Captions take the top 30, and sixteen rows of 30 fill the rest: 30 + 16 * 30 = 510.
    EXPECT_EQ(table.getY() + 16 * table.getRowHeight(), 510);
    for (auto* caption : { &p.page->eventsLabel, &p.page->gateLabel, &p.page->velLabel, &p.page->offsetLabel,
                           &p.page->ccLabel })
    {
        EXPECT_EQ(caption->getY(), 0);
        EXPECT_EQ(caption->getHeight(), 30);
    }
    // The menu button keeps a 30 by 16 size, centred in the 30-pixel caption strip at y 7.
    EXPECT_EQ(p.page->menuButton->getBounds(), juce::Rectangle<int>(0, 7, 30, 16));
}

TEST(PatternPage, OffsetCaptionSwitchesTheView)
{
    Page p;
    p.clearFlags();

    // A click on the gate caption changes neither the view nor the caption flag.
    p.clickOn(p.page->gateLabel);
    EXPECT_FALSE(p.settings().showRepeatColumn.get());
    EXPECT_FALSE(p.flags().isRaised(RefreshUIOptions::OffsetCaption));

    p.clickOn(p.page->offsetLabel);
    EXPECT_TRUE(p.settings().showRepeatColumn.get());
    EXPECT_TRUE(p.flags().isRaised(RefreshUIOptions::OffsetColumn));
    EXPECT_TRUE(p.flags().isRaised(RefreshUIOptions::OffsetCaption));
    // The label text changes only when refreshColumnText runs, so the test calls it before
    // reading.
    p.page->refreshColumnText();
    EXPECT_EQ(p.page->offsetLabel.getText(), "REPEAT");

    p.clickOn(p.page->offsetLabel);
    EXPECT_FALSE(p.settings().showRepeatColumn.get());
    p.page->refreshColumnText();
    EXPECT_EQ(p.page->offsetLabel.getText(), "OFFSET");
}

// The offset caption is lit when the view that is not shown holds values. Shuffle and offsets
// count for the offset view and repeats for the repeat view. Each case builds a fresh page so no
// earlier setting carries over.
TEST(PatternPage, CaptionLightsWhenTheHiddenViewHoldsValues)
{
    struct
    {
        const char* name;
        bool repeatView;
        int shuffle, offsetRow2, repeatRow5;
        bool lit;
    } const cases[] = {
        { "repeats behind the offsets", false, 0, 0, 3, true },
        { "only offsets, offsets shown", false, 0, 20, 1, false },
        { "shuffle delays behind the repeats", true, 10, 0, 1, true },
        { "an offset behind the repeats", true, 0, 20, 1, true },
        { "only repeats, repeats shown", true, 0, 0, 3, false },
        { "nothing anywhere", true, 0, 0, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Page p;
        auto& pattern = p.pattern();
        pattern.setShuffle(c.shuffle);
        pattern.rows[2].startOffset = c.offsetRow2;
        pattern.rows[5].repeat = c.repeatRow5;
        p.settings().showRepeatColumn = c.repeatView;

        p.page->refreshColumnText();

        auto& caption = p.page->offsetLabel;
        EXPECT_EQ(caption.getText(), c.repeatView ? "REPEAT" : "OFFSET");
        ASSERT_EQ(caption.overrideColour2.has_value(), c.lit);
        if (c.lit)
        {
            const auto active = p.fixture.lookAndFeel.colours[LookAndFeel1::buttonTextActive];
            // The lit colour is the active button text colour with red, green and blue each scaled
            // by 0.9090909 and truncated, alpha unchanged.
            const auto expected = juce::Colour((juce::uint8) (active.getRed() * 0.9090909f),
                                               (juce::uint8) (active.getGreen() * 0.9090909f),
                                               (juce::uint8) (active.getBlue() * 0.9090909f), active.getAlpha());
            EXPECT_EQ(*caption.overrideColour2, expected);
        }
    }
}

//==============================================================================
TEST(PatternPage, MenuOnANoteColumn)
{
    Page p;
    // A fresh page focuses a note column, which this menu reflects.
    const auto menu = p.page->buildPopupMenu(p.current());

    // The insert shortcut text differs on macOS, and ctrl() gives each Ctrl shortcut as the
    // running platform prints it.
    const juce::String insertShortcut = PopupMenuEx::isRunningOnMac() ? "Section" : "Ins";
    const auto ctrl = [](const char* text) { return PopupMenuEx::shortcutTextForPlatform(text, PopupMenuEx::isRunningOnMac()); };
    const juce::StringArray expected {
        "Undo|" + ctrl("Ctrl + Z") + "|on",
        "Redo|" + ctrl("Ctrl + Y") + "|on",
        "Cut|" + ctrl("Ctrl + X") + "|on",
        "Copy|" + ctrl("Ctrl + C") + "|on",
        "Paste|" + ctrl("Ctrl + V") + "|on",
        "Delete|Del|on",
        "Duplicate once|D|on",
        "Duplicate to end|E|on",
        "Insert Row|" + insertShortcut + "|on",
        "Delete Row & Shift Up|" + ctrl("Ctrl + Backspace") + "|on",
        "Shift Events Up (wraps)|Alt + Up|on",
        "Shift Events Down (wraps)|Alt + Down|on",
        "Reduce gate by offset amount to prevent overlap|G|on|ticked",
        "Cell entry|F2|on",
        "Inc|+|on",
        "Dec|-|on",
        "Inc event transpose|" + ctrl("Ctrl + +") + "|on",
        "Dec event transpose|" + ctrl("Ctrl + -") + "|on",
        "Inc event transpose +12|Alt + +|on",
        "Dec event transpose -12|Alt + -|on",
        "Legato / length | L|off",
        "Insert transpose progression|T|off",
        "Event fill selection|F|off",
        "Value ramp|R|off",
        "0|" + ctrl("Ctrl + 0") + "|on",
        "1|" + ctrl("Ctrl + 1") + "|on|ticked",
        "2|" + ctrl("Ctrl + 2") + "|on",
        "3|" + ctrl("Ctrl + 3") + "|on",
        "4|" + ctrl("Ctrl + 4") + "|on",
        "5|" + ctrl("Ctrl + 5") + "|on",
        "6|" + ctrl("Ctrl + 6") + "|on",
        "7|" + ctrl("Ctrl + 7") + "|on",
        "8|" + ctrl("Ctrl + 8") + "|on",
    };
    // The whole list is compared in order. Item "1" is ticked as the current line move increment,
    // and the four items after the length switch are disabled for this target.
    EXPECT_EQ(dumpItems(menu.itemList), expected.joinIntoString("\n"));

    // Ids count from 1 over the menu and its sub-menu.
    for (int i = 0; i < menu.itemList.size(); ++i)
        EXPECT_EQ(menu.itemList[i].itemID, i + 1);

    // The header, the second column after the length switch, the sub-menu.
    bool header = false, columnBreak = false, subMenu = false;
    // itemList carries no headers or column breaks, so the structure is checked on the JUCE menu
    // itself.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        header = header || (item.isSectionHeader && item.text == "Grid Edit");
        columnBreak = columnBreak || (item.shouldBreakAfter && item.text.startsWith("Reduce gate"));
        subMenu = subMenu || (item.subMenu != nullptr && item.text == "Line move increment (1)");
    }
    EXPECT_TRUE(header);
    EXPECT_TRUE(columnBreak);
    EXPECT_TRUE(subMenu);
}

TEST(PatternPage, MenuOnAValueColumnSelection)
{
    Page p;
    auto& source = p.page->source;
    // Selects rows 0 to 3 of the gate column, with two notes as last pressed.
    source.anchorColumn = ArpRow::gateColumn;
    source.anchorRow = 0;
    source.focusColumn = ArpRow::gateColumn;
    source.focusRow = 3;
    source.selecting = true;
    p.settings().engine.lastPressedNotes = { 60, 64 };
    p.settings().lineMoveIncrement = 0;
    p.pattern().adjustNoteLengthForOffsets = false;

    const auto menu = p.page->buildPopupMenu(p.current());
    const auto& items = menu.itemList;

    // A value column selection adds fine and same-value steps and drops the event transpose items.
    for (const char* text : { "Inc fine", "Dec fine", "Inc same values", "Dec same values", "Inc same values fine",
                              "Dec same values fine" })
        EXPECT_NE(findItem(items, text), nullptr) << text;
    EXPECT_EQ(findItem(items, "Inc event transpose"), nullptr);

    // The item text keeps its trailing space, so the lookup must match it exactly.
    EXPECT_TRUE(findItem(items, "Legato / length ")->isEnabled);
    EXPECT_FALSE(findItem(items, "Insert transpose progression")->isEnabled);
    EXPECT_FALSE(findItem(items, "Event fill selection")->isEnabled);
    EXPECT_TRUE(findItem(items, "Value ramp")->isEnabled);
    EXPECT_FALSE(findItem(items, "Reduce gate by offset amount to prevent overlap")->isTicked);
    // lineMoveIncrement 0 moves the tick to item "0".
    EXPECT_TRUE(findItem(items, "0")->isTicked);
    EXPECT_FALSE(findItem(items, "1")->isTicked);

    // On a note column once a note has been played.
    source.focusColumn = 2;
    const auto noteMenu = p.page->buildPopupMenu(p.current());
    EXPECT_TRUE(findItem(noteMenu.itemList, "Insert transpose progression")->isEnabled);
    EXPECT_TRUE(findItem(noteMenu.itemList, "Event fill selection")->isEnabled);
    EXPECT_FALSE(findItem(noteMenu.itemList, "Value ramp")->isEnabled);
}

// Each case starts from a fresh page, optionally arranges it, then runs one item and checks its
// effect on the pattern, settings or table.
TEST(PatternPage, ChosenItemsRunAsKeysAndRaiseTheFlags)
{
    struct
    {
        const char* item;
        std::function<void(Page&)> arrange;
        std::function<bool(Page&)> done;
    } const cases[] = {
        { "Shift Events Up (wraps)",
          [](Page& p) { p.pattern().rows[0].cols[0].noteIndex = 4; },
          [](Page& p) { return p.pattern().rows[15].cols[0].noteIndex.get() == 4; } },
        { "0", nullptr, [](Page& p) { return p.settings().lineMoveIncrement.get() == 0; } },
        { "Cell entry", nullptr, [](Page& p) { return p.page->table.isTextEditorOpen(); } },
        { "Inc", nullptr, [](Page& p) { return p.pattern().rows[0].cols[0].noteIndex.get() == 1; } },
        { "Reduce gate by offset amount to prevent overlap", nullptr,
          [](Page& p) { return !p.pattern().adjustNoteLengthForOffsets.get(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.item);
        Page p;
        if (c.arrange)
            c.arrange(p);
        p.clearFlags();

        auto menu = p.page->buildPopupMenu(p.current());
        auto* item = findItem(menu.itemList, c.item);
        ASSERT_NE(item, nullptr);
        // findItem gives a const pointer, so the item is copied before being handed to
        // popupMenuItemChosen.
        auto chosen = *item;
        p.page->popupMenuItemChosen(chosen, p.current());

        EXPECT_TRUE(c.done(p));
    }

    // Whatever the item does, the window redraws everything but the CC
    // column afterwards.
    Page p;
    const auto menu = p.page->buildPopupMenu(p.current());
    // Runs every item of one page in turn, so the items act on the state the earlier ones left.
    for (auto item : menu.itemList)
    {
        p.clearFlags();
        p.page->popupMenuItemChosen(item, p.current());
        for (int area = 0; area < RefreshUIOptions::numAreas; ++area)
            EXPECT_EQ(p.flags().isRaised(area), area != RefreshUIOptions::CCColumn) << item.text << ", flag " << area;
        // Closes any editor an item such as Cell entry opened, before the next item runs.
        p.page->table.discardTextEditor();
    }
}
