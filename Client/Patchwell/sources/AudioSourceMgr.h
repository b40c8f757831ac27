#pragma once
// AudioSourceMgr: the local server that companion plug-ins connect to, the routing of
// DAW inputs and companion channels onto the 16 server channels, and the alignment and
// forwarding of companion audio to the audio server.
//
// One manager lives inside each Session. Companions connect on 127.0.0.1 (port 47400
// unless PATCHWELL_COMPANION_PORT says otherwise), register under a unique name and
// stream sample batches tagged with their DAW position. Each routed companion channel
// lands in the arrival ring of its routing slot; the audio thread measures how late the
// companions arrive and pulls the samples of an aligned position into the slot's send
// FIFO; the "TW-emit-send" thread resamples, encodes and hands them to the session.
// While blocks come, that thread wakes itself when the pull that may complete a slot's
// next encoded packet is due; the audio thread wakes it only when it sleeps without
// expecting pulls or has fallen two packets behind, so the audio thread makes no
// system call in the common case.
//
// Every routing operation takes the routing lock and may run on any thread but the
// audio thread. The audio thread reads the slot types through an atomic mirror.
//
// The manager reaches the session that owns it only through SessionLink (what it
// sends to the audio server, which capture stream a source feeds); the session
// implements it.
#include "FramedConnection.h"
#include "IdleWake.h"

#include "ClientAudioIntf.pb.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <zita-resampler/resampler.h>

struct Codec;

namespace SourceAudio
{
class msg_register_req;
class msg_audio;
}

struct RouteSlot
{
    enum Type { none = 0, dawInput = 1, twSource = 2 };

    int type = none;
    int dawIdx = -1;
    juce::String twName;
    int twChanIdx = -1;

    // DAW input channel idx, and channel chan of the companion registered as name.
    static RouteSlot dawInputChannel(int idx)
    {
        RouteSlot s;
        s.type = dawInput;
        s.dawIdx = idx;
        return s;
    }
    static RouteSlot companionChannel(const juce::String& name, int chan)
    {
        RouteSlot s;
        s.type = twSource;
        s.twName = name;
        s.twChanIdx = chan;
        return s;
    }

    bool operator==(const RouteSlot& o) const
    {
        return type == o.type && dawIdx == o.dawIdx && twName == o.twName && twChanIdx == o.twChanIdx;
    }
    bool operator!=(const RouteSlot& o) const { return !(*this == o); }
};

// The mix of the lane a routing slot feeds (mute, solo, gain in dB), saved with the slot
// so that a live lane keeps it past the end of the instance.
struct RouteMix
{
    bool mute = false;
    bool solo = false;
    float gainDb = 0.0f;

    bool isDefault() const { return ! mute && ! solo && gainDb == 0.0f; }
    bool operator==(const RouteMix& o) const { return mute == o.mute && solo == o.solo && gainDb == o.gainDb; }
};

// One registered, connected companion.
struct SourceInfo
{
    int id = 0;
    juce::String name;
    int numChannels = 0;
    double sampleRate = 0.0;
};

class AudioSourceMgr : public FramedConnectionServer
{
public:
    static constexpr int numSlots = 16;
    static constexpr int defaultPort = 47400;
    static constexpr int retryPeriodMs = 200;
    static constexpr int blockedAfterMs = 3000;

    // What a companion may announce and send; anything outside is refused.
    static constexpr int maxChannels = 16;
    static constexpr int maxNameLength = 256;
    static constexpr double maxSampleRate = 1000000.0;
    static constexpr int maxBatchSamples = 1 << 20;
    static constexpr int64_t maxPosition = int64_t(1) << 62;

    static constexpr int maxPullSamples = 8192;

    using Routes = std::array<RouteSlot, numSlots>;
    using RouteMixes = std::array<RouteMix, numSlots>;

    //==========================================================================
    // The DAW-position-indexed ring that one routing slot's companion channel arrives in.
    // One writer (a connection thread) and one reader (the audio thread), no lock: each
    // entry carries the position it holds, and the reader takes a sample only when the
    // entry's position is the one it wants both before and after reading it, so a sample
    // of a later lap is never taken for an earlier position.
    class ArrivalRing
    {
    public:
        static constexpr int size = 16384;
        static constexpr int mask = size - 1;
        static constexpr int64_t noPosition = std::numeric_limits<int64_t>::min();

        ArrivalRing();

        // Writes count samples for positions pos .. pos + count - 1, then publishes
        // pos + count as the newest end. Only the last `size` samples can survive, so
        // only those are written.
        void write(int64_t pos, const float* samples, int count) noexcept;
        // Reads positions from .. from + count - 1; entries that do not hold their
        // position read as 0. Returns the number of positions found.
        int read(int64_t from, float* dest, int count) const noexcept;
        // Forgets every entry (tags back to none, samples 0, no newest end). A ring not
        // written since it was last cleared is left as it is (every prepare clears all
        // 16, most of them never written).
        void clear() noexcept;

        int64_t newestEnd() const noexcept { return newest.load(std::memory_order_acquire); }

    private:
        static constexpr int64_t writingMark = noPosition + 1;

        std::unique_ptr<std::atomic<float>[]> samples;
        std::unique_ptr<std::atomic<int64_t>[]> tags;
        std::atomic<int64_t> newest { noPosition };
        std::atomic<bool> written { false };   // set before a write's first entry changes
    };

    //==========================================================================
    // Single-producer, single-consumer sample FIFO (the audio thread writes, the
    // forwarding thread reads). One entry always stays free.
    class SampleFifo
    {
    public:
        static constexpr int capacity = 32768;

        SampleFifo();

        // Writer: appends what fits, returns how many samples went in.
        int write(const float* data, int count) noexcept;
        // Writer side (or with the writer held off): everything written so far is
        // dropped by the reader before it reads again.
        void discardAll() noexcept;

        // Reader: the readable samples as up to two contiguous pieces.
        void getReadable(const float*& p1, int& n1, const float*& p2, int& n2) noexcept;
        void finishedRead(int count) noexcept;
        int getNumReady() const noexcept;

    private:
        std::vector<float> buffer;
        std::atomic<int> readPos { 0 }, writePos { 0 };
        std::atomic<int> discardTo { -1 };
    };

    //==========================================================================
    // Resampler and encoder of one slot's companion audio, from the DAW rate to the
    // transmit rate. Used only by the forwarding thread. Throws std::runtime_error when
    // the format cannot be built.
    struct TWChannelPipeline
    {
        static constexpr int inputSize = 16384;
        static constexpr int outputSize = 49152;

        // previous: the pipeline this one replaces, or null; its scratch (written before
        // it is read) is taken over instead of new zeroed buffers. It must not be in use
        // (the forwarding pass lock) and is not usable afterwards.
        TWChannelPipeline(double srcRate, double dstRate, int codecType, int bitDepth, int bitrate,
                          TWChannelPipeline* previous = nullptr);

        // Input samples (at the source rate) that may complete the encoder's next packet:
        // a lower bound, at least 1, so a wake at that fill is never later than the block
        // that completes a packet.
        int inputForNextPacket() const noexcept;

        std::vector<float> input;
        std::vector<float> output;
        double srcRate, dstRate;
        Resampler resampler;
        std::shared_ptr<Codec> codec;
        int packetSamples = 1;   // samples of one encoded packet at the destination rate
        int64_t encoded = 0;     // samples given to the encoder so far
    };

    //==========================================================================
    // What the forwarding thread needs of a running capture stream. The capture stream
    // (AudioStreamSend) implements it; the session answers which one belongs to a
    // source name.
    class CaptureTarget
    {
    public:
        virtual ~CaptureTarget() = default;
        virtual int getNumChannels() const = 0;
        virtual bool isFinished() const = 0;
        // Negative until set.
        virtual int64_t getStartPosition() const = 0;
        // Stores the frames to skip, then the start position (each store atomic).
        virtual void setStart(int64_t startPosition, int framesToSkip) = 0;
        // Interleaved frames of getNumChannels() channels; returns how many fitted.
        virtual int pushFrames(const float* interleaved, int numFrames) = 0;
        virtual void addDroppedFrames(int numFrames) = 0;
    };

    //==========================================================================
    // What the manager needs of the session that owns it; the session implements it
    // and outlives the manager. Called on the forwarding thread ("TW-emit-send").
    class SessionLink
    {
    public:
        virtual ~SessionLink() = default;
        // Queues one AUDIO message of forwarded companion audio for the audio server;
        // false when it was refused (link down, queue full). Never throws.
        virtual bool sendToServer(std::shared_ptr<ClientAudio::msg_base> message) noexcept = 0;
        // The running capture stream of a source, empty when it is not being captured.
        virtual std::shared_ptr<CaptureTarget> findCapture(const juce::String& sourceName) = 0;
    };

    //==========================================================================
    // listenPort: the port startListening binds; 0 binds a free one (tests).
    explicit AudioSourceMgr(int listenPort = configuredPort());
    ~AudioSourceMgr() override;

    // 47400, or PATCHWELL_COMPANION_PORT when it holds a number in 0..65535.
    static int configuredPort();

    //==========================================================================
    // Listener (message thread).

    // (Re)starts the listener; true when bound at once, else retries every 200 ms.
    bool startListening();
    // Stops retrying, the forwarding thread, the listener and every connection.
    void shutdown();
    // True while a listen keeps failing for 3000 ms or more.
    bool isPortBlocked() const;

    int getPort() const noexcept { return port.load(); }
    int getListeningPort() const noexcept { return listeningPort.load(); }
    void setListenPort(int newPort) noexcept { requestedPort = newPort; }

    //==========================================================================
    // Routing and sources (any thread but the audio thread).

    // The session this manager sends through and asks for capture streams; null (the
    // default) forwards nothing and feeds no capture.
    void setSessionLink(SessionLink* link);

    RouteSlot getRoute(int index) const;
    void setRoute(int index, const RouteSlot& slot);
    Routes getRoutes() const;
    // Lowest slot carrying channel chanIdx of the named companion source, -1 when none.
    int findSlot(const juce::String& name, int chanIdx) const;
    // Clears all slots, then routes DAW input i to slot i for i < min(n, 16).
    void setDefaultRouting(int n);
    // True when any slot carries a companion source.
    bool hasCompanionRoute() const;

    std::vector<SourceInfo> getSources() const;
    // The connection objects held, lost ones included (they go at the next accept).
    int getNumConnections() const;

    // The lanes' mix per slot, as the source tab last showed it (or as a restore gave
    // it). Only the mix of a used slot is saved; setting it changes no route.
    void setRouteMixes(const RouteMixes& mixes);
    RouteMixes getRouteMixes() const;

    // The saved form: tree "twRouting" with one "slot" child per used slot, carrying
    // "mute" and "solo" ("1") and "gainDb" when its mix has them.
    juce::ValueTree getRoutingState() const;
    // Replaces all slots and their mixes from a saved tree; DAW inputs only when below
    // numDawInputs. A slot without mix attributes gets the plain mix; gains are held to
    // -20..+20 dB.
    void setRoutingState(const juce::ValueTree& tree, int numDawInputs);

    // A companion name as one file or folder name: no separators, no "..", no control
    // characters, never empty.
    static juce::String pathComponentFor(const juce::String& sourceName);

    //==========================================================================
    // Alignment and forwarding.

    // At a stream reset and at the start of playback, never on the audio thread (it
    // allocates, builds codecs and takes the routing lock; the session may hold its reset
    // and audio locks): rebuilds the 16 pipelines for the format, clears rings and FIFOs,
    // switches forwarding off, restarts measurement and starts "TW-emit-send". The
    // encoded audio goes to the session link.
    void prepare(double clientRate, double transmitRate, int codecType, int bitDepth, int bitrate);

    // Audio thread, no lock.
    void measureArrival(int64_t pos, int n, int c) noexcept;
    void pullAlignedAudio(int64_t start, int n, bool notPlaying) noexcept;

    // Session thread: logs new measurements and the common shift.
    void logShiftReport(int c);

    // One forwarding pass ("TW-emit-send").
    void emitAudio();

    juce::CriticalSection& getRoutingLock() noexcept { return routingLock; }

    // Flags and values the session's audio path sets.
    std::atomic<bool> streaming { false };        // companion audio is forwarded
    std::atomic<bool> captureFeed { false };      // captures need companion audio while not streaming
    std::atomic<bool> alignmentRestart { true };  // the arrival measurement starts over
    std::atomic<int64_t> playbackStartPosition { std::numeric_limits<int64_t>::min() };

    //==========================================================================
    // Read-outs for the source tab and for tests.
    int64_t getCommonShift() const noexcept { return commonShift.load(); }
    int64_t getSpread() const noexcept { return spread.load(); }
    int64_t getAppliedShift(int slot) const noexcept;
    int64_t getMeasuredLag(int slot) const noexcept;
    // Companion audio the session's link refused (link down, queue full): the number of
    // times a run of refusals began, and the server channel of the latest. Any thread.
    uint32_t getSendRefusals() const noexcept { return sendRefusals.load(); }
    int getLastRefusedChannel() const noexcept { return lastRefusedChannel.load(); }
    int64_t getFirstPulled() const noexcept { return firstPulled.load(); }
    // slot must lie in 0..15. Writing a ring or reading a send FIFO from outside is for
    // tests that stand in for a connection or for the forwarding thread.
    ArrivalRing& getRing(int slot) noexcept { return rings[(size_t) slot].ring; }
    SampleFifo& getSendFifo(int slot) noexcept { return rings[(size_t) slot].sendFifo; }
    bool hasSendThread() const;

protected:
    FramedConnection* createConnectionObject() override;

private:
    class AudioSourceConnection;
    class SendThread;

    class RetryTimer : public juce::Timer
    {
    public:
        ~RetryTimer() override { stopTimer(); }
        void timerCallback() override
        {
            if (callback)
                callback();
        }
        std::function<void()> callback;
    };

    struct SlotRing
    {
        ArrivalRing ring;
        SampleFifo sendFifo;
        std::shared_ptr<TWChannelPipeline> pipeline; // under routingLock
        // The FIFO fill that may complete the slot's next packet, and the fill at which
        // the audio thread wakes the forwarding thread (the same, or more while that
        // thread wakes itself); set by each forwarding pass, 1 after prepare.
        std::atomic<int> dueAt { 1 };
        std::atomic<int> wakeAt { 1 };

        std::atomic<int64_t> appliedShift { 0 };
        std::atomic<int64_t> measuredLag { 0 };
        std::atomic<bool> reportPending { false };
        // Measurement pass, audio thread only.
        bool measured = false;
        int64_t minLag = std::numeric_limits<int64_t>::max();
        int64_t accumulated = 0;
        int64_t lastSeenNewest = ArrivalRing::noPosition;

        // Where each pull's samples lie on the companion's timeline, in the order they
        // went into the send FIFO (one writer, the audio thread; one reader, the
        // forwarding thread). Blocks can go unpulled (the audio lock was busy), so only
        // these labels tell a capture where its samples belong.
        struct PullLabel
        {
            int64_t position = 0;
            int count = 0;
        };
        static constexpr int labelCapacity = 512;
        std::array<PullLabel, labelCapacity> labels {};
        std::atomic<int> labelWrite { 0 }, labelRead { 0 };
        std::atomic<int> labelDiscardTo { -1 };        // set by prepare, applied by the reader
        int64_t labelPosition = std::numeric_limits<int64_t>::min(); // forwarding thread
        int labelLeft = 0;                                          // forwarding thread
    };

    using CaptureCache = std::map<juce::String, std::shared_ptr<CaptureTarget>>;

    bool tryListen();
    void retryListen();
    juce::String uniqueName(const juce::String& requested, int id) const;
    void handleRegister(AudioSourceConnection& c, const SourceAudio::msg_register_req& req);
    void handleAudio(AudioSourceConnection& c, const SourceAudio::msg_audio& audio);
    void connectionLostFor(AudioSourceConnection& c);
    void publishSlotTypes() noexcept; // under routingLock
    void resetFlags() noexcept;

    std::shared_ptr<CaptureTarget> lookupCapture(CaptureCache& cache, const juce::String& name);
    struct CaptureChannel;
    // Forwarding thread: count samples read from a slot's send FIFO take their places
    // from the slot's pull labels; a captured channel's queue gets them.
    void takeLabelled(SlotRing& r, const float* data, int count, CaptureChannel* q);
    void feedCaptures(CaptureCache& cache);
    void forwardPiece(TWChannelPipeline& p, int serverChan, const float* data, int count, SessionLink& link);
    void wakeSendThread() noexcept;

    static void log(const juce::String& text);

    mutable juce::CriticalSection routingLock;
    std::mutex emitPassLock; // serialises forwarding passes (never taken on the audio thread)
    Routes slots;
    RouteMixes mixes; // under routingLock
    std::array<std::atomic<int>, numSlots> slotTypes;
    std::vector<std::unique_ptr<AudioSourceConnection>> connections;
    int nextConnectionId = 1;

    int requestedPort;
    std::atomic<int> port { 0 };
    std::atomic<int> listeningPort { 0 };
    std::atomic<juce::uint32> firstFailMs { 0 };
    bool blockedLogged = false;
    bool bindEphemeral = false;
    RetryTimer retryTimer;

    SessionLink* sessionLink = nullptr; // under routingLock
    double dawRate = 48000.0, txRate = 48000.0;
    int codecType = 0, bitDepth = 24, bitRate = 512001;

    std::array<SlotRing, numSlots> rings;
    std::array<float, maxPullSamples> pullBuffer {};
    std::atomic<int64_t> firstPulled { std::numeric_limits<int64_t>::min() };
    std::atomic<int64_t> commonShift { 0 }, spread { 0 };
    std::atomic<bool> commonReportPending { false };
    std::atomic<bool> clearCaptureQueues { false }; // a prepare began a new run of pulls

    // Forwarding thread only.
    // Each captured channel's aligned samples with the DAW position of the first, so a
    // stream keeps its timing across the blocks a rebuild skips: what is missing between
    // two pulls becomes silence, never a shift.
    struct CaptureChannel
    {
        std::deque<float> samples;
        int64_t front = std::numeric_limits<int64_t>::min();
    };
    struct CaptureQueue
    {
        std::vector<CaptureChannel> channels;
        std::weak_ptr<CaptureTarget> target; // the stream the next position belongs to
        int64_t next = std::numeric_limits<int64_t>::min(); // DAW position of its next frame
    };
    std::map<juce::String, CaptureQueue> captureQueues;
    bool sendRefusedLogged = false;
    std::atomic<uint32_t> sendRefusals { 0 };
    std::atomic<int> lastRefusedChannel { -1 };

    // Forwarding thread: sets the slots' wake marks and returns how long to sleep (-1:
    // until woken).
    long long planSleep() noexcept;

    // Wakes the forwarding thread; waking never blocks, so the audio thread may wake it.
    IdleWake wake;
    BlockPace pullPace;
    std::atomic<double> pullRate { 48000.0 }; // dawRate, for the forwarding thread
    std::atomic<bool> forwardDue { false }; // a pull reached a slot's wake mark

    juce::CriticalSection threadLock; // creation and deletion of the forwarding thread
    std::unique_ptr<SendThread> sendThread;
    std::atomic<bool> sendThreadRunning { false };

    JUCE_DECLARE_NON_COPYABLE(AudioSourceMgr)
};
