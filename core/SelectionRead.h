#pragma once

// The one resolution of the current pattern, in line: a block runs it once
// at its start (see PatternSelection).

#include "core/ArpEngine.h"
#include "core/ArpSong.h"

template <typename Between>
bool PatternSelection::pickIn(const ArpSongData& version, const void* heldList, Pick& pick,
                              Between&& between) const noexcept
{
    // The word first: a list published after the word was written is at
    // least the one the word names, so the pair resolves (indexIn).
    pick.word = read();
    between(LookupPoint::selectionRead);
    pick.list = version.patterns.view();
    if (heldList != nullptr && pick.list.identity() != heldList)
        return false;
    between(LookupPoint::listRead);
    pick.index = indexIn(pick.word, version.loadNumber, pick.list.stamp());
    return true;
}

NUBRIX_STEP bool ArpEngine::readSelection(const ArpSongData& song, const void* heldList,
                                          SelectionPick& pick) const noexcept
{
    if (!currentPattern.pickIn(song, heldList, pick, [this](LookupPoint point) { pauseAt(point); }))
        return false;
    // The offline engine has an index of its own.
    if (offline)
        pick.index = PatternSelection::indexOf(pick.word);
    return true;
}
