// The song's own XML reader against the framework's parser: every document
// must give the same elements and attributes, or nothing in both.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "core/StateDocument.h"
#include "tests/support/SameElements.h"

#include <BinaryData.h>

#include <string>

namespace
{
juce::String differenceFor(const std::string& document)
{
    const auto framework = ArpSong::parseState(document.data(), document.size());
    const auto ours = ArpSong::readState(document.data(), document.size());
    return nubrix::test::differenceBetween(framework.get(), ours.get());
}

std::string stateOf(const ArpSong& song)
{
    juce::MemoryBlock block;
    song.writeState(block);
    return block.toString().toStdString();
}
} // namespace

TEST(StateDocument, ReadsWhatTheFrameworkReads)
{
    const std::string documents[] = {
        // Markup around and inside the song.
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- saved -->\r\n<nubrix-song a=\"1\"\r\n   b='2'/>",
        "<nubrix-song><!-- x --><pattern name=\"p\"><![CDATA[<row no=\"1\"/>]]></pattern></nubrix-song>",
        "<nubrix-song>text &amp; more<pattern/>  tail </nubrix-song>",
        "<nubrix-song><pattern/></other><trigger/>",
        "< nubrix-song x=\"1\"/>",
        "<nubrix-song><pattern   name = \"spaced\"  /></nubrix-song>",
        "<nubrix-song name=\"first\" name=\"second\"/>",
        "<NUBRIX-SONG Name=\"case\"/>",
        "<nübrix-söng nämé=\"é\"/>",
        // Entities and references.
        "<nubrix-song name=\"&lt;&GT;&amp;&Quot;&apos; &#65;&#x42;&#X43;\"/>",
        "<nubrix-song name=\"&#x0000000041;\"/>",
        "<nubrix-song name=\"&#x000000000041;x\"/>",
        "<nubrix-song name=\"&#000000000065;\"/>",
        "<nubrix-song name=\"&unknown; &other\"/>",
        "<nubrix-song name=\"a\r\nb\tc\"/>",
        "<nubrix-song>&<pattern name=\"injected\"/>;</nubrix-song>", // refused by the checks
        "<nubrix-song>&#60;pattern/></nubrix-song>",
        // Broken documents: the framework's leniency and its failures.
        "<nubrix-song name=unquoted><pattern/></nubrix-song>",
        "<nubrix-song name><pattern/></nubrix-song>",
        "<nubrix-song name=\"open",
        "<nubrix-song name=\"1\"",
        "<nubrix-song><pattern>",
        "<nubrix-song><![CDATA[never closed</nubrix-song>",
        "<nubrix-song><!-- never closed</nubrix-song>",
        "<nubrix-song>&amp</nubrix-song>",
        "<nubrix-song name=\"x\" $=\"1\"/>",
        "<nubrix-song/><second/>",
        "<>",
        "   ",
        "plain text",
        "<?xml version=\"1.0\"",
        "<!DOCTYPE nubrix-song><nubrix-song/>",
        "<nubrix-song><a name=\"x\" bad><pattern/></a>&unknown;<pattern/></nubrix-song>",
    };

    for (const auto& document : documents)
        EXPECT_EQ(differenceFor(document), "") << document;
}

TEST(StateDocument, ReadsTheProductsOwnSongsAsTheFrameworkDoes)
{
    const std::string demo(BinaryData::demo_xml, (size_t) BinaryData::demo_xmlSize);
    EXPECT_EQ(differenceFor(demo), "");

    // Every character a name can hold, written by the product.
    AppSettings settings;
    auto& song = settings.song;
    song.loadState(demo.data(), (int) demo.size());
    juce::String name;
    for (juce::juce_wchar c = 1; c < 0x300; ++c)
        name += juce::String::charToString(c);
    name += juce::String::charToString((juce::juce_wchar) 0x1f3b9);
    song.patterns[0]->name.set(name, nullptr);
    song.name.set(name.substring(200), nullptr);
    const auto saved = stateOf(song);
    EXPECT_EQ(differenceFor(saved), "");

    // Read by either, the song saves again the same.
    AppSettings byFramework;
    byFramework.song.loadFromXml(ArpSong::parseState(saved.data(), saved.size()).get());
    AppSettings byOurs;
    byOurs.song.loadState(saved.data(), (int) saved.size());
    EXPECT_EQ(stateOf(byOurs.song), saved);
    EXPECT_EQ(stateOf(byFramework.song), saved);
}

TEST(StateDocument, AProcessingInstructionAmongTextEndsInsteadOfLoopingForEver)
{
    // The framework's parser never returns from this; a state's checks blank
    // the instruction before either reader sees it.
    const auto root = parseStateDocument("<nubrix-song><pattern/><?pi x?>text<pattern/></nubrix-song>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->children.size(), 2u);
    EXPECT_EQ(parseStateDocument("<nubrix-song><?never closed"), nullptr);
}
