/*
 * Implements the headless grid fixture and the text pictures of a grid's state. The constructor
 * builds a real processor, points its settings at a fresh folder and reloads them, applies the
 * saved theme, then gives the host component the instance's look-and-feel and the editor size; the
 * destructor detaches the host again. The key helpers route presses into a grid, and they, message
 * pumping, peer delivery and painting each hold a songPins::Checked while they run. dumpGrid and
 * dumpCursor render the rows, the focus cell, the anchor and the selection as plain text for
 * comparison.
 */
#include "support/GridFixture.h"

#include "support/TestEnvironment.h"

namespace juce
{
// The Linux message loop's single step (the build keeps the message manager's
// modal loops switched off).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace nubrix::test
{
//==============================================================================
GridFixture::GridFixture(int editorWidth, int editorHeight)
    : processor(std::make_unique<NubrixAudioProcessor>()),
      settings(processor->settings),
      lookAndFeel(processor->settings.lookAndFeel),
      settingsFolder(freshSettingsFolder("grid-settings"))
{
    // Every fixture starts from the settings file's defaults.
    settings.setStorageOptions(settingsFolder);
    // The reload comes after setStorageOptions, so the values are read from the new folder's file.
    settings.reload(false);

    // As the window does when it opens: the saved theme (by default "Dark").
    settings.setTheme(settings.themeName);

    host.setLookAndFeel(&lookAndFeel);
    setEditorSize(editorWidth, editorHeight);
}

GridFixture::~GridFixture()
{
    // Undoes showOnDesktop if it ran, detaches every placed component, and clears the host's
    // look-and-feel, which belongs to the processor.
    if (host.isOnDesktop())
        host.removeFromDesktop();
    host.removeAllChildren();
    host.setLookAndFeel(nullptr);
}

void GridFixture::setEditorSize(int width, int height)
{
    // place(BaseTable&) scales grid widths from this stored editor width, so it and the host size
    // change together.
    lookAndFeel.editorWidth = width;
    lookAndFeel.editorHeight = height;
    host.setSize(width, height);
}

void GridFixture::place(juce::Component& component, juce::Rectangle<int> bounds)
{
    host.addAndMakeVisible(component);
    component.setBounds(bounds);
}

void GridFixture::place(BaseTable& grid)
{
    // A grid without a model is laid out for 16 rows. The width scales 600 design pixels by the
    // editor width: at twice the design width the grid is 1200 wide.
    const int rows = grid.getModel() != nullptr ? grid.getModel()->getNumRows() : 16;
    const int width = lookAndFeel.editorWidth * 600 / LookAndFeel1::designWidth;
    place(grid, { 10, 10, width, rows * grid.getRowHeight() + grid.getHeaderHeight() });
}

void GridFixture::showOnDesktop()
{
    host.setTopLeftPosition(100, 100);
    host.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    host.setVisible(true);
    host.toFront(true);

    // Waits up to 3 s for the window to show, pumping in 10 ms slices, then pumps 100 ms more so
    // queued messages run.
    const auto deadline = juce::Time::getMillisecondCounter() + 3000;
    while (!host.isShowing() && juce::Time::getMillisecondCounter() < deadline)
        pumpMessages(10);
    pumpMessages(100);
}

void GridFixture::pumpMessages(int milliseconds)
{
    // What the message loop runs is the program's own: its song look-ups
    // are checked.
    const songPins::Checked checked;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    // When the queue has nothing pending, the loop sleeps 1 ms instead of spinning until the end
    // time.
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

bool GridFixture::sendToPeer(const juce::KeyPress& key)
{
    const songPins::Checked checked;
    auto* peer = host.getPeer();
    // Without a peer, for instance before showOnDesktop, the key counts as unhandled.
    return peer != nullptr && peer->handleKeyPress(key);
}

//==============================================================================
bool GridFixture::press(BaseTable& grid, const juce::String& description)
{
    return press(grid, juce::KeyPress::createFromDescription(description));
}

bool GridFixture::press(BaseTable& grid, const juce::KeyPress& key)
{
    const songPins::Checked checked;
    return grid.keyPressed(key);
}

bool GridFixture::dispatch(BaseTable& grid, const juce::KeyPress& key)
{
    const songPins::Checked checked;
    // The order matters: the grid, as the editor's key listener, sees the key first, then the
    // editor itself, and the grid's own keyPressed gets it only when neither took it.
    if (grid.isTextEditorOpen())
    {
        if (grid.keyPressed(key, &grid.textEditor))
            return true;
        if (grid.textEditor.keyPressed(key))
            return true;
    }

    return grid.keyPressed(key);
}

juce::KeyPress GridFixture::keyForCharacter(juce::juce_wchar character)
{
    // As the platform reports a typed character: the character is both the
    // key code and the text; capitals come with Shift.
    const auto mods = juce::CharacterFunctions::isUpperCase(character) ? juce::ModifierKeys::shiftModifier : 0;
    // 'A' gives key code 65 with Shift and text 'A'; 'a' gives code 97 with no modifier.
    return juce::KeyPress((int) character, juce::ModifierKeys(mods), character);
}

void GridFixture::type(BaseTable& grid, const juce::String& text)
{
    // The result of dispatch is ignored, so characters that nothing handles are skipped without
    // notice.
    for (auto character : text)
        dispatch(grid, keyForCharacter(character));
}

juce::Image GridFixture::paintToImage(juce::Component& component)
{
    // jmax gives a zero-sized component a cleared 1×1 image instead of an empty one.
    juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()), juce::jmax(1, component.getHeight()), true);
    juce::Graphics g(image);
    const songPins::Checked checked;
    component.paintEntireComponent(g, true);
    return image;
}

//==============================================================================
namespace
{
juce::String cursorLine(BaseTableSource& source)
{
    // Gives "focus r<row> c<column> anchor r<row> c<column>", with " selecting" appended only
    // while a selection is being made.
    return "focus r" + juce::String(source.getFocusRow()) + " c" + juce::String(source.getFocusColumn())
         + " anchor r" + juce::String(source.anchorRow) + " c" + juce::String(source.anchorColumn)
         + (source.selecting ? " selecting" : "");
}

juce::String editorLine(BaseTable& grid)
{
    if (!grid.isTextEditorOpen())
        return {};
    return "editor \"" + grid.textEditor.getText() + "\"\n";
}

bool isMarkedSelected(BaseTableSource& source, int row, int columnId)
{
    // Nothing is marked unless a selection is being made from a set anchor. A cell is inside when
    // its row and its column id both lie between anchor and focus in either order: anchor r3 c4
    // with focus r1 c2 marks rows 1 to 3, columns 2 to 4.
    if (!source.selecting || source.anchorRow < 0 || source.anchorColumn < 0)
        return false;

    const auto inside = [](int value, int a, int b) { return value >= juce::jmin(a, b) && value <= juce::jmax(a, b); };
    return inside(row, source.anchorRow, source.getFocusRow())
        && inside(columnId, source.anchorColumn, source.getFocusColumn());
}
} // namespace

juce::String dumpCursor(BaseTable& grid)
{
    auto* source = grid.getSource();
    if (source == nullptr)
        return "no source\n";
    return cursorLine(*source) + "\n" + editorLine(grid);
}

juce::String dumpGrid(BaseTable& grid, const CellText& cellText)
{
    auto* source = grid.getSource();
    if (source == nullptr)
        return "no source\n";

    auto& header = grid.getHeader();
    juce::Array<int> columns;
    // Only visible columns count, and column id 1 is left out when the source has a numbered cell.
    for (int i = 0; i < header.getNumColumns(true); ++i)
        if (const int id = header.getColumnIdOfIndex(i, true); id != 1 || !source->hasNumberedCell())
            columns.add(id);

    juce::StringArray lines;
    juce::String title = "#  ";
    for (auto id : columns)
        title << " " << juce::String(id).paddedRight(' ', 4);
    lines.add(title.trimEnd());

    for (int row = 0; row < source->getNumRows(); ++row)
    {
        // A disabled row gets a leading "~" and the row number is zero-padded to two digits: row 2
        // gives "~02", or "02 " when enabled.
        juce::String line = (source->isRowDisabled(row) ? "~" : "") + juce::String(row).paddedLeft('0', 2);
        line = line.paddedRight(' ', 3);
        for (auto id : columns)
        {
            const bool focused = source->isFocusedCell(id, row);
            // With no cellText, or an empty result from it, the cell shows ".".
            auto text = cellText ? cellText(row, id) : juce::String();
            if (text.isEmpty())
                text = ".";
            // Each cell is padded to five characters, such as "[a]" for the focus or " b*" for a
            // selected cell; trailing spaces are trimmed per line.
            juce::String cell = (focused ? "[" : " ") + text + (focused ? "]" : "")
                              + (isMarkedSelected(*source, row, id) ? "*" : "");
            line << cell.paddedRight(' ', 5);
        }
        lines.add(line.trimEnd());
    }

    // The grid lines are followed by the cursor line and, only while the overlay editor is open,
    // the editor line.
    return lines.joinIntoString("\n") + "\n" + cursorLine(*source) + "\n" + editorLine(grid);
}
} // namespace nubrix::test
