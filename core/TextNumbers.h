#pragma once

#include <JuceHeader.h>

#include <limits>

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

// A whole number as the value fields take it when typed: one or more digits
// and nothing else (no sign, blank or decimal point).
inline bool isWholeNumberText(const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly("0123456789");
}
