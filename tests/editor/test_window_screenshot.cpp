#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/Screenshot.h"
#include "support/WindowFixture.h"

// The whole window with a chord held, in both themes at three sizes, one of
// them drawn with the OpenGL setting on; written to <build>/ui-screenshots/
// for a reviewer to look at.

using nubrix::test::OpenEditor;
using nubrix::test::savePng;
using nubrix::test::screenshotFolder;
using nubrix::test::WindowShot;

TEST(WindowScreenshot, WholeWindowWithAChordHeld)
{
    // The variant is the OpenGL setting.
    const WindowShot shots[] = {
        { "Dark", 730, 530, false },  { "Dark", 1000, 726, false },  { "Dark", 1460, 1060, false },
        { "Light", 730, 530, false }, { "Light", 1000, 726, false }, { "Light", 1460, 1060, false },
        { "Dark", 1000, 726, true },
    };

    for (const auto& shot : shots)
    {
        const auto name = shot.name("window", "opengl");
        SCOPED_TRACE(name);

        OpenEditor e(OpenEditor::Closed {});
        e.settings().openGL = shot.variant;
        e.settings().themeName = shot.theme;
        e.settings().save();
        e.loadDemoSong();
        e.settings().song.windowWidth = shot.width;
        e.settings().song.windowHeight = shot.height;
        e.open(true);
        ASSERT_EQ(e.window().getWidth(), shot.width);
        ASSERT_EQ(e.window().getHeight(), shot.height);
        EXPECT_EQ(e.window().openGLContext.isAttached(), shot.variant);

        e.playChord({ 60, 64, 67 }, 50);
        // The refresh gives every control its value and repaints once the
        // resize is over.
        OpenEditor::pumpMessages(150);
        e.window().resizePending = false; // as the refresh does once no button is down

        const auto image = e.window().createComponentSnapshot(e.window().getLocalBounds(), true, 1.0f);
        EXPECT_EQ(image.getWidth(), shot.width);

        const auto file = screenshotFolder().getChildFile(name + ".png");
        EXPECT_TRUE(savePng(image, file)) << file.getFullPathName();
    }
}
