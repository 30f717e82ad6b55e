#include "core/PlayHeadTracker.h"

#include <cmath>

namespace
{
// Quarter notes per bar from the time signature (4/4 when there is none or it
// makes no sense).
double quartersPerBar(const juce::AudioPlayHead::PositionInfo& p)
{
    if (const auto sig = p.getTimeSignature())
        if (sig->numerator > 0 && sig->denominator > 0)
            return sig->numerator * 4.0 / sig->denominator;
    return 4.0;
}

bool isUsable(double value) { return std::isfinite(value); }
} // namespace

void PlayHeadTracker::reset()
{
    positions[lastIndex] = {};
}

void PlayHeadTracker::fillGaps(juce::Optional<Position>& position) const
{
    if (!position.hasValue())
    {
        position = expectedNext();
        return;
    }

    // Where we expected to be, when that still agrees with the host.
    const auto expected = expectedNext();
    const bool continuing = expected.hasValue() && expected->getIsPlaying() && position->getIsPlaying()
                            && expected->getPpqPosition().hasValue();

    if (const auto bar = position->getBarCount())
    {
        const double barLength = quartersPerBar(*position);
        double ppq = (double) *bar * barLength;
        if (const auto barStart = position->getPpqPositionOfLastBarStart(); barStart && isUsable(*barStart))
            ppq = *barStart;

        // The host names the bar only; inside that bar our own count is the
        // better guess.
        if (continuing)
        {
            const double guess = *expected->getPpqPosition();
            if (guess >= ppq - 1.0e-6 && guess < ppq + barLength)
                ppq = guess;
        }
        position->setPpqPosition(ppq);
    }
    else if (continuing)
    {
        position->setPpqPosition(expected->getPpqPosition());
    }
}

juce::Optional<PlayHeadTracker::Position> PlayHeadTracker::expectedNext() const
{
    // What the next block should see when the host stays silent.
    auto expected = positions[lastIndex];
    if (!expected.hasValue() || !expected->getIsPlaying() || !(lastSampleRate > 0.0) || !isUsable(lastSampleRate)
        || lastNumSamples <= 0)
        return expected;

    const double seconds = lastNumSamples / lastSampleRate;

    if (const auto samples = expected->getTimeInSamples())
        expected->setTimeInSamples(*samples + lastNumSamples);
    if (const auto time = expected->getTimeInSeconds())
        expected->setTimeInSeconds(*time + seconds);

    const auto bpm = expected->getBpm();
    const auto ppq = expected->getPpqPosition();
    if (bpm && ppq && isUsable(*bpm) && *bpm > 0.0 && isUsable(*ppq))
    {
        const double next = *ppq + seconds * *bpm / 60.0;
        expected->setPpqPosition(next);

        // Keep the bar number in step with the quarter-note count.
        if (expected->getBarCount().hasValue() && !expected->getPpqPositionOfLastBarStart().hasValue())
        {
            const double barLength = quartersPerBar(*expected);
            const double bars = std::floor(next / barLength + 1.0e-9);
            if (isUsable(bars) && std::abs(bars) < 9.0e15)
                expected->setBarCount((int64_t) bars);
        }
    }
    return expected;
}
