// Text pasted into the pattern grid's cell editor with real keys (F2,
// Shift+Insert, Return through the X server), from a clipboard that another
// program owns or that this program filled. The paste passes no typing
// filter, so whatever the clipboard holds reaches the cell's parse: a long
// run of digits in a note cell overflowed the message thread's stack.
// Every text leaves the program running and the cell as its column's rules
// say; a text without the column's form leaves the cell as it was.

#include <gtest/gtest.h>

#include "support/GridFixture.h"
#include "support/RealInput.h"
#include "support/WindowFixture.h"
#include "desktop_support.h"
#include "x11_screen.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace nubrix::test;

namespace
{
using namespace std::string_literals;

// The framework reads at most this much of another program's clipboard.
constexpr size_t foreignReadLimit = 400000;
// The most the cell editor holds; a longer paste is refused whole.
constexpr int editorLimit = 10000;

// Ten times the slowest step seen on a loaded machine in the sanitizer build
// (a paste of a million digits and its paint).
constexpr int stepLimitMs = 60000;

enum class Owner
{
    otherProgram,
    thisProgram,
};

struct CellPaste : ShownWindowTest
{
    void SetUp() override
    {
        ShownWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        xdotool("windowfocus --sync " + juce::String((juce::int64) window()));
        settle();
        ASSERT_TRUE(waitUntil([this] { return grid().hasKeyboardFocus(false); }));
    }

    PatternTable& grid() { return w().patternPage.table; }

    ArpRow& row3()
    {
        return e.settings().song.getCurrentPattern()->rows[3];
    }

    // Row 3 holds note 2-5 in every note column, gate 150, velocity 90,
    // start offset 12 and controller 7 at 64 (the pattern's lastCC).
    void resetRow()
    {
        const ArpSong::SongScope scope(e.settings().song);
        auto* pattern = e.settings().song.getCurrentPattern();
        pattern->lastCC = 7;
        auto& row = row3();
        row.reset(true, nullptr);
        for (auto& col : row.cols)
        {
            col.noteIndex = 2;
            col.trans = -5;
            col.fixedNote = 48;
        }
        row.gate = 150;
        row.vel = 90;
        row.startOffset = 12;
        row.ccs.set({ { 7, 64 } }, nullptr);
    }

    // "n1=2-5/48 ... g150 v90 o12 cc7=64": note columns with their fixed
    // notes, then the values.
    juce::String describeRow()
    {
        const ArpSong::SongScope scope(e.settings().song);
        const auto& row = row3();
        juce::StringArray parts;
        for (int c = 0; c < ArpRow::numCols; ++c)
            parts.add("n" + juce::String(c + 1) + "=" + row.cols[(size_t) c].getDisplay() + "/"
                      + juce::String(row.cols[(size_t) c].fixedNote.get()));
        parts.add("g" + juce::String(row.gate.get()));
        parts.add("v" + juce::String(row.vel.get()));
        parts.add("o" + juce::String(row.startOffset.get()));
        for (const auto& cc : row.ccs.view())
            parts.add("cc" + juce::String(cc.cc) + "=" + juce::String(cc.value));
        return parts.joinIntoString(" ");
    }

    // The row as it starts, with one part changed ("n1=" names the whole
    // note part, "cc7=" the controller; an empty new part removes it).
    juce::String startWith(const juce::String& partStart, const juce::String& newPart)
    {
        juce::StringArray parts;
        parts.addTokens(start, " ", {});
        for (int i = 0; i < parts.size(); ++i)
            if (parts[i].startsWith(partStart))
                parts.set(i, newPart);
        parts.removeEmptyStrings();
        return parts.joinIntoString(" ");
    }

    // A key typed at the X server's keyboard (XTest, as xdotool sends it),
    // down and up before the program looks: a paste holds the message thread
    // while it waits for the clipboard, and a key still down by then would
    // repeat.
    static void press(const char* name, bool shift = false)
    {
        if (shift)
        {
            ASSERT_TRUE(x11::key("Shift_L", true));
        }
        ASSERT_TRUE(x11::key(name, true));
        ASSERT_TRUE(x11::key(name, false));
        if (shift)
        {
            ASSERT_TRUE(x11::key("Shift_L", false));
        }
        GridFixture::pumpMessages(30);
    }

    // F2 on the cell, Shift+Insert, Return, all as real keys. The text the
    // editor holds before Return is returned.
    juce::String paste(int columnId, const std::string& bytes, Owner owner)
    {
        auto& source = w().patternPage.source;
        source.focusRow = 3;
        source.focusColumn = columnId;
        source.selecting = false;
        source.anchorRow = source.anchorColumn = -1;
        grid().repaint();

        std::optional<x11::ClipboardOwner> other;
        if (owner == Owner::otherProgram)
        {
            other.emplace(bytes);
            EXPECT_TRUE(other->owns());
        }
        else
        {
            juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8(bytes.data(), (int) bytes.size()));
        }

        const auto started = juce::Time::getMillisecondCounterHiRes();
        press("F2");
        EXPECT_TRUE(waitUntil([this] { return grid().isTextEditorOpen(); }, stepLimitMs));
        const auto opened = grid().textEditor.getText();

        // What the framework takes from the clipboard: up to the first NUL,
        // line breaks as blanks. Nothing pasted, or a text too long for the
        // editor, leaves the cell's own text.
        const auto read = owner == Owner::otherProgram ? bytes.substr(0, foreignReadLimit) : bytes;
        auto expected = juce::String::fromUTF8(read.data(), (int) read.size()).replaceCharacters("\r\n", "  ");
        if (expected.isEmpty() || expected.length() > editorLimit)
            expected = opened;

        // The editor reads the clipboard while it handles the key: once the
        // key has reached it, the paste has landed or was lost.
        struct InsertCounter : juce::KeyListener
        {
            bool keyPressed(const juce::KeyPress& key, juce::Component*) override
            {
                seen += key.getKeyCode() == juce::KeyPress::insertKey ? 1 : 0;
                return false;
            }
            int seen = 0;
        } inserts;
        grid().textEditor.addKeyListener(&inserts);
        const auto pressInsert = [&] {
            const int before = inserts.seen;
            press("Insert", true);
            EXPECT_TRUE(waitUntil([&] { return inserts.seen > before; }, stepLimitMs));
        };
        pressInsert();

        // The framework waits only 200 ms for another program's answer; a
        // machine busy enough to miss it loses the paste, as a person's
        // would, and the person pastes again.
        const auto lost = [&] {
            return grid().textEditor.getText() == opened && (expected != opened || (other && other->answered() == 0));
        };
        for (int attempt = 1; attempt < 5 && lost(); ++attempt)
            pressInsert();
        grid().textEditor.removeKeyListener(&inserts);
        const auto pasted = [&] {
            return grid().textEditor.getText() == expected && (!other || other->answered() > 0);
        };
        EXPECT_TRUE(waitUntil(pasted, stepLimitMs)) << grid().textEditor.getText().substring(0, 40);
        const auto held = grid().textEditor.getText();

        press("Return");
        EXPECT_TRUE(waitUntil([this] { return !grid().isTextEditorOpen(); }, stepLimitMs));
        slowestMs = juce::jmax(slowestMs, juce::Time::getMillisecondCounterHiRes() - started);
        return held;
    }

    static constexpr const char* start = "n1=2-5/48 n2=2-5/48 n3=2-5/48 n4=2-5/48 n5=2-5/48 n6=2-5/48 n7=2-5/48 "
                                         "n8=2-5/48 g150 v90 o12 cc7=64";

    void TearDown() override { std::cout << "slowest paste: " << (int) slowestMs << " ms" << std::endl; }

    double slowestMs = 0;
};

std::string digits(size_t count, char first, char rest = '0')
{
    std::string text(count, rest);
    text[0] = first;
    return text;
}
} // namespace

TEST_F(CellPaste, LongDigitRunsInEveryColumnLeaveTheProgramRunning)
{
    // A note cell takes any run of digits that starts with 1 to 9 as its
    // index, limited to 99 (and clears the transpose); a value cell takes no
    // more than a few digits and leaves its value alone. The editor refuses
    // a text longer than it holds: the cell keeps its value.
    const size_t lengths[] { 1000, 10000, 10001, 100000, 1000000 };
    for (const auto length : lengths)
    {
        for (int columnId = ArpRow::firstNoteColumn; columnId <= ArpRow::ccColumn; ++columnId)
        {
            // A million characters reach the editor in full only from this
            // program's own clipboard; both ways are tried.
            std::vector<Owner> owners { Owner::otherProgram };
            if (length == 1000000)
                owners.push_back(Owner::thisProgram);
            for (const auto owner : owners)
            {
                SCOPED_TRACE(juce::String(length) + " digits into column " + juce::String(columnId)
                             + (owner == Owner::otherProgram ? " from another program" : " from this program"));
                resetRow();
                paste(columnId, digits(length, '7', '3'), owner);

                const auto note = "n" + juce::String(columnId - 1) + "=";
                const bool taken = columnId <= ArpRow::lastNoteColumn && length <= (size_t) editorLimit;
                EXPECT_EQ(describeRow(), taken ? startWith(note, note + "99/48") : juce::String(start));
                ASSERT_TRUE(grid().hasKeyboardFocus(false));
            }
        }
    }
}

TEST_F(CellPaste, EachTextEndsAsItsColumnsRulesSay)
{
    struct Case
    {
        const char* name;
        int columnId;
        std::string bytes;
        const char* expectedChange; // the part that changes ("n1=" ...), "" for none
        const char* expectedPart;
    };
    const auto ones = std::string(5000, '1');
    const Case cases[] {
        // A note: an index of 1 to 9 and more digits, then a sign and a
        // transpose of one or two digits, nothing else.
        { "index and transpose up", 2, "7+5", "n1=", "n1=7+5/48" },
        { "index and transpose down", 5, "12-99", "n4=", "n4=12-99/48" },
        { "index only clears the transpose", 9, "7", "n8=", "n8=7/48" },
        { "long index and transpose", 3, ones + "-7", "n2=", "n2=99-7/48" },
        { "three transpose digits", 2, "7+123", "", "" },
        { "long transpose", 2, "7-" + ones, "", "" },
        { "sign first", 2, "+5", "", "" },
        { "minus one", 2, "-1", "", "" },
        { "sign last", 2, "5+", "", "" },
        { "two signs", 2, "5+-3", "", "" },
        { "leading zero", 2, "05", "", "" },
        { "zeros", 2, std::string(5000, '0'), "", "" },
        { "blank before", 2, " 5", "", "" },
        { "blank after", 2, "5 ", "", "" },
        { "blank inside", 2, "5 +3", "", "" },
        { "line break", 2, "5\n", "", "" },
        { "tab", 2, "5\t", "", "" },
        { "arabic-indic digit", 2, "\xd9\xa5", "", "" },
        { "full-width digits", 2, "\xef\xbc\x95\xef\xbc\x95", "", "" },
        { "mathematical digit", 2, "\xf0\x9d\x9f\x93", "", "" },
        { "superscript digit", 2, "\xc2\xb2", "", "" },
        { "digit then arabic-indic digit", 2, "5\xd9\xa5", "", "" },
        { "digits then letter", 2, ones + "x", "", "" },
        { "zero clears", 4, "0", "n3=", "n3=-/-1" },
        { "dash clears", 4, "-", "n3=", "n3=-/-1" },
        // The framework takes a clipboard's text up to its first NUL.
        { "NUL after the index", 2, "5\0+3"s, "n1=", "n1=5/48" },
        { "NUL after the digits", 2, ones + "\0"s + "x", "n1=", "n1=99/48" },
        { "NUL first", 2, "\0"s + "5", "", "" },

        // Value cells take a whole number only.
        { "gate", 10, "75", "g", "g75" },
        { "gate sign", 10, "-1", "", "" },
        { "gate plus", 10, "+50", "", "" },
        { "gate blank", 10, " 50", "", "" },
        { "gate arabic-indic digits", 10, "\xd9\xa5\xd9\xa0", "", "" },
        { "gate NUL after digits", 10, "80\0"s + "99", "g", "g80" },
        { "gate five digits", 10, "12345", "", "" },
        { "velocity over", 11, "200", "v", "v127" },
        { "velocity sign", 11, "-5", "", "" },
        { "velocity full-width", 11, "\xef\xbc\x95", "", "" },
        { "offset", 12, "20", "o", "o20" },
        { "offset three digits", 12, "100", "", "" },
        { "offset sign", 12, "-1", "", "" },
        // The controller cell: empty text or "-1" removes its value.
        { "controller", 13, "99", "cc7=", "cc7=99" },
        { "controller over", 13, "300", "cc7=", "cc7=127" },
        { "controller minus one removes", 13, "-1", "cc7=", "" },
        { "controller minus two", 13, "-2", "", "" },
        { "controller minus one and more", 13, "-10", "", "" },
        { "controller blank minus one", 13, " -1", "", "" },
        { "controller minus one blank", 13, "-1 ", "", "" },
        { "controller four digits", 13, "1000", "", "" },
    };

    for (const auto& c : cases)
    {
        for (const auto owner : { Owner::otherProgram, Owner::thisProgram })
        {
            // This program's clipboard cannot hold a NUL.
            if (owner == Owner::thisProgram && c.bytes.find('\0') != std::string::npos)
                continue;
            SCOPED_TRACE(juce::String(c.name) + (owner == Owner::otherProgram ? " from another program" : " from this program"));
            resetRow();
            paste(c.columnId, c.bytes, owner);
            EXPECT_EQ(describeRow(), *c.expectedChange == 0 ? juce::String(start) : startWith(c.expectedChange, c.expectedPart));
            ASSERT_TRUE(grid().hasKeyboardFocus(false));
        }
    }
}

TEST_F(CellPaste, TheControllerCellTakesMinusOneAsTheRemovalOfItsValue)
{
    // As it comes from the grid's own clipboard of text, and again once the
    // value is gone (nothing left to remove, nothing else changes).
    resetRow();
    paste(ArpRow::ccColumn, "-1", Owner::thisProgram);
    EXPECT_EQ(describeRow(), startWith("cc7=", ""));
    {
        const ArpSong::SongScope scope(e.settings().song);
        EXPECT_EQ(row3().getCCValue(7), -1);
    }
    paste(ArpRow::ccColumn, "-1", Owner::thisProgram);
    EXPECT_EQ(describeRow(), startWith("cc7=", ""));

    // Another controller's value stays.
    {
        const ArpSong::SongScope scope(e.settings().song);
        row3().ccs.set({ { 7, 64 }, { 9, 5 } }, nullptr);
    }
    paste(ArpRow::ccColumn, "-1", Owner::otherProgram);
    EXPECT_EQ(describeRow(), startWith("cc7=", "cc9=5"));
}
