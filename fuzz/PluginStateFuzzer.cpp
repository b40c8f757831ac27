// The saved plug-in state as a host hands it back (setStateInformation), whatever the
// project file holds. A state that loads must save again, and that save must load again
// and save the same way: nothing a load accepts is lost on the way.
#include "FuzzSupport.h"

#include "MainProcessor.h"

#include <atomic>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// Notes every change to the processor's state tree. A load changes the tree, the rack
// the session keeps from it, or nothing at all: it refuses an input before it touches
// anything, and what else a save holds (the routing, set only after the tree was
// replaced) follows the tree.
class TreeWatch final : public juce::ValueTree::Listener
{
public:
    explicit TreeWatch(juce::ValueTree& stateToWatch) : state(stateToWatch) { state.addListener(this); }
    ~TreeWatch() override { state.removeListener(this); }

    // True when the tree changed since the last call.
    bool takeChanged() { return changed.exchange(false); }

private:
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override { changed = true; }
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override { changed = true; }
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override { changed = true; }
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override { changed = true; }
    void valueTreeRedirected(juce::ValueTree&) override { changed = true; }

    juce::ValueTree& state;
    std::atomic<bool> changed { true }; // nothing seen yet
};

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

// The top-level children of a saved state as written (the framework's writer puts no
// "<" or ">" inside a value, and a value tree holds no text, comments or sections), and
// what is around them; false when the text is not of that shape.
bool splitChildren(const std::string& saved, std::string& around, std::vector<std::string_view>& children)
{
    const std::string_view text(saved);
    auto at = text.find('<');
    while (at != std::string_view::npos && at + 1 < text.size() && (text[at + 1] == '?' || text[at + 1] == '!'))
        at = text.find('<', at + 1);
    if (at == std::string_view::npos)
        return false;
    auto open = text.find('>', at);
    if (open == std::string_view::npos || text[open - 1] == '/')
        return false;
    auto p = open + 1;
    for (;;)
    {
        if (p + 1 >= text.size() || text[p] != '<')
            return false;
        if (text[p + 1] == '/')
            break; // the root's end
        const auto start = p;
        int depth = 0;
        do
        {
            if (p + 1 >= text.size() || text[p] != '<')
                return false;
            const auto close = text.find('>', p);
            if (close == std::string_view::npos)
                return false;
            if (text[p + 1] == '/')
                --depth;
            else if (text[close - 1] != '/')
                ++depth;
            p = close + 1;
        } while (depth > 0);
        if (depth < 0)
            return false;
        children.push_back(text.substr(start, p - start));
    }
    around = std::string(text.substr(0, open + 1)).append(text.substr(p));
    return true;
}

// Two saves that hold the same children, in whatever order, byte for byte (cheap: no
// parse); false also when that cannot be told this way.
bool sameChildrenInAnyOrder(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    std::string aroundA, aroundB;
    std::vector<std::string_view> childrenA, childrenB;
    if (!splitChildren(a, aroundA, childrenA) || !splitChildren(b, aroundB, childrenB) || aroundA != aroundB)
        return false;
    if (childrenA.size() != childrenB.size())
        return false;
    // Counted, not sorted: some 1,900 children, each compared once.
    std::unordered_map<std::string_view, int> count;
    count.reserve(childrenA.size());
    for (const auto& child : childrenA)
        ++count[child];
    for (const auto& child : childrenB)
        if (const auto found = count.find(child); found == count.end() || found->second-- == 0)
            return false;
    return true;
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
    // A routed lane's mix, with values a load must hold to the lane's range.
    juce::ValueTree mixed("slot");
    mixed.setProperty("serverChan", 0, nullptr);
    mixed.setProperty("type", "DAW_INPUT", nullptr);
    mixed.setProperty("dawIdx", 0, nullptr);
    mixed.setProperty("mute", "yes", nullptr);
    mixed.setProperty("gainDb", "1e9", nullptr);
    routing.appendChild(mixed, nullptr);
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
    static TreeWatch watch(p.getValueTreeState().state);
    // A save (time stamp aside) that was seen to load and save as itself, and whether
    // the processor holds that state now.
    static std::string lastChecked;
    static bool holdsChecked = false;
    // The rack the session keeps (a new tree for every rack kept), which an empty live
    // rack saves in its place.
    static juce::ValueTree lastKept;

    p.setStateInformation(data, (int) size);
    // A refused input (most of them) leaves the tree and the kept rack as they were: a
    // save would only repeat the last check.
    const bool treeChanged = watch.takeChanged();
    const auto kept = p.getSession().getKeptRack();
    const bool keptChanged = kept != lastKept;
    lastKept = kept;
    if (!treeChanged && !keptChanged && holdsChecked)
        return 0;
    holdsChecked = false;

    juce::MemoryBlock saved;
    p.getStateInformation(saved);

    // A load that put back the state last checked needs no second round.
    auto savedBytes = withoutTimestamp(saved);
    if (savedBytes == lastChecked)
    {
        holdsChecked = true;
        return 0;
    }

    p.setStateInformation(saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    p.getStateInformation(again);
    watch.takeChanged(); // the tree and the kept rack the second load left are the ones compared here
    lastKept = p.getSession().getKeptRack();
    // The bytes first (the common case, cheap), then the children as written in any
    // order (a load that added parameters to an older state leaves the rack before
    // them; the next load puts it last); the parsed comparison decides the rest.
    auto againBytes = withoutTimestamp(again);
    if (savedBytes == againBytes)
    {
        lastChecked = std::move(againBytes);
        holdsChecked = true;
    }
    else if (!sameChildrenInAnyOrder(savedBytes, againBytes))
    {
        pwfuzz::check(comparable(saved) == comparable(again), "a loaded state saves and loads unchanged");
    }
    return 0;
}
