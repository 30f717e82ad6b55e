#include "ui/toolkit/BaseTable.h"

#include "core/AppSettings.h"
#include "ui/toolkit/ExtendedControls.h"
#include "ui/toolkit/LookAndFeel1.h"
#include "ui/toolkit/PromptComponent.h"

#include <regex>

namespace
{
constexpr int numberColumnId = 1;
constexpr int rowHeightPixels = 20;

bool isCtrlLike(const juce::ModifierKeys& mods)
{
    return mods.isCtrlDown() || mods.isCommandDown();
}

// JUCE's X11 key table turns the keypad's minus into the soft hyphen's code
// (XK_hyphen), keeping "-" as its text; its other keypad keys arrive as the
// plain characters. Made the keypad's own minus, it is refused or taken as
// every other keypad key is.
constexpr int x11KeypadMinusCode = 0xad;

juce::KeyPress withKeypadMinusUnified(const juce::KeyPress& key)
{
    if (key.getKeyCode() == x11KeypadMinusCode && key.getTextCharacter() == '-')
        return juce::KeyPress(juce::KeyPress::numberPadSubtract, key.getModifiers(), '-');
    return key;
}

// The overlay editor holds at most this many characters. No cell reads a
// longer text, and the editor lays out and paints its whole line: a pasted
// million digits took minutes to paint, at positions millions of pixels
// wide, past what the renderer can place. A text that would pass the limit,
// pasted or typed, is refused whole and the editor keeps what it held; it is
// never cut, which could make it read as another text.
constexpr int maxEditorTextLength = 10000;

struct EditorTextLimit : juce::TextEditor::InputFilter
{
    juce::String filterNewText(juce::TextEditor& editor, const juce::String& newInput) override
    {
        const auto selected = editor.getHighlightedRegion();
        if (editor.getTotalNumChars() - selected.getLength() + newInput.length() <= maxEditorTextLength)
            return newInput;
        // The selection is replaced by what this returns: by itself, so
        // nothing changes.
        return editor.getTextInRange(selected);
    }
};
} // namespace

//==============================================================================
BaseTable::BaseTable(BaseTableSource* source) : juce::TableListBox({}, source)
{
    if (source != nullptr && source->table == nullptr)
        source->table = this;

    setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    setWantsKeyboardFocus(true);
    addMouseListener(this, true);

    auto& columnHeader = getHeader();
    if (source != nullptr && source->hasNumberedCell())
        columnHeader.addColumn("#", numberColumnId, 30, 0, -1, juce::TableHeaderComponent::visible);

    const bool headers = source != nullptr && source->hasColumnHeaders();
    setHeaderHeight(headers ? 20 : 0);
    columnHeader.setVisible(headers);

    setRowHeight(rowHeightPixels);
    columnHeader.setStretchToFitActive(true);
    getViewport()->setScrollBarsShown(false, false);

    textEditor.setName("Table TextEditor");
    if (auto* lnf = LookAndFeel1::getDefault())
        textEditor.setFont(lnf->textFont);
    textEditor.setJustification(juce::Justification::centred);
    textEditor.setText({}, false);
    textEditor.setSelectAllWhenFocused(true);
    textEditor.setInputFilter(new EditorTextLimit(), true);
    textEditor.addKeyListener(this);
    addChildComponent(textEditor);
}

BaseTable::~BaseTable()
{
    // The page's source may outlive its grid.
    if (auto* source = getSource(); source != nullptr && source->table == this)
        source->table = nullptr;

    textEditor.removeKeyListener(this);
    removeMouseListener(this);
}

BaseTableSource* BaseTable::getSource() const
{
    return dynamic_cast<BaseTableSource*>(getModel());
}

BaseTableSource& BaseTable::model() const
{
    auto* source = getSource();
    jassert(source != nullptr);
    return *source;
}

//==============================================================================
bool BaseTable::keyPressedExtended(const juce::KeyPress&, bool&) { return false; }
bool BaseTable::canUseNumpad() { return true; }
bool BaseTable::canDarkenFocusedCell() { return true; }
void BaseTable::textEditorBeforeShown(juce::TextEditor*) {}
bool BaseTable::canShowTextEditor() { return true; }
juce::String BaseTable::getTextEditorText() { return "NotSet"; }
bool BaseTable::setValueFromTextEditor(juce::String, int, int) { return false; }
juce::String BaseTable::getAllowedTextEditorCharsRegex(int, int) { return ".+"; }
bool BaseTable::hasScrollBars() { return false; }

//==============================================================================
// Keys.

const ArpSong* BaseTable::songOfGrid()
{
    auto* source = getSource();
    return source != nullptr ? source->songOfGrid() : nullptr;
}

bool BaseTable::keyPressed(const juce::KeyPress& pressed)
{
    const ArpSong::SongScope scope(songOfGrid());
    // The focus can slip back here while a prompt lies over the grid (the
    // host's focus return): the key is the prompt's.
    if (auto* prompt = PromptComponent::findOpenOver(*this))
        return prompt->takeKeyFromBehind(pressed);

    if (getSource() == nullptr)
        return false;

    auto key = withKeypadMinusUnified(pressed);
    auto description = key.getTextDescription();

    if (!canUseNumpad() && description.startsWith("numpad"))
        return false;

    // The keypad's digits are the plain digits, and "=" (unshifted "+" on
    // many keyboards) is "+".
    const bool keypadDigit = description.length() == 8 && description.startsWith("numpad ")
                          && juce::CharacterFunctions::isDigit(description.getLastCharacter());
    if (keypadDigit)
        key = juce::KeyPress::createFromDescription(description.getLastCharacters(1));
    if (key.getTextDescription() == "=")
        key = juce::KeyPress::createFromDescription("+");

    auto& source = model();
    bool keepSelection = key.getModifiers().isShiftDown();
    if (keepSelection && !source.selecting)
        source.startSelection();

    const int rowBefore = source.getFocusRow();
    const int columnBefore = source.getFocusColumn();

    bool handled = keyPressedExtended(key, keepSelection);
    if (!handled)
        handled = handleNavigationKey(key.getTextDescription().toLowerCase().replace("command", "ctrl"), key, keepSelection);

    if ((source.getFocusRow() != rowBefore || source.getFocusColumn() != columnBefore) && !keepSelection)
        source.clearSelection();

    if (handled)
        repaint();

    return handled;
}

bool BaseTable::handleNavigationKey(const juce::String& description, const juce::KeyPress& key, bool& keepSelection)
{
    auto& source = model();
    const auto mods = key.getModifiers();
    const bool ctrl = isCtrlLike(mods);
    const bool plainCursor = !ctrl && !mods.isAltDown();

    if (description.endsWith("home"))
    {
        if (ctrl)
            setFocusColumnIfFocusable(source.getFirstDataColumn());
        else
            source.moveTopRow(true);
        return true;
    }

    if (description.endsWith("end"))
    {
        if (ctrl)
        {
            setFocusColumnIfFocusable(source.getColumnCount());
        }
        else
        {
            const int target = source.getLastFocusableRow();
            if (source.canFocusCell(target, source.getFocusColumn()))
            {
                if (source.selecting)
                    source.anchorRow = source.getFocusRow();
                source.setRowIndex(target);
            }
        }
        return true;
    }

    if (plainCursor)
    {
        if (description.endsWith("cursor left"))   { source.moveColBy(-1); return true; }
        if (description.endsWith("cursor right"))  { source.moveColBy(1);  return true; }
        if (description.endsWith("cursor up"))     { source.moveRowBy(-1); return true; }
        if (description.endsWith("cursor down"))   { source.moveRowBy(1);  return true; }
    }

    if (description == "f2")
    {
        showTextEditor(0);
        return true;
    }

    if (description == "ctrl + a")
    {
        // Selects, yet leaves the key to the enclosing components.
        selectAll();
        keepSelection = true;
    }

    return false;
}

void BaseTable::setFocusColumnIfFocusable(int columnId)
{
    auto& source = model();
    if (!source.canFocusCell(source.getFocusRow(), columnId) || columnId == source.focusColumn)
        return;

    source.focusColumn = columnId;
    source.focusedCellChanged();
}

void BaseTable::selectAll()
{
    auto& source = model();
    if (!source.selectionEnabled())
        return;

    source.selecting = true;
    source.setColIndex(source.getFirstDataColumn());
    source.setRowIndex(0);
    source.anchorColumn = source.getColumnCount();
    source.anchorRow = source.getNumRows() - 1;
    repaint();
}

//==============================================================================
// Mouse.

void BaseTable::mouseMove(const juce::MouseEvent&)
{
    auto* source = getSource();
    if (source == nullptr || source->settings == nullptr || !source->settings->focusGridOnMouseOver.get())
        return;

    if (!textEditor.hasKeyboardFocus(true))
        grabFocusWhenShowing();
}

void BaseTable::mouseExit(const juce::MouseEvent&)
{
    dragStartColumn = -1;
    dragStartRow = -1;
}

void BaseTable::mouseUp(const juce::MouseEvent&)
{
    dragStartColumn = -1;
    dragStartRow = -1;
}

juce::Point<int> BaseTable::getCellAt(juce::Point<int> position)
{
    auto* source = getSource();
    const int columns = source != nullptr ? source->getColumnCount() : 0;
    const int rows = source != nullptr ? source->getNumRows() : 0;
    if (columns < 1 || rows < 1)
        return {};

    // Column: the last visible one whose span holds x, edges included.
    int column = 0;
    const auto first = getCellPosition(numberColumnId, 0, true);
    const auto last = getCellPosition(columns, 0, true);
    if (position.x < first.getX())
        column = numberColumnId;
    else if (position.x > last.getRight())
        column = columns;
    else
        for (int id = 1; id <= columns; ++id)
            if (getHeader().isColumnVisible(id))
            {
                const auto cell = getCellPosition(id, 0, true);
                if (position.x >= cell.getX() && position.x <= cell.getRight())
                    column = id;
            }

    // Row: rows share one height, so the last row whose span holds y
    // (edges included) is found by division. One past the last row counts.
    const int top = getCellPosition(numberColumnId, 0, true).getY();
    const int height = juce::jmax(1, getRowHeight());
    const int row = position.y < top ? 0 : juce::jmin(rows, (position.y - top) / height);

    return { column, row };
}

void BaseTable::mouseDrag(const juce::MouseEvent& event)
{
    const ArpSong::SongScope scope(songOfGrid());
    auto* source = getSource();
    if (source == nullptr || !source->selectionEnabled())
        return;

    const auto cell = getCellAt(event.getEventRelativeTo(this).getPosition());
    const int column = cell.x;
    const int row = cell.y;

    if (dragStartColumn == -1)
    {
        dragStartColumn = column == numberColumnId ? 2 : column;
        dragStartRow = row;
    }

    if (!source->canFocusCell(dragStartRow, dragStartColumn))
        return;

    if (column == numberColumnId)
    {
        source->setRowIndex(row);
        selectWholeRowsTo(dragStartRow);
    }
    else if (column != 0)
    {
        setFocusColumnIfFocusable(column);
        source->setRowIndex(row);
        source->selecting = true;
        const int focusColumn = source->getFocusColumn();
        source->setColIndex(focusColumn == numberColumnId && source->hasNumberedCell() ? 2 : focusColumn);
        source->setRowIndex(source->getFocusRow());
        source->anchorColumn = dragStartColumn;
        source->anchorRow = dragStartRow;
    }

    repaint();
}

void BaseTable::selectWholeRowsTo(int anchorRow)
{
    auto& source = model();
    source.selecting = true;
    source.setColIndex(source.getFirstDataColumn());
    source.setRowIndex(source.getFocusRow());
    source.anchorColumn = source.getColumnCount();
    source.anchorRow = anchorRow;
}

void BaseTable::mouseDoubleClick(const juce::MouseEvent& event)
{
    const ArpSong::SongScope scope(songOfGrid());
    auto* source = getSource();
    if (source == nullptr)
        return;

    const int x = event.getEventRelativeTo(this).x;
    int clicked = 0;
    if (x >= 0)
    {
        auto& columnHeader = getHeader();
        int total = 0;
        for (int i = 0; i < columnHeader.getNumColumns(true) && clicked == 0; ++i)
        {
            total += columnHeader.getColumnWidth(columnHeader.getColumnIdOfIndex(i, true));
            if (total > x)
                clicked = columnHeader.getColumnIdOfIndex(i, true);
        }
    }

    if (clicked == numberColumnId && source->hasNumberedCell())
        return;

    showTextEditor(0);
}

void BaseTable::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // The copies that reach the grid as listener of its rows are ignored.
    auto* source = getSource();
    if (source == nullptr || event.eventComponent != this)
        return;

    const ArpSong::SongScope scope(songOfGrid());
    grabFocusWhenShowing();

    if (event.mods.isShiftDown())
    {
        if (!source->selecting)
            source->startSelection();
    }
    else if (source->selectionEnabled())
    {
        source->selecting = false;
        source->anchorColumn = -1;
        source->anchorRow = -1;
    }

    source->moveRowBy(wheel.deltaY < 0 ? 1 : -1);
    repaint();
}

void BaseTable::grabFocusWhenShowing()
{
    // Only a component on screen can hold the focus.
    if (isShowing())
        grabKeyboardFocus();
}

void BaseTable::paint(juce::Graphics&)
{
    // The rows paint themselves through the model.
}

void BaseTable::focusGained(FocusChangeType)
{
    repaintFocusedRow();
}

void BaseTable::focusLost(FocusChangeType)
{
    repaintFocusedRow();
}

//==============================================================================
// Column sizing.

int BaseTable::getEditorWidthOfLookAndFeel() const
{
    if (auto* lnf = LookAndFeel1::from(const_cast<BaseTable&>(*this)))
        return lnf->editorWidth;

    return LookAndFeel1::designWidth;
}

void BaseTable::resized()
{
    juce::TableListBox::resized();

    auto& columnHeader = getHeader();
    const int visible = columnHeader.getNumColumns(true);
    if (columnHeader.getNumColumns(false) == 0 || visible == 0 || getWidth() < 1)
        return;

    const int numberWidth = (int) ((double) getEditorWidthOfLookAndFeel() / LookAndFeel1::designWidth * 20.0);
    const int rest = getWidth() - numberWidth;

    juce::Array<int> dataColumns;
    for (int i = 0; i < visible; ++i)
        if (const int id = columnHeader.getColumnIdOfIndex(i, true); id != numberColumnId)
            dataColumns.add(id);

    // Under stretch-to-fit, setting a column's width re-fits the columns after
    // it; so the columns are set from the first to the last, and the last
    // data column takes what truncation left over.
    columnHeader.setColumnWidth(numberColumnId, numberWidth);

    int used = 0;
    for (int p = 0; p < dataColumns.size(); ++p)
    {
        int width = 0;
        if (p == dataColumns.size() - 1)
            width = rest - used;
        else if (equalColumnWidths)
            width = rest / dataColumns.size();
        else
            width = (int) (columnWidthPercents[p] / 100.0 * rest); // a missing entry counts as 0

        columnHeader.setColumnWidth(dataColumns[p], width);
        used += columnHeader.getColumnWidth(dataColumns[p]);
    }
}

//==============================================================================
// Geometry and repainting.

juce::Range<int> BaseTable::getVisibleColumnSpan(int visibleColumnIndex) const
{
    auto& columnHeader = getHeader();
    const int visible = columnHeader.getNumColumns(true);
    if (visibleColumnIndex < 0)
        return {};

    if (visibleColumnIndex >= visible)
    {
        // Past the visible columns: the header's last column, if visible.
        const int columns = columnHeader.getNumColumns(false);
        if (columns == 0)
            return {};
        const int lastId = columnHeader.getColumnIdOfIndex(columns - 1, false);
        if (!columnHeader.isColumnVisible(lastId))
            return juce::Range<int>::withStartAndLength(columnHeader.getTotalWidth(), 0);
        visibleColumnIndex = columnHeader.getIndexOfColumnId(lastId, true);
    }

    int x = 0;
    for (int i = 0; i < visibleColumnIndex; ++i)
        x += columnHeader.getColumnWidth(columnHeader.getColumnIdOfIndex(i, true));

    return juce::Range<int>::withStartAndLength(x, columnHeader.getColumnWidth(columnHeader.getColumnIdOfIndex(visibleColumnIndex, true)));
}

int BaseTable::getVisibleIndexOfColumn(int columnId) const
{
    return getHeader().getIndexOfColumnId(columnId, true);
}

void BaseTable::repaintFocusedRow()
{
    if (auto* source = getSource())
        repaintRow(source->getFocusRow());
}

void BaseTable::repaintCell(int visibleColumnIndex, int row)
{
    const auto span = getVisibleColumnSpan(visibleColumnIndex);
    auto* view = getViewport();
    const int y = row * getRowHeight() + view->getY() - view->getViewPositionY();

    const auto area = juce::Rectangle<int>(span.getStart(), y, span.getLength(), getRowHeight()).getIntersection(getLocalBounds());
    if (area.getWidth() >= 1 && area.getHeight() >= 1)
        repaint(area);
}

void BaseTable::repaintRect(juce::Rectangle<int> cells)
{
    // Whole rows: cheap, and covers cells that left the selection sideways.
    auto* view = getViewport();
    const int top = cells.getY() * getRowHeight() + view->getY() - view->getViewPositionY();
    const int height = (cells.getHeight() + 1) * getRowHeight();

    const auto area = juce::Rectangle<int>(0, top, getWidth(), height).getIntersection(getLocalBounds());
    if (!area.isEmpty())
        repaint(area);
}

//==============================================================================
// The overlay cell editor.

bool BaseTable::isTextEditorOpen() const
{
    return textEditor.isVisible();
}

void BaseTable::showTextEditor(juce::juce_wchar firstCharacter)
{
    auto* source = getSource();
    if (source == nullptr || isTextEditorOpen())
        return;
    if (source->hasNumberedCell() && source->getFocusColumn() == numberColumnId)
        return;
    if (!canShowTextEditor())
        return;

    textEditorBeforeShown(&textEditor);
    setTextEditorPosition();

    const auto font = textEditor.getFont().withHeight(0.9f * (float) textEditor.getHeight());
    textEditor.setFont(font);
    textEditor.setText(getTextEditorText(), false);
    textEditor.applyFontToAllText(font);

    textEditor.setVisible(true);
    if (!textEditor.hasKeyboardFocus(false) && textEditor.isShowing())
        textEditor.grabKeyboardFocus();
    // Taking the focus selects everything; without a display there is no
    // focus to take, so select here too.
    textEditor.selectAll();

    if (firstCharacter != 0)
    {
        textEditor.setText(juce::String::charToString(firstCharacter), false);
        textEditor.moveCaretToEnd();
    }

    repaint();
}

void BaseTable::setTextEditorPosition()
{
    auto* source = getSource();
    if (source == nullptr)
        return;

    auto& columnHeader = getHeader();
    juce::Range<int> span;
    if (columnHeader.getNumColumns(false) > 0)
    {
        const int index = getVisibleIndexOfColumn(source->getFocusColumn());
        span = getVisibleColumnSpan(index >= 0 ? index : columnHeader.getNumColumns(true));
    }

    const int y = source->getFocusRow() * getRowHeight() + getViewport()->getY();
    textEditor.setBounds(span.getStart(), y, juce::jmax(0, span.getLength()), getRowHeight());
}

void BaseTable::hideTextEditor(bool)
{
    // Nothing is being edited: there is no text to apply to the cell.
    auto* source = getSource();
    if (source == nullptr || !isTextEditorOpen())
        return;

    // Wherever the edit ends (a key, a click, the window closing).
    const ArpSong::SongScope scope(songOfGrid());
    setValueFromTextEditor(textEditor.getText(), source->getFocusColumn(), source->getFocusRow());
    discardTextEditor();
}

void BaseTable::discardTextEditor()
{
    // Hiding the focused editor hands the keyboard focus back to the grid.
    textEditor.setVisible(false);
    textEditor.clear();
    repaint();
}

bool BaseTable::isCharacterAllowed(juce::juce_wchar character, const juce::String& expression)
{
    if (character <= 0 || character > 127)
        return false;

    try
    {
        const std::regex pattern(expression.toStdString(), std::regex::ECMAScript);
        return std::regex_match(std::string(1, (char) character), pattern);
    }
    catch (const std::regex_error&)
    {
        return false;
    }
}

bool BaseTable::leaveEditorWith(const juce::KeyPress& key)
{
    hideTextEditor();
    return keyPressed(key);
}

bool BaseTable::keyPressed(const juce::KeyPress& key, juce::Component* origin)
{
    if (origin != &textEditor)
        return false;

    const ArpSong::SongScope scope(songOfGrid());

    if (auto* prompt = PromptComponent::findOpenOver(*this))
        return prompt->takeKeyFromBehind(key);

    const int code = key.getKeyCode();

    if (code == juce::KeyPress::returnKey)
    {
        hideTextEditor();
        return true;
    }

    if (code == juce::KeyPress::escapeKey)
    {
        discardTextEditor();
        return true;
    }

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
        return leaveEditorWith(key);

    const int caret = textEditor.getCaretPosition();
    if ((code == juce::KeyPress::rightKey && caret == textEditor.getTotalNumChars())
        || (code == juce::KeyPress::leftKey && caret == 0))
        return leaveEditorWith(key);

    if (code == juce::KeyPress::backspaceKey)
        return false;

    // Keys without a character (caret keys, Home ...) go to the editor.
    const auto character = key.getTextCharacter();
    if (character == 0)
        return false;

    auto& source = model();
    const auto expression = getAllowedTextEditorCharsRegex(source.getFocusColumn(), source.getFocusRow());
    return !isCharacterAllowed(character, expression);
}

//==============================================================================
namespace
{
// The x and width of a caption over the columns at the visible indices
// first to last. A last index below 2 takes the first column's width alone.
juce::Range<int> getCaptionSpan(BaseTable* table, int firstColumnIndex, int lastColumnIndex)
{
    const auto first = table->getVisibleColumnSpan(firstColumnIndex);

    if (lastColumnIndex < 2)
        return first;
    if (firstColumnIndex > lastColumnIndex)
        return first.withLength(0);

    int width = 0;
    for (int i = firstColumnIndex; i <= lastColumnIndex; ++i)
        width += table->getVisibleColumnSpan(i).getLength();
    return first.withLength(width);
}
} // namespace

void Helper::setTableLabelBounds(BaseTable* table, LabelExtended* label, int firstColumnIndex, int lastColumnIndex,
                                 int y, int height, float fontScale)
{
    label->scaleFont = true;
    label->fontScale = fontScale;

    const auto span = getCaptionSpan(table, firstColumnIndex, lastColumnIndex);
    label->setBounds(table->getX() + span.getStart(), y, span.getLength(), height);
}
