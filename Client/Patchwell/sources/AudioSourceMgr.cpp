/*
 * Takes audio that companion programs send over local connections, lines it up with the DAW's
 * sample positions and passes it on, encoded to the server and as plain frames to captures. A
 * connection's reader thread puts batches into the arrival ring of the routed slot;
 * pullAlignedAudio reads the rings by position into send FIFOs without taking routingLock; the
 * forwarding thread drains those in emitAudio. prepare builds the pipelines and starts that
 * thread, and shutdown ends it. routingLock guards connections, routes, mixes and pipelines;
 * emitPassLock keeps a rebuild and a forwarding pass apart and is taken before routingLock.
 */
#include "AudioSourceMgr.h"

#include "Codec.h"
#include "MessageUtils.h"
#include "ThreadEnd.h"
#include "SourceAudioIntf.pb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace
{
const juce::Identifier routingType { "twRouting" };
const juce::Identifier slotType { "slot" };
const juce::Identifier serverChanId { "serverChan" };
const juce::Identifier typeId { "type" };
const juce::Identifier dawIdxId { "dawIdx" };
const juce::Identifier twNameId { "twName" };
const juce::Identifier twChanIdxId { "twChanIdx" };
const juce::Identifier muteId { "mute" };
const juce::Identifier soloId { "solo" };
const juce::Identifier gainDbId { "gainDb" };
constexpr double maxGainDb = 20.0;

// A saved boolean as the framework reads an XML one: text starting with 1, t, T, y or Y.
bool savedFlag(const juce::var& v)
{
    const auto c = v.toString().trimStart()[0];
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

// A saved gain in dB: unreadable text is 0, anything else is held to the lane's range.
float savedGainDb(const juce::var& v)
{
    const double dB = v.toString().getDoubleValue();
    if (! std::isfinite(dB))
        return 0.0f;
    return (float) juce::jlimit(-maxGainDb, maxGainDb, dB);
}

// Marks a position that is not known yet. measureArrival tests the ring's newestEnd() against it,
// so an empty ring has to report the same value.
constexpr int64_t noPos = std::numeric_limits<int64_t>::min();

// Drops characters below 0x20 and 0x7f, so a line break in a name from the wire cannot split a log
// line.
juce::String withoutControlCharacters(const juce::String& text)
{
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto ch = *p;
        if (ch >= 0x20 && ch != 0x7f)
            out += juce::String::charToString(ch);
    }
    return out;
}
} // namespace

//==============================================================================
// Arrival ring

AudioSourceMgr::ArrivalRing::ArrivalRing()
    : samples(new std::atomic<float>[size]), tags(new std::atomic<int64_t>[size])
{
    for (int k = 0; k < size; ++k)
    {
        samples[k].store(0.0f, std::memory_order_relaxed);
        tags[k].store(noPosition, std::memory_order_relaxed);
    }
}

// Stores the samples under their positions; an entry's tag says which position its sample belongs
// to. newest is stored last and is the end position, one past the final sample: pos 1000 with 256
// samples gives 1256.
void AudioSourceMgr::ArrivalRing::write(int64_t pos, const float* data, int count) noexcept
{
    if (count <= 0)
        return;

    // Set before an entry changes, so that clear() does not take its short way over a ring that
    // holds samples.
    written.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);

    // Earlier samples of an oversized batch would be overwritten by its own tail.
    const int first = count > size ? count - size : 0;
    for (int j = first; j < count; ++j)
    {
        const int64_t p = pos + j;
        const auto k = (size_t) (p & mask);
        // Mark the entry as changing before its sample changes, so a reader that saw the
        // old position before and after its read knows the sample it took was that one.
        tags[k].store(writingMark, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        samples[k].store(data[j], std::memory_order_relaxed);
        tags[k].store(p, std::memory_order_release);
    }
    newest.store(pos + count, std::memory_order_release);
}

// Copies the samples at positions from to from + count - 1 and puts 0 where an entry holds another
// position or is being written. Returns how many were found: 300 of 512 means that 212 zeros were
// filled in.
int AudioSourceMgr::ArrivalRing::read(int64_t from, float* dest, int count) const noexcept
{
    int found = 0;
    for (int j = 0; j < count; ++j)
    {
        const int64_t p = from + j;
        const auto k = (size_t) (p & mask);
        float v = 0.0f;
        if (tags[k].load(std::memory_order_acquire) == p)
        {
            const float candidate = samples[k].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            // The second look at the tag rejects a sample that a writer replaced between the two
            // loads; the fence keeps this load after the sample's.
            if (tags[k].load(std::memory_order_relaxed) == p)
            {
                v = candidate;
                ++found;
            }
        }
        dest[j] = v;
    }
    return found;
}

// Empties the ring by marking its entries as holding no position. Without a write since the last
// clear just newest is reset, which spares the walk over the entries.
void AudioSourceMgr::ArrivalRing::clear() noexcept
{
    // A write that starts after this exchange sets the flag again for the next clear.
    if (! written.exchange(false, std::memory_order_acq_rel))
    {
        newest.store(noPosition, std::memory_order_release);
        return;
    }
    for (int k = 0; k < size; ++k)
    {
        tags[k].store(noPosition, std::memory_order_relaxed);
        samples[k].store(0.0f, std::memory_order_relaxed);
    }
    newest.store(noPosition, std::memory_order_release);
}

//==============================================================================
// Send FIFO

AudioSourceMgr::SampleFifo::SampleFifo() : buffer((size_t) capacity, 0.0f) {}

// Appends up to count samples and returns how many fitted; the rest is dropped, not waited for.
// Meant for one producer thread, as writePos is moved without a compare.
int AudioSourceMgr::SampleFifo::write(const float* data, int count) noexcept
{
    if (count <= 0)
        return 0;

    const int r = readPos.load(std::memory_order_acquire);
    const int w = writePos.load(std::memory_order_relaxed);
    // One entry stays unused so that equal positions mean empty, not full: with r == w the free
    // room is capacity - 1. Adding capacity before the modulo keeps the value from going negative.
    const int free = (r - w - 1 + capacity) % capacity;
    const int n = std::min(count, free);
    const int first = std::min(n, capacity - w);
    std::copy(data, data + first, buffer.begin() + w);
    std::copy(data + first, data + n, buffer.begin());
    writePos.store((w + n) % capacity, std::memory_order_release);
    return n;
}

// Asks for the current contents to be dropped without touching readPos, which belongs to the
// consumer. getReadable carries it out, and samples written after this call are kept.
void AudioSourceMgr::SampleFifo::discardAll() noexcept
{
    discardTo.store(writePos.load(std::memory_order_acquire), std::memory_order_release);
}

// Gives the readable samples as two stretches; the second is the part that wrapped to the buffer's
// start and is zero long when nothing wrapped. The pointers hold until finishedRead gives the room
// back to the producer.
void AudioSourceMgr::SampleFifo::getReadable(const float*& p1, int& n1, const float*& p2, int& n2) noexcept
{
    const int d = discardTo.exchange(-1, std::memory_order_acq_rel);
    if (d >= 0)
        readPos.store(d, std::memory_order_release);

    const int w = writePos.load(std::memory_order_acquire);
    const int r = readPos.load(std::memory_order_relaxed);
    const int ready = (w - r + capacity) % capacity;
    n1 = std::min(ready, capacity - r);
    n2 = ready - n1;
    p1 = buffer.data() + r;
    p2 = buffer.data();
}

void AudioSourceMgr::SampleFifo::finishedRead(int count) noexcept
{
    const int r = readPos.load(std::memory_order_relaxed);
    readPos.store((r + count) % capacity, std::memory_order_release);
}

// Counts from a pending discard position, so that dropped samples do not make a packet look ready.
// Nothing is consumed here and the discard stays pending.
int AudioSourceMgr::SampleFifo::getNumReady() const noexcept
{
    const int d = discardTo.load(std::memory_order_acquire);
    const int w = writePos.load(std::memory_order_acquire);
    const int r = d >= 0 ? d : readPos.load(std::memory_order_acquire);
    return (w - r + capacity) % capacity;
}

//==============================================================================
// Channel pipeline

namespace
{
// The scratch a replaced pipeline leaves, when it has the size wanted; else new zeros.
std::vector<float> scratchOf(std::vector<float>* previous, int size)
{
    // Moving leaves the previous pipeline without its buffer, so that pipeline must not process
    // audio again.
    if (previous != nullptr && previous->size() == (size_t) size)
        return std::move(*previous);
    return std::vector<float>((size_t) size, 0.0f);
}
} // namespace

// Readies one slot's path from the DAW rate to the transmit rate: a resampler if needed, then the
// encoder. Rates are compared as whole numbers, and equal ones skip the resampler. Throws on rates
// it cannot convert; prepare catches this and leaves the slots without pipelines.
AudioSourceMgr::TWChannelPipeline::TWChannelPipeline(double src, double dst, int type, int depth, int bitrate,
                                                     TWChannelPipeline* previous)
    : input(scratchOf(previous != nullptr ? &previous->input : nullptr, inputSize)),
      output(scratchOf(previous != nullptr ? &previous->output : nullptr, outputSize)),
      srcRate(src),
      dstRate(dst)
{
    if ((int) srcRate != (int) dstRate)
    {
        if (srcRate < 1.0 || dstRate < 1.0
            || resampler.setup((unsigned int) srcRate, (unsigned int) dstRate, 1, 48) != 0)
            throw std::runtime_error("companion forwarding, unsupported rates "
                                     + std::to_string((int) srcRate) + " -> " + std::to_string((int) dstRate));

        // Fill the filter's history with silence so the first real samples come out at once.
        const int primeCount = resampler.inpsize() / 2 - 1;
        if (primeCount > 0)
        {
            std::vector<float> zeros((size_t) primeCount, 0.0f);
            std::vector<float> discard(1000);
            resampler.inp_count = (unsigned int) primeCount;
            resampler.inp_data = zeros.data();
            resampler.out_count = (unsigned int) discard.size();
            resampler.out_data = discard.data();
            resampler.process();
        }
    }
    codec = std::make_shared<Codec>(dstRate, type, depth, bitrate);
    if (auto* flac = dynamic_cast<FlacEncoder*>(codec->encoder.get()))
        packetSamples = flac->getBlockSize();
    else if (dynamic_cast<OpusEnc*>(codec->encoder.get()) != nullptr)
        packetSamples = OpusEnc::frameSize;
}

// Tells how many DAW-rate samples complete the next packet, which emitAudio stores as the slot's
// dueAt. With packets of 480 and 500 samples encoded, 20 are held and 460 needed; converting from
// 44100 to 48000 Hz that is (460 - 2) * 44100 / 48000, cut to 420.
int AudioSourceMgr::TWChannelPipeline::inputForNextPacket() const noexcept
{
    // Samples the encoder still needs for its next packet. FLAC holds one sample of
    // look-ahead, so a packet whose samples are all in may still wait for one more.
    const auto held = (int) (encoded % packetSamples);
    // Right after a full packet (encoded 480, held 0) one more sample may release it; at the very
    // start, with nothing encoded, a whole packet is needed.
    const int needed = held == 0 && encoded > 0 ? 1 : packetSamples - held;
    if ((int) srcRate == (int) dstRate)
        return needed;
    // The converter's output runs up to a sample or two ahead of the nominal ratio.
    return std::max(1, (int) ((double) (needed - 2) * srcRate / dstRate));
}

//==============================================================================
// Forwarding thread

class AudioSourceMgr::SendThread : public juce::Thread
{
public:
    explicit SendThread(AudioSourceMgr& o) : juce::Thread("TW-emit-send"), owner(o) {}
    ~SendThread() override { stopThread(2000); }

    // Alternates a forwarding pass with a planned sleep until told to exit. An exception ends that
    // pass and is logged, but the loop goes on, so one failure does not stop forwarding for good.
    void run() override
    {
        while (! threadShouldExit())
        {
            try
            {
                // A pull that falls due during the pass brings another one.
                owner.forwardDue.store(false);
                owner.emitAudio();
            }
            catch (const std::exception& e)
            {
                log(juce::String("TW-emit-send, exception: ") + e.what());
            }
            catch (...)
            {
                log("TW-emit-send, unknown exception");
            }

            if (threadShouldExit())
                break;
            // The condition takes forwardDue with an exchange, so a pull that set it during the
            // pass cancels one sleep. The exit test keeps the thread from going to sleep after
            // shutdown has asked it to end.
            owner.wake.sleepUnless([this] { return threadShouldExit() || owner.forwardDue.exchange(false); },
                                   owner.planSleep());
        }
    }

private:
    AudioSourceMgr& owner;
};

//==============================================================================
// Connection

class AudioSourceMgr::AudioSourceConnection : public FramedConnection
{
public:
    AudioSourceConnection(AudioSourceMgr& o, int connectionId)
        : FramedConnection(false), owner(o), id(connectionId)
    {
    }

    ~AudioSourceConnection() override { disconnect(); }

    AudioSourceMgr& owner;
    const int id;
    juce::String name;          // under routingLock
    int numChannels = 0;        // under routingLock (written by this connection's reader)
    double sampleRate = 0.0;    // under routingLock
    std::atomic<bool> registered { false };

    // Reader thread only.
    std::vector<uint8_t> activeFlags;
    // Per channel, the position after the last batch; lastStart holds the position where that
    // batch began. Both are noPos until a batch arrives, and handleAudio uses them to report
    // jumps.
    std::vector<int64_t> expectedNext;
    std::vector<int64_t> lastStart;

protected:
    void connectionMade() override { log("AudioSource connection made, id=" + juce::String(id)); }

    void connectionLost() override { owner.connectionLostFor(*this); }

    // Parses one framed message and passes it to the manager on the reader thread. Payloads that
    // do not parse and ids without a case are ignored; exceptions are logged here and do not reach
    // the base class.
    void messageReceived(const juce::MemoryBlock& payload) override
    {
        try
        {
            SourceAudio::msg_base message;
            if (! message.ParseFromArray(payload.getData(), (int) payload.getSize()))
                return;

            switch (message.id())
            {
                case SourceAudio::msg_base::REG_REQ: owner.handleRegister(*this, message.register_req()); break;
                case SourceAudio::msg_base::AUDIO: owner.handleAudio(*this, message.audio()); break;
                default: break;
            }
        }
        catch (const std::exception& e)
        {
            log(juce::String("AudioSource message, exception: ") + e.what());
        }
        catch (...)
        {
            log("AudioSource message, unknown exception");
        }
    }
};

//==============================================================================
// Manager

AudioSourceMgr::AudioSourceMgr(int listenPort) : requestedPort(listenPort)
{
    for (auto& t : slotTypes)
        t.store(RouteSlot::none);
    setDefaultRouting(2);
    retryTimer.callback = [this] { retryListen(); };
}

AudioSourceMgr::~AudioSourceMgr()
{
    shutdown();
    FramedConnectionServer::stop();
}

// Reads the port from the environment. Text that is unset, empty, not numeric, longer than five
// digits or above 65535 ("70000") gives defaultPort. "0" passes, and as a requested port it makes
// startListening let the system choose one.
int AudioSourceMgr::configuredPort()
{
    const char* text = std::getenv("PATCHWELL_COMPANION_PORT");
    if (text == nullptr || *text == 0)
        return defaultPort;
    const juce::String s(text);
    if (! s.trim().containsOnly("0123456789") || s.trim().length() > 5)
        return defaultPort;
    const int value = s.trim().getIntValue();
    return value <= 65535 ? value : defaultPort;
}

void AudioSourceMgr::log(const juce::String& text)
{
    juce::Logger::writeToLog(text);
}

//==============================================================================
// Listener

bool AudioSourceMgr::startListening()
{
    // shutdown sets port to 0, so the requested port has to be stored after it.
    shutdown();
    bindEphemeral = requestedPort == 0;
    port = requestedPort;

    if (tryListen())
        return true;

    log("AudioSourceMgr failed to listen on port " + juce::String(port.load()) + ", will retry");
    firstFailMs = juce::Time::getMillisecondCounter();
    blockedLogged = false;
    retryTimer.startTimer(retryPeriodMs);
    return false;
}

// One attempt to bind on the loopback address, shared by startListening and the retry timer.
// Success sets listeningPort and clears firstFailMs, which ends the retries and the blocked state.
bool AudioSourceMgr::tryListen()
{
    if (port.load() <= 0 && ! bindEphemeral)
        return false;

    if (! beginWaitingForSocket(port.load(), "127.0.0.1"))
        return false;

    if (bindEphemeral)
        port = getBoundPort();
    listeningPort = port.load();

    if (firstFailMs.load() != 0 && blockedLogged)
        log("AudioSourceMgr port " + juce::String(port.load()) + " freed after being blocked");
    firstFailMs = 0;
    log("AudioSourceMgr listening on port " + juce::String(port.load()));
    return true;
}

// Timer callback. It stops its own timer once there is nothing to bind or a listener exists;
// otherwise it tries again, and blockedLogged keeps a long block to a single log line.
void AudioSourceMgr::retryListen()
{
    if ((port.load() <= 0 && ! bindEphemeral) || listeningPort.load() > 0)
    {
        retryTimer.stopTimer();
        return;
    }

    if (tryListen())
    {
        retryTimer.stopTimer();
        return;
    }

    if (! blockedLogged && isPortBlocked())
    {
        blockedLogged = true;
        log("AudioSourceMgr port " + juce::String(port.load()) + " still in use after "
            + juce::String(blockedAfterMs) + "ms -- likely another Patchwell instance; showing TRACKS warning");
    }
}

// True when a wanted port is still not bound blockedAfterMs after the first failure. The unsigned
// difference stays right when the millisecond counter wraps: fail 4294967290 and now 10 give 16.
bool AudioSourceMgr::isPortBlocked() const
{
    const auto fail = firstFailMs.load();
    return port.load() > 0 && listeningPort.load() == 0 && fail != 0
           && (juce::uint32) (juce::Time::getMillisecondCounter() - fail) >= (juce::uint32) blockedAfterMs;
}

// Ends things in order of use: the retry timer, the forwarding thread, the server, then the
// connections. It may run with nothing started, as it does at the first startListening.
void AudioSourceMgr::shutdown()
{
    retryTimer.stopTimer();

    {
        std::unique_ptr<SendThread> thread;
        {
            // The thread is moved out under threadLock but waited for outside it, so that
            // hasSendThread and prepare are not held up. Clearing sendThreadRunning stops further
            // pulls from waking it.
            const juce::ScopedLock tl(threadLock);
            thread = std::move(sendThread);
            sendThreadRunning = false;
        }
        if (thread != nullptr)
        {
            thread->signalThreadShouldExit();
            wake.wakeAlways();
            // Ended at once when it was woken; stopThread only acts on one that was not.
            ThreadEnd::waitFor(*thread, 2000);
            thread->stopThread(0);
        }
    }

    FramedConnectionServer::stop();

    std::vector<std::unique_ptr<AudioSourceConnection>> old;
    {
        const juce::ScopedLock sl(routingLock);
        old = std::move(connections);
        connections.clear();
        listeningPort = 0;
        port = 0;
    }
    firstFailMs = 0;
    old.clear(); // each destructor reports its loss, which takes routingLock
}

// Makes the object for a new client; the manager keeps ownership and hands out a plain pointer.
// Lost connections are removed here and not when they drop, because connectionLost runs inside the
// very object that would be deleted.
FramedConnection* AudioSourceMgr::createConnectionObject()
{
    std::vector<std::unique_ptr<AudioSourceConnection>> gone;
    AudioSourceConnection* made = nullptr;
    {
        const juce::ScopedLock sl(routingLock);
        for (auto it = connections.begin(); it != connections.end();)
        {
            if (! (*it)->isConnected())
            {
                gone.push_back(std::move(*it));
                it = connections.erase(it);
            }
            else
            {
                ++it;
            }
        }
        connections.push_back(std::make_unique<AudioSourceConnection>(*this, nextConnectionId++));
        made = connections.back().get();
    }
    gone.clear();
    return made;
}

// Unregisters the connection, which frees its name for others and hides it from getSources. Routes
// that use the name stay, so a source that registers again under that name finds them.
void AudioSourceMgr::connectionLostFor(AudioSourceConnection& c)
{
    juce::String name;
    {
        const juce::ScopedLock sl(routingLock);
        name = c.name;
        c.registered = false;
    }
    log("AudioSource connection lost, id=" + juce::String(c.id) + " name=" + name);
}

// Call with routingLock held, as it walks connections. A name held by another registered
// connection gets a number: with "Piano" and "Piano (2)" taken, the next one becomes "Piano (3)".
// The asker's own id is skipped, so registering again can keep its name.
juce::String AudioSourceMgr::uniqueName(const juce::String& requested, int id) const
{
    auto taken = [this, id](const juce::String& candidate) {
        for (const auto& c : connections)
            if (c->id != id && c->registered.load() && c->name == candidate)
                return true;
        return false;
    };

    if (! taken(requested))
        return requested;
    for (int n = 2;; ++n)
    {
        const auto candidate = requested + " (" + juce::String(n) + ")";
        if (! taken(candidate))
            return candidate;
    }
}

// Checks the request, stores it under routingLock and answers with the name finally given. A
// refused request is logged, gets no answer and leaves an earlier registration as it was. A
// connection may register again to change its name, rate or channel count.
void AudioSourceMgr::handleRegister(AudioSourceConnection& c, const SourceAudio::msg_register_req& req)
{
    const int channels = req.num_channels();
    const double rate = req.sample_rate();
    const auto& rawName = req.name();

    juce::String refusal;
    // The rate test is a negated range so that NaN is refused too. Raw bytes are bounded by four
    // per character, the UTF-8 maximum, before decoding; the exact length is checked afterwards on
    // the filtered text.
    if (channels < 0 || channels > maxChannels)
        refusal = "channels=" + juce::String(channels);
    else if (! (rate >= 0.0 && rate <= maxSampleRate))
        refusal = "sampleRate=" + juce::String(rate);
    else if (rawName.size() > (size_t) maxNameLength * 4)
        refusal = "name too long";

    const auto requested = refusal.isEmpty()
                               ? withoutControlCharacters(textFromWire(rawName))
                               : juce::String();
    if (refusal.isEmpty() && requested.length() > maxNameLength)
        refusal = "name too long";

    if (refusal.isNotEmpty())
    {
        log("AudioSource registration refused, id=" + juce::String(c.id) + " " + refusal);
        return;
    }

    bool wasRegistered = false;
    juce::String oldName, name;
    {
        const juce::ScopedLock sl(routingLock);
        wasRegistered = c.registered.load();
        oldName = c.name;
        c.numChannels = channels;
        c.sampleRate = rate;
        c.name = name = uniqueName(requested, c.id);
        c.registered = true;

        // Routes refer to a source by name, so a renamed connection takes its routes along. The
        // slot types stay the same, hence no publishSlotTypes.
        if (wasRegistered && oldName.isNotEmpty() && oldName != name)
            for (auto& s : slots)
                if (s.type == RouteSlot::twSource && s.twName == oldName)
                    s.twName = name;
    }

    std::ostringstream rateText;
    rateText << rate;
    juce::String line = "AudioSource registered: " + name;
    if (wasRegistered && oldName != name)
        line << " (was='" << oldName << "')";
    if (requested != name)
        line << " (requested='" << requested << "')";
    line << " channels=" << channels << " sampleRate=" << juce::String(rateText.str());
    log(line);

    if (c.isConnected())
    {
        SourceAudio::msg_base rsp;
        rsp.set_id(SourceAudio::msg_base::REG_RSP);
        auto* body = rsp.mutable_register_rsp();
        body->set_name(name.toStdString());
        body->set_source_id(c.id);
        juce::MemoryBlock block;
        if (serialiseMessage(rsp, block))
            c.sendMessage(block);
    }
}

// Takes one batch of one channel: checks it, logs level changes and position jumps, then writes it
// to the ring of the slot that names this source and channel. A batch without a route is not
// stored but still updates the tracking.
void AudioSourceMgr::handleAudio(AudioSourceConnection& c, const SourceAudio::msg_audio& audio)
{
    const int chan = audio.chan();
    const int n = audio.samples_size();
    const int64_t pos = audio.daw_sample_number();

    // numChannels and name change only on this connection's own reader thread.
    if (! c.registered.load() || chan < 0 || chan >= c.numChannels)
        return;
    if (n > maxBatchSamples || pos > maxPosition || pos < -maxPosition)
        return;

    const float* data = audio.samples().data();
    float peak = 0.0f;
    for (int j = 0; j < n; ++j)
        peak = std::max(peak, std::abs(data[j]));
    const uint8_t active = peak > 0.000001f ? 1 : 0;

    const auto channels = (size_t) c.numChannels;
    // A changed channel count resets the tracking. 255 is neither 0 nor 1, so a channel's first
    // batch is logged whichever state it has.
    if (c.activeFlags.size() != channels)
        c.activeFlags.assign(channels, 255);
    if (c.expectedNext.size() != channels)
        c.expectedNext.assign(channels, noPos);
    if (c.lastStart.size() != channels)
        c.lastStart.assign(channels, noPos);

    const int slot = findSlot(c.name, chan);

    if (c.activeFlags[(size_t) chan] != active)
    {
        juce::String line = "TW->PW audio ";
        line << (active ? "ACTIVE" : "silent") << " src=" << c.name << " chan=" << chan
             << " peak=" << juce::String(peak, 6) << " n=" << n << " destServerChan=" << slot
             << " enabled=" << (streaming.load() ? 1 : 0);
        log(line);
        c.activeFlags[(size_t) chan] = active;
    }

    const int64_t expected = c.expectedNext[(size_t) chan];
    // A batch that repeats the last start is not reported. After 256 samples at 1000, both 1256
    // and 1000 pass silently, while 1512 is logged with a gap of 256.
    if (expected != noPos && pos != expected && pos != c.lastStart[(size_t) chan])
    {
        juce::String line = "TW->PW pos DISCONTINUITY src=";
        line << c.name << " chan=" << chan << " expected=" << (juce::int64) expected
             << " got=" << (juce::int64) pos << " gap=" << (juce::int64) (pos - expected);
        log(line);
    }
    c.lastStart[(size_t) chan] = pos;
    c.expectedNext[(size_t) chan] = pos + n;

    if (juce::isPositiveAndBelow(slot, numSlots))
        rings[(size_t) slot].ring.write(pos, data, n);
}

std::vector<SourceInfo> AudioSourceMgr::getSources() const
{
    std::vector<SourceInfo> result;
    const juce::ScopedLock sl(routingLock);
    for (const auto& c : connections)
        if (c->registered.load() && c->isConnected())
            result.push_back({ c->id, c->name, c->numChannels, c->sampleRate });
    return result;
}

// Counts connection objects, including unregistered ones and lost ones that createConnectionObject
// has not removed yet.
int AudioSourceMgr::getNumConnections() const
{
    const juce::ScopedLock sl(routingLock);
    return (int) connections.size();
}

// Turns a source name into a single path component: control characters and both slashes become
// '_', and so does a pair of dots. "../a" turns into ".._a" and then "__a"; a name of blanks ends
// as "Source".
juce::String AudioSourceMgr::pathComponentFor(const juce::String& sourceName)
{
    juce::String out;
    for (auto p = sourceName.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto ch = *p;
        const bool bad = ch < 0x20 || ch == 0x7f || ch == '/' || ch == '\\';
        out += bad ? juce::String("_") : juce::String::charToString(ch);
    }
    while (out.contains(".."))
        out = out.replace("..", "_");
    out = out.trim();
    if (out.isEmpty() || out == ".")
        out = "Source";
    return out;
}

//==============================================================================
// Routing

void AudioSourceMgr::setSessionLink(SessionLink* link)
{
    // The pointer is not owned. Forwarding copies it under the lock and uses it after releasing
    // the lock, so a link has to outlive a pass that may have picked it up.
    const juce::ScopedLock sl(routingLock);
    sessionLink = link;
}

// Mirrors the route types into atomics that measureArrival, pullAlignedAudio and planSleep read
// without routingLock. Call it with the lock held, after a change to the type of a slot.
void AudioSourceMgr::publishSlotTypes() noexcept
{
    for (int i = 0; i < numSlots; ++i)
        slotTypes[(size_t) i].store(slots[(size_t) i].type, std::memory_order_release);
}

RouteSlot AudioSourceMgr::getRoute(int index) const
{
    const juce::ScopedLock sl(routingLock);
    return juce::isPositiveAndBelow(index, numSlots) ? slots[(size_t) index] : RouteSlot {};
}

// Replaces a route and leaves the slot's mix as it was; an index out of range is ignored.
void AudioSourceMgr::setRoute(int index, const RouteSlot& slot)
{
    const juce::ScopedLock sl(routingLock);
    if (juce::isPositiveAndBelow(index, numSlots))
    {
        slots[(size_t) index] = slot;
        publishSlotTypes();
    }
}

AudioSourceMgr::Routes AudioSourceMgr::getRoutes() const
{
    const juce::ScopedLock sl(routingLock);
    return slots;
}

// Gives the lowest slot routed to this source channel, or -1. Names must match exactly, which is
// why uniqueName keeps them apart.
int AudioSourceMgr::findSlot(const juce::String& name, int chanIdx) const
{
    const juce::ScopedLock sl(routingLock);
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& s = slots[(size_t) i];
        if (s.type == RouteSlot::twSource && s.twChanIdx == chanIdx && s.twName == name)
            return i;
    }
    return -1;
}

// Connects the first n slots to the DAW inputs of the same index and clears the others: n = 2
// gives slot 0 input 0 and slot 1 input 1. A larger n stops at numSlots, and the mixes stay.
void AudioSourceMgr::setDefaultRouting(int n)
{
    const juce::ScopedLock sl(routingLock);
    slots.fill(RouteSlot {});
    for (int i = 0; i < juce::jmin(n, numSlots); ++i)
    {
        slots[(size_t) i].type = RouteSlot::dawInput;
        slots[(size_t) i].dawIdx = i;
    }
    publishSlotTypes();
}

bool AudioSourceMgr::hasCompanionRoute() const
{
    const juce::ScopedLock sl(routingLock);
    for (const auto& s : slots)
        if (s.type == RouteSlot::twSource)
            return true;
    return false;
}

// Writes one child per routed slot. Unrouted slots are left out together with their mix, and mute,
// solo and gain are written when they differ from the defaults, which setRoutingState assumes for
// what is absent.
juce::ValueTree AudioSourceMgr::getRoutingState() const
{
    juce::ValueTree tree(routingType);
    const juce::ScopedLock sl(routingLock);
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& s = slots[(size_t) i];
        if (s.type == RouteSlot::none)
            continue;

        juce::ValueTree child(slotType);
        child.setProperty(serverChanId, i, nullptr);
        if (s.type == RouteSlot::dawInput)
        {
            child.setProperty(typeId, "DAW_INPUT", nullptr);
            child.setProperty(dawIdxId, s.dawIdx, nullptr);
        }
        else
        {
            child.setProperty(typeId, "TW_SOURCE", nullptr);
            child.setProperty(twNameId, s.twName, nullptr);
            child.setProperty(twChanIdxId, s.twChanIdx, nullptr);
        }
        const auto& mix = mixes[(size_t) i];
        if (mix.mute)
            child.setProperty(muteId, "1", nullptr);
        if (mix.solo)
            child.setProperty(soloId, "1", nullptr);
        if (mix.gainDb != 0.0f)
            child.setProperty(gainDbId, (double) mix.gainDb, nullptr);
        tree.appendChild(child, nullptr);
    }
    return tree;
}

// Replaces the routes and mixes with those in the tree. A child with an unusable slot, type, index
// or name is skipped along with its mix; of two valid children for one slot the later wins.
void AudioSourceMgr::setRoutingState(const juce::ValueTree& tree, int numDawInputs)
{
    const juce::ScopedLock sl(routingLock);
    slots.fill(RouteSlot {});
    mixes.fill(RouteMix {});

    for (const auto& child : tree)
    {
        if (! child.hasType(slotType))
            continue;

        const int chan = child.getProperty(serverChanId, -1);
        if (! juce::isPositiveAndBelow(chan, numSlots))
            continue;

        const auto type = child.getProperty(typeId).toString();
        RouteSlot s;
        if (type == "DAW_INPUT")
        {
            const int idx = child.getProperty(dawIdxId, -1);
            // With two DAW inputs a saved index of 2 is dropped. A companion source is not checked
            // against the connections, as it may register later.
            if (idx < 0 || idx >= numDawInputs)
                continue;
            s.type = RouteSlot::dawInput;
            s.dawIdx = idx;
        }
        else if (type == "TW_SOURCE")
        {
            const auto name = child.getProperty(twNameId).toString();
            const int ch = child.getProperty(twChanIdxId, -1);
            if (name.isEmpty() || ch < 0)
                continue;
            s.type = RouteSlot::twSource;
            s.twName = name;
            s.twChanIdx = ch;
        }
        else
        {
            continue;
        }
        slots[(size_t) chan] = s;
        mixes[(size_t) chan] = { savedFlag(child.getProperty(muteId)), savedFlag(child.getProperty(soloId)),
                                 savedGainDb(child.getProperty(gainDbId)) };
    }
    publishSlotTypes();
}

void AudioSourceMgr::setRouteMixes(const RouteMixes& newMixes)
{
    const juce::ScopedLock sl(routingLock);
    mixes = newMixes;
}

AudioSourceMgr::RouteMixes AudioSourceMgr::getRouteMixes() const
{
    const juce::ScopedLock sl(routingLock);
    return mixes;
}

//==============================================================================
// Alignment

void AudioSourceMgr::resetFlags() noexcept
{
    // Stops streaming and forgets the positions of the run. alignmentRestart is a request:
    // measureArrival resets the measuring fields itself at its next call.
    streaming = false;
    firstPulled = noPos;
    alignmentRestart = true;
    playbackStartPosition = noPos;
    clearCaptureQueues = true;
}

// Rebuilds the slot pipelines for new rates or codec settings and drops the audio queued for the
// previous run. Streaming is off afterwards until it is set again. If one pipeline cannot be
// built, no slot gets one, and emitAudio skips slots without a pipeline.
void AudioSourceMgr::prepare(double clientRate, double transmitRate, int newCodecType, int newBitDepth,
                             int newBitrate)
{
    const double rate = clientRate > 0.0 ? clientRate : 48000.0;

    {
        // Never beside a forwarding pass: the pass after this one starts counting the
        // pulls of the new run from their first position. The new pipelines are built
        // under it too, as they take over the scratch of the ones they replace.
        const std::lock_guard<std::mutex> passGuard(emitPassLock);

        std::array<std::shared_ptr<TWChannelPipeline>, numSlots> fresh;
        try
        {
            for (int i = 0; i < numSlots; ++i)
            {
                std::shared_ptr<TWChannelPipeline> previous;
                {
                    const juce::ScopedLock sl(routingLock);
                    previous = rings[(size_t) i].pipeline;
                }
                fresh[(size_t) i] = std::make_shared<TWChannelPipeline>(rate, transmitRate, newCodecType, newBitDepth,
                                                                        newBitrate, previous.get());
            }
        }
        catch (const std::exception& e)
        {
            log(juce::String("AudioSourceMgr, prepare: ") + e.what());
            fresh = {};
        }

        const juce::ScopedLock sl(routingLock);
        resetFlags();
        dawRate = rate;
        pullRate = rate;
        txRate = transmitRate;
        codecType = newCodecType;
        bitDepth = newBitDepth;
        bitRate = newBitrate;

        for (int i = 0; i < numSlots; ++i)
        {
            auto& r = rings[(size_t) i];
            r.pipeline = fresh[(size_t) i];
            r.ring.clear();
            r.sendFifo.discardAll();
            // Labels are dropped the way the FIFO's samples are: the position is noted here, and
            // takeLabelled, their consumer, moves labelRead.
            r.labelDiscardTo.store(r.labelWrite.load(std::memory_order_acquire), std::memory_order_release);
            // A due count of 1 lets the first pull wake the thread, whose pass then works out the
            // real value.
            r.dueAt.store(1, std::memory_order_relaxed);
            r.wakeAt.store(1, std::memory_order_relaxed);
        }
    }

    const juce::ScopedLock tl(threadLock);
    // The thread is started once and kept across later calls until shutdown. It starts last, so
    // its first pass finds the pipelines in place.
    if (sendThread == nullptr)
    {
        sendThread = std::make_unique<SendThread>(*this);
        sendThread->startThread();
        sendThreadRunning = true;
    }
}

// Measures how far the arrivals of the companion slots lag behind the DAW block pos to pos + n,
// and derives one delay for pullAlignedAudio. A slot's smallest lag over a quarter second of
// accepted blocks counts; once measured, the slot is left alone until alignmentRestart is set.
void AudioSourceMgr::measureArrival(int64_t pos, int n, int c) noexcept
{
    if (n <= 0)
        return;

    if (alignmentRestart.exchange(false))
    {
        for (auto& r : rings)
        {
            r.measured = false;
            r.minLag = std::numeric_limits<int64_t>::max();
            r.accumulated = 0;
            r.lastSeenNewest = noPos;
            r.appliedShift.store(0, std::memory_order_relaxed);
        }
    }

    // At 48000 Hz the window is 12000 samples, so with blocks of 512 the 24th accepted block
    // completes it (24 * 512 = 12288).
    const auto window = (int64_t) (dawRate * 0.25);
    const int64_t blockEnd = pos + n;
    bool completed = false;

    for (int i = 0; i < numSlots; ++i)
    {
        auto& r = rings[(size_t) i];
        if (slotTypes[(size_t) i].load(std::memory_order_acquire) != RouteSlot::twSource || r.measured)
            continue;

        const int64_t newest = r.ring.newestEnd();
        if (newest == noPos || newest == r.lastSeenNewest)
            continue;

        const int64_t previous = r.lastSeenNewest;
        r.lastSeenNewest = newest;
        // The first sight of a ring gives no step to judge, and a step backwards or of more than
        // eight blocks is a jump, not steady arrival. Such a call just sets the value the next one
        // compares with.
        if (previous == noPos || newest <= previous || newest - previous > 8 * (int64_t) n)
            continue;

        // With a block ending at 10512 and arrivals up to 10256 the lag is 256; arrivals ahead of
        // the block give a negative lag.
        const int64_t lag = blockEnd - newest;
        r.minLag = std::min(r.minLag, lag);
        r.accumulated += n;
        if (r.accumulated >= window)
        {
            r.measured = true;
            r.measuredLag.store(r.minLag, std::memory_order_relaxed);
            r.reportPending.store(true, std::memory_order_release);
            completed = true;
        }
    }

    if (! completed)
        return;

    // Worked out again over the measured slots when another one completes, so a source measured
    // later can still change the shift.
    int64_t maxLag = std::numeric_limits<int64_t>::min(), minLag = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& r = rings[(size_t) i];
        if (slotTypes[(size_t) i].load(std::memory_order_acquire) != RouteSlot::twSource || ! r.measured)
            continue;
        maxLag = std::max(maxLag, r.minLag);
        minLag = std::min(minLag, r.minLag);
    }

    // With c = 512 a largest lag of 1500 exceeds 1024 and becomes the shift, while 900 gives 0.
    // The rings get the same value, which keeps the sources in step with one another.
    const int64_t shift = maxLag > 2 * (int64_t) c ? maxLag : 0;
    for (auto& r : rings)
        r.appliedShift.store(shift, std::memory_order_relaxed);
    commonShift = shift;
    spread = maxLag - minLag;
    commonReportPending = true;
}

// Reads one block at the DAW's positions from the rings of companion slots and queues it for the
// forwarding thread. An empty block, or one larger than maxPullSamples, is ignored.
void AudioSourceMgr::pullAlignedAudio(int64_t start, int n, bool notPlaying) noexcept
{
    if (n < 1 || n > maxPullSamples)
        return;

    bool keepNegative = false;
    if (start < 0)
    {
        if (notPlaying)
        {
            keepNegative = true;
        }
        else
        {
            // While playing, samples before position 0 are cut: start -100 with n 512 becomes
            // start 0 with 412, and a block that ends at or before 0 is skipped.
            if (-start >= n)
                return;
            n -= (int) -start;
            start = 0;
        }
    }

    if (! keepNegative)
    {
        int64_t expected = noPos;
        // The exchange succeeds while the value is noPos, so the first pull after a reset sets it
        // and later ones leave it.
        firstPulled.compare_exchange_strong(expected, start);
    }

    bool pulled = false;
    for (int i = 0; i < numSlots; ++i)
    {
        if (slotTypes[(size_t) i].load(std::memory_order_acquire) != RouteSlot::twSource)
            continue;
        auto& r = rings[(size_t) i];
        // Reading earlier by the shift gives late sources time to arrive: start 10000 with a shift
        // of 1500 reads from 8500. Positions missing in the ring are queued as zeros, so the
        // stream keeps its length.
        const int64_t from = start - r.appliedShift.load(std::memory_order_relaxed);
        r.ring.read(from, pullBuffer.data(), n);
        const int written = r.sendFifo.write(pullBuffer.data(), n);
        const int w = r.labelWrite.load(std::memory_order_relaxed);
        const int next = (w + 1) % SlotRing::labelCapacity;
        // The label records the source position and the number of samples that fitted. When the
        // label ring is full the samples go without one, and takeLabelled lets them follow on.
        if (written > 0 && next != r.labelRead.load(std::memory_order_acquire))
        {
            r.labels[(size_t) w] = { from, written };
            r.labelWrite.store(next, std::memory_order_release);
        }
        pulled = true;
    }
    if (! pulled)
        return;
    pullPace.noteBlock(n);

    // The fence pairs with the one the forwarding thread passes between setting the
    // marks and its last look before it sleeps.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (int i = 0; i < numSlots; ++i)
    {
        auto& r = rings[(size_t) i];
        // One slot at its mark is enough, because a pass serves all slots.
        if (slotTypes[(size_t) i].load(std::memory_order_relaxed) == RouteSlot::twSource
            && r.sendFifo.getNumReady() >= r.wakeAt.load(std::memory_order_relaxed))
        {
            wakeSendThread();
            return;
        }
    }
}

// Gives the time in microseconds until a packet should be complete, or -1 when streaming and
// capture feed are both off or no companion slot is routed. It also sets the marks at which pulls
// wake the thread, so it runs right before the sleep.
long long AudioSourceMgr::planSleep() noexcept
{
    // The pull that may complete the soonest packet, judged from the pace of the pulls.
    int need = std::numeric_limits<int>::max();
    for (int i = 0; i < numSlots; ++i)
        if (slotTypes[(size_t) i].load(std::memory_order_acquire) == RouteSlot::twSource)
        {
            auto& r = rings[(size_t) i];
            need = std::min(need, r.dueAt.load(std::memory_order_relaxed) - r.sendFifo.getNumReady());
        }

    const bool active = streaming.load() || captureFeed.load();
    const auto timeoutUs = active && need != std::numeric_limits<int>::max() ? pullPace.sleepFor(need, pullRate.load()) : -1;

    // Sleeping on time, the thread is woken only two packets (or pulls) behind.
    const int slack = timeoutUs < 0 ? 0 : 2 * std::max(pullPace.blockSamples(), 1);
    for (auto& r : rings)
    {
        const int due = r.dueAt.load(std::memory_order_relaxed);
        // With a timed sleep, due 480 and blocks of 128, the mark is 480 + max(256, 960) = 1440.
        // Without a time the mark is due itself, as a pull is then what has to end the sleep.
        r.wakeAt.store(timeoutUs < 0 ? due : due + std::max(slack, 2 * due), std::memory_order_relaxed);
    }
    return timeoutUs;
}

// Sets forwardDue before waking, so that a thread about to sleep sees it in its sleep condition.
// Once shutdown has cleared sendThreadRunning this does nothing.
void AudioSourceMgr::wakeSendThread() noexcept
{
    if (sendThreadRunning.load(std::memory_order_acquire))
    {
        forwardDue.store(true, std::memory_order_relaxed);
        wake.wake();
    }
}

// Logs the results that measureArrival left behind, which keeps logging out of the measuring. The
// exchanges on the pending flags make a result appear once.
void AudioSourceMgr::logShiftReport(int c)
{
    const juce::ScopedLock sl(routingLock);
    for (int i = 0; i < numSlots; ++i)
    {
        auto& r = rings[(size_t) i];
        if (! r.reportPending.exchange(false))
            continue;
        const auto& s = slots[(size_t) i];
        juce::String line = "[tw-shift] ch";
        line << i << " " << s.twName << "#" << s.twChanIdx << " measured=" << (juce::int64) r.measuredLag.load();
        log(line);
    }

    if (commonReportPending.exchange(false))
    {
        const int64_t sp = spread.load();
        juce::String line = "[tw-shift] COMMON applied=";
        line << (juce::int64) commonShift.load() << " spread=" << (juce::int64) sp << " (threshold=" << 2 * c << ")";
        if (sp > ArrivalRing::size - 4 * (int64_t) c)
            line << " WARNING: spread near ring capacity, earliest sources may miss";
        log(line);
    }
}

int64_t AudioSourceMgr::getAppliedShift(int slot) const noexcept
{
    return juce::isPositiveAndBelow(slot, numSlots) ? rings[(size_t) slot].appliedShift.load() : 0;
}

int64_t AudioSourceMgr::getMeasuredLag(int slot) const noexcept
{
    return juce::isPositiveAndBelow(slot, numSlots) ? rings[(size_t) slot].measuredLag.load() : 0;
}

bool AudioSourceMgr::hasSendThread() const
{
    const juce::ScopedLock tl(threadLock);
    return sendThread != nullptr;
}

//==============================================================================
// Forwarding

void AudioSourceMgr::forwardPiece(TWChannelPipeline& p, int serverChan, const float* data, int count,
                                  SessionLink& link)
{
    // Resamples if needed, encodes, then sends the packets that came out; a piece may yield none,
    // since the encoder holds samples until a packet is full. emitAudio calls this under
    // emitPassLock, which protects the state kept in the pipeline.
    auto& encoder = *p.codec->encoder;
    const int encodeMax = std::max(1, encoder.maxSamples());
    PacketList packets;

    auto encode = [&](const float* samples, int total) {
        for (int done = 0; done < total;)
        {
            // With encodeMax 480, a run of 1000 samples goes in as 480, 480 and 40. The total
            // added to p.encoded is what inputForNextPacket counts from.
            const int chunk = std::min(encodeMax, total - done);
            encoder.encode(samples + done, chunk, packets);
            done += chunk;
        }
        p.encoded += total;
    };

    if ((int) p.srcRate == (int) p.dstRate)
    {
        encode(data, count);
    }
    else
    {
        // Keep every resampler call inside the output buffer, whatever the ratio.
        const double ratio = p.dstRate / p.srcRate;
        const int maxIn = std::max(1, std::min(TWChannelPipeline::inputSize,
                                               (int) ((TWChannelPipeline::outputSize - 4) / ratio) - 1));
        for (int done = 0; done < count;)
        {
            const int m = std::min(maxIn, count - done);
            std::copy(data + done, data + done + m, p.input.begin());
            // For 100 samples from 44100 to 48000 Hz the room is ceil(108.84) + 2 = 111. process()
            // lowers out_count by what it writes, so cap minus the remainder is the number of
            // samples made.
            const int cap = std::min(TWChannelPipeline::outputSize, (int) std::ceil(ratio * m) + 2);
            p.resampler.inp_count = (unsigned int) m;
            p.resampler.inp_data = p.input.data();
            p.resampler.out_count = (unsigned int) cap;
            p.resampler.out_data = p.output.data();
            p.resampler.process();
            encode(p.output.data(), cap - (int) p.resampler.out_count);
            done += m;
        }
    }

    for (const auto& packet : packets)
    {
        auto message = makeMessage(ClientAudio::msg_base::AUDIO);
        auto* audio = message->mutable_audio();
        audio->set_channel(serverChan);
        audio->set_data(packet->data(), packet->size());
        // A refused packet is not sent again. The log line and sendRefusals mark the start of a
        // run of refusals, not its single packets; an accepted packet ends the run.
        if (link.sendToServer(std::move(message)))
        {
            sendRefusedLogged = false;
        }
        else if (! sendRefusedLogged)
        {
            sendRefusedLogged = true;
            lastRefusedChannel = serverChan;
            sendRefusals.fetch_add(1);
            log("TW-emit-send, send refused, server channel " + juce::String(serverChan));
        }
    }
}

// Looks a capture up once per pass and name. A null result is cached too, so a name without a
// capture is not asked for again by the next slot.
std::shared_ptr<AudioSourceMgr::CaptureTarget> AudioSourceMgr::lookupCapture(CaptureCache& cache,
                                                                           const juce::String& name)
{
    if (auto it = cache.find(name); it != cache.end())
        return it->second;

    SessionLink* link;
    {
        const juce::ScopedLock sl(routingLock);
        link = sessionLink;
    }
    auto stream = link != nullptr ? link->findCapture(name) : nullptr;
    cache[name] = stream;
    return stream;
}

// One forwarding pass over the slots: it drains the send FIFOs, adds samples to the capture
// queues, sends them encoded while streaming is on, and ends with feedCaptures. With streaming and
// capture feed both off it returns at once and the FIFOs keep their contents.
void AudioSourceMgr::emitAudio()
{
    // One pass at a time: each send FIFO has a single consumer, whoever runs the pass.
    const std::lock_guard<std::mutex> passGuard(emitPassLock);

    const bool enabled = streaming.load();
    if (! enabled && ! captureFeed.load())
        return;

    SessionLink* link;
    {
        const juce::ScopedLock sl(routingLock);
        link = sessionLink;
    }
    if (link == nullptr)
        return;

    // What the queues hold keeps its positions; a prepare dropped what the FIFOs held.
    clearCaptureQueues.exchange(false);

    CaptureCache cache;

    for (int i = 0; i < numSlots; ++i)
    {
        std::shared_ptr<TWChannelPipeline> pipeline;
        RouteSlot slot;
        {
            const juce::ScopedLock sl(routingLock);
            pipeline = rings[(size_t) i].pipeline;
            slot = slots[(size_t) i];
        }
        if (pipeline == nullptr)
            continue;

        std::shared_ptr<CaptureTarget> stream;
        int captureChan = -1;
        if (slot.type == RouteSlot::twSource)
        {
            stream = lookupCapture(cache, slot.twName);
            if (stream != nullptr && ! stream->isFinished())
                captureChan = slot.twChanIdx;
            else
                stream = nullptr;
        }

        auto& fifo = rings[(size_t) i].sendFifo;
        // Repeats until the FIFO is empty, because pulls may add samples while a piece is being
        // encoded.
        for (;;)
        {
            const float* p1 = nullptr;
            const float* p2 = nullptr;
            int n1 = 0, n2 = 0;
            fifo.getReadable(p1, n1, p2, n2);
            if (n1 + n2 <= 0)
                break;

            const bool capturing = stream != nullptr && juce::isPositiveAndBelow(captureChan, stream->getNumChannels());
            CaptureChannel* q = nullptr;
            if (capturing)
            {
                auto& queue = captureQueues[slot.twName];
                if ((int) queue.channels.size() != stream->getNumChannels())
                    queue.channels.resize((size_t) stream->getNumChannels());
                q = &queue.channels[(size_t) captureChan];
            }
            // Called even without a queue, so that the labels stay in step with the samples taken
            // from the FIFO.
            takeLabelled(rings[(size_t) i], p1, n1, q);
            takeLabelled(rings[(size_t) i], p2, n2, q);

            if (enabled)
            {
                if (n1 > 0)
                    forwardPiece(*pipeline, i, p1, n1, *link);
                if (n2 > 0)
                    forwardPiece(*pipeline, i, p2, n2, *link);
            }

            // The room is given back after both uses, as p1 and p2 point into the FIFO's own
            // buffer.
            fifo.finishedRead(n1 + n2);
        }
        rings[(size_t) i].dueAt.store(pipeline->inputForNextPacket(), std::memory_order_relaxed);
    }

    feedCaptures(cache);
}

// Pairs samples with the labels written by pullAlignedAudio and appends them to a capture channel.
// A label can span calls: position 1000 with count 512, met with 300 samples, leaves position 1300
// and 212 to go for the second stretch.
void AudioSourceMgr::takeLabelled(SlotRing& r, const float* data, int count, CaptureChannel* q)
{
    if (const int d = r.labelDiscardTo.exchange(-1, std::memory_order_acq_rel); d >= 0)
    {
        r.labelRead.store(d, std::memory_order_release);
        r.labelLeft = 0;
    }

    for (int done = 0; done < count;)
    {
        if (r.labelLeft <= 0)
        {
            const int rd = r.labelRead.load(std::memory_order_relaxed);
            if (rd != r.labelWrite.load(std::memory_order_acquire))
            {
                r.labelPosition = r.labels[(size_t) rd].position;
                r.labelLeft = r.labels[(size_t) rd].count;
                r.labelRead.store((rd + 1) % SlotRing::labelCapacity, std::memory_order_release);
            }
            else
            {
                r.labelLeft = count - done; // no label (its ring was full): they follow on
            }
        }
        const int take = std::min(r.labelLeft, count - done);
        if (q != nullptr && r.labelPosition != noPos)
        {
            // Samples of a later position than the queue's end leave silence between;
            // of an earlier one, they replace what the queue held from there.
            const int64_t at = r.labelPosition;
            if (q->samples.empty())
                q->front = at;
            const int64_t end = q->front + (int64_t) q->samples.size();
            // With the queue's end at 1512, a position of 1600 inserts 88 zeros and one of 1500
            // removes the last 12 samples. A gap above the limit, or a position before the queue's
            // front, empties the queue and starts it again there.
            if (at > end && at - end <= maxPullSamples * 8)
                q->samples.insert(q->samples.end(), (size_t) (at - end), 0.0f);
            else if (at < end && end - at <= (int64_t) q->samples.size())
                q->samples.erase(q->samples.end() - (std::ptrdiff_t) (end - at), q->samples.end());
            else if (at != end)
                q->samples.clear();
            if (q->samples.empty())
                q->front = at;
            q->samples.insert(q->samples.end(), data + done, data + done + take);
        }
        // noPos is a marker, and adding to it would make it look like a real position.
        if (r.labelPosition != noPos)
            r.labelPosition += take;
        r.labelLeft -= take;
        done += take;
    }
}

// Turns the per-channel queues into interleaved frames and pushes them to their captures. Frames
// go out for positions that all channels of a capture hold, so a channel that lags keeps the
// others waiting in the queue. Call it with emitPassLock held, as emitAudio does.
void AudioSourceMgr::feedCaptures(CaptureCache& cache)
{
    std::vector<float> frames;
    for (auto it = captureQueues.begin(); it != captureQueues.end();)
    {
        std::shared_ptr<CaptureTarget> stream;
        if (auto c = cache.find(it->first); c != cache.end())
        {
            stream = c->second;
        }
        else
        {
            SessionLink* link;
            {
                const juce::ScopedLock sl(routingLock);
                link = sessionLink;
            }
            stream = link != nullptr ? link->findCapture(it->first) : nullptr;
        }

        if (stream == nullptr || stream->isFinished())
        {
            it = captureQueues.erase(it);
            continue;
        }

        auto& queue = it->second;
        auto& channels = queue.channels;
        const int k = stream->getNumChannels();
        if (k < 1 || (int) channels.size() != k)
        {
            ++it;
            continue;
        }
        // The weak pointer tells a new capture of the same name from the old one without keeping
        // either alive.
        if (queue.target.lock() != stream)
        {
            queue.target = stream;
            queue.next = noPos;
        }

        // The positions every channel holds.
        int64_t from = std::numeric_limits<int64_t>::min(), to = std::numeric_limits<int64_t>::max();
        bool empty = false;
        for (const auto& ch : channels)
        {
            empty = empty || ch.samples.empty();
            // Channels holding 1000 to 1500 and 1100 to 1600 share 1100 to 1500, end excluded.
            from = std::max(from, ch.front);
            to = std::min(to, ch.front + (int64_t) ch.samples.size());
        }
        if (empty || to <= from)
        {
            ++it;
            continue;
        }
        // Brings the channels to a common front. to > from holds here, so the erased part lies
        // inside each queue.
        for (auto& ch : channels)
        {
            ch.samples.erase(ch.samples.begin(), ch.samples.begin() + (std::ptrdiff_t) (from - ch.front));
            ch.front = from;
        }

        if (stream->getStartPosition() < 0)
        {
            // The stream starts at the capture start, or at the first position pulled
            // when that came later; it drops the frames before its start itself.
            const int64_t cs = playbackStartPosition.load();
            // With the capture start at 5000 and from at 4800 the stream starts at 5000 and is
            // told of 200 frames before it; with no known start, or one before from, it starts at
            // from with 0.
            const int64_t startAt = (cs != noPos && cs >= from) ? cs : from;
            stream->setStart(startAt, (int) std::min<int64_t>(startAt - from, std::numeric_limits<int>::max()));
            queue.next = from;
        }
        if (queue.next == noPos)
            queue.next = from;

        // Between two runs of pulls (a rebuild of the stream) the blocks no pull reached
        // become silence and a position pulled twice is taken once; a jump of the DAW's
        // play head further than that is recorded as it plays, as the DAW input is.
        const int64_t gapLimit = (int64_t) (2.0 * pullRate.load());
        // At 48000 Hz the limit is 96000 samples. With next at 2000 and from at 2500, 500 dropped
        // frames are added; a gap above the limit just moves next on.
        if (from > queue.next && from - queue.next <= gapLimit)
        {
            stream->addDroppedFrames((int) (from - queue.next));
            queue.next = from;
        }
        else if (from < queue.next && queue.next - from > maxPullSamples)
        {
            queue.next = from;
        }
        else if (from > queue.next)
        {
            queue.next = from;
        }
        else if (from < queue.next)
        {
            // With next 2000, from 1900 and to 2412, the first 100 samples of each channel go. If
            // to is not past next, the whole range was taken before and count becomes 0.
            const int64_t overlap = std::min(queue.next, to) - from;
            for (auto& ch : channels)
            {
                ch.samples.erase(ch.samples.begin(), ch.samples.begin() + (std::ptrdiff_t) overlap);
                ch.front += overlap;
            }
            from += overlap;
        }

        const auto count = (size_t) (to - from);
        if (count < 1)
        {
            ++it;
            continue;
        }
        frames.resize(count * (size_t) k);
        for (size_t f = 0; f < count; ++f)
            for (int ch = 0; ch < k; ++ch)
                frames[f * (size_t) k + (size_t) ch] = channels[(size_t) ch].samples[f];
        for (auto& ch : channels)
        {
            ch.samples.erase(ch.samples.begin(), ch.samples.begin() + (std::ptrdiff_t) count);
            ch.front += (int64_t) count;
        }

        const int written = stream->pushFrames(frames.data(), (int) count);
        // Frames the capture did not take are reported as dropped, so its length still follows the
        // positions and next can move to the end of the range.
        if (written < (int) count)
            stream->addDroppedFrames((int) count - written);
        queue.next = to;
        ++it;
    }
}
