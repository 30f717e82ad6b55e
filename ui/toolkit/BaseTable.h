#pragma once

#include <JuceHeader.h>

#include "ui/toolkit/BaseTableSource.h"

class LabelExtended;

//==============================================================================
// The keyboard-driven grid the pages are built on: a table list whose model
// (a BaseTableSource, owned by the page) keeps the cursor and paints the
// cells. The grid adds the key table, mouse selection, column sizing, repaint
// helpers for the window's refresh, and one overlay text editor that lies over
// the focused cell while the user types into it.
//
// Subclasses add their key commands through keyPressedExtended, which is asked
// before the built-in keys, and shape typed cell entry through the
// text-editor hooks. Message thread only.
class BaseTable : public juce::TableListBox,
                  public juce::TextEditor::Listener,
                  public juce::KeyListener
{
public:
    explicit BaseTable(BaseTableSource* source);
    ~BaseTable() override;

    BaseTableSource* getSource() const;

    //==========================================================================
    // juce::Component
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    // The grid's whole key path: keypad mapping, the subclass's commands,
    // then the built-in navigation keys.
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    void resized() override;

    //==========================================================================
    // Hooks, with their defaults.

    // Keys typed into the overlay editor, seen before the editor sees them.
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    // The subclass's key commands; true = handled. keepSelection arrives true
    // when Shift is held; leaving it false lets a moved focus drop the
    // selection.
    virtual bool keyPressedExtended(const juce::KeyPress& key, bool& keepSelection);
    virtual bool canUseNumpad();
    virtual bool canDarkenFocusedCell();
    virtual void textEditorBeforeShown(juce::TextEditor* editor);
    virtual bool canShowTextEditor();
    virtual juce::String getTextEditorText();
    // The result is not used by the grid. Each typed character has passed the
    // cell's expression, but pasted text has not: check the whole text.
    virtual bool setValueFromTextEditor(juce::String text, int columnId, int row);
    // An ECMAScript expression that each typed character must match alone.
    virtual juce::String getAllowedTextEditorCharsRegex(int columnId, int row);
    virtual bool hasScrollBars();

    //==========================================================================
    // Repainting.

    void repaintFocusedRow();
    // The column is counted among the visible columns from 0 ("#" first).
    void repaintCell(int visibleColumnIndex, int row);
    // Repaints the cells of a selection rectangle as getSelection gives it.
    void repaintRect(juce::Rectangle<int> cells);

    //==========================================================================
    // The overlay cell editor.

    // Opens the editor over the focused cell, with the cell's text, or with
    // firstCharacter as its only text when that is not 0.
    void showTextEditor(juce::juce_wchar firstCharacter = 0);
    void setTextEditorPosition();
    // Applies the editor's text to the focused cell and closes it; nothing
    // while it is closed.
    void hideTextEditor(bool unused = false);
    // Closes the editor without applying anything.
    void discardTextEditor();
    bool isTextEditorOpen() const;

    // Takes the keyboard focus when the grid is on screen.
    void grabFocusWhenShowing();

    // Tests one typed character against the cell's expression: only
    // characters of 7-bit ASCII can pass. An invalid expression lets nothing
    // pass.
    static bool isCharacterAllowed(juce::juce_wchar character, const juce::String& expression);

    //==========================================================================
    // Geometry.

    // The x and width of the header's column at a visible index (0 = the
    // first visible column). Past the visible columns: the header's last
    // column when that is visible, else width 0.
    juce::Range<int> getVisibleColumnSpan(int visibleColumnIndex) const;

    // The visible index of a column id, -1 when hidden or absent.
    int getVisibleIndexOfColumn(int columnId) const;

    // The cell under a point relative to the grid, clamped to the grid's
    // columns and rows (row count = one past the last row). {0, 0} without
    // columns or rows. x = column id, y = row.
    juce::Point<int> getCellAt(juce::Point<int> position);

    //==========================================================================
    // Fields.

    bool equalColumnWidths = true;
    juce::Array<int> columnWidthPercents; // per visible data column, in column order
    juce::TextEditor textEditor;
    int dragStartColumn = -1;
    int dragStartRow = -1;

private:
    BaseTableSource& model() const;
    const ArpSong* songOfGrid();
    int getEditorWidthOfLookAndFeel() const;
    bool handleNavigationKey(const juce::String& description, const juce::KeyPress& key, bool& keepSelection);
    void selectAll();
    void selectWholeRowsTo(int row);
    void setFocusColumnIfFocusable(int columnId);
    bool leaveEditorWith(const juce::KeyPress& key);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BaseTable)
};

//==============================================================================
class Helper
{
public:
    // Places a caption over the grid's columns at the visible indices
    // firstColumnIndex to lastColumnIndex, in the grid's parent's coordinates,
    // and lets its font scale with its height.
    static void setTableLabelBounds(BaseTable* table, LabelExtended* label, int firstColumnIndex,
                                    int lastColumnIndex, int y, int height, float fontScale);
};
