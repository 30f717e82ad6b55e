#include "core/StateDocument.h"

#include <cstdint>

namespace
{
using Text = juce::CharPointer_UTF8;
using juce::CharPointer_ASCII;
using juce::juce_wchar;

// The characters of tag and attribute names, as the framework's parser takes
// them: ASCII letters, digits and "_-:.", and letters and digits past U+009F.
bool isNameCharacter(juce_wchar c) noexcept
{
    if (c < 160)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    return juce::CharacterFunctions::isLetterOrDigit(c);
}

Text endOfName(Text p) noexcept
{
    while (isNameCharacter(*p))
        ++p;
    return p;
}

// The framework parser's way through a document, step for step: where it
// is lenient (a close tag closes whatever is open, an unquoted value ends the
// tag's attributes, an input that runs out inside a tag keeps what was read)
// this reader is too, and it fails where that parser fails. A "carry on"
// error replaces an earlier failure, as there. Two things it does not do:
// read an undeclared reference whose name holds markup as elements, and
// loop for ever on a processing instruction among text; a state's checks
// refuse the one and blank the other before either reader sees them.
class Reader
{
public:
    explicit Reader(Text text) : input(text) {}

    std::unique_ptr<StateElement> document()
    {
        if (input.isEmpty())
            return {};

        skipBlanks();
        if (input.compareUpTo(CharPointer_ASCII("<?xml"), 5) == 0)
        {
            const auto headerEnd = juce::CharacterFunctions::find(input, CharPointer_ASCII("?>"));
            if (headerEnd.isEmpty())
                return {};
            input = headerEnd + 2;
            skipBlanks();
        }

        // A document type declaration is skipped unread: a state's checks
        // blank any, so its entities are never known.
        if (input.compareUpTo(CharPointer_ASCII("<!DOCTYPE"), 9) == 0)
        {
            input += 9;
            for (int level = 1; level > 0;)
            {
                const auto c = next();
                if (outOfData)
                    return {};
                if (c == '<')
                    ++level;
                else if (c == '>')
                    --level;
            }
        }

        auto root = readElement(true);
        return failed ? nullptr : std::move(root);
    }

private:
    Text input;
    bool outOfData = false;
    bool failed = false;

    void error(bool carryOn) noexcept { failed = !carryOn; }

    juce_wchar next() noexcept
    {
        const auto c = input.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            --input;
        }
        return c;
    }

    // Moves past `marker`, searched from here; false (and out of data) when
    // it is not there.
    bool skipPast(const char* marker, int length) noexcept
    {
        const int at = input.indexOf(CharPointer_ASCII(marker));
        if (at < 0)
            return false;
        input += at + length;
        return true;
    }

    bool atCommentStart() const noexcept { return input[1] == '!' && input[2] == '-' && input[3] == '-'; }

    // Blanks, comments and processing instructions.
    void skipBlanks() noexcept
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
            {
                outOfData = true;
                return;
            }
            if (*input != '<')
                return;

            if (atCommentStart())
            {
                input += 4;
                if (!skipPast("-->", 3))
                {
                    outOfData = true;
                    return;
                }
            }
            else if (input[1] == '?')
            {
                input += 2;
                if (!skipPast("?>", 2))
                {
                    outOfData = true;
                    return;
                }
            }
            else
            {
                return;
            }
        }
    }

    void readQuoted(juce::String& result)
    {
        const auto quote = next();
        while (!outOfData)
        {
            const auto c = next();
            if (c == quote)
                break;
            --input;

            if (c == '&')
            {
                readEntity(result);
                continue;
            }

            const auto start = input;
            for (;;)
            {
                const auto character = *input;
                if (character == quote)
                {
                    result.appendCharPointer(start, input);
                    ++input;
                    return;
                }
                if (character == '&')
                {
                    result.appendCharPointer(start, input);
                    break;
                }
                if (character == 0)
                {
                    error(false);
                    outOfData = true;
                    break;
                }
                ++input;
            }
        }
    }

    void readEntity(juce::String& result)
    {
        ++input; // the ampersand

        static constexpr struct
        {
            const char* name;
            int length;
            char character;
        } named[] = { { "amp;", 4, '&' }, { "quot;", 5, '"' }, { "apos;", 5, '\'' }, { "lt;", 3, '<' }, { "gt;", 3, '>' } };

        for (const auto& entity : named)
        {
            if (input.compareIgnoreCaseUpTo(CharPointer_ASCII(entity.name), entity.length) == 0)
            {
                input += entity.length;
                result += entity.character;
                return;
            }
        }

        if (*input == '#')
        {
            std::int64_t code = 0;
            ++input;

            if (*input == 'x' || *input == 'X')
            {
                ++input;
                int digits = 0;
                while (input[0] != ';')
                {
                    const int value = juce::CharacterFunctions::getHexDigitValue(input[0]);
                    if (value < 0 || ++digits > 8)
                    {
                        error(true);
                        break;
                    }
                    code = (code << 4) | value;
                    ++input;
                }
                if (!input.isEmpty())
                    ++input;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                int digits = 0;
                for (;;)
                {
                    const auto digit = input[0];
                    if (digit == 0)
                    {
                        error(true);
                        return;
                    }
                    if (digit == ';')
                        break;
                    if (++digits > 12)
                    {
                        error(true);
                        break;
                    }
                    code = code * 10 + ((int) digit - '0');
                    ++input;
                }
                ++input;
            }
            else
            {
                error(true);
                result += '&';
                return;
            }

            result << (juce_wchar) code;
            return;
        }

        // Any other name stands for itself: no entity is declared.
        const auto nameStart = input;
        const int semicolon = input.indexOf((juce_wchar) ';');
        if (semicolon < 0)
        {
            outOfData = true;
            result += '&';
            return;
        }
        input += semicolon + 1;
        result += juce::String(nameStart, (size_t) semicolon);
        error(true);
    }

    std::unique_ptr<StateElement> readElement(bool withChildren)
    {
        skipBlanks();
        if (outOfData || *input != '<')
            return {};

        ++input;
        auto nameEnd = endOfName(input);
        if (nameEnd == input)
        {
            // A gap after the "<" is allowed.
            skipBlanks();
            nameEnd = endOfName(input);
            if (nameEnd == input)
            {
                error(false);
                return {};
            }
        }

        auto element = std::make_unique<StateElement>();
        element->tagName = juce::String(input, nameEnd);
        input = nameEnd;

        for (;;)
        {
            skipBlanks();
            const auto c = *input;

            if (c == '/' && input[1] == '>')
            {
                input += 2;
                break;
            }

            if (c == '>')
            {
                ++input;
                if (withChildren)
                    readChildren(*element);
                break;
            }

            if (isNameCharacter(c))
            {
                const auto attributeStart = input;
                input = endOfName(input);
                const auto attributeEnd = input;
                skipBlanks();

                if (next() != '=')
                {
                    error(false);
                    return element;
                }

                skipBlanks();
                const auto quote = *input;
                if (quote == '"' || quote == '\'')
                {
                    StateElement::Attribute attribute { juce::String(attributeStart, attributeEnd), {} };
                    readQuoted(attribute.value);
                    element->attributes.push_back(std::move(attribute));
                    continue;
                }
            }
            else if (!outOfData)
            {
                error(false);
            }

            break;
        }

        return element;
    }

    void readChildren(StateElement& parent)
    {
        for (;;)
        {
            const auto beforeBlanks = input;
            skipBlanks();

            if (outOfData)
            {
                error(false);
                return;
            }

            if (*input == '<')
            {
                const auto second = input[1];

                if (second == '/')
                {
                    // Any close tag closes this element.
                    const int close = input.indexOf((juce_wchar) '>');
                    if (close >= 0)
                        input += close + 1;
                    return;
                }

                if (second == '!' && (input + 2).compareUpTo(CharPointer_ASCII("[CDATA["), 7) == 0)
                {
                    input += 9;
                    for (;;)
                    {
                        const auto c = *input;
                        if (c == 0)
                        {
                            error(false);
                            outOfData = true;
                            break;
                        }
                        if (c == ']' && input[1] == ']' && input[2] == '>')
                        {
                            input += 3;
                            break;
                        }
                        ++input;
                    }
                }
                else if (auto child = readElement(true))
                {
                    parent.children.push_back(std::move(child));
                }
                else
                {
                    return;
                }
                continue;
            }

            // Text, read from before its leading blanks and dropped.
            input = beforeBlanks;
            for (;;)
            {
                const auto c = *input;

                if (c == '<')
                {
                    // The framework's parser goes round for ever on a
                    // processing instruction here (a state's checks blank
                    // them); this reader skips it as it skips a comment.
                    const bool comment = atCommentStart();
                    if (!comment && input[1] != '?')
                        break;
                    input += comment ? 4 : 2;
                    if (!(comment ? skipPast("-->", 3) : skipPast("?>", 2)))
                    {
                        error(false);
                        outOfData = true;
                        return;
                    }
                    continue;
                }

                if (c == 0)
                {
                    error(false);
                    outOfData = true;
                    return;
                }

                if (c == '&')
                {
                    // A reference whose name would read as markup never
                    // gets here (the state's checks refuse it): the text
                    // is dropped with the rest.
                    juce::String unused;
                    readEntity(unused);
                    continue;
                }

                while (*input != '<' && *input != '&')
                {
                    if (*input == 0)
                    {
                        error(false);
                        outOfData = true;
                        return;
                    }
                    ++input;
                }
            }
        }
    }
};
} // namespace

std::unique_ptr<StateElement> StateElement::fromXml(const juce::XmlElement& xml)
{
    auto element = std::make_unique<StateElement>();
    element->tagName = xml.getTagName();

    const int count = xml.getNumAttributes();
    element->attributes.reserve((size_t) count);
    for (int i = 0; i < count; ++i)
        element->attributes.push_back({ xml.getAttributeName(i), xml.getAttributeValue(i) });

    for (const auto* child : xml.getChildIterator())
        if (!child->isTextElement())
            element->children.push_back(fromXml(*child));

    return element;
}

std::unique_ptr<StateElement> parseStateDocument(const char* utf8)
{
    if (utf8 == nullptr)
        return {};
    return Reader(Text(utf8)).document();
}
