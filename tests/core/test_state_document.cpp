// The song's own XML reader against the framework's parser: every document
// must give the same elements and attributes, or nothing in both.
#include <gtest/gtest.h>

#include "core/AppSettings.h"
#include "core/ArpSong.h"
#include "core/StateDocument.h"
#include "tests/support/SameElements.h"

#include <BinaryData.h>

#include <iterator>
#include <string>
#include <vector>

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

TEST(StateDocument, CharacterReferencesFollowOneRuleInTheChecksAndTheReader)
{
    // A reference names a character from 1 to U+10FFFF that is no surrogate,
    // with at most the digits the framework's parser reads (12 decimal, 8
    // hex); any other refuses the document, in an attribute or in text.
    const struct
    {
        const char* reference;
        juce::juce_wchar character; // 0: refused
    } cases[] = {
        { "&#65;", 'A' },
        { "&#x41;", 'A' },
        { "&#X6a;", 'j' },
        { "&#000000000065;", 'A' },
        { "&#x00000041;", 'A' },
        { "&#1;", 1 },
        { "&#xD7FF;", 0xd7ff },
        { "&#xE000;", 0xe000 },
        { "&#x10FFFF;", 0x10ffff },
        { "&#1114111;", 0x10ffff },
        { "&#0;", 0 },
        { "&#x0;", 0 },
        { "&#xD800;", 0 },
        { "&#57343;", 0 },
        { "&#x110000;", 0 },
        { "&#1114112;", 0 },
        { "&#xFFFFFFFF;", 0 },
        { "&#x0000D8000;", 0 },    // once read as its first 8 digits, a surrogate
        { "&#x000000041;", 0 },    // once read as its first 8 digits, nothing
        { "&#0000000000065;", 0 }, // 13 digits
        { "&#;", 0 },
        { "&#x;", 0 },
        { "&#6a;", 0 },
        { "&#x4g;", 0 },
        { "&#65 ;", 0 },
        { "&#-65;", 0 },
        { "&#65", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reference);
        const auto expected = juce::String("x") + juce::String::charToString(c.character) + "y";
        const std::string inValue = std::string("<r a=\"x") + c.reference + "y\"/>";
        const std::string inText = std::string("<r>x") + c.reference + "y</r>";

        // Through the state's checks, and by the reader alone.
        const std::unique_ptr<StateElement> read[] = {
            ArpSong::readState(inValue.data(), inValue.size()),
            parseStateDocument(inValue.c_str()),
            ArpSong::readState(inText.data(), inText.size(), true),
            parseStateDocument(inText.c_str(), true),
        };
        for (size_t i = 0; i < std::size(read); ++i)
        {
            if (c.character == 0)
            {
                EXPECT_EQ(read[i], nullptr) << i;
                continue;
            }
            ASSERT_NE(read[i], nullptr) << i;
            EXPECT_EQ(i < 2 ? read[i]->getStringAttribute("a") : read[i]->getAllSubText(), expected) << i;
        }
        EXPECT_EQ(differenceFor(inValue), "");
    }
}

TEST(StateDocument, TheChecksEndTagsAndValuesWhereTheReaderEndsThem)
{
    const std::string long20000(20000, 'v');
    std::string nested;
    for (int i = 0; i < 100; ++i)
        nested += "<a>";
    for (int i = 0; i < 100; ++i)
        nested += "</>";

    // Each once passed the checks, and the reader read in it what the checks
    // had not looked at.
    const std::string refused[] = {
        // A server's reply: the reader took "&#3R>..." for a reference in the
        // text after a broken tag, and read a code point above U+10FFFF.
        "<I><MESSAGE><c&#3R>\xff\xff\xff\xff<?/R>></></>",
        "<r><c&#0;>x</c></r>",
        // A reference's name runs to the next ";", past the closing quote: a
        // value longer than any value may be.
        "<r x=\"&a\" " + long20000 + ";\"/>",
        // A quote that follows no "=" opens no value, so nesting behind it
        // is real.
        "<r><a b\"" + nested + "\"/>&x;</r>",
        // A comment inside a tag holds no markup.
        "<r <!-- \" --> b=\"&#0;\"/>",
    };
    for (const auto& document : refused)
    {
        EXPECT_EQ(ArpSong::readState(document.data(), document.size(), true), nullptr) << document.substr(0, 60);
        EXPECT_EQ(differenceFor(document), "");
    }

    // Read alike by the checks, the reader and the framework's parser.
    const std::string accepted[] = {
        "<r a=\"1\" <!-- c --> b=\"2\"/>",
        "<r x=\"&a\" y=\"b;\" z=\"&#65;\"/>",
        "<r><a b\"<a></a>\"/>&x;</r>",
    };
    for (const auto& document : accepted)
    {
        EXPECT_NE(ArpSong::readState(document.data(), document.size()), nullptr) << document;
        EXPECT_EQ(differenceFor(document), "") << document;
    }
}

TEST(StateDocument, EveryCharacterIsWrittenAsItselfOrAValidReference)
{
    std::vector<juce::juce_wchar> characters { 0xfffd, 0xffff, 0x1f3b9, 0x10ffff };
    for (juce::juce_wchar c = 1; c < 0x800; ++c)
        characters.push_back(c);

    for (const auto c : characters)
    {
        SCOPED_TRACE((int) c);
        const auto text = juce::String("x") + juce::String::charToString(c) + "y";

        // The framework's bytes, for builds that read with the framework.
        StateElement ours;
        ours.tagName = "a";
        ours.attributes = { { "v", text } };
        juce::XmlElement framework("a");
        framework.setAttribute("v", text);
        const auto written = ours.toSingleLineText();
        EXPECT_EQ(written, framework.toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));

        const auto value = parseStateDocument(written.toRawUTF8());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->getStringAttribute("v"), text);

        const auto inText = parseStateDocument(("<a>" + StateElement::escapeText(text) + "</a>").toRawUTF8(), true);
        ASSERT_NE(inText, nullptr);
        EXPECT_EQ(inText->getAllSubText(), c == '\r' ? juce::String("x\ny") : text); // as text keeps line breaks
    }

    // What no reference may name, a string may hold: written as U+FFFD.
    for (const juce::juce_wchar c : { 0xd800, 0xdfff, 0x110000 })
    {
        StateElement e;
        e.tagName = "a";
        e.attributes = { { "v", juce::String::charToString(c) } };
        EXPECT_EQ(e.toSingleLineText(), "<a v=\"&#65533;\"/>") << (int) c;
        EXPECT_EQ(StateElement::escapeText(juce::String::charToString(c)), "&#65533;") << (int) c;
    }
}
