#pragma once

// A saved song read into a tree of elements without the framework's XML
// classes. Those file every tag and attribute name in a process-wide string
// pool behind a lock, and a host may restore the state on its audio thread:
// this reader takes no lock at all. It reads what the framework's parser
// reads (the same grammar, the same leniency, the same errors), so a checked
// state gives the same elements and attributes either way. Where that parser
// would read past its text or treat a reference as markup, this reader
// refuses the document, and a document whose root is never closed is
// refused too: it was cut short. So is a character reference that names no
// character (see readCharacterReference), and nesting deeper than maxDepth,
// which the state's checks refuse first. Text between elements is kept only
// when asked for (a song has none).

#include <JuceHeader.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class StateElement
{
public:
    struct Attribute
    {
        juce::String name;
        juce::String value;
    };

    // A piece of text among the children, after `position` of them; as the
    // framework keeps it (references read, CR LF as LF, blank pieces left out,
    // CDATA as it stands).
    struct Text
    {
        size_t position;
        juce::String text;
    };

    juce::String tagName;
    std::vector<Attribute> attributes;                    // in document order, repeats kept
    std::vector<std::unique_ptr<StateElement>> children; // elements only
    std::vector<Text> texts;                              // only when read with its text

    // The longest attribute value a document may hold, in the UTF-8 bytes of
    // what it holds rather than of its escaped text: a value read is then
    // accepted again however it is written back. Its text may take six bytes
    // for each of those, the writers' longest escape ("&quot;" for '"').
    static constexpr size_t maxValueBytes = 16384;
    static constexpr size_t maxEscapedValueBytes = 6 * maxValueBytes;

    // Elements open around a document's content, the root included.
    static constexpr int maxDepth = 64;

    // As the framework's elements answer: tag names match ignoring case,
    // attribute names exactly, and the first of repeated attributes counts.
    bool hasTagName(const char* name) const noexcept { return tagName.equalsIgnoreCase(name); }
    bool hasAttribute(const char* name) const noexcept { return find(name) != nullptr; }
    juce::String getStringAttribute(const char* name, const juce::String& otherwise = {}) const
    {
        const auto* a = find(name);
        return a != nullptr ? a->value : otherwise;
    }
    // On when the value's first character after blanks is 1, t, T, y or Y.
    bool getBoolAttribute(const char* name, bool otherwise = false) const;

    // Every piece of text inside, children's included, in document order.
    juce::String getAllSubText() const;

    // The framework's element for this one, text included.
    std::unique_ptr<juce::XmlElement> toXml() const;

    // This element as text, in the framework's single-line form: no header,
    // no breaks or indents, attributes in document order (repeats kept, as
    // that parser keeps them), characters escaped as that writer escapes
    // them. Where that writer gives text it gives the same text; it also
    // writes what that writer crashes on (an element after text that holds
    // elements or long attributes: that writer then writes line breaks that
    // the single-line form does not have).
    juce::String toSingleLineText() const;

    // A piece of text escaped as the single-line form writes it.
    static juce::String escapeText(const juce::String& text);

    // The same elements and attributes from a framework element (its text
    // elements left out).
    static std::unique_ptr<StateElement> fromXml(const juce::XmlElement& xml);

private:
    void writeSingleLine(juce::MemoryOutputStream& out) const;

    // Visits the text pieces and the children in document order.
    template <typename OnText, typename OnChild>
    void visitInOrder(OnText&& onText, OnChild&& onChild) const
    {
        size_t text = 0;
        for (size_t child = 0; child <= children.size(); ++child)
        {
            for (; text < texts.size() && texts[text].position <= child; ++text)
                onText(texts[text].text);
            if (child < children.size())
                onChild(*children[child]);
        }
    }

    const Attribute* find(const char* name) const noexcept
    {
        for (const auto& a : attributes)
            if (a.name == name)
                return &a;
        return nullptr;
    }
};

// A character a document may hold, named by a reference or written as it
// is: from 1 to U+10FFFF, no surrogate.
constexpr bool isDocumentCharacter(std::uint64_t c) noexcept
{
    return c >= 1 && c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff);
}

// A character reference at `ampersand` ("&#" and decimal digits, or "&#x"
// and hex digits, then ";"), with at most the digits the framework's parser
// reads (12 decimal, 8 hex): the character and the reference's length in
// bytes. Nothing when it names no document character. The state's checks and
// the reader both go by this: a document with such a reference is refused.
struct CharacterReference
{
    juce::juce_wchar character;
    size_t length;
};
std::optional<CharacterReference> readCharacterReference(const char* ampersand) noexcept;

// The characters of tag and attribute names, as the framework's parser takes
// them: ASCII letters, digits and "_-:.", and letters and digits past U+009F.
bool isXmlNameCharacter(juce::juce_wchar c) noexcept;

// Parses a zero-terminated UTF-8 document (valid UTF-8, as a state is after
// its checks). Returns nullptr where the framework's parser gives no element,
// and for the documents refused above.
std::unique_ptr<StateElement> parseStateDocument(const char* utf8, bool keepText = false);
