#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "ui/editor/UpdateCheck.h"

#include <string>

// Reading an update reply: a server's bytes go to the song's own reader,
// which must answer what the framework's elements answered for a reply that
// is whole, and nothing for one that is not.

namespace
{
std::optional<UpdateReply> parse(const std::string& body) { return updates::parseReply(body.data(), body.size()); }
} // namespace

TEST(UpdateReply, AWholeReplyReadsAsTheFrameworksElementsRead)
{
    const std::string bodies[] = {
        "<R Success=\"yes\" Version=\"2.0\"><Message>line one\r\nline two\rthree</Message></R>",
        "<R Success=\" T\"><Message>a<![CDATA[<b> & \r\n]]>c &amp; &#x41;&lt;&#66;</Message></R>",
        "<R Success=\"no\"><Message>  <p>para</p>  tail  <p/><q>x<r>y</r></q></Message><Message>2</Message></R>",
        "<?xml version=\"1.0\"?>\r\n<!-- c --><R Version='3'><MESSAGE>\r\n  <!-- c -->  </MESSAGE></R>",
        "<R><Other>skip</Other>text<message>&#32; </message></R>",
        "<R><Message>caf\xc3\xa9 \xf0\x9f\x8e\xb9 &unknown;</Message></R>",
        "<R Version=\"&#x10FFFF;\xc4\xa4\"><Message>\xc5\xbc&#1114111; &#x0001F3B9;\xd0\xbb</Message></R>",
    };

    for (const auto& body : bodies)
    {
        SCOPED_TRACE(body);
        const auto framework = juce::parseXML(body); // the product's own fixed text
        ASSERT_NE(framework, nullptr);
        juce::String message;
        for (const auto* child : framework->getChildIterator())
            if (child->getTagName().equalsIgnoreCase("Message"))
            {
                message = child->getAllSubText();
                break;
            }

        const auto reply = parse(body);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->success, framework->getBoolAttribute("Success"));
        EXPECT_EQ(reply->version, framework->getStringAttribute("Version"));
        EXPECT_EQ(reply->message, message);
    }
}

TEST(UpdateReply, AReplyCutShortOrBrokenGivesNone)
{
    const std::string bodies[] = {
        // Ran the framework's parser one byte past the end of the body.
        "<g e=\"\"m=''n=\"\"><u\"\"&#x",
        "<R Success=\"1\" Version=\"9\"><Message>cut</",
        "<R Success=\"1\" Version=\"9\"",
        "<R Success=\"1\"><Message>a&<p;</Message></R>",
        // References that name no character.
        "<R Version=\"&#x0000D8000;\"><Message>m</Message></R>",
        "<R Version=\"9\"><Message>&#xD800;</Message></R>",
        "<R Version=\"9\"><Message>&#x110000;</Message></R>",
        // A reference after a broken tag, which the checks took for part of
        // the tag: its message held a code point above U+10FFFF.
        "<I><MESSAGE><c&#3R>\xff\xff\xff\xff<?/R>></></>",
    };

    for (const auto& body : bodies)
        EXPECT_FALSE(parse(body).has_value()) << body;
}
