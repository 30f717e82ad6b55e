#include "ui/toolkit/BaseTableSource.h"

#include "core/AppSettings.h"
#include "ui/toolkit/BaseTable.h"
#include "ui/toolkit/LookAndFeel1.h"

BaseTableSource::BaseTableSource(AppSettings* settingsToUse) : settings(settingsToUse) {}
BaseTableSource::~BaseTableSource() = default;

void BaseTableSource::paintRowBackground(juce::Graphics&, int, int, int, bool) {}
void BaseTableSource::paintCell(juce::Graphics&, int, int, int, int, bool) {}
void BaseTableSource::cellClicked(int, int, const juce::MouseEvent&) {}

int BaseTableSource::getRowState(int, bool) { return plainRow; }
bool BaseTableSource::isCellDisabled(int, int) { return false; }
bool BaseTableSource::isRowDisabled(int) { return false; }
bool BaseTableSource::canFocusCell(int row, int) { return canFocusDisabledCell() || !isRowDisabled(row); }
bool BaseTableSource::canFocusDisabledCell() { return false; }
bool BaseTableSource::hasNumberedCell() { return true; }
bool BaseTableSource::getHighlightFullRowPlayingState() { return true; }
void BaseTableSource::focusedCellChanged() {}
bool BaseTableSource::getGridWrapping() { return false; }
bool BaseTableSource::selectionEnabled() { return true; }
int BaseTableSource::getMoveIncrement() { return 1; }
void BaseTableSource::gridWrappedRowTop() {}
void BaseTableSource::gridWrappedRowBottom() {}
void BaseTableSource::paintCellContent(juce::Graphics&, int, int, int, int, juce::Colour, bool) {}
bool BaseTableSource::gridNumbersFromZero() { return false; }
int BaseTableSource::getCellTextMaxWidth(int) { return 5; }
void BaseTableSource::showPopupMenu() {}
bool BaseTableSource::canDrawBorders() { return true; }
bool BaseTableSource::canDrawSelection() { return true; }
bool BaseTableSource::canDrawFocusedCell() { return true; }
bool BaseTableSource::isOrientationHorizontal() { return false; }
bool BaseTableSource::hasColumnHeaders() { return false; }

juce::Rectangle<int> BaseTableSource::getSelection(bool) { return {}; }
void BaseTableSource::setRowIndex(int) {}
void BaseTableSource::setColIndex(int) {}
bool BaseTableSource::isFocusedCell(int, int) { return false; }
void BaseTableSource::startSelection() {}
void BaseTableSource::clearSelection() {}
void BaseTableSource::moveRowBy(int) {}
void BaseTableSource::moveColBy(int) {}
void BaseTableSource::moveTopRow(bool) {}
int BaseTableSource::getFocusRow() { return focusRow; }
int BaseTableSource::getFocusColumn() { return focusColumn; }
int BaseTableSource::getFirstFocusableRow() { return 0; }
int BaseTableSource::getLastFocusableRow() { return getNumRows() - 1; }
int BaseTableSource::getColumnCount() const { return 0; }
int BaseTableSource::getFirstDataColumn() { return hasNumberedCell() ? 2 : 1; }
LookAndFeel1* BaseTableSource::getLookAndFeel1() const { return nullptr; }
bool BaseTableSource::gridHasKeyboardFocus() const { return false; }
bool BaseTableSource::isInsideAnchorSpan(int, int) { return false; }
int BaseTableSource::fitFontHeight(const juce::Font&, int, int, int) { return 0; }
void BaseTableSource::clickNumberColumn(int, bool) {}
void BaseTableSource::clickDataCell(int, int, bool) {}
