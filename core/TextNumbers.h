#pragma once

#include <JuceHeader.h>

#include <limits>
#include <optional>

// A decimal integer from the start of a text, as the song and settings files
// store them: leading blanks, an optional sign ("+" too), digits up to the
// first other character. No digits read as 0. Saturates instead of wrapping
// round (the framework's own reader overflows), so a huge number stays huge
// and clamps to the end of whatever range the caller allows.
inline juce::int64 parseSaturatingInteger(const juce::String& text) noexcept
{
    constexpr auto limit = std::numeric_limits<juce::int64>::max();

    auto s = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *s == '-';
    if (negative || *s == '+')
        ++s;

    juce::int64 value = 0;
    for (auto c = *s; c >= '0' && c <= '9'; c = *++s)
    {
        const int digit = (int) (c - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

// A stored whole number and nothing else: an optional sign ("+" too) and
// one or more digits, with blanks, tabs and line breaks allowed only around
// them. Saturates as above. Nothing for any other text ("", "C4", "12x",
// "1.5", "- 4"), which the caller treats as a missing value.
inline std::optional<juce::int64> parseWholeNumber(const juce::String& text)
{
    const auto isBlank = [](juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };

    auto s = text.getCharPointer();
    while (isBlank(*s))
        ++s;
    if (*s == '-' || *s == '+')
        ++s;

    const auto digits = s;
    while (*s >= '0' && *s <= '9')
        ++s;
    if (s == digits)
        return {};

    while (isBlank(*s))
        ++s;
    if (!s.isEmpty())
        return {};

    return parseSaturatingInteger(text);
}

// A whole number as the value fields take it when typed: one or more digits
// and nothing else (no sign, blank or decimal point).
inline bool isWholeNumberText(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789");
}

// The text of a note cell: an index (a digit 1 to 9, then any digits), then
// optionally a sign and a transpose of one or two digits; nothing else.
// Read in one pass without recursion, so a pasted text of any length costs
// only its length. The index saturates like parseSaturatingInteger.
struct NoteCellText
{
    juce::int64 index = 0;
    bool hasTranspose = false;
    int transpose = 0;
};

inline std::optional<NoteCellText> parseNoteCellText(const juce::String& text) noexcept
{
    constexpr auto limit = std::numeric_limits<juce::int64>::max();
    const auto isDigit = [](juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    auto s = text.getCharPointer();
    if (!(*s >= '1' && *s <= '9'))
        return {};

    // The index takes every digit before a sign.
    NoteCellText cell;
    for (auto c = *s; isDigit(c); c = *++s)
    {
        const int digit = (int) (c - '0');
        cell.index = cell.index > (limit - digit) / 10 ? limit : cell.index * 10 + digit;
    }
    if (s.isEmpty())
        return cell;

    const auto sign = *s;
    if (sign != '+' && sign != '-')
        return {};
    ++s;

    int transpose = 0, digits = 0;
    for (auto c = *s; isDigit(c) && digits < 3; c = *++s, ++digits)
        transpose = transpose * 10 + (int) (c - '0');
    if (digits == 0 || digits > 2 || !s.isEmpty())
        return {};

    cell.hasTranspose = true;
    cell.transpose = sign == '-' ? -transpose : transpose;
    return cell;
}
