#include "ui/editor/MidiExport.h"

#include "core/AppSettings.h"
#include "core/ArpEngine.h"
#include "core/ArpSong.h"

#include <climits>
#include <cmath>
#include <map>
#include <utility>

#if !JUCE_WINDOWS
 #include <cerrno>
 #include <cstring>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace MidiExport
{
namespace
{
constexpr int engineTicksPerStep = 100;

bool isNoteOff(const juce::MidiMessage& m) noexcept { return m.isNoteOff(true); }
bool isNoteOn(const juce::MidiMessage& m) noexcept { return m.isNoteOn(false); }

// Speeds the song cannot play at count as normal speed.
double usableSpeed(double speed) noexcept { return std::isfinite(speed) && speed > 0.0 ? speed : 1.0; }

// Where a record lies in the file. By step and tick at normal speed, or by
// the time the engine stamped on it; a note-off that the engine sent on
// stopping carries no time (0) and is placed by its step and tick instead,
// so that it never comes before its note-on.
double recordTime(const MidiMessageEx& e, bool byStepAndTick, double speed) noexcept
{
    if (byStepAndTick)
        return timeOfPosition(e.step, e.tick, 1.0);
    if (e.time <= 0.0 && isNoteOff(e.message))
        return timeOfPosition(e.step, e.tick, speed);
    return juce::jmax(0.0, e.time);
}

void addAt(juce::MidiMessageSequence& track, const juce::MidiMessage& m, double time)
{
    track.addEvent(m.withTimeStamp(time));
}

// Source 1: the recorded performance as it was sent. A note still sounding
// when the copy was taken ends where the engine would have ended it.
void addRecorded(juce::MidiMessageSequence& track, const AppSettings& settings, const LiveState& live)
{
    const bool byStepAndTick = settings.adjustExportToBpm;
    const double speed = usableSpeed((double) (float) settings.song.speed);

    std::map<std::int64_t, int> open; // pair id -> note-ons without their note-off yet
    for (const auto& e : live.recorded)
    {
        addAt(track, e.message, recordTime(e, byStepAndTick, speed));
        if (e.id == 0)
            continue;
        if (isNoteOn(e.message))
            ++open[e.id];
        else if (isNoteOff(e.message) && open.count(e.id) != 0 && --open[e.id] == 0)
            open.erase(e.id);
    }

    for (const auto& e : live.recorded)
    {
        if (!isNoteOn(e.message) || open.count(e.id) == 0 || e.noteOffStep < 0)
            continue;
        open.erase(e.id);
        MidiMessageEx off(juce::MidiMessage::noteOff(e.message.getChannel(), e.message.getNoteNumber(), (juce::uint8) 0));
        off.step = e.noteOffStep;
        off.tick = e.noteOffTick;
        addAt(track, off.message, recordTime(off, byStepAndTick, speed));
    }
}

// Source 3: each last pressed note from the start to the end of the export.
void addLongNotes(juce::MidiMessageSequence& track, const ArpPattern& current, const LiveState& live, int lengthSteps)
{
    const bool staggered = current.getEffectiveNotePriority() == (int) NotePriority::orderPressed;
    const double end = (double) lengthSteps * ticksPerStep;
    int tick = 0;
    for (const int note : live.lastPressed)
    {
        if (note < 0 || note > 127)
            continue;
        addAt(track, juce::MidiMessage::noteOn(1, note, (juce::uint8) 127), tick);
        addAt(track, juce::MidiMessage::noteOff(1, note, (juce::uint8) 127), end);
        if (staggered)
            ++tick;
    }
}

// Source 2: a private engine plays the chain with the last pressed notes,
// one step per call as for a stopped host, until every row of the export
// length has fired and every note it started has ended.
void addChain(juce::MidiMessageSequence& track, AppSettings& settings, const Chain& chain, const LiveState& live,
              int lengthSteps)
{
    auto& song = settings.song;
    const double bpm = song.bpm;
    const double speed = (double) (float) song.speed;
    if (!std::isfinite(bpm) || bpm <= 0.0 || !std::isfinite(speed) || speed <= 0.0)
        return;

    const double blockSamples = renderSampleRate / (speed * bpm / 60.0) * 0.25;
    if (!(blockSamples >= 1.0 && blockSamples < (double) INT_MAX))
        return;
    const int blockSize = (int) blockSamples;

    ArpEngine engine(&settings, true);
    engine.currentPattern = chain.start;
    engine.setHeldNotesFromArray(live.lastPressed);

    int tail = 0;
    if (const auto* last = song.getPatternOrFirst(chain.last))
        tail = tailSteps(*last);
    const int plannedCalls = lengthSteps + tail + 1;
    // Enough for the start wait and the longest note on top of the plan.
    const double waitSteps = juce::jmax(0, (int) song.offlineDelaySteps) / 100.0 * speed;
    const int maxCalls = plannedCalls + (int) std::ceil(waitSteps) + ArpRow::maxGate / engineTicksPerStep + 4;

    juce::AudioPlayHead::PositionInfo tempoOnly;
    tempoOnly.setBpm(bpm);
    const juce::Optional<juce::AudioPlayHead::PositionInfo> position(tempoOnly);
    juce::Array<MidiMessageEx> events;
    events.ensureStorageAllocated(ArpEngine::eventsCapacity);

    auto run = [&](int samples) {
        events.clearQuick();
        engine.update(position, renderSampleRate, samples, events);
        for (const auto& e : events)
            addAt(track, e.message, recordTime(e, false, speed));
    };

    auto anyNotePending = [&engine] {
        for (const auto& pending : engine.pendingMessages)
            if (isNoteOff(pending.message))
                return true;
        return false;
    };

    bool firing = true;
    for (int calls = 0; calls < maxCalls; ++calls)
    {
        const bool clockRunning = engine.blockCounter != INT_MIN && engine.samplesPerStep > 0.0;
        if (firing && clockRunning)
        {
            // Rows stop firing exactly where step L begins, wherever the
            // start wait put the block boundaries: the block that reaches it
            // is split there.
            const double nextStart = (double) engine.sampleCounter / engine.samplesPerStep;
            const double samplesToEnd = ((double) lengthSteps - nextStart) * engine.samplesPerStep;
            if (samplesToEnd < (double) blockSize)
            {
                if (samplesToEnd >= 1.0)
                    run((int) samplesToEnd);
                engine.rowFiringEnabled = false;
                firing = false;
            }
        }
        else if (firing && calls >= lengthSteps)
        {
            // A clock that never started plays no row anyway.
            engine.rowFiringEnabled = false;
            firing = false;
        }

        if (calls >= plannedCalls && !firing && !anyNotePending())
            break;
        run(blockSize);
    }
}

// Ends every note the track leaves open, at the track's end.
void closeOpenNotes(juce::MidiMessageSequence& track)
{
    std::map<std::pair<int, int>, int> open; // (channel, note) -> count
    double end = 0.0;
    for (const auto* holder : track)
    {
        const auto& m = holder->message;
        end = juce::jmax(end, m.getTimeStamp());
        const auto key = std::make_pair(m.getChannel(), m.getNoteNumber());
        if (isNoteOn(m))
            ++open[key];
        else if (isNoteOff(m) && open[key] > 0)
            --open[key];
    }

    for (const auto& [key, count] : open)
        for (int i = 0; i < count; ++i)
            addAt(track, juce::MidiMessage::noteOff(key.first, key.second, (juce::uint8) 0), end);
}

juce::String menuNotesText(const AppSettings& settings) { return settings.engine.getLastNotesDisplay(false); }
} // namespace

//==============================================================================
Chain findChain(const ArpSong& song, int currentPatternIndex)
{
    // One list throughout: its chains are its own.
    const auto list = song.patterns.view();
    Chain chain;
    chain.current = ArpSong::resolveIn(list, currentPatternIndex);
    chain.start = ArpSong::chainStartIn(list, chain.current);
    chain.last = chain.start + ArpSong::chainedCountIn(list, chain.start);
    for (int i = chain.start; i <= chain.last && list.contains(i); ++i)
        chain.lengthSteps += juce::jmax(0, list[i]->steps.get());
    return chain;
}

int exportLength(int chainLengthSteps, int exportSteps) noexcept { return juce::jmax(chainLengthSteps, exportSteps); }

int tailSteps(const ArpPattern& pattern)
{
    const int steps = juce::jlimit(0, ArpPattern::numRows, pattern.steps.get());
    const int adjust = pattern.getEffectiveGateAdjust();
    int reach = 0;
    for (int r = 0; r < steps; ++r)
    {
        const int gate = pattern.rows[(size_t) r].getGate();
        // The engine's length of a row struck once.
        const int length = adjust == 100 ? gate : juce::jmax(1, (100 - adjust) * gate / 100);
        const int extra = length < engineTicksPerStep ? 0 : length / engineTicksPerStep + 1;
        reach = juce::jmax(reach, r + extra);
    }
    return juce::jmax(0, reach - pattern.steps.get());
}

double timeOfPosition(std::int64_t step, int tick, double speed) noexcept
{
    // Whole engine ticks times 12/10, divided by the speed, cut to a whole
    // number: exact for the song's speeds (0.5, 1 and 2).
    const auto t = step * engineTicksPerStep + tick;
    if (t <= 0)
        return 0.0;
    return std::trunc((double) (t * 12) / (10.0 * usableSpeed(speed)));
}

LiveState copyLiveState(const AppSettings& settings)
{
    LiveState live;
    live.currentPattern = settings.song.currentPatternIndexIn(settings.song.data());
    live.recorded = settings.engine.getRecordedMessagesCopy();
    live.lastPressed = settings.engine.getLastPressedNotesCopy();
    return live;
}

juce::MidiMessageSequence buildSequence(AppSettings& settings, const LiveState& live)
{
    // One song version for the chain and every block the private engine
    // plays: a restore may publish another song meanwhile.
    const ArpSong::SongScope scope(settings.song);
    juce::MidiMessageSequence track;
    const auto chain = findChain(settings.song, live.currentPattern);
    const auto* current = settings.song.getPatternOrFirst(chain.current);
    if (current == nullptr)
        return track;

    addAt(track, juce::MidiMessage::textMetaEvent(3, current->name.get()), 0.0);
    const int length = exportLength(chain.lengthSteps, settings.midiExportSteps);

    switch (static_cast<Source>(settings.midiExportType.get()))
    {
        case Source::recordedNotes: addRecorded(track, settings, live); break;
        case Source::patternNotes:
            if (!live.lastPressed.isEmpty())
                addChain(track, settings, chain, live, length);
            break;
        case Source::lastInputNotes: addLongNotes(track, *current, live, length); break;
        default: break;
    }

    closeOpenNotes(track);
    return track;
}

juce::MemoryBlock writeMidiFile(const juce::MidiMessageSequence& track)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarter);
    file.addTrack(track);

    juce::MemoryOutputStream out;
    file.writeTo(out, 1);
    return out.getMemoryBlock();
}

juce::MemoryBlock buildFile(AppSettings& settings)
{
    const ArpSong::SongScope scope(settings.song);
    return writeMidiFile(buildSequence(settings, copyLiveState(settings)));
}

//==============================================================================
// Writing

juce::File defaultFolder()
{
    const auto temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
#if JUCE_WINDOWS
    return temp.getChildFile("Nubrix"); // the temporary folder is the user's own
#else
    return temp.getChildFile("Nubrix-" + juce::String((int) geteuid()));
#endif
}

WriteResult writeFile(const juce::MemoryBlock& bytes, const juce::File& folder)
{
    WriteResult result;
    result.file = folder.getChildFile(fileName);

#if JUCE_WINDOWS
    if (!folder.createDirectory())
        return { result.file, "The folder " + folder.getFullPathName() + " could not be made." };
    juce::FileOutputStream out(result.file, 16384);
    if (!out.openedOk() || !out.setPosition(0) || !out.truncate().wasOk() || !out.write(bytes.getData(), bytes.getSize()))
        return { result.file, "The file " + result.file.getFullPathName() + " could not be written." };
    out.flush();
    if (out.getStatus().failed())
        result.error = "The file " + result.file.getFullPathName() + " could not be written.";
    return result;
#else
    auto fail = [&result](const juce::String& what) {
        result.error = what + " (" + juce::String(std::strerror(errno)) + ")";
        return result;
    };
    auto refuse = [&result](const juce::String& what) {
        result.error = what;
        return result;
    };

    const auto folderPath = folder.getFullPathName();
    if (::mkdir(folderPath.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        return fail("The folder " + folderPath + " could not be made");

    // The folder and the file are opened without following a link in their
    // place and checked on the open handles, so nothing can be swapped in
    // between the check and the write.
    const int dir = ::open(folderPath.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return errno == ELOOP || errno == ENOTDIR ? refuse("The folder " + folderPath + " is not a folder of its own")
                                                  : fail("The folder " + folderPath + " could not be opened");

    struct stat info {};
    if (::fstat(dir, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close(dir);
        return refuse("The folder " + folderPath + " does not belong to you");
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(dir, 0700) != 0)
    {
        ::close(dir);
        return fail("The folder " + folderPath + " could not be made private");
    }

    // Non-blocking: a pipe in the file's place fails instead of waiting.
    const int fd = ::openat(dir, fileName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    ::close(dir);
    const auto path = result.file.getFullPathName();
    if (fd < 0)
        return errno == ELOOP || errno == ENXIO ? refuse("The file " + path + " is not a plain file")
                                                : fail("The file " + path + " could not be opened");

    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    {
        ::close(fd);
        return refuse("The file " + path + " is not a plain file of yours");
    }

    bool written = ::ftruncate(fd, 0) == 0;
    const auto* data = static_cast<const char*>(bytes.getData());
    size_t done = 0;
    while (written && done < bytes.getSize())
    {
        const auto n = ::write(fd, data + done, bytes.getSize() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            done += (size_t) n;
    }
    if (!written)
    {
        const int writeError = errno;
        ::close(fd);
        errno = writeError;
        return fail("The file " + path + " could not be written");
    }
    if (::close(fd) != 0)
        return fail("The file " + path + " could not be written");
    return result;
#endif
}

WriteResult exportToFile(AppSettings& settings, const juce::File& folder)
{
    return writeFile(buildFile(settings), folder);
}

//==============================================================================
// The menu

std::int64_t recordedLength(const juce::Array<MidiMessageEx>& recorded) noexcept
{
    std::int64_t largest = 0;
    for (const auto& e : recorded)
        largest = juce::jmax(largest, e.step);
    return largest;
}

juce::Array<MenuItem> menuItems(const AppSettings& settings, const LiveState& live)
{
    const int source = settings.midiExportType;
    const int steps = settings.midiExportSteps;
    const bool recorded = source == (int) Source::recordedNotes;
    const auto n = recordedLength(live.recorded);
    const auto notes = menuNotesText(settings);

    juce::Array<MenuItem> items;
    items.add({ "Export: Just played note performance (" + juce::String(n) + " step" + (n == 1 ? "" : "s") + ")",
                "RecordedNotes", true, recorded });
    items.add({ "Export: Pattern with last pressed input note(s) " + notes, "PatternNotes", true,
                source == (int) Source::patternNotes });
    items.add({ "Export: Last pressed long input note(s) " + notes, "LastInputNotes", true,
                source == (int) Source::lastInputNotes });
    items.add({ "Adjust note sequence to BPM normal speed (i.e. if played slower)", "AdjustBPM", recorded,
                (bool) settings.adjustExportToBpm, true });
    items.add({ recorded ? "Length: per played" : "Length: per pattern steps", "PerSteps", true, steps == 0, true });
    for (const int length : { 16, 32, 64 })
        items.add({ "Length: " + juce::String(length) + " steps", juce::String(length), !recorded, steps == length });
    return items;
}

void applyMenuChoice(AppSettings& settings, const juce::String& tag)
{
    if (tag == "RecordedNotes")
    {
        settings.midiExportType = (int) Source::recordedNotes;
        settings.midiExportSteps = 0;
    }
    else if (tag == "PatternNotes")
        settings.midiExportType = (int) Source::patternNotes;
    else if (tag == "LastInputNotes")
        settings.midiExportType = (int) Source::lastInputNotes;
    else if (tag == "AdjustBPM")
        settings.adjustExportToBpm = !(bool) settings.adjustExportToBpm;
    else if (tag == "PerSteps")
        settings.midiExportSteps = 0;
    else if (tag == "16" || tag == "32" || tag == "64")
        settings.midiExportSteps = tag.getIntValue();

    settings.save();
}
} // namespace MidiExport
