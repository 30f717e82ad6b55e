// The LV2 library as a bare C host sees it: loaded with dlopen, its
// descriptor's functions called directly, each instance with a URID map of
// its own (hosts may number URIs per instance), restores of several
// instances at once on threads of their own.
#include <gtest/gtest.h>
#include <JuceHeader.h>

#include "core/ArpSong.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
#if defined(NUBRIX_LV2_PATH)

// A host's URID map that numbers URIs from its own first number on.
class UridMap
{
public:
    explicit UridMap(LV2_URID firstIn) : next(firstIn) {}

    LV2_URID map(const char* uri)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        auto [it, added] = ids.emplace(uri, next);
        if (added)
            ++next;
        return it->second;
    }

    LV2_URID_Map feature { this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); } };

private:
    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
    LV2_URID next;
};

// One instance with its own map and host features.
struct Instance
{
    Instance(const LV2_Descriptor& descriptorIn, LV2_URID firstUrid) : descriptor(descriptorIn), uris(firstUrid)
    {
        options[0] = { LV2_OPTIONS_INSTANCE, 0, uris.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                       uris.map(LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        stateKey = uris.map(JucePlugin_LV2URI ":StateString");
        stringType = uris.map(LV2_ATOM__String);

        const LV2_Feature* const features[] = { &mapFeature, &boundedFeature, &optionsFeature, nullptr };
        handle = descriptor.instantiate(&descriptor, 48000.0, NUBRIX_LV2_PATH, features);
        state = static_cast<const LV2_State_Interface*>(descriptor.extension_data(LV2_STATE__interface));
    }

    ~Instance()
    {
        if (handle != nullptr)
            descriptor.cleanup(handle);
    }

    // The host hands back `text` as the plug-in's state string.
    LV2_State_Status restore(const std::string& text)
    {
        restoring = text;
        const auto retrieve = [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                                 uint32_t* flags) -> const void*
        {
            auto& self = *static_cast<Instance*>(h);
            if (key != self.stateKey)
                return nullptr;
            *size = self.restoring.size() + 1;
            *type = self.stringType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return self.restoring.c_str();
        };
        return state->restore(handle, retrieve, this, 0, nullptr);
    }

    // The patterns and triggers of the song the plug-in saves now; -1 when
    // it saves no song.
    int songElements()
    {
        saved.clear();
        const auto store = [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t,
                              uint32_t) -> LV2_State_Status
        {
            auto& self = *static_cast<Instance*>(h);
            if (key == self.stateKey && size > 0)
                self.saved.assign(static_cast<const char*>(value), size - 1);
            return LV2_STATE_SUCCESS;
        };
        if (state->save(handle, store, this, 0, nullptr) != LV2_STATE_SUCCESS)
            return -1;
        juce::MemoryBlock bytes;
        if (!bytes.fromBase64Encoding(saved))
            return -1;
        const auto song = ArpSong::parseState(bytes.getData(), bytes.getSize());
        return song != nullptr ? song->getNumChildElements() : -1;
    }

    const LV2_Descriptor& descriptor;
    UridMap uris;
    int32_t maxBlock = 512;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature { LV2_URID__map, &uris.feature };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_URID stateKey = 0, stringType = 0;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::string restoring, saved;
};

const LV2_Descriptor* loadLibrary()
{
    static void* library = dlopen(NUBRIX_LV2_PATH "/libNubrix.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    const auto entry = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)>(dlsym(library, "lv2_descriptor"));
    return entry != nullptr ? entry(0) : nullptr;
}

// Instances whose maps number the state's key differently, made and freed
// in turn (entries given back are taken again), restore good and damaged
// states at once on threads of their own: each damaged text, checked
// against its own instance's key, loads as the cleared song, and nothing
// is thrown into the host.
TEST(Lv2Entry, EachInstanceChecksItsOwnStateKeyWhileOthersRestoreAtOnce)
{
    const auto* descriptor = loadLibrary();
    ASSERT_NE(descriptor, nullptr) << dlerror();

    const auto demo = ArpSong::getDemoSongXml()->toString();
    const juce::MemoryBlock demoState(demo.toRawUTF8(), demo.getNumBytesAsUTF8());
    const auto good = demoState.toBase64Encoding().toStdString();
    const auto characters = good.substr(good.find('.') + 1);
    const int demoElements = ArpSong::getDemoSongXml()->getNumChildElements();
    const std::string damaged[] = { "-5." + characters, "18446744073709551611." + characters,
                                    "2000000000." + characters };

    constexpr int numInstances = 4;
    constexpr int rounds = 10;
    for (int generation = 0; generation < 2; ++generation)
    {
        std::vector<std::unique_ptr<Instance>> instances;
        for (int i = 0; i < numInstances; ++i)
        {
            instances.push_back(std::make_unique<Instance>(*descriptor, (LV2_URID) (1 + 1000 * (i + generation))));
            ASSERT_NE(instances.back()->handle, nullptr);
            ASSERT_NE(instances.back()->state, nullptr);
        }

        std::vector<std::string> failures(numInstances);
        std::vector<std::thread> threads;
        for (int i = 0; i < numInstances; ++i)
        {
            threads.emplace_back(
                [&, i]
                {
                    auto& instance = *instances[(size_t) i];
                    for (int round = 0; round < rounds && failures[(size_t) i].empty(); ++round)
                    {
                        const auto& text = damaged[(size_t) (round + i) % std::size(damaged)];
                        try
                        {
                            if (instance.restore(good) != LV2_STATE_SUCCESS || instance.songElements() != demoElements)
                                failures[(size_t) i] = "the good state did not load";
                            else if (instance.restore(text) != LV2_STATE_SUCCESS)
                                failures[(size_t) i] = "the damaged state failed: " + text.substr(0, 24);
                            else if (const int left = instance.songElements(); left < 0 || left >= demoElements)
                                failures[(size_t) i] = "the damaged state left the song: " + text.substr(0, 24);
                        }
                        catch (...)
                        {
                            failures[(size_t) i] = "an exception reached the host: " + text.substr(0, 24);
                        }
                    }
                });
        }
        for (auto& thread : threads)
            thread.join();

        for (int i = 0; i < numInstances; ++i)
            EXPECT_EQ(failures[(size_t) i], "") << "generation " << generation << ", instance " << i;
    }
}

#endif
} // namespace
