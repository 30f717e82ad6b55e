#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "support/RealInput.h"
#include "support/WindowFixture.h"

#include <memory>

// Reaches the window's menus without opening them.
struct EditorMenusTestAccess
{
    static GestureTarget current(const NubrixAudioProcessorEditor& e)
    {
        return GestureTarget::currentPatternOf(e.settings->song);
    }
    static PopupMenuEx patternMenu(const NubrixAudioProcessorEditor& e) { return e.buildPatternMenu(current(e)); }
    static PopupMenuEx settingsMenu(const NubrixAudioProcessorEditor& e) { return e.buildSettingsMenu(); }
    // The item with this shortcut as the menu opens now, chosen at once.
    static void choosePattern(NubrixAudioProcessorEditor& e, const PopupMenuItem& like)
    {
        const auto target = current(e);
        for (auto item : e.buildPatternMenu(target).itemList)
            if (item.shortcutKeyDescription == like.shortcutKeyDescription)
                return e.patternMenuItemChosen(item, target);
        ADD_FAILURE() << "no item " << like.shortcutKeyDescription;
    }
    // Chosen from a menu opened on `builtFrom`.
    static void choosePattern(NubrixAudioProcessorEditor& e, PopupMenuItem item, const GestureTarget& builtFrom)
    {
        e.patternMenuItemChosen(item, builtFrom);
    }
    static void chooseSetting(NubrixAudioProcessorEditor& e, PopupMenuItem item)
    {
        e.settingsMenuItemChosen(item, current(e));
    }
    static void chooseSetting(NubrixAudioProcessorEditor& e, PopupMenuItem item, const GestureTarget& builtFrom)
    {
        e.settingsMenuItemChosen(item, builtFrom);
    }
    static void showPatternMenu(NubrixAudioProcessorEditor& e) { e.showPatternMenu(); }
    static void showSettingsMenu(NubrixAudioProcessorEditor& e) { e.showSettingsMenu(); }
};

namespace nubrix::test
{
// One line per entry: "text|shortcut|e|t" for an item (e enabled, t ticked,
// "-" for off), "---" for a separator, "#text" for a section header.
inline juce::StringArray describeMenu(const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            lines.add("---");
        else if (item.isSectionHeader)
            lines.add("#" + item.text);
        else
            lines.add(item.text + "|" + item.shortcutKeyDescription + "|" + (item.isEnabled ? "e" : "-") + "|"
                      + (item.isTicked ? "t" : "-"));
    }
    return lines;
}

// Opens the pattern selector's menu as a click on the selector does.
inline juce::Component* openSelectorMenu(NubrixAudioProcessorEditor& editor)
{
    auto* modal = juce::ModalComponentManager::getInstance();
    const int before = modal->getNumModalComponents();
    editor.patternCombo.showPopup();
    return modal->getNumModalComponents() > before ? modal->getModalComponent(0) : nullptr;
}

// A click on the row of an open menu that shows `text`: the menu closes now
// and reports later.
inline bool chooseRow(juce::Component& menu, const juce::String& text)
{
    for (auto* row : menu.getChildren())
        if (auto* handler = row->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
            return handler->getActions().invoke(juce::AccessibilityActionType::press);
    return false;
}

// Lets an open menu's report run, and then whatever it posted in turn: the
// loop takes messages in the order they were posted.
inline void letTheMenuReport()
{
    for (int round = 0; round < 2; ++round)
    {
        auto reached = std::make_shared<bool>(false);
        juce::MessageManager::callAsync([reached] { *reached = true; });
        ASSERT_TRUE(waitUntil([reached] { return *reached; }));
    }
}

// A window on a song of named patterns, with one trigger per pattern, that
// counts what the host is told and dumps the song's structure.
struct MenusWindow
{
    explicit MenusWindow(int numPatterns, int width = 730, int height = 530, bool prepared = false)
        : window(width, height, true, prepared)
    {
        auto& s = settings();
        std::vector<ArpPattern*> list;
        std::vector<ArpTrigger*> triggers;
        for (int i = 0; i < numPatterns; ++i)
        {
            auto* p = new ArpPattern(&s.song);
            p->clear(true);
            p->name.set(juce::String::charToString((juce::juce_wchar) ('A' + i)), nullptr);
            list.push_back(p);
            auto* t = new ArpTrigger(&s.song);
            t->note = 24 + i; // out of the way of the notes tests play
            t->patternId.set(p->id.get(), nullptr);
            triggers.push_back(t);
        }
        s.song.patterns.setAll(list, &s.reclaimer);
        s.song.triggers.setAll(triggers, &s.reclaimer);
        s.engine.currentPattern = 0;

        auto original = s.onPatternChanged;
        s.onPatternChanged = [this, original] {
            ++hostNotifications;
            if (original)
                original();
        };
    }

    AppSettings& settings() { return window.settings(); }
    NubrixAudioProcessorEditor& editor() { return *window.editor; }
    PatternTable& grid() { return window.editor->patternPage.table; }

    // Through the pattern grid, which hands the window what it does not take.
    bool press(const juce::String& description)
    {
        return grid().keyPressed(juce::KeyPress::createFromDescription(description));
    }

    // Names with "^" for a chained pattern, the current pattern's index, each
    // trigger's pattern by name ("-" for none, "?" for an unknown id) and the
    // number of times the host was told.
    juce::String dump()
    {
        auto& song = settings().song;
        juce::StringArray names;
        for (auto* p : song.patterns.view())
            names.add(p->name.get() + (p->chainAfterPreviousPattern.get() ? "^" : ""));
        juce::StringArray triggers;
        for (auto* t : song.triggers.view())
        {
            const auto id = t->patternId.get();
            const auto* p = song.findPattern(id);
            triggers.add(id.isEmpty() ? "-" : (p != nullptr ? p->name.get() : "?"));
        }
        return names.joinIntoString(" ") + " | " + juce::String(song.getCurrentPatternIndex()) + " | "
               + triggers.joinIntoString(",") + " | " + juce::String(hostNotifications);
    }

    PromptComponent& prompt() { return window.editor->prompt; }

    void answer(bool ok)
    {
        auto& p = prompt();
        p.buttonClicked(ok ? p.okButton.get() : p.cancelButton.get());
    }

    juce::TextEditor* promptField()
    {
        for (auto* control : prompt().controls)
            if (auto* field = dynamic_cast<juce::TextEditor*>(control->component.get()))
                return field;
        return nullptr;
    }

    OpenEditor window;
    int hostNotifications = 0;
};
} // namespace nubrix::test
