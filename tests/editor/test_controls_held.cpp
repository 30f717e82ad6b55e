#include <gtest/gtest.h>

#include "test_refresh_support.h"

#include <functional>
#include <string>

// A slider gesture takes time: a drag, a press of an inc/dec button, a number
// typed into the value box. Meanwhile a trigger key or a chain switches the
// current pattern, or a host restores another song, and the refresh runs.
// The gesture writes the pattern it began on (or, after a restore, nothing);
// the refresh leaves the slider alone until the gesture is over and then
// shows the current pattern again. The window is on show and every press,
// move and key goes through its peer.

using namespace nubrix::test;

namespace
{
using W = NubrixAudioProcessorEditor;

enum class Gesture
{
    drag,      // press at a quarter of the bar, drag to three quarters
    decButton, // press "-", release (the click comes with the release)
    incButton,
    box // click the value box, type 7, Return
};

enum class Meanwhile
{
    switchPattern,
    restoreSong
};

std::string describe(const ArpPattern& p)
{
    juce::String s;
    s << "steps=" << p.steps.get() << " cc=" << p.lastCC.get() << " shuffle=" << p.shuffle.get()
      << " gate=" << p.gateAdjust.get();
    return s.toStdString();
}

std::string describeSong(AppSettings& settings)
{
    std::string text;
    for (const auto* p : settings.song.patterns.view())
        text += (text.empty() ? "" : " | ") + describe(*p);
    return text;
}

// What the slider edits in a pattern.
int readFor(W& w, const juce::Slider& slider, const ArpPattern& p)
{
    if (&slider == &w.stepsSlider)
        return p.steps.get();
    if (&slider == &w.ccSlider)
        return p.lastCC.get();
    if (&slider == &w.shuffleSlider)
        return p.getEffectiveShuffle();
    return p.getEffectiveGateAdjust();
}

juce::Label* findBox(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*>(child))
            return box;
    return nullptr;
}

juce::Button* findButton(juce::Slider& slider, const juce::String& text)
{
    for (auto* child : slider.getChildren())
        if (auto* button = dynamic_cast<juce::Button*>(child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

// A window over three patterns with their own values (no sharing); the
// first one current, the second one different in every slider's value.
struct HeldWindow
{
    HeldWindow()
    {
        for (int i = 0; i < 2; ++i)
            settings().addPattern(false);
        settings().song.globalPatternSettings = false;
        auto& b = *settings().song.patterns[1];
        b.setSteps(8);
        b.lastCC = 20;
        b.setShuffle(60);
        b.setGateAdjust(30);
        settings().setCurrentPattern(0);
        w().refreshPatternCombo();
        pass();
        pass();
        GridFixture::pumpMessages(20);
    }

    AppSettings& settings() { return e.settings(); }
    W& w() { return *e.editor; }
    // One pass of the refresh timer.
    void pass() { w().timerCallback(W::refreshTimerId); }

    juce::Point<int> inWindow(juce::Component& part, juce::Point<int> local)
    {
        return w().getLocalPoint(&part, local);
    }

    // A song of one pattern whose values differ from every pattern here,
    // except its 16 steps (the first pattern's): a value typed into the steps
    // box would still be open after the refresh and land in it. Saved before
    // any gesture: building a processor renews every window's look-and-feel,
    // and with it the parts of the sliders under the mouse.
    void saveAnotherSong()
    {
        NubrixAudioProcessor other;
        other.settings.song.globalPatternSettings = false;
        auto& p = *other.settings.song.patterns[0];
        p.lastCC = 9;
        p.setShuffle(40);
        p.setGateAdjust(10);
        other.getStateInformation(anotherSong);
    }

    void restoreAnotherSong() { e.processor.setStateInformation(anotherSong.getData(), (int) anotherSong.getSize()); }

    juce::MemoryBlock anotherSong;
    OpenEditor e { 730, 530, true };
};

struct HeldCase
{
    const char* name;
    juce::Slider& (*slider)(W&);
    Gesture gesture;
    Meanwhile meanwhile;
    // After a switch: the first pattern ({v}: the value the gesture sent),
    // or the whole song for a row that prepares its own.
    const char* expected;
    std::function<void(AppSettings&)> prepare = nullptr;
};

juce::Slider& steps(W& w) { return w.stepsSlider; }
juce::Slider& cc(W& w) { return w.ccSlider; }
juce::Slider& shuffle(W& w) { return w.shuffleSlider; }
juce::Slider& gate(W& w) { return w.gateReduceSlider; }

const char* const untouchedB = "steps=8 cc=20 shuffle=60 gate=30";
const char* const untouchedC = "steps=16 cc=0 shuffle=0 gate=0";
} // namespace

// Each row switches the pattern (or restores a song) between the start of the
// gesture and its end, with a refresh pass in between.
TEST(HeldSliders, AGestureWritesThePatternItBeganOnAndTheRefreshWaitsForItsEnd)
{
    const HeldCase cases[] {
        { "shuffle drag", shuffle, Gesture::drag, Meanwhile::switchPattern,
          "steps=16 cc=0 shuffle={v} gate=0" },
        { "gate drag", gate, Gesture::drag, Meanwhile::switchPattern,
          "steps=16 cc=0 shuffle=0 gate={v}" },
        { "steps button", steps, Gesture::decButton, Meanwhile::switchPattern,
          "steps={v} cc=0 shuffle=0 gate=0" },
        { "controller button", cc, Gesture::incButton, Meanwhile::switchPattern,
          "steps=16 cc={v} shuffle=0 gate=0" },
        { "steps box", steps, Gesture::box, Meanwhile::switchPattern, "steps=7 cc=0 shuffle=0 gate=0" },
        { "controller box", cc, Gesture::box, Meanwhile::switchPattern, "steps=16 cc=7 shuffle=0 gate=0" },
        { "shuffle box", shuffle, Gesture::box, Meanwhile::switchPattern,
          "steps=16 cc=0 shuffle=7 gate=0" },
        { "gate box", gate, Gesture::box, Meanwhile::switchPattern,
          "steps=16 cc=0 shuffle=0 gate=7" },
        // Equal values: the refresh would leave the box open either way.
        { "gate box, same value in both", gate, Gesture::box, Meanwhile::switchPattern,
          "steps=16 cc=0 shuffle=0 gate=7 | steps=8 cc=20 shuffle=60 gate=0 | steps=16 cc=0 shuffle=0 gate=0",
          [](AppSettings& s) { s.song.patterns[1]->setGateAdjust(0); } },
        { "shuffle drag across a restore", shuffle, Gesture::drag, Meanwhile::restoreSong, "" },
        { "controller button across a restore", cc, Gesture::incButton, Meanwhile::restoreSong, "" },
        { "steps box across a restore", steps, Gesture::box, Meanwhile::restoreSong, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        HeldWindow h;
        auto& w = h.w();
        auto& slider = c.slider(w);
        if (c.prepare)
        {
            c.prepare(h.settings());
            h.pass();
        }
        if (c.meanwhile == Meanwhile::restoreSong)
            h.saveAnotherSong();
        const int y = slider.getHeight() / 2;
        juce::Component* part = &slider;
        juce::Point<int> press, end;
        switch (c.gesture)
        {
            case Gesture::drag:
                press = h.inWindow(slider, { slider.getWidth() / 4, y });
                end = h.inWindow(slider, { slider.getWidth() * 3 / 4, y });
                break;
            case Gesture::decButton:
            case Gesture::incButton:
                part = findButton(slider, c.gesture == Gesture::incButton ? "+" : "-");
                break;
            case Gesture::box: part = findBox(slider); break;
        }
        ASSERT_NE(part, nullptr);
        if (part != &slider)
            press = end = h.inWindow(*part, part->getLocalBounds().getCentre());

        const int startValue = (int) slider.getValue();

        // The gesture begins on the first pattern. The system's pointer goes
        // there too: a button asks it whether the mouse is still over it when
        // the refresh hands the keyboard focus back to the page.
        juce::Desktop::setMousePosition(w.localPointToGlobal(press));
        h.e.mouseDown(press);
        if (c.gesture == Gesture::box)
        {
            h.e.mouseUp(press);
            auto* box = findBox(slider);
            ASSERT_TRUE(box->isBeingEdited());
        }

        std::string expected;
        if (c.meanwhile == Meanwhile::switchPattern)
        {
            h.settings().engine.setCurrentPattern(1);
        }
        else
        {
            h.restoreAnotherSong();
            expected = describeSong(h.settings());
        }
        h.pass();

        // ... and ends now.
        switch (c.gesture)
        {
            case Gesture::drag:
                h.e.mouseDrag(end);
                h.e.mouseUp(end);
                break;
            case Gesture::decButton:
            case Gesture::incButton: h.e.mouseUp(end); break;
            case Gesture::box:
            {
                auto* peer = w.getPeer();
                peer->handleKeyPress(GridFixture::keyForCharacter('7'));
                peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
                auto* box = findBox(slider);
                for (int i = 0; i < 100 && box->isBeingEdited(); ++i)
                    GridFixture::pumpMessages(5); // the editor reports Return by a message
                EXPECT_FALSE(box->isBeingEdited());
                break;
            }
        }

        // A drag or a button: the slider shows what it sent, something
        // neither pattern held. (The box's 7 is in the expected song.)
        const int sent = (int) slider.getValue();
        if (c.gesture != Gesture::box)
        {
            EXPECT_NE(sent, startValue);
            EXPECT_NE(sent, readFor(w, slider, *h.settings().song.getCurrentPattern()));
        }
        if (c.meanwhile == Meanwhile::switchPattern)
        {
            const auto first = juce::String(c.expected).replace("{v}", juce::String(sent)).toStdString();
            expected = c.prepare ? first : first + " | " + untouchedB + " | " + untouchedC;
        }
        EXPECT_EQ(describeSong(h.settings()), expected);

        // Over: the slider shows the current pattern again.
        h.pass();
        EXPECT_EQ(slider.getValue(), (double) readFor(w, slider, *h.settings().song.getCurrentPattern()));
        EXPECT_FALSE(w.areControlsStale());
    }
}

// Another instance built mid-drag renews every window's look-and-feel, and
// with it the slider's value box under the mouse: the release never reaches
// the slider. The hold ends at the next pass all the same, and the slider
// follows the model again.
TEST(HeldSliders, AHoldWhosePressWasLostEndsAtTheNextPass)
{
    HeldWindow h;
    auto& w = h.w();
    auto& slider = w.shuffleSlider;
    const auto press = h.inWindow(slider, { slider.getWidth() / 4, slider.getHeight() / 2 });
    juce::Desktop::setMousePosition(w.localPointToGlobal(press));
    h.e.mouseDown(press);
    h.e.mouseDrag(press + juce::Point<int>(20, 0));
    ASSERT_NE(slider.getValue(), 0.0);
    {
        NubrixAudioProcessor another;
    }
    h.e.mouseUp(press);

    h.settings().engine.setCurrentPattern(1);
    h.pass();
    EXPECT_EQ(slider.getValue(), 60.0);
    EXPECT_FALSE(w.areControlsStale());
}
