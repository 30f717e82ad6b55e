// A song from a file written by hand or by another program may repeat its
// patterns' ids or leave them empty. Every gesture names its pattern by id, so
// after such a load each pattern must still be reachable on its own: picked
// from the selector, edited through its menus and its sliders.

#include "EditorMenusFixture.h"
#include "test_refresh_support.h"

#include "support/RealInput.h"
#include "tests/core/test_song_ranges.h"

#include <string>
#include <vector>

using namespace nubrix::test;

namespace
{
using W = NubrixAudioProcessorEditor;

struct LoadedSong
{
    const char* name;
    std::vector<const char*> ids; // patterns A, B, C, D ("-": no id given)
    int target;                   // the second pattern of a group that shares an id
    const char* triggerId;        // names the group's id
    const char* triggerSelects;   // the pattern the trigger selects ("-": none)
};

// Each pattern uses controller 74 and has its own values (no sharing).
std::string stateOf(const LoadedSong& c)
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<nubrix-song version=\"1.0.0\" globalPatternSettings=\"0\">";
    for (size_t i = 0; i < c.ids.size(); ++i)
    {
        s += "<pattern name=\"" + std::string(1, (char) ('A' + i)) + "\"";
        if (std::string(c.ids[i]) != "-")
            s += std::string(" id=\"") + c.ids[i] + "\"";
        s += "><row no=\"0\"><cc cc=\"74\" value=\"10\"/></row></pattern>";
    }
    s += std::string("<trigger note=\"30\" patternId=\"") + c.triggerId + "\"/></nubrix-song>";
    return s;
}

juce::String nameOf(const ArpPattern* p) { return p != nullptr ? p->name.get() : juce::String("-"); }

juce::String triggerSelects(const ArpSong& song)
{
    const int index = song.triggers[0]->getPatternIndex();
    return index < 0 ? juce::String("-") : nameOf(song.patterns[index]);
}

// Each pattern's chain flag, controller and shuffle.
juce::String describePatterns(const ArpSong& song)
{
    juce::StringArray parts;
    for (const auto* p : song.patterns.view())
        parts.add(p->name.get() + (p->chainAfterPreviousPattern.get() ? "^" : "") + " cc="
                  + juce::String(p->lastCC.get()) + " shuffle=" + juce::String(p->shuffle.get()));
    return parts.joinIntoString(" | ");
}

struct LoadedWindow
{
    explicit LoadedWindow(const std::string& state)
    {
        settings().gridNumbersFromZero = false;
        w.window.processor.setStateInformation(state.data(), (int) state.size());
        select(0);
    }

    AppSettings& settings() { return w.settings(); }
    W& editor() { return w.editor(); }
    void pass() { editor().timerCallback(W::refreshTimerId); }

    void select(int index)
    {
        {
            const ArpSong::SongScope songScope(settings().song);
            settings().setCurrentPattern(index);
        }
        editor().refreshPatternCombo();
        pass();
        pass();
        GridFixture::pumpMessages(20);
    }

    // A click on the selector's row for `text`; the menu reports when the
    // message loop gets to it.
    void pickInSelector(const juce::String& text)
    {
        auto* modal = juce::ModalComponentManager::getInstance();
        const int before = modal->getNumModalComponents();
        editor().patternCombo.showPopup();
        ASSERT_GT(modal->getNumModalComponents(), before);
        bool pressed = false;
        for (auto* row : modal->getModalComponent(0)->getChildren())
            if (auto* handler = row->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
                pressed = handler->getActions().invoke(juce::AccessibilityActionType::press);
        ASSERT_TRUE(pressed) << text;
        for (int round = 0; round < 2; ++round)
        {
            auto reached = std::make_shared<bool>(false);
            juce::MessageManager::callAsync([reached] { *reached = true; });
            ASSERT_TRUE(waitUntil([reached] { return *reached; }));
        }
    }

    // The item `text` of a menu opened on the current pattern.
    static PopupMenuItem itemOf(const PopupMenuEx& menu, const juce::String& text)
    {
        for (const auto& item : menu.itemList)
            if (item.text == text)
                return item;
        ADD_FAILURE() << "no item " << text;
        return {};
    }

    void chooseInPatternMenu(const juce::String& text)
    {
        const auto builtFrom = EditorMenusTestAccess::current(editor());
        auto item = itemOf(EditorMenusTestAccess::patternMenu(editor()), text);
        EditorMenusTestAccess::choosePattern(editor(), item, builtFrom);
    }

    void chooseInUsedCCMenu(const juce::String& text)
    {
        const ArpSong::SongScope songScope(settings().song);
        const auto builtFrom = EditorMenusTestAccess::current(editor());
        auto item = itemOf(editor().makeUsedCCMenu(builtFrom), text);
        editor().usedCCMenuItemChosen(item, builtFrom);
    }

    // Presses the shuffle bar at a quarter and drags to three quarters; the
    // value it sent.
    int dragShuffle()
    {
        auto& slider = editor().shuffleSlider;
        const int y = slider.getHeight() / 2;
        const auto press = editor().getLocalPoint(&slider, juce::Point<int>(slider.getWidth() / 4, y));
        const auto end = editor().getLocalPoint(&slider, juce::Point<int>(slider.getWidth() * 3 / 4, y));
        juce::Desktop::setMousePosition(editor().localPointToGlobal(press));
        w.window.mouseDown(press);
        w.window.mouseDrag(end);
        w.window.mouseUp(end);
        return (int) slider.getValue();
    }

    MenusWindow w { 1 };
};
} // namespace

TEST(LoadedIds, EachPatternOfASongWithRepeatedOrEmptyIdsIsReachedOnItsOwn)
{
    const LoadedSong cases[] = {
        { "repeated", { "x", "x", "y", "y" }, 1, "x", "A" },
        { "repeated, the second group", { "x", "x", "y", "y" }, 3, "y", "C" },
        { "repeated in another letter case", { "Pat", "pAT", "q", "r" }, 1, "PAT", "A" },
        { "empty", { "", "", "", "" }, 1, "", "-" },
        { "missing", { "-", "-", "-", "-" }, 1, "", "-" },
        { "mixed", { "k", "", "K", "" }, 3, "K", "A" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoadedWindow l(stateOf(c));
        auto& song = l.settings().song;
        ASSERT_EQ(song.patterns.size(), 4);
        const auto target = juce::String::charToString((juce::juce_wchar) ('A' + c.target));

        l.pickInSelector(juce::String(c.target + 1) + ": " + target);
        EXPECT_EQ(song.getCurrentPatternIndex(), c.target) << "the selector's pick";

        l.select(c.target);
        l.chooseInPatternMenu("Chain this pattern after previous");
        l.chooseInUsedCCMenu("74");
        const int sent = l.dragShuffle();
        ASSERT_NE(sent, 0);

        juce::StringArray expected;
        for (int i = 0; i < 4; ++i)
            expected.add(juce::String::charToString((juce::juce_wchar) ('A' + i))
                         + (i == c.target ? "^ cc=74 shuffle=" + juce::String(sent) : " cc=0 shuffle=0"));
        EXPECT_EQ(describePatterns(song), expected.joinIntoString(" | "));
        EXPECT_EQ(triggerSelects(song), c.triggerSelects);

        // Ids of their own, which the state keeps: it loads back as it was
        // (another id would show), and the trigger keeps its pattern.
        EXPECT_EQ(findValueOutOfRange(song), "");
        juce::MemoryBlock saved;
        l.w.window.processor.getStateInformation(saved);
        AppSettings again;
        again.song.loadState(saved.getData(), (int) saved.getSize());
        EXPECT_EQ(describeSong(again.song), describeSong(song));
        EXPECT_EQ(triggerSelects(again.song), c.triggerSelects);
    }
}
