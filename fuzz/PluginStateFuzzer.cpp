// The saved plug-in state as a host hands it back (setStateInformation), whatever the
// project file holds. A state that loads must save again, and that save must load again
// and save the same way: nothing a load accepts is lost on the way.
#include "FuzzSupport.h"

#include "MainProcessor.h"

namespace
{
// One processor serves every input, its state set by each load (the rack, which the
// running instance keeps, aside): building a processor with its every parameter costs
// far more than an input's own handling.
MainProcessor& instance()
{
    static MainProcessor* made = []
    {
        auto* p = new MainProcessor();
        p->prepareToPlay(48000.0, 512);
        return p;
    }();
    return *made;
}

// The saved XML without the save's time stamp, its top-level children in a fixed order
// (a restore moves the running instance's rack to the end; the order carries nothing).
juce::String comparable(const juce::MemoryBlock& saved)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
    if (xml == nullptr)
        return {};
    if (auto* settings = xml->getChildByName("settings"))
        settings->removeAttribute("timestamp");
    juce::StringArray children;
    for (auto* child : xml->getChildIterator())
        children.add(child->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    children.sort(false);
    xml->deleteAllChildElements();
    return xml->toString(juce::XmlElement::TextFormat().singleLine()) + children.joinIntoString("\n");
}

std::string toString(const juce::MemoryBlock& block)
{
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// The saved bytes with the time stamp's value cut out: two saves of one processor
// differ in nothing else unless a load changed what it holds.
std::string withoutTimestamp(const juce::MemoryBlock& saved)
{
    auto bytes = toString(saved);
    const std::string key = " timestamp=\"";
    if (const auto at = bytes.find(key); at != std::string::npos)
        if (const auto end = bytes.find('"', at + key.size()); end != std::string::npos)
            bytes.erase(at, end + 1 - at);
    return bytes;
}

std::string binaryOf(const juce::String& xmlText)
{
    juce::MemoryBlock out;
    if (auto xml = juce::parseXML(xmlText))
        juce::AudioProcessor::copyXmlToBinary(*xml, out);
    return toString(out);
}
} // namespace

std::vector<pwfuzz::Seed> pwfuzz::seeds()
{
    auto& p = instance();
    juce::MemoryBlock fresh;
    p.getStateInformation(fresh);

    if (auto* param = p.getParameters()[3])
        param->setValueNotifyingHost(0.75f);
    auto routing = juce::ValueTree("twRouting");
    juce::ValueTree slot("slot");
    slot.setProperty("serverChan", 2, nullptr);
    slot.setProperty("type", 2, nullptr);
    slot.setProperty("twName", "Tapwell", nullptr);
    slot.setProperty("twChanIdx", 1, nullptr);
    routing.appendChild(slot, nullptr);
    juce::MemoryBlock changed;
    p.getStateInformation(changed);
    auto xml = juce::AudioProcessor::getXmlFromBinary(changed.getData(), (int) changed.getSize());
    if (xml != nullptr)
    {
        if (auto* old = xml->getChildByName("twRouting"))
            xml->removeChildElement(old, true);
        xml->addChildElement(routing.createXml().release());
    }

    return { { "fresh-instance", toString(fresh) },
             { "parameter-and-routing", xml != nullptr ? binaryOf(xml->toString()) : toString(changed) },
             { "too-old-version", binaryOf(R"(<Patchwell><settings version="393223"/></Patchwell>)") },
             { "not-a-state", "VC2!\x05\0\0\0<a/>" } };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& p = instance();
    // A save (time stamp aside) that was seen to load and save as itself.
    static std::string lastChecked;

    p.setStateInformation(data, (int) size);
    juce::MemoryBlock saved;
    p.getStateInformation(saved);

    // A refused input (most of them) leaves the state an earlier input checked: loading
    // its save again would only repeat that check.
    auto savedBytes = withoutTimestamp(saved);
    if (savedBytes == lastChecked)
        return 0;

    p.setStateInformation(saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    p.getStateInformation(again);
    // The bytes first (the common case, cheap); the parsed comparison decides.
    auto againBytes = withoutTimestamp(again);
    if (savedBytes != againBytes)
        pwfuzz::check(comparable(saved) == comparable(again), "a loaded state saves and loads unchanged");
    else
        lastChecked = std::move(againBytes);
    return 0;
}
