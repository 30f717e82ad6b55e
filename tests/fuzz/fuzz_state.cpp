// Arbitrary bytes as a saved plug-in state. Whatever comes in, the song's own
// reader must find what the framework's parser finds, and only what the
// state's checks allow (characters a document may hold, values and nesting
// within their bounds); the song must hold only values within the model's
// ranges afterwards, and what it saves must load back to the same song and
// save again to the same bytes.

#include <JuceHeader.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "core/StateDocument.h"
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

void checkCharacters(const juce::String& text, const char* where)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (!isDocumentCharacter((std::uint32_t) *p))
            fail("a character no document may hold in", juce::String(where) + ": " + juce::String((int) *p));
}

// What the reader holds, text included (as the settings file and a server's
// reply are read).
void checkElement(const StateElement& e, int depth)
{
    // Elements open around others, as the checks count them: one more may
    // stand inside the deepest, but holds nothing.
    if (depth > StateElement::maxDepth && (!e.children.empty() || !e.texts.empty()))
        fail("nested too deep:", e.tagName);
    checkCharacters(e.tagName, "a tag");
    for (const auto& a : e.attributes)
    {
        checkCharacters(a.name, "a name");
        checkCharacters(a.value, "a value");
        if ((size_t) a.value.getNumBytesAsUTF8() > StateElement::maxValueBytes)
            fail("a value longer than the bound:", a.name);
    }
    for (const auto& t : e.texts)
        checkCharacters(t.text, "text");
    for (const auto& child : e.children)
        checkElement(*child, depth + 1);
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

    if (const auto withText = ArpSong::readState(data, (std::size_t) length, true))
        checkElement(*withText, 1);

    song.loadState(data, length);

    const auto problem = nubrix::test::findValueOutOfRange(song);
    if (problem.isNotEmpty())
        fail("value out of range:", problem);

    const auto loaded = nubrix::test::describeSong(song);
    const auto first = save(song);
    if (first.isEmpty())
        fail("nothing saved", {});

    song.loadState(first.getData(), (int) first.getSize());
    if (nubrix::test::describeSong(song) != loaded)
        fail("the saved song did not load back the same:\n", first.toString());
    const auto second = save(song);
    if (first != second)
        fail("saved state did not load back to the same bytes:\n", first.toString());

    settings->reclaimer.collect();
    return 0;
}
