#include "MainProcessor.h"
#include "MessageUtils.h"
#include "HostType.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace
{
const juce::Identifier stateType { "Patchwell" };
const juce::Identifier settingsType { "settings" };
const juce::Identifier rackType { "rack" };
const juce::Identifier routingType { "twRouting" };
// The value-tree state's own names for a parameter's child and its properties.
const juce::Identifier parameterType { "PARAM" };
const juce::Identifier parameterIdName { "id" };
const juce::Identifier parameterValueName { "value" };

// The live tree's writer: the message thread, or a thread that holds its lock (the message
// thread waits meanwhile, and a wait for it would never end). Without a message manager
// there is one thread.
bool mayWriteLiveTree()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread() || mm->currentThreadHasLockedMessageManager();
}

void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

// Stands in for the editor until the editor library is linked: hosts are told there is
// an editor, so one must come back.
class PlaceholderEditor : public juce::AudioProcessorEditor
{
public:
    explicit PlaceholderEditor(juce::AudioProcessor& p) : juce::AudioProcessorEditor(p) { setSize(480, 160); }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::black);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(20.0f));
        g.drawText("Patchwell", getLocalBounds(), juce::Justification::centred);
    }
};
// The value-tree state's own flush timer (ParameterFlushGate::flushTimerOf) is a
// message-thread timer, started by the state's constructor, that walks the state's
// parameter map. In a plug-in the message thread is not the thread that makes the
// processor (a host other than the framework's gets a message thread of the plug-in's
// own), so it must not run while the session's table fills that map. This stops it at
// once (its first run is due 100 ms after the state was made, but the session's own
// construction before its table can take longer than that on a loaded machine) and
// hands the state on.
juce::AudioProcessorValueTreeState& withFlushTimerHeld(juce::AudioProcessorValueTreeState& state)
{
    ParameterFlushGate::flushTimerOf(state).stopTimer();
    return state;
}
} // namespace

// What a save takes of the live tree besides the parameter values: the root's properties
// and every child that is not a parameter's, copied on the message thread whenever that
// part changes (parameter values change often and are read from the parameters instead).
// A copy is never changed once made, so a save on any thread reads the latest one. The
// session's "Session" thread reads the rack's size, which each copy hands it.
class MainProcessor::SavedParts : private juce::ValueTree::Listener
{
public:
    SavedParts(MainProcessor& p, juce::ValueTree& liveRoot) : owner(p), live(liveRoot)
    {
        refresh();
        live.addListener(this);
    }
    ~SavedParts() override { live.removeListener(this); }

    juce::ValueTree latest() const
    {
        const std::lock_guard<std::mutex> g(lock);
        return parts;
    }

    // Many changes in a row (a restore taken in) make one copy, when the last is made.
    struct Batch
    {
        explicit Batch(SavedParts& p) : parts(p) { ++parts.batching; }
        ~Batch()
        {
            if (--parts.batching == 0 && std::exchange(parts.missed, false))
                parts.refresh();
        }
        SavedParts& parts;
    };

private:
    void refresh()
    {
        if (batching > 0)
        {
            missed = true;
            return;
        }
        juce::ValueTree made(live.getType());
        made.copyPropertiesFrom(live, nullptr);
        for (const auto& child : live)
            if (!owner.standsForParameter(child))
                made.appendChild(child.createCopy(), nullptr);
        owner.session.noteRackSize(made.getChildWithName(rackType).getNumChildren());
        const std::lock_guard<std::mutex> g(lock);
        parts = made;
    }

    // A parameter's child changes only in its value (the state's flush, many a second).
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier&) override
    {
        if (!tree.hasType(parameterType))
            refresh();
    }
    void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree& child) override
    {
        if (!owner.standsForParameter(child))
            refresh();
    }
    void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree& child, int) override
    {
        if (!owner.standsForParameter(child))
            refresh();
    }
    void valueTreeChildOrderChanged(juce::ValueTree&, int, int) override { refresh(); }
    void valueTreeRedirected(juce::ValueTree&) override { refresh(); }

    MainProcessor& owner;
    juce::ValueTree& live;
    int batching = 0;     // message thread only, as the rest but for parts
    bool missed = false;
    mutable std::mutex lock;
    juce::ValueTree parts;
};

// The latest restore made off the message thread, until the message thread takes it in.
// Posted calls hold it, not the processor: owner is null once the processor goes, and a
// call takes the tree in under the lock, so the destruction waits for one that runs.
struct MainProcessor::RestoreInbox
{
    std::mutex lock;
    MainProcessor* owner = nullptr;
    juce::ValueTree tree;
    bool posted = false;
};

MainProcessor::MainProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState(*this, nullptr),
      session(*this, withFlushTimerHeld(valueTreeState))
{
    valueTreeState.state = juce::ValueTree(stateType);
    valueTreeState.state.getOrCreateChildWithName(settingsType, nullptr);
    valueTreeState.state.getOrCreateChildWithName(rackType, nullptr).removeAllChildren(nullptr);
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p); ranged != nullptr && valueTreeState.getParameter(ranged->paramID) == ranged)
        {
            stateParameterIndex.emplace(ranged->paramID, stateParameters.size());
            stateParameters.push_back({ ranged, valueTreeState.getRawParameterValue(ranged->paramID) });
        }
    savedParts = std::make_unique<SavedParts>(*this, valueTreeState.state);
    restoreInbox = std::make_shared<RestoreInbox>();
    restoreInbox->owner = this;
    // Every parameter is in: the timer runs again at the rate the state starts with.
    ParameterFlushGate::flushTimerOf(valueTreeState).startTimerHz(10);
}

MainProcessor::~MainProcessor()
{
    endMessageThreadWork();
}

void MainProcessor::endMessageThreadWork()
{
    {
        // A restore being taken in ends first; none is taken in after this.
        const std::lock_guard<std::mutex> g(restoreInbox->lock);
        restoreInbox->owner = nullptr;
        restoreInbox->tree = {};
    }

    // The gate starts the flush timer, so it stops first. On the message thread nothing
    // of ours runs after this; elsewhere a timer callback may be running there right now.
    auto end = [this] {
        session.stopFlushGate();
        ParameterFlushGate::flushTimerOf(valueTreeState).stopTimer();
        savedParts.reset();
    };
    if (mayWriteLiveTree())
    {
        end();
        return;
    }

    struct Call
    {
        std::mutex lock;
        std::condition_variable changed;
        bool ran = false, cancelled = false;
    };
    auto call = std::make_shared<Call>();
    const bool posted = juce::MessageManager::callAsync([call, end] {
        const std::lock_guard<std::mutex> g(call->lock);
        if (call->cancelled)
            return;
        end();
        call->ran = true;
        call->changed.notify_all();
    });

    std::unique_lock<std::mutex> l(call->lock);
    if (posted && call->changed.wait_for(l, std::chrono::milliseconds(destroyWaitMs), [&] { return call->ran; }))
        return;
    // The message thread is held (by a host waiting for this destruction, say), so none
    // of our callbacks runs there: they end from here.
    call->cancelled = true;
    log("destruction, the message thread did not answer within " + juce::String(destroyWaitMs) + " ms");
    end();
}

const juce::String MainProcessor::getName() const
{
    return "Patchwell";
}

float MainProcessor::blockLengthFor(double sampleRate, int blockSize)
{
    if (sampleRate <= 0.0)
        return 0.0f;
    return std::ceil((float) (blockSize * 1000.0) / (float) sampleRate);
}

void MainProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    log("MainProcessor::prepareToPlay");
    session.hostRate = sampleRate;
    session.blockSize = maximumExpectedSamplesPerBlock;
    session.blockLengthMs = blockLengthFor(sampleRate, maximumExpectedSamplesPerBlock);
    session.nonRealtimeAtPrepare.store(isNonRealtime());
    session.checkChannelLayout(getTotalNumInputChannels(), getTotalNumOutputChannels());
    session.reset(true);
}

void MainProcessor::releaseResources() {}

void MainProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto* bypass = getBypassParameter();
    processAudio(buffer, bypass != nullptr && bypass->getValue() != 0.0f);
}

void MainProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio(buffer, true);
}

void MainProcessor::processAudio(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    if (getTotalNumOutputChannels() == 0)
    {
        buffer.clear();
        return;
    }

    try
    {
        session.processBlock(buffer, bypassed);
    }
    catch (...)
    {
        // Nothing may leave the host's audio callback: the block becomes silence.
        try
        {
            log("exception, audio thread");
        }
        catch (...)
        {
        }
        buffer.clear();
    }
}

double MainProcessor::getTailLengthSeconds() const { return 0.0; }
bool MainProcessor::acceptsMidi() const { return false; }
bool MainProcessor::producesMidi() const { return false; }
bool MainProcessor::supportsMPE() const { return false; }
bool MainProcessor::isMidiEffect() const { return false; }

void MainProcessor::reset()
{
    log("MainProcessor::reset");
    if (session.hostIsCubase())
        return;
    // Hosts reset on deactivation, often right before the destruction: the stream's
    // channels are rebuilt when blocks come again, not here.
    session.reset(true, false);
}

juce::AudioProcessorParameter* MainProcessor::getBypassParameter() const { return nullptr; }

// Defined by the editor library when it is linked in (the plug-in targets force it in).
extern "C" juce::AudioProcessorEditor* pw_createMainEditor(MainProcessor&) __attribute__((weak));

juce::AudioProcessorEditor* MainProcessor::createEditor()
{
    if (pw_createMainEditor != nullptr)
        return pw_createMainEditor(*this);
    return new PlaceholderEditor(*this);
}

bool MainProcessor::hasEditor() const { return true; }

int MainProcessor::getNumPrograms() { return 1; }
int MainProcessor::getCurrentProgram() { return 0; }
void MainProcessor::setCurrentProgram(int) {}
const juce::String MainProcessor::getProgramName(int) { return {}; }
void MainProcessor::changeProgramName(int, const juce::String&) {}

void MainProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    log("getStateInformation");

    // Hosts save from any thread while the message thread writes the live state: the
    // save's own entries go into a copy made without reading or writing the live tree
    // (copyOfLiveState), whose listener lists are not thread-safe.
    auto copy = copyOfLiveState();
    auto settings = copy.getOrCreateChildWithName(settingsType, nullptr);
    settings.setProperty("version", savedStateVersion, nullptr);
    settings.setProperty("connected", session.isConnected(), nullptr);
    settings.setProperty("timestamp", juce::Time::currentTimeMillis(), nullptr);
    auto savedRack = copy.getChildWithName(rackType);
    session.completeSavedRack(savedRack);

    if (auto* sources = session.getAudioSourceMgr())
    {
        for (auto old = copy.getChildWithName(routingType); old.isValid(); old = copy.getChildWithName(routingType))
            copy.removeChild(old, nullptr);
        copy.appendChild(sources->getRoutingState(), nullptr);
    }

    if (auto xml = copy.createXml())
        copyXmlToBinary(*xml, destData);
}

void MainProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    log("setStateInformation");

    // The framework's getXmlFromBinary takes the text for valid UTF-8, and its parser
    // reads past the end of a text that is not: the same header, read with care.
    std::unique_ptr<juce::XmlElement> xml;
    if (data != nullptr && sizeInBytes > 8 && juce::ByteOrder::littleEndianInt(data) == savedStateMagic)
    {
        const auto length = (int) juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
        if (length > 0)
            xml = parseXmlFromOutside(textFromWire(juce::addBytesToPointer(data, 8), (size_t) juce::jmin(sizeInBytes - 8, length)));
    }
    if (xml == nullptr || !xml->hasTagName(stateType))
        return;

    auto loaded = juce::ValueTree::fromXml(*xml);
    const auto settings = loaded.getChildWithName(settingsType);
    if (!settings.isValid() || (int) settings.getProperty("version", 0) <= oldestRestorableVersion)
        return;

    // The running instance keeps its rack; the saved one is dropped (every one, should
    // the state hold more than one). Its positions' own settings are kept for the
    // server's first configuration, which rebuilds the positions: the last rack, the
    // one the running state reads.
    juce::ValueTree lastSavedRack;
    for (auto savedRack = loaded.getChildWithName(rackType); savedRack.isValid(); savedRack = loaded.getChildWithName(rackType))
    {
        lastSavedRack = savedRack;
        loaded.removeChild(savedRack, nullptr);
    }
    if (lastSavedRack.isValid())
        session.keepSavedRack(lastSavedRack);

    // The parameters take the restored values at once, on this thread (the host reads
    // them back as soon as this returns); the tree follows on the message thread.
    setParametersFrom(loaded);

    if (auto* sources = session.getAudioSourceMgr())
    {
        const auto routing = loaded.getChildWithName(routingType);
        if (routing.isValid())
            sources->setRoutingState(routing, session.isStandalone() ? 0 : session.numInputChannels.load());
    }

    takeInRestoredState(loaded);
}

const MainProcessor::StateParameter* MainProcessor::findStateParameter(const juce::ValueTree& child) const
{
    if (!child.hasType(parameterType))
        return nullptr;
    const auto found = stateParameterIndex.find(child.getProperty(parameterIdName).toString());
    return found != stateParameterIndex.end() ? &stateParameters[found->second] : nullptr;
}

bool MainProcessor::standsForParameter(const juce::ValueTree& child) const
{
    return findStateParameter(child) != nullptr;
}

juce::ValueTree MainProcessor::copyOfLiveState() const
{
    // The live tree's layout: the root's properties, a child for each parameter, then the
    // others. The values are the parameters' own, as the state's flush would write them.
    const auto parts = savedParts != nullptr ? savedParts->latest() : juce::ValueTree(stateType);
    juce::ValueTree copy(parts.getType());
    copy.copyPropertiesFrom(parts, nullptr);
    for (const auto& p : stateParameters)
        copy.appendChild(juce::ValueTree(parameterType, { { parameterIdName, p.parameter->paramID },
                                                          { parameterValueName, p.value->load() } }),
                         nullptr);
    for (const auto& child : parts)
        copy.appendChild(child.createCopy(), nullptr);
    return copy;
}

void MainProcessor::setParametersFrom(const juce::ValueTree& loaded)
{
    // What the state does when it takes a tree in: each parameter child's value, or the
    // parameter's default where the child has none, unless the parameter holds it already.
    for (const auto& child : loaded)
    {
        const auto* p = findStateParameter(child);
        if (p == nullptr)
            continue;
        const auto value = (float) child.getProperty(parameterValueName, p->parameter->convertFrom0to1(p->parameter->getDefaultValue()));
        if (value != p->value->load())
            p->parameter->setValueNotifyingHost(p->parameter->convertTo0to1(value));
    }
}

void MainProcessor::takeInRestoredState(const juce::ValueTree& loaded)
{
    if (mayWriteLiveTree())
    {
        {
            // A restore still waiting is older than this one.
            const std::lock_guard<std::mutex> g(restoreInbox->lock);
            restoreInbox->tree = {};
        }
        adoptRestoredState(loaded);
        return;
    }

    // Only the latest restore is taken in; one posted call takes whichever that is.
    const std::lock_guard<std::mutex> g(restoreInbox->lock);
    restoreInbox->tree = loaded;
    if (restoreInbox->posted)
        return;
    restoreInbox->posted = juce::MessageManager::callAsync([inbox = restoreInbox] {
        const std::lock_guard<std::mutex> l(inbox->lock);
        inbox->posted = false;
        const auto tree = std::exchange(inbox->tree, juce::ValueTree());
        if (inbox->owner != nullptr && tree.isValid())
            inbox->owner->adoptRestoredState(tree);
    });
    if (!restoreInbox->posted)
    {
        // No message loop to take it in (the plug-in is going): the parameters hold the
        // restored values, the tree stays as it is.
        restoreInbox->tree = {};
        log("restore, the state tree was kept, no message loop");
    }
}

void MainProcessor::adoptRestoredState(const juce::ValueTree& loaded)
{
    // The tree changes in place. The parameters' own children stay: the restore set the
    // parameters, the state's flush brings their children up to them, and a value changed
    // since the restore is newer than the saved one (taking a whole tree in would set every
    // parameter back to its child's value, here, on the message thread). Everything else
    // comes from the restored tree, but for the running instance's rack.
    const SavedParts::Batch batch(*savedParts);
    auto& state = valueTreeState.state;
    state.copyPropertiesFrom(loaded, nullptr);
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto child = state.getChild(i);
        if (!standsForParameter(child) && !child.hasType(rackType))
            state.removeChild(i, nullptr);
    }
    // The rack stays the last child, where the session looks for it first. One child of
    // each kind is taken in, the first, which the restore read ("settings", "twRouting"):
    // a second would be saved beside it and read by no load. (A parameter this build does
    // not have is a kind of its own.)
    const auto rack = state.getOrCreateChildWithName(rackType, nullptr);
    std::set<juce::String> taken;
    for (const auto& child : loaded)
    {
        if (standsForParameter(child))
            continue;
        auto kind = child.getType().toString();
        if (child.hasType(parameterType))
            kind << " " << child.getProperty(parameterIdName).toString(); // no name holds a blank
        if (taken.insert(kind).second)
            state.addChild(child.createCopy(), state.indexOf(rack), nullptr);
    }
}

void MainProcessor::numChannelsChanged()
{
    log("MainProcessor::numChannelsChanged");
    session.checkChannelLayout(getTotalNumInputChannels(), getTotalNumOutputChannels());
    session.reset(true);
}

bool MainProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    return (in.isDisabled() && out.isDisabled()) || (in == mono && out == mono) || (in == mono && out == stereo)
        || (in == stereo && out == stereo);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MainProcessor();
}
