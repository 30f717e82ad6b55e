#include "support/GridFixture.h"

namespace nubrix::test
{
GridFixture::GridFixture(int editorWidth, int editorHeight)
    : processor(std::make_unique<NubrixAudioProcessor>()),
      settings(processor->settings),
      lookAndFeel(processor->settings.lookAndFeel)
{
    juce::ignoreUnused(editorWidth, editorHeight);
}

GridFixture::~GridFixture() = default;
void GridFixture::setEditorSize(int, int) {}
void GridFixture::place(juce::Component&, juce::Rectangle<int>) {}
void GridFixture::place(BaseTable&) {}
bool GridFixture::press(BaseTable&, const juce::String&) { return false; }
bool GridFixture::press(BaseTable&, const juce::KeyPress&) { return false; }
bool GridFixture::dispatch(BaseTable&, const juce::KeyPress&) { return false; }
void GridFixture::type(BaseTable&, const juce::String&) {}
juce::KeyPress GridFixture::keyForCharacter(juce::juce_wchar) { return {}; }
juce::Image GridFixture::paintToImage(juce::Component&) { return {}; }
juce::String dumpGrid(BaseTable&, const CellText&) { return {}; }
juce::String dumpCursor(BaseTable&) { return {}; }
} // namespace nubrix::test
