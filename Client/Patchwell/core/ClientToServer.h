#pragma once
// ClientToServer: the send half of the audio stream, with its thread "CTS".
//
// The audio thread pushes each input block into one lock-free ring per DAW input
// channel (push() copies the samples at once and neither allocates, locks nor waits).
// While blocks come, the "CTS" thread wakes itself when the block that completes its
// next batch (more than 512 waiting samples) is due; the audio thread wakes it only
// when it sleeps without expecting blocks (the first batch after a pause) or has
// fallen two batches behind, so the audio thread makes no system call in the common
// case.
// The "CTS" thread takes the waiting samples out, converts them from the host rate to
// the transmit rate, encodes them and hands one AUDIO message per encoded unit to the
// Sender, addressed to the server channel that the source routing gives the DAW channel;
// while the link has room and nothing else waits to go out, it writes them to the
// socket itself (Sender::sendNowOrQueue), so one thread encodes and writes the stream.
//
// Threads: configure() runs on the session's threads with the session's audio lock
// held, so it never overlaps push(); each ring has exactly one producer (the audio
// thread, in push) and one consumer (the "CTS" thread, in process).
#include "Codec.h"
#include "IdleWake.h"
#include "QueueHistory.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <boost/lockfree/spsc_queue.hpp>
#include <zita-resampler/resampler.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Sender;
class AudioSourceMgr;
namespace ClientAudio
{
class msg_base;
}

// Rate converter of one mono stream channel, primed so that its output lines up with
// its input. Shared by both directions of the stream.
class StreamResampler
{
public:
    static constexpr int halfLength = 48;

    // logPrefix names the prime in the log (e.g. "C->S, conv prebuffer: ").
    StreamResampler(double inputRate, double outputRate, const char* logPrefix);

    // False when the rate pair lies outside the converter's limits: it then
    // produces nothing.
    bool isReady() const noexcept { return ready; }

    // Converts count input samples into at most maxOut output samples; returns the
    // number produced.
    int process(const float* input, int count, float* output, int maxOut) noexcept;

private:
    Resampler resampler;
    bool ready = false;
};

// One DAW input channel of the send half.
class ClientToServerChan
{
public:
    static constexpr int ringSamples = 480000;   // 10 s at 48000 Hz
    static constexpr int inputScratchSamples = 16384;
    static constexpr int minOutputScratchSamples = 49152;
    static constexpr int takeThreshold = 512;    // more than this must wait before a pass takes any

    // Throws what the codec throws (std::runtime_error) or std::bad_alloc.
    ClientToServerChan(double clientRate, double transmitRate, int codecType, int bitDepth, int bitrate);

    // As if built anew for this codec setting at the same rates, but the ring and the
    // scratch (already touched) stay: the ring is emptied, codec and converter are new.
    // Neither side may run meanwhile (the channel lock and the audio lock). Throws as
    // the constructor does, before anything changes.
    void restart(int codecType, int bitDepth, int bitrate);

    // Producer (audio thread): appends as many samples as fit; returns how many did.
    int pushSamples(const float* samples, int count) noexcept
    {
        return (int) ring.push(samples, (size_t) juce::jmax(0, count));
    }

    // Consumer ("CTS" thread): when more than 512 samples wait, takes up to 16384,
    // converts and encodes them into packets. Returns the number of input samples taken.
    int retrieve(PacketList& packets);

    // Consumer side only.
    int waitingSamples() const noexcept { return (int) ring.read_available(); }

    // Producer side only: the samples in the ring (the consumer may already have taken
    // some of them).
    int producerFill() const noexcept { return ringSamples - (int) ring.write_available(); }

    double getClientRate() const noexcept { return clientRate; }
    double getTransmitRate() const noexcept { return transmitRate; }
    const Codec& getCodec() const noexcept { return *codec; }

    // Output samples one full take can produce; sizes the output scratch.
    static int outputSamplesFor(double clientRate, double transmitRate, int inputCount) noexcept;

private:
    void encode(const float* samples, int count, PacketList& packets);

    juce::uint32 lastRetrieveMs = 0;
    const double clientRate, transmitRate;
    std::vector<float> inputScratch, outputScratch;
    boost::lockfree::spsc_queue<float> ring { (size_t) ringSamples };
    std::unique_ptr<StreamResampler> converter;  // null when the rates are equal
    std::shared_ptr<Codec> codec;
};

class ClientToServer : public juce::Thread
{
public:
    struct Config
    {
        int numChannels = 0;
        double clientRate = 48000.0;
        double transmitRate = 48000.0;
        int codecType = 0;
        int bitDepth = 24;
        int bitrate = 512001;
    };

    ClientToServer();
    ~ClientToServer() override;

    // Rebuilds the channels for a format; sender may be empty (everything is drained
    // and dropped), routing may be null (DAW channel i goes to server channel i).
    // Samples still waiting in the old rings are discarded. Codec errors propagate.
    // The caller holds the session's audio lock.
    void configure(std::shared_ptr<Sender> sender, AudioSourceMgr* routing, int numChannels,
                   double clientRate, double transmitRate, int codecType, int bitDepth, int bitrate);

    Config getConfig() const;

    // Audio thread: copies channel i of the block into ring i (as much as fits), notes
    // the block's time and wakes the "CTS" thread when a ring holds more than it expects
    // (see above). Returns false when a channel's ring took no sample at all (the rings
    // are full); a block of 0 samples is skipped and returns true. Never allocates,
    // locks or blocks; a system call only for that wake.
    bool push(const juce::AudioBuffer<float>& block) noexcept;
    bool push(const float* const* channelData, int numChannels, int numSamples) noexcept;
    // The same with the block's time from BlockPace::nowUs(), read once by the caller.
    bool push(const float* const* channelData, int numChannels, int numSamples, long long blockTimeUs) noexcept;

    void run() override;

    // Ends the "CTS" thread once its pass under way is done (the destructor does too);
    // no pass reaches the sender or the routing afterwards.
    void stop();

    // One pass over all channels: retrieve, route, hand the AUDIO messages to the Sender.
    // Returns true when a channel had more waiting than one pass takes (a backlog), so
    // the thread runs another pass before it sleeps.
    bool process();

    // The server's queue-size reports (written and read on the "Session" thread).
    QueueHistory& getServerQueueHistory() noexcept { return serverQueueHistory; }

    // The server channel for DAW channel i: the first DAW-input routing slot naming i,
    // -1 when none; i itself without a routing source.
    static int findServerChannel(AudioSourceMgr* routing, int dawChannel);

    // Number of channels (audio thread or under the caller's audio lock).
    int getNumChannels() const noexcept { return (int) channels.size(); }

private:
    // "CTS" thread: the most samples waiting in a channel, and the client rate.
    int mostWaiting(double& rate) const;

    mutable juce::CriticalSection channelLock;
    Config config;
    std::shared_ptr<Sender> sender;
    AudioSourceMgr* routing = nullptr;
    std::vector<std::shared_ptr<ClientToServerChan>> channels;
    std::vector<std::shared_ptr<ClientAudio::msg_base>> outgoing; // one pass's messages, under channelLock
    std::vector<std::shared_ptr<ClientAudio::msg_base>> sending;  // the same on their way out (the thread of process)
    PacketList passPackets; // one channel's packets of a pass, under channelLock
    QueueHistory serverQueueHistory;
    IdleWake wake;
    BlockPace pace;
    // The audio thread wakes "CTS" when a ring holds more than this many samples.
    std::atomic<int> wakeMark { ClientToServerChan::takeThreshold };

    JUCE_DECLARE_NON_COPYABLE(ClientToServer)
};
