#pragma once
// ServerToClient: the receive half of the audio stream, one ServerToClientChan per
// output channel, plus the dry delay line and the audio-link readings.
//
// Each channel's ring carries decoded samples and, in band, meter readings and
// audio-link records, so that a reading takes effect when the audio it belongs to is
// played. Every ring entry is a double; the first entry of a record tells its kind:
//   10000 <= v < 20000   meter reading: equipment id v - 10000, meter index, value
//   v >= 20000           audio-link record: rack position v - 20000, then 15 values
// Everything else is one audio sample. A small second ring holds the position of each
// record in the stream, so the reader copies the samples between records in bulk and
// never mistakes a sample for a record, whatever its value.
//
// Joins in the stream are never hard splices: where the balance discards decoded
// samples the two sides meet through a short crossfade, zero padding fades the audio
// before it out and the audio after it in, a ring emptied at a reset fades in again,
// and the continuation of what was playing when the rings were emptied can be kept and
// faded out. Where the locally written input gives way to the returned stream, the
// input that followed it plays on in the returned stream's place until that stream has
// settled, then crossfades into it; that join is placed by samples alone (what the
// reader delivered, an underflow's silence included), never by ring entries, so records
// in the ring and a late first packet do not move it. Every fade only scales or
// replaces samples where they are: nothing moves in time and the fill stays what it was.
//
// Threads: the session's link reader (decoded audio) and its "Session" thread
// (decoded audio the reader handed on, records, balance padding) produce into the rings,
// one at a time under the channels' lock; the audio thread consumes (read). While the
// audio thread writes its local input (writeInput) it is the rings' one producer: the
// network side then leaves the rings alone (decoded audio and padding are dropped,
// records wait in a small side queue that writeInput moves into ring 0), and the two
// hand the rings over through one atomic, so neither ever waits for the other.
// configure() and clear() run with the session's audio lock held.
#include "Codec.h"
#include "ClientToServer.h"
#include "QueueHistory.h"

#include "ClientAudioIntf.pb.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

//==============================================================================
// The audio-link reading of one rack position, as the gain and meter strips show it.
struct AudioLinkState
{
    float level_left = 0.0f;
    float level_right = 0.0f;
    bool clipLeft = false;          // clip_left in any of the last 4 records
    bool clipRight = false;
    bool analog_option = false;
    float peakLeft = 0.0f;          // largest peak_left of the last 4 records
    float peakRight = 0.0f;
    float power_left = 0.0f;
    float power_right = 0.0f;
    bool loudness_valid = false;
    bool balance_available = false;
    int balance_state = 0;
    float balance_left = 0.0f;
    float balance_right = 0.0f;
    int balance_id = 0;
    std::array<float, 4> peakLeftHistory {};
    std::array<float, 4> peakRightHistory {};
    std::array<bool, 4> clipLeftHistory {};
    std::array<bool, 4> clipRightHistory {};
    int historyIndex = 0;

    // Applies the 15 values of one record (fields level_left .. balance_id in order).
    void apply(const double* values) noexcept;
};

// The audio-link states of the rack positions in a fixed table. The audio thread is
// the one writer (while it reads the rings); any thread may take a consistent copy of
// a position at any time without locking and without stalling the writer.
class AudioLinkTable
{
public:
    static constexpr int numPositions = 16;

    AudioLinkTable() = default;

    // Writer: applies one record to a position; positions outside the table are ignored.
    void apply(int position, const double* values) noexcept;

    // Any thread: a copy of the position's state; an all-zero state for a position
    // never reported or outside the table.
    AudioLinkState get(int position) const noexcept;
    bool has(int position) const noexcept;

private:
    static constexpr size_t words = (sizeof(AudioLinkState) + 3) / 4;

    struct Slot
    {
        AudioLinkState working;                           // writer only
        std::atomic<std::uint32_t> sequence { 0 };        // odd while a copy is written
        std::array<std::atomic<std::uint32_t>, words> published {};
        std::atomic<bool> present { false };
    };

    std::array<Slot, numPositions> slots;
};

// Where in-band meter readings go when their audio is played. Called on the audio
// thread: implementations must not allocate, lock or block, and must ignore an index
// outside the unit's meters.
class MeterSink
{
public:
    virtual ~MeterSink() = default;
    virtual void setMeter(int equipId, int index, float value) noexcept = 0;
};

//==============================================================================
// The rising half of a join: weights from near 0 to near 1 (sin²) over a few
// milliseconds at the channel's rate; 1 minus a weight is the falling half.
class FadeRamp
{
public:
    static constexpr int maxLength = 1024;   // 5 ms at 192000 Hz fits
    static constexpr double lengthMs = 5.0;

    explicit FadeRamp(double rate) noexcept;

    int length() const noexcept { return size; }
    float operator[](int i) const noexcept { return weights[(size_t) i]; }

private:
    int size = 1;
    std::array<float, maxLength> weights {};
};

//==============================================================================
class ServerToClientChan
{
public:
    static constexpr int ringEntries = 500000;
    static constexpr double meterBase = 10000.0;
    static constexpr double linkBase = 20000.0;
    static constexpr int linkRecordEntries = 16;
    static constexpr int meterRecordEntries = 3;
    static constexpr int keepEntries = 4;   // the reader stops when fewer than 5 entries wait

    // Throws what the codec throws (std::runtime_error) or std::bad_alloc.
    ServerToClientChan(double clientRate, double transmitRate, int codecType, int bitDepth, int bitrate);

    // As if built anew for this codec setting at the same rates, but the rings (already
    // touched) stay: they are emptied, drop debt and fill history start again at 0,
    // codec and converter are new. Neither side may run meanwhile (the receive-channel
    // lock and the audio lock). Throws as the constructor does, before anything changes.
    void restart(int codecType, int bitDepth, int bitrate);

    // "Session" thread: decodes one AUDIO payload, converts it to the client rate and
    // writes it. A payload that does not decode adds nothing.
    void receive(const void* data, int size);

    // Producer: writes returned samples, first paying off the drop debt from the start
    // of the block (the owed samples are the ones that were due first); the samples on
    // either side of what was discarded meet through a crossfade.
    void write(const float* samples, int count) noexcept;
    // Producer: the same for the locally written input (before the returned stream).
    void writeLocal(const float* samples, int count) noexcept;
    // Audio thread: the input that follows the locally written part (which is sent to
    // the server instead), up to joinLength() samples. It plays in place of the
    // returned stream's first samples, which a codec starting on either side of the
    // link spoils (a decoder that meets a running encoder's stream plays 10 dB low at
    // first, still 1 dB low after 60 to 80 ms), and crossfades into it over the last
    // fade of that length; calls once that much is kept do nothing. The first call
    // places it: right after the local samples written since the ring was emptied, in
    // the samples the reader delivers from then on (the silence of an underflow counts
    // as delivered, in place of the returned samples that did not come). So readings
    // and link records in the ring do not move it, and where the first returned packet
    // comes late the input also fills the samples it was owed. The last few local
    // samples are kept with it, so that the reader's last entries, held back while the
    // returned stream is late, do not leave a gap either.
    void keepJoinInput(const float* samples, int count) noexcept;
    static constexpr double settleMs = 150.0;
    int joinLength() const noexcept { return (int) joinInput.size() - keepEntries; }

    // Audio thread, while it is the rings' producer (the local input): discards the
    // oldest `count` samples (records on the way are applied), unshaped, so that what
    // is read next still rises from silence after an emptied ring.
    void discardOldest(int count, AudioLinkTable& links, MeterSink* meters) noexcept;

    // Audio thread: reads count samples into dest, applying in-band records on the way.
    // Missing samples become silence and raise the drop debt; returns true then.
    bool read(float* dest, int count, AudioLinkTable& links, MeterSink* meters) noexcept;

    // Producer: appends one record, only when the ring has room for all of it (a cut
    // record would misalign the ring). Return whether it went in.
    bool queueMeter(int equipId, int index, double value) noexcept;
    bool queueLinkState(const std::array<double, linkRecordEntries>& record) noexcept;
    static std::array<double, linkRecordEntries> makeLinkRecord(const ClientAudio::msg_audio_link_ind& ind);

    // Producer: k zero samples, each only while the ring has room (the balance's padding).
    // The samples before them fade out as they are read, the ones written after fade in.
    void padZeros(int k) noexcept;

    // Drop debt: samples of future decoded audio to discard.
    int getDropDebt() const noexcept { return dropDebt.load(); }
    void addDropDebt(int samples) noexcept { dropDebt.fetch_add(samples); }

    // Consumer side: discards every waiting entry; what is read next fades in.
    void clear() noexcept;

    // Consumer side: takes the next samples (a fade's length at most; records are taken
    // with them) as the continuation of what the output was playing, to fade out with
    // mixTail() once the rings are emptied. A restart keeps it.
    void keepTail() noexcept;
    // Audio thread: adds what is left of the kept continuation, fading out, to dest.
    void mixTail(float* dest, int count) noexcept;
    void dropTail() noexcept { tailCount = tailPos = 0; }
    bool hasTail() const noexcept { return tailPos < tailCount; }

    // The ring's fill in ms, written by every read.
    const QueueHistory& getFillHistory() const noexcept { return fillHistory; }
    double getFillMs() const noexcept { return fillHistory.getLast(); }

    double getClientRate() const noexcept { return clientRate; }
    double getTransmitRate() const noexcept { return transmitRate; }

private:
    friend class ServerToClient;   // moves held records in whole (pushRecord)

    static constexpr int maxRecords = 65536;

    static constexpr std::uint64_t noIndex = std::numeric_limits<std::uint64_t>::max();

    // Producer: pushes a whole record with its mark, or nothing.
    bool pushRecord(const double* entries, int count) noexcept;
    // Producer: the debt, the crossfade over a discard and the fade-in after padding.
    void produce(const float* samples, int count, bool local) noexcept;
    void pushSamples(const float* samples, int count, bool local) noexcept;
    // Consumer: samples and records into dest (records applied when links is given),
    // up to count; returns the samples delivered. Unshaped: no join, fade or padding
    // applies (a discard).
    int take(float* dest, int count, AudioLinkTable* links, MeterSink* meters, bool shaped = true) noexcept;
    // Consumer: the fades of the samples just taken, ring entry first onwards, the
    // first of them delivered at sample position `position`.
    void shape(float* samples, int count, std::uint64_t first, std::uint64_t position) noexcept;
    // Consumer: the join's input over the samples delivered at position onwards.
    void playJoin(float* samples, int count, std::uint64_t position) noexcept;
    void countWritten(size_t n) noexcept { written.store(written.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }

    const double clientRate, transmitRate;
    std::atomic<int> dropDebt { 0 };
    boost::lockfree::spsc_queue<double> ring { (size_t) ringEntries };
    boost::lockfree::spsc_queue<std::uint64_t> marks { (size_t) maxRecords };  // stream index of each record
    std::atomic<std::uint64_t> written { 0 };   // entries pushed so far (producer side)
    std::uint64_t consumed = 0;                 // entries taken so far (consumer side)
    QueueHistory fillHistory;
    std::unique_ptr<StreamResampler> converter;
    std::shared_ptr<Codec> codec;
    std::vector<float> decoded, converted;   // "Session" thread scratch

    const FadeRamp ramp;

    // Producer side. A discard keeps the first samples of what it takes (the side that
    // would have played on) and blends them into the samples after it.
    std::array<float, FadeRamp::maxLength> discarded {};
    int discardedCount = 0;
    int blendPos = -1;            // -1: no crossfade; else samples blended so far
    // A debt that arrives during the crossfade moves the kept side on through a
    // crossfade of its own, from the kept side's continuation.
    std::array<float, FadeRamp::maxLength> shifted {};
    int shiftedCount = 0;
    int shiftPos = -1;            // -1: none; else samples of the kept side blended so far
    int padFadePos = -1;          // -1: none; else samples faded in after a padding
    boost::lockfree::spsc_queue<std::uint64_t> padMarks { (size_t) 64 };   // index where zeros start

    // The local input's side (audio thread), since the ring was last emptied.
    std::uint64_t localWritten = 0;                 // local samples pushed
    std::array<float, keepEntries> localLast {};    // the last of them, by localWritten modulo

    // Consumer side.
    int fadeInPos = 0;            // fade-in after an emptied ring; the ramp's length when done
    // Samples delivered since the ring was emptied: taken from it (played, kept as a
    // tail or discarded) and the silence of underflows.
    std::uint64_t delivered = 0;
    std::vector<float> joinInput;   // the last local samples and settleMs of input, sized at construction
    int joinInputCount = 0;
    std::uint64_t joinFrom = noIndex;   // the position delivered where joinInput[0] plays
    std::uint64_t joinEnd = noIndex;    // and where the returned stream has taken over
    std::array<float, FadeRamp::maxLength> tail {};
    int tailCount = 0, tailPos = 0;
};

//==============================================================================
class ServerToClient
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

    ServerToClient();
    ~ServerToClient();

    // Rebuilds all channels (rings, converters, codecs, drop debts). Codec errors propagate.
    void configure(int numChannels, double clientRate, double transmitRate, int codecType, int bitDepth,
                   int bitrate);
    Config getConfig() const;

    // The receive-channel lock (taken after the session's reset lock).
    juce::CriticalSection& getLock() noexcept { return lock; }

    // Under the session's audio lock (or the receive-channel lock on the producer side).
    int getNumChannels() const noexcept { return (int) channels.size(); }
    ServerToClientChan* getChannel(int index) const noexcept
    {
        return index >= 0 && index < (int) channels.size() ? channels[(size_t) index].get() : nullptr;
    }

    // "Session" thread, under the receive-channel lock: hands a payload to its channel.
    // A channel index outside the channels is ignored (returns false). While the local
    // input owns the rings the payload is dropped (it belongs to a stream being restarted).
    bool receive(int channel, const void* data, int size);

    // "Session" thread, under the receive-channel lock: an in-band record into channel 0
    // (into the side queue while the local input owns the rings); false when there is no
    // channel or no room.
    bool queueMeter(int equipId, int index, double value);
    bool queueLinkState(const ClientAudio::msg_audio_link_ind& ind);
    // "Session" thread: the balance's zero padding of one channel (ServerToClientChan::
    // padZeros); none while the local input owns the rings.
    void padZeros(int channel, int k);

    // Under the session's audio lock, after the channels were (re)built for a stream that
    // starts by buffering the local input: the rings belong to the audio thread from now
    // on, so a decode that passed its state check before the switch writes nothing.
    void beginLocalInput();
    // Audio thread, in a block that writes no local input: the records that waited go
    // into ring 0 and the rings go back to the network side.
    void endLocalInput() noexcept;

    // Empties every ring (drop debts stay). Caller holds the session's audio lock.
    void clear() noexcept;

    // Under the session's audio lock: each channel keeps the continuation of what it
    // was playing (keepTail); the audio thread fades it out into the next block.
    void keepTails() noexcept;
    // Returns whether any channel has more of its continuation to play.
    bool mixTails(juce::AudioBuffer<float>& block) noexcept;
    void dropTails() noexcept;

    // Appends each channel's current fill in ms, under the receive-channel lock.
    void collectFill(std::vector<double>& fills) const;

    // Audio thread: input channel i into receive channel i for i < numInputs, the
    // block's last channel into every further receive channel, after the records that
    // waited in the side queue. The rings become the audio thread's when they were the
    // network side's; false (nothing written) in the rare block that finds a network
    // write under way at that moment.
    bool writeInput(const juce::AudioBuffer<float>& block, int numInputs, int numReceive) noexcept;
    // Audio thread, with the same channel mapping: the input after the written part, for
    // the crossfade into the returned stream (keepJoinInput).
    void keepJoinInput(const juce::AudioBuffer<float>& block, int numInputs, int numReceive) noexcept;
    // Audio thread, while it writes its input: every ring's oldest samples go
    // (ServerToClientChan::discardOldest).
    void discardOldest(int count, AudioLinkTable& links, MeterSink* meters) noexcept;

private:
    template <typename Fn>
    void forInputs(const juce::AudioBuffer<float>& block, int numInputs, int numReceive, Fn&& fn) noexcept;

    // Who writes the rings: the network side (free, or writing now) or the local input.
    enum Producer : int { networkFree, networkWriting, localInput };
    // Under the lock: runs fn as the rings' producer and returns true, or returns false
    // when the local input owns them.
    template <typename Fn>
    bool asNetworkProducer(Fn&& fn);
    // Under the lock: one record into ring 0 or, while the local input owns the rings,
    // into the side queue.
    bool queueRecord(const double* entries, int count);
    // The rings' current producer: the waiting records into ring 0, oldest first.
    void moveHeldRecords() noexcept;

    mutable juce::CriticalSection lock;
    Config config;
    std::vector<std::shared_ptr<ServerToClientChan>> channels;
    std::atomic<int> producer { networkFree };
    // Records that came while the local input owned the rings: whole records only (the
    // network side pushes each in one piece), taken by whichever side produces next.
    boost::lockfree::spsc_queue<double> heldRecords { (size_t) 4096 };

    JUCE_DECLARE_NON_COPYABLE(ServerToClient)
};

//==============================================================================
// The DAW input delayed by the reported latency, for the blocks where no server audio
// is played. Rings are filled with `delay` zeros at construction.
class DryDelay
{
public:
    // delaySamples below 0 counts as 0. The rings are sized from the delay, so any
    // latency fits.
    DryDelay(int numChannels, int delaySamples);
    // Empties the rings in blocks first: a queue's own destructor takes what is left
    // one sample at a time, which made every reset pay for the whole delay again.
    ~DryDelay();

    int getDelay() const noexcept { return delay; }
    int getNumChannels() const noexcept { return (int) rings.size(); }

    // Back to the state of construction (`delay` zeros in every ring) without a new
    // ring: the memory stays, already touched, so a reset of the same shape neither
    // allocates nor faults pages in. Neither side may run meanwhile (the audio lock).
    void restart() noexcept;

    // Audio thread: appends each channel (samples that do not fit are dropped).
    void push(const juce::AudioBuffer<float>& block) noexcept;
    // Audio thread: fills the block from the rings, then trims every ring to `delay`
    // entries; block channels beyond the rings copy the last ring's channel.
    void pull(juce::AudioBuffer<float>& block) noexcept;
    // Audio thread: discards n entries of every ring (keeps the lines in step while
    // the output comes from elsewhere).
    void discard(int n) noexcept;
    void discardAll() noexcept;

private:
    static constexpr int headroom = 500001;   // room for the blocks pushed between pulls

    int delay = 0;
    std::vector<std::unique_ptr<boost::lockfree::spsc_queue<float>>> rings;
};
