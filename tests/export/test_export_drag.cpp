// The drag out of the window, driven by the X server's own mouse (xdotool):
// a drag that starts on the export button writes the file once and hands it
// to the system's drag and drop once; nothing else does either.

#include "export/export_fixture.h"

#include "core/NubrixAudioProcessor.h"
#include "support/GridFixture.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include <cstdlib>
#include <unistd.h>

namespace nubrix::test
{
namespace
{
// The window with its drag counted. The system's drag still starts for a
// real press; the file is taken away once it has been handed over, so a
// second write would show.
class DragCountingEditor : public NubrixAudioProcessorEditor
{
public:
    using NubrixAudioProcessorEditor::NubrixAudioProcessorEditor;

    void startExternalDrag(const juce::StringArray& files) override
    {
        ++drags;
        const juce::File file(files[0]);
        dragged = file;
        file.loadFileAsData(bytesAtDrag);
        if (systemDrag)
            juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, nullptr, [] {});
        file.deleteFile();
    }

    int drags = 0;
    bool systemDrag = true;
    juce::File dragged;
    juce::MemoryBlock bytesAtDrag;
};

void pump(int milliseconds) { GridFixture::pumpMessages(milliseconds); }

// Runs xdotool with the message loop turning, so that the window sees the
// events as they come.
void xdotool(const juce::String& arguments)
{
    juce::ChildProcess process;
    ASSERT_TRUE(process.start("xdotool " + arguments)) << "xdotool is missing (tools/install-deps)";
    while (process.isRunning())
        pump(5);
    EXPECT_EQ(process.getExitCode(), 0u) << arguments;
    pump(60);
}

juce::String at(juce::Point<int> p) { return juce::String(p.x) + " " + juce::String(p.y); }

// A drag event of the press that began at `pressTime`.
juce::MouseEvent dragEvent(juce::Component& on, juce::Time pressTime)
{
    return { juce::Desktop::getInstance().getMainMouseSource(),
             { 5.0f, 5.0f },
             juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &on,
             &on,
             juce::Time::getCurrentTime(),
             { 1.0f, 1.0f },
             pressTime,
             1,
             true };
}

class ExportDrag : public ::testing::Test
{
public:
    void SetUp() override
    {
        folder = makeTestFolder("nubrix-export-drag");
        const char* old = std::getenv("TMPDIR");
        oldTemp = old != nullptr ? old : "";
        hadTemp = old != nullptr;
        ::setenv("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);

        editor = std::make_unique<DragCountingEditor>(processor);
        auto& s = processor.settings;
        s.engine.lastPressedNotes = { 60, 64 };
        s.midiExportType = (int) MidiExport::Source::lastInputNotes;
        s.midiExportSteps = 16;

        // The button as the window's controls set it up, should they not yet.
        if (editor->exportDragButton == nullptr)
        {
            editor->exportDragButton =
                std::make_unique<juce::DrawableButton>("exportDragButton", juce::DrawableButton::ImageAboveTextLabel);
            editor->exportDragButton->setButtonText("{I}");
            editor->addAndMakeVisible(*editor->exportDragButton);
            editor->exportDragButton->addMouseListener(editor.get(), false);
        }
        if (editor->exportDragButton->getBounds().isEmpty())
            editor->exportDragButton->setBounds(1100, 200, 50, 50);

        editor->setTopLeftPosition(0, 0);
        editor->addToDesktop(0);
        editor->setVisible(true);
        pump(200);
    }

    void TearDown() override
    {
        editor.reset();
        if (hadTemp)
            ::setenv("TMPDIR", oldTemp.toRawUTF8(), 1);
        else
            ::unsetenv("TMPDIR");
        folder.deleteRecursively();
    }

    juce::Point<int> buttonCentre() const { return editor->exportDragButton->getScreenBounds().getCentre(); }

    NubrixAudioProcessor processor;
    std::unique_ptr<DragCountingEditor> editor;
    juce::File folder;
    juce::String oldTemp;
    bool hadTemp = false;
};
} // namespace

TEST_F(ExportDrag, ADragFromTheButtonWritesAndDragsTheFileOnce)
{
    const auto start = buttonCentre();
    xdotool("mousemove " + at(start));
    xdotool("mousedown 1");
    for (int i = 1; i <= 4; ++i)
        xdotool("mousemove " + at(start + juce::Point<int>(i * 25, i * 10)));
    xdotool("mouseup 1");

    ASSERT_EQ(editor->drags, 1);
    EXPECT_EQ(editor->dragged, MidiExport::defaultFolder().getChildFile("Nubrix.mid"));
    EXPECT_TRUE(editor->dragged.isAChildOf(folder));
    EXPECT_EQ(hexOf(editor->bytesAtDrag), hexOf(MidiExport::buildFile(processor.settings)));
    EXPECT_FALSE(editor->dragged.exists()) << "written again after the drag began";
    EXPECT_FALSE(editor->prompt.isVisible());
}

TEST_F(ExportDrag, AClickOrADragElsewhereExportsNothing)
{
    xdotool("mousemove " + at(buttonCentre()) + " click 1");

    const auto elsewhere = editor->getScreenBounds().getTopLeft() + juce::Point<int>(5, 5);
    xdotool("mousemove " + at(elsewhere));
    xdotool("mousedown 1");
    xdotool("mousemove " + at(elsewhere + juce::Point<int>(80, 40)));
    xdotool("mouseup 1");

    EXPECT_EQ(editor->drags, 0);
    EXPECT_FALSE(MidiExport::defaultFolder().getChildFile("Nubrix.mid").exists());
}

TEST_F(ExportDrag, EachPressExportsOnceAndAFailedWriteIsShown)
{
    editor->systemDrag = false;
    auto& button = *editor->exportDragButton;
    const auto firstPress = juce::Time(1000000);
    editor->mouseDrag(dragEvent(button, firstPress));
    editor->mouseDrag(dragEvent(button, firstPress));
    editor->mouseDrag(dragEvent(*editor, juce::Time(2000000)));
    EXPECT_EQ(editor->drags, 1);
    editor->mouseDrag(dragEvent(button, juce::Time(3000000)));
    EXPECT_EQ(editor->drags, 2);

    // A link where the export folder should be: no drag, and the window says why.
    const auto exports = MidiExport::defaultFolder();
    exports.deleteRecursively();
    ASSERT_EQ(::symlink(folder.getFullPathName().toRawUTF8(), exports.getFullPathName().toRawUTF8()), 0);
    editor->mouseDrag(dragEvent(button, juce::Time(4000000)));
    EXPECT_EQ(editor->drags, 2);
    EXPECT_TRUE(editor->prompt.isVisible());
}
} // namespace nubrix::test
