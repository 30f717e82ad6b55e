#pragma once

#include <JuceHeader.h>

//==============================================================================
// Makes the shared drawing thread let go of a context as soon as it is made.
//
// The framework (7.0.5) draws every window's OpenGL context on one shared
// thread. A context that thread has just created stays current there until a
// frame is drawn; when that first frame is cut short (the message thread was
// adding or removing a context at the time) and the window then closes, the
// context is destroyed while still current on the drawing thread, and the next
// context made current there crashes inside the GL driver: a host that opens
// and closes plug-in windows quickly, two instances' or one's, went down with
// it. Released at once, no context stays current between frames; every frame
// makes its own context current and releases it again.
//
// Its calls come on the drawing thread; it holds nothing.
class OpenGLRelease final : public juce::OpenGLRenderer
{
public:
    void newOpenGLContextCreated() override { juce::OpenGLContext::deactivateCurrentContext(); }
    void renderOpenGL() override {}
    void openGLContextClosing() override {}
};
