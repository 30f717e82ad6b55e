#pragma once

#include <JuceHeader.h>

#include <array>
#include <memory>
#include <optional>

#include "core/GestureTarget.h"
#include "ui/editor/OpenGLRelease.h"
#include "ui/editor/PatternSelector.h"
#include "ui/editor/UpdateCheck.h"
#include "ui/pages/AssignComponent.h"
#include "ui/pages/PatternComponent.h"
#include "ui/toolkit/ExtendedControls.h"
#include "ui/toolkit/InputWake.h"
#include "ui/toolkit/PopupMenuEx.h"
#include "ui/toolkit/PromptComponent.h"

class AppSettings;
class LookAndFeel1;
class NubrixAudioProcessor;
struct PatternPlace;

// The plug-in's window: the pattern and trigger pages in their tabs, the
// pattern controls, the held-note slots, the menus and the window's dialogs.
// The host owns it and deletes it before the processor. It learns what the
// engine, the host and other instances changed only by polling the refresh
// flags and timed records every 25 ms; nothing in the core calls it.
//
// Its code lives in one file per concern:
//   NubrixAudioProcessorEditor.cpp  construction and tear-down
//   EditorControls.cpp              the controls' set-up, the pattern selector
//   PatternSelector.cpp             the selector's menu: picks by pattern id
//   EditorLayout.cpp                resized(): scaled layout and the aspect rule
//   EditorPaint.cpp                 background, logo, held-note slot mouse rules
//   EditorRefresh.cpp               the refresh timer and settings poll
//   EditorPatternControls.cpp       control handlers, the used-CC menu
//   EditorSpeedMenu.cpp             the speed and playback-start menu
//   EditorSettingsMenu.cpp          the settings menu
//   EditorPatternCommands.cpp       the window's shortcuts and pattern menu
//   EditorExport.cpp                the export menu and MIDI export by drag
//   EditorDialogs.cpp               about box, update check, window size
class NubrixAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Button::Listener,
                                   public juce::Slider::Listener,
                                   public juce::MultiTimer,
                                   public juce::ComboBox::Listener,
                                   public juce::KeyListener,
                                   public ListBoxListener,
                                   public juce::DragAndDropContainer,
                                   public juce::FocusChangeListener
{
public:
    explicit NubrixAudioProcessorEditor(NubrixAudioProcessor& p);
    ~NubrixAudioProcessorEditor() override;

    //==========================================================================
    void mouseMove(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void visibilityChanged() override {}
    void paint(juce::Graphics& g) override;
    void focusGained(juce::Component::FocusChangeType) override {}
    void resized() override;
    void globalFocusChanged(juce::Component*) override {}
    // Inside a window with a frame of its own (the Standalone's), the limits
    // leave room for the frame, so that the whole window fits the display.
    void parentHierarchyChanged() override;

    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void listBoxValueChanged(juce::ListBox* listBox, ListBoxSource* source) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;

    // The window's shortcuts. The pattern grid hands over every key it does
    // not take itself, and the pattern menu runs its items through here;
    // true means the window used the key.
    bool keyPressed(const juce::KeyPress& key, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;
    bool keyStateChanged(bool, juce::Component*) override { return true; }
    using juce::Component::keyStateChanged;

    void timerCallback(int timerID) override;

    //==========================================================================
    // One refresh pass: the raised flags and the due timed records become
    // control values and repaints. Does nothing while the window is hidden.
    void refreshUI();
    // Refills the pattern selector from the song, without notification.
    void refreshPatternCombo();
    void checkForUpdate(bool userInitiated);
    void showAboutDialog();
    void showCustomWindowSize();

    // Keeps the page on show in AppSettings::currentTab.
    class ArpTabbedComponent : public juce::TabbedComponent
    {
    public:
        explicit ArpTabbedComponent(AppSettings* settings);
        void currentTabChanged(int newCurrentTabIndex, const juce::String& newTabName) override;

        AppSettings* settings = nullptr;
    };

    static constexpr int refreshTimerId = 1;
    static constexpr int refreshIntervalMs = 25;
    static constexpr int settingsPollTimerId = 4;
    static constexpr int settingsPollIntervalMs = 2000;
    static constexpr int numSlots = 8;

    // Where the tabs sit on the design grid.
    static constexpr int tabsX = 310, tabsY = 165, tabsWidth = 400, tabsHeight = 345;

    // The pattern selector's two commands after the pattern items (ids i + 1).
    static constexpr int loadDemoPatternsId = -1, clearPatternsId = -2;
    // The component name that marks a held-note slot label.
    static constexpr const char* heldNoteSlotName = "notePressedLabelValue";

    // JUCE's default tab-bar depth; the tab strip does not scale.
    static constexpr int tabStripDepth = 30;

    // A design rectangle scaled by sx and sy, each side truncated on its own.
    static juce::Rectangle<int> scaledRect(float x, float y, float w, float h, float sx, float sy);

    // The cached pictures behind the controls, for a window of this size.
    static juce::Image renderBackground(const LookAndFeel1& lnf, int width, int height);
    static juce::Image renderLogo(const LookAndFeel1& lnf, int width, int height);

    // The size a window opens at when neither its song nor the settings hold one.
    static constexpr int defaultWidth = 1200, defaultHeight = 800;

    // The song's size when it holds one (both sides above 0), else the
    // settings' default (both sides 0 or more), else the default size.
    static juce::Point<int> startingSize(int songWidth, int songHeight, int userWidth, int userHeight);
    // The largest size: the user area, never below the design size; the
    // design size when there is no display.
    static juce::Point<int> maximumSize(std::optional<juce::Rectangle<int>> userArea);
    // The primary display's user area, when there is a display.
    static std::optional<juce::Rectangle<int>> primaryUserArea();
    // The largest size inside a frame of this border: the user area less the
    // border, never below the design size.
    static juce::Point<int> maximumSize(std::optional<juce::Rectangle<int>> userArea, juce::BorderSize<int> frame);

    //==========================================================================
    // Members, in the order they are built (and the reverse of tear-down).
    OpenGLRelease openGLRelease; // outlives the context it is given to
    juce::OpenGLContext openGLContext;
    LookAndFeel1* lookAndFeel = nullptr;
    // The base editor's own `processor` is the same object as an
    // AudioProcessor; this one has the type that reaches the settings.
    NubrixAudioProcessor& nubrixProcessor;
    AppSettings* settings = nullptr;

    juce::Slider stepsSlider;
    juce::ToggleButton holdModeToggle, moveNotesLeftToggle;
    LabelExtended patternCaption, notesPressedCaption;
    std::array<LabelExtended, numSlots> heldNoteNumberLabels;
    std::array<LabelExtended, numSlots> heldNoteSlotLabels;
    std::unique_ptr<juce::DrawableButton> exportDragButton, exportMenuButton;
    LabelExtended bpmCaption;
    juce::Slider bpmSlider;
    LabelExtended bpmValueLabel;
    std::unique_ptr<juce::DrawableButton> speedMenuButton;
    LabelExtended stepsCaption, holdOptionsCaption, moveNotesLeftCaption, notePriorityCaption, notFoundCaption,
        ccCaption, shuffleCaption, gateReduceCaption;
    ListBoxExtended notePriorityList, notFoundList;
    std::unique_ptr<ListBoxSource> notePrioritySource, notFoundSource;
    SliderExtended ccSlider;
    std::unique_ptr<juce::DrawableButton> usedCCMenuButton;
    juce::Slider shuffleSlider, gateReduceSlider;
    PatternSelector patternCombo;
    std::unique_ptr<juce::DrawableButton> patternMenuButton, previousPatternButton, nextPatternButton, chainButton,
        holdButton, settingsButton;
    ArpTabbedComponent tabs;
    bool resizePending = false;
    bool wasShowing = false;
    // The framework handles the X input it read but left queued (a click on a
    // menu button, a key for the prompt) on the next frame, and after each
    // refresh pass.
    InputWake inputWake { *this };
    // The pages belong to the window, not to the tabs: declared after the
    // tabs, they go first.
    PatternComponent patternPage;
    AssignComponent assignPage;
    PromptComponent prompt;
    LabelExtended debugLabel;
    juce::ToggleButton debugToggle;

private:
    //==========================================================================
    // Each concern keeps its private helpers in its own section below.

    //--- construction, controls, layout, paint, held-note slots --------------
    void setUpControls();
    void takeKeyboardFocusFromControls();
    void applyResizeLimits();
    // The corner of the logo, both limits included.
    bool isInLogoCorner(juce::Point<int> position) const;
    // The held-note slot label at a window position, or nullptr.
    LabelExtended* slotLabelAt(juce::Point<int> position);
    // Opens a menu at its button; the chosen item goes to `chosen` while the
    // window still exists.
    void showMenuAt(PopupMenuEx menu, juce::DrawableButton& button,
                    void (NubrixAudioProcessorEditor::*chosen)(PopupMenuItem&));
    // The same for a menu built from one pattern (or song): the choice gets
    // what the menu was built from.
    void showMenuAt(PopupMenuEx menu, juce::DrawableButton& button,
                    void (NubrixAudioProcessorEditor::*chosen)(PopupMenuItem&, const GestureTarget&),
                    const GestureTarget& builtFrom);

    //--- refresh cycle, pattern controls, speed and used-CC menus -------------
public:
    // The clock that the timed records are due by (the engine stamps them on
    // the high-resolution millisecond counter); tests drive their own.
    std::function<double()> timedRecordClock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    // The speed and used-CC menus as they open, and what a choice does.
    PopupMenuEx makeSpeedMenu() const;
    void speedMenuItemChosen(PopupMenuItem& item);
    PopupMenuEx makeUsedCCMenu(const GestureTarget& builtFrom) const;
    // Sets the controller of the pattern the menu was built from.
    void usedCCMenuItemChosen(PopupMenuItem& item, const GestureTarget& builtFrom);

    // Whether a pattern control shows another value than the model holds
    // (the refresh then sets them all).
    bool areControlsStale() const;

private:
    // A pattern slider's hold and the pattern it was taken on: a drag, a held
    // inc/dec button or a typed value writes that pattern until the hold
    // ends, or nothing once it is gone or the song was replaced.
    struct PatternSliderHold
    {
        juce::Slider& slider;
        SliderHold hold { slider };
        GestureTarget target {};
    };
    std::array<PatternSliderHold, 4> patternSliderHolds { {
        { stepsSlider },
        { ccSlider },
        { shuffleSlider },
        { gateReduceSlider },
    } };
    void setUpSliderHolds();
    // The pattern a slider's value goes to: its hold's, else the current one.
    ArpPattern* patternForSlider(const juce::Slider& slider) const;
    bool isSliderHeld(const juce::Slider& slider) const;

    void pollSettingsFile();
    // Tells the host once of the song edits marked since the last call.
    void tellHostOfSongEdits();
    void moveFocusToPage();
    // Hands the keyboard to the page on show unless `focused` lies in it.
    void focusPageOnShow(juce::Component* focused);
    // A mouse button down anywhere, as the system has it now.
    bool isAnyMouseButtonHeld() const;
    void refreshDebugInfo();
    void refreshGridAreas();
    void applyDueAreas();
    void refreshHeldNoteSlots();
    void refreshPatternControls();
    void repaintGridColumn(int visibleIndex);
    void repaintPlayingRow(int row);
    // The visible index of a value column, with or without note columns 5 to 8.
    int visibleIndexOfValueColumn(int columnId) const;
    ArpPattern* currentPattern() const;
    void showSpeedMenu();
    void showUsedCCMenu();
    void holdModeToggleClicked();
    // A row of the pattern selector chosen: what it stood for when the menu
    // opened (a pattern, or the song for the two song commands).
    void patternPicked(int itemId, const GestureTarget& target);

    //--- settings menu ---------------------------------------------------------
    void showSettingsMenu();
    // The menu as it stands now: built anew each time it opens.
    PopupMenuEx buildSettingsMenu() const;
    // Applies the chosen item, then saves the settings and redraws.
    void settingsMenuItemChosen(PopupMenuItem& item, const GestureTarget& builtFrom);
    void applySettingsMenuItem(const PopupMenuItem& item, const GestureTarget& builtFrom);
    // Patterns sharing their playing values, or each keeping its own: the
    // song the menu was built for gets the state opposite to the tick shown.
    void switchPatternSharing(bool shownOn, const GestureTarget& builtFrom);

    //--- pattern menu and shortcuts --------------------------------------------
    void showPatternMenu();
    PopupMenuEx buildPatternMenu(const GestureTarget& builtFrom) const;
    // Runs the chosen item's command on the pattern the menu was built from,
    // as its check found it.
    void patternMenuItemChosen(PopupMenuItem& item, const GestureTarget& builtFrom);
    // The commands of the pattern menu and their keys.
    enum class PatternCommand
    {
        none,
        addNew,
        rename,
        copy,
        paste,
        duplicate,
        duplicateAndChain,
        clear,
        remove,
        clearPressedNotes,
        restoreHeldNotes,
        restorePressedNotes,
        chain,
        previous,
        next,
        moveUp,
        moveDown
    };
    static PatternCommand patternCommandOf(const juce::KeyPress& key);
    // Runs a command on the pattern at `place` (a key's current pattern, a
    // menu's checked one); the held-note commands and "Add new" need none.
    void runPatternCommand(PatternCommand command, const PatternPlace& place);
    void renamePattern(const GestureTarget& target);
    // Asks the question; OK acts on the pattern it was asked about, in the
    // song it was asked in, or on nothing.
    // The message of a command that adds no pattern: the song has no room.
    void showNoRoomForPattern(const juce::String& commandName, const ArpSongData& version);
    void confirmOnPattern(const juce::String& question, const GestureTarget& target,
                          bool (NubrixAudioProcessorEditor::*result)(int, const GestureTarget&));
    bool renamePatternResult(int result, const juce::String& text, const GestureTarget& target);
    bool clearPatternResult(int result, const GestureTarget& target);
    bool deletePatternResult(int result, const GestureTarget& target);
    // Tests reach the menus without opening them.
    friend struct EditorMenusTestAccess;

    //--- export -----------------------------------------------------------------
    void showExportMenu();
    void exportMenuItemChosen(PopupMenuItem& item);
    // Hands the exported file to the system's drag and drop.
    virtual void startExternalDrag(const juce::StringArray& files);
    // The press that last exported: one export and one drag per press.
    juce::Time exportPressTime;

    //--- dialogs and update check ----------------------------------------------
    // The about box's prompt callback; a type of its own, so that an update
    // reply can tell the about box from any other dialog in the prompt.
    struct AboutDialogCallback
    {
        NubrixAudioProcessorEditor* window;
        bool operator()(int result) const { return window->aboutDialogResult(result); }
    };
    bool aboutDialogResult(int result);
    bool updateDialogResult(int result, bool success);
    bool customWindowSizeResult(int result, juce::TextEditor* widthField, juce::TextEditor* heightField);
    void handleUpdateReply(const std::optional<UpdateReply>& reply);

    // At most eleven caption rows fit the prompt in the design height.
    static constexpr int maxUpdateMessageLines = 10;

    // The request under way or last handled; destroying it abandons the
    // request without waiting for it.
    std::unique_ptr<UpdateCheck> updateCheck;
    // Whether a reply may be shown though it says there is nothing new.
    bool updateCheckUserInitiated = false;

    //==========================================================================
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NubrixAudioProcessorEditor)
};
