#include "core/AppSettings.h"
#include "core/SelectionRead.h"

namespace
{
std::vector<ArpPattern*> copyOfList(const PatternSelection::Pick& pick)
{
    return std::vector<ArpPattern*>(pick.list.begin(), pick.list.end());
}

int indexOfId(const std::vector<ArpPattern*>& list, const juce::String& patternId)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->id.get() == patternId)
            return (int) i;
    return -1;
}

// The current index as everyone resolves it, in this list.
int resolve(const std::vector<ArpPattern*>& list, int index)
{
    return juce::isPositiveAndBelow(index, (int) list.size()) ? index : 0;
}
} // namespace

PatternSelection::Pick AppSettings::currentPick(const ArpSongData& version) const noexcept
{
    // As the engine reads it, so that the engine's test pauses reach every
    // reader.
    PatternSelection::Pick pick;
    engine.readSelection(version, nullptr, pick);
    return pick;
}

void AppSettings::publishPatternList(ArpSongData& version, std::vector<ArpPattern*> list, int selectIndex,
                                     bool announceSameIndex)
{
    // The first pattern is never chained: an unchained copy takes its place
    // in the same publication. Whoever holds the old one (a block, the
    // pattern grid within a command) keeps it alive until it lets go.
    if (!list.empty() && list.front()->chainAfterPreviousPattern.get())
        list.front() = ArpPattern::makeWithChain(*list.front(), false).release();

    const auto before = currentPick(version);
    const int beforeIndex = ArpSong::resolveIn(before.list, before.index);
    const auto* previous = ArpSong::patternOrFirst(before.list, beforeIndex);
    const auto previousId = previous != nullptr ? previous->id.get() : juce::String();

    // The list carries its selection: from its store on, every reader that
    // finds it pairs it with that index until the word names it too. Then
    // the word moves on to it, so a block's choice made on the old list (a
    // chain, a trigger key) no longer lands. A song that a restore published
    // meanwhile keeps its own selection.
    const auto stamp = version.patterns.setAll(std::move(list), &reclaimer, selectIndex);
    song.pauseAtPublication(ArpSong::PublicationPoint::patternList);
    engine.currentPattern.moveOnTo(version.loadNumber, stamp);

    const auto now = currentPick(version);
    const int nowIndex = ArpSong::resolveIn(now.list, now.index);
    const auto* current = ArpSong::patternOrFirst(now.list, nowIndex);
    if (nowIndex != beforeIndex)
        announcePatternChange(engine.uiRefresh);
    // Another pattern at the same index is no selection, yet the host must
    // show its settings.
    else if (announceSameIndex && current != nullptr && current->id.get() != previousId && onPatternChanged)
        onPatternChanged();
}

void AppSettings::duplicateCurrentPattern(bool chainAfter)
{
    auto& version = song.data();
    const auto pick = currentPick(version);
    auto list = copyOfList(pick);
    if (list.empty())
        return;
    const int index = resolve(list, pick.index);

    patternClipboard = std::make_unique<ArpPattern>(*list[(size_t) index], version);

    auto* copy = new ArpPattern(*patternClipboard, version);
    copy->id.set(makeNewId(), nullptr);
    copy->chainAfterPreviousPattern = chainAfter;
    list.insert(list.begin() + index + 1, copy);

    publishPatternList(version, std::move(list), index + 1);
}

bool AppSettings::clearPattern(const juce::String& patternId)
{
    auto& version = song.data();
    const auto pick = currentPick(version);
    auto list = copyOfList(pick);
    const int index = indexOfId(list, patternId);
    if (index < 0)
        return false;

    // Built aside: a block never plays a half-cleared pattern.
    const auto* old = list[(size_t) index];
    auto* cleared = new ArpPattern(&song);
    cleared->clear(true);
    cleared->chainAfterPreviousPattern = old->chainAfterPreviousPattern.get();
    cleared->lastCC = old->lastCC.get();
    list[(size_t) index] = cleared;

    const int current = resolve(list, pick.index);
    publishPatternList(version, std::move(list), current);
    return true;
}

bool AppSettings::deletePattern(const juce::String& patternId)
{
    auto& version = song.data();
    const auto pick = currentPick(version);
    auto list = copyOfList(pick);
    const int index = indexOfId(list, patternId);
    if (list.size() < 2 || index < 0)
        return false;

    const int current = resolve(list, pick.index);
    int next = current;
    if (current == index)
        next = juce::jmax(0, index - 1);
    else if (current > index)
        next = current - 1;

    // Its triggers select nothing from now on; cleared before the pattern
    // goes, so that no trigger key can reach a pattern on its way out.
    for (auto* trigger : version.triggers.view())
        if (trigger->patternId.get().equalsIgnoreCase(patternId))
            trigger->patternId.set({}, &reclaimer);

    list.erase(list.begin() + index);
    publishPatternList(version, std::move(list), next);
    return true;
}

bool AppSettings::moveCurrentPattern(bool up)
{
    auto& version = song.data();
    const auto pick = currentPick(version);
    auto list = copyOfList(pick);
    const int index = resolve(list, pick.index);
    const int target = up ? index - 1 : index + 1;
    if (!juce::isPositiveAndBelow(target, (int) list.size()))
        return false;

    std::swap(list[(size_t) index], list[(size_t) target]);
    publishPatternList(version, std::move(list), target);
    return true;
}

bool AppSettings::selectPreviousPattern()
{
    // Decided on one version's list and selected in that version.
    const ArpSong::SongScope scope(song);
    const auto& version = song.data();
    const int index = song.currentPatternIndexIn(version);
    if (index <= 0)
        return false;
    setCurrentPattern(version, index - 1);
    return true;
}

void AppSettings::toggleChainOfCurrentPattern()
{
    auto& version = song.data();
    const auto pick = currentPick(version);
    auto list = copyOfList(pick);
    // Read once and checked against the list it indexes: a trigger key or a
    // chain may switch patterns at any moment.
    const int index = resolve(list, pick.index);
    if (index == 0)
        return; // the first pattern is never chained

    const auto* pattern = list[(size_t) index];
    list[(size_t) index] = ArpPattern::makeWithChain(*pattern, !pattern->chainAfterPreviousPattern.get()).release();
    publishPatternList(version, std::move(list), index);
}
