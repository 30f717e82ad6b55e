#pragma once

#include <JuceHeader.h>

#include "core/NubrixAudioProcessor.h"
#include "support/EngineHarness.h"
#include "ui/editor/NubrixAudioProcessorEditor.h"

#include <initializer_list>
#include <memory>

namespace nubrix::test
{
// A real processor with its real window, sized and (optionally) on the
// desktop, with a host transport that plays while blocks run. The one window
// fixture for every suite that tests the window.
//
// Each fixture has a settings file of its own (a fresh folder in the test's
// temporary HOME), so tests neither see the user's settings nor each other's.
struct OpenEditor
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    struct Closed
    {
    };

    // A prepared processor posts held-note changes to its next block, as
    // under a host; an unprepared one applies them at once. The window opens
    // and is then given this size.
    OpenEditor(int width, int height, bool onDesktop, bool prepared = true);

    // The processor only; open() builds the window at its own starting size.
    explicit OpenEditor(Closed, bool prepared = true);

    ~OpenEditor();

    // Builds the window as a host does, optionally putting it on the desktop
    // (shown, in front, and given a moment to show).
    void open(bool onDesktop);
    // What a host's wrapper does when it closes the window.
    void close();

    AppSettings& settings() { return processor.settings; }
    NubrixAudioProcessorEditor& window() { return *editor; }

    void loadDemoSong();

    // One block; the notes go in at its first sample, note-offs after them.
    void runBlock(std::initializer_list<int> noteOns = {}, std::initializer_list<int> noteOffs = {});

    // Holds a chord and lets the host play on for a while.
    void playChord(std::initializer_list<int> notes, int blocks);

    // Runs the message loop for a while: timers, asynchronous updates.
    static void pumpMessages(int milliseconds);

    // The mouse as the platform reports it to the window's peer (the window
    // must be on the desktop); positions are in window pixels and may lie
    // outside the window.
    void mouseDown(juce::Point<int> position);
    void mouseUp(juce::Point<int> position);
    // A move with the left button held, after mouseDown.
    void mouseDrag(juce::Point<int> position);
    void click(juce::Point<int> position);

    // The centre of a child in window pixels.
    juce::Point<int> centreOf(juce::Component& child) const;

    juce::File settingsFolder;
    NubrixAudioProcessor processor;
    ScriptedPlayHead playHead;
    std::unique_ptr<NubrixAudioProcessorEditor> editor;

private:
    void prepare(bool prepared);
    void sendMouse(juce::Point<int> position, bool down);
    juce::int64 mouseTime = 0;
};
} // namespace nubrix::test
