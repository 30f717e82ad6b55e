/*
 * Builds the trigger page: a three-column grid whose source and table point at each other, three
 * captions and a menu button in a band above the rows. resized splits the height into seventeen
 * equal slices, pins the sixteen grid rows to the bottom and scales the button with the editor
 * size that LookAndFeel1 reports. Each item chosen from the "Assign Edit" menu becomes its key
 * press on the table, so menu and keyboard run through the same key handling.
 */
#include "ui/pages/AssignComponent.h"

#include "core/AppSettings.h"
#include "ui/toolkit/LookAndFeel1.h"
#include "ui/toolkit/PopupMenuEx.h"

namespace
{
// The grid's row count, equal to AssignSource::numRows; resized divides the height by this plus
// one slice for the caption band.
constexpr int gridRows = 16;

void addDataColumn(BaseTable& table, const juce::String& name, int columnId)
{
    // Width 1, minimum 1, no maximum (-1): with stretch-to-fit on, the header scales the columns
    // to the table's width.
    table.getHeader().addColumn(name, columnId, 1, 1, -1, juce::TableHeaderComponent::visible);
}
} // namespace

AssignComponent::AssignComponent(AppSettings* s)
    : source(s), table(&source), settings(s),
      menuButton(std::make_unique<juce::DrawableButton>("D", juce::DrawableButton::ImageAboveTextLabel))
{
    // The table was built with &source; this sets the link back, which the source uses to repaint
    // rows and to find this page for the menu.
    source.table = &table;
    addDataColumn(table, "Key", AssignSource::keyColumn);
    addDataColumn(table, "Held Keys", AssignSource::heldKeysColumn);
    addDataColumn(table, "Pattern", AssignSource::patternColumn);
    table.equalColumnWidths = false;
    // Key, held keys and pattern get 16, 42 and 42 percent; equalColumnWidths is switched off just
    // above for this.
    table.columnWidthPercents = { 16, 42, 42 };
    table.getHeader().setStretchToFitActive(true);
    table.setWantsKeyboardFocus(true);

    setName("PlaylistComponent");
    table.setName("AssignTable");
    addAndMakeVisible(table);

    keyCaption.setText("KEY", juce::dontSendNotification);
    notesPressedCaption.setText("NOTES PRESSED", juce::dontSendNotification);
    patternCaption.setText("PATTERN", juce::dontSendNotification);
    for (auto* caption : { &keyCaption, &notesPressedCaption, &patternCaption })
        caption->setJustificationType(juce::Justification::centred);

    menuButton->setButtonText("{Q}");
    menuButton->addListener(this);
    menuButton->setWantsKeyboardFocus(false);
    addAndMakeVisible(*menuButton);

    for (auto* caption : { &keyCaption, &patternCaption, &notesPressedCaption })
        addAndMakeVisible(*caption);
}

AssignComponent::~AssignComponent()
{
    menuButton->removeListener(this);
}

void AssignComponent::paint(juce::Graphics&)
{
}

void AssignComponent::resized()
{
    table.setBounds(getLocalBounds());

    // Example: a height of 340 gives rowH 340 / 17 = 20; the header takes one such slice when
    // shown.
    const int rowH = table.getHeight() / (gridRows + 1);
    if (table.getHeader().isVisible())
        table.setHeaderHeight(rowH);
    table.setRowHeight(juce::jmax(rowH, 1));

    // The 16 rows end at the bottom; the band above holds captions and button.
    const int band = table.getHeight() - gridRows * rowH;
    // Example: height 350 gives rowH 20 and band 350 - 320 = 30, so the division's remainder goes
    // to the band.
    table.setTopLeftPosition(0, band);

    Helper::setTableLabelBounds(&table, &keyCaption, 1, 1, 0, band, 0.4f);
    Helper::setTableLabelBounds(&table, &notesPressedCaption, 2, 2, 0, band, 0.4f);
    Helper::setTableLabelBounds(&table, &patternCaption, 3, 3, 0, band, 0.4f);

    // Under any other look-and-feel the button keeps its design size.
    const auto* lnf = LookAndFeel1::from(*this);
    const int editorWidth = lnf != nullptr ? lnf->editorWidth : LookAndFeel1::designWidth;
    const int editorHeight = lnf != nullptr ? lnf->editorHeight : LookAndFeel1::designHeight;
    // Example: an editor at twice the design size gives a 60 by 32 button, centred vertically in
    // the band.
    const int h = (int) ((float) editorHeight / (float) LookAndFeel1::designHeight * 16.0f);
    const int w = (int) ((float) editorWidth / (float) LookAndFeel1::designWidth * 30.0f);
    menuButton->setBounds(0, (band - h) / 2, w, h);
    // Captions were added after the button and overlap the band, so the button is raised to stay
    // clickable.
    menuButton->toFront(false);
}

void AssignComponent::buttonClicked(juce::Button* button)
{
    // The scope holds one song version while the click is handled.
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    if (button == menuButton.get())
        showPopupMenu(menuButton.get());
}

PopupMenuEx AssignComponent::getPopupMenu()
{
    const int column = source.getFocusColumn();
    // Enter toggles note learning only in the key and held keys columns, so the item is disabled
    // elsewhere.
    const bool canLearn = column == AssignSource::keyColumn || column == AssignSource::heldKeysColumn;

    PopupMenuEx menu;
    menu.addSectionHeader("Assign Edit");
    menu.addItemEx("Cut", "Ctrl + X", true, false, {}, -1);
    menu.addItemEx("Copy", "Ctrl + C", true, false, {}, -1);
    menu.addItemEx("Paste", "Ctrl + V", true, false, {}, -1);
    menu.addItemEx("Delete", "Del", true, false, {}, -1);
    menu.addSeparator();
    menu.addItemEx("Inc", "+", true, false, {}, -1);
    menu.addItemEx("Dec", "-", true, false, {}, -1);
    menu.addItemEx("Set Note(s) From MIDI", "Enter", canLearn, false, {}, -1);
    return menu;
}

void AssignComponent::showPopupMenu(juce::DrawableButton* button)
{
    // The menu's callback can run after this page is gone; the SafePointer turns that case into
    // nothing.
    juce::Component::SafePointer<AssignComponent> page(this);
    getPopupMenu().showEx(
        button,
        [page](PopupMenuItem& item) {
            if (page != nullptr)
                page->popupMenuItemChosen(item);
        },
        this);
}

void AssignComponent::popupMenuItemChosen(PopupMenuItem& item)
{
    // The item's key press is handed to the table as if typed, so it goes through the grid's own
    // key handling.
    table.keyPressed(item.getKeyPress());
}
