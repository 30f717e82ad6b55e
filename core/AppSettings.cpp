#include "core/AppSettings.h"
#include "core/StateDocument.h"
#include "core/TextNumbers.h"

#include <map>
#include <memory>
#include <optional>

#if JUCE_MAC || JUCE_LINUX || JUCE_BSD || JUCE_ANDROID || JUCE_IOS
 #define NUBRIX_POSIX_FILES 1
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#else
 #define NUBRIX_POSIX_FILES 0
#endif

//==============================================================================
namespace
{
const char* const keyCheckForUpdates = "checkForUpdates";
const char* const keyGridNumbersFromZero = "gridNumbersFromZero";
const char* const keyGridWrapping = "gridWrapping";
const char* const keyGridWrappingChained = "gridWrappingChained";
const char* const keyMiddleC = "middleC";
const char* const keySustainPedal = "sustainPedal";
const char* const keyDefaultVelocity = "defaultVelocity";
const char* const keySendCCsWhileEditing = "sendCCsWhileEditing";
const char* const keyUseNumpad = "useNumpad";
const char* const keyFocusGridOnMouseOver = "focusGridOnMouseOver";
const char* const keyMidiExportSteps = "midiExportSteps";
const char* const keyThemeName = "themeName";
const char* const keyOpenGL = "openGL";
const char* const keyDebugShowInfo = "debugShowInfo";
const char* const keyWindowWidth = "windowWidth";
const char* const keyWindowHeight = "windowHeight";

// Only the exact text "1" is on.
bool readFlag(const juce::PropertySet& p, const char* key, bool fallback)
{
    return p.getValue(key, fallback ? "1" : "0") == "1";
}

// A stored whole number (see parseWholeNumber), clamped to the range; any
// other text gives the fallback, as a missing key does.
int readInt(const juce::PropertySet& p, const char* key, int fallback, int minimum, int maximum)
{
    const auto stored = p.containsKey(key) ? parseWholeNumber(p.getValue(key)) : std::nullopt;
    return (int) juce::jlimit((juce::int64) minimum, (juce::int64) maximum, stored.value_or((juce::int64) fallback));
}

// Any integer other than 0 is on; a missing key gives the fallback.
bool readNonZero(const juce::PropertySet& p, const char* key, bool fallback)
{
    if (!p.containsKey(key))
        return fallback;
    return parseSaturatingInteger(p.getValue(key)) != 0;
}

juce::String flagText(bool value) { return value ? "1" : "0"; }

// The framework's names in the file.
const char* const fileTag = "PROPERTIES";
const char* const valueTag = "VALUE";
const char* const nameAttribute = "name";
const char* const valueAttribute = "val";

// A value the framework took for XML it stored as the element's content,
// and it reads back the content's first piece (a text or an element) in its
// single-line form. Written by our own code: the framework's writer crashes
// on some content that anyone can put into the file.
juce::String storedValue(const StateElement& e)
{
    if (!e.texts.empty() && e.texts.front().position == 0)
        return StateElement::escapeText(e.texts.front().text);
    if (!e.children.empty())
        return e.children.front()->toSingleLineText();
    return e.getStringAttribute(valueAttribute);
}

// The framework's form, written by our own code: keys and values may come
// from the file, and nothing from it goes through the framework's XML
// classes. Never a value as XML content, as the framework would store one
// that looks like XML: that would take its parser. Builds that read the file
// with the framework take the attribute alike. The same bytes as the
// framework's, but for a very long key, whose line the framework would break
// before its value.
void writeSettingsText(juce::MemoryOutputStream& text, const juce::StringPairArray& values)
{
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    if (values.size() == 0)
    {
        text << "<" << fileTag << "/>\r\n";
        return;
    }

    text << "<" << fileTag << ">\r\n";
    StateElement e;
    e.tagName = valueTag;
    for (int i = 0; i < values.size(); ++i)
    {
        e.attributes = { { nameAttribute, values.getAllKeys()[i] }, { valueAttribute, values.getAllValues()[i] } };
        text << "  " << e.toSingleLineText() << "\r\n";
    }
    text << "</" << fileTag << ">\r\n";
}

// The bytes of the file that one open found, read to its end, and whether
// the path still names that file, unchanged, once it is read.
struct OpenedFile
{
    enum class Status
    {
        read,
        missing,
        tooLarge,
        failed,
    };
    Status status = Status::failed;
    juce::MemoryBlock bytes;
    bool stillCurrent = true;
};

#if NUBRIX_POSIX_FILES
bool sameContentStamp(const struct stat& a, const struct stat& b)
{
 #if JUCE_MAC || JUCE_IOS
    const auto &ta = a.st_mtimespec, &tb = b.st_mtimespec;
 #else
    const auto &ta = a.st_mtim, &tb = b.st_mtim;
 #endif
    return a.st_size == b.st_size && ta.tv_sec == tb.tv_sec && ta.tv_nsec == tb.tv_nsec;
}

OpenedFile readOpenedFile(const juce::File& file, size_t limit)
{
    using Status = OpenedFile::Status;
    OpenedFile result;
    const auto* path = file.getFullPathName().toRawUTF8();

    // Never waits: a pipe put at the path is no settings file.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        result.status = errno == ENOENT || errno == ENOTDIR ? Status::missing : Status::failed;
        return result;
    }

    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
    {
        ::close(fd);
        return result;
    }
    if (!S_ISREG(opened.st_mode))
    {
        // A folder there is no file, as before.
        ::close(fd);
        result.status = S_ISDIR(opened.st_mode) ? Status::missing : Status::failed;
        return result;
    }

    result.status = Status::read;
    char chunk[16384];
    for (;;)
    {
        const auto count = ::read(fd, chunk, sizeof(chunk));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
        {
            result.status = Status::failed;
            break;
        }
        if (count == 0)
            break;
        if (result.bytes.getSize() + (size_t) count > limit)
        {
            result.status = Status::tooLarge;
            break;
        }
        result.bytes.append(chunk, (size_t) count);
    }

    struct stat afterRead {}, atPath {};
    result.stillCurrent = ::fstat(fd, &afterRead) == 0 && ::stat(path, &atPath) == 0
                          && atPath.st_dev == opened.st_dev && atPath.st_ino == opened.st_ino
                          && sameContentStamp(opened, afterRead) && sameContentStamp(opened, atPath);
    ::close(fd);
    return result;
}
#else
OpenedFile readOpenedFile(const juce::File& file, size_t limit)
{
    using Status = OpenedFile::Status;
    OpenedFile result;
    if (!file.existsAsFile())
    {
        result.status = Status::missing;
        return result;
    }

    const auto size = file.getSize();
    const auto time = file.getLastModificationTime();
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return result;

    // Read to the end of what was opened, never to the path's size.
    result.status = Status::read;
    char chunk[16384];
    for (;;)
    {
        const int count = in.read(chunk, (int) sizeof(chunk));
        if (count <= 0)
            break;
        if (result.bytes.getSize() + (size_t) count > limit)
        {
            result.status = Status::tooLarge;
            break;
        }
        result.bytes.append(chunk, (size_t) count);
    }
    result.stillCurrent = file.getSize() == size && file.getLastModificationTime() == time;
    return result;
}
#endif
} // namespace

// The values as this instance last read or wrote them, and whether they
// differ from the file since.
class AppSettings::OpenSettingsFile : public juce::PropertySet
{
public:
    bool changed = false;

private:
    void propertyChanged() override { changed = true; }
};

SettingsFileValues SettingsFileValues::read(const juce::PropertySet& p)
{
    const SettingsFileValues defaults;
    SettingsFileValues v;

    v.checkForUpdates = readFlag(p, keyCheckForUpdates, defaults.checkForUpdates);
    v.gridNumbersFromZero = readFlag(p, keyGridNumbersFromZero, defaults.gridNumbersFromZero);
    v.gridWrapping = readFlag(p, keyGridWrapping, defaults.gridWrapping);
    v.gridWrappingChained = readFlag(p, keyGridWrappingChained, defaults.gridWrappingChained);
    v.middleC = readInt(p, keyMiddleC, defaults.middleC, minMiddleC, maxMiddleC);
    v.defaultVelocity = readInt(p, keyDefaultVelocity, defaults.defaultVelocity, minVelocity, maxVelocity);
    v.sendCCsWhileEditing = readFlag(p, keySendCCsWhileEditing, defaults.sendCCsWhileEditing);
    v.useNumpad = readFlag(p, keyUseNumpad, defaults.useNumpad);
    v.focusGridOnMouseOver = readFlag(p, keyFocusGridOnMouseOver, defaults.focusGridOnMouseOver);
    v.midiExportSteps = readInt(p, keyMidiExportSteps, defaults.midiExportSteps, minExportSteps, maxExportSteps);
    v.windowWidth = readInt(p, keyWindowWidth, defaults.windowWidth, minWindowSize, maxWindowSize);
    v.windowHeight = readInt(p, keyWindowHeight, defaults.windowHeight, minWindowSize, maxWindowSize);
    v.themeName = p.containsKey(keyThemeName) ? p.getValue(keyThemeName) : defaults.themeName;
    v.debugShowInfo = readNonZero(p, keyDebugShowInfo, defaults.debugShowInfo);
    v.sustainPedal = readInt(p, keySustainPedal, defaults.sustainPedal, minSustainPedal, maxSustainPedal);
    v.openGL = readNonZero(p, keyOpenGL, defaults.openGL);
    return v;
}

void SettingsFileValues::write(juce::PropertySet& p) const
{
    p.setValue(keyCheckForUpdates, flagText(checkForUpdates));
    p.setValue(keyGridNumbersFromZero, flagText(gridNumbersFromZero));
    p.setValue(keyGridWrapping, flagText(gridWrapping));
    p.setValue(keyGridWrappingChained, flagText(gridWrappingChained));
    p.setValue(keyMiddleC, juce::String(middleC));
    p.setValue(keySustainPedal, juce::String(sustainPedal));
    p.setValue(keyDefaultVelocity, juce::String(defaultVelocity));
    p.setValue(keySendCCsWhileEditing, flagText(sendCCsWhileEditing));
    p.setValue(keyUseNumpad, flagText(useNumpad));
    p.setValue(keyFocusGridOnMouseOver, flagText(focusGridOnMouseOver));
    p.setValue(keyMidiExportSteps, juce::String(midiExportSteps));
    p.setValue(keyThemeName, themeName);
    p.setValue(keyOpenGL, flagText(openGL));
    p.setValue(keyDebugShowInfo, flagText(debugShowInfo));
    if (windowWidth >= 0 && windowHeight >= 0)
    {
        p.setValue(keyWindowWidth, juce::String(windowWidth));
        p.setValue(keyWindowHeight, juce::String(windowHeight));
    }
}

//==============================================================================
BaseAppSettings::BaseAppSettings() = default;
BaseAppSettings::~BaseAppSettings() = default;

bool BaseAppSettings::reload(bool onlyIfChanged)
{
    juce::ignoreUnused(onlyIfChanged);
    return false;
}

void BaseAppSettings::setTheme(const juce::String& name)
{
    themeName = name;
    lookAndFeel.applyBuiltInTheme(name);
}

//==============================================================================
std::atomic<std::int64_t> AppSettings::lastModifiedOn { 0 };
std::atomic<std::int64_t> AppSettings::settingsWriteCount { 0 };

AppSettings::AppSettings()
{
    uiMidiQueue.ensureStorageAllocated(uiMidiQueueCapacity);

    // Nothing that building the song raised may survive construction.
    for (auto& flag : refreshOptions.areaFlags)
        flag.store(false);
    refreshOptions.currentPatternChanged = false;
    refreshOptions.patternListChanged = false;
}

AppSettings::~AppSettings()
{
    // The clipboard pattern goes first, the song and the engine after it (in
    // reverse member order); retired objects go last with the reclaimer.
    patternClipboard.reset();
}

//==============================================================================
juce::PropertiesFile::Options AppSettings::makeStorageOptions(const juce::File& folderOverride)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Nubrix";
    options.filenameSuffix = "";
    options.folderName = folderOverride == juce::File() ? juce::String() : folderOverride.getFullPathName();
    options.osxLibrarySubFolder = "Application Support/Nubrix";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

void AppSettings::setStorageOptions(const juce::File& folderOverride)
{
    // Values read with the previous options must not be reused.
    closeSettingsFile();
    valuesOfUnreadableFile.reset();
    storageOptions = makeStorageOptions(folderOverride);
}

juce::File AppSettings::getSettingsFile() const
{
    return storageOptions.getDefaultFile();
}

std::int64_t AppSettings::getFileModificationMillis(const juce::File& file)
{
    if (file == juce::File())
        return 0;

#if JUCE_MAC || JUCE_IOS
    struct stat info;
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return (std::int64_t) info.st_mtimespec.tv_sec * 1000 + (std::int64_t) info.st_mtimespec.tv_nsec / 1000000;
#elif JUCE_LINUX || JUCE_BSD || JUCE_ANDROID
    struct stat info;
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;
    return (std::int64_t) info.st_mtim.tv_sec * 1000 + (std::int64_t) info.st_mtim.tv_nsec / 1000000;
#else
    if (!file.exists())
        return 0;
    return file.getLastModificationTime().toMilliseconds();
#endif
}

namespace
{
// The values of a whole settings file's bytes, added to `values` as
// readSettingsFileAs says; false, adding nothing, for bytes that are not a
// settings file this reads.
bool addSettings(const juce::MemoryBlock& bytes, juce::PropertySet& values)
{
    // Values past a value's bound are read whole (the file's size bounds
    // them) and left out below, so that one of them costs no other value.
    const auto root = ArpSong::readState(bytes.getData(), bytes.getSize(), true, true);
    if (root == nullptr || !root->hasTagName(fileTag))
        return false;

    // Gathered in a map and merged in one step: the set's own way in
    // searches every key it holds for each one, which took seconds for a
    // full file. Keys the set does not hold yet follow its own in the order
    // of their characters; a repeated key keeps its last value.
    auto merged = values.getAllProperties();
    std::map<juce::String, juce::String> read;
    std::map<juce::String, juce::String> firstSpelling; // where the set ignores case
    for (const auto& e : root->children)
    {
        if (!e->hasTagName(valueTag))
            continue;
        auto name = e->getStringAttribute(nameAttribute);
        if (name.isEmpty())
            continue;

        // What is read must be written back within the reader's bounds: a
        // key or value longer than a value can be (a value's content, made
        // a value, may be) is left out, and the next save drops it.
        auto value = storedValue(*e);
        if ((size_t) name.getNumBytesAsUTF8() > StateElement::maxValueBytes
            || (size_t) value.getNumBytesAsUTF8() > StateElement::maxValueBytes)
            continue;
        if (merged.getIgnoresCase())
            name = firstSpelling.try_emplace(name.toLowerCase(), name).first->second;
        read.insert_or_assign(std::move(name), std::move(value));
    }
    merged.addMap(read);

    // The file these values make must be one this reader takes again: the
    // escapes of the framework's form may take more bytes than the file had.
    juce::MemoryOutputStream text;
    writeSettingsText(text, merged);
    if ((juce::int64) text.getDataSize() > AppSettings::maxSettingsFileSize)
        return false;

    values.getAllProperties() = merged;
    return true;
}
} // namespace

AppSettings::FileRead AppSettings::readSettingsFileAs(const juce::File& file, juce::PropertySet& values)
{
    if (file == juce::File())
        return FileRead::missing;

    for (int attempt = 1;; ++attempt)
    {
        // Left as it is when unreadable: it may be a file the user wants back.
        auto opened = readOpenedFile(file, (size_t) maxSettingsFileSize);
        if (opened.status == OpenedFile::Status::missing)
            return FileRead::missing;

        const bool last = attempt >= settingsReadAttempts;
        if (!opened.stillCurrent && !last)
            continue; // another process's save, or a write in place: the file as it is now

        // The last try takes a whole file that was the settings file when it
        // was opened, even if it has been replaced since.
        if (opened.status == OpenedFile::Status::read && addSettings(opened.bytes, values))
            return FileRead::read;
        return opened.stillCurrent ? FileRead::unreadable : FileRead::changing;
    }
}

bool AppSettings::readSettingsFile(const juce::File& file, juce::PropertySet& values)
{
    const auto read = readSettingsFileAs(file, values);
    return read == FileRead::read || read == FileRead::missing;
}

bool AppSettings::writeSettingsFile(const juce::File& file, const juce::StringPairArray& values)
{
    if (file == juce::File() || file.isDirectory() || !file.getParentDirectory().createDirectory())
        return false;

    juce::MemoryOutputStream text;
    writeSettingsText(text, values);
    // Never a file the reader refuses: the one there stays as it is.
    if ((juce::int64) text.getDataSize() > maxSettingsFileSize)
        return false;

    // Replaced whole, never left half-written.
    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk() || !out.write(text.getData(), text.getDataSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

AppSettings::OpenSettingsFile* AppSettings::openSettingsFile()
{
    // Without storage options there is no file.
    if (storageOptions.applicationName.isEmpty())
        return nullptr;

    if (settingsFile == nullptr)
    {
        auto file = std::make_unique<OpenSettingsFile>();
        // A save replaces a file that cannot be read, as the framework did
        // after reading it as empty. One that kept changing while it was
        // read is another process's, saving: left to it.
        const auto read = readSettingsFileAs(getSettingsFile(), *file);
        if (read == FileRead::changing)
            return nullptr;

        if (read == FileRead::read && valuesOfUnreadableFile.has_value())
        {
            // The fields hold the defaults that an unreadable file gave, and
            // the file holds settings now: the fields changed since go over
            // them, the others take the file's values.
            juce::PropertySet given, current, merged(*file);
            valuesOfUnreadableFile->write(given);
            collectSettings().write(current);
            const auto& changed = current.getAllProperties();
            for (int i = 0; i < changed.size(); ++i)
            {
                const auto& key = changed.getAllKeys()[i];
                if (!given.containsKey(key) || given.getValue(key) != changed.getAllValues()[i])
                    merged.setValue(key, changed.getAllValues()[i]);
            }
            applySettings(SettingsFileValues::read(merged));
            // The window applies what the fields took at its next poll.
            settingsFileWriteCount = -1;
        }
        valuesOfUnreadableFile.reset();
        settingsFile = std::move(file);
    }
    return settingsFile.get();
}

void AppSettings::closeSettingsFile()
{
    // Whatever was not written is superseded by the file: every close here
    // comes with a full read.
    settingsFile.reset();
}

bool AppSettings::reload(bool onlyIfChanged)
{
    if (storageOptions.applicationName.isEmpty())
        return false;

    if (onlyIfChanged && lastModifiedOn.load() == settingsFileTime
        && settingsWriteCount.load() == settingsFileWriteCount)
        return false;

    const auto writeCount = settingsWriteCount.load();

    // Read afresh from disk into an empty set: keys that the file no longer
    // holds (or a file that no longer parses) must give the defaults, not the
    // values an open file object still remembers.
    closeSettingsFile();
    juce::PropertySet values;
    const auto read = readSettingsFileAs(getSettingsFile(), values);

    // Another process saving during every try: the fields keep what they
    // hold, and the next poll reads again.
    if (read == FileRead::changing)
    {
        settingsFileWriteCount = -1;
        return false;
    }

    // Only a missing or unreadable file gives the defaults; a save keeps
    // them from going over a file that reads by then (openSettingsFile).
    const auto fileValues = SettingsFileValues::read(values);
    applySettings(fileValues);
    valuesOfUnreadableFile.reset();
    if (read == FileRead::unreadable)
        valuesOfUnreadableFile = fileValues;
    settingsFileWriteCount = writeCount;

    const auto fileTime = getFileModificationMillis(getSettingsFile());
    settingsFileTime = fileTime;
    lastModifiedOn.store(fileTime);
    return true;
}

void AppSettings::save()
{
    auto* file = openSettingsFile();
    if (file == nullptr)
        return;

    collectSettings().write(*file);

    const bool wrote = file->changed && writeSettingsFile(getSettingsFile(), file->getAllProperties());

    // Two writes within the file system's time resolution can leave the same
    // modification time; the write count tells the other instances anyway.
    if (wrote)
    {
        file->changed = false;
        settingsWriteCount.fetch_add(1);
    }

    lastModifiedOn.store(getFileModificationMillis(getSettingsFile()));
}

SettingsFileValues AppSettings::collectSettings() const
{
    SettingsFileValues v;
    v.checkForUpdates = checkForUpdates;
    v.gridNumbersFromZero = gridNumbersFromZero;
    v.gridWrapping = gridWrapping;
    v.gridWrappingChained = gridWrappingChained;
    v.middleC = middleC;
    v.sustainPedal = sustainPedal;
    v.defaultVelocity = defaultVelocity;
    v.sendCCsWhileEditing = sendCCsWhileEditing;
    v.useNumpad = useNumpad;
    v.focusGridOnMouseOver = focusGridOnMouseOver;
    v.midiExportSteps = midiExportSteps;
    v.themeName = themeName;
    v.openGL = openGL;
    v.debugShowInfo = debugShowInfo;
    v.windowWidth = windowWidth;
    v.windowHeight = windowHeight;
    return v;
}

void AppSettings::applySettings(const SettingsFileValues& v)
{
    checkForUpdates = v.checkForUpdates;
    gridNumbersFromZero = v.gridNumbersFromZero;
    gridWrapping = v.gridWrapping;
    gridWrappingChained = v.gridWrappingChained;
    middleC = v.middleC;
    defaultVelocity = v.defaultVelocity;
    sendCCsWhileEditing = v.sendCCsWhileEditing;
    useNumpad = v.useNumpad;
    focusGridOnMouseOver = v.focusGridOnMouseOver;
    midiExportSteps = v.midiExportSteps;
    windowWidth = v.windowWidth;
    windowHeight = v.windowHeight;
    themeName = v.themeName;
    debugShowInfo = v.debugShowInfo;
    sustainPedal = v.sustainPedal;
    openGL = v.openGL;
}

//==============================================================================
bool AppSettings::setCurrentPattern(int index) { return setCurrentPattern(song.data(), index); }

bool AppSettings::setCurrentPattern(const ArpSongData& version, int index)
{
    if (index < 0)
        return false;
    // The index is meant for the list published now. One the window replaced
    // between our read and the selection is refused, and the index goes to
    // the list that replaced it; never waits (the window publishes a list
    // per command).
    using Result = PatternSelection::SetResult;
    for (int attempt = 0; attempt < maxSelectionAttempts; ++attempt)
    {
        const auto pick = currentPick(version);
        const auto result = engine.currentPattern.setFor(version.loadNumber, pick.list.stamp(), index);
        if (result != Result::staleList)
            return announceIf(result == Result::selected);
    }
    return false;
}

bool AppSettings::setCurrentPatternIfStill(const ArpSongData& version, int index, const PatternSelection::Pick& seen)
{
    return announceIf(index >= 0
                      && engine.currentPattern.setIfStill(seen.word, version.loadNumber, seen.list.stamp(), index));
}

bool AppSettings::announceIf(bool selected)
{
    if (selected)
        announcePatternChange(engine.uiRefresh);
    return selected;
}

void AppSettings::announcePatternChange(bool refreshWindow)
{
    if (onPatternChanged)
        onPatternChanged();

    if (refreshWindow)
    {
        refreshOptions.raiseAll();
        refreshOptions.currentPatternChanged = true;
    }
}

int AppSettings::getCurrentPatternIndex() const { return song.getCurrentPatternIndex(); }

bool AppSettings::hasRoomForPattern(const ArpSongData& version, int patterns) noexcept
{
    return patterns < ArpSong::maxWindowPatterns(version.triggers.size());
}

bool AppSettings::addPattern(bool afterCurrent, bool unused)
{
    juce::ignoreUnused(unused);
    return addPatternTo(song.data(), afterCurrent);
}

bool AppSettings::addPatternTo(ArpSongData& version, bool afterCurrent)
{
    // One song version throughout: a restore on another thread may publish
    // a new one meanwhile, and the edit then lands in the old one.
    const auto pick = currentPick(version);
    if (!hasRoomForPattern(version, pick.list.size()))
        return false;

    // Complete before it enters the list: the audio thread may see it at once.
    auto* pattern = new ArpPattern(&song);
    pattern->clearUnpublished(true);

    std::vector<ArpPattern*> list(pick.list.begin(), pick.list.end());
    const int count = (int) list.size();
    const int current = ArpSong::resolveIn(pick.list, pick.index);
    const int position = afterCurrent ? juce::jmin(count, current + 1) : count;
    list.insert(list.begin() + position, pattern);

    publishPatternList(version, std::move(list), position);
    return true;
}

void AppSettings::copyCurrentPattern()
{
    const Reclaimer::ReadScope scope(reclaimer);
    auto& version = song.data();
    if (auto* current = song.currentPatternIn(version))
        copyPattern(*current, version);
}

void AppSettings::copyPattern(const ArpPattern& pattern, ArpSongData& version)
{
    patternClipboard = std::make_unique<ArpPattern>(pattern, version);
}

void AppSettings::pasteCurrentPattern()
{
    if (patternClipboard == nullptr)
        return;
    // One version and one read of the index, as every pattern command.
    pastePattern(currentPlace(song.data()));
}

void AppSettings::pastePattern(const PatternPlace& place)
{
    if (patternClipboard == nullptr || place.pattern() == nullptr)
        return;

    auto& version = *place.version;
    std::vector<ArpPattern*> list(place.pick.list.begin(), place.pick.list.end());
    auto* copy = new ArpPattern(*patternClipboard, version);
    copy->id.set(makeNewId(), nullptr);
    copy->chainAfterPreviousPattern = false;
    list[(size_t) place.index] = copy;

    // Another pattern at the same index is no selection, yet the host must
    // show the new pattern's settings: the publication tells it.
    publishPatternList(version, std::move(list), place.index);
}

//==============================================================================
void AppSettings::queueUiMidi(const juce::MidiMessage& message)
{
    const juce::SpinLock::ScopedLockType sl(engine.queueLock);

    // Never grow past the reserved storage: the audio thread reads it.
    if (uiMidiQueue.size() >= uiMidiQueueCapacity)
        uiMidiQueue.remove(0);

    uiMidiQueue.add(message);
    uiMidiQueued.store(true, std::memory_order_release);
}
