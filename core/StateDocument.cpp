#include "core/StateDocument.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
using Text = juce::CharPointer_UTF8;
using juce::CharPointer_ASCII;
using juce::juce_wchar;

Text endOfName(Text p) noexcept
{
    while (isXmlNameCharacter(*p))
        ++p;
    return p;
}

// Values and text are gathered as UTF-8 bytes and made a string once: a
// string grown piece by piece copies itself for every piece.
void appendBytes(std::string& out, Text start, Text end)
{
    out.append(start.getAddress(), (size_t) (end.getAddress() - start.getAddress()));
}

void appendCharacter(std::string& out, juce_wchar c)
{
    char bytes[8];
    Text p(bytes);
    p.write(c);
    out.append(bytes, (size_t) (p.getAddress() - bytes));
}

// As the framework keeps text: CR LF and a lone CR as LF.
void appendLines(std::string& out, Text start, Text end)
{
    for (const char* p = start.getAddress(); p < end.getAddress(); ++p)
    {
        if (*p != '\r')
            out += *p;
        else if (p + 1 == end.getAddress() || p[1] != '\n')
            out += '\n';
    }
}

juce::String toString(const std::string& bytes) { return juce::String::fromUTF8(bytes.data(), (int) bytes.size()); }

// The framework parser's way through a document, step for step: where it
// is lenient (a close tag closes whatever is open, an unquoted value ends the
// tag's attributes, an input that runs out inside a tag keeps what was read)
// this reader is too, and it fails where that parser fails. A "carry on"
// error replaces an earlier failure, as there. Where it parts from that
// parser it refuses the document instead: a reference among text whose
// name starts with markup (that parser reads it as elements), a root element
// that is never closed by a whole close tag (a document cut short, where that
// parser may read past the end of its text), a character reference that
// names no character, and nesting deeper than the state's checks allow (they
// refuse it first). It never loops on a processing instruction among text
// either; a state's checks blank those.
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
    int depth = 0;        // elements whose children are being read

    void error(bool carryOn) noexcept { failed = !carryOn; }

    // Nothing more is read of a refused document.
    void refuse() noexcept
    {
        refused = true;
        outOfData = true;
    }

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
        std::string value;
        const auto quote = next();
        while (!outOfData)
        {
            const auto c = next();
            if (c == quote)
                break;
            --input;

            if (c == '&')
            {
                readEntity(value);
                continue;
            }

            const auto start = input;
            for (;;)
            {
                const auto character = *input;
                if (character == quote)
                {
                    appendBytes(value, start, input);
                    ++input;
                    result = toString(value);
                    return;
                }
                if (character == '&')
                {
                    appendBytes(value, start, input);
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
        result = toString(value);
    }

    void readEntity(std::string& result)
    {
        auto* const ampersand = input.getAddress();
        ++input;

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
            const auto reference = readCharacterReference(ampersand);
            if (!reference)
            {
                refuse();
                return;
            }
            appendCharacter(result, reference->character);
            input = Text(ampersand + reference->length);
            return;
        }

        // Any other name stands for itself: no entity is declared.
        const auto nameStart = input;
        auto* const semicolon = std::strchr(nameStart.getAddress(), ';');
        if (semicolon == nullptr)
        {
            outOfData = true;
            result += '&';
            return;
        }
        result.append(nameStart.getAddress(), (size_t) (semicolon - nameStart.getAddress()));
        input = Text(semicolon + 1);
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

            if (isXmlNameCharacter(c))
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
        if (depth >= StateElement::maxDepth)
        {
            refuse();
            return false;
        }
        ++depth;
        const bool closed = readChildrenOf(parent);
        --depth;
        return closed;
    }

    bool readChildrenOf(StateElement& parent)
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
            std::string text;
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
                    std::string entity;
                    readEntity(entity);
                    // A name with no ";" after it left nothing more to read
                    // (the framework's parser searches the rest again for
                    // every "&" that follows), or the document was refused.
                    if (outOfData)
                        return false;
                    // The framework's parser reads such a name as markup.
                    if (entity.size() > 1 && entity[0] == '<')
                    {
                        refused = true;
                        return false;
                    }
                    if (keepText)
                        text += entity;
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
                    appendLines(text, start, input);
            }

            if (keepText)
            {
                auto piece = toString(text);
                if (piece.containsNonWhitespaceChars())
                    parent.texts.push_back({ parent.children.size(), std::move(piece) });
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
// What the framework's writer writes as it is: ASCII letters, digits and
// this punctuation.
bool isWrittenAsItIs(std::uint32_t c) noexcept
{
    static constexpr char punctuation[] = " .,;:-()_+=?!$#@[]/|*%~{}'\\";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || (c > 0 && c < 128 && std::memchr(punctuation, (int) c, sizeof(punctuation) - 1) != nullptr);
}

// The bytes the framework's writer gives: the characters above pass as they
// are; line breaks pass in text and become references in attribute values,
// as does every other character (non-ASCII included). One that no reference
// may name (a lone surrogate, which a string can hold) is written as U+FFFD:
// its own reference would have the whole document refused.
void writeEscaped(juce::MemoryOutputStream& out, const juce::String& text, bool isAttribute)
{
    for (auto t = text.getCharPointer();;)
    {
        const auto c = (std::uint32_t) t.getAndAdvance();
        if (c == 0)
            return;

        if (isWrittenAsItIs(c))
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
            out << "&#" << (int) (isDocumentCharacter(c) ? c : 0xfffd) << ';';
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

std::optional<CharacterReference> readCharacterReference(const char* ampersand) noexcept
{
    size_t at = 2; // past "&#"
    const bool hex = ampersand[at] == 'x' || ampersand[at] == 'X';
    if (hex)
        ++at;

    std::uint64_t code = 0;
    int digits = 0;
    for (; ampersand[at] != ';'; ++at)
    {
        const auto c = (unsigned char) ampersand[at];
        const int value = hex ? juce::CharacterFunctions::getHexDigitValue((juce_wchar) c)
                              : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (value < 0 || ++digits > (hex ? 8 : 12))
            return std::nullopt;
        code = code * (hex ? 16u : 10u) + (std::uint64_t) value;
    }

    if (digits == 0 || !isDocumentCharacter(code))
        return std::nullopt;
    return CharacterReference { (juce_wchar) code, at + 1 };
}

bool isXmlNameCharacter(juce_wchar c) noexcept
{
    if (c < 160)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    return juce::CharacterFunctions::isLetterOrDigit(c);
}
