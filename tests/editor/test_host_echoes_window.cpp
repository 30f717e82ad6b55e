// Under a VST3 host, which hands back what the processor tells it: a pick in
// the window's pattern selector and the settings menu's sharing switch each
// tell the host what the parameters show now, and the host can change a
// parameter to another value and back to the told one at once; what it
// hands back of the earlier pattern lands nowhere.

#include "EditorMenusFixture.h"

#include "support/Vst3HostSim.h"

#include <memory>

using namespace nubrix::test;

namespace
{
// A window on patterns A, B and C, each with a gate of its own, over a
// processor made as the VST3 wrapper makes it.
struct Vst3Window
{
    Vst3Window()
    {
        auto& song = settings().song;
        song.globalPatternSettings = false;
        for (int i = 0; i < 3; ++i)
            song.patterns[i]->gateAdjust = gates[i];
        const ArpSong::SongScope songScope(song);
        w->window.processor.syncHostParameters();
        host.wait(1000.0);
    }

    static std::unique_ptr<MenusWindow> vst3Window()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
        auto window = std::make_unique<MenusWindow>(3);
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        return window;
    }

    AppSettings& settings() { return w->settings(); }
    NubrixAudioProcessor& processor() { return w->window.processor; }
    int gateOf(int index) { return settings().song.patterns[index]->gateAdjust.get(); }
    int effectiveGate() { return settings().song.getCurrentPattern()->getEffectiveGateAdjust(); }

    void hostSetsGate(int value)
    {
        host.set(*processor().gateAdjustParameter, value);
        host.runUntilHandedOver();
    }

    static constexpr int gates[] = { -20, 40, 10 };
    std::unique_ptr<MenusWindow> w = vst3Window();
    Vst3HostSim host { processor(), { 16, false } };
};

TEST(WindowHostEchoes, AfterASelectorPickAndTheSharingSwitchTheHostChangesBackToTheToldValue)
{
    Vst3Window v;
    auto& editor = v.w->editor();

    // A pick of B, as a click on its row makes it.
    v.settings().gridNumbersFromZero = false;
    editor.refreshPatternCombo();
    auto* menu = openSelectorMenu(editor);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(chooseRow(*menu, "2: B"));
    letTheMenuReport();
    ASSERT_EQ(v.settings().getCurrentPatternIndex(), 1);
    EXPECT_EQ(v.processor().gateAdjustParameter->get(), 40) << "the host was told B's gate";

    v.host.runBlocks(2);
    v.hostSetsGate(-55);
    EXPECT_EQ(v.gateOf(1), -55);
    v.hostSetsGate(40);
    EXPECT_EQ(v.gateOf(1), 40) << "the change back to the told value lands";

    // The sharing switch, chosen from the settings menu opened on B: the
    // song takes B's values, which the parameters already show.
    PopupMenuItem item;
    for (const auto& candidate : EditorMenusTestAccess::settingsMenu(editor).itemList)
        if (candidate.tag == "GlobalPatternSettings")
            item = candidate;
    ASSERT_EQ(item.tag, "GlobalPatternSettings");
    {
        const ArpSong::SongScope songScope(v.settings().song);
        EditorMenusTestAccess::chooseSetting(editor, item);
    }
    ASSERT_TRUE(v.settings().song.globalPatternSettings.get());

    v.host.runBlocks(2);
    v.hostSetsGate(-55);
    EXPECT_EQ(v.effectiveGate(), -55);
    v.hostSetsGate(40);
    EXPECT_EQ(v.effectiveGate(), 40) << "the change back to the told value lands";

    // What the host hands back of the picks lands in no pattern.
    v.host.wait(600.0);
    EXPECT_EQ(v.gateOf(0), -20);
    EXPECT_EQ(v.gateOf(1), 40);
    EXPECT_EQ(v.gateOf(2), 10);
    EXPECT_EQ(v.effectiveGate(), 40);
}
} // namespace
