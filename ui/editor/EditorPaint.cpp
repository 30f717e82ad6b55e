#include "ui/editor/NubrixAudioProcessorEditor.h"

#include "core/NubrixAudioProcessor.h"

namespace
{
float scaleX(const juce::Component& window) { return (float) window.getWidth() / (float) LookAndFeel1::designWidth; }
float scaleY(const juce::Component& window) { return (float) window.getHeight() / (float) LookAndFeel1::designHeight; }
} // namespace

//==============================================================================
// Pictures. The background and the logo are expensive at a scaled size, so
// each is rendered once per theme and window size into the look-and-feel's
// cache; ordinary paints only draw the two pictures.

juce::Image NubrixAudioProcessorEditor::renderBackground(const LookAndFeel1& lnf, int width, int height)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(width, 1), juce::jmax(height, 1), true);
    juce::Graphics g(image);

    // A slanted band of bg2 across bg1.
    const auto& colours = lnf.colours;
    juce::ColourGradient gradient(colours[LookAndFeel1::bg1], 0.0f, 0.0f, colours[LookAndFeel1::bg1], (float) width,
                                  (float) (height / 4), false);
    gradient.addColour(0.3, colours[LookAndFeel1::bg1]);
    gradient.addColour(0.4, colours[LookAndFeel1::bg2]);
    gradient.addColour(0.5, colours[LookAndFeel1::bg1]);
    g.setGradientFill(gradient);
    g.fillAll();
    return image;
}

juce::Image NubrixAudioProcessorEditor::renderLogo(const LookAndFeel1& lnf, int width, int height)
{
    const float sx = (float) width / (float) LookAndFeel1::designWidth;
    const float sy = (float) height / (float) LookAndFeel1::designHeight;
    juce::Image image(juce::Image::ARGB, juce::jmax((int) (280.0f * sx), 1), juce::jmax((int) (150.0f * sy), 1), true);
    juce::Graphics g(image);

    const auto font = g.getCurrentFont()
                          .withHeight(70.0f * sy)
                          .withStyle(juce::Font::plain)
                          .withHorizontalScale(1.0f)
                          .withExtraKerningFactor(0.06f);
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, "Nubrix", 15.0f * sx, 26.0f * sy, 260.0f * sx, 56.0f * sy,
                         juce::Justification::topLeft, 1);
    juce::Path outline;
    glyphs.createPath(outline);

    g.setGradientFill(juce::ColourGradient(lnf.colours[LookAndFeel1::logo1], 0.0f, 0.0f,
                                           lnf.colours[LookAndFeel1::logo2], 0.0f, 116.0f * sy, false));
    g.fillPath(outline);
    return image;
}

void NubrixAudioProcessorEditor::paint(juce::Graphics& g)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    const auto& colours = lookAndFeel->colours;
    const float sx = scaleX(*this), sy = scaleY(*this);
    auto& cache = lookAndFeel->imageCache;

    // While the size changes no picture is rendered: the refresh repaints
    // everything once the mouse is up.
    if (resizePending)
    {
        g.fillAll(colours[LookAndFeel1::bg1]);
    }
    else
    {
        g.setOpacity(1.0f);
        const auto backgroundKey = "bg-" + lookAndFeel->getImageCacheId();
        if (cache.background.id != backgroundKey)
            cache.background = { renderBackground(*lookAndFeel, getWidth(), getHeight()), backgroundKey };
        g.drawImageAt(cache.background.image, 0, 0);

        // Behind the held-note slots, then behind the pages without their
        // tab strip, a little wider and longer than them.
        lookAndFeel->drawSunkenArea(g, { 305, 115, 410, 30 }, true, 3.0f);
        const auto pages = tabs.getBounds();
        const int d = (int) (5.0f * sx), e = (int) (5.0f * sy);
        lookAndFeel->drawSunkenArea(g,
                                    { pages.getX() - d, pages.getY() + tabStripDepth, pages.getWidth() + 2 * d,
                                      juce::jmax(0, pages.getHeight() - tabStripDepth) + e },
                                    false, 2.0f);

        // The debug text covers the logo's corner while it is on.
        if (!settings->debugShowInfo.get())
        {
            g.setOpacity(1.0f);
            const auto logoKey = "logo-" + lookAndFeel->getImageCacheId();
            if (cache.logo.id != logoKey)
                cache.logo = { renderLogo(*lookAndFeel, getWidth(), getHeight()), logoKey };
            g.setOpacity(settings->arpEnabled.get() ? 1.0f : 0.1f);
            g.drawImageAt(cache.logo.image, 0, 0);
        }
    }

    // A new colour carries its own alpha: the bar is opaque after a dimmed logo.
    g.setColour(colours[LookAndFeel1::controlBg]);
    g.fillRoundedRectangle(375.0f * sx, 14.0f * sy, 305.0f * sx, 21.0f * sy, 5.0f);
}

//==============================================================================
// The logo switches the arpeggiator; the held-note slots arm, lock and free.

bool NubrixAudioProcessorEditor::isInLogoCorner(juce::Point<int> position) const
{
    return (float) position.x <= 275.0f * scaleX(*this) && (float) position.y <= 100.0f * scaleY(*this);
}

LabelExtended* NubrixAudioProcessorEditor::slotLabelAt(juce::Point<int> position)
{
    auto* label = dynamic_cast<LabelExtended*>(getComponentAt(position));
    return label != nullptr && label->getName() == heldNoteSlotName ? label : nullptr;
}

void NubrixAudioProcessorEditor::mouseDown(const juce::MouseEvent& event)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    const auto position = event.getEventRelativeTo(this).position.roundToInt();
    auto* under = getComponentAt(position);

    if (under == this)
    {
        if (isInLogoCorner(position))
            settings->arpEnabled = !settings->arpEnabled.get();
        repaint();
        return;
    }

    if (auto* slot = slotLabelAt(position))
    {
        settings->engine.nextHeldNoteSlot = slot->tag;
        settings->refreshOptions.raise(RefreshUIOptions::HeldNoteSlots);
    }
}

void NubrixAudioProcessorEditor::mouseUp(const juce::MouseEvent& event)
{
    const ArpSong::SongScope songScope(settings->song); // one song version throughout
    const auto relative = event.getEventRelativeTo(this);
    const auto position = relative.getMouseDownPosition() + relative.getOffsetFromDragStart();

    // Released outside the window: the slot stays armed for the next key.
    if (getComponentAt(position) == nullptr)
        return;

    auto& engine = settings->engine;
    if (auto* slot = slotLabelAt(position); slot != nullptr && slot->tag == engine.nextHeldNoteSlot.get())
    {
        // A click on the slot that was pressed: one command flips the lock
        // and, with it, frees or records the note, so no block plays the
        // note half-changed. It checks the note again when it applies.
        const auto held = engine.getHeldNotesCopy();
        const int index = slot->tag;
        if (juce::isPositiveAndBelow(index, juce::jmin(held.size(), numSlots)) && held[index].note >= 0)
            engine.toggleHeldSlotLock(index, held[index].note);
    }

    engine.nextHeldNoteSlot = -1;
    settings->refreshOptions.raise(RefreshUIOptions::HeldNoteSlots);
}
