#include "MainProcessor.h"
#include "MessageUtils.h"
#include "HostType.h"

#include <cmath>

namespace
{
const juce::Identifier stateType { "Patchwell" };
const juce::Identifier settingsType { "settings" };
const juce::Identifier rackType { "rack" };
const juce::Identifier routingType { "twRouting" };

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
    // Every parameter is in: the timer runs again at the rate the state starts with.
    ParameterFlushGate::flushTimerOf(valueTreeState).startTimerHz(10);
}

MainProcessor::~MainProcessor() = default;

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

    // Hosts save from any thread while the message thread writes parameter values into
    // the live state: the save's own entries go into a copy (taken under the state's
    // lock), never into the live tree, whose listener lists are not thread-safe.
    auto copy = valueTreeState.copyState();
    auto settings = copy.getOrCreateChildWithName(settingsType, nullptr);
    settings.setProperty("version", savedStateVersion, nullptr);
    settings.setProperty("connected", session.isConnected(), nullptr);
    settings.setProperty("timestamp", juce::Time::currentTimeMillis(), nullptr);
    auto savedRack = copy.getChildWithName(rackType);
    session.nameSavedRacksLink(savedRack);

    if (auto* sources = session.getAudioSourceMgr())
    {
        auto old = copy.getChildWithName(routingType);
        if (old.isValid())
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
    if (xml == nullptr || !xml->hasTagName(valueTreeState.state.getType()))
        return;

    auto& state = valueTreeState.state;
    auto currentRack = state.getOrCreateChildWithName(rackType, nullptr);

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
    state.removeChild(currentRack, nullptr);
    loaded.appendChild(currentRack, nullptr);

    valueTreeState.replaceState(loaded);

    if (auto* sources = session.getAudioSourceMgr())
    {
        const auto routing = valueTreeState.state.getChildWithName(routingType);
        if (routing.isValid())
            sources->setRoutingState(routing, session.isStandalone() ? 0 : session.numInputChannels.load());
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
