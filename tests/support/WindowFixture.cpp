/*
 * Sets up a processor reading a fresh settings folder of its own, attaches a scripted play head
 * that advances one block after each processBlock, and builds the editor on demand, optionally
 * putting it on the desktop. runBlock and playChord feed note events into blocks. Mouse input goes
 * through the editor's peer, so the window must be on the desktop first. The destructor closes the
 * editor before it detaches the play head.
 */
#include "support/WindowFixture.h"

#include "support/GridFixture.h"
#include "support/TestEnvironment.h"

namespace nubrix::test
{
// The window is built off the desktop and sized before it is shown.
OpenEditor::OpenEditor(int width, int height, bool onDesktop, bool prepared) : OpenEditor(Closed {}, prepared)
{
    open(false);
    editor->setSize(width, height);
    if (onDesktop)
        open(true);
}

OpenEditor::OpenEditor(Closed, bool prepared) : settingsFolder(freshSettingsFolder("window-settings"))
{
    // The storage folder is set before reload, so reload reads the fresh folder and not the
    // default one.
    settings().setStorageOptions(settingsFolder);
    settings().reload(false);
    keepOffTheNetwork(settings());
    prepare(prepared);
}

OpenEditor::~OpenEditor()
{
    close();
    processor.setPlayHead(nullptr);
}

void OpenEditor::prepare(bool prepared)
{
    if (prepared)
    {
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
    }
    // The play head is attached whether or not the processor was prepared.
    processor.setPlayHead(&playHead);
    playHead.playing = true;
    playHead.ppq = 0.0;
}

void OpenEditor::open(bool onDesktop)
{
    const songPins::Checked checked;
    // The editor is built only once; later calls reuse it.
    if (editor == nullptr)
        editor.reset(dynamic_cast<NubrixAudioProcessorEditor*>(processor.createEditorIfNeeded()));

    if (onDesktop && !editor->isOnDesktop())
    {
        editor->addToDesktop(0);
        editor->setVisible(true);
        editor->toFront(true);
        pumpMessages(50);
    }
}

void OpenEditor::close()
{
    if (editor == nullptr)
        return;
    const songPins::Checked checked;
    // The processor is told before the editor is destroyed, as a host wrapper does.
    processor.editorBeingDeleted(editor.get());
    editor.reset();
}

void OpenEditor::loadDemoSong()
{
    const auto xml = ArpSong::getDemoSongXml();
    settings().song.loadFromXml(xml.get());
}

void OpenEditor::runBlock(std::initializer_list<int> noteOns, std::initializer_list<int> noteOffs)
{
    juce::AudioBuffer<float> audio(2, blockSize);
    juce::MidiBuffer midi;
    for (int note : noteOns)
        midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
    for (int note : noteOffs)
        midi.addEvent(juce::MidiMessage::noteOff(1, note), 1);
    processor.processBlock(audio, midi);
    playHead.advance(blockSize, sampleRate);
}

void OpenEditor::playChord(std::initializer_list<int> notes, int blocks)
{
    runBlock(notes);
    // For example, playChord({60, 64}, 4) runs one block with the note-ons and then three empty
    // blocks, 2048 samples in all.
    for (int i = 1; i < blocks; ++i)
        runBlock();
}

void OpenEditor::pumpMessages(int milliseconds) { GridFixture::pumpMessages(milliseconds); }

void OpenEditor::sendMouse(juce::Point<int> position, bool down)
{
    auto* peer = editor->getPeer();
    jassert(peer != nullptr);
    if (peer == nullptr)
        return;

    const songPins::Checked checked;
    const auto modifiers = down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
    // Each event a little later than the last, as the platform stamps them.
    mouseTime = juce::jmax(mouseTime + 10, juce::Time::currentTimeMillis());
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), modifiers,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           mouseTime);
}

void OpenEditor::mouseDown(juce::Point<int> position)
{
    sendMouse(position, false); // move there first
    sendMouse(position, true);
}

void OpenEditor::mouseUp(juce::Point<int> position) { sendMouse(position, false); }

void OpenEditor::mouseDrag(juce::Point<int> position) { sendMouse(position, true); }

void OpenEditor::click(juce::Point<int> position)
{
    mouseDown(position);
    mouseUp(position);
}

juce::Point<int> OpenEditor::centreOf(juce::Component& child) const
{
    // The child's bounds are in its parent's coordinates, so they are converted into the editor's
    // before the centre is taken.
    return editor->getLocalArea(child.getParentComponent(), child.getBounds()).getCentre();
}
} // namespace nubrix::test
