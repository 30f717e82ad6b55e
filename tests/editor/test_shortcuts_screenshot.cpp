// The window's prompts and its pattern and settings menus, in both themes
// and at two sizes, written to <build>/ui-screenshots/ for a reviewer.
#include "EditorMenusFixture.h"

#include "support/Screenshot.h"

using nubrix::test::MenusWindow;
using nubrix::test::savePng;
using nubrix::test::screenshotFolder;
using nubrix::test::WindowShot;

namespace
{
// The menu window that opened last: a desktop component of its own.
juce::Component* openMenuWindow(const juce::Component& besides)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent(i); c != &besides && c->isShowing() && c->getName() == "menu")
            return c;
    return nullptr;
}

void save(const juce::Image& image, const juce::String& name)
{
    const auto file = screenshotFolder().getChildFile(name + ".png");
    EXPECT_TRUE(savePng(image, file)) << file.getFullPathName();
}
} // namespace

TEST(ShortcutsScreenshot, PromptsAndMenus)
{
    const WindowShot shots[] = {
        { "Dark", 730, 530, false },
        { "Light", 730, 530, false },
        { "Dark", 1200, 800, false },
        { "Light", 1200, 800, false },
    };

    for (const auto& shot : shots)
    {
        SCOPED_TRACE(shot.name("menus", {}));
        MenusWindow w(3, shot.width, shot.height, true);
        w.settings().setTheme(shot.theme);
        w.settings().engine.currentPattern = 1;
        w.settings().song.patterns[1]->chainAfterPreviousPattern = true;
        w.settings().engine.setHeldNotesFromArray({ 60, 64, 67 });
        w.settings().engine.updateLastHeldNotes();
        w.window.runBlock(); // the held notes are the block's to take
        w.settings().engine.currentPattern = 1; // the block went to the chain's start
        w.editor().refreshPatternCombo();
        w.editor().refreshUI();
        auto& editor = w.editor();
        const auto before = w.dump();

        w.press("ctrl + delete");
        ASSERT_TRUE(w.prompt().isVisible());
        save(editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f), shot.name("prompt-confirm", {}));
        w.answer(false);

        w.press("ctrl + F2");
        ASSERT_NE(w.promptField(), nullptr);
        EXPECT_GT(w.promptField()->getHeight(), 10);
        save(editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f), shot.name("prompt-rename", {}));
        w.answer(false);

        const std::pair<const char*, void (*)(NubrixAudioProcessorEditor&)> menus[] = {
            { "menu-pattern", &EditorMenusTestAccess::showPatternMenu },
            { "menu-settings", &EditorMenusTestAccess::showSettingsMenu },
        };
        for (const auto& [prefix, show] : menus)
        {
            show(editor);
            nubrix::test::OpenEditor::pumpMessages(150);
            auto* menu = openMenuWindow(editor);
            ASSERT_NE(menu, nullptr);
            EXPECT_GE(menu->getWidth(), 100);
            save(menu->createComponentSnapshot(menu->getLocalBounds(), true, 1.0f), shot.name(prefix, {}));
            juce::PopupMenu::dismissAllActiveMenus();
            nubrix::test::OpenEditor::pumpMessages(50);
        }
        // Cancelled prompts and menus closed without a choice change nothing.
        EXPECT_EQ(w.dump(), before);
    }
}
