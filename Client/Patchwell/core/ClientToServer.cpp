#include "ClientToServer.h"

#include "ChannelRestart.h"
#include "ThreadEnd.h"

#include "AudioSourceMgr.h"
#include "Sender.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::String rateText(double rate)
{
    return juce::String((juce::int64) rate);
}

void log(const juce::String& text)
{
    juce::Logger::writeToLog(text);
}
}

//==============================================================================
StreamResampler::StreamResampler(double inputRate, double outputRate, const char* logPrefix)
{
    if (inputRate < 1.0 || outputRate < 1.0)
        return;

    ready = resampler.setup((unsigned int) inputRate, (unsigned int) outputRate, 1, halfLength) == 0;
    if (!ready)
        return;

    // Feed half the filter length of zeros so that output sample 0 answers input sample 0.
    const int k = resampler.inpsize() / 2 - 1;
    log(juce::String(logPrefix) + juce::String(k));
    resampler.inp_count = (unsigned int) k;
    resampler.inp_data = nullptr;
    resampler.out_count = 1000;
    resampler.out_data = nullptr;
    resampler.process();
}

int StreamResampler::process(const float* input, int count, float* output, int maxOut) noexcept
{
    if (!ready || count <= 0 || maxOut <= 0)
        return 0;

    resampler.inp_count = (unsigned int) count;
    resampler.inp_data = const_cast<float*>(input);
    resampler.out_count = (unsigned int) maxOut;
    resampler.out_data = output;
    resampler.process();
    return maxOut - (int) resampler.out_count;
}

//==============================================================================
int ClientToServerChan::outputSamplesFor(double clientRate, double transmitRate, int inputCount) noexcept
{
    if (clientRate <= 0.0)
        return 0;
    return (int) std::ceil(transmitRate / clientRate * (double) inputCount) + 2;
}

ClientToServerChan::ClientToServerChan(double clientRate_, double transmitRate_, int codecType, int bitDepth,
                                       int bitrate)
    : clientRate(clientRate_),
      transmitRate(transmitRate_),
      inputScratch((size_t) inputScratchSamples, 0.0f),
      // Sized for a whole take at this rate pair (low host rates need more than the minimum).
      outputScratch((size_t) juce::jmax(minOutputScratchSamples,
                                        outputSamplesFor(clientRate_, transmitRate_, inputScratchSamples)),
                    0.0f)
{
    // Every page of the ring is touched here, not on the audio thread's first lap
    // through it (a page fault there is a trip into the kernel).
    while (ring.push(inputScratch.data(), inputScratch.size()) > 0) {}
    while (ring.pop(inputScratch.data(), inputScratch.size()) > 0) {}

    log(" C->S, client: " + rateText(clientRate) + ", transmit: " + rateText(transmitRate));
    codec = std::make_shared<Codec>(transmitRate, codecType, bitDepth, bitrate);
    converter = std::make_unique<StreamResampler>(clientRate, transmitRate, " C->S, conv prebuffer: ");
}

void ClientToServerChan::restart(int codecType, int bitDepth, int bitrate)
{
    log(" C->S, client: " + rateText(clientRate) + ", transmit: " + rateText(transmitRate));
    auto newCodec = std::make_shared<Codec>(transmitRate, codecType, bitDepth, bitrate);
    auto newConverter = std::make_unique<StreamResampler>(clientRate, transmitRate, " C->S, conv prebuffer: ");
    ring.reset();
    lastRetrieveMs = 0;
    codec = std::move(newCodec);
    converter = std::move(newConverter);
}

void ClientToServerChan::encode(const float* samples, int count, PacketList& packets)
{
    const int limit = juce::jmax(1, codec->encoder->maxSamples());
    for (int done = 0; done < count;)
    {
        const int n = juce::jmin(limit, count - done);
        codec->encoder->encode(samples + done, n, packets);
        done += n;
    }
}

int ClientToServerChan::retrieve(PacketList& packets)
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto waiting = ring.read_available();
    if (now - lastRetrieveMs > 99)
        log(" C->S, retrieve delayed, period: " + juce::String((juce::int64) (now - lastRetrieveMs))
            + ", size: " + juce::String((juce::int64) waiting));

    int taken = 0;
    if (waiting > (size_t) takeThreshold)
    {
        taken = (int) ring.pop(inputScratch.data(), juce::jmin(waiting, inputScratch.size()));

        if (clientRate == transmitRate)
        {
            encode(inputScratch.data(), taken, packets);
        }
        else
        {
            const int requested = juce::jmin((int) outputScratch.size(),
                                             outputSamplesFor(clientRate, transmitRate, taken));
            const int produced = converter->process(inputScratch.data(), taken, outputScratch.data(), requested);
            encode(outputScratch.data(), produced, packets);
        }
    }

    lastRetrieveMs = juce::Time::getMillisecondCounter();
    return taken;
}

//==============================================================================
ClientToServer::ClientToServer() : juce::Thread("CTS") {}

ClientToServer::~ClientToServer()
{
    stop();

    const juce::ScopedLock sl(channelLock);
    channels.clear();
    sender.reset();
}

void ClientToServer::stop()
{
    signalThreadShouldExit();
    wake.wakeAlways();
    if (!ThreadEnd::waitFor(*this, 20000))
    {
        log(" C->S, thread did not exit");
        // The thread object must not be destroyed under a running thread.
        waitForThreadToExit(-1);
    }
}

void ClientToServer::configure(std::shared_ptr<Sender> newSender, AudioSourceMgr* newRouting, int numChannels,
                               double clientRate, double transmitRate, int codecType, int bitDepth, int bitrate)
{
    {
        // The same channel count at the same rates: the channels keep their rings (10 s
        // each, touched once when built) and start again empty with a new codec.
        const juce::ScopedLock sl(channelLock);
        if (ChannelRestart::ifSameShape(channels, numChannels, clientRate, transmitRate, codecType, bitDepth, bitrate))
        {
            config = { numChannels, clientRate, transmitRate, codecType, bitDepth, bitrate };
            sender = std::move(newSender);
            routing = newRouting;
            return;
        }
    }

    // The new channels are built outside the lock, so a running pass is not held up by
    // the allocations; the old ones go once the lock is released.
    std::vector<std::shared_ptr<ClientToServerChan>> fresh;
    try
    {
        fresh.reserve((size_t) juce::jmax(0, numChannels));
        for (int i = 0; i < numChannels; ++i)
            fresh.push_back(std::make_shared<ClientToServerChan>(clientRate, transmitRate, codecType, bitDepth,
                                                                 bitrate));
    }
    catch (...)
    {
        const juce::ScopedLock sl(channelLock);
        channels.clear();
        throw;
    }

    const juce::ScopedLock sl(channelLock);
    channels.swap(fresh);
    config = { numChannels, clientRate, transmitRate, codecType, bitDepth, bitrate };
    sender = std::move(newSender);
    routing = newRouting;
}

ClientToServer::Config ClientToServer::getConfig() const
{
    const juce::ScopedLock sl(channelLock);
    return config;
}

bool ClientToServer::push(const juce::AudioBuffer<float>& block) noexcept
{
    return push(block.getArrayOfReadPointers(), block.getNumChannels(), block.getNumSamples());
}

bool ClientToServer::push(const float* const* channelData, int numChannels, int numSamples) noexcept
{
    return push(channelData, numChannels, numSamples, BlockPace::nowUs());
}

bool ClientToServer::push(const float* const* channelData, int numChannels, int numSamples,
                          long long blockTimeUs) noexcept
{
    if (numSamples <= 0)
        return true;

    bool allTook = true;
    int fill = 0;
    const int n = juce::jmin(numChannels, (int) channels.size());
    for (int i = 0; i < n; ++i)
    {
        auto& channel = *channels[(size_t) i];
        if (channel.pushSamples(channelData[i], numSamples) == 0)
            allTook = false;
        fill = juce::jmax(fill, channel.producerFill());
    }
    pace.noteBlock(numSamples, blockTimeUs);

    // Below a batch a pass would take nothing. The fence pairs with the one the thread
    // passes between setting the mark and its last look at the rings.
    if (fill > ClientToServerChan::takeThreshold)
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (fill > wakeMark.load(std::memory_order_relaxed))
            wake.wake();
    }
    return allTook;
}

int ClientToServer::findServerChannel(AudioSourceMgr* source, int dawChannel)
{
    if (source == nullptr)
        return dawChannel;

    const juce::ScopedLock sl(source->getRoutingLock());
    for (int j = 0; j < AudioSourceMgr::numSlots; ++j)
    {
        const auto slot = source->getRoute(j);
        if (slot.type == RouteSlot::dawInput && slot.dawIdx == dawChannel)
            return j;
    }
    return -1;
}

bool ClientToServer::process()
{
    // Every channel is encoded before the pass's messages go out, so that they leave
    // together; they are written (or queued on the Sender) after the channel lock is
    // let go, so that a reconfiguration never waits for the socket.
    std::shared_ptr<Sender> to;
    bool backlog = false;
    {
        const juce::ScopedLock sl(channelLock);
        outgoing.clear();
        for (size_t i = 0; i < channels.size(); ++i)
        {
            auto& packets = passPackets; // its room stays from pass to pass
            packets.clear();
            if (channels[i]->retrieve(packets) == ClientToServerChan::inputScratchSamples
                && channels[i]->waitingSamples() > ClientToServerChan::takeThreshold)
                backlog = true;
            if (packets.empty())
                continue;

            const int serverChannel = findServerChannel(routing, (int) i);
            if (serverChannel < 0 || sender == nullptr)
                continue;

            for (auto& packet : packets)
            {
                auto message = std::make_shared<ClientAudio::msg_base>();
                message->set_id(ClientAudio::msg_base::AUDIO);
                auto* audio = message->mutable_audio();
                audio->set_channel(serverChannel);
                audio->set_data(packet->data(), packet->size());
                outgoing.push_back(std::move(message));
            }
        }
        passPackets.clear();
        if (outgoing.empty())
            return backlog;
        to = sender;
        sending.swap(outgoing);
    }

    // This thread writes them itself when the link has room and nothing else waits, so
    // the "Sender" thread is not woken for the stream; refusals are logged there.
    to->sendNowOrQueue(sending);
    sending.clear();
    return backlog;
}

void ClientToServer::run()
{
    while (!threadShouldExit())
    {
        // A failing pass loses its batch; the stream carries on with the next one.
        try
        {
            while (process() && !threadShouldExit()) {}
        }
        catch (const std::exception& e)
        {
            log(" C->S, exception: " + juce::String(e.what()));
        }
        catch (...)
        {
            log(" C->S, exception: unknown");
        }

        if (threadShouldExit())
            break;

        // While blocks come: sleep until the block that completes the next batch is
        // due, and be woken only when two batches more than that wait. Once they stop:
        // sleep until the audio thread finds a batch waiting.
        constexpr int threshold = ClientToServerChan::takeThreshold;
        double rate = 0.0;
        const int waiting = mostWaiting(rate);
        const auto timeoutUs = pace.sleepFor(threshold + 1 - waiting, rate);
        const int behind = threshold + 2 * juce::jmax(pace.blockSamples(), threshold + 1);
        wakeMark.store(timeoutUs < 0 ? threshold : behind, std::memory_order_relaxed);
        wake.sleepUnless(
            [this] {
                double r = 0.0;
                return threadShouldExit() || mostWaiting(r) > threshold;
            },
            timeoutUs);
    }
}

int ClientToServer::mostWaiting(double& rate) const
{
    const juce::ScopedLock sl(channelLock);
    rate = config.clientRate;
    int most = 0;
    for (auto& channel : channels)
        most = juce::jmax(most, channel->waitingSamples());
    return most;
}
