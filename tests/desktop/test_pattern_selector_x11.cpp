// Real clicks on the pattern selector and then on a row of its menu, made by
// the X server itself, with the window's refresh timer at its normal rate:
// every pick selects the pattern its row named. The selector's own change
// notice came after the menu closed, and a refresh pass in between filled
// the selector again with the old pattern selected: the pick was lost.

#include <gtest/gtest.h>

#include "support/GridFixture.h"
#include "support/RealInput.h"
#include "support/WindowFixture.h"
#include "desktop_support.h"
#include "x11_screen.h"

using namespace nubrix::test;

namespace
{
void pump(int milliseconds) { GridFixture::pumpMessages(milliseconds); }
} // namespace

TEST(PatternSelectorClicks, EveryPickLandsOnThePatternItsRowNamed)
{
    OpenEditor e { OpenEditor::Closed {}, false };
    auto& s = e.settings();
    {
        const ArpSong::SongScope songScope(s.song);
        for (int i = 1; i < 8; ++i)
            s.addPattern(false);
        for (int i = 0; i < 8; ++i)
            s.song.patterns[i]->name.set(juce::String::charToString((juce::juce_wchar) ('A' + i)), nullptr);
        s.setCurrentPattern(0);
    }
    s.song.windowWidth = 730;
    s.song.windowHeight = 530;
    e.open(true);
    auto& w = *e.editor;
    ASSERT_TRUE(waitUntil([&] { return w.isShowing() && x11::isViewableAbove(nativeWindowOf(w), nativeWindowOf(w)); }));
    settle();

    // Ten times the slowest pick seen with two busy processes on the
    // test's two cores (1.4 s, the person's pause included).
    constexpr int stepLimitMs = 15000;
    constexpr int picks = 100;
    juce::Random random(50);
    juce::StringArray failures;
    double slowestStepMs = 0;
    for (int i = 0; i < picks; ++i)
    {
        juce::String rowText, expectedId;
        {
            const ArpSong::SongScope songScope(s.song);
            const int current = s.song.getCurrentPatternIndex();
            const int target = (current + 1 + random.nextInt(7)) % 8;
            const auto* pattern = s.song.patterns[target];
            rowText = pattern->getNameWithIndex();
            expectedId = pattern->id.get();
        }
        const auto started = juce::Time::getMillisecondCounterHiRes();

        clickLikeAPerson(w.patternCombo.getScreenBounds().getCentre());
        juce::Component* row = nullptr;
        waitUntil([&] { return (row = openMenu() != nullptr ? menuItem(*openMenu(), rowText) : nullptr) != nullptr; },
                  stepLimitMs);
        if (row == nullptr)
        {
            failures.add("pick " + juce::String(i + 1) + ": the menu never showed \"" + rowText + "\"");
            juce::PopupMenu::dismissAllActiveMenus();
            waitUntil([] { return openMenu() == nullptr; }, stepLimitMs);
            continue;
        }

        // A person reads the menu first; the framework ignores a release
        // within a quarter of a second of the menu opening (the opening
        // click's own).
        pump(300);
        clickLikeAPerson(row->getScreenBounds().getCentre());
        const auto landed = [&] {
            const ArpSong::SongScope songScope(s.song);
            const auto* current = s.song.getCurrentPattern();
            return openMenu() == nullptr && current != nullptr && current->id.get() == expectedId;
        };
        if (!waitUntil(landed, stepLimitMs))
        {
            failures.add("pick " + juce::String(i + 1) + " of \"" + rowText + "\" selected \""
                         + s.song.getCurrentPattern()->getNameWithIndex() + "\"");
            juce::PopupMenu::dismissAllActiveMenus();
            waitUntil([] { return openMenu() == nullptr; }, stepLimitMs);
        }
        slowestStepMs = juce::jmax(slowestStepMs, juce::Time::getMillisecondCounterHiRes() - started);
    }

    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " of " << picks << " picks lost:\n"
                                    << failures.joinIntoString("\n");
    RecordProperty("slowestStepMs", (int) slowestStepMs);
}
