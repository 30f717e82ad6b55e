#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "support/TestEnvironment.h"

// Every test program runs with JUCE's message manager on the main thread and
// with HOME pointed at a private folder, so no test touches the real
// per-user settings file.
int main(int argc, char** argv)
{
    nubrix::test::useTemporaryHome();
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    nubrix::test::removeTemporaryHome();
    return result;
}
