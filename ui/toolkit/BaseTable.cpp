#include "ui/toolkit/BaseTable.h"

#include "core/AppSettings.h"
#include "ui/toolkit/LookAndFeel1.h"

BaseTable::BaseTable(BaseTableSource* source) : juce::TableListBox({}, source) {}
BaseTable::~BaseTable() = default;

BaseTableSource* BaseTable::getSource() const { return dynamic_cast<BaseTableSource*>(getModel()); }
BaseTableSource& BaseTable::model() const { return *getSource(); }

void BaseTable::mouseMove(const juce::MouseEvent&) {}
void BaseTable::mouseExit(const juce::MouseEvent&) {}
void BaseTable::mouseDrag(const juce::MouseEvent&) {}
void BaseTable::mouseUp(const juce::MouseEvent&) {}
void BaseTable::mouseDoubleClick(const juce::MouseEvent&) {}
void BaseTable::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) {}
void BaseTable::paint(juce::Graphics&) {}
bool BaseTable::keyPressed(const juce::KeyPress&) { return false; }
void BaseTable::focusGained(FocusChangeType) {}
void BaseTable::focusLost(FocusChangeType) {}
void BaseTable::resized() { juce::TableListBox::resized(); }

bool BaseTable::keyPressed(const juce::KeyPress&, juce::Component*) { return false; }
bool BaseTable::keyPressedExtended(const juce::KeyPress&, bool&) { return false; }
bool BaseTable::canUseNumpad() { return true; }
bool BaseTable::canDarkenFocusedCell() { return true; }
void BaseTable::textEditorBeforeShown(juce::TextEditor*) {}
bool BaseTable::canShowTextEditor() { return true; }
juce::String BaseTable::getTextEditorText() { return "NotSet"; }
bool BaseTable::setValueFromTextEditor(juce::String, int, int) { return false; }
juce::String BaseTable::getAllowedTextEditorCharsRegex(int, int) { return ".+"; }
bool BaseTable::hasScrollBars() { return false; }

void BaseTable::repaintFocusedRow() {}
void BaseTable::repaintCell(int, int) {}
void BaseTable::repaintRect(juce::Rectangle<int>) {}
void BaseTable::showTextEditor(juce::juce_wchar) {}
void BaseTable::setTextEditorPosition() {}
void BaseTable::hideTextEditor(bool) {}
void BaseTable::discardTextEditor() {}
bool BaseTable::isTextEditorOpen() const { return textEditor.isVisible(); }
bool BaseTable::isCharacterAllowed(juce::juce_wchar, const juce::String&) { return true; }
juce::Range<int> BaseTable::getVisibleColumnSpan(int) const { return {}; }
int BaseTable::getVisibleIndexOfColumn(int) const { return -1; }
juce::Point<int> BaseTable::getCellAt(juce::Point<int>) { return {}; }
int BaseTable::getEditorWidthOfLookAndFeel() const { return 0; }
bool BaseTable::handleNavigationKey(const juce::String&, const juce::KeyPress&, bool&) { return false; }
void BaseTable::selectAll() {}
void BaseTable::selectWholeRowsTo(int) {}
void BaseTable::setFocusColumnIfFocusable(int) {}
bool BaseTable::leaveEditorWith(const juce::KeyPress&) { return false; }

void Helper::setTableLabelBounds(BaseTable*, LabelExtended*, int, int, int, int, float) {}
juce::Range<int> Helper::getTableLabelSpan(BaseTable*, int, int) { return {}; }
