#pragma once

#include <JuceHeader.h>

class AppSettings;

namespace nubrix::test
{
// Points HOME (and XDG_CONFIG_HOME) at a fresh temporary folder for this
// process and returns it.
juce::File useTemporaryHome();

// The temporary HOME chosen by useTemporaryHome().
juce::File temporaryHome();

// A new empty folder in the temporary HOME, named after the prefix and a
// counter, for one fixture's settings file.
juce::File freshSettingsFolder(const juce::String& prefix);

// Points the instance's update check at a closed port on this machine: a
// window a test opens starts its one silent check, which must not leave it.
void keepOffTheNetwork(AppSettings& settings);

// Deletes the temporary HOME with everything the tests left in it.
void removeTemporaryHome();
} // namespace nubrix::test
