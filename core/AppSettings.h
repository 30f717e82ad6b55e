#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/ArpEngine.h"
#include "core/ArpSong.h"
#include "core/GestureTarget.h"
#include "core/RefreshUIOptions.h"
#include "core/Shared.h"
#include "ui/toolkit/LookAndFeel1.h"

//==============================================================================
// The per-user settings as the settings file stores them, and the rules for
// reading and writing them. Kept apart from AppSettings so that the reader
// can be exercised on its own.
struct SettingsFileValues
{
    // What a missing key reads as.
    bool checkForUpdates = true;
    bool gridNumbersFromZero = true;
    bool gridWrapping = false;
    bool gridWrappingChained = false;
    int middleC = 3;
    int sustainPedal = 0;
    int defaultVelocity = 100;
    bool sendCCsWhileEditing = true;
    bool useNumpad = true;
    bool focusGridOnMouseOver = true;
    int midiExportSteps = 16;
    juce::String themeName = "Dark";
    bool openGL = true;
    bool debugShowInfo = false;
    int windowWidth = -1;
    int windowHeight = -1;

    // Ranges that the program can work with; stored values outside them are
    // clamped when read.
    static constexpr int minMiddleC = 3, maxMiddleC = 4;
    static constexpr int minSustainPedal = 0, maxSustainPedal = 2;
    static constexpr int minVelocity = 1, maxVelocity = 127;
    static constexpr int minExportSteps = 0, maxExportSteps = 64;
    static constexpr int minWindowSize = -1, maxWindowSize = 16384;

    // Reads every key: booleans are on only for the exact text "1" (openGL and
    // debugShowInfo: any integer other than 0, parsed like atoi), integers
    // only from a whole number (see parseWholeNumber; any other text gives the
    // default, as a missing key does) and then clamped.
    static SettingsFileValues read(const juce::PropertySet& properties);

    // Writes every key in the file's order. The window size is written only
    // when both sides are at least 0; otherwise the stored size stays.
    void write(juce::PropertySet& properties) const;
};

//==============================================================================
class BaseAppSettings
{
public:
    BaseAppSettings();
    virtual ~BaseAppSettings();

    BaseAppSettings(const BaseAppSettings&) = delete;
    BaseAppSettings& operator=(const BaseAppSettings&) = delete;

    // The base has no settings file.
    virtual bool reload(bool onlyIfChanged);

    // Selects a built-in theme by name ("Light", anything else loads "Dark"
    // under the given name), loads it and refreshes every window.
    void setTheme(const juce::String& name);

    juce::String themeName { "Default" };
    LookAndFeel1 lookAndFeel;
};

//==============================================================================
// A pattern as one look-up found it: the song version, its pattern list and
// the selection read together (AppSettings::currentPick), and the pattern's
// place in that list. The commands on a pattern take one, so that a key and a
// menu item act on the pattern they found or checked: nothing looks the
// current pattern up a second time, when a block may have moved on. Good
// for one command: its publication leaves the read behind.
struct PatternPlace
{
    ArpSongData* version = nullptr;
    PatternSelection::Pick pick;
    int index = -1; // in pick.list; -1: none

    ArpPattern* pattern() const noexcept
    {
        return version != nullptr && pick.list.contains(index) ? pick.list[index] : nullptr;
    }
    // Whether it is the current pattern of that read.
    bool isCurrent() const noexcept
    {
        return pattern() != nullptr && ArpSong::resolveIn(pick.list, pick.index) == index;
    }
};

//==============================================================================
// The hub of one plug-in instance: the per-user settings plus everything the
// processor, the engine, the pages and the window share.
//
// Threads: the message thread owns the settings file, the clipboard and the
// song's structure. Every field that the audio thread also reads or writes is
// a Shared<T>; the one-shot requests are consumed with exchange().
class AppSettings : public BaseAppSettings
{
public:
    AppSettings();
    ~AppSettings() override;

    //==========================================================================
    // Settings file.

    // The storage options of the settings file. With a folder, the file lies
    // in that folder instead of the per-user place (tests use their own).
    static juce::PropertiesFile::Options makeStorageOptions(const juce::File& folderOverride = {});

    // Set by the processor before the first read.
    void setStorageOptions(const juce::File& folderOverride = {});

    // Where the settings file is (or would be).
    juce::File getSettingsFile() const;

    // Reads the settings file into the fields. With onlyIfChanged it reads
    // nothing and returns false while no instance of the process has read or
    // saved the file since this one last read it.
    bool reload(bool onlyIfChanged) override;

    // Writes the fields into the settings file at once (only when something
    // differs from what the file holds). After a reload that found the file
    // unreadable, and a file that reads by now, only the fields changed since
    // that reload go over the file's values; the others take the file's.
    // A file that kept changing while it was read is not written.
    void save();

    // The file's modification time as the last reload or save of any instance
    // of the process recorded it.
    static std::atomic<std::int64_t> lastModifiedOn;

    // Writes of the settings file by any instance of the process. Modification
    // times can be too coarse to tell two quick writes apart; this cannot.
    static std::atomic<std::int64_t> settingsWriteCount;

    // Modification time in whole milliseconds; 0 when it cannot be examined.
    static std::int64_t getFileModificationMillis(const juce::File& file);

    // How a read of the settings file went.
    enum class FileRead
    {
        read,       // its values were added
        missing,    // no file (or a folder) there: nothing added
        unreadable, // not a settings file this reads: nothing added
        changing,   // replaced during every try: nothing added
    };

    // The file is the framework's properties file (<PROPERTIES> of <VALUE
    // name=".." val=".."/>), but anyone can write it and the framework's
    // parser reads past the end of some broken text: the song's own reader
    // reads it. Adds the file's values to `values`, as the framework would
    // (keys it does not hold yet follow in the order of their characters).
    // A read takes the whole file it opened, read to its end: every save
    // renames a whole new file over the path, and the file opened stays
    // whole. When the path names another file by the end of a read (or the
    // file changed in place), it is read again, up to settingsReadAttempts
    // times in all. A key or value longer than a value may be is left out
    // (it could not be written back in a form this reads again); a file is
    // unreadable when it is larger than the file's size limit, before or
    // once written. Reading never changes the file.
    static FileRead readSettingsFileAs(const juce::File& file, juce::PropertySet& values);
    static constexpr int settingsReadAttempts = 5;

    // True for a file it could read or no file at all.
    static bool readSettingsFile(const juce::File& file, juce::PropertySet& values);

    // Writes the values as the framework writes them (every value as an
    // attribute), replacing the file whole; false, leaving the file as it
    // is, when the text would pass the file's size limit.
    static bool writeSettingsFile(const juce::File& file, const juce::StringPairArray& values);

    // Larger than any settings file the program writes, by far.
    static constexpr juce::int64 maxSettingsFileSize = 1024 * 1024;

    //==========================================================================
    // Patterns.

    // The one way the current pattern changes. A negative index or the
    // current one changes nothing (false).
    bool setCurrentPattern(int index);
    // The same for the song version the caller read (the plain call's is the
    // one its thread works on): nothing changes (false) once a restore has
    // replaced that version, whose selection is not the new song's.
    bool setCurrentPattern(const ArpSongData& version, int index);
    // A selection whose list the window keeps replacing is tried on each
    // new one this many times, then dropped.
    static constexpr int maxSelectionAttempts = 16;
    // The same only while the selection word is still the one read before
    // the list the caller decided on (`seen`: ArpEngine::selectIfStill).
    bool setCurrentPatternIfStill(const ArpSongData& version, int index, const PatternSelection::Pick& seen);

    // The index that names the current pattern: the engine's index, or 0 when
    // it names no pattern.
    int getCurrentPatternIndex() const;
    // A version's pattern list and the selection that goes with it, as every
    // reader pairs them (PatternSelection::pickIn). The index is not resolved.
    PatternSelection::Pick currentPick(const ArpSongData& version) const noexcept;

    // Inserts a new cleared pattern (after the current one, or at the end) and
    // selects it. The second argument is not used. False, and nothing done,
    // when the song holds as many patterns as a state can give back
    // (ArpSong::maxWindowPatterns).
    bool addPattern(bool afterCurrent, bool unused = false);
    // The same in the song version a command read.
    bool addPatternTo(ArpSongData& version, bool afterCurrent);
    // Whether the window's commands may add a pattern to this list of the
    // version (the one they read).
    static bool hasRoomForPattern(const ArpSongData& version, int patterns) noexcept;

    // The clipboard gets a deep copy of the current pattern.
    void copyCurrentPattern();
    // A copy of `pattern` of that version into the clipboard (a menu's own
    // pattern, current or not).
    void copyPattern(const ArpPattern& pattern, ArpSongData& version);

    // A copy of the clipboard pattern with a fresh id takes the current
    // pattern's place. Nothing happens with an empty clipboard.
    void pasteCurrentPattern();

    // The current pattern of `version` (the one its caller pinned).
    PatternPlace currentPlace(ArpSongData& version) const noexcept;
    // The pattern a gesture names, in `version`, with the selection read
    // beside it; no pattern when the gesture finds none there.
    PatternPlace placeOf(ArpSongData& version, const GestureTarget& target) const;

    // A copy of the clipboard pattern with a fresh id takes the place's
    // pattern's place and is selected.
    void pastePattern(const PatternPlace& place);

    //==========================================================================
    // Song-structure commands of the window (PatternCommands.cpp). Message
    // thread. Each resolves the current pattern once and reaches the audio
    // thread as one publication of the pattern list, which carries the new
    // current index, so that no reader pairs the new list with the old index
    // (PatternSelection). The song's first pattern is never chained:
    // a list that would start with a chained pattern starts with an unchained
    // copy of it instead. None records an undo snapshot.

    // Publishes the list in place of the version's and selects `selectIndex`
    // with it (as setCurrentPattern). Objects of the old list that are not in
    // the new one are retired; the new list's objects are owned from now on.
    // A command reads and writes one song version (ArpSong::data()): a
    // restore on another thread may publish a new one meanwhile, and the
    // command then lands in the old one, as any edit does.
    // Another pattern at the same index is announced too (the host shows its
    // settings), unless `announceSameIndex` is false (the song's clear).
    void publishPatternList(ArpSongData& version, std::vector<ArpPattern*> list, int selectIndex,
                            bool announceSameIndex = true);

    // Each command below comes twice: on the current pattern (a key, a
    // button: one look-up) and on a PatternPlace (a menu item, a prompt's
    // answer: the pattern it checked or was opened on).

    // The clipboard gets the pattern; a copy of it with a fresh id goes
    // right after it, chained or not, and is selected. False, and nothing
    // done, without a pattern or room for another (as addPattern).
    bool duplicateCurrentPattern(bool chainAfter);
    bool duplicatePattern(const PatternPlace& place, bool chainAfter);

    // The pattern with this id is reset (fresh id, "New Pattern", default
    // settings, fresh rows; its chain flag and lastCC stay). False when no
    // pattern has the id.
    bool clearPattern(const juce::String& patternId);
    bool clearPattern(const PatternPlace& place);

    // Removes the pattern with this id when the song has another one.
    // Triggers that selected it select nothing. When it was current the one
    // before it (or the new first) is selected; otherwise the current pattern
    // stays current. False when nothing was removed.
    bool deletePattern(const juce::String& patternId);
    bool deletePattern(const PatternPlace& place);

    // Swaps the pattern with its neighbour and selects it. False at the end
    // of the list.
    bool moveCurrentPattern(bool up);
    bool movePattern(const PatternPlace& place, bool up);

    // Selects the pattern before it; false at the first.
    bool selectPreviousPattern();
    bool selectPreviousPattern(const PatternPlace& place);
    // Selects the pattern after it (past the last, the first), only while
    // the selection is still the one the place was read with: a block's
    // switch since stands.
    bool selectNextPattern(const PatternPlace& place);

    // Flips the pattern's chain flag (the first stays unchained).
    // The flag of a published pattern never changes: a copy with the other
    // flag takes its place in one publication, so a list that a block still
    // holds keeps its own chains.
    void toggleChainOfCurrentPattern();
    void toggleChainOf(const PatternPlace& place);

    //==========================================================================
    // The window's MIDI queue to the audio thread.

    static constexpr int uiMidiQueueCapacity = 512;

    // Message thread: queues a message for the live engine's next block.
    // When the queue is full the oldest message gives way. Anyone appending
    // to uiMidiQueue directly must hold engine.queueLock, keep it within
    // the capacity, so that it never reallocates, and raise uiMidiQueued.
    void queueUiMidi(const juce::MidiMessage& message);

    // Audio thread: hands every queued message to `consume` in order and
    // empties the queue. Never waits: when the window holds the lock it
    // returns false and the messages wait for the next block. An empty queue
    // costs one atomic load (most blocks): the lock is not touched.
    template <typename Consumer>
    bool drainUiMidiQueue(Consumer&& consume)
    {
        if (!uiMidiQueued.load(std::memory_order_acquire))
            return true;

        const juce::SpinLock::ScopedTryLockType tryLock(engine.queueLock);
        if (!tryLock.isLocked())
            return false;

        for (const auto& message : uiMidiQueue)
            consume(message);
        uiMidiQueue.clearQuick();
        uiMidiQueued.store(false, std::memory_order_relaxed);
        return true;
    }

    //==========================================================================
    // Fields. Order matters: the reclaimer and the refresh options outlive the
    // engine and the song that use them.

    Reclaimer reclaimer;
    RefreshUIOptions refreshOptions { this };

    Shared<int> middleC { 4 };
    Shared<bool> gridWrapping { false };
    Shared<bool> focusGridOnMouseOver { false };
    std::int64_t settingsFileTime = 0;
    std::int64_t settingsFileWriteCount = 0; // settingsWriteCount at the last full read; -1: read at the next poll
    std::function<void()> onPatternChanged;
    // After an engine selected another pattern: calls onPatternChanged and,
    // for an engine that refreshes the window, raises every refresh flag.
    void announcePatternChange(bool refreshWindow);
    // The selection setters' common end: announces a selection that changed.
    bool announceIf(bool selected);
    juce::String siteAddress { "https://nubrix.example.org" };
    juce::String& siteBaseUrl = siteAddress; // the window's name for it
    Shared<bool> allNotesOffRequest { false };
    Shared<bool> noteOffSweepRequest { false };
    ArpEngine engine { this, false };
    // Guarded by engine.queueLock; see queueUiMidi and drainUiMidiQueue.
    juce::Array<juce::MidiMessage> uiMidiQueue;
    // Raised, under the lock, by whoever appends to uiMidiQueue.
    std::atomic<bool> uiMidiQueued { false };
    juce::String productIdentifier { "nubrix" };
    const juce::String currentVersion { "1.0.0" };
    Shared<int> lineMoveIncrement { 1 };
    Shared<bool> gridNumbersFromZero { true };
    Shared<bool> gridWrappingChained { false };
    Shared<int> defaultVelocity { 100 };
    Shared<bool> sendCCsWhileEditing { true };
    Shared<bool> useNumpad { true };
    Shared<bool> openGL { true };
    Shared<int> sustainPedal { 0 };
    Shared<int> midiExportType { 1 };
    Shared<int> midiExportSteps { 0 };
    Shared<bool> adjustExportToBpm { true };
    const int defaultGate = 100;
    Shared<bool> checkForUpdates { true };
    Shared<bool> updateCheckedThisSession { false };
    Shared<bool> wideGridLayout { false };
    ArpSong song { this };
    Shared<bool> showRepeatColumn { false };
    Shared<bool> debugShowInfo { false };
    Shared<int> currentTab { 0 };
    Shared<int> windowWidth { -1 };
    Shared<int> windowHeight { -1 };
    Shared<bool> arpEnabled { true };
    Shared<bool> learnTriggerNotes { false };
    std::unique_ptr<ArpPattern> patternClipboard;

private:
    // The values of the settings file as this instance last read or wrote
    // them; open from a save until the next full read. A save starts afresh
    // over a file that cannot be read; null while the file keeps changing.
    class OpenSettingsFile;
    OpenSettingsFile* openSettingsFile();
    void closeSettingsFile();

    SettingsFileValues collectSettings() const;
    void applySettings(const SettingsFileValues& values);

    juce::PropertiesFile::Options storageOptions; // no application name: no file
    std::unique_ptr<OpenSettingsFile> settingsFile;
    // What the last full read gave the fields when it found the file
    // unreadable (the defaults); none after a read or a save that wrote.
    std::optional<SettingsFileValues> valuesOfUnreadableFile;

    JUCE_LEAK_DETECTOR(AppSettings)
};
