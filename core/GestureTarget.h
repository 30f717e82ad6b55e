#pragma once

#include <JuceHeader.h>

#include <cstdint>

class ArpPattern;
class ArpSong;
struct ArpSongData;

// What a gesture that takes time was started on: a menu left open, a slider
// drag, a value typed into a box, a cell editor, note learning. During
// playback the current pattern changes by itself (chains, trigger keys) and a
// host may restore a whole song at any moment, so a gesture never acts on
// "whatever is current when it ends": it names its pattern by id and its song
// by the version's load number when it starts, and finds them again, in the
// version its ending entry point pinned, when it ends. When the song was
// replaced by a load or the pattern has gone, it finds nothing and the
// gesture does nothing. A pattern replaced whole under its id (an undo, a row
// operation) is found again.
class GestureTarget
{
public:
    // Names nothing: every look-up finds nothing.
    GestureTarget() = default;

    // The current pattern of the version the calling thread works on.
    static GestureTarget currentPatternOf(const ArpSong& song);
    // `pattern` of that version (nullptr: the song alone).
    static GestureTarget patternOf(const ArpSong& song, const ArpPattern* pattern);
    // The song alone, for its song-wide settings.
    static GestureTarget songOf(const ArpSong& song);

    // Whether the calling thread's version is the song the gesture began in.
    bool isSameSong(const ArpSong& song) const noexcept;
    // The gesture's pattern in the calling thread's version; nullptr when
    // another song was published since, or the pattern is gone.
    ArpPattern* findPattern(const ArpSong& song) const;
    // The same, only while that pattern is also the current one.
    ArpPattern* findCurrentPattern(const ArpSong& song) const;

private:
    GestureTarget(const ArpSongData& version, const ArpPattern* pattern);
    bool namesPattern() const noexcept { return valid && patternId.isNotEmpty(); }
    ArpPattern* findIn(const ArpSongData& version) const;

    juce::String patternId;
    std::uint32_t loadNumber = 0;
    bool valid = false;
};
