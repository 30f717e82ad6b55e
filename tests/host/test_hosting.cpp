#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"
#include "core/HostXErrors.h"
#include "core/NubrixAudioProcessor.h"
#include "support/EchoSong.h"
#include "support/EngineHarness.h"
#include "support/Screenshot.h"
#include "support/TestEnvironment.h"
#include "support/WindowFixture.h"
#include "x11_error_probe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

std::vector<std::uint32_t> grabX11Window(unsigned long window, int width, int height);
// Mapped top-level windows that no window manager frames: open menus
// (x11_window_grab.cpp).
int viewablePopupWindows();

// The host's message loop, the X events that Xlib has already read included
// (x11_host_events.cpp). JUCE's LV2 hosting on Linux learns of the plug-in's
// window only from X events: its creation inside the frame the host gives it,
// then its ConfigureNotify. Until then that frame stays 1x1 and hides the
// whole window.
void runHostLoop(int milliseconds);

// The built plug-in as a host sees it: JUCE's own VST3 and LV2 hosting loads
// the bundles from the build folder and talks to them through the formats'
// interfaces only.
namespace
{
#if defined(NUBRIX_VST3_PATH) && defined(NUBRIX_LV2_PATH)

enum class Format
{
    vst3,
    lv2
};

std::string formatName(const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}

// JUCE's LV2 hosting finds a plug-in by its URI and looks only in ~/.lv2 and
// the system folders, so the bundle goes into the test's own HOME first.
juce::File installLv2Bundle()
{
    const juce::File built(NUBRIX_LV2_PATH);
    const auto target = nubrix::test::temporaryHome().getChildFile(".lv2").getChildFile(built.getFileName());
    if (!target.isDirectory())
    {
        target.getParentDirectory().createDirectory();
        built.copyDirectoryTo(target);
    }
    return target;
}

// A hosted window would ask the maker's site for updates when it opens: the
// bundles read the per-user settings of the test's own HOME, which say no.
void keepHostedWindowsOffTheNetwork()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Nubrix";
    options.filenameSuffix = "";
    options.osxLibrarySubFolder = "Application Support/Nubrix";
    juce::PropertiesFile file(options);
    file.setValue("checkForUpdates", "0");
    file.saveIfNeeded();
}

class HostedPlugin : public ::testing::TestWithParam<Format>
{
protected:
    static void SetUpTestSuite()
    {
        installLv2Bundle();
        keepHostedWindowsOffTheNetwork();
        // The LV2 format scans its folders when it is made.
        formats = std::make_unique<juce::AudioPluginFormatManager>();
        formats->addFormat(new juce::VST3PluginFormat());
        formats->addFormat(new juce::LV2PluginFormat());
    }

    static void TearDownTestSuite() { formats.reset(); }

    juce::AudioPluginFormat& format() const
    {
        return *formats->getFormat(GetParam() == Format::vst3 ? 0 : 1);
    }

    // VST3 by the bundle's absolute path (the VST3 hosting changes the
    // working directory while loading), LV2 by its URI.
    juce::String identifier() const
    {
        return GetParam() == Format::vst3 ? juce::File(NUBRIX_VST3_PATH).getFullPathName()
                                          : juce::String(JucePlugin_LV2URI);
    }

    juce::PluginDescription describe() const
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format().findAllTypesForFile(found, identifier());
        if (found.isEmpty())
            return {};
        return *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        const auto description = describe();
        juce::String error;
        auto instance = formats->createPluginInstance(description, sampleRate, blockSize, error);
        EXPECT_NE(instance, nullptr) << error;
        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
            instance->prepareToPlay(sampleRate, blockSize);
        }
        return instance;
    }

    static void processSilence(juce::AudioPluginInstance& instance, int numBlocks = 2)
    {
        juce::AudioBuffer<float> buffer(juce::jmax(2, instance.getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < numBlocks; ++i)
        {
            buffer.clear();
            midi.clear();
            instance.processBlock(buffer, midi);
        }
    }

    // A VST3 host's state: "VC2!", a 32-bit size, then an XML document.
    static std::unique_ptr<juce::XmlElement> vst3Document(const juce::MemoryBlock& container)
    {
        if (container.getSize() < 8)
            return {};
        return juce::parseXML(
            juce::String::fromUTF8((const char*) container.getData() + 8, (int) container.getSize() - 8));
    }

    // An LV2 host's state: a Turtle preset; the characters of the plug-in's
    // state string, when it has one.
    static std::optional<juce::Range<int>> lv2StateString(const juce::String& turtle)
    {
        const auto key = juce::String(JucePlugin_LV2URI) + ":StateString> \"";
        const int start = turtle.indexOf(key);
        if (start < 0)
            return {};
        const int valueStart = start + key.length();
        const int valueEnd = turtle.indexOfChar(valueStart, '"');
        if (valueEnd < 0)
            return {};
        return juce::Range<int>(valueStart, valueEnd);
    }

    // A host keeps the plug-in's own state inside a container of its format.
    // Takes the container the instance writes now and puts `pluginState`
    // where the plug-in's bytes go (JUCE's hosting encodes them as text).
    juce::MemoryBlock withPluginState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState) const
    {
        juce::MemoryBlock container;
        instance.getStateInformation(container);
        const auto encoded = pluginState.toBase64Encoding();

        if (GetParam() == Format::vst3)
        {
            const auto xml = vst3Document(container);
            auto* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
            if (component == nullptr)
                return {};
            component->deleteAllTextElements();
            component->addTextElement(encoded);

            const auto text = xml->toString(juce::XmlElement::TextFormat().singleLine());
            juce::MemoryOutputStream out;
            out.write("VC2!", 4);
            out.writeInt((int) text.getNumBytesAsUTF8());
            out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
            return out.getMemoryBlock();
        }

        // LV2: a Turtle preset whose state string holds the encoded bytes.
        return withLv2StateString(container, encoded);
    }

    // An LV2 host's container with `text` as the plug-in's state string:
    // what a damaged project may hold there, the framework's form or not.
    static juce::MemoryBlock withLv2StateString(const juce::MemoryBlock& container, const juce::String& text)
    {
        auto turtle = container.toString();
        const auto value = lv2StateString(turtle);
        if (!value)
            return {};
        turtle = turtle.replaceSection(value->getStart(), value->getLength(), text);
        return juce::MemoryBlock(turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
    }

    // The song document inside the state the instance writes now.
    std::unique_ptr<juce::XmlElement> songOf(juce::AudioPluginInstance& instance) const
    {
        juce::MemoryBlock container;
        instance.getStateInformation(container);
        juce::String encoded;
        if (GetParam() == Format::vst3)
        {
            const auto xml = vst3Document(container);
            auto* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
            if (component == nullptr)
                return {};
            encoded = component->getAllSubText().trim();
        }
        else
        {
            const auto turtle = container.toString();
            const auto value = lv2StateString(turtle);
            if (!value)
                return {};
            encoded = turtle.substring(value->getStart(), value->getEnd());
        }

        juce::MemoryBlock bytes;
        if (!bytes.fromBase64Encoding(encoded))
            return {};
        return ArpSong::parseState(bytes.getData(), bytes.getSize());
    }

    // Blocks run all along, as under a host, with its message loop between.
    static void runFor(juce::AudioPluginInstance& instance, int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
        {
            processSilence(instance, 1);
            runHostLoop(10);
        }
    }

    static juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName(100) == name)
                return p;
        return nullptr;
    }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static std::unique_ptr<juce::AudioPluginFormatManager> formats;
};

std::unique_ptr<juce::AudioPluginFormatManager> HostedPlugin::formats;

//==============================================================================
TEST_P(HostedPlugin, IsFoundAsAnInstrumentNamedNubrix)
{
    const auto description = describe();
    ASSERT_TRUE(description.fileOrIdentifier.isNotEmpty()) << identifier();
    EXPECT_EQ(description.name, "Nubrix");
    // JUCE 7.0.5's LV2 hosting reports isInstrument only for plug-ins whose
    // class is lv2:GeneratorPlugin itself, never for the lv2:InstrumentPlugin
    // that the bundle declares.
    if (GetParam() == Format::vst3)
    {
        EXPECT_TRUE(description.isInstrument);
    }
    EXPECT_EQ(description.numInputChannels, 0);
    EXPECT_EQ(description.numOutputChannels, 2);
}

TEST_P(HostedPlugin, HasMidiInAndOutOneStereoOutputAndOneProgramPerPattern)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);

    EXPECT_EQ(instance->getName(), "Nubrix");
    EXPECT_TRUE(instance->acceptsMidi());
    EXPECT_TRUE(instance->producesMidi());

    EXPECT_EQ(instance->getBusCount(true), 0);
    ASSERT_EQ(instance->getBusCount(false), 1);
    auto* output = instance->getBus(false, 0);
    EXPECT_EQ(output->getName(), "Output");
    EXPECT_EQ(output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);

    // A new instance holds one pattern. JUCE's VST3 wrapper publishes a
    // program list only for more than one program, fixed when it loads.
    if (GetParam() == Format::lv2)
    {
        EXPECT_EQ(instance->getNumPrograms(), 1);
        EXPECT_EQ(instance->getProgramName(0), "New Pattern");
    }

    for (const auto* name : { "Hold mode", "Move notes left", "Note priority", "Not found", "Steps", "Gate adjust",
                              "Shuffle" })
        EXPECT_NE(findParameter(*instance, name), nullptr) << name;
}

TEST_P(HostedPlugin, ClearsTheAudioAndPassesMidiThroughWhileItHasNothingToPlay)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);

    juce::AudioBuffer<float> buffer(juce::jmax(2, instance->getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    // No key is held, so the arpeggiator stays idle and lets everything by.
    // VST3 carries controllers and pitch bend into a plug-in as parameter
    // changes without a sample position, so only the events that stay MIDI
    // events (polyphonic pressure) keep their places there; LV2 keeps all.
    struct Sent
    {
        juce::MidiMessage message;
        int position;
        bool positionKeptByVst3;
    };
    const std::vector<Sent> sent = {
        { juce::MidiMessage::aftertouchChange(1, 60, 33), 3, true },
        { juce::MidiMessage::controllerEvent(1, 1, 64), 50, false },
        { juce::MidiMessage::pitchWheel(2, 10000), 100, false },
        { juce::MidiMessage::aftertouchChange(3, 72, 99), 400, true },
        { juce::MidiMessage::controllerEvent(5, 74, 20), 511, false },
    };

    for (int block = 0; block < 8; ++block)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, blockSize);

        midi.clear();
        for (const auto& s : sent)
            midi.addEvent(s.message, s.position);

        instance->processBlock(buffer, midi);

        SCOPED_TRACE(block);
        EXPECT_EQ(buffer.getMagnitude(0, blockSize), 0.0f);

        std::vector<std::pair<juce::String, int>> received;
        for (const auto metadata : midi)
            received.emplace_back(metadata.getMessage().getDescription(), metadata.samplePosition);

        ASSERT_EQ(received.size(), sent.size());
        for (const auto& s : sent)
        {
            const auto description = s.message.getDescription();
            const auto match = std::find_if(received.begin(), received.end(),
                                            [&](const auto& r) { return r.first == description; });
            ASSERT_NE(match, received.end()) << description;
            if (GetParam() == Format::lv2 || s.positionKeptByVst3)
            {
                EXPECT_EQ(match->second, s.position) << description;
            }
        }
    }

    instance->releaseResources();
}

TEST_P(HostedPlugin, ParameterChangesReachTheSongAndTheStateRoundTrips)
{
    auto first = load();
    ASSERT_NE(first, nullptr);
    auto* steps = findParameter(*first, "Steps");
    auto* shuffle = findParameter(*first, "Shuffle");
    ASSERT_NE(steps, nullptr);
    ASSERT_NE(shuffle, nullptr);

    steps->setValueNotifyingHost((5.0f - 1.0f) / 15.0f);
    shuffle->setValueNotifyingHost(0.4f);
    // LV2 hands parameter changes over in the audio callback, both ways.
    processSilence(*first);

    juce::MemoryBlock saved;
    first->getStateInformation(saved);
    ASSERT_GT(saved.getSize(), 0u);

    auto second = load();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(saved.getData(), (int) saved.getSize());

    auto* restoredSteps = findParameter(*second, "Steps");
    auto* restoredShuffle = findParameter(*second, "Shuffle");
    ASSERT_NE(restoredSteps, nullptr);
    ASSERT_NE(restoredShuffle, nullptr);
    // A restore off the plug-in's message thread (the LV2 wrapper runs its
    // own) tells the host from that thread's timer, a few blocks later.
    for (int tries = 0; tries < 100 && restoredSteps->getCurrentValueAsText() != "5"; ++tries)
    {
        processSilence(*second);
        juce::Thread::sleep(10);
    }
    EXPECT_EQ(restoredSteps->getCurrentValueAsText(), "5");
    EXPECT_EQ(restoredShuffle->getCurrentValueAsText(), "40");

    juce::MemoryBlock again;
    second->getStateInformation(again);
    EXPECT_TRUE(again == saved);
}

// A project whose plug-in state is damaged loads as the plug-in's reader
// leaves any damaged state, whatever the text: the cleared song, which keeps
// the song's settings. LV2 keeps the state as the framework's text "<byte
// count>.<characters>", whose count the wrapper would size its memory by
// (a negative one threw inside the host's restore); VST3 hands the same
// texts over as the plug-in's own bytes.
TEST_P(HostedPlugin, ADamagedStateLoadsAsAClearedSongWhateverItsText)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);

    const auto demo = ArpSong::getDemoSongXml()->toString();
    const juce::MemoryBlock demoState(demo.toRawUTF8(), demo.getNumBytesAsUTF8());
    const auto demoPatterns = ArpSong::getDemoSongXml()->getNumChildElements();
    ASSERT_GT(demoPatterns, 1);

    // Ids aside (a cleared song gets a new one): everything else is the
    // reader's.
    const auto withoutIds = [](std::unique_ptr<juce::XmlElement> song)
    {
        std::function<void(juce::XmlElement&)> strip = [&](juce::XmlElement& e)
        {
            e.removeAttribute("id");
            for (auto* child : e.getChildIterator())
                strip(*child);
        };
        if (song == nullptr)
            return juce::String("no song");
        strip(*song);
        return song->toString(juce::XmlElement::TextFormat().singleLine());
    };

    const auto restoreDemo = [&]
    {
        const auto container = withPluginState(*instance, demoState);
        instance->setStateInformation(container.getData(), (int) container.getSize());
        const auto song = songOf(*instance);
        return song != nullptr ? song->getNumChildElements() : 0;
    };

    // The reader's own verdict: bytes that are no song, carried intact.
    ASSERT_EQ(restoreDemo(), demoPatterns);
    const auto notASong = withPluginState(*instance, juce::MemoryBlock("no song here", 12));
    instance->setStateInformation(notASong.getData(), (int) notASong.getSize());
    const auto cleared = withoutIds(songOf(*instance));
    ASSERT_NE(songOf(*instance), nullptr);
    ASSERT_LT(songOf(*instance)->getNumChildElements(), demoPatterns);

    const auto encoded = demoState.toBase64Encoding();
    const auto characters = encoded.fromFirstOccurrenceOf(".", false, false);
    const struct
    {
        const char* name;
        juce::String text;
    } damaged[] = {
        { "a negative count", "-5." + characters },
        { "a count far larger than the text", "2000000000." + characters },
        { "a count that wraps round to a negative int", "18446744073709551611." + characters },
        { "a count one short", juce::String(demoState.getSize() - 1) + "." + characters },
        { "no count", characters },
        { "standard base64", juce::Base64::toBase64(demoState.getData(), demoState.getSize()) },
        { "non-ASCII digits", juce::String::fromUTF8("\xef\xbc\x97\xef\xbc\x93\xef\xbc\x98.") + characters },
        { "empty", "" },
    };

    for (const auto& row : damaged)
    {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(restoreDemo(), demoPatterns);

        juce::MemoryBlock container;
        if (GetParam() == Format::lv2)
        {
            instance->getStateInformation(container);
            container = withLv2StateString(container, row.text);
        }
        else
        {
            container = withPluginState(*instance, juce::MemoryBlock(row.text.toRawUTF8(), row.text.getNumBytesAsUTF8()));
        }
        ASSERT_FALSE(container.isEmpty());

        EXPECT_NO_THROW(instance->setStateInformation(container.getData(), (int) container.getSize()));
        // The framework's VST3 wrapper hands no empty state to the plug-in:
        // the song stays as it was.
        if (GetParam() == Format::vst3 && row.text.isEmpty())
            EXPECT_EQ(songOf(*instance)->getNumChildElements(), demoPatterns);
        else
            EXPECT_EQ(withoutIds(songOf(*instance)), cleared);
    }

    // A good state still loads after them.
    EXPECT_EQ(restoreDemo(), demoPatterns);
}

TEST_P(HostedPlugin, IntegerAndChoiceParametersAreDiscreteWithTheirStepCounts)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);

    const std::pair<const char*, int> expected[] = {
        { "Note priority", 3 }, { "Not found", 4 }, { "Steps", 16 }, { "Gate adjust", 201 }, { "Shuffle", 101 },
    };
    for (const auto& [name, numSteps] : expected)
    {
        SCOPED_TRACE(name);
        auto* p = findParameter(*instance, name);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->isDiscrete());
        EXPECT_EQ(p->getNumSteps(), numSteps);
    }
}

TEST_P(HostedPlugin, ChoosingEachChoiceLabelSetsThatChoice)
{
    // The host offers the labels the plug-in describes and sends the value it
    // describes for each; the plug-in must end up with that very choice.
    auto instance = load();
    ASSERT_NE(instance, nullptr);

    NubrixAudioProcessor reference;
    struct Choice
    {
        const char* name;
        juce::AudioParameterChoice* own;
        const char* patternAttribute;
        int (*codeForIndex)(int) noexcept;
    };
    const Choice choices[] = {
        { "Note priority", reference.notePriorityParameter, "notePriority",
          &NubrixAudioProcessor::notePriorityCodeForIndex },
        { "Not found", reference.notFoundParameter, "noteNotFound", &NubrixAudioProcessor::notFoundCodeForIndex },
    };

    for (const auto& choice : choices)
    {
        SCOPED_TRACE(choice.name);
        auto* p = findParameter(*instance, choice.name);
        ASSERT_NE(p, nullptr);
        if (GetParam() == Format::lv2) // the labels a host menu shows come from the description
        {
            EXPECT_EQ(p->getAllValueStrings(), choice.own->choices);
        }

        for (int index = 0; index < choice.own->choices.size(); ++index)
        {
            const auto& label = choice.own->choices[index];
            SCOPED_TRACE(label);
            p->setValueNotifyingHost(p->getValueForText(label));
            processSilence(*instance);
            EXPECT_EQ(p->getCurrentValueAsText(), label);

            const auto song = songOf(*instance);
            ASSERT_NE(song, nullptr);
            const auto* pattern = song->getChildByName("pattern");
            ASSERT_NE(pattern, nullptr);
            EXPECT_EQ(pattern->getIntAttribute(choice.patternAttribute), choice.codeForIndex(index));
        }
    }
}

TEST_P(HostedPlugin, ArpeggiatesAHeldChordWhileTheHostPlays)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);

    // The example song's first pattern walks up and down the held notes,
    // one row per sixteenth.
    const auto song = ArpSong::getDemoSongXml()->toString();
    juce::MemoryBlock songState(song.toRawUTF8(), song.getNumBytesAsUTF8());
    const auto hostedState = withPluginState(*instance, songState);
    ASSERT_FALSE(hostedState.isEmpty());
    instance->setStateInformation(hostedState.getData(), (int) hostedState.getSize());
    processSilence(*instance);

    nubrix::test::ScriptedPlayHead playHead;
    playHead.bpm = 120.0;
    playHead.playing = true;
    playHead.ppq = 0.0;
    playHead.barCount = (juce::int64) 0;
    playHead.timeSignature = juce::AudioPlayHead::TimeSignature {};
    instance->setPlayHead(&playHead);

    juce::AudioBuffer<float> buffer(juce::jmax(2, instance->getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    const std::vector<int> chord { 60, 64, 67 };
    std::vector<std::pair<std::int64_t, int>> noteOns; // absolute sample, note
    int noteOffs = 0;
    constexpr int numBlocks = 300; // a little over three seconds

    for (int block = 0; block < numBlocks; ++block)
    {
        buffer.clear();
        midi.clear();
        if (block == 0)
            for (const int note : chord)
                midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
        if (block == numBlocks - 10)
            for (const int note : chord)
                midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);

        instance->processBlock(buffer, midi);
        playHead.advance(blockSize, sampleRate);
        // LV2 reads the bar from the transport; keep it in step.
        playHead.barCount = (juce::int64) (*playHead.ppq / 4.0);

        for (const auto metadata : midi)
        {
            const auto m = metadata.getMessage();
            if (m.isNoteOn())
                noteOns.emplace_back((std::int64_t) block * blockSize + metadata.samplePosition, m.getNoteNumber());
            else if (m.isNoteOff())
                ++noteOffs;
        }
    }
    instance->setPlayHead(nullptr);
    instance->releaseResources();

    // 120 beats per minute: a step is 6000 samples, so about 24 rows played.
    ASSERT_GE(noteOns.size(), 16u);
    std::set<int> distinct;
    for (const auto& [sample, note] : noteOns)
    {
        distinct.insert(note);
        EXPECT_TRUE(note == 60 || note == 64 || note == 67 || note == 72) << note;
    }
    EXPECT_GE(distinct.size(), 3u);
    // Every note that started also ended once the keys were released.
    EXPECT_EQ(noteOffs, (int) noteOns.size());

    // One row per step: successive notes start a whole number of steps apart.
    for (size_t i = 1; i < noteOns.size(); ++i)
    {
        const auto gap = noteOns[i].first - noteOns[i - 1].first;
        EXPECT_NEAR((double) gap / 6000.0, std::round((double) gap / 6000.0), 1.0 / 6000.0) << i;
    }
}

// What the X server shows of a window, its child windows included: a
// hosted plug-in draws into a child window of its own, which the host's
// components know nothing of (x11_window_grab.cpp).
juce::Image grabWindow(juce::Component& window)
{
    const int w = window.getWidth(), h = window.getHeight();
    const auto pixels = grabX11Window((unsigned long) (juce::pointer_sized_uint) window.getWindowHandle(), w, h);
    if (pixels.size() != (size_t) w * (size_t) h)
        return {};

    juce::Image image(juce::Image::RGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt(x, y, juce::Colour(pixels[(size_t) (y * w + x)]));
    return image;
}

// Colours of a picture on a coarse raster: a handful for a blank one.
size_t distinctColours(const juce::Image& image)
{
    std::set<juce::uint32> colours;
    if (image.isValid())
        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
                colours.insert(image.getPixelAt(x, y).getARGB());
    return colours.size();
}

// The window's picture once the plug-in has drawn it. The hosted window
// draws from its own message thread's refresh passes, which can take
// seconds on a busy machine: `turn` runs the host meanwhile.
juce::Image pictureOnceDrawn(juce::Component& window, const std::function<void()>& turn)
{
    auto image = grabWindow(window);
    for (int i = 0; i < 150 && distinctColours(image) <= 20; ++i)
    {
        turn();
        image = grabWindow(window);
    }
    return image;
}

TEST_P(HostedPlugin, OpensItsWindowWhichDrawsItself)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->hasEditor());
    processSilence(*instance);

    std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    // At least the design size, and no larger than the display.
    EXPECT_GE(editor->getWidth(), 730);
    EXPECT_GE(editor->getHeight(), 530);

    editor->addToDesktop(0);
    editor->setVisible(true);

    const auto image = pictureOnceDrawn(*editor, [] { runHostLoop(100); });
    ASSERT_TRUE(image.isValid());
    // Not a blank picture: the plug-in painted its background and controls.
    EXPECT_GT(distinctColours(image), 20u);

    const auto name = juce::String("hosted-") + (GetParam() == Format::vst3 ? "VST3" : "LV2") + ".png";
    EXPECT_TRUE(nubrix::test::savePng(image, nubrix::test::screenshotFolder().getChildFile(name)));

    // Deleted while on the desktop: the hosted view lets go of its child
    // window before the host's window goes.
    editor.reset();
}

// What a host hears from the plug-in besides its parameters. Callbacks come
// on the message thread (VST3) or in the block that carries the notice (LV2).
struct HostSide : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++stateChanges;
    }

    std::atomic<int> stateChanges { 0 };
};

// Real keys and clicks from the X server, the message loop turning meanwhile.
void xdotool(const juce::String& arguments)
{
    juce::ChildProcess process;
    ASSERT_TRUE(process.start("xdotool " + arguments)) << "xdotool is missing (tools/install-deps)";
    while (process.isRunning())
        runHostLoop(5);
    EXPECT_EQ(process.getExitCode(), 0u) << arguments;
}

// The host must learn that the session needs saving after an edit in the
// window: VST3 hosts through the dirty flag, LV2 hosts through the
// state:StateChanged notice that goes out with a block. A host's own restore
// is no edit.
TEST_P(HostedPlugin, AnEditTypedIntoTheWindowTellsTheHostTheStateChangedARestoreDoesNot)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    HostSide host;
    instance->addListener(&host);

    const auto runFor = [&instance](int milliseconds) { HostedPlugin::runFor(*instance, milliseconds); };

    std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // Until the plug-in's window has drawn itself: clicks and keys reach it
    // from then on (the LV2 one can take seconds on a busy machine).
    ASSERT_GT(distinctColours(pictureOnceDrawn(*editor, [&runFor] { runFor(100); })), 20u)
        << "the window never drew itself";
    runFor(300);

    juce::MemoryBlock saved;
    instance->getStateInformation(saved);
    instance->setStateInformation(saved.getData(), (int) saved.getSize());
    runFor(600);
    EXPECT_EQ(host.stateChanges.load(), 0) << "a restore is no edit";

    // A digit into a note cell of the pattern grid (Return commits it should
    // the click land on a value column instead).
    const float sx = (float) editor->getWidth() / 730.0f, sy = (float) editor->getHeight() / 530.0f;
    const auto cell = editor->localPointToGlobal(juce::Point<int>((int) (410.0f * sx), (int) (295.0f * sy)));
    const auto songBefore = songOf(*instance);
    ASSERT_NE(songBefore, nullptr);
    xdotool("mousemove " + juce::String(cell.x) + " " + juce::String(cell.y) + " click 1");
    runFor(200);
    xdotool("key 5 Return");
    for (int i = 0; i < 30 && host.stateChanges.load() == 0; ++i)
        runFor(100);
    EXPECT_GE(host.stateChanges.load(), 1);
    const auto songAfter = songOf(*instance);
    ASSERT_NE(songAfter, nullptr);
    EXPECT_FALSE(songAfter->isEquivalentTo(songBefore.get(), false)) << "the key must have reached the grid";

    editor.reset();
    instance->removeListener(&host);
}

// The plug-in tells the host what the parameters show after a trigger key
// switched patterns in a block, and the host changes one to another value
// and back to the one it was told: both land in the playing pattern. A VST3
// host hands back what it is told (JUCE's own does, at its next block): no
// pattern takes another's value from it.
TEST_P(HostedPlugin, AHostsChangeBackToAValueJustToldLandsInThePlayingPattern)
{
    using namespace nubrix::test::echoes;
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    const auto state = withPluginState(*instance, songState());
    ASSERT_GT(state.getSize(), 0u);
    instance->setStateInformation(state.getData(), (int) state.getSize());

    // Under VST3 the transport plays: while it is stopped, JUCE's wrapper
    // also applies a host's change that the controller hears of, so each
    // would reach the plug-in twice. The message loop turns between blocks.
    nubrix::test::ScriptedPlayHead playHead;
    playHead.playing = GetParam() == Format::vst3;
    if (playHead.playing)
        playHead.ppq = 0.0;
    instance->setPlayHead(&playHead);
    juce::AudioBuffer<float> buffer(juce::jmax(2, instance->getTotalNumOutputChannels()), blockSize);
    const auto block = [&](std::initializer_list<juce::MidiMessage> messages) {
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent(m, 0);
        buffer.clear();
        instance->processBlock(buffer, midi);
        playHead.advance(blockSize, sampleRate);
        runHostLoop(10);
    };

    auto* gate = findParameter(*instance, "Gate adjust");
    ASSERT_NE(gate, nullptr);
    const auto shows = [&](const juce::String& text) {
        for (int i = 0; i < 200 && gate->getCurrentValueAsText() != text; ++i)
            block({});
        return gate->getCurrentValueAsText() == text;
    };
    const auto gateOf = [](const juce::XmlElement& root, int index) {
        const auto* pattern = root.getChildByName("pattern");
        for (int i = 0; i < index && pattern != nullptr; ++i)
            pattern = pattern->getNextElementWithTagName("pattern");
        return pattern != nullptr ? pattern->getIntAttribute("gateAdjust", 1000) : 1000;
    };
    const auto values = valuesOf(Param::gate);
    ASSERT_TRUE(shows(juce::String(values.a))) << "the host shows A's gate";

    // B's trigger key: a later step switches, and the host is told B's
    // values.
    block({ juce::MidiMessage::noteOn(1, keyForB, (juce::uint8) 100) });
    block({ juce::MidiMessage::noteOff(1, keyForB) });
    ASSERT_TRUE(shows(juce::String(values.b))) << "the host shows B's gate";
    for (int i = 0; i < 10; ++i)
        block({});

    for (const int value : { values.other, values.b })
    {
        SCOPED_TRACE(value);
        gate->setValueNotifyingHost(gate->getValueForText(juce::String(value)));
        for (int i = 0; i < 6; ++i)
            block({});
        const auto song = songOf(*instance);
        ASSERT_NE(song, nullptr);
        EXPECT_EQ(song->getIntAttribute("currentPattern"), 1);
        EXPECT_EQ(gateOf(*song, 1), value) << "the host's change lands in B";
        EXPECT_EQ(gateOf(*song, 0), values.a);
        EXPECT_EQ(gateOf(*song, 2), values.c);
        EXPECT_EQ(gate->getCurrentValueAsText(), juce::String(value));
    }
    instance->setPlayHead(nullptr);
}

// Statement of one parameter in the LV2 bundle's description, as
// (label, value) pairs of its scale points.
std::vector<std::pair<juce::String, double>> lv2ScalePoints(const juce::String& ttl, const juce::String& symbol)
{
    std::vector<std::pair<juce::String, double>> points;
    const int start = ttl.indexOf("plug:" + symbol + "\n");
    if (start < 0)
        return points;
    const int end = ttl.indexOf(start, " .\n");
    auto statement = ttl.substring(start, end < 0 ? ttl.length() : end);
    statement = statement.fromFirstOccurrenceOf("lv2:scalePoint", false, false);

    for (int at = statement.indexOf("rdfs:label \""); at >= 0; at = statement.indexOf(at + 1, "rdfs:label \""))
    {
        const int labelStart = at + 12;
        const auto label = statement.substring(labelStart, statement.indexOfChar(labelStart, '"'));
        const int valueAt = statement.indexOf(at, "rdf:value ");
        if (valueAt < 0 || label.isEmpty())
            continue;
        points.emplace_back(label, statement.substring(valueAt + 10).getDoubleValue());
    }
    return points;
}

TEST(BuiltBundles, TheLv2DescriptionGivesEachChoiceLabelItsPlainValue)
{
    const auto ttl = juce::File(NUBRIX_LV2_PATH).getChildFile("dsp.ttl").loadFileAsString();
    ASSERT_TRUE(ttl.isNotEmpty());

    NubrixAudioProcessor reference;
    const std::pair<const char*, juce::AudioParameterChoice*> choices[] = {
        { "notePriority", reference.notePriorityParameter },
        { "notFound", reference.notFoundParameter },
    };
    for (const auto& [symbol, parameter] : choices)
    {
        SCOPED_TRACE(symbol);
        const auto points = lv2ScalePoints(ttl, symbol);
        ASSERT_EQ((int) points.size(), parameter->choices.size());
        for (int i = 0; i < parameter->choices.size(); ++i)
        {
            EXPECT_EQ(points[(size_t) i].first, parameter->choices[i]);
            EXPECT_EQ(points[(size_t) i].second, (double) i);
        }
    }

    // The integer parameters: each label is its own plain value.
    for (const auto* symbol : { "steps", "gateAdjust", "shuffle" })
    {
        SCOPED_TRACE(symbol);
        const auto points = lv2ScalePoints(ttl, symbol);
        ASSERT_FALSE(points.empty());
        for (const auto& [label, value] : points)
            EXPECT_EQ(label.getIntValue(), (int) value);
    }
}

#if JUCE_LINUX
TEST(BuiltBundles, ThePluginsCarryNoPluginHosting)
{
    // Hosting other plug-ins (and the LV2 support libraries that come with
    // it) belongs to the test host, never to the product.
    for (const auto& path : { juce::File(NUBRIX_VST3_PATH).getChildFile("Contents/x86_64-linux/Nubrix.so"),
                              juce::File(NUBRIX_LV2_PATH).getChildFile("libNubrix.so") })
    {
        SCOPED_TRACE(path.getFullPathName());
        juce::MemoryBlock binary;
        ASSERT_TRUE(path.loadFileAsData(binary));
        const std::string bytes(static_cast<const char*>(binary.getData()), binary.getSize());
        EXPECT_EQ(bytes.find("lilv_world_new"), std::string::npos);
        EXPECT_EQ(bytes.find("VST3PluginFormat"), std::string::npos);
    }
}
#endif

// A GTK host's X error handler ends the program. Hosts often destroy their
// own window before they close the plug-in's, and the plug-in then makes
// requests on windows that are gone: none of the errors that raises on the
// plug-in's X connection may reach the host's handler, while the host's own
// errors still reach it, with the plug-in loaded and after it is gone.
TEST_P(HostedPlugin, ItsXErrorsNeverReachTheHostsHandlerWhenTheHostDestroysItsWindowFirst)
{
    xprobe::installCountingHandler();
    auto* hostConnection = xprobe::openConnection();
    ASSERT_NE(hostConnection, nullptr);
    std::vector<void*> hostConnections { hostConnection };

    auto instance = load();
    ASSERT_NE(instance, nullptr);
    processSilence(*instance);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->addToDesktop(0);
        editor->setVisible(true);
        // The host's windows are this program's framework's.
        hostConnections.push_back(hostx::frameworkConnection());
        ASSERT_GT(distinctColours(pictureOnceDrawn(*editor, [] { runHostLoop(100); })),
                  20u)
            << "the window never drew itself";

        // The host's own mistake reaches its handler while the plug-in is in.
        const auto hostErrors = xprobe::errorsOn(hostConnection);
        xprobe::causeError(hostConnection);
        EXPECT_EQ(xprobe::errorsOn(hostConnection), hostErrors + 1);

        // The host's window goes first, the plug-in's child window with it,
        // while the plug-in still repaints; then the editor. (No resize may be
        // pending: the test host's embedding answers one on a message that
        // would outlive the editor.)
        auto* peer = editor->getPeer();
        ASSERT_NE(peer, nullptr);
        xprobe::destroyWindow(hostConnection, (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle());
        runHostLoop(300);
        editor.reset();
        runHostLoop(300);
        processSilence(*instance);
    }
    xprobe::sync(hostConnections.back());
    EXPECT_EQ(xprobe::errorsOutside(hostConnections), 0) << "an error of the plug-in's reached the host";

    instance.reset();
    runHostLoop(500);
    EXPECT_EQ(xprobe::errorsOutside(hostConnections), 0) << "an error of the plug-in's reached the host";

    const auto hostErrors = xprobe::errorsOn(hostConnection);
    xprobe::causeError(hostConnection);
    EXPECT_EQ(xprobe::errorsOn(hostConnection), hostErrors + 1) << "the host's own error went astray";
    // The plug-in's connection closed with its last instance, and its
    // handler went with it: the host's is the process's handler again.
    EXPECT_TRUE(xprobe::countingHandlerIsCurrent()) << "the plug-in left its handler installed";
    xprobe::closeConnection(hostConnection);
}

// A host closes the plug-in's window by deleting its editor, often while a
// menu of the window is open: the menu goes with the window, at once.
TEST_P(HostedPlugin, AMenuOpenWhenTheHostClosesTheWindowClosesWithIt)
{
    auto instance = load();
    ASSERT_NE(instance, nullptr);
    processSilence(*instance);
    ASSERT_EQ(viewablePopupWindows(), 0);

    // The buttons' centres in the window's design size.
    const std::pair<const char*, juce::Point<float>> buttons[] = {
        { "settings", { 345.0f, 65.0f } },
        { "pattern menu", { 700.0f, 25.0f } },
    };
    const auto waitFor = [](const std::function<bool()>& done, int milliseconds) {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (!done() && juce::Time::getMillisecondCounter() < end)
            runHostLoop(20);
        return done();
    };

    for (const auto& [name, centre] : buttons)
    {
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE(juce::String(name) + ", round " + juce::String(round));
            std::unique_ptr<juce::AudioProcessorEditor> editor(instance->createEditorIfNeeded());
            ASSERT_NE(editor, nullptr);
            editor->setTopLeftPosition(0, 0);
            editor->addToDesktop(0);
            editor->setVisible(true);
            ASSERT_GT(distinctColours(pictureOnceDrawn(*editor, [] { runHostLoop(100); })), 20u)
                << "the window never drew itself";
            const auto songBefore = songOf(*instance);
            ASSERT_NE(songBefore, nullptr);

            const float sx = (float) editor->getWidth() / 730.0f, sy = (float) editor->getHeight() / 530.0f;
            const auto at = editor->localPointToGlobal(juce::Point<int>((int) (centre.x * sx), (int) (centre.y * sy)));
            // Opening takes the plug-in's own loop a while on a busy machine.
            // Under LV2 a first click after a window closed with its menu
            // open now and then makes the menu without ever showing its
            // window (1 run in 4 here, with the program as it was before
            // this test's last change too); the next click shows it. What
            // is tested here is that an open menu goes with its window, so
            // the click is made again when no menu came within 5 s.
            bool opened = false;
            for (int click = 0; click < 3 && !opened; ++click)
            {
                xdotool("mousemove " + juce::String(at.x) + " " + juce::String(at.y) + " click 1");
                opened = waitFor([] { return viewablePopupWindows() > 0; }, click < 2 ? 5000 : 20000);
            }
            ASSERT_TRUE(opened) << "the menu never opened";

            editor.reset();
            // Gone within a second; left open, it stays for good.
            EXPECT_TRUE(waitFor([] { return viewablePopupWindows() == 0; }, 1000))
                << "the menu outlived the window";
            // Nothing chosen from it either.
            processSilence(*instance);
            const auto songAfter = songOf(*instance);
            ASSERT_NE(songAfter, nullptr);
            EXPECT_TRUE(songAfter->isEquivalentTo(songBefore.get(), false));
            if (viewablePopupWindows() != 0)
                return; // the next round would find it still open
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedPlugin, ::testing::Values(Format::vst3, Format::lv2), formatName);

#else

TEST(HostedPlugin, NeedsThePluginFormats)
{
    GTEST_SKIP() << "configure with NUBRIX_BUILD_PLUGIN_FORMATS=ON to test the built plug-ins";
}

#endif
} // namespace
