/*
 * Makes gesture targets from the song version the calling thread sees, keeping only a pattern id
 * (empty for the song alone) and that version's load number. Later look-ups check the load number
 * first and then search the version's patterns by id. As a result, a target holds no pointer into
 * any version.
 */
#include "core/GestureTarget.h"

#include "core/ArpSong.h"

// A null pattern leaves the id empty, so namesPattern is false and every pattern look-up fails.
// valid is still set, so isSameSong works for song-only targets.
GestureTarget::GestureTarget(const ArpSongData& version, const ArpPattern* pattern)
    : patternId(pattern != nullptr ? pattern->id.get() : juce::String()), loadNumber(version.loadNumber), valid(true)
{
}

GestureTarget GestureTarget::currentPatternOf(const ArpSong& song)
{
    auto& version = song.data();
    return GestureTarget(version, song.currentPatternIn(version));
}

GestureTarget GestureTarget::patternOf(const ArpSong& song, const ArpPattern* pattern)
{
    return GestureTarget(song.data(), pattern);
}

GestureTarget GestureTarget::songOf(const ArpSong& song) { return GestureTarget(song.data(), nullptr); }

bool GestureTarget::isSameSong(const ArpSong& song) const noexcept
{
    return valid && song.data().loadNumber == loadNumber;
}

ArpPattern* GestureTarget::findPattern(const ArpSong& song) const { return findIn(song.data()); }

ArpPattern* GestureTarget::findIn(const ArpSongData& version) const
{
    // A default-built target fails here through valid being false. So does one whose song was
    // replaced by a load, because its load number differs.
    if (!namesPattern() || version.loadNumber != loadNumber)
        return nullptr;
    for (auto* pattern : version.patterns.view())
        if (pattern->id.get() == patternId)
            return pattern;
    return nullptr;
}

ArpPattern* GestureTarget::findCurrentPattern(const ArpSong& song) const
{
    // One version for both look-ups.
    const auto& version = song.data();
    auto* pattern = findIn(version);
    // Both pointers come from the same version, so an equal address means the named pattern is
    // also that version's current one.
    return pattern != nullptr && pattern == song.currentPatternIn(version) ? pattern : nullptr;
}
