// Which LV2 state texts the plug-in lets the framework's wrapper decode:
// every text the wrapper writes, and nothing else.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/Lv2StateText.h"

#include <initializer_list>
#include <string>

namespace
{
// Builds numBytes of pseudo-random bytes from a juce::Random seeded with seed, so a seed gives the
// same text on every run, and returns juce::MemoryBlock's base64 encoding of them, the form the
// wrapper writes.
std::string wrapperText(size_t numBytes, int seed)
{
    juce::Random random(seed);
    juce::MemoryBlock block(numBytes);
    for (size_t i = 0; i < numBytes; ++i)
        block[i] = (char) random.nextInt(256);
    return block.toBase64Encoding().toStdString();
}

// Passes the length without the terminating zero, as a host that hands back only the characters
// would.
bool accepted(const std::string& text) { return isLv2WrapperStateText(text.data(), text.size()); }

TEST(Lv2StateText, EveryTextTheWrapperWritesIsAcceptedWithOrWithoutItsZero)
{
    // Every length of the last character's padding, and a large state.
    for (const size_t numBytes : std::initializer_list<size_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 64, 65, 738, 4095, 1 << 20 })
    {
        SCOPED_TRACE(numBytes);
        // Seeding with the size gives each size bytes of its own.
        const auto text = wrapperText(numBytes, (int) numBytes);
        EXPECT_TRUE(accepted(text));
        // Hosts hand the text back with its terminating zero, and with
        // anything after that.
        EXPECT_TRUE(isLv2WrapperStateText(text.c_str(), text.size() + 1));
        // The expectation is that a zero ends the text, so whatever follows it, even a dot and a
        // negative count, is not read.
        EXPECT_TRUE(accepted(text + std::string(1, '\0') + "-5.junk"));
    }
}

TEST(Lv2StateText, AnyOtherTextIsRefused)
{
    const auto good = wrapperText(738, 1); // "738.<984 characters>"
    const auto characters = good.substr(good.find('.') + 1);
    // The damaged rows below each differ from a good text by one change; this check stops them
    // from being built on a text of another length.
    ASSERT_EQ(characters.size(), 984u);

    const struct
    {
        const char* name;
        std::string text;
    } damaged[] = {
        { "a negative count", "-5." + characters },
        { "a count of one more", "739." + characters },
        { "a count of one less", "737." + characters },
        { "a count far larger than the text", "2000000000." + characters },
        { "a count past the int the framework reads", "2147483648." + characters },
        { "a count that wraps round 64 bits to 738", "18446744073709552354." + characters },
        { "a sign", "+738." + characters },
        { "a blank before the count", " 738." + characters },
        { "no count", characters },
        { "an empty count", "." + characters },
        { "no dot", "738" },
        { "a character cut off", "738." + characters.substr(1) },
        { "a character more", "738." + characters + "A" },
        { "a character outside the alphabet", "738." + characters.substr(1) + "/" },
        { "standard base64", "PD94bWwgdmVyc2lvbj0iMS4wIj8+PFNPTkcvPg==" },
        { "a zero byte inside", "738." + characters.substr(0, 10) + std::string(1, '\0') + characters.substr(11) },
        { "non-ASCII digits", "\xef\xbc\x97\xef\xbc\x93\xef\xbc\x98." + characters },
        { "empty", "" },
    };

    // The row's name goes into the failure message, so a refusal that fails names its case.
    for (const auto& row : damaged)
        EXPECT_FALSE(accepted(row.text)) << row.name;

    // A null pointer of length 0, and a lone zero of length 1 (an empty text with its terminator),
    // are refused too.
    EXPECT_FALSE(isLv2WrapperStateText(nullptr, 0));
    EXPECT_FALSE(isLv2WrapperStateText("", 1));
}
} // namespace
