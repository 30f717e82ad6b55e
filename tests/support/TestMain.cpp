#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "support/TestEnvironment.h"

#include <mutex>
#include <set>
#include <string>

namespace
{
// A broken sharing rule (a song look-up on the message thread outside a song
// scope, a shared list read outside a read scope) fails the test that broke
// it; each distinct place is described once, with its stack.
void failSharingRule(const char* what)
{
    static std::mutex guard;
    static std::set<std::string> described;
    const auto stack = juce::SystemStats::getStackBacktrace().toStdString();
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(guard);
        first = described.insert(stack).second;
    }
    if (first)
        ADD_FAILURE() << what << ":\n" << stack;
    else
        ADD_FAILURE() << what << " (a place described before)";
}
} // namespace

// Every test program runs with JUCE's message manager on the main thread and
// with HOME pointed at a private folder, so no test touches the real
// per-user settings file.
int main(int argc, char** argv)
{
    nubrix::test::useTemporaryHome();
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest(&argc, argv);
    // The tests' own reads of the model between inputs are inspections; what
    // the input and message-loop helpers run is checked.
    songPins::setReporter(failSharingRule);
    songPins::checkOnlyInRegions();
    const int result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    nubrix::test::removeTemporaryHome();
    return result;
}
