#include "core/AppSettings.h"
#include "core/SelectionRead.h"

namespace
{
int indexIn(const PatternSelection::Pick& pick, const ArpPattern* pattern)
{
    for (int i = 0; i < pick.list.size(); ++i)
        if (pick.list[i] == pattern)
            return i;
    return -1;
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

PatternPlace AppSettings::currentPlace(ArpSongData& version) const noexcept
{
    PatternPlace place { &version, currentPick(version) };
    if (!place.pick.list.isEmpty())
        place.index = ArpSong::resolveIn(place.pick.list, place.pick.index);
    return place;
}

PatternPlace AppSettings::placeOf(ArpSongData& version, const GestureTarget& target) const
{
    // The gesture's pattern by id (nothing in another song), then its place
    // in the list read with the selection: the window alone publishes lists,
    // and it does not between the two.
    PatternPlace place { &version, currentPick(version) };
    if (const auto* pattern = target.findPattern(song); pattern != nullptr && &song.data() == &version)
        place.index = indexIn(place.pick, pattern);
    return place;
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

namespace
{
// An edited copy of the place's list, and the current index in it.
std::vector<ArpPattern*> listOf(const PatternPlace& place)
{
    return std::vector<ArpPattern*>(place.pick.list.begin(), place.pick.list.end());
}

int currentIndexOf(const PatternPlace& place)
{
    return ArpSong::resolveIn(place.pick.list, place.pick.index);
}

PatternPlace placeOfId(PatternPlace place, const juce::String& patternId)
{
    place.index = -1;
    for (int i = 0; i < place.pick.list.size() && place.index < 0; ++i)
        if (place.pick.list[i]->id.get() == patternId)
            place.index = i;
    return place;
}
} // namespace

bool AppSettings::duplicateCurrentPattern(bool chainAfter)
{
    return duplicatePattern(currentPlace(song.data()), chainAfter);
}

bool AppSettings::duplicatePattern(const PatternPlace& place, bool chainAfter)
{
    const auto* pattern = place.pattern();
    if (pattern == nullptr || !hasRoomForPattern(*place.version, place.pick.list.size()))
        return false;
    auto& version = *place.version;
    auto list = listOf(place);

    patternClipboard = std::make_unique<ArpPattern>(*pattern, version);

    auto* copy = new ArpPattern(*patternClipboard, version);
    copy->id.set(makeNewId(), nullptr);
    copy->chainAfterPreviousPattern = chainAfter;
    list.insert(list.begin() + place.index + 1, copy);

    publishPatternList(version, std::move(list), place.index + 1);
    return true;
}

bool AppSettings::clearPattern(const juce::String& patternId)
{
    return clearPattern(placeOfId(currentPlace(song.data()), patternId));
}

bool AppSettings::clearPattern(const PatternPlace& place)
{
    const auto* old = place.pattern();
    if (old == nullptr)
        return false;
    auto list = listOf(place);

    // Built aside: a block never plays a half-cleared pattern.
    auto* cleared = new ArpPattern(&song);
    cleared->clear(true);
    cleared->chainAfterPreviousPattern = old->chainAfterPreviousPattern.get();
    cleared->lastCC = old->lastCC.get();
    list[(size_t) place.index] = cleared;

    publishPatternList(*place.version, std::move(list), currentIndexOf(place));
    return true;
}

bool AppSettings::deletePattern(const juce::String& patternId)
{
    return deletePattern(placeOfId(currentPlace(song.data()), patternId));
}

bool AppSettings::deletePattern(const PatternPlace& place)
{
    const auto* pattern = place.pattern();
    auto list = listOf(place);
    if (list.size() < 2 || pattern == nullptr)
        return false;

    const int index = place.index;
    const int current = currentIndexOf(place);
    int next = current;
    if (current == index)
        next = juce::jmax(0, index - 1);
    else if (current > index)
        next = current - 1;

    // Its triggers select nothing from now on; cleared before the pattern
    // goes, so that no trigger key can reach a pattern on its way out.
    const auto patternId = pattern->id.get();
    for (auto* trigger : place.version->triggers.view())
        if (trigger->patternId.get().equalsIgnoreCase(patternId))
            trigger->patternId.set({}, &reclaimer);

    list.erase(list.begin() + index);
    publishPatternList(*place.version, std::move(list), next);
    return true;
}

bool AppSettings::moveCurrentPattern(bool up) { return movePattern(currentPlace(song.data()), up); }

bool AppSettings::movePattern(const PatternPlace& place, bool up)
{
    auto list = listOf(place);
    const int index = place.index;
    const int target = up ? index - 1 : index + 1;
    if (place.pattern() == nullptr || !juce::isPositiveAndBelow(target, (int) list.size()))
        return false;

    std::swap(list[(size_t) index], list[(size_t) target]);
    publishPatternList(*place.version, std::move(list), target);
    return true;
}

bool AppSettings::selectPreviousPattern()
{
    // Decided on one version's list and selected in that version.
    const ArpSong::SongScope scope(song);
    return selectPreviousPattern(currentPlace(song.data()));
}

bool AppSettings::selectPreviousPattern(const PatternPlace& place)
{
    if (place.pattern() == nullptr || place.index <= 0)
        return false;
    return setCurrentPattern(*place.version, place.index - 1);
}

bool AppSettings::selectNextPattern(const PatternPlace& place)
{
    return place.pattern() != nullptr && setCurrentPatternIfStill(*place.version, place.index + 1, place.pick);
}

void AppSettings::toggleChainOfCurrentPattern() { toggleChainOf(currentPlace(song.data())); }

void AppSettings::toggleChainOf(const PatternPlace& place)
{
    // Decided on the list the place was read from: a trigger key or a chain
    // may switch patterns at any moment.
    const auto* pattern = place.pattern();
    if (pattern == nullptr || place.index == 0)
        return; // the first pattern is never chained

    auto list = listOf(place);
    list[(size_t) place.index] = ArpPattern::makeWithChain(*pattern, !pattern->chainAfterPreviousPattern.get()).release();
    publishPatternList(*place.version, std::move(list), place.index);
}
