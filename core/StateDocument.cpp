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
// error replaces an earlier failure, as there. Where it parts from that
// parser it refuses the document instead: a reference among text whose
// name starts with markup (that parser reads it as elements), and a root
// element that is never closed by a whole close tag (a document cut short,
// where that parser may read past the end of its text). It never loops on a
// processing instruction among text either; a state's checks blank those.
class Reader
{
public:
    Reader(Text text, bool keepTextPieces) : input(text), keepText(keepTextPieces) {}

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

        bool closed = false;
        auto root = readElement(true, closed);
        return failed || refused || !closed ? nullptr : std::move(root);
    }

private:
    Text input;
    const bool keepText;
    bool outOfData = false;
    bool failed = false;
    bool refused = false; // never undone by a later error, unlike `failed`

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

    // `closed` says whether the element ended with "/>" or with a close tag
    // that has its ">".
    std::unique_ptr<StateElement> readElement(bool withChildren, bool& closed)
    {
        closed = false;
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
                closed = true;
                break;
            }

            if (c == '>')
            {
                ++input;
                closed = !withChildren || readChildren(*element);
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

    // True when a close tag with its ">" ended the children.
    bool readChildren(StateElement& parent)
    {
        for (;;)
        {
            const auto beforeBlanks = input;
            skipBlanks();

            if (outOfData)
            {
                error(false);
                return false;
            }

            if (*input == '<')
            {
                const auto second = input[1];

                if (second == '/')
                {
                    // Any close tag closes this element. One without its
                    // ">" (the input ends in it) does too, yet it marks a
                    // document cut short.
                    const int close = input.indexOf((juce_wchar) '>');
                    if (close < 0)
                        return false;
                    input += close + 1;
                    return true;
                }

                if (second == '!' && (input + 2).compareUpTo(CharPointer_ASCII("[CDATA["), 7) == 0)
                {
                    input += 9;
                    const auto start = input;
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
                            if (keepText)
                                parent.texts.push_back({ parent.children.size(), juce::String(start, input) });
                            input += 3;
                            break;
                        }
                        ++input;
                    }
                }
                else
                {
                    bool childClosed = false;
                    auto child = readElement(true, childClosed);
                    if (child == nullptr)
                        return false;
                    parent.children.push_back(std::move(child));
                }
                continue;
            }

            // Text, read from before its leading blanks; kept only when asked
            // for, and then only when it is more than blanks.
            input = beforeBlanks;
            juce::String text;
            bool blank = true;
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
                        return false;
                    }
                    continue;
                }

                if (c == 0)
                {
                    error(false);
                    outOfData = true;
                    return false;
                }

                if (c == '&')
                {
                    juce::String entity;
                    readEntity(entity);
                    // The framework's parser reads such a name as markup.
                    if (entity.startsWithChar('<') && entity.length() > 1)
                    {
                        refused = true;
                        return false;
                    }
                    if (keepText)
                    {
                        text += entity;
                        blank = blank && !entity.containsNonWhitespaceChars();
                    }
                    continue;
                }

                const auto start = input;
                while (*input != '<' && *input != '&')
                {
                    if (*input == 0)
                    {
                        error(false);
                        outOfData = true;
                        return false;
                    }
                    ++input;
                }

                if (keepText)
                {
                    const auto piece = juce::String(start, input).replace("\r\n", "\n").replaceCharacter('\r', '\n');
                    text += piece;
                    blank = blank && !piece.containsNonWhitespaceChars();
                }
            }

            if (!blank)
                parent.texts.push_back({ parent.children.size(), text });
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

bool StateElement::getBoolAttribute(const char* name, bool otherwise) const
{
    const auto* a = find(name);
    if (a == nullptr)
        return otherwise;

    const auto first = *a->value.getCharPointer().findEndOfWhitespace();
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
}

juce::String StateElement::getAllSubText() const
{
    juce::String all;
    visitInOrder([&all](const juce::String& text) { all += text; },
                 [&all](const StateElement& child) { all += child.getAllSubText(); });
    return all;
}

std::unique_ptr<juce::XmlElement> StateElement::toXml() const
{
    auto xml = std::make_unique<juce::XmlElement>(tagName);
    for (const auto& a : attributes)
        if (!xml->hasAttribute(a.name)) // the framework keeps the first of repeats
            xml->setAttribute(a.name, a.value);

    visitInOrder([&xml](const juce::String& text) { xml->addTextElement(text); },
                 [&xml](const StateElement& child) { xml->addChildElement(child.toXml().release()); });
    return xml;
}

namespace
{
// Printable ASCII other than the markup characters passes as it is; line
// breaks pass in text and become references in attribute values, as does
// every other character (non-ASCII included).
void writeEscaped(juce::MemoryOutputStream& out, const juce::String& text, bool isAttribute)
{
    for (auto t = text.getCharPointer();;)
    {
        const auto c = (std::uint32_t) t.getAndAdvance();
        if (c == 0)
            return;

        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || juce::CharPointer_ASCII(" .,;:-()_+=?!$#@[]/|*%~{}'\\").indexOf((juce_wchar) c) >= 0)
            out << (char) c;
        else if (c == '&')
            out << "&amp;";
        else if (c == '"')
            out << "&quot;";
        else if (c == '>')
            out << "&gt;";
        else if (c == '<')
            out << "&lt;";
        else if ((c == '\n' || c == '\r') && !isAttribute)
            out << (char) c;
        else
            out << "&#" << (int) c << ';';
    }
}
} // namespace

void StateElement::writeSingleLine(juce::MemoryOutputStream& out) const
{
    out << '<' << tagName;
    for (const auto& a : attributes)
    {
        out << ' ' << a.name << "=\"";
        writeEscaped(out, a.value, true);
        out << '"';
    }

    if (children.empty() && texts.empty())
    {
        out << "/>";
        return;
    }

    out << '>';
    visitInOrder([&out](const juce::String& text) { writeEscaped(out, text, false); },
                 [&out](const StateElement& child) { child.writeSingleLine(out); });
    out << "</" << tagName << '>';
}

juce::String StateElement::toSingleLineText() const
{
    juce::MemoryOutputStream out;
    writeSingleLine(out);
    return out.toUTF8();
}

juce::String StateElement::escapeText(const juce::String& text)
{
    juce::MemoryOutputStream out;
    writeEscaped(out, text, false);
    return out.toUTF8();
}

std::unique_ptr<StateElement> parseStateDocument(const char* utf8, bool keepText)
{
    if (utf8 == nullptr)
        return {};
    return Reader(Text(utf8), keepText).document();
}
