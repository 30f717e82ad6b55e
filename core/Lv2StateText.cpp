/*
 * Checks a state text in one pass: decimal digits give the byte count, then a dot must follow,
 * then the remaining characters must match that count and the alphabet.
 */
#include "core/Lv2StateText.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace
{
// The wrapper's alphabet: ".", "A" to "Z", "a" to "z", "0" to "9" and "+".
bool isWrapperCharacter(char c) noexcept
{
    return c == '.' || c == '+' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
} // namespace

bool isLv2WrapperStateText(const char* text, std::size_t size) noexcept
{
    if (text == nullptr)
        return false;

    // Only the part before the first zero byte is checked, so a terminator counted in size is
    // accepted.
    const auto* zero = static_cast<const char*>(std::memchr(text, 0, size));
    const std::size_t length = zero != nullptr ? (std::size_t) (zero - text) : size;

    std::size_t i = 0;
    std::uint64_t count = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        count = count * 10 + (std::uint64_t) (text[i] - '0');
        // The limit is checked after each digit, so count stays below about ten times INT_MAX and
        // never overflows 64 bits.
        if (count > (std::uint64_t) INT_MAX)
            return false;
    }

    // i == 0 means no digit came first. i == length means the text ended without a dot.
    if (i == 0 || i == length || text[i] != '.')
        return false;

    // Six bits a character, the last one padded.
    const std::size_t characters = length - i - 1;
    // For example, a count of 4 gives (32 + 5) / 6 = 6 characters. A count of 0 needs none, so
    // "0." passes.
    if ((std::uint64_t) characters != (count * 8 + 5) / 6)
        return false;

    for (++i; i < length; ++i)
        if (!isWrapperCharacter(text[i]))
            return false;

    return true;
}
