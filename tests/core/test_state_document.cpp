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

TEST(StateDocument, DocumentsTheReadersWouldReadApartAreRefused)
{
    const std::string documents[] = {
        // A reference named like markup behind a broken tag, where the
        // state's checks do not look: the framework's parser reads it as an
        // element.
        "<g><e&<c;</",
        "<g><e&<c;></g>",
        // Cut short: the framework's parser read one byte past the end.
        "<g e=\"\"m=''n=\"\"><u\"\"&#x",
    };

    for (const auto& document : documents)
    {
        EXPECT_EQ(ArpSong::readState(document.data(), document.size()), nullptr) << document;
        EXPECT_EQ(differenceFor(document), "") << document;
    }
}

TEST(StateDocument, ARootNeverClosedIsRefused)
{
    // The framework's parser takes all of these; each is a document cut short.
    const char* const documents[] = {
        "<nubrix-song name=\"x\"><pattern/></",
        "<nubrix-song name=\"x\"><pattern></pattern></nubrix-so",
        "<nubrix-song name=\"x\"",
        "<nubrix-song name=\"x\" bpm=",
        "<nubrix-song name=\"x\" bpm=1><pattern/></nubrix-song>",
    };
    for (const auto* document : documents)
        EXPECT_EQ(parseStateDocument(document), nullptr) << document;

    // Whole, however it is closed.
    for (const auto* document : { "<nubrix-song/>", "<nubrix-song></other>", "<nubrix-song><a></b></c> tail <" })
        EXPECT_NE(parseStateDocument(document), nullptr) << document;
}

TEST(StateDocument, TextIsKeptAsTheFrameworkKeepsIt)
{
    const char* const documents[] = {
        "<m>plain</m>",
        "<m>a<b>b</b>c<b/>d</m>",
        "<m>one\r\ntwo\rthree\n</m>",
        "<m>&lt;tag&gt; &amp; &#65;&#x42; &unknown; &quot;</m>",
        "<m>  <b/>  <![CDATA[ raw <x> \r\n ]]><![CDATA[]]>  </m>",
        "<m><!-- c -->before<!-- c -->after</m>",
        "<m>&#32; <a>&#9;</a></m>",
        "<m><a x=\"1\">1</a> <a>2<c>3</c>4</a></m>",
        "<m>caf\xc3\xa9 \xf0\x9f\x8e\xb9</m>",
    };

    for (const auto* document : documents)
    {
        SCOPED_TRACE(document);
        const auto framework = juce::parseXML(juce::String::fromUTF8(document));
        const auto ours = parseStateDocument(document, true);
        ASSERT_NE(framework, nullptr);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(ours->getAllSubText(), framework->getAllSubText());
        EXPECT_EQ(ours->toXml()->toString(), framework->toString());
    }

    // Without asking, a song's reading keeps none.
    EXPECT_TRUE(parseStateDocument("<m>text<![CDATA[x]]></m>")->texts.empty());
}
