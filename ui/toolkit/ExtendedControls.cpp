/*
 * Extends JUCE controls with: a label that repaints on hover, a list model and list box that
 * select items by value, a slider that shows -1 as OFF, a filter for typed slider values, a
 * tracker of whether the user holds a slider, and a centred value-box editor. ListBoxSource owns
 * the items and the selected-item pointer. ListBoxExtended reads and writes that pointer directly
 * and finds rows by value. SliderHold weighs drag start and end notifications against the mouse
 * and the value box to decide when a hold ends.
 */
#include "ui/toolkit/ExtendedControls.h"

#include "core/TextNumbers.h"
#include "ui/toolkit/LookAndFeel1.h"

#include <cmath>

//==============================================================================
LabelExtended::LabelExtended()
    : juce::Label({}, {})
{
}

void LabelExtended::mouseEnter(const juce::MouseEvent&)
{
    // The hover colour only shows after a repaint, so each crossing of the edge asks for one.
    if (hoverHighlight)
        repaint();
}

void LabelExtended::mouseExit(const juce::MouseEvent&)
{
    if (hoverHighlight)
        repaint();
}

//==============================================================================
void ListBoxListener::listBoxValueChanged(juce::ListBox*, ListBoxSource*)
{
}

ListBoxSource::ListBoxSource(juce::ListBox* list)
    : listBox(list)
{
    // A null list is allowed: painting then falls back to the default text colour and a 15-pixel
    // indent with no LED.
    if (listBox != nullptr)
        listBox->setModel(this);
}

void ListBoxSource::addItem(int value, juce::String text)
{
    // Duplicate values are kept; lookups by value find the first one.
    items.add(new ListBoxSourceItem { value, std::move(text) });
}

void ListBoxSource::addListener(ListBoxListener* listener)
{
    listeners.add(listener); // never twice
}

void ListBoxSource::removeListener(ListBoxListener* listener)
{
    listeners.remove(listener);
}

int ListBoxSource::getSelectedValue() const
{
    // An item whose value is 0 reads the same as no selection.
    return selectedItem != nullptr ? selectedItem->value : 0;
}

int ListBoxSource::getNumRows()
{
    return items.size();
}

void ListBoxSource::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    const auto* item = items[row];
    // A row past the items reads as null from the owned array and is left blank.
    if (item == nullptr)
        return;

    const auto font = g.getCurrentFont().withExtraKerningFactor(0.05f).withHeight((float) height * 0.6f);

    // The LED and the indent come from the list's own look-and-feel; under any
    // other look-and-feel the text keeps the design indent and has no LED.
    auto* lnf = listBox != nullptr ? LookAndFeel1::from(*listBox) : nullptr;
    if (lnf != nullptr)
        lnf->drawLed(g, rowIsSelected, height);

    // The indent follows the window's scale: at twice the design width it is 30.
    const auto indent = lnf != nullptr ? (int) (15.0f * (float) lnf->editorWidth / (float) LookAndFeel1::designWidth)
                                       : 15;

    g.setColour(listBox != nullptr ? listBox->findColour(juce::ListBox::textColourId)
                                   : juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ListBox::textColourId));
    g.setFont(font);
    // Vertically centred and rounded up: a 20-pixel row with a 12-pixel font puts the text at y 4.
    // The text is kept to one line and squeezed to no less than a tenth of its width.
    g.drawFittedText(item->text, indent, (int) std::ceil(((float) height - font.getHeight()) * 0.5f), width,
                     (int) font.getHeight(), juce::Justification::topLeft, 1, 0.1f);
}

void ListBoxSource::selectedRowsChanged(int lastRowSelected)
{
    // JUCE passes -1 when nothing is selected, which reads as null here.
    selectedItem = items[lastRowSelected]; // null outside the items
    // Listeners run after selectedItem is set, so getSelectedValue already returns the new value.
    listeners.call([this](ListBoxListener& listener) { listener.listBoxValueChanged(listBox, this); });
}

//==============================================================================
ListBoxExtended::ListBoxExtended()
    : juce::ListBox({}, nullptr)
{
    setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    setWantsKeyboardFocus(false);
}

ListBoxSource* ListBoxExtended::getSource() const
{
    // Null when the model is of another kind, which makes the methods below do nothing.
    return dynamic_cast<ListBoxSource*>(getModel());
}

int ListBoxExtended::findRowWithValue(int value) const
{
    if (auto* source = getSource())
        for (int row = 0; row < source->items.size(); ++row)
            if (source->items.getUnchecked(row)->value == value)
                return row;
    return -1;
}

void ListBoxExtended::setSelectedValue(int value, juce::NotificationType)
{
    auto* source = getSource();
    if (source == nullptr)
        return;

    const auto row = findRowWithValue(value);
    if (row >= 0)
        source->selectedItem = source->items.getUnchecked(row);

    if (source->selectedItem == nullptr)
        return;

    const auto selectedRow = findRowWithValue(source->selectedItem->value);
    if (selectedRow < 0)
        return;

    juce::SparseSet<int> rows;
    // The range is half-open, so it holds exactly one row.
    rows.addRange({ selectedRow, selectedRow + 1 });
    setSelectedRows(rows, juce::dontSendNotification);
}

void ListBoxExtended::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    auto* source = getSource();
    if (source == nullptr || source->selectedItem == nullptr)
        return;

    const auto row = findRowWithValue(source->selectedItem->value);
    if (row < 0)
        return;

    // Each wheel event moves one row whatever its size: a negative deltaY moves to the next row,
    // otherwise to the previous one. Nothing moves past either end.
    const auto next = row + (wheel.deltaY < 0.0f ? 1 : -1);
    if (juce::isPositiveAndBelow(next, source->items.size()))
        selectRow(next); // tells the model and its listeners
}

void ListBoxExtended::paint(juce::Graphics&)
{
    // Transparent: the window's background shows through.
}

void ListBoxExtended::resized()
{
    if (auto* listModel = getModel())
    {
        const auto rows = listModel->getNumRows();
        if (rows > 0)
        {
            // Rows share the height by integer division, never below 1: 100 pixels over 3 rows
            // gives rows of 33.
            setRowHeight(juce::jmax(1, getHeight() / rows));
            updateContent();
        }
    }
    juce::ListBox::resized();
}

//==============================================================================
double SliderExtended::getValueFromText(const juce::String& text)
{
    if (text.toUpperCase() == "OFF")
        return -1.0;
    return juce::Slider::getValueFromText(text);
}

juce::String SliderExtended::getTextFromValue(double value)
{
    // Only an exact -1 shows as OFF.
    if (value == -1.0)
        return "OFF";
    return juce::Slider::getTextFromValue(value);
}

void acceptWholeNumbersOnly(juce::Slider& slider)
{
    // Owned by the slider, so the reference lives as long as the function.
    slider.valueFromTextFunction = [&slider](const juce::String& text) {
        // Text that is not a whole number returns the current value, so the slider's value does
        // not change.
        return isWholeNumberText(text) ? (double) parseSaturatingInteger(text) : slider.getValue();
    };
}

//==============================================================================
SliderHold::SliderHold(juce::Slider& s) : slider(s)
{
    // Its parts too: the inc/dec buttons and the value box with its editor.
    slider.addMouseListener(this, true);
    // Drag start and end notifications bracket each value the slider sends; the two handlers below
    // count them.
    slider.addListener(this);
}

SliderHold::~SliderHold()
{
    // The slider is held by reference and unhooked here, so it must outlive this object.
    slider.removeListener(this);
    slider.removeMouseListener(this);
}

void SliderHold::take()
{
    // A running hold is kept, so onTake runs once per hold however many presses and drag starts
    // arrive.
    if (held)
        return;
    held = true;
    if (onTake)
        onTake();
}

bool SliderHold::isBoxOpen() const
{
    // The box is the slider's label; the look-and-feel may make it anew.
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*>(child); box != nullptr && box->isBeingEdited())
            return true;
    return false;
}

// isMouseButtonDown(true) also counts a button held on a child, such as an inc/dec button.
bool SliderHold::isLetGo() const { return !slider.isMouseButtonDown(true) && !isBoxOpen(); }

void SliderHold::endIfOver()
{
    // A value still on its way (the box's, a button's click on release)
    // belongs to the hold.
    if (held && openNotifications == 0 && isLetGo())
        held = false;
}

void SliderHold::releaseIfLetGo()
{
    if (held && isLetGo())
    {
        held = false;
        // The count is reset too; otherwise a drag start with no matching end would keep endIfOver
        // from ever ending a later hold.
        openNotifications = 0;
    }
}

void SliderHold::sliderDragStarted(juce::Slider*)
{
    // A bar reports its press here before this object hears of the mouse.
    ++openNotifications;
    take();
}

void SliderHold::sliderDragEnded(juce::Slider*)
{
    // Clamped at 0, so an end arriving after releaseIfLetGo has reset the count does not go
    // negative.
    openNotifications = juce::jmax(0, openNotifications - 1);
    endIfOver();
}

//==============================================================================
CenteredTextEditor::CenteredTextEditor(const juce::String& name)
    : juce::TextEditor(name)
{
    setJustification(juce::Justification::centred);
    addComponentListener(this);
    // It listens to itself, so its own moves and resizes trigger the selection below.
    addListener(this);
}

CenteredTextEditor::~CenteredTextEditor()
{
    // This object's listener parts go before the component tells its
    // listeners that it is being deleted.
    removeComponentListener(this);
    removeListener(this);
}

void CenteredTextEditor::componentMovedOrResized(juce::Component&, bool, bool)
{
    // Once placed, the whole one-line value is selected: typing replaces it.
    moveCaretToStartOfLine(false);
    // Puts the caret at the line start, then extends the selection to the end.
    moveCaretToEnd(true);
}

void CenteredTextEditor::textEditorTextChanged(juce::TextEditor&)
{
}

bool CenteredTextEditor::keyPressed(const juce::KeyPress&, juce::Component*)
{
    return true;
}

//==============================================================================
CenteredEditableLabel::CenteredEditableLabel(const juce::String& name, const juce::String& text)
    : juce::Label(name, text)
{
}

juce::TextEditor* CenteredEditableLabel::createEditorComponent()
{
    // The label owns the returned editor and deletes it when editing ends.
    auto* textEditor = new CenteredTextEditor(getName());
    textEditor->applyFontToAllText(getLookAndFeel().getLabelFont(*this));
    copyAllExplicitColoursTo(*textEditor);

    const auto copyIfSpecified = [this, textEditor](int labelColourId, int editorColourId) {
        // Only a colour set on the label or its look-and-feel is carried over. Otherwise the
        // editor keeps its default, or the explicit colour copied just above.
        if (isColourSpecified(labelColourId) || getLookAndFeel().isColourSpecified(labelColourId))
            textEditor->setColour(editorColourId, findColour(labelColourId));
    };
    copyIfSpecified(juce::Label::textWhenEditingColourId, juce::TextEditor::textColourId);
    copyIfSpecified(juce::Label::backgroundWhenEditingColourId, juce::TextEditor::backgroundColourId);
    copyIfSpecified(juce::Label::outlineWhenEditingColourId, juce::TextEditor::focusedOutlineColourId);
    return textEditor;
}
