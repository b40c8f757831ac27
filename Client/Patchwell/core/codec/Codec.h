#pragma once

// Stream codecs: one mono channel of one stream format. FLAC streams carry bare
// frames (no stream header, no container), Opus streams bare 20 ms packets; one
// encoded unit is the payload of one AUDIO message.

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <opus/opus.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

/** One encoded unit (a FLAC frame or an Opus packet); shared with the message that carries it. */
using Packet = std::vector<std::uint8_t>;

/** Encoders append one entry per encoded unit and never clear the list. */
using PacketList = std::vector<std::shared_ptr<Packet>>;

class BaseEncoder
{
public:
    virtual ~BaseEncoder() = default;

    /** Consumes `count` samples (range -1..1) and appends the units that became complete;
        samples that do not fill a unit yet stay inside the encoder for the next call. */
    virtual void encode (const double* samples, int count, PacketList& packets) = 0;
    virtual void encode (const float* samples, int count, PacketList& packets) = 0;

    /** The largest sample count one encode call accepts. */
    virtual int maxSamples() const = 0;
};

class BaseDecoder
{
public:
    virtual ~BaseDecoder() = default;

    /** Decodes one received unit. FLAC replaces the output with the decoded samples when it
        decoded any (and leaves it alone otherwise); Opus appends to it (float) or replaces
        it (double). A unit that does not decode yields nothing. */
    virtual void decode (const void* data, int size, std::vector<double>& output) = 0;
    virtual void decode (const void* data, int size, std::vector<float>& output) = 0;
};

/** The encoder and decoder pair of one stream channel. Never changed after construction. */
struct Codec
{
    enum Type { flac = 0, opus = 1 };

    /** Builds both halves; throws std::runtime_error on failure ("unknown codec" for a type
        other than flac or opus). Opus always runs at 48000 Hz whatever `sampleRate` says;
        FLAC ignores `bitrate`. */
    Codec (double sampleRate, int type, int bitDepth, int bitrate);

    const int type;
    const int bitDepth;
    const int bitrate;
    std::shared_ptr<BaseEncoder> encoder;
    std::shared_ptr<BaseDecoder> decoder;
};

//==============================================================================
/** Lossless, 16 bit (860-sample frames) or 24 bit (540-sample frames), at the stream's rate.
    Note that libFLAC keeps one sample of look-ahead: a frame is emitted once the sample
    after it has arrived. */
class FlacEncoder : public BaseEncoder
{
public:
    static constexpr int bufferSize = 288000;

    FlacEncoder (double sampleRate, int bitDepth);
    ~FlacEncoder() override;

    void encode (const double* samples, int count, PacketList& packets) override;
    void encode (const float* samples, int count, PacketList& packets) override;
    int maxSamples() const override { return bufferSize; }

    int getBlockSize() const noexcept { return blockSize; }

private:
    template <typename Sample>
    void encodeSamples (const Sample* samples, int count, PacketList& packets);

    static FLAC__StreamEncoderWriteStatus writeCallback (const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                         size_t bytes, uint32_t samples,
                                                         uint32_t currentFrame, void* clientData);

    FLAC__StreamEncoder* handle = nullptr;
    int bitDepth = 0;
    int blockSize = 0;
    std::vector<FLAC__int32> intBuffer;           // bufferSize entries, one channel
    std::mutex lock;
    PacketList* packetsInUse = nullptr;           // set for the duration of one encode
    bool writeFailed = false;
};

class FlacDecoder : public BaseDecoder
{
public:
    static constexpr int bufferSize = 288000;

    explicit FlacDecoder (int bitDepth);
    ~FlacDecoder() override;

    void decode (const void* data, int size, std::vector<double>& output) override;
    void decode (const void* data, int size, std::vector<float>& output) override;

private:
    template <typename Sample>
    void decodeSamples (const void* data, int size, std::vector<Sample>& output);

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                       size_t* bytes, void* clientData);
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* clientData);
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* clientData);

    FLAC__StreamDecoder* handle = nullptr;
    int bitDepth = 0;
    std::vector<FLAC__int32> intBuffer;           // bufferSize decoded samples
    int decodedCount = 0;
    std::mutex lock;
    const std::uint8_t* packetData = nullptr;     // the unit handed to the read callback
    size_t packetSize = 0;
    size_t packetOffset = 0;                      // bytes of the unit already delivered
    bool errorFlag = false;
};

//==============================================================================
/** Lossy, always 48000 Hz, 960-sample (20 ms) packets. The decoder drops the first 312
    samples of its life (the encoder's look-ahead), so output lines up with input. */
class OpusEnc : public BaseEncoder
{
public:
    static constexpr int streamRate = 48000;
    static constexpr int frameSize = 960;
    static constexpr int maxPacketBytes = 4000;

    OpusEnc (int rate, int bitDepth, int bitrate);
    ~OpusEnc() override;

    void encode (const double* samples, int count, PacketList& packets) override;
    void encode (const float* samples, int count, PacketList& packets) override;
    int maxSamples() const override { return 5760; }

private:
    template <typename Sample>
    void encodeSamples (const Sample* samples, int count, PacketList& packets);

    OpusEncoder* handle = nullptr;
    int bitDepth = 0;
    std::array<float, frameSize> pending {};      // samples waiting for a whole frame
    int pendingCount = 0;
    std::array<unsigned char, maxPacketBytes> packetBuffer {};
};

class OpusDec : public BaseDecoder
{
public:
    static constexpr int preSkip = 312;
    static constexpr int maxFrameSize = 5760;    // 120 ms at 48000 Hz

    OpusDec();
    ~OpusDec() override;

    void decode (const void* data, int size, std::vector<double>& output) override;
    void decode (const void* data, int size, std::vector<float>& output) override;

private:
    OpusDecoder* handle = nullptr;
    std::array<float, maxFrameSize> outBuffer {};
    int skip = preSkip;
    std::vector<float> scratch;                   // used by the double variant
};
