#include "core/StepProcessor.h"

#include <cmath>
#include <limits>
#include <utility>

namespace
{
constexpr double resetPosition = -2147483648.0;

// The range in which a double converts to a 64-bit integer without undefined
// behaviour (and exactly, truncating toward zero).
constexpr double int64Limit = 4.0e18;

// Float to integer without undefined behaviour: NaN gives 0, values beyond
// the range give its ends.
std::int64_t toInt64(double value) noexcept
{
    if (std::abs(value) < int64Limit) // false for NaN too
        return (std::int64_t) value;
    if (!(value == value))
        return 0;
    return value > 0.0 ? (std::int64_t) int64Limit : -(std::int64_t) int64Limit;
}

// toInt64(std::ceil(value)) and toInt64(std::floor(value)) with the same
// results, without the library calls in the common range.
std::int64_t ceilToInt64(double value) noexcept
{
    if (std::abs(value) < int64Limit) // false for NaN too
    {
        const auto i = (std::int64_t) value;
        return (double) i < value ? i + 1 : i;
    }
    return toInt64(std::ceil(value));
}

std::int64_t floorToInt64(double value) noexcept
{
    if (std::abs(value) < int64Limit)
    {
        const auto i = (std::int64_t) value;
        return (double) i > value ? i - 1 : i;
    }
    return toInt64(std::floor(value));
}

int toInt32(double value) noexcept
{
    if (value > -2147483648.0 && value < 2147483647.0) // false for NaN too
        return (int) value;
    if (!(value == value))
        return 0;
    return value > 0.0 ? INT_MAX : INT_MIN;
}

// Entries are classified once, when their record is made.
bool isNoteOnEntry(const MidiMessageEx& e) noexcept { return e.kind == MidiMessageEx::kindNoteOn; }
bool isNoteOffEntry(const MidiMessageEx& e) noexcept { return e.kind == MidiMessageEx::kindNoteOff; }
bool isPedalDownEntry(const MidiMessageEx& e) noexcept { return e.kind == MidiMessageEx::kindSustainDown; }
bool isPedalUpEntry(const MidiMessageEx& e) noexcept { return e.kind == MidiMessageEx::kindSustainUp; }
bool isNoteEvent(const MidiMessageEx& e) noexcept
{
    return e.kind == MidiMessageEx::kindNoteOn || e.kind == MidiMessageEx::kindNoteOff;
}
bool isPedalController(const MidiMessageEx& e) noexcept
{
    return e.kind == MidiMessageEx::kindSustainDown || e.kind == MidiMessageEx::kindSustainUp;
}
} // namespace

StepProcessor::StepProcessor()
{
    pressedKeys.ensureStorageAllocated(pressedKeysCapacity);
    for (auto& word : pressedBits)
        word.store(0, std::memory_order_relaxed);
    resetClock();
}

void StepProcessor::resetClock() noexcept
{
    blockCounter = INT_MIN;
    blockStartStep = resetPosition;
    blockEndStep = resetPosition;
    sampleCounter = 0;
    lastFiredStep = noStep;
    lastFiredTick = INT_MIN;
    previousTempo = resetPosition;
    clockUsable = false;
}

bool StepProcessor::blockNeedsQuantisePass(const juce::Array<MidiMessageEx>& events) const
{
    for (int i = 0; i < events.size(); ++i)
    {
        if (!isInputEvent(events, i, inputEventsEnd))
            continue;
        const auto& e = events.getReference(i);
        if (isNoteEvent(e) || (sustainRunsArp && isPedalController(e)))
            return true;
    }
    return false;
}

NUBRIX_STEP bool StepProcessor::readTempo(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int sampleRate,
                              double songBpm, double speed)
{
    lastPosition = position;
    const auto hostBpm = position.hasValue() ? position->getBpm() : juce::Optional<double>();
    tempo = (hostBpm.hasValue() ? *hostBpm : songBpm) * speed;

    // The tempo and rate of most blocks are those of the one before: its
    // step length stands (unless someone set the fields meanwhile).
    auto& known = lastTempoRead;
    if (tempo == known.tempo && sampleRate == known.sampleRate && samplesPerStep == known.samplesPerStep
        && samplesPerMs == known.samplesPerMs)
        return known.usable;

    const double samplesPerBeat = (double) sampleRate / (tempo / 60.0);
    samplesPerStep = samplesPerBeat * 0.25;
    samplesPerMs = (double) sampleRate / 1000.0;

    // A tempo or sample rate of 0, negative or not finite makes a step
    // infinitely long: the step position stands still until both are usable
    // again, and then goes on from where it stood.
    // A step so long that positions in samples leave the 64-bit range counts
    // as endless too. A step shorter than a few samples is clamped: more
    // ticks than samples cannot be told apart, and the tick loop stays short.
    const bool usable = sampleRate > 0 && std::isfinite(tempo) && tempo > 0.0 && std::isfinite(samplesPerStep)
                        && samplesPerStep > 0.0 && samplesPerStep <= maxSamplesPerStep;
    if (usable && samplesPerStep < minSamplesPerStep)
        samplesPerStep = minSamplesPerStep;
    known = { tempo, sampleRate, samplesPerStep, samplesPerMs, usable };
    return usable;
}

void StepProcessor::holdClockStill(juce::Array<MidiMessageEx>& events)
{
    clockUsable = false;
    if (blockCounter != INT_MIN)
        blockStartStep = blockEndStep; // frozen where the last usable block ended
    else
        blockStartStep = blockEndStep = 0.0;

    if (blockNeedsQuantisePass(events))
        runQuantisePass(events);
    if (blockCounter == INT_MIN)
        blockStartStep = blockEndStep = resetPosition;
}

void StepProcessor::placeStart(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, double speed)
{
    // The start wait, in steps. The host position is read only here.
    double wait = offlineDelay / 100.0;
    const bool hostPlaying = position.hasValue() && position->getIsPlaying();
    const auto ppq = position.hasValue() ? position->getPpqPosition() : juce::Optional<double>();

    if (hostPlaying && ppq.hasValue() && std::isfinite(*ppq))
    {
        const double p = *ppq * 4.0;
        wait = 0.0;

        if (startPos == -1)
        {
            const auto loop = position->getLoopPoints();
            if (position->getIsLooping() && loop.hasValue())
            {
                const double s = loop->ppqStart * 4.0;
                const double e = loop->ppqEnd * 4.0;
                if (p <= s)
                    wait = s - p;
                else if (p <= e)
                    wait = e - p;
            }
        }
        else if (startPos >= 1 && startPos <= 4)
        {
            static constexpr int multiples[] = { 1, 4, 8, 16 };
            const std::int64_t m = multiples[startPos - 1];
            const double r = std::ceil(p);
            const std::int64_t ri = toInt64(r);
            wait = r - p;
            const std::int64_t rest = ((ri % m) + m) % m;
            if (rest != 0)
                wait += (double) (m - rest);
        }
    }

    if (!std::isfinite(wait) || wait < 0.0)
        wait = 0.0;

    sampleCounter = -toInt64(std::ceil(speed * samplesPerStep * wait));
}

NUBRIX_STEP double StepProcessor::placeBlock(int numSamples)
{
    // A changed tempo goes on from where the previous block ended, so no
    // tick is skipped or repeated.
    double blockStartSample = 0.0;
    if (previousTempo != tempo && previousTempo != resetPosition && blockEndStep != resetPosition)
    {
        blockStartStep = blockEndStep;
        blockStartSample = samplesPerStep * blockStartStep;
        sampleCounter = toInt64(blockStartSample);
    }
    else
    {
        blockStartSample = (double) sampleCounter;
        blockStartStep = blockStartSample / samplesPerStep;
    }
    blockEndStep = blockStartStep + (double) numSamples / samplesPerStep;
    return blockStartSample;
}

void StepProcessor::runQuantisePass(juce::Array<MidiMessageEx>& events)
{
    onBeforeQuantiseNotes(events);
    quantiseEvents(events);
    onAfterQuantiseNotes(events);
}

NUBRIX_STEP void StepProcessor::runTicks(double blockStartSample, int numSamples, juce::Array<MidiMessageEx>& events)
{
    // The 0.0001 margin puts a tick that falls exactly on a block boundary
    // into the later block, at its sample 0. A tick fires only when it lies
    // past the last one visited, so none fires twice (a boundary tick, a
    // tick 99, a block after a tempo change); ticks and steps are 64-bit so
    // that long runs never wrap (positions stay within +-4e18 ticks).
    const std::int64_t first = ceilToInt64((blockStartStep - 0.0001) * 100.0);
    const std::int64_t last = floorToInt64((blockEndStep - 0.0001) * 100.0);
    std::int64_t t = first;
    if (lastFiredStep != noStep)
        t = juce::jmax(first, lastFiredStep * 100 + lastFiredTick + 1);

    for (; t <= last; ++t)
    {
        const std::int64_t step = t / 100;
        const int tick = (int) (t - step * 100);

        if (step == 0 && tick == 0)
            quantisedNotes.moveNegativeStepsToZero();

        if (!isIdleTick(step, tick))
        {
            // The offset of the tick from the block's first sample, computed
            // from whole sample counts so that an exact tick lands on its
            // exact sample.
            const double exact = (double) t * samplesPerStep / 100.0 - blockStartSample;
            int sampleOffset = toInt32(std::ceil(exact - 1.0e-7));
            // Keep the event inside the block (the formula can give numSamples
            // for a tick in the last fraction of a sample, or a little below 0
            // for one within the margin before the block start).
            sampleOffset = juce::jlimit(0, juce::jmax(0, numSamples - 1), sampleOffset);

            onStep(step, tick, sampleOffset, events);
        }

        lastFiredStep = step;
        lastFiredTick = tick;
    }
}

void StepProcessor::update(const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int sampleRate,
                           int numSamples, bool sustainRunsArpIn, double songBpm, double speed,
                           juce::Array<MidiMessageEx>& events)
{
    numSamples = juce::jmax(0, numSamples);
    sustainRunsArp = sustainRunsArpIn;
    blockSize = numSamples;

    if (!readTempo(position, sampleRate, songBpm, speed))
    {
        holdClockStill(events);
        return;
    }

    clockUsable = true;
    const bool firstBlock = blockCounter == INT_MIN;
    // Saturates: wrapping to INT_MIN would restart the clock mid-run.
    blockCounter = firstBlock ? 0 : (blockCounter < INT_MAX ? blockCounter + 1 : INT_MAX);
    if (firstBlock)
        placeStart(position, speed);

    const double blockStartSample = placeBlock(numSamples);

    if (blockNeedsQuantisePass(events))
        runQuantisePass(events);

    runTicks(blockStartSample, numSamples, events);

    sampleCounter += numSamples;
    previousTempo = tempo;
}

void StepProcessor::moveStepClockOn(std::int64_t steps) noexcept
{
    const std::int64_t samples = toInt64(std::round((double) steps * samplesPerStep));
    sampleCounter += samples;
    blockStartStep += (double) steps;
    blockEndStep += (double) steps;
    if (lastFiredStep != noStep)
        lastFiredStep += steps;
    // The blocks those samples took (the count saturates).
    const std::int64_t blocks = blockSize > 0 ? samples / blockSize : 0;
    blockCounter = (std::int32_t) juce::jmin<std::int64_t>(INT_MAX, (std::int64_t) blockCounter + blocks);
    // Input already taken keeps the step it came at, as in a session.
}

void StepProcessor::quantiseEvents(juce::Array<MidiMessageEx>& events)
{
    const double stepsPerSample = clockUsable ? 1.0 / samplesPerStep : 0.0;

    for (int i = 0; i < events.size(); ++i)
    {
        if (!isInputEvent(events, i, inputEventsEnd))
            continue;

        const auto& e = events.getReference(i);
        const bool note = isNoteEvent(e);
        const bool pedal = sustainRunsArp && isPedalController(e);
        if (!note && !pedal)
            continue;

        // A note-off with nothing in the list has nothing to release.
        if (note && isNoteOffEntry(e) && quantisedNotes.isEmpty())
            continue;

        const double p = blockStartStep + (double) e.samplePosition * stepsPerSample;
        const double whole = std::trunc(p);
        const double f = p - whole;
        const double k = std::floor(p);

        double snapped = k;
        if (f >= 0.5 || k < blockStartStep)
            snapped = k + 1.0;
        // After a tempo change the block can start up to a sample before the
        // last one ended: a step whose first tick already fired there has
        // begun too, and an entry for it would never be played.
        if (lastFiredStep != noStep)
        {
            const std::int64_t lastVisited = lastFiredStep * 100 + lastFiredTick;
            if (snapped * 100.0 <= (double) lastVisited)
                snapped = std::floor((double) lastVisited / 100.0) + 1.0;
        }

        // A full list lets its oldest entry go.
        const int oldCount = quantisedNotes.size();
        quantisedNotes.add(QuantisedNote(toInt64(snapped), e, toInt64(whole), toInt32(std::trunc(f * 100.0))));
        quantisedNotesCountChanged(oldCount, quantisedNotes.size());
    }
}

void StepProcessor::getQuantisedNotes(std::int64_t step, bool noteOns, bool noteOffs, juce::Array<QuantisedNote*>& result)
{
    result.clearQuick();
    if (!noteOns && !noteOffs)
        return;

    quantisedNotes.forEachOfStep(step, [&](QuantisedNote& q) {
        const bool on = isNoteOnEntry(q.event) || isPedalDownEntry(q.event);
        const bool off = isNoteOffEntry(q.event) || isPedalUpEntry(q.event);
        if ((noteOns && on) || (noteOffs && off))
            result.add(&q);
    });
}

juce::Array<QuantisedNote*> StepProcessor::getQuantisedNotes(std::int64_t step, bool noteOns, bool noteOffs)
{
    juce::Array<QuantisedNote*> result;
    getQuantisedNotes(step, noteOns, noteOffs, result);
    return result;
}

void StepProcessor::cleanupQuantisedNotes(std::int64_t step)
{
    // The releases of this step, and for each the presses it ends: note-ons of
    // the same key (pedal-downs for a pedal-up) that arrived before it. The
    // list is in order of arrival; positions are not, when the clock moved
    // between the two (a press while the tempo was 0 sits at position 0,
    // a release after the start wait before it), and a release must end its
    // press whatever the clock did.
    const int oldCount = quantisedNotes.size();
    if (quantisedNotes.removeReleasesOfStep(step) > 0)
        quantisedNotesCountChanged(oldCount, quantisedNotes.size());
}

void StepProcessor::clearQuantisedNotes()
{
    const int oldCount = quantisedNotes.size();
    quantisedNotes.clearQuick();
    if (oldCount != 0)
        quantisedNotesCountChanged(oldCount, 0);
}

bool StepProcessor::hasPressedNote(int note) const
{
    if (note < 0 || note > 127)
        return false;

    if (isEngineThread())
        return quantisedNotes.firstPressStands(note);
    if (bool pressed = false; readPressedNoteWhileIdle(note, pressed))
        return pressed;

    const auto word = pressedBits[(size_t) (note >> 5)].load(std::memory_order_acquire);
    return (word >> (note & 31)) & 1u;
}

void StepProcessor::publishPressedNotes() noexcept
{
    std::uint32_t words[4] = {};
    quantisedNotes.getStandingPresses(words);
    for (int w = 0; w < 4; ++w)
        pressedBits[(size_t) w].store(words[w], std::memory_order_release);
}
