#pragma once

#include <JuceHeader.h>

#include <functional>

namespace nubrix::test
{
// The X server's own mouse and keyboard (xdotool), with the message loop
// turning meanwhile so that the windows see the events as they come.
// Returns false (and adds a test failure) when xdotool fails.
bool xdotool(const juce::String& arguments);

// Turns the message loop until done() holds or the time is up; a loaded
// machine can take a while. Returns done().
//
// Xlib can hold events it read during another request until the connection
// has more to read; a real session usually has more (pointer motion), so by
// default the wait gives it some: a property change on each of the process's
// windows every 100 ms. A test of whether input is answered without that
// help waits with stir false.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000, bool stir = true);

// Lets every X event that has come in take effect.
void settle();

// A real click of the left button at a screen position, or at a component's
// centre.
void clickAt(juce::Point<int> screen);
void clickOn(juce::Component& component);
} // namespace nubrix::test
