/*
 * Turns mono float or double samples into FLAC frames or Opus packets, and turns each such unit
 * back into samples. Codec picks one encoder and decoder pair when it is built. The encoders carry
 * samples that do not fill a block over to the next call, so one call may append no packet or
 * several. The FLAC classes work through callbacks that libFLAC makes during the process call,
 * using pointers that are valid only for that time, under a lock. The Opus methods take no lock,
 * so their callers must keep calls on one object apart.
 */
#include "Codec.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace
{
// Float/double to integer. The thresholds keep the rounded value inside the integer range;
// NaN (which a host can hand us) becomes silence rather than an undefined conversion.
template <typename Sample>
FLAC__int32 toInt16 (Sample s) noexcept
{
    // The cast cuts towards zero, so adding or subtracting 0.5 first rounds to nearest. The upper
    // threshold is where that reaches the top value: 65533 / 65536 * 32768 is 32766.5, and 0.5
    // more gives 32767.
    const double x = static_cast<double> (s);
    if (x <= -1.0)
        return -32768;
    if (x >= 65533.0 / 65536.0)
        return 32767;
    if (x >= 0.0)
        return static_cast<FLAC__int32> (x * 32768.0 + 0.5);
    // Not a plain else: NaN fails all four comparisons and has to reach the final return.
    if (x < 0.0)
        return static_cast<FLAC__int32> (x * 32768.0 - 0.5);
    return 0;
}

template <typename Sample>
FLAC__int32 toInt24 (Sample s) noexcept
{
    // Works as toInt16 with 24-bit limits. Exactly -1.0 passes the first test and still ends at
    // -8388608, because -8388608.5 is cut towards zero.
    const double x = static_cast<double> (s);
    if (x < -1.0)
        return -8388608;
    if (x >= 16777213.0 / 16777216.0)
        return 8388607;
    if (x >= 0.0)
        return static_cast<FLAC__int32> (x * 8388608.0 + 0.5);
    if (x < 0.0)
        return static_cast<FLAC__int32> (x * 8388608.0 - 0.5);
    return 0;
}

template <typename Sample>
Sample fromInt16 (FLAC__int32 v) noexcept
{
    // Keeps the low 16 bits and restores their sign: 0xffff becomes -1, thus -1/32768. The result
    // lies from -1.0 to just below 1.0.
    return static_cast<Sample> (static_cast<double> (static_cast<std::int16_t> (v & 0xffff)) * (1.0 / 32768.0));
}

template <typename Sample>
Sample fromInt24 (FLAC__int32 v) noexcept
{
    // No 24-bit integer type exists to restore the sign, so it is done by hand: 0xffffff is
    // 16777215, and less 16777216 that gives -1.
    std::int32_t low = v & 0xffffff;
    if (low & 0x800000)
        low -= 0x1000000;
    return static_cast<Sample> (static_cast<double> (low) * (1.0 / 8388608.0));
}

std::string opusErrorText (int code)
{
    const char* text = opus_strerror (code);
    return text != nullptr ? text : std::to_string (code);
}
} // namespace

//==============================================================================
Codec::Codec (double sampleRate, int typeToUse, int bitDepthToUse, int bitrateToUse)
    : type (typeToUse), bitDepth (bitDepthToUse), bitrate (bitrateToUse)
{
    // Either pair is built whole or the constructor throws, so no Codec exists without both
    // halves.
    switch (type)
    {
        case flac:
            encoder = std::make_shared<FlacEncoder> (sampleRate, bitDepth);
            decoder = std::make_shared<FlacDecoder> (bitDepth);
            break;
        case opus:
            // Opus runs at its own fixed rate and ignores sampleRate; nothing here resamples, so
            // the samples must already be at OpusEnc::streamRate.
            encoder = std::make_shared<OpusEnc> (OpusEnc::streamRate, bitDepth, bitrate);
            decoder = std::make_shared<OpusDec>();
            break;
        default:
            throw std::runtime_error ("unknown codec");
    }
}

//==============================================================================
FlacEncoder::FlacEncoder (double sampleRate, int bitDepthToUse)
    : bitDepth (bitDepthToUse)
{
    handle = FLAC__stream_encoder_new();
    if (handle == nullptr)
        throw std::runtime_error ("FLAC encoder cannot be created");

    // The destructor does not run for a constructor that throws, so the handle must be released in
    // the catch block.
    try
    {
        bool ok = true;
        // Verify makes libFLAC decode its own output and compare, so a mismatch surfaces as a
        // failed process call. Each setter stands before "&& ok" so that it runs even after an
        // earlier failure. All of them must precede the init call, after which libFLAC refuses
        // settings.
        ok = FLAC__stream_encoder_set_verify (handle, true) && ok;
        ok = FLAC__stream_encoder_set_compression_level (handle, 5) && ok;
        ok = FLAC__stream_encoder_set_channels (handle, 1) && ok;
        ok = FLAC__stream_encoder_set_bits_per_sample (handle, static_cast<uint32_t> (bitDepth)) && ok;
        ok = FLAC__stream_encoder_set_sample_rate (handle, static_cast<uint32_t> (sampleRate)) && ok;

        // Samples per frame: 860 at 16 bits (1720 bytes before compression) or 540 at 24 bits
        // (1620 bytes). At 48000 Hz these last about 17.9 ms and 11.25 ms.
        if (bitDepth == 16)
            blockSize = 860;
        else if (bitDepth == 24)
            blockSize = 540;
        else
            throw std::runtime_error ("FLAC encoder invalid bit depth");

        ok = FLAC__stream_encoder_set_blocksize (handle, static_cast<uint32_t> (blockSize)) && ok;
        if (! ok)
            throw std::runtime_error ("FLAC encoder set failed");

        // Sized once for the largest permitted call, so encoding needs no allocation for the
        // converted samples.
        intBuffer.assign (bufferSize, 0);

        // Init already sends the stream marker and metadata through writeCallback. It also stores
        // this object's address as client data, so the encoder must not move in memory afterwards.
        if (FLAC__stream_encoder_init_stream (handle, &FlacEncoder::writeCallback, nullptr, nullptr, nullptr, this)
                != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            throw std::runtime_error ("FLAC encoder init failed");
    }
    catch (...)
    {
        FLAC__stream_encoder_delete (handle);
        throw;
    }
}

FlacEncoder::~FlacEncoder()
{
    const std::lock_guard<std::mutex> guard (lock);
    packetsInUse = nullptr; // the last partial block is encoded by finish and discarded
    FLAC__stream_encoder_finish (handle);
    FLAC__stream_encoder_delete (handle);
}

// Runs inside the process or finish call, on the thread that holds the lock, so it must not take
// the lock itself.
FLAC__StreamEncoderWriteStatus FlacEncoder::writeCallback (const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                           size_t bytes, uint32_t samples, uint32_t, void* clientData)
{
    auto& self = *static_cast<FlacEncoder*> (clientData);
    // An exception must not pass through the C library's frames, so it is turned into a flag and a
    // status that encodeSamples reports.
    try
    {
        // The stream marker and metadata blocks come with a sample count of 0: the stream
        // carries bare frames only.
        if (samples == 0 || self.packetsInUse == nullptr)
            return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;

        // The bytes belong to libFLAC and are valid only during this callback, hence the copy.
        // Each call with samples brings one whole frame, which becomes one packet.
        self.packetsInUse->push_back (std::make_shared<Packet> (buffer, buffer + bytes));
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
    catch (...)
    {
        // Nothing in these methods clears the flag, so after one failure each later encode of
        // samples throws too.
        self.writeFailed = true;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
}

void FlacEncoder::encode (const float* samples, int count, PacketList& packets)
{
    // Guards intBuffer, which has room for bufferSize samples and is filled without further
    // checks.
    if (count > bufferSize)
    {
        juce::Logger::writeToLog (" ERROR exception - Invalid Number of encode #1 samples is " + juce::String (count));
        throw std::runtime_error ("FLAC encoder received too many samples ");
    }
    encodeSamples (samples, count, packets);
}

void FlacEncoder::encode (const double* samples, int count, PacketList& packets)
{
    if (count > bufferSize)
    {
        // The number in the text tells the overloads apart: #1 is float, #2 is double.
        juce::Logger::writeToLog (" ERROR exception - Invalid Number of encode #2 samples is " + juce::String (count));
        throw std::runtime_error ("FLAC encoder received too many samples");
    }
    encodeSamples (samples, count, packets);
}

// Converts the samples to integers and feeds them to libFLAC, which holds back an unfinished
// block. At 16 bits with 512 samples a call, the first call yields nothing; the second brings the
// total to 1024, yields one frame of 860 and leaves 164 waiting. Empty or null input leaves
// packets unchanged.
template <typename Sample>
void FlacEncoder::encodeSamples (const Sample* samples, int count, PacketList& packets)
{
    if (count <= 0 || samples == nullptr)
        return;

    const std::lock_guard<std::mutex> guard (lock);

    auto* out = intBuffer.data();
    if (bitDepth == 16)
        for (int i = 0; i < count; ++i)
            out[i] = toInt16 (samples[i]);
    else
        for (int i = 0; i < count; ++i)
            out[i] = toInt24 (samples[i]);

    // At most one frame per block plus the one that the samples held back may complete.
    packets.reserve (packets.size() + static_cast<size_t> (count / blockSize) + 1);

    // Tells writeCallback where to put frames. It is cleared straight after the call, since the
    // list belongs to the caller and may be gone by the time the destructor flushes.
    packetsInUse = &packets;
    const FLAC__int32* channels[1] = { out };
    const bool ok = FLAC__stream_encoder_process (handle, channels, static_cast<uint32_t> (count));
    packetsInUse = nullptr;

    // Frames finished before the failure stay in the caller's list.
    if (! ok || writeFailed)
        throw std::runtime_error ("FLAC encoder process failed");
}

//==============================================================================
FlacDecoder::FlacDecoder (int bitDepthToUse)
    : bitDepth (bitDepthToUse)
{
    handle = FLAC__stream_decoder_new();
    if (handle == nullptr)
        throw std::runtime_error ("FLAC decoder cannot be created");

    // As in the encoder, a throwing constructor has to free the handle itself.
    try
    {
        if (bitDepth != 16 && bitDepth != 24)
            throw std::runtime_error ("FLAC decoder invalid bit depth");

        // The MD5 sum stands in the metadata that this stream leaves out, so there is nothing to
        // compare with.
        FLAC__stream_decoder_set_md5_checking (handle, false);
        FLAC__stream_decoder_set_metadata_ignore_all (handle);
        intBuffer.assign (bufferSize, 0);

        // The empty callbacks are those for seeking, position, length, end of file and metadata;
        // units are read only from front to back.
        if (FLAC__stream_decoder_init_stream (handle, &FlacDecoder::readCallback, nullptr, nullptr, nullptr, nullptr,
                                              &FlacDecoder::writeCallback, nullptr, &FlacDecoder::errorCallback, this)
                != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            throw std::runtime_error ("FLAC decoder init failed");

        // The stream has no header: look for a frame straight away.
        FLAC__stream_decoder_flush (handle);
    }
    catch (...)
    {
        FLAC__stream_decoder_delete (handle);
        throw;
    }
}

FlacDecoder::~FlacDecoder()
{
    const std::lock_guard<std::mutex> guard (lock);
    packetData = nullptr;
    packetSize = packetOffset = 0;
    FLAC__stream_decoder_finish (handle);
    FLAC__stream_decoder_delete (handle);
}

FLAC__StreamDecoderReadStatus FlacDecoder::readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                         size_t* bytes, void* clientData)
{
    auto& self = *static_cast<FlacDecoder*> (clientData);
    try
    {
        // After an error, stops libFLAC from hunting for another frame in the rest of the damaged
        // unit.
        if (self.errorFlag)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }

        // Deliver the unit from where the last read stopped; libFLAC may ask for less than
        // the whole unit, and must never see a byte twice.
        const size_t remaining = self.packetSize - self.packetOffset;
        // On entry *bytes is the room in the buffer, on return the count delivered. Asked for 2048
        // bytes at a time, a 3000-byte unit gives 2048, then 952, then the end of the stream.
        const size_t n = std::min (*bytes, remaining);
        if (n > 0)
            std::memcpy (buffer, self.packetData + self.packetOffset, n);
        self.packetOffset += n;
        *bytes = n;
        // Zero bytes must be reported as the end: with CONTINUE, libFLAC would ask for more of a
        // truncated unit again and again.
        return n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    catch (...)
    {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
}

FLAC__StreamDecoderWriteStatus FlacDecoder::writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                           const FLAC__int32* const buffer[], void* clientData)
{
    auto& self = *static_cast<FlacDecoder*> (clientData);
    try
    {
        const auto blockSize = frame->header.blocksize;
        // A block of bufferSize samples or more is skipped, which leaves decodedCount at 0 and
        // makes the unit yield nothing. Only the first channel is used, whatever the frame holds.
        if (blockSize < static_cast<uint32_t> (bufferSize) && frame->header.channels > 0 && buffer[0] != nullptr)
        {
            // The decoded samples belong to libFLAC, so they are copied out before the callback
            // returns.
            std::memcpy (self.intBuffer.data(), buffer[0], blockSize * sizeof (FLAC__int32));
            self.decodedCount = static_cast<int> (blockSize);
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    catch (...)
    {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
}

// All kinds of error are treated alike: decodeSamples discards the unit, even if a block was also
// delivered.
void FlacDecoder::errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* clientData)
{
    static_cast<FlacDecoder*> (clientData)->errorFlag = true;
}

void FlacDecoder::decode (const void* data, int size, std::vector<double>& output) { decodeSamples (data, size, output); }
void FlacDecoder::decode (const void* data, int size, std::vector<float>& output)  { decodeSamples (data, size, output); }

// Decodes one unit holding one frame. Success replaces the contents of output, while a failed or
// empty unit leaves it as it was, so a caller reusing a vector must clear it first to notice.
template <typename Sample>
void FlacDecoder::decodeSamples (const void* data, int size, std::vector<Sample>& output)
{
    if (data == nullptr || size <= 0)
        return;

    const std::lock_guard<std::mutex> guard (lock);

    // Lends the caller's bytes to readCallback for this call only. The offset, count and flag must
    // start fresh, or the outcome of the previous unit would leak into this one.
    packetData = static_cast<const std::uint8_t*> (data);
    packetSize = static_cast<size_t> (size);
    packetOffset = 0;
    decodedCount = 0;
    errorFlag = false;

    // The result is read from errorFlag and decodedCount, which the callbacks set, and not from
    // the return value.
    FLAC__stream_decoder_process_single (handle);

    // A unit that failed (bad header, checksum mismatch, truncated) yields nothing.
    const int count = errorFlag ? 0 : decodedCount;

    // Every unit stands alone: drop whatever libFLAC still buffers and leave any aborted or
    // end-of-stream state, so that the next unit decodes whatever happened to this one.
    FLAC__stream_decoder_flush (handle);
    errorFlag = false;
    packetData = nullptr;
    packetSize = packetOffset = 0;

    if (count <= 0)
        return;

    output.resize (static_cast<size_t> (count));
    const auto* in = intBuffer.data();
    // The scale follows this object's bitDepth, not the frame header, so both ends must use the
    // same depth: 16384 is 0.5 at 16 bits but about 0.002 at 24.
    if (bitDepth == 16)
        for (int i = 0; i < count; ++i)
            output[(size_t) i] = fromInt16<Sample> (in[i]);
    else
        for (int i = 0; i < count; ++i)
            output[(size_t) i] = fromInt24<Sample> (in[i]);
}

//==============================================================================
OpusEnc::OpusEnc (int rate, int bitDepthToUse, int bitrate)
    : bitDepth (bitDepthToUse)
{
    int error = OPUS_OK;
    handle = opus_encoder_create (rate, 1, OPUS_APPLICATION_AUDIO, &error);
    // The destructor will not run after the throw below, so a handle that does exist is released
    // first.
    if (error != OPUS_OK || handle == nullptr)
    {
        if (handle != nullptr)
            opus_encoder_destroy (handle);
        throw std::runtime_error ("OPUS encoder init failed, sample rate: " + std::to_string (rate)
                                  + ", error: " + opusErrorText (error));
    }

    opus_encoder_ctl (handle, OPUS_SET_BITRATE (bitrate));
    // 10 is the highest complexity, spending processor time on quality.
    opus_encoder_ctl (handle, OPUS_SET_COMPLEXITY (10));
    opus_encoder_ctl (handle, OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));
}

OpusEnc::~OpusEnc()
{
    opus_encoder_destroy (handle);
}

void OpusEnc::encode (const float* samples, int count, PacketList& packets)  { encodeSamples (samples, count, packets); }
void OpusEnc::encode (const double* samples, int count, PacketList& packets) { encodeSamples (samples, count, packets); }

// Collects samples in pending and encodes each time a whole frame is there; the rest waits for the
// next call. If frameSize were 960, then 500 waiting and 1500 new samples would give two packets
// and leave 80.
template <typename Sample>
void OpusEnc::encodeSamples (const Sample* samples, int count, PacketList& packets)
{
    if (count <= 0 || samples == nullptr)
        return;

    // Counts the frames this call completes, so the list grows at most once.
    packets.reserve (packets.size() + static_cast<size_t> ((pendingCount + count) / frameSize));

    int firstError = OPUS_OK;
    for (int i = 0; i < count;)
    {
        // pendingCount is below frameSize at the top of each round, so n is at least 1 and the
        // loop advances.
        const int n = std::min (frameSize - pendingCount, count - i);
        for (int k = 0; k < n; ++k)
            pending[(size_t) (pendingCount + k)] = static_cast<float> (samples[i + k]);
        pendingCount += n;
        i += n;

        if (pendingCount < frameSize)
            break;

        // Reset before encoding, so that a failed frame is dropped too. If it stayed full, n would
        // be 0 and the same frame would be tried forever.
        pendingCount = 0;
        const int length = opus_encode_float (handle, pending.data(), frameSize, packetBuffer.data(), maxPacketBytes);
        if (length < 0)
        {
            // This frame is lost; the rest of the call's samples still go through.
            if (firstError == OPUS_OK)
                firstError = length;
            continue;
        }

        // packetBuffer is overwritten by the next frame, so the packet takes its own copy of the
        // bytes used.
        packets.push_back (std::make_shared<Packet> (packetBuffer.data(), packetBuffer.data() + length));
    }

    // Thrown only after all samples are consumed, so the packets of the good frames are already in
    // the list. Only the first error is reported.
    if (firstError != OPUS_OK)
        throw std::runtime_error ("OPUS encode, error: " + opusErrorText (firstError));
}

//==============================================================================
OpusDec::OpusDec()
{
    int error = OPUS_OK;
    handle = opus_decoder_create (OpusEnc::streamRate, 1, &error);
    if (error != OPUS_OK || handle == nullptr)
    {
        if (handle != nullptr)
            opus_decoder_destroy (handle);
        throw std::runtime_error ("OPUS, initialization error: " + opusErrorText (error));
    }
    // Samples still to be dropped from the start of the stream. It is set only here, so a new
    // stream needs a new decoder.
    skip = preSkip;
    // Room for the longest single unit, so the double overload does not allocate here while
    // decoding.
    scratch.reserve (maxFrameSize);
}

OpusDec::~OpusDec()
{
    opus_decoder_destroy (handle);
}

// Appends to output, unlike FlacDecoder, which replaces it. Opus carries state from packet to
// packet, so units must come in stream order.
void OpusDec::decode (const void* data, int size, std::vector<float>& output)
{
    // An empty unit would make libopus conceal a lost packet (120 ms of made-up audio).
    if (data == nullptr || size <= 0)
        return;

    const int decoded = opus_decode_float (handle, static_cast<const unsigned char*> (data), size,
                                           outBuffer.data(), maxFrameSize, 0);
    // A unit that libopus rejects adds nothing and raises no error.
    if (decoded <= 0)
        return;

    int first = 0;
    // The skip may span several units. If preSkip were 312 and units held 240 samples, the first
    // would vanish whole, leaving 72 to drop from the second, which then adds 168.
    if (skip > 0)
    {
        first = std::min (skip, decoded);
        skip -= first;
    }
    output.insert (output.end(), outBuffer.data() + first, outBuffer.data() + decoded);
}

// Decodes through the float overload and widens the result. Unlike that overload it replaces
// output, which ends up empty when the unit yields nothing.
void OpusDec::decode (const void* data, int size, std::vector<double>& output)
{
    // Needed because the float overload appends; samples left in scratch would come out again.
    scratch.clear();
    decode (data, size, scratch);
    output.resize (scratch.size());
    for (size_t i = 0; i < scratch.size(); ++i)
        output[i] = static_cast<double> (scratch[i]);
    scratch.clear();
}
