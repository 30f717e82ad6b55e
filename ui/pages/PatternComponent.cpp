#include "ui/pages/PatternComponent.h"

#include "core/AppSettings.h"
#include "ui/toolkit/BaseTable.h"
#include "ui/toolkit/LookAndFeel1.h"
#include "ui/toolkit/PopupMenuEx.h"

#include <algorithm>

namespace
{
struct ColumnSpec
{
    const char* title;
    int id;
};

// The grid's data columns after its "#" column.
const ColumnSpec dataColumns[] = {
    { "Col 1", 2 }, { "Col 2", 3 }, { "Col 3", 4 },  { "Col 4", 5 },   { "Col 5", 6 },  { "Col 6", 7 },
    { "Col 7", 8 }, { "Col 8", 9 }, { "Gate", 10 }, { "Vel", 11 }, { "Offset", 12 }, { "CC", 13 },
};

// Note columns 5 to 8, shown only in the wide layout.
constexpr int firstWideColumn = 6;
constexpr int lastWideColumn = 9;

// The visible column nearest to a hidden wide one: column 4 or the gate.
int nearestNarrowColumn(int columnId)
{
    if (columnId < firstWideColumn || columnId > lastWideColumn)
        return columnId;
    return columnId - (firstWideColumn - 1) <= (lastWideColumn + 1) - columnId ? firstWideColumn - 1
                                                                               : lastWideColumn + 1;
}

bool rowHasRepeats(const ArpRow& row) { return row.repeat.get() >= 2; }

// The start offset the row plays with, the shuffle delay included.
bool rowHasOffset(const ArpRow& row) { return row.getEffectiveStartOffset() > 0; }
} // namespace

PatternComponent::PatternComponent(AppSettings* appSettings)
    : source(appSettings, &table), table(&source)
{
    for (const auto& column : dataColumns)
        table.getHeader().addColumn(column.title, column.id, 1, 1, -1, juce::TableHeaderComponent::visible);

    table.setWantsKeyboardFocus(true);

    menuButton = std::make_unique<juce::DrawableButton>("D", juce::DrawableButton::ImageAboveTextLabel);

    setName("PatternComponent");
    table.setName("PatternTable");
    settings = appSettings;

    const std::pair<LabelExtended*, const char*> captions[] = {
        { &eventsLabel, "EVENTS" }, { &gateLabel, "GATE" }, { &velLabel, "VEL" },
        { &offsetLabel, "OFFSET" }, { &ccLabel, "CC" },
    };
    for (auto& [label, text] : captions)
    {
        label->setText(text, juce::dontSendNotification);
        label->setWantsKeyboardFocus(false);
        addAndMakeVisible(*label);
        label->setJustificationType(juce::Justification::centred);
    }
    offsetLabel.hoverHighlight = true;

    menuButton->setButtonText("{Q}");
    menuButton->addListener(this);
    menuButton->setWantsKeyboardFocus(false);
    addAndMakeVisible(*menuButton);

    // Clicks on the caption reach mouseDown, which switches the view.
    offsetLabel.addMouseListener(this, false);

    setWantsKeyboardFocus(true);
    addAndMakeVisible(table);
}

PatternComponent::~PatternComponent()
{
    offsetLabel.removeMouseListener(this);
    menuButton->removeListener(this);
}

//==============================================================================
// Layout

void PatternComponent::resized()
{
    // Under any other look-and-feel the page keeps its design size.
    const auto* lnf = LookAndFeel1::from(*this);
    const int editorWidth = lnf != nullptr ? lnf->editorWidth : LookAndFeel1::designWidth;
    const int editorHeight = lnf != nullptr ? lnf->editorHeight : LookAndFeel1::designHeight;

    const float sx = (float) editorWidth / (float) LookAndFeel1::designWidth;
    const bool wide = (double) sx >= wideLayoutScale;

    settings->wideGridLayout = wide;
    auto& header = table.getHeader();
    for (int id = firstWideColumn; id <= lastWideColumn; ++id)
        header.setColumnVisible(id, wide);

    // Keys must not write into a cell nobody can see.
    if (!wide)
    {
        source.focusColumn = nearestNarrowColumn(source.focusColumn);
        if (source.anchorColumn >= 0)
            source.anchorColumn = nearestNarrowColumn(source.anchorColumn);
    }

    table.setBounds(0, 0, getWidth(), getHeight());

    const int rowH = table.getHeight() / 17;
    if (table.getHeader().isVisible())
        table.setHeaderHeight(rowH);
    table.setRowHeight(juce::jmax(rowH, 1));
    table.getViewport()->setSingleStepSizes(20, table.getRowHeight());
    table.updateContent();

    // The 16 rows fill the page from the bottom up; the captions sit above.
    const int top = table.getHeight() - 16 * rowH;
    table.setTopLeftPosition(0, top);

    const int w = wide ? 4 : 0;
    Helper::setTableLabelBounds(&table, &eventsLabel, 1, 4 + w, 0, top, 0.4f);
    Helper::setTableLabelBounds(&table, &gateLabel, 5 + w, 5 + w, 0, top, 0.4f);
    Helper::setTableLabelBounds(&table, &velLabel, 6 + w, 6 + w, 0, top, 0.4f);
    Helper::setTableLabelBounds(&table, &offsetLabel, 7 + w, 7 + w, 0, top, 0.4f);
    Helper::setTableLabelBounds(&table, &ccLabel, 8 + w, 8 + w, 0, top, 0.4f);

    const int bh = (int) ((float) editorHeight / (float) LookAndFeel1::designHeight * 16.0f);
    menuButton->setBounds(0, (top - bh) / 2, (int) (sx * 30.0f), bh);
    menuButton->toFront(false);
}

//==============================================================================
// The offset caption

void PatternComponent::mouseDown(const juce::MouseEvent& event)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    const auto position = event.getEventRelativeTo(this).position.roundToInt();
    if (getComponentAt(position) != &offsetLabel)
        return;

    settings->showRepeatColumn = !settings->showRepeatColumn.get();
    settings->refreshOptions.raise(RefreshUIOptions::OffsetColumn);
    settings->refreshOptions.raise(RefreshUIOptions::OffsetCaption);
}

bool PatternComponent::hiddenViewHoldsValues() const
{
    const auto* pattern = settings->song.getCurrentPattern();
    if (pattern == nullptr)
        return false;

    const bool repeatView = settings->showRepeatColumn.get();
    const auto& rows = pattern->rows;
    const auto any = [&rows](bool (*test)(const ArpRow&)) { return std::any_of(rows.begin(), rows.end(), test); };

    if (!repeatView)
        return any(rowHasRepeats);

    return any(rowHasOffset);
}

void PatternComponent::refreshColumnText()
{
    offsetLabel.setText(settings->showRepeatColumn.get() ? "REPEAT" : "OFFSET", juce::dontSendNotification);

    if (hiddenViewHoldsValues())
    {
        auto* lnf = dynamic_cast<LookAndFeel1*>(&getLookAndFeel());
        const auto active = lnf != nullptr ? lnf->colours[LookAndFeel1::buttonTextActive] : juce::Colours::white;
        const auto darken = [](juce::uint8 c) { return (juce::uint8) (int) ((float) c * 0.9090909f); };
        offsetLabel.overrideColour2 = juce::Colour(darken(active.getRed()), darken(active.getGreen()),
                                                   darken(active.getBlue()), active.getAlpha());
    }
    else
    {
        offsetLabel.overrideColour2.reset();
    }

    offsetLabel.repaint();
}

//==============================================================================
// The menu

void PatternComponent::buttonClicked(juce::Button* button)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    if (button == menuButton.get())
        showPopupMenu(menuButton.get());
}

PopupMenuEx PatternComponent::buildPopupMenu(const GestureTarget& builtFrom)
{
    const auto selection = source.getSelection();
    const bool multi = selection.getWidth() > 0 || selection.getHeight() > 0;
    const int col = source.getFocusColumn();
    const int pressed = settings->engine.getLastPressedNotesCopy().size();
    const bool onNote = col <= ArpRow::lastNoteColumn;

    PopupMenuEx menu;
    const auto item = [&menu](const juce::String& text, const juce::String& shortcut, bool enabled = true,
                              bool ticked = false) { menu.addItemEx(text, shortcut, enabled, ticked, {}, -1); };

    menu.addSectionHeader("Grid Edit");
    item("Undo", "Ctrl + Z");
    item("Redo", "Ctrl + Y");
    menu.addSeparator();
    item("Cut", "Ctrl + X");
    item("Copy", "Ctrl + C");
    item("Paste", "Ctrl + V");
    item("Delete", "Del");
    item("Duplicate once", "D");
    item("Duplicate to end", "E");
    menu.addSeparator();
    const bool mac = (juce::SystemStats::getOperatingSystemType() & juce::SystemStats::MacOSX) != 0;
    item("Insert Row", mac ? "Section" : "Ins");
    item("Delete Row & Shift Up", "Ctrl + Backspace");
    item("Shift Events Up (wraps)", "Alt + Up");
    item("Shift Events Down (wraps)", "Alt + Down");
    menu.addSeparator();
    const auto* pattern = builtFrom.findPattern(settings->song);
    item("Reduce gate by offset amount to prevent overlap", "G", true,
         pattern != nullptr && pattern->adjustNoteLengthForOffsets.get());

    // The rest opens in a second column.
    menu.addColumnBreak();

    item("Cell entry", "F2");
    item("Inc", "+");
    item("Dec", "-");
    if (!onNote)
    {
        item("Inc fine", "Ctrl + +");
        item("Dec fine", "Ctrl + -");
        item("Inc same values", "Alt + +");
        item("Dec same values", "Alt + -");
        item("Inc same values fine", "Ctrl + Alt + +");
        item("Dec same values fine", "Ctrl + Alt + -");
    }
    else
    {
        item("Inc event transpose", "Ctrl + +");
        item("Dec event transpose", "Ctrl + -");
        item("Inc event transpose +12", "Alt + +");
        item("Dec event transpose -12", "Alt + -");
    }
    menu.addSeparator();
    item("Legato / length ", " L", multi);
    item("Insert transpose progression", "T", col < ArpRow::gateColumn && pressed > 0);
    item("Event fill selection", "F", col < ArpRow::gateColumn && multi);
    item("Value ramp", "R", col > ArpRow::lastNoteColumn && multi);
    menu.addSeparator();

    // The sub-menu's ids continue the main menu's numbering.
    PopupMenuEx subMenu;
    const int increment = settings->lineMoveIncrement.get();
    for (int i = 0; i <= 8; ++i)
    {
        PopupMenuItem subItem;
        subItem.itemID = menu.nextId++;
        subItem.text = juce::String(i);
        subItem.shortcutKeyDescription = "Ctrl + " + juce::String(i);
        subItem.isEnabled = true;
        subItem.isTicked = increment == i;
        subMenu.addItemEx(subItem, false);
    }
    menu.addSubMenuEx("Line move increment (" + juce::String(increment) + ")", subMenu, true);

    return menu;
}

void PatternComponent::showPopupMenu(juce::DrawableButton* button)
{
    const ArpSong::SongScope songScope(settings->song); // a right click in the grid comes here directly
    const auto builtFrom = GestureTarget::currentPatternOf(settings->song);
    auto menu = buildPopupMenu(builtFrom);
    menu.showEx(
        button,
        [page = juce::Component::SafePointer<PatternComponent>(this), builtFrom](PopupMenuItem& item) {
            // The window may have closed while the menu was open.
            if (page != nullptr)
                page->popupMenuItemChosen(item, builtFrom);
        },
        this);
}

void PatternComponent::popupMenuItemChosen(PopupMenuItem& item, const GestureTarget& builtFrom)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    const auto key = item.getKeyPress();
    const auto description = PatternTable::describeKey(key);

    // The line move increment is the grid's, no pattern's. A copy takes the
    // menu's pattern's cells in the selection it showed, current or not.
    // Every other item edits the menu's pattern with the grid's selection
    // and cursor, which belong to it, so only while it is still the one the
    // grid shows: the pattern that check found is the one the command works
    // on (a chain, a trigger key or a restore may move on in between). The
    // gate toggle sets the state opposite to the tick it showed.
    const bool lineIncrement = key.getModifiers().isCtrlDown() && key.getKeyCode() >= '0' && key.getKeyCode() <= '9';
    if (lineIncrement)
        table.keyPressed(key);
    else if (description == "ctrl + c")
    {
        if (auto* pattern = builtFrom.findPattern(settings->song))
            table.keyPressedOn(*pattern, key);
    }
    else if (auto* pattern = builtFrom.findCurrentPattern(settings->song);
             pattern != nullptr && (description != "g" || pattern->adjustNoteLengthForOffsets.get() == item.isTicked))
        table.keyPressedOn(*pattern, key);

    settings->refreshOptions.raiseAll();
}
