// The saved plug-in state as a host hands it back (setStateInformation), whatever the
// project file holds. A state that loads must save again, and that save must load into
// a second instance and save the same way: nothing a load accepts is lost on the way.
#include "FuzzSupport.h"

#include "MainProcessor.h"

namespace
{
MainProcessor& instance(int which)
{
    static MainProcessor* made[2] = { nullptr, nullptr };
    if (made[which] == nullptr)
    {
        made[which] = new MainProcessor();
        made[which]->prepareToPlay(48000.0, 512);
    }
    return *made[which];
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
    auto& p = instance(0);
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
    auto& first = instance(0);
    auto& second = instance(1);

    first.setStateInformation(data, (int) size);
    juce::MemoryBlock saved;
    first.getStateInformation(saved);

    second.setStateInformation(saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    second.getStateInformation(again);
    pwfuzz::check(comparable(saved) == comparable(again), "a loaded state saves and loads unchanged");
    return 0;
}
