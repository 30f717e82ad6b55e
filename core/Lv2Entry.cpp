// The LV2 library's entry point. The framework's LV2 wrapper is compiled with
// its own entry renamed (CMakeLists.txt); this one hands out the wrapper's
// descriptor with a guard around the state interface:
//
// - A restore never hands the wrapper a state text that is not exactly the
//   wrapper's own form: its reader sizes the state by the text's count and
//   throws inside the host on a damaged one ("-5." asks for 2^64 - 5 bytes).
//   A damaged text reaches the plug-in as an empty state instead, which its
//   reader treats as any other damaged state.
// - No exception leaves a save or a restore into the host, which is C code.
//
// Everything else is the wrapper's own, the instance handle included (the
// wrapper's window reaches its instance through it).

#include "core/Lv2StateText.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstring>
#include <new>

#ifndef JucePlugin_LV2URI
 #error "JucePlugin_LV2URI must name the plug-in"
#endif

// The wrapper's entry, renamed where it is compiled.
extern "C" const LV2_Descriptor* nubrix_framework_lv2_descriptor(uint32_t index);

namespace
{
// The key under which the wrapper saves the state text.
constexpr const char* stateKeyUri = JucePlugin_LV2URI ":StateString";

// What a damaged text is read as: the wrapper's form of no bytes.
constexpr char emptyStateText[] = "0.";

const LV2_Descriptor* wrapper()
{
    static const LV2_Descriptor* const descriptor = nubrix_framework_lv2_descriptor(0);
    return descriptor;
}

const LV2_State_Interface* wrapperState()
{
    static const auto* const state =
        static_cast<const LV2_State_Interface*>(wrapper()->extension_data(LV2_STATE__interface));
    return state;
}

//==============================================================================
// The state key's number in each instance's host map (hosts may keep one map
// per instance). Instances are made, restored and freed on the host's threads,
// several at once: entries are claimed and given back with atomics, never
// freed, and a restore finds its own without waiting (see docs/THREADING.md).
struct InstanceEntry
{
    std::atomic<bool> inUse { false };
    std::atomic<LV2_Handle> handle { nullptr };
    std::atomic<LV2_URID> stateKey { 0 };
    InstanceEntry* next = nullptr; // set before the entry is published
};

// Trivially destructible: a host may free instances while the program ends.
std::atomic<InstanceEntry*> instanceEntries { nullptr };

InstanceEntry* claimEntry()
{
    for (auto* entry = instanceEntries.load(); entry != nullptr; entry = entry->next)
    {
        bool expected = false;
        if (entry->inUse.compare_exchange_strong(expected, true))
            return entry;
    }

    auto* entry = new (std::nothrow) InstanceEntry;
    if (entry == nullptr)
        return nullptr;
    entry->inUse.store(true);
    entry->next = instanceEntries.load();
    while (!instanceEntries.compare_exchange_weak(entry->next, entry))
    {
    }
    return entry;
}

void giveBack(InstanceEntry& entry)
{
    entry.handle.store(nullptr);
    entry.stateKey.store(0);
    entry.inUse.store(false);
}

InstanceEntry* entryOf(LV2_Handle handle)
{
    for (auto* entry = instanceEntries.load(); entry != nullptr; entry = entry->next)
        if (entry->handle.load() == handle)
            return entry;
    return nullptr;
}

LV2_URID stateKeyIn(const LV2_Feature* const* features)
{
    for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
    {
        if (std::strcmp((*feature)->URI, LV2_URID__map) == 0 && (*feature)->data != nullptr)
        {
            const auto* map = static_cast<const LV2_URID_Map*>((*feature)->data);
            return map->map(map->handle, stateKeyUri);
        }
    }
    return 0;
}

//==============================================================================
// The host's retrieve function as the wrapper sees it during one restore.
struct CheckedRetrieve
{
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
    LV2_URID stateKey; // 0, no key, when the instance is unknown
};

const void* retrieveChecked(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    const auto& host = *static_cast<const CheckedRetrieve*>(handle);
    size_t valueSize = 0;
    const void* value = host.retrieve(host.handle, key, &valueSize, type, flags);
    if (value != nullptr && key == host.stateKey
        && !isLv2WrapperStateText(static_cast<const char*>(value), valueSize))
    {
        value = emptyStateText;
        valueSize = sizeof(emptyStateText);
    }
    if (size != nullptr)
        *size = valueSize;
    return value;
}

LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t flags, const LV2_Feature* const* features)
{
    try
    {
        const auto* entry = entryOf(instance);
        CheckedRetrieve checked { retrieve, handle, entry != nullptr ? entry->stateKey.load() : 0 };
        return wrapperState()->restore(instance, retrieveChecked, &checked, flags, features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t flags,
                      const LV2_Feature* const* features)
{
    try
    {
        return wrapperState()->save(instance, store, handle, flags, features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const LV2_State_Interface guardedState { save, restore };

//==============================================================================
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* features)
{
    auto* entry = claimEntry();
    if (entry == nullptr)
        return nullptr;

    LV2_Handle instance = nullptr;
    try
    {
        entry->stateKey.store(stateKeyIn(features));
        instance = wrapper()->instantiate(wrapper(), sampleRate, bundlePath, features);
    }
    catch (...)
    {
        instance = nullptr;
    }

    if (instance == nullptr)
        giveBack(*entry);
    else
        entry->handle.store(instance);
    return instance;
}

void cleanup(LV2_Handle instance)
{
    if (auto* entry = entryOf(instance))
        giveBack(*entry);
    wrapper()->cleanup(instance);
}

const void* extensionData(const char* uri)
{
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return wrapperState() != nullptr ? &guardedState : nullptr;
    return wrapper()->extension_data(uri);
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0 || wrapper() == nullptr)
        return nullptr;

    static const LV2_Descriptor guarded = []
    {
        auto descriptor = *wrapper();
        descriptor.instantiate = instantiate;
        descriptor.cleanup = cleanup;
        descriptor.extension_data = extensionData;
        return descriptor;
    }();
    return &guarded;
}
