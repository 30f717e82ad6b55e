// The song as XML: the plug-in state and the example song.
//
// Loading is total: any byte sequence gives a usable song. Values are kept
// within the model's ranges both when read and when written, with the same
// rules, so a saved song loads back to exactly what was saved and saves again
// to the same bytes.

#include "core/ArpSong.h"

#include "core/AppSettings.h"
#include "core/StateDocument.h"
#include "core/TextNumbers.h"

#include <BinaryData.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace
{
const char* const songTag = "nubrix-song";
const char* const songVersion = "1.0.0";

//==============================================================================
// Ranges. One function per value, used by the writer and the loader alike.

int noteIndexInRange(int v) { return juce::jlimit(0, ArpRow::maxNoteIndex, v); }

// An empty column has no transpose.
int transInRange(int v, int noteIndex)
{
    return noteIndex < 1 ? 0 : juce::jlimit(-ArpRow::maxTranspose, ArpRow::maxTranspose, v);
}

// -1 for none; a value below 1 would not survive saving.
int fixedNoteInRange(int v) { return v < 1 ? -1 : juce::jmin(v, 127); }

int velInRange(int v) { return juce::jlimit(0, ArpRow::maxVelocity, v); }
int gateInRange(int v) { return juce::jlimit(ArpRow::minGate, ArpRow::maxGate, v); }
int offsetInRange(int v) { return juce::jlimit(0, ArpRow::maxStartOffset, v); }
int repeatInRange(int v) { return juce::jlimit(ArpRow::minRepeat, ArpRow::maxRepeat, v); }
int midiInRange(int v) { return juce::jlimit(0, 127, v); }

int stepsInRange(int v) { return juce::jlimit(ArpPattern::minSteps, ArpPattern::maxSteps, v); }
int priorityInRange(int v) { return juce::jlimit(ArpPattern::minNotePriority, ArpPattern::maxNotePriority, v); }
int notFoundInRange(int v) { return juce::jlimit(ArpPattern::minNoteNotFound, ArpPattern::maxNoteNotFound, v); }
int shuffleInRange(int v) { return juce::jlimit(ArpPattern::minShuffle, ArpPattern::maxShuffle, v); }
int gateAdjustInRange(int v) { return juce::jlimit(ArpPattern::minGateAdjust, ArpPattern::maxGateAdjust, v); }

int triggerNoteInRange(int v) { return juce::jlimit(-1, 127, v); }
bool isStoredNoteKept(int v) { return v >= 0 && v <= 127; }

// Cut to the length a load keeps. A character no document may hold (a lone
// surrogate, which a string can hold) becomes U+FFFD: the framework's writer
// would write its reference, and the song saved with it would never load.
juce::String textInRange(const juce::String& t)
{
    const auto kept = t.length() > ArpSong::maxTextLength ? t.substring(0, ArpSong::maxTextLength) : t;
    for (auto p = kept.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (isDocumentCharacter((std::uint32_t) *p))
            continue;

        juce::String valid;
        for (auto q = kept.getCharPointer(); !q.isEmpty();)
        {
            const auto c = q.getAndAdvance();
            valid += juce::String::charToString(isDocumentCharacter((std::uint32_t) c) ? c : (juce::juce_wchar) 0xfffd);
        }
        return valid;
    }
    return kept;
}

double bpmInRange(double v) { return std::isfinite(v) ? juce::jlimit(ArpSong::minBpm, ArpSong::maxBpm, v) : 125.0; }

double speedInRange(double v) { return (v == 0.5 || v == 0.75 || v == 1.0 || v == 2.0) ? v : 1.0; }

int startPosInRange(int v) { return juce::jlimit(ArpSong::minStartPos, ArpSong::maxStartPos, v); }
int offlineDelayInRange(int v) { return juce::jlimit(ArpSong::minOfflineDelay, ArpSong::maxOfflineDelay, v); }
int windowSizeInRange(int v) { return juce::jlimit(0, ArpSong::maxWindowSize, v); }

//==============================================================================
// Reading attributes.

// Numbers beyond int saturate.
int readInt(const StateElement& e, const char* attribute, int defaultValue)
{
    if (!e.hasAttribute(attribute))
        return defaultValue;

    const auto v = parseSaturatingInteger(e.getStringAttribute(attribute));
    return (int) juce::jlimit<juce::int64>(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v);
}

// True when the first character after blanks is 1, t, T, y or Y.
bool readBool(const StateElement& e, const char* attribute, bool defaultValue)
{
    return e.getBoolAttribute(attribute, defaultValue);
}

double readDouble(const StateElement& e, const char* attribute, double defaultValue)
{
    if (!e.hasAttribute(attribute))
        return defaultValue;

    return e.getStringAttribute(attribute).getDoubleValue();
}

// An integer flag that is on only for the exact number 1.
bool readOne(const StateElement& e, const char* attribute, bool defaultValue)
{
    return readInt(e, attribute, defaultValue ? 1 : 0) == 1;
}

//==============================================================================
// Writing numbers.

// Whole numbers with one decimal place ("130.0"), others with as many
// decimals as it takes to read back the same value.
juce::String realText(double v)
{
    if (std::floor(v) == v && std::abs(v) < 1.0e15)
        return juce::String((juce::int64) v) + ".0";

    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), v, std::chars_format::fixed);
    if (result.ec != std::errc())
        return juce::String(v);

    return juce::String(buffer, (size_t) (result.ptr - buffer));
}

juce::String boolText(bool b) { return b ? "1" : "0"; }

//==============================================================================
// Turning state bytes into a document the parser can take safely.

// Valid UTF-8: every ill-formed sequence becomes U+FFFD, a leading byte order
// mark is dropped.
std::string toValidUtf8(const unsigned char* bytes, size_t length)
{
    std::string out;
    out.reserve(length);

    size_t i = 0;
    if (length >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        i = 3;

    const auto isCont = [&](size_t at) { return at < length && (bytes[at] & 0xc0) == 0x80; };

    while (i < length)
    {
        const unsigned char b = bytes[i];
        size_t len = 0;

        if (b < 0x80)
        {
            // Runs of plain ASCII, all of a song's markup, go in one piece.
            size_t end = i + 1;
            while (end < length && bytes[end] < 0x80)
                ++end;
            len = end - i;
        }
        else if (b >= 0xc2 && b <= 0xdf)
            len = isCont(i + 1) ? 2 : 0;
        else if (b >= 0xe0 && b <= 0xef)
        {
            const unsigned char lo = b == 0xe0 ? 0xa0 : 0x80;
            const unsigned char hi = b == 0xed ? 0x9f : 0xbf; // no surrogates
            len = (i + 1 < length && bytes[i + 1] >= lo && bytes[i + 1] <= hi && isCont(i + 2)) ? 3 : 0;
        }
        else if (b >= 0xf0 && b <= 0xf4)
        {
            const unsigned char lo = b == 0xf0 ? 0x90 : 0x80;
            const unsigned char hi = b == 0xf4 ? 0x8f : 0xbf; // nothing above U+10FFFF
            len = (i + 1 < length && bytes[i + 1] >= lo && bytes[i + 1] <= hi && isCont(i + 2) && isCont(i + 3)) ? 4 : 0;
        }

        if (len == 0)
        {
            out.append("\xef\xbf\xbd");
            ++i;
        }
        else
        {
            out.append(reinterpret_cast<const char*>(bytes + i), len);
            i += len;
        }
    }

    return out;
}

// Where the next ";" and "<" are from a place in the text. The references of
// a document are checked front to back, so each search starts where the last
// one ended and a document costs one pass however many references it holds.
class NextMarks
{
public:
    explicit NextMarks(const std::string& text) : s(text) {}

    size_t semicolon(size_t from) { return next(';', from, semicolonAt); }
    size_t markup(size_t from) { return next('<', from, markupAt); }

    // The text changed ahead of the scan.
    void forget() { semicolonAt = markupAt = unknown; }

private:
    static constexpr size_t unknown = std::string::npos - 1;
    const std::string& s;
    size_t semicolonAt = unknown, markupAt = unknown;

    // The first `c` at or after `from`: the one found last while it is not
    // behind `from` (nothing lies between), else a new search.
    size_t next(char c, size_t from, size_t& found)
    {
        if (found == unknown || found < from)
            found = s.find(c, from);
        return found;
    }
};

bool startsWithIgnoringCase(const std::string& s, size_t at, const char* literal)
{
    for (size_t k = 0; literal[k] != 0; ++k)
        if (at + k >= s.size() || juce::CharacterFunctions::toLowerCase((juce::juce_wchar) (unsigned char) s[at + k]) != literal[k])
            return false;
    return true;
}

// The framework's parser loops for ever on a processing instruction that is
// followed by text inside an element. Our documents hold none but the leading
// XML declaration (a "<" in a value is always written as an entity), so every
// other "<?" is blanked.
void blankProcessingInstructions(std::string& s)
{
    size_t from = s.find_first_not_of(" \t\r\n\xef\xbb\xbf");
    if (from != std::string::npos && s.compare(from, 5, "<?xml") == 0)
    {
        const auto end = s.find("?>", from + 5);
        from = end == std::string::npos ? s.size() : end + 2;
    }
    else
    {
        from = 0;
    }

    for (auto at = s.find("<?", from); at != std::string::npos; at = s.find("<?", at + 2))
        s[at] = s[at + 1] = ' ';
}

// What a document may hold before the parser sees it. The parser keeps every
// element and attribute in memory and files every distinct attribute name in
// a global pool whose insertions take time in proportion to its size; our
// documents use a few dozen names, at most 17 attributes on an element and
// no text but the blanks between elements; the window keeps its songs
// within the counts of elements and attributes (ArpSong::maxStateElements).
// Depth and the length of a value are bounded by the reader's own
// StateElement::maxDepth and maxValueBytes.
constexpr size_t maxElements = ArpSong::maxStateElements;
constexpr size_t maxAttributes = ArpSong::maxStateAttributes;
constexpr int maxAttributesPerElement = 64;
constexpr size_t maxAttributeNames = 256;
constexpr size_t maxCharacterData = 65536; // text, comments and the like

// Counts what the parser would build from a document and says whether it
// stays within the bounds above.
class ParserBudget
{
public:
    bool addElement() { return ++elements <= maxElements; }

    bool addCharacterData(size_t bytes)
    {
        characterData += bytes;
        return characterData <= maxCharacterData;
    }

    bool addAttribute(std::string_view name)
    {
        if (++attributes > maxAttributes)
            return false;
        if (names.size() < maxAttributeNames)
            names.insert(name);
        else if (names.count(name) == 0)
            return false;
        return true;
    }

private:
    size_t elements = 0;
    size_t attributes = 0;
    size_t characterData = 0;
    std::unordered_set<std::string_view> names; // into the document, which only changes ahead of the scan
};

bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Prepares the text for the framework's parser, which recurses once per
// nesting level and expands entities declared in a DTD recursively. Our
// documents are four levels deep and carry no DTD: the DTD is blanked out (so
// entities declared in it stay unknown), processing instructions inside the
// root are blanked, deeper nesting, references that name no character (see
// readCharacterReference) and anything past the budget above are refused.
// The text is walked as the song's reader walks it (StateDocument.cpp): a tag
// ends, and a quoted value with it, wherever it ends there, so every
// reference the reader reads is one checked here.
class DocumentCheck
{
public:
    // With keepLongValues a quoted value may be as long as the document
    // (whose own size bounds it), and its reader decides what to do with it.
    DocumentCheck(std::string& text, bool keepLongValues) : s(text), marks(text), keepLong(keepLongValues) {}

    bool passes()
    {
        blankProcessingInstructions(s);
        for (size_t i = 0; i < s.size();)
        {
            i = afterContent(i);
            if (i == refused)
                return false;
            if (i == readerStops)
                return true;
        }
        return true;
    }

private:
    using Text = juce::CharPointer_UTF8;

    // Besides a place to go on from, a step may find the document refused,
    // or the reader stopped: its text ran out, and it reads nothing further
    // (a document whose root is still open is refused there).
    static constexpr size_t refused = std::string::npos;
    static constexpr size_t readerStops = std::string::npos - 1;

    std::string& s;
    NextMarks marks;
    ParserBudget budget;
    const bool keepLong;
    int depth = 0;

    Text textAt(size_t offset) const { return Text(s.c_str() + offset); }
    size_t offsetOf(Text p) const { return (size_t) (p.getAddress() - s.c_str()); }

    bool startsWith(size_t at, const char* literal) const
    {
        return s.compare(at, std::strlen(literal), literal) == 0;
    }

    size_t skipPast(size_t from, const char* literal) const
    {
        const auto found = s.find(literal, from);
        return found == std::string::npos ? s.size() : found + std::strlen(literal);
    }

    // One piece of content at `at`: a reference, a character, or markup.
    size_t afterContent(size_t at)
    {
        const char c = s[at];

        if (c == '&')
        {
            size_t bytes = 0;
            const auto end = afterReference(at, bytes);
            return end < readerStops && !budget.addCharacterData(end - at) ? refused : end;
        }

        if (c != '<')
            return isXmlBlank(c) || budget.addCharacterData(1) ? at + 1 : refused;

        if (startsWith(at, "<!--"))
            return afterCharacterData(at, at + 4, "-->");
        if (startsWith(at, "<![CDATA["))
            return afterCharacterData(at, at + 9, "]]>");
        if (startsWith(at, "<?"))
            return afterCharacterData(at, at + 2, "?>");

        if (startsWith(at, "<!DOCTYPE"))
        {
            // Matched the way the parser matches it: by counting < and >.
            size_t j = at + 9;
            for (int level = 1; level > 0; ++j)
            {
                if (j >= s.size())
                    return refused;
                if (s[j] == '<')
                    ++level;
                else if (s[j] == '>')
                    --level;
            }

            std::fill(s.begin() + (std::ptrdiff_t) at, s.begin() + (std::ptrdiff_t) j, ' ');
            marks.forget();
            return j;
        }

        if (startsWith(at, "</"))
        {
            --depth;
            return skipPast(at + 2, ">");
        }

        return afterStartTag(at);
    }

    size_t afterCharacterData(size_t at, size_t from, const char* end)
    {
        const auto next = skipPast(from, end);
        return budget.addCharacterData(next - at) ? next : refused;
    }

    // Blanks, comments and processing instructions, skipped as the reader
    // skips them inside a tag; false when the text ends first.
    bool skipBlanks(Text& p) const
    {
        for (;;)
        {
            p.incrementToEndOfWhitespace();
            if (p.isEmpty())
                return false;
            if (*p != '<')
                return true;

            const bool comment = p[1] == '!' && p[2] == '-' && p[3] == '-';
            if (!comment && p[1] != '?')
                return true;
            const auto end = s.find(comment ? "-->" : "?>", offsetOf(p) + (comment ? 4 : 2));
            if (end == std::string::npos)
                return false;
            p = textAt(end + (comment ? 3 : 2));
        }
    }

    static Text endOfName(Text p)
    {
        while (isXmlNameCharacter(*p))
            ++p;
        return p;
    }

    // A start tag at `at`, read as the reader reads it. A tag that breaks off
    // (a missing "=", an unquoted value, a stray character) ends there, and
    // the reader takes what follows as its parent's content.
    size_t afterStartTag(size_t at)
    {
        auto p = textAt(at + 1);
        auto nameEnd = endOfName(p);
        if (nameEnd == p)
        {
            // A gap after the "<" is allowed; with no name after it, no
            // element either.
            if (!skipBlanks(p))
                return readerStops;
            nameEnd = endOfName(p);
            if (nameEnd == p)
                return offsetOf(p);
        }
        if (!budget.addElement())
            return refused;
        p = nameEnd;

        for (int attributes = 0;;)
        {
            if (!skipBlanks(p))
                return readerStops;

            const auto c = *p;
            if (c == '/' && p[1] == '>')
                return offsetOf(p) + 2;
            if (c == '>')
                return ++depth > StateElement::maxDepth ? refused : offsetOf(p) + 1;
            if (!isXmlNameCharacter(c))
                return offsetOf(p);

            const auto nameStart = p;
            p = endOfName(p);
            const std::string_view name(nameStart.getAddress(), (size_t) (p.getAddress() - nameStart.getAddress()));
            if (!skipBlanks(p))
                return readerStops;
            if (p.getAndAdvance() != '=') // taken whatever it is
                return offsetOf(p);
            if (!skipBlanks(p))
                return readerStops;
            if (*p != '"' && *p != '\'')
                return offsetOf(p);

            if (++attributes > maxAttributesPerElement || !budget.addAttribute(name))
                return refused;
            const auto end = afterQuotedValue(offsetOf(p));
            if (end >= readerStops)
                return end;
            p = textAt(end);
        }
    }

    // A quoted value from its opening quote at `at`. It holds at most
    // StateElement::maxValueBytes, counted as the reader holds them, in at
    // most maxEscapedValueBytes of text.
    size_t afterQuotedValue(size_t at)
    {
        const char quote = s[at];
        size_t held = 0;
        size_t i = at + 1;
        while (s[i] != quote)
        {
            if (s[i] == 0)
            {
                // Never closed: the reader takes the rest of the text.
                return !keepLong && i - at - 1 > StateElement::maxEscapedValueBytes ? refused : readerStops;
            }

            size_t bytes = 1;
            const auto next = s[i] == '&' ? afterReference(i, bytes) : i + 1;
            if (next >= readerStops)
                return next;
            held += bytes;
            i = next;
            if (!keepLong && (held > StateElement::maxValueBytes || i - at - 1 > StateElement::maxEscapedValueBytes))
                return refused;
        }
        return i + 1;
    }

    // A reference at `at`, read as the reader reads it: where it ends, and
    // the bytes of what it stands for.
    size_t afterReference(size_t at, size_t& bytes)
    {
        static constexpr struct
        {
            const char* name;
            size_t length;
        } builtIn[] = { { "amp;", 4 }, { "quot;", 5 }, { "apos;", 5 }, { "lt;", 3 }, { "gt;", 3 } };

        for (const auto& entity : builtIn)
        {
            if (startsWithIgnoringCase(s, at + 1, entity.name))
            {
                bytes = 1;
                return at + 1 + entity.length;
            }
        }

        if (s[at + 1] == '#')
        {
            const auto reference = readCharacterReference(s.c_str() + at);
            if (!reference)
                return refused;
            bytes = Text::getBytesRequiredFor(reference->character);
            return at + reference->length;
        }

        // Any other name stands for itself up to the next ";", wherever that
        // is (past a value's closing quote too). No entity is declared. The
        // framework's parser reads a name holding a "<" as markup.
        const auto end = marks.semicolon(at + 1);
        if (end == std::string::npos)
            return readerStops;
        if (marks.markup(at + 1) < end)
            return refused;
        bytes = end - at - 1;
        return end + 1;
    }
};

bool prepareForParser(std::string& s, bool keepLongValues) { return DocumentCheck(s, keepLongValues).passes(); }

//==============================================================================
// Loading pieces.

void loadColumn(ArpRow& row, const StateElement& e)
{
    const int no = readInt(e, "no", 0);
    if (no < 0 || no >= ArpRow::numCols)
        return;

    auto& col = row.cols[(size_t) no];
    const int index = noteIndexInRange(e.hasAttribute("note") ? readInt(e, "note", 0) : readInt(e, "noteIndex", 0));
    const int trans = e.hasAttribute("trans") ? readInt(e, "trans", 0) : readInt(e, "noteAdd", 0);

    col.noteIndex = index;
    col.trans = transInRange(trans, index);
    col.fixedNote = fixedNoteInRange(readInt(e, "fixedNote", -1));
}

void loadRow(ArpPattern& pattern, const StateElement& e)
{
    const int no = readInt(e, "no", 0);
    if (no < 0 || no >= ArpPattern::numRows)
        return;

    auto& row = pattern.rows[(size_t) no];
    row.vel = velInRange(readInt(e, "vel", 100));
    row.gate = gateInRange(readInt(e, "gate", 100));
    row.startOffset = offsetInRange(readInt(e, "startOffset", 0));
    row.repeat = repeatInRange(readInt(e, "repeat", 1));

    std::vector<ArpRowCC> ccs;
    for (const auto& child : e.children)
    {
        if (child->hasTagName("col"))
            loadColumn(row, *child);
        else if (child->hasTagName("cc") && (int) ccs.size() < ArpSong::maxCCsPerRow)
            ccs.push_back({ midiInRange(readInt(*child, "cc", 0)), midiInRange(readInt(*child, "value", 0)) });
    }

    row.ccs.set(std::move(ccs), nullptr); // the pattern is not published yet
}

ArpPattern* loadPattern(ArpSong& song, const StateElement& e)
{
    auto* pattern = new ArpPattern(&song);
    pattern->clearUnpublished(true);

    // A row without an element is one the writer left out for being at its
    // defaults, which it judges by velocity 100 whatever the setting says.
    for (auto& row : pattern->rows)
        row.vel = 100;

    if (e.hasAttribute("id"))
        pattern->id.set(textInRange(e.getStringAttribute("id")), nullptr);

    pattern->name.set(textInRange(e.getStringAttribute("name", "Unknown")), nullptr);
    pattern->steps = stepsInRange(readInt(e, "steps", 16));
    pattern->moveLeftWhenNoteReleased = readBool(e, "moveLeftWhenNoteReleased", true);
    pattern->noteNotFound = notFoundInRange(readInt(e, "noteNotFound", 1));
    pattern->notePriority = priorityInRange(readInt(e, "notePriority", 1));
    pattern->shuffle = shuffleInRange(readInt(e, "shuffle", 0));
    pattern->gateAdjust = gateAdjustInRange(readInt(e, "gateAdjust", 0));
    pattern->adjustNoteLengthForOffsets = readOne(e, "adjustNoteLengthForOffsets", true);
    pattern->chainAfterPreviousPattern = readOne(e, "chainAfterPreviousPattern", false);
    pattern->lastCC = midiInRange(readInt(e, "lastCC", 0));

    for (const auto& child : e.children)
        loadRow(*pattern, *child);

    return pattern;
}

// Triggers, gestures and undo find a pattern by its id (triggers ignoring
// letter case), yet a file written by hand or by another program may leave an
// id empty or repeat one. The first pattern with an id keeps it, so a trigger
// that names it selects what it selected before; an empty or repeated id is
// replaced by a fresh one.
void giveDistinctIds(const std::vector<ArpPattern*>& patterns)
{
    struct Hash
    {
        size_t operator()(const juce::String& s) const noexcept { return s.hash(); }
    };
    // In upper case: ids equal ignoring letter case meet here.
    std::unordered_set<juce::String, Hash> taken;
    std::vector<ArpPattern*> renamed;
    for (auto* pattern : patterns)
    {
        const auto id = pattern->id.get();
        if (id.isEmpty() || !taken.insert(id.toUpperCase()).second)
            renamed.push_back(pattern);
    }

    // Once every kept id is known, so that no fresh one meets a later one.
    for (auto* pattern : renamed)
    {
        auto id = makeNewId();
        while (!taken.insert(id.toUpperCase()).second)
            id = makeNewId();
        pattern->id.set(id, nullptr); // not published yet
    }
}

ArpTrigger* loadTrigger(ArpSong& song, const StateElement& e)
{
    auto* trigger = new ArpTrigger(&song);
    trigger->note = triggerNoteInRange(readInt(e, "note", 0));
    trigger->patternId.set(textInRange(e.getStringAttribute("patternId")), nullptr);

    std::vector<int> notes;
    for (const auto& child : e.children)
    {
        if ((int) notes.size() >= ArpTrigger::maxHeldNotes)
            break;

        const int stored = readInt(*child, "note", 0);
        if (isStoredNoteKept(stored))
            notes.push_back(stored);
    }

    trigger->heldNotes.set(std::move(notes), nullptr);
    return trigger;
}

} // namespace

//==============================================================================
// Writing

std::unique_ptr<juce::XmlElement> ArpRowCol::getXml(int index) const
{
    const int index1 = noteIndexInRange(noteIndex.get());
    const int t = transInRange(trans.get(), index1);
    const int fixed = fixedNoteInRange(fixedNote.get());

    if (index1 < 1 && t == 0 && fixed < 1)
        return {};

    auto e = std::make_unique<juce::XmlElement>("col");
    e->setAttribute("no", index);
    if (index1 >= 1)
        e->setAttribute("note", index1);
    if (t != 0)
        e->setAttribute("trans", t);
    if (fixed >= 1)
        e->setAttribute("fixedNote", fixed);

    return e;
}

std::unique_ptr<juce::XmlElement> ArpRow::getXml(int index) const
{
    auto e = std::make_unique<juce::XmlElement>("row");
    e->setAttribute("no", index);

    const int v = velInRange(vel.get());
    const int g = gateInRange(gate.get());
    const int offset = offsetInRange(startOffset.get());
    const int r = repeatInRange(repeat.get());

    if (v != 100)
        e->setAttribute("vel", v);
    if (g != 100)
        e->setAttribute("gate", g);
    if (offset > 0)
        e->setAttribute("startOffset", offset);
    if (r > 1)
        e->setAttribute("repeat", r);

    bool hasChildren = false;
    for (int i = 0; i < numCols; ++i)
    {
        if (auto col = cols[(size_t) i].getXml(i))
        {
            e->addChildElement(col.release());
            hasChildren = true;
        }
    }

    const auto list = ccs.view();
    for (int i = 0; i < juce::jmin(list.size(), ArpSong::maxCCsPerRow); ++i)
    {
        auto* cc = e->createNewChildElement("cc");
        cc->setAttribute("cc", midiInRange(list[i].cc));
        cc->setAttribute("value", midiInRange(list[i].value));
        hasChildren = true;
    }

    if (!hasChildren && v == 100 && g == 100 && offset == 0 && r == 1)
        return {};

    return e;
}

std::unique_ptr<juce::XmlElement> ArpSong::getXml() const
{
    auto root = std::make_unique<juce::XmlElement>(songTag);

    // One version throughout: a restore on another thread may publish a new
    // song meanwhile, and a saved state holds one song, never parts of two.
    const auto& song = data();
    // The list with the selection that goes with it.
    PatternSelection::Pick pick;
    if (settings != nullptr)
        pick = settings->currentPick(song);
    else
        pick.list = song.patterns.view();
    const auto& list = pick.list;

    root->setAttribute("version", songVersion);
    root->setAttribute("id", textInRange(song.id.get()));
    root->setAttribute("name", textInRange(song.name.get()));
    root->setAttribute("bpm", realText(bpmInRange(song.bpm.get())));
    root->setAttribute("speed", realText(speedInRange((double) song.speed.get())));
    root->setAttribute("holdMode", boolText(song.holdMode.get()));
    root->setAttribute("globalPatternSettings", boolText(song.globalPatternSettings.get()));
    root->setAttribute("globalMoveLeft", boolText(song.globalMoveLeft.get()));
    root->setAttribute("globalNotePriority", priorityInRange(song.globalNotePriority.get()));
    root->setAttribute("globalNoteNotFound", notFoundInRange(song.globalNoteNotFound.get()));
    root->setAttribute("globalGateAdjust", gateAdjustInRange(song.globalGateAdjust.get()));
    root->setAttribute("globalShuffle", shuffleInRange(song.globalShuffle.get()));
    root->setAttribute("windowWidth", windowSizeInRange(song.windowWidth.get()));
    root->setAttribute("windowHeight", windowSizeInRange(song.windowHeight.get()));
    root->setAttribute("offlineDelaySteps", offlineDelayInRange(song.offlineDelaySteps.get()));
    root->setAttribute("startPos", startPosInRange(song.startPos.get()));
    root->setAttribute("currentPattern", resolveIn(list, pick.index));

    for (const auto* pattern : list)
    {
        auto* p = root->createNewChildElement("pattern");
        p->setAttribute("id", textInRange(pattern->id.get()));
        p->setAttribute("name", textInRange(pattern->name.get()));
        p->setAttribute("steps", stepsInRange(pattern->steps.get()));
        p->setAttribute("moveLeftWhenNoteReleased", boolText(pattern->moveLeftWhenNoteReleased.get()));
        p->setAttribute("noteNotFound", notFoundInRange(pattern->noteNotFound.get()));
        p->setAttribute("notePriority", priorityInRange(pattern->notePriority.get()));
        p->setAttribute("shuffle", shuffleInRange(pattern->shuffle.get()));
        p->setAttribute("gateAdjust", gateAdjustInRange(pattern->gateAdjust.get()));
        p->setAttribute("adjustNoteLengthForOffsets", boolText(pattern->adjustNoteLengthForOffsets.get()));
        p->setAttribute("chainAfterPreviousPattern", boolText(pattern->chainAfterPreviousPattern.get()));
        p->setAttribute("lastCC", midiInRange(pattern->lastCC.get()));

        for (int i = 0; i < ArpPattern::numRows; ++i)
            if (auto row = pattern->rows[(size_t) i].getXml(i))
                p->addChildElement(row.release());
    }

    for (const auto* trigger : song.triggers.view())
    {
        const int note = triggerNoteInRange(trigger->note.get());
        const auto patternId = textInRange(trigger->patternId.get());

        std::vector<int> notes;
        for (const auto stored : trigger->heldNotes.view())
            if (isStoredNoteKept(stored) && (int) notes.size() < ArpTrigger::maxHeldNotes)
                notes.push_back(stored);

        // A blank trigger is not saved; loading puts one back at the end.
        if (note == -1 && patternId.isEmpty() && notes.empty())
            continue;

        auto* t = root->createNewChildElement("trigger");
        t->setAttribute("note", note);
        if (patternId.isNotEmpty())
            t->setAttribute("patternId", patternId);

        for (const int stored : notes)
            t->createNewChildElement("heldNote")->setAttribute("note", stored);
    }

    return root;
}

juce::String ArpSong::getXmlText() const
{
    // The framework's standard form: declaration, CR LF, wrapping after 60.
    juce::XmlElement::TextFormat format;
    format.addDefaultHeader = true;
    format.newLineChars = "\r\n";
    format.lineWrapLength = 60;
    return getXml()->toString(format);
}

void ArpSong::writeState(juce::MemoryBlock& destination) const
{
    const auto text = getXmlText();
    destination.replaceAll(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==============================================================================
// Loading

namespace
{
// The document text of state bytes once it has passed every check; nothing
// when the bytes are not a document the program accepts.
std::optional<std::string> checkedStateText(const void* data, size_t sizeInBytes, bool keepLongValues = false)
{
    if (data == nullptr || sizeInBytes == 0)
        return {};

    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto* zero = static_cast<const unsigned char*>(std::memchr(bytes, 0, sizeInBytes));
    const size_t length = zero != nullptr ? (size_t) (zero - bytes) : sizeInBytes;

    if (length == 0 || length > ArpSong::maxStateBytes)
        return {};

    // Replacement characters may make it longer.
    auto text = toValidUtf8(bytes, length);
    if (text.size() > ArpSong::maxStateBytes || !prepareForParser(text, keepLongValues))
        return {};

    return text;
}
} // namespace

std::unique_ptr<juce::XmlElement> ArpSong::parseState(const void* data, size_t sizeInBytes)
{
    const auto text = checkedStateText(data, sizeInBytes);
    // The framework's parser reads past the end of some broken documents: it
    // sees only what our own reader accepts.
    if (!text || parseStateDocument(text->c_str()) == nullptr)
        return {};
    return juce::XmlDocument::parse(juce::String::fromUTF8(text->data(), (int) text->size()));
}

std::unique_ptr<StateElement> ArpSong::readState(const void* data, size_t sizeInBytes, bool keepText,
                                                 bool keepLongValues)
{
    const auto text = checkedStateText(data, sizeInBytes, keepLongValues);
    if (!text)
        return {};
    return parseStateDocument(text->c_str(), keepText);
}

void ArpSong::loadState(const void* data, int sizeInBytes)
{
    // Read without the framework's XML classes, whose name pool takes a
    // lock: a host may restore on its audio thread.
    const auto root = sizeInBytes > 0 ? readState(data, (size_t) sizeInBytes) : nullptr;
    loadFromDocument(root.get());
}

std::unique_ptr<juce::XmlElement> ArpSong::getDemoSongXml()
{
    return parseState(BinaryData::demo_xml, (size_t) BinaryData::demo_xmlSize);
}

void ArpSong::loadFromXml(const juce::XmlElement* root)
{
    loadFromDocument(root != nullptr ? StateElement::fromXml(*root).get() : nullptr);
}

void ArpSong::loadFromDocument(const StateElement* root)
{
    const bool isSong = root != nullptr && root->hasTagName(songTag);

    // Built aside: nothing of it is visible before the one store that
    // publishes it whole.
    auto next = std::make_unique<ArpSongData>();
    std::vector<ArpPattern*> newPatterns;
    std::vector<ArpTrigger*> newTriggers;

    if (isSong)
    {
        const auto& r = *root;
        auto& d = *next;

        d.id.set(textInRange(r.getStringAttribute("id")), nullptr);
        d.name.set(textInRange(r.getStringAttribute("name")), nullptr);
        d.bpm = bpmInRange(readDouble(r, "bpm", 125.0));
        d.speed = (float) speedInRange(readDouble(r, "speed", 1.0));
        d.holdMode = readBool(r, "holdMode", false);
        d.globalPatternSettings = readBool(r, "globalPatternSettings", false);
        d.globalMoveLeft = readBool(r, "globalMoveLeft", true);
        d.globalNotePriority = priorityInRange(readInt(r, "globalNotePriority", 1));
        d.globalNoteNotFound = notFoundInRange(readInt(r, "globalNoteNotFound", 1));
        d.globalGateAdjust = gateAdjustInRange(readInt(r, "globalGateAdjust", 0));
        d.globalShuffle = shuffleInRange(readInt(r, "globalShuffle", 0));
        d.windowWidth = windowSizeInRange(readInt(r, "windowWidth", 0));
        d.windowHeight = windowSizeInRange(readInt(r, "windowHeight", 0));
        d.offlineDelaySteps = offlineDelayInRange(readInt(r, "offlineDelaySteps", 25));
        d.startPos = startPosInRange(readInt(r, "startPos", 2));

        for (const auto& child : r.children)
        {
            if (child->hasTagName("pattern"))
            {
                if ((int) newPatterns.size() < maxLoadedPatterns)
                    newPatterns.push_back(loadPattern(*this, *child));
            }
            else if (child->hasTagName("trigger"))
            {
                // A blank trigger holds nothing and is never written: kept
                // here, a save and a load would give another list. The one
                // blank the trigger grid fills is added at the end below.
                if ((int) newTriggers.size() < maxLoadedTriggers)
                {
                    std::unique_ptr<ArpTrigger> trigger(loadTrigger(*this, *child));
                    if (!trigger->isBlank())
                        newTriggers.push_back(trigger.release());
                }
            }
        }
    }
    else
    {
        // A cleared song keeps its settings, name, tempo and window size.
        keepValuesIn(*next);
        next->id.set(makeNewId(), nullptr);
    }

    giveDistinctIds(newPatterns);

    if (newPatterns.empty())
    {
        auto* pattern = new ArpPattern(this);
        pattern->clearUnpublished(true);
        newPatterns.push_back(pattern);
    }

    // Keep a blank trigger at the end for the trigger grid to fill.
    if (newTriggers.size() <= 15)
        newTriggers.push_back(new ArpTrigger(this));

    // Any index at or beyond the patterns resolves to the first pattern; the
    // bound only keeps index arithmetic far from overflow. The list carries
    // it: every reader that finds the new version finds its selection.
    const int current = root != nullptr ? readInt(*root, "currentPattern", 0) : 0;
    next->patterns.setAll(std::move(newPatterns), nullptr, current < 0 ? 0 : juce::jmin(current, maxLoadedPatterns));
    next->triggers.setAll(std::move(newTriggers), nullptr);

    publishLoad(std::move(next));
}

void ArpSong::publishLoad(std::unique_ptr<ArpSongData> loaded)
{
    // Never published, so nobody else can see a load it replaces.
    delete waitingLoad.exchange(loaded.release(), std::memory_order_seq_cst);

    for (;;)
    {
        bool idle = false;
        if (!publishingLoads.compare_exchange_strong(idle, true, std::memory_order_seq_cst))
            return; // the publishing thread looks for ours before it lets go

        while (auto* next = waitingLoad.exchange(nullptr, std::memory_order_seq_cst))
        {
            // Its list carries its selection, so every reader pairs the two
            // from the version's store on; the word follows, and names the
            // new version, so that nothing selected for the old one lands
            // in it. No other load's publish falls between them. What the
            // selection needs is taken while the version is still ours
            // alone: once it is out, the window may publish a list into it
            // and retire the one read here.
            next->loadNumber = ++loadsPublished;
            const auto loadNumber = next->loadNumber;
            const auto stamp = next->patterns.view().stamp();
            version.publish(next, getReclaimer());
            pauseAtPublication(PublicationPoint::load);
            selectLoadedPattern(loadNumber, stamp);
            if (settings != nullptr)
                settings->refreshOptions.patternListChanged = true;
        }

        publishingLoads.store(false, std::memory_order_seq_cst);
        // A load that came after the last look found us publishing.
        if (waitingLoad.load(std::memory_order_seq_cst) == nullptr)
            return;
    }
}

void ArpSong::keepValuesIn(ArpSongData& d) const
{
    // One version, held: another thread's load may publish and retire it
    // meanwhile.
    const Reclaimer::ReadScope scope(getReclaimer());
    const auto& from = data();
    d.name.set(from.name.get(), nullptr);
    d.bpm = from.bpm.get();
    d.speed = from.speed.get();
    d.holdMode = from.holdMode.get();
    d.globalPatternSettings = from.globalPatternSettings.get();
    d.globalMoveLeft = from.globalMoveLeft.get();
    d.globalNotePriority = from.globalNotePriority.get();
    d.globalNoteNotFound = from.globalNoteNotFound.get();
    d.globalGateAdjust = from.globalGateAdjust.get();
    d.globalShuffle = from.globalShuffle.get();
    d.windowWidth = from.windowWidth.get();
    d.windowHeight = from.windowHeight.get();
    d.offlineDelaySteps = from.offlineDelaySteps.get();
    d.startPos = from.startPos.get();
}

void ArpSong::selectLoadedPattern(std::uint32_t loadNumber, const ListStamp& loadedList)
{
    if (settings == nullptr)
        return;

    // Announced even at the same index: the pattern there is new, and the
    // host parameters and the window must show it.
    settings->engine.currentPattern.moveOnTo(loadNumber, loadedList, true);
    settings->announcePatternChange(settings->engine.uiRefresh);
}
