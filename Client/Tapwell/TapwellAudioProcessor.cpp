#include "TapwellAudioProcessor.h"
#include "MessageUtils.h"

#include "TapwellAudioProcessorEditor.h"

#include "DebugOutput.h"

#include <cstdlib>
#include <limits>

namespace
{
// The plug-in installs no logger: a host's logger, if any, takes the line, else the
// debug output (silent unless PATCHWELL_LOG_STDERR asks for standard error).
void log(const juce::String& text)
{
    DebugOutput::log(" " + text);
}

const juce::Identifier stateType { "TapwellState" };
const juce::Identifier nameId { "name" };
const juce::Identifier userSetNameId { "userSetName" };
const juce::Identifier isMonoId { "isMono" };
const juce::Identifier trackNameId { "trackName" };
} // namespace

//==============================================================================
TapwellAudioProcessor::TapwellAudioProcessor()
    : juce::Thread("TapwellAudioProcessor"),
      FramedConnection(true, FramedConnection::frameMagic),
      port(companionPort())
{
    startThread();
}

TapwellAudioProcessor::~TapwellAudioProcessor()
{
    connected = false;
    signalThreadShouldExit();
    wakeup.signal();
    stopThread(2000);
    disconnect(-1);
}

int TapwellAudioProcessor::companionPort()
{
    if (const char* text = std::getenv("PATCHWELL_COMPANION_PORT"))
    {
        const juce::String s(text);
        const int value = s.trim().getIntValue();
        if (s.trim().containsOnly("0123456789") && value > 0 && value < 65536)
            return value;
    }
    return defaultPort;
}

double TapwellAudioProcessor::getTailLengthSeconds() const
{
    // The copy to Patchwell never ends while the track plays; an infinite tail keeps
    // hosts from suspending the plug-in on silence (the wrappers map it to their
    // own "infinite" value, where a huge finite figure would overflow).
    return std::numeric_limits<double>::infinity();
}

juce::AudioProcessorEditor* TapwellAudioProcessor::createEditor()
{
    return new TapwellAudioProcessorEditor(*this);
}

//==============================================================================
void TapwellAudioProcessor::prepareToPlay(double, int maximumExpectedSamplesPerBlock)
{
    // The listener places only the channels a source registered: when the layout or
    // the rate changed since the registration (or the link came up before the host
    // switched the buses on), register again before any audio of the new rings goes out.
    if (connected.load()
        && (getNumChannelsToSend() != registeredChannels.load() || getSampleRate() != registeredRate.load()))
        sendRegistration();

    const int capacity = 20 * juce::jmax(1, maximumExpectedSamplesPerBlock);
    std::vector<std::unique_ptr<ChannelFifo>> fresh;
    for (int i = 0; i < getTotalNumInputChannels(); ++i)
        fresh.push_back(std::make_unique<ChannelFifo>(capacity));

    {
        std::lock_guard<std::mutex> lock(fifoLock);
        fifos.swap(fresh);
        fallbackPosition = 0;
    }
    // the old rings go here, outside the lock
}

int TapwellAudioProcessor::getNumChannelsToSend() const
{
    return monoForAudio.load() ? 1 : getTotalNumInputChannels();
}

void TapwellAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();

    // The timeline position of this block's first sample: the host's when it gives
    // one, else the count on from the previous block.
    juce::int64 position = fallbackPosition;
    if (auto* head = getPlayHead())
        if (auto info = head->getPosition())
            if (auto samples = info->getTimeInSamples())
                position = *samples;
    fallbackPosition = position + n;

    if (! connected.load() || fifos.empty() || n <= 0)
        return;

    const int k = juce::jmin(getNumChannelsToSend(), (int) fifos.size(), buffer.getNumChannels());
    bool queued = false;
    for (int i = 0; i < k; ++i)
        queued = fifos[(size_t) i]->write(buffer.getReadPointer(i), n, position) || queued;

    if (queued)
        wakeup.signal();
}

//==============================================================================
void TapwellAudioProcessor::run()
{
    while (! threadShouldExit())
    {
        if (! connected.load())
        {
            // A socket that opened is announced by connectionMade on the message
            // thread; until then wait instead of opening another.
            if (! isConnected())
                connectToSocket("127.0.0.1", port, connectTimeoutMs);

            if (! connected.load() && ! threadShouldExit())
                wakeup.wait(retryDelayMs);
            continue;
        }

        sendQueuedAudio();
        wakeup.wait(-1);
    }
}

void TapwellAudioProcessor::sendQueuedAudio()
{
    size_t used = 0;
    {
        std::lock_guard<std::mutex> lock(fifoLock);
        // The rings were made for the input channels in effect at prepareToPlay; their
        // count stands in for the bus layout, which the host may change meanwhile.
        const int k = monoForAudio.load() ? juce::jmin(1, (int) fifos.size()) : (int) fifos.size();
        for (int i = 0; i < k; ++i)
        {
            fifos[(size_t) i]->drain(scratch, [&](juce::int64 position, const float* samples, int count) {
                if (used == batches.size())
                    batches.emplace_back();
                auto& b = batches[used++];
                b.chan = i;
                b.position = position;
                b.samples.assign(samples, samples + count);
            });
        }
    }

    for (size_t j = 0; j < used && ! threadShouldExit(); ++j)
    {
        const auto& b = batches[j];
        SourceAudio::msg_base message;
        message.set_id(SourceAudio::msg_base::AUDIO);
        auto* audio = message.mutable_audio();
        audio->set_chan(b.chan);
        audio->set_daw_sample_number(b.position);
        audio->mutable_samples()->Add(b.samples.begin(), b.samples.end());
        send(message);
    }
}

void TapwellAudioProcessor::send(const SourceAudio::msg_base& message)
{
    if (! isConnected())
        return;

    juce::MemoryBlock payload(message.ByteSizeLong());
    message.SerializeToArray(payload.getData(), (int) payload.getSize());

    // Each frame is written whole under the connection's write lock, so AUDIO from
    // the sender thread and REG_REQ from the message thread never interleave.
    if (! sendMessage(payload))
        log("error, send failed");
}

void TapwellAudioProcessor::sendRegistration()
{
    SourceAudio::msg_base message;
    message.set_id(SourceAudio::msg_base::REG_REQ);
    auto* req = message.mutable_register_req();
    {
        const juce::ScopedLock lock(stateLock);
        req->set_name(name.toStdString());
        req->set_num_channels(isMono ? 1 : getTotalNumInputChannels());
    }
    req->set_sample_rate(getSampleRate());
    registeredChannels = (int) req->num_channels();
    registeredRate = req->sample_rate();
    send(message);
}

void TapwellAudioProcessor::connectionMade()
{
    log("connected");
    connected = true;
    sendRegistration();
    wakeup.signal();
}

void TapwellAudioProcessor::connectionLost()
{
    log("disconnected");
    connected = false;
    wakeup.signal();
}

void TapwellAudioProcessor::messageReceived(const juce::MemoryBlock& payload)
{
    SourceAudio::msg_base message;
    if (! message.ParseFromArray(payload.getData(), (int) payload.getSize()))
        return;
    if (message.id() != SourceAudio::msg_base::REG_RSP || ! message.has_register_rsp())
        return;

    const auto& raw = message.register_rsp().name();
    if (raw.empty() || raw.size() > maxReplyNameBytes)
        return;

    const auto replyName = textFromWire(raw);
    log("registered as: " + replyName);

    const juce::ScopedLock lock(stateLock);
    if (replyName != name)
        name = replyName;
}

//==============================================================================
juce::String TapwellAudioProcessor::getSourceName() const
{
    const juce::ScopedLock lock(stateLock);
    return name;
}

bool TapwellAudioProcessor::getMono() const
{
    const juce::ScopedLock lock(stateLock);
    return isMono;
}

void TapwellAudioProcessor::setSourceName(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
    {
        useTrackName();
        return;
    }

    {
        const juce::ScopedLock lock(stateLock);
        name = trimmed;
        userSetName = true;
    }
    if (connected.load())
        sendRegistration();
}

void TapwellAudioProcessor::useTrackName()
{
    bool changed = false;
    {
        const juce::ScopedLock lock(stateLock);
        userSetName = false;
        if (trackName.isNotEmpty() && trackName != name)
        {
            name = trackName;
            changed = true;
        }
    }
    if (changed && connected.load())
        sendRegistration();
}

void TapwellAudioProcessor::setMono(bool on)
{
    {
        const juce::ScopedLock lock(stateLock);
        if (isMono == on)
            return;
        isMono = on;
        monoForAudio = on;
    }
    if (connected.load())
        sendRegistration();
}

bool TapwellAudioProcessor::applyTrackName()
{
    if (trackName.isEmpty())
        return false;

    if (restoredTrackName.isNotEmpty())
    {
        if (restoredTrackName != trackName)
        {
            userSetName = false;
            isMono = false;
            monoForAudio = false;
        }
        restoredTrackName.clear();
    }

    if (userSetName || name == trackName)
        return false;

    name = trackName;
    return true;
}

void TapwellAudioProcessor::updateTrackProperties(const TrackProperties& properties)
{
    bool changed = false;
    {
        const juce::ScopedLock lock(stateLock);
        if (properties.name.isEmpty())
            return;
        trackName = properties.name;
        changed = applyTrackName();
    }
    if (changed && connected.load())
        sendRegistration();
}

//==============================================================================
void TapwellAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree state(stateType);
    {
        const juce::ScopedLock lock(stateLock);
        state.setProperty(nameId, name, nullptr);
        state.setProperty(userSetNameId, userSetName, nullptr);
        state.setProperty(isMonoId, isMono, nullptr);
        state.setProperty(trackNameId, trackName, nullptr);
    }

    if (auto xml = state.createXml())
    {
        const auto text = xml->toString();
        const auto* utf8 = text.toRawUTF8();
        destData.append(utf8, std::strlen(utf8));
    }
}

void TapwellAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    juce::String text;
    if (data != nullptr && sizeInBytes != 0)
        text = textFromWire(data, sizeInBytes < 0 ? std::strlen(static_cast<const char*>(data)) : (size_t) sizeInBytes);

    auto xml = parseXmlFromOutside(text);
    if (xml == nullptr)
        return;

    const auto state = juce::ValueTree::fromXml(*xml);
    if (! state.isValid())
        return;

    bool changed = false;
    {
        const juce::ScopedLock lock(stateLock);
        const auto previousName = name;
        const bool previousMono = isMono;
        name = state.getProperty(nameId, "Source").toString();
        userSetName = (bool) state.getProperty(userSetNameId, false);
        isMono = (bool) state.getProperty(isMonoId, false);
        monoForAudio = isMono;
        restoredTrackName = state.getProperty(trackNameId, juce::String()).toString();
        changed = applyTrackName();
        // A link made before the host restored the state registered the old name and
        // mono option; without a new registration the listener keeps them, and the
        // reply to the old one would even put the old name back here.
        changed = changed || name != previousName || isMono != previousMono;
    }
    if (changed && connected.load())
        sendRegistration();
}
