#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/GridFixture.h"
#include "ui/pages/PatternComponent.h"

using nubrix::test::GridFixture;

// Under a look-and-feel that is not ours the pages keep their design size:
// their menu buttons must not vanish.
TEST(PatternPageLayout, MenuButtonKeepsItsDesignSizeUnderAnotherLookAndFeel)
{
    GridFixture fixture;
    juce::LookAndFeel_V4 other;
    PatternComponent page(&fixture.settings);
    page.setLookAndFeel(&other);
    page.setBounds(0, 0, 400, 345);

    EXPECT_EQ(page.menuButton->getWidth(), 30);
    EXPECT_EQ(page.menuButton->getHeight(), 16);
    EXPECT_FALSE(fixture.settings.wideGridLayout.get());
    page.setLookAndFeel(nullptr);
}
