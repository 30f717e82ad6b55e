#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "ui/toolkit/LookAndFeel1.h"

#include <memory>

namespace
{
// A component that draws with the default look-and-feel, as the grid cells do.
struct DefaultLookPainter : public juce::Component
{
    void paint(juce::Graphics& g) override
    {
        if (auto* lnf = LookAndFeel1::getDefault())
        {
            g.fillAll(lnf->colours[LookAndFeel1::gridBg]);
            g.setColour(lnf->colours[LookAndFeel1::controlText]);
            g.setFont(lnf->textFont.withHeight(14.0f));
        }
        else
        {
            g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
            g.setColour(juce::Colours::white);
        }
        g.drawText("ABC 123", getLocalBounds(), juce::Justification::centred);
        ++paints;
    }

    void lookAndFeelChanged() override { ++changes; }

    int paints = 0;
    int changes = 0;
};
} // namespace

TEST(LookAndFeelDefault, PassesToALivingInstanceWhenItsOwnerGoes)
{
    auto first = std::make_unique<LookAndFeel1>();
    auto second = std::make_unique<LookAndFeel1>();
    second->applyBuiltInTheme("Light");
    first->applyBuiltInTheme("Dark"); // the first is now the default
    ASSERT_EQ(LookAndFeel1::getDefault(), first.get());

    DefaultLookPainter painter;
    painter.setSize(80, 20);
    juce::Label label("label", "Hello");
    label.setSize(80, 20);

    first.reset();

    EXPECT_EQ(LookAndFeel1::getDefault(), second.get());
    EXPECT_EQ(&painter.getLookAndFeel(), second.get());
    EXPECT_EQ(LookAndFeel1::from(label), second.get());

    juce::Image image(juce::Image::ARGB, 80, 20, true);
    {
        juce::Graphics g(image);
        painter.paintEntireComponent(g, false);
        label.paintEntireComponent(g, false);
    }
    EXPECT_EQ(painter.paints, 1);
    EXPECT_EQ(image.getPixelAt(0, 0).getARGB(), 0xFF1A1A1Au) << "painted with the living Light theme";

    // With the last of ours gone, JUCE's own look-and-feel takes over and
    // readers of the default see that it is not ours.
    second.reset();
    EXPECT_EQ(LookAndFeel1::getDefault(), nullptr);
    EXPECT_EQ(LookAndFeel1::from(label), nullptr);
    {
        juce::Graphics g(image);
        painter.paintEntireComponent(g, false);
        label.paintEntireComponent(g, false);
    }
    EXPECT_EQ(painter.paints, 2);
    EXPECT_NE(juce::Font(13.0f).getTypefacePtr(), nullptr);
}

TEST(LookAndFeelDefault, DeletingANonDefaultInstanceLeavesTheDefaultAlone)
{
    auto first = std::make_unique<LookAndFeel1>();
    auto second = std::make_unique<LookAndFeel1>();
    ASSERT_EQ(LookAndFeel1::getDefault(), second.get());

    first.reset();
    EXPECT_EQ(LookAndFeel1::getDefault(), second.get());

    // A third instance dies after the second: the default stays with the
    // instance that applied its theme last.
    auto third = std::make_unique<LookAndFeel1>();
    second->refreshTheme();
    third.reset();
    EXPECT_EQ(LookAndFeel1::getDefault(), second.get());
}

TEST(LookAndFeelDefault, OpenWindowFollowsTheDefaultWhenItsOwnerGoes)
{
    auto first = std::make_unique<LookAndFeel1>();
    auto second = std::make_unique<LookAndFeel1>();
    second->applyBuiltInTheme("Light");
    first->applyBuiltInTheme("Dark");

    DefaultLookPainter window;
    window.setSize(120, 40);
    window.addToDesktop(0);
    window.setVisible(true);
    const auto changesBefore = window.changes;

    first.reset();

    EXPECT_GT(window.changes, changesBefore) << "the window is told that its look-and-feel changed";
    EXPECT_EQ(&window.getLookAndFeel(), second.get());

    const auto snapshot = window.createComponentSnapshot(window.getLocalBounds());
    EXPECT_EQ(snapshot.getPixelAt(1, 1).getARGB(), 0xFF1A1A1Au);

    window.removeFromDesktop();
}


TEST(LookAndFeelDefault, DefaultFontFollowsTheDefaultLookAndFeel)
{
    // JUCE caches the typeface found for a font name; a new default must not
    // keep drawing the default font with what the previous default chose.
    juce::LookAndFeel_V4 juceOwn;
    juce::LookAndFeel::setDefaultLookAndFeel(&juceOwn);
    const auto systemName = juce::Font(13.0f).getTypefacePtr()->getName();

    juce::String fallbackName;
    {
        LookAndFeel1 lnf;
        fallbackName = lnf.fallbackFont.getTypefaceName();
        ASSERT_NE(systemName, fallbackName);
        EXPECT_EQ(juce::Font(13.0f).getTypefacePtr()->getName(), fallbackName);
    }

    // With none of ours left, JUCE's own default draws with the system font again.
    EXPECT_EQ(LookAndFeel1::getDefault(), nullptr);
    EXPECT_EQ(juce::Font(13.0f).getTypefacePtr()->getName(), systemName);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
