/*
 * Keeps one temporary home folder for the process, made by mkdtemp and set as HOME and
 * XDG_CONFIG_HOME, and hands out numbered folders inside it. useTemporaryHome must come first, or
 * temporaryHome gives an empty File.
 */
#include "support/TestEnvironment.h"

#include "core/AppSettings.h"

#include <cstdlib>

namespace nubrix::test
{
namespace
{
juce::File& homeFolder()
{
    static juce::File folder;
    return folder;
}
} // namespace

juce::File useTemporaryHome()
{
    auto& folder = homeFolder();
    // An empty File means not yet made, so later calls return the same folder.
    if (folder == juce::File())
    {
        char pattern[] = "/tmp/nubrix-test-home-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
            folder = juce::File(juce::String(made));
        ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv("XDG_CONFIG_HOME", folder.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    }
    return folder;
}

juce::File temporaryHome() { return homeFolder(); }

juce::File freshSettingsFolder(const juce::String& prefix)
{
    // Numbers go up across the process: prefix "grid" gives grid-1, then grid-2.
    static int counter = 0;
    auto folder = temporaryHome().getChildFile(prefix + "-" + juce::String(++counter));
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

void keepOffTheNetwork(AppSettings& settings) { settings.siteBaseUrl = "http://127.0.0.1:9"; }

void removeTemporaryHome()
{
    auto& folder = homeFolder();
    if (folder.isDirectory())
        folder.deleteRecursively();
}
} // namespace nubrix::test
