// Placeholder bodies of the commands on a whole selection; the pattern page's
// own file replaces this one.

#include "ui/pages/PatternTable.h"

void PatternTable::duplicateOnce(bool&) {}
void PatternTable::duplicateToEnd() {}
void PatternTable::eventFill() {}
void PatternTable::toggleLengthAdjustment() {}
void PatternTable::legato() {}
void PatternTable::valueRamp() {}
void PatternTable::transposeProgression() {}
void PatternTable::valueStep(bool, bool, bool) {}
