#pragma once

// Compares what the framework's XML parser and the song's own reader found in
// one document: the same elements, in order, with the same attributes (text
// elements aside, which the song's reader does not keep).

#include <JuceHeader.h>

#include "core/StateDocument.h"

namespace nubrix::test
{
// Empty when both found the same (or neither found anything); otherwise
// where they first differ.
inline juce::String differenceBetween(const juce::XmlElement* framework, const StateElement* ours,
                                      const juce::String& path = "/")
{
    if (framework == nullptr || ours == nullptr)
        return (framework == nullptr) == (ours == nullptr)
                   ? juce::String()
                   : path + (framework == nullptr ? ": only ours has an element" : ": only the framework has an element");

    const auto here = path + framework->getTagName();
    if (framework->getTagName() != ours->tagName)
        return here + ": tag \"" + ours->tagName + "\"";

    const int attributes = framework->getNumAttributes();
    if (attributes != (int) ours->attributes.size())
        return here + ": " + juce::String(attributes) + " attributes against " + juce::String(ours->attributes.size());
    for (int i = 0; i < attributes; ++i)
    {
        const auto& attribute = ours->attributes[(size_t) i];
        if (framework->getAttributeName(i) != attribute.name || framework->getAttributeValue(i) != attribute.value)
            return here + ": attribute " + juce::String(i) + " " + framework->getAttributeName(i) + "=\""
                   + framework->getAttributeValue(i) + "\" against " + attribute.name + "=\"" + attribute.value + "\"";
    }

    size_t child = 0;
    for (const auto* element : framework->getChildIterator())
    {
        if (element->isTextElement())
            continue;
        if (child >= ours->children.size())
            return here + ": ours lacks child " + juce::String(child);
        const auto inner = differenceBetween(element, ours->children[child].get(), here + "/" + juce::String(child) + ":");
        if (inner.isNotEmpty())
            return inner;
        ++child;
    }
    if (child != ours->children.size())
        return here + ": ours has more children";
    return {};
}
} // namespace nubrix::test
