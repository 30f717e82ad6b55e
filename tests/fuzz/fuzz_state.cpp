// Arbitrary bytes as a saved plug-in state. Whatever comes in, the song's own
// reader must find what the framework's parser finds, the song must hold only
// values within the model's ranges afterwards, and what it saves must load
// back to the same bytes.

#include <JuceHeader.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "tests/core/test_song_ranges.h"
#include "tests/support/SameElements.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
AppSettings* settings = nullptr;

[[noreturn]] void fail(const char* what, const juce::String& detail)
{
    std::fprintf(stderr, "fuzz_state: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

juce::MemoryBlock save(const ArpSong& song)
{
    juce::MemoryBlock block;
    song.writeState(block);
    return block;
}
} // namespace

// libFuzzer's entry points.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Kept for the whole run and never shut down (the process just ends): one
    // instance loads every input, as a host restoring state into a live
    // plug-in would.
    juce::initialiseJuce_GUI();
    settings = new AppSettings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& song = settings->song;
    const int length = (int) std::min<std::size_t>(size, (std::size_t) std::numeric_limits<int>::max());

    // Compared only where it matters: parseState hands the framework's parser
    // only documents our reader accepts, so a document ours refuses (cut
    // short, or with a reference the framework would read as markup) is
    // nothing on both sides. The framework's parser reads past the end of
    // some of those, and its leniency there is no behaviour of ours.
    const auto difference = nubrix::test::differenceBetween(ArpSong::parseState(data, (std::size_t) length).get(),
                                                            ArpSong::readState(data, (std::size_t) length).get());
    if (difference.isNotEmpty())
        fail("the song's reader and the framework's parser differ:", difference);

    song.loadState(data, length);

    const auto problem = nubrix::test::findValueOutOfRange(song);
    if (problem.isNotEmpty())
        fail("value out of range:", problem);

    const auto first = save(song);
    if (first.isEmpty())
        fail("nothing saved", {});

    song.loadState(first.getData(), (int) first.getSize());
    const auto second = save(song);
    if (first != second)
        fail("saved state did not load back to the same bytes:\n", first.toString());

    settings->reclaimer.collect();
    return 0;
}
