#include "ServerToClient.h"

#include "ChannelRestart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace
{
juce::String rateText(double rate)
{
    return juce::String((juce::int64) rate);
}

template <typename Ring>
void discardEntries(Ring& ring, size_t count) noexcept
{
    typename Ring::value_type scratch[512];
    while (count > 0)
    {
        const size_t got = ring.pop(scratch, std::min(count, (size_t) 512));
        if (got == 0)
            break;
        count -= got;
    }
}
}

//==============================================================================
void AudioLinkState::apply(const double* v) noexcept
{
    level_left = (float) v[0];
    level_right = (float) v[1];
    analog_option = v[4] != 0.0;
    power_left = (float) v[7];
    power_right = (float) v[8];
    loudness_valid = v[9] != 0.0;
    balance_available = v[10] != 0.0;
    balance_state = (int) v[11];
    balance_left = (float) v[12];
    balance_right = (float) v[13];
    balance_id = (int) v[14];

    const auto slot = (size_t) historyIndex;
    clipLeftHistory[slot] = v[2] != 0.0;
    clipRightHistory[slot] = v[3] != 0.0;
    peakLeftHistory[slot] = (float) v[5];
    peakRightHistory[slot] = (float) v[6];
    historyIndex = (historyIndex + 1) % 4;

    peakLeft = *std::max_element(peakLeftHistory.begin(), peakLeftHistory.end());
    peakRight = *std::max_element(peakRightHistory.begin(), peakRightHistory.end());
    clipLeft = std::any_of(clipLeftHistory.begin(), clipLeftHistory.end(), [](bool b) { return b; });
    clipRight = std::any_of(clipRightHistory.begin(), clipRightHistory.end(), [](bool b) { return b; });
}

void AudioLinkTable::apply(int position, const double* values) noexcept
{
    if (position < 0 || position >= numPositions)
        return;

    auto& slot = slots[(size_t) position];
    slot.working.apply(values);

    std::uint32_t copy[words] {};
    std::memcpy(copy, &slot.working, sizeof(AudioLinkState));

    const auto s = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < words; ++i)
        slot.published[i].store(copy[i], std::memory_order_relaxed);
    slot.sequence.store(s + 2, std::memory_order_release);
    slot.present.store(true, std::memory_order_release);
}

bool AudioLinkTable::has(int position) const noexcept
{
    return position >= 0 && position < numPositions && slots[(size_t) position].present.load(std::memory_order_acquire);
}

AudioLinkState AudioLinkTable::get(int position) const noexcept
{
    AudioLinkState state;
    if (!has(position))
        return state;

    const auto& slot = slots[(size_t) position];
    std::uint32_t copy[words] {};
    for (int attempt = 0;; ++attempt)
    {
        const auto before = slot.sequence.load(std::memory_order_acquire);
        if ((before & 1u) == 0)
        {
            for (size_t i = 0; i < words; ++i)
                copy[i] = slot.published[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slot.sequence.load(std::memory_order_relaxed) == before)
                break;
        }
        if (attempt > 64)
            std::this_thread::yield();
    }
    std::memcpy(&state, copy, sizeof(AudioLinkState));
    return state;
}

//==============================================================================
FadeRamp::FadeRamp(double rate) noexcept
    : size(juce::jlimit(1, maxLength, (int) std::lround(rate * lengthMs / 1000.0)))
{
    for (int i = 0; i < size; ++i)
    {
        const double s = std::sin(0.5 * juce::MathConstants<double>::pi * ((double) i + 0.5) / (double) size);
        weights[(size_t) i] = (float) (s * s);
    }
}

//==============================================================================
ServerToClientChan::ServerToClientChan(double clientRate_, double transmitRate_, int codecType, int bitDepth,
                                       int bitrate)
    : clientRate(clientRate_), transmitRate(transmitRate_), ramp(clientRate_),
      joinInput((size_t) (keepEntries + std::max(ramp.length(), (int) std::lround(clientRate_ * settleMs / 1000.0))),
                0.0f)
{
    fadeInPos = ramp.length();
    // Every page of the ring is touched here, not on the reader's first lap through it
    // (a page fault there is a trip into the kernel in the middle of a packet).
    {
        std::vector<double> pages(16384, 0.0);
        while (ring.push(pages.data(), pages.size()) > 0) {}
        while (ring.pop(pages.data(), pages.size()) > 0) {}
        ring.reset();
    }
    juce::Logger::writeToLog(" S->C, client: " + rateText(clientRate) + ", transmit: " + rateText(transmitRate));
    codec = std::make_shared<Codec>(transmitRate, codecType, bitDepth, bitrate);
    converter = std::make_unique<StreamResampler>(transmitRate, clientRate, " server->client conv prebuffer: ");
    decoded.reserve(8192);
    converted.reserve(8192);
}

void ServerToClientChan::restart(int codecType, int bitDepth, int bitrate)
{
    juce::Logger::writeToLog(" S->C, client: " + rateText(clientRate) + ", transmit: " + rateText(transmitRate));
    auto newCodec = std::make_shared<Codec>(transmitRate, codecType, bitDepth, bitrate);
    auto newConverter = std::make_unique<StreamResampler>(transmitRate, clientRate, " server->client conv prebuffer: ");
    ring.reset();
    marks.reset();
    written.store(0, std::memory_order_relaxed);
    consumed = 0;
    dropDebt.store(0);
    fillHistory.clear();
    decoded.clear();
    converted.clear();
    codec = std::move(newCodec);
    converter = std::move(newConverter);
    // As built anew (a kept tail stays: it is what the output was playing).
    discardedCount = 0;
    blendPos = -1;
    shiftedCount = 0;
    shiftPos = -1;
    padFadePos = -1;
    padMarks.reset();
    localWritten = 0;
    delivered = 0;
    joinFrom = joinEnd = noIndex;
    joinInputCount = 0;
    fadeInPos = ramp.length();
}

void ServerToClientChan::receive(const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;

    // FLAC leaves the vector alone when nothing decodes and Opus appends, so start empty.
    decoded.clear();
    codec->decoder->decode(data, size, decoded);
    const int n = (int) decoded.size();
    if (n == 0)
        return;

    if (clientRate == transmitRate)
    {
        write(decoded.data(), n);
        return;
    }

    converted.resize((size_t) ((int) std::ceil(clientRate / transmitRate * (double) n) + 2));
    const int produced = converter->process(decoded.data(), n, converted.data(), (int) converted.size());
    if (produced > 0)
        write(converted.data(), produced);
}

void ServerToClientChan::write(const float* samples, int count) noexcept
{
    produce(samples, count, false);
}

void ServerToClientChan::writeLocal(const float* samples, int count) noexcept
{
    produce(samples, count, true);
}

void ServerToClientChan::produce(const float* samples, int count, bool local) noexcept
{
    if (count <= 0)
        return;

    const int fade = ramp.length();
    int m = 0;
    const int debt = dropDebt.load();
    if (debt > 0)
    {
        m = std::min(debt, count);
        dropDebt.fetch_sub(m); // the first m samples of the block go
        // A discard starts; one that discarded whole blocks so far goes on. A debt that
        // arrives while a crossfade runs keeps the side that would have played on and
        // the blend's position (starting over from the kept side would jump from the mix
        // the output stands at): only the kept side moves on, through a crossfade of its
        // own from its continuation.
        if (blendPos < 0)
        {
            discardedCount = 0;
            blendPos = 0;
        }
        else if (blendPos > 0 && shiftPos < 0)
        {
            shiftedCount = 0;
            shiftPos = 0;
        }
    }

    // What would have played on from the start of the discard, and the kept side's
    // continuation from the start of a discard during the crossfade.
    if (blendPos >= 0)
        for (int i = 0; i < count && discardedCount < fade; ++i)
            discarded[(size_t) discardedCount++] = samples[i];
    if (shiftPos >= 0)
        for (int i = 0; i < count && shiftedCount < fade; ++i)
            shifted[(size_t) shiftedCount++] = samples[i];

    const float* kept = samples + m;
    const int keptCount = count - m;
    if (keptCount <= 0)
        return;

    if (blendPos < 0 && shiftPos < 0 && padFadePos < 0)
    {
        pushSamples(kept, keptCount, local);
        return;
    }

    float shaped[512];
    for (int done = 0; done < keptCount;)
    {
        const int n = std::min(512, keptCount - done);
        for (int i = 0; i < n; ++i)
        {
            float x = kept[done + i];
            if (shiftPos >= 0)
            {
                const float before = shifted[(size_t) shiftPos];
                x = before + ramp[shiftPos] * (x - before);
                if (++shiftPos == fade)
                    shiftPos = -1;
            }
            if (blendPos >= 0)
            {
                const float w = ramp[blendPos];
                const float gone = discarded[(size_t) blendPos];
                x = gone + w * (x - gone);
                if (++blendPos == fade)
                    blendPos = -1;
            }
            if (padFadePos >= 0)
            {
                x *= ramp[padFadePos];
                if (++padFadePos == fade)
                    padFadePos = -1;
            }
            shaped[i] = x;
        }
        pushSamples(shaped, n, local);
        done += n;
    }
}

void ServerToClientChan::pushSamples(const float* samples, int count, bool local) noexcept
{
    double chunk[512];
    for (int done = 0; done < count;)
    {
        const int n = std::min(512, count - done);
        for (int i = 0; i < n; ++i)
            chunk[i] = (double) samples[done + i];
        const size_t pushed = ring.push(chunk, (size_t) n);
        countWritten(pushed);
        if (local)
            for (size_t i = 0; i < pushed; ++i)
                localLast[(size_t) (localWritten++ % (std::uint64_t) keepEntries)] = samples[done + (int) i];
        if (pushed < (size_t) n)
            return; // full: the rest is dropped
        done += n;
    }
}

void ServerToClientChan::keepJoinInput(const float* samples, int count) noexcept
{
    if (joinFrom == noIndex)
    {
        // The join starts with the last local samples, where the reader delivers them.
        const int held = (int) std::min<std::uint64_t>((std::uint64_t) keepEntries, localWritten);
        for (int i = 0; i < held; ++i)
            joinInput[(size_t) i] = localLast[(size_t) ((localWritten - (std::uint64_t) held + (std::uint64_t) i)
                                                        % (std::uint64_t) keepEntries)];
        joinInputCount = held;
        joinFrom = localWritten - (std::uint64_t) held;
        joinEnd = localWritten + (std::uint64_t) joinLength();
    }
    for (int i = 0; i < count && joinInputCount < (int) (joinEnd - joinFrom); ++i)
        joinInput[(size_t) joinInputCount++] = samples[i];
}

void ServerToClientChan::discardOldest(int count, AudioLinkTable& links, MeterSink* meters) noexcept
{
    float scratch[256];
    for (int done = 0; done < count;)
    {
        const int got = take(scratch, std::min(256, count - done), &links, meters, false);
        if (got == 0)
            break;
        done += got;
    }
}

bool ServerToClientChan::read(float* dest, int count, AudioLinkTable& links, MeterSink* meters) noexcept
{
    if (count <= 0)
        return false;

    fillHistory.write((double) (float) ((double) ring.read_available() * 1000.0 / clientRate));

    const int p = take(dest, count, &links, meters);
    const int missing = count - p;
    if (missing <= 0)
        return false;

    // The silence stands in for returned samples that did not come (the debt discards
    // them when they do): it is delivered like them, and the join's input plays there.
    std::fill(dest + p, dest + count, 0.0f);
    playJoin(dest + p, missing, delivered);
    delivered += (std::uint64_t) missing;
    dropDebt.fetch_add(missing);
    return true;
}

int ServerToClientChan::take(float* dest, int count, AudioLinkTable* links, MeterSink* meters, bool shaped) noexcept
{
    int p = 0;
    while (p < count)
    {
        const size_t waiting = ring.read_available();
        if (waiting <= (size_t) keepEntries)
            break;

        const std::uint64_t nextRecord = marks.read_available() > 0 ? marks.front() : std::numeric_limits<std::uint64_t>::max();
        if (consumed < nextRecord)
        {
            // Plain samples up to the next record; never take the ring below the kept entries.
            size_t run = std::min<std::uint64_t>(nextRecord - consumed, waiting - (size_t) keepEntries);
            run = std::min(run, (size_t) (count - p));
            const int start = p;
            double chunk[256];
            for (size_t done = 0; done < run;)
            {
                const size_t got = ring.pop(chunk, std::min(run - done, (size_t) 256));
                for (size_t i = 0; i < got; ++i)
                    dest[p + (int) i] = (float) chunk[i];
                p += (int) got;
                done += got;
            }
            if (shaped)
                shape(dest + start, p - start, consumed, delivered);
            delivered += (std::uint64_t) (p - start);
            consumed += run;
            continue;
        }

        const double v = ring.front();
        if (v < linkBase)
        {
            double record[meterRecordEntries];
            ring.pop(record, (size_t) meterRecordEntries);
            consumed += meterRecordEntries;
            marks.pop();
            const int id = (int) (record[0] - meterBase);
            const int index = (int) record[1];
            if (links != nullptr && id >= 0 && id != 200 && meters != nullptr)
                meters->setMeter(id, index, (float) record[2]);
        }
        else
        {
            if (waiting < (size_t) linkRecordEntries)
                break; // the rest of the record has not arrived yet
            double record[linkRecordEntries];
            ring.pop(record, (size_t) linkRecordEntries);
            consumed += linkRecordEntries;
            marks.pop();
            if (links != nullptr)
                links->apply((int) (record[0] - linkBase), record + 1);
        }
    }
    return p;
}

void ServerToClientChan::playJoin(float* samples, int count, std::uint64_t position) noexcept
{
    // The input that followed the locally written part plays in place of the returned
    // stream's first joinLength() samples, the stream taking over in the last fade of them.
    if (joinFrom == noIndex || count <= 0)
        return;
    const auto end = position + (std::uint64_t) count;
    if (end <= joinFrom || position >= joinEnd)
        return;
    const auto blendFrom = joinEnd - (std::uint64_t) ramp.length();
    for (auto at = std::max(position, joinFrom); at < std::min(end, joinEnd); ++at)
    {
        const int k = (int) (at - joinFrom);
        if (k >= joinInputCount)
            break; // not kept (cannot happen while the input is kept a queue ahead)
        float& x = samples[at - position];
        const float before = joinInput[(size_t) k];
        x = at < blendFrom ? before : before + ramp[(int) (at - blendFrom)] * (x - before);
    }
}

void ServerToClientChan::shape(float* samples, int count, std::uint64_t first, std::uint64_t position) noexcept
{
    const int fade = ramp.length();
    const auto end = first + (std::uint64_t) count;

    // The returned samples before a zero padding fall to silence. This shapes the ring's
    // stream only: where a padding lands inside the join, the input plays on over the
    // fade and the zeros alike, and only the returned side of the crossfade carries them.
    // The locally written samples before the join are no returned stream either: a
    // padding right after them (whose fade reaches back into them) leaves them whole, and
    // the join's input that follows them plays over its zeros.
    const auto localEnd = joinFrom == noIndex || position >= joinFrom
                              ? first
                              : first + std::min((std::uint64_t) count, joinFrom - position);
    while (padMarks.read_available() > 0)
    {
        const auto zeros = padMarks.front();
        const auto from = zeros > (std::uint64_t) fade ? zeros - (std::uint64_t) fade : 0;
        if (from >= end)
            break;
        for (auto index = std::max({ from, first, localEnd }); index < std::min(zeros, end); ++index)
            samples[index - first] *= ramp[(int) (zeros - 1 - index)];
        if (zeros > end)
            break;
        padMarks.pop();
    }

    playJoin(samples, count, position);

    // The first samples after an emptied ring rise from silence.
    for (int i = 0; fadeInPos < fade && i < count; ++i)
        samples[i] *= ramp[fadeInPos++];
}

bool ServerToClientChan::pushRecord(const double* entries, int count) noexcept
{
    // One producer: the room seen here can only grow until the pushes below.
    if (ring.write_available() < (size_t) count || marks.write_available() < 1)
        return false;
    marks.push(written.load(std::memory_order_relaxed));
    ring.push(entries, (size_t) count);
    countWritten((size_t) count);
    return true;
}

bool ServerToClientChan::queueMeter(int equipId, int index, double value) noexcept
{
    // Ids outside 0..9999 cannot be told from a link record by the reader.
    if (equipId < 0 || equipId >= 10000)
        return false;
    const double record[meterRecordEntries] = { meterBase + equipId, (double) index, value };
    return pushRecord(record, meterRecordEntries);
}

bool ServerToClientChan::queueLinkState(const std::array<double, linkRecordEntries>& record) noexcept
{
    if (record[0] < linkBase)
        return false; // a negative position
    return pushRecord(record.data(), linkRecordEntries);
}

std::array<double, ServerToClientChan::linkRecordEntries>
ServerToClientChan::makeLinkRecord(const ClientAudio::msg_audio_link_ind& ind)
{
    return { linkBase + ind.position(),
             ind.level_left(),
             ind.level_right(),
             ind.clip_left() ? 1.0 : 0.0,
             ind.clip_right() ? 1.0 : 0.0,
             ind.analog_option() ? 1.0 : 0.0,
             ind.peak_left(),
             ind.peak_right(),
             ind.power_left(),
             ind.power_right(),
             ind.loudness_valid() ? 1.0 : 0.0,
             ind.balance_available() ? 1.0 : 0.0,
             (double) ind.balance_state(),
             ind.balance_left(),
             ind.balance_right(),
             (double) ind.balance_id() };
}

void ServerToClientChan::padZeros(int k) noexcept
{
    if (k <= 0 || ring.write_available() == 0)
        return;
    // The reader fades out what comes before the zeros; what is written after them
    // fades in. A padding without a free mark is still made, only without the fade-out.
    padMarks.push(written.load(std::memory_order_relaxed));
    padFadePos = 0;
    blendPos = -1;
    shiftPos = -1;

    const double zeros[256] {};
    for (int done = 0; done < k;)
    {
        const int n = std::min(256, k - done);
        const size_t pushed = ring.push(zeros, (size_t) n);
        countWritten(pushed);
        if (pushed < (size_t) n)
            break;
        done += n;
    }
}

void ServerToClientChan::clear() noexcept
{
    consumed += ring.consume_all([](double) {});
    // Records taken with the rest; a record still being written keeps its mark.
    while (marks.read_available() > 0 && marks.front() < consumed)
        marks.pop();
    while (padMarks.read_available() > 0 && padMarks.front() <= consumed)
        padMarks.pop();
    localWritten = 0;
    delivered = 0;
    joinFrom = joinEnd = noIndex;
    joinInputCount = 0;
    fadeInPos = 0;
}

void ServerToClientChan::keepTail() noexcept
{
    const int fade = ramp.length();
    tailCount = take(tail.data(), fade, nullptr, nullptr);
    tailPos = 0;
    for (int i = 0; i < tailCount; ++i)
        tail[(size_t) i] *= 1.0f - ramp[(int) ((std::int64_t) i * fade / tailCount)];
}

void ServerToClientChan::mixTail(float* dest, int count) noexcept
{
    for (int i = 0; i < count && tailPos < tailCount; ++i)
        dest[i] += tail[(size_t) tailPos++];
}

//==============================================================================
ServerToClient::ServerToClient() = default;
ServerToClient::~ServerToClient() = default;

void ServerToClient::configure(int numChannels, double clientRate, double transmitRate, int codecType,
                               int bitDepth, int bitrate)
{
    {
        // The same channel count at the same rates: the channels keep their rings (4 MB
        // each) and start again empty with a new codec.
        const juce::ScopedLock sl(lock);
        if (ChannelRestart::ifSameShape(channels, numChannels, clientRate, transmitRate, codecType, bitDepth, bitrate))
        {
            config = { numChannels, clientRate, transmitRate, codecType, bitDepth, bitrate };
            return;
        }
    }

        // Built outside the lock, so the AUDIO handler is not held up by the allocations.
    std::vector<std::shared_ptr<ServerToClientChan>> fresh;
    try
    {
        fresh.reserve((size_t) std::max(0, numChannels));
        for (int i = 0; i < numChannels; ++i)
            fresh.push_back(std::make_shared<ServerToClientChan>(clientRate, transmitRate, codecType, bitDepth,
                                                                 bitrate));
    }
    catch (...)
    {
        const juce::ScopedLock sl(lock);
        channels.clear();
        throw;
    }

    const juce::ScopedLock sl(lock);
    channels.swap(fresh);
    config = { numChannels, clientRate, transmitRate, codecType, bitDepth, bitrate };
}

ServerToClient::Config ServerToClient::getConfig() const
{
    const juce::ScopedLock sl(lock);
    return config;
}

template <typename Fn>
bool ServerToClient::asNetworkProducer(Fn&& fn)
{
    // The lock keeps the other network writers out, the exchange the audio thread: it
    // takes the rings only while they are free.
    int expected = networkFree;
    if (!producer.compare_exchange_strong(expected, networkWriting, std::memory_order_acquire,
                                          std::memory_order_relaxed))
        return false;
    struct Release
    {
        std::atomic<int>& producer;
        ~Release() { producer.store(networkFree, std::memory_order_release); }
    } release { producer };
    moveHeldRecords();
    fn();
    return true;
}

void ServerToClient::moveHeldRecords() noexcept
{
    auto* chan = channels.empty() ? nullptr : channels.front().get();
    double record[ServerToClientChan::linkRecordEntries];
    while (heldRecords.read_available() > 0)
    {
        const int count = heldRecords.front() < ServerToClientChan::linkBase ? ServerToClientChan::meterRecordEntries
                                                                            : ServerToClientChan::linkRecordEntries;
        heldRecords.pop(record, (size_t) count);
        if (chan != nullptr)
            chan->pushRecord(record, count); // a full ring drops it, as it drops samples
    }
}

bool ServerToClient::queueRecord(const double* entries, int count)
{
    auto* chan = getChannel(0);
    if (chan == nullptr)
        return false;
    bool pushed = false;
    if (asNetworkProducer([&] { pushed = chan->pushRecord(entries, count); }))
        return pushed;
    // The local input owns the rings: the record waits in one piece. The lock's holder is
    // the queue's one producer, so the room seen here can only grow until the push.
    if (heldRecords.write_available() < (size_t) count)
        return false;
    heldRecords.push(entries, (size_t) count);
    return true;
}

bool ServerToClient::receive(int channel, const void* data, int size)
{
    const juce::ScopedLock sl(lock);
    auto* chan = getChannel(channel);
    if (chan == nullptr)
        return false;
    asNetworkProducer([&] { chan->receive(data, size); });
    return true;
}

bool ServerToClient::queueMeter(int equipId, int index, double value)
{
    // Ids outside 0..9999 cannot be told from a link record by the reader.
    if (equipId < 0 || equipId >= 10000)
        return false;
    const double record[ServerToClientChan::meterRecordEntries] = { ServerToClientChan::meterBase + equipId,
                                                                    (double) index, value };
    const juce::ScopedLock sl(lock);
    return queueRecord(record, ServerToClientChan::meterRecordEntries);
}

bool ServerToClient::queueLinkState(const ClientAudio::msg_audio_link_ind& ind)
{
    if (ind.position() < 0)
        return false;
    const auto record = ServerToClientChan::makeLinkRecord(ind);
    const juce::ScopedLock sl(lock);
    return queueRecord(record.data(), ServerToClientChan::linkRecordEntries);
}

void ServerToClient::padZeros(int channel, int k)
{
    const juce::ScopedLock sl(lock);
    if (auto* chan = getChannel(channel))
        asNetworkProducer([&] { chan->padZeros(k); });
}

void ServerToClient::beginLocalInput()
{
    // Under the lock no network write is under way; the audio lock keeps the audio thread out.
    const juce::ScopedLock sl(lock);
    producer.store(localInput, std::memory_order_release);
}

void ServerToClient::endLocalInput() noexcept
{
    // Only the audio thread leaves the local input's ownership.
    if (producer.load(std::memory_order_relaxed) != localInput)
        return;
    moveHeldRecords();
    producer.store(networkFree, std::memory_order_release);
}

void ServerToClient::clear() noexcept
{
    for (auto& c : channels)
        c->clear();
}

void ServerToClient::collectFill(std::vector<double>& fills) const
{
    const juce::ScopedLock sl(lock);
    for (auto& c : channels)
        fills.push_back(c->getFillMs());
}

template <typename Fn>
void ServerToClient::forInputs(const juce::AudioBuffer<float>& block, int numInputs, int numReceive, Fn&& fn) noexcept
{
    const int blockChannels = block.getNumChannels();
    const int n = block.getNumSamples();
    if (blockChannels <= 0 || n <= 0)
        return;

    const int inputs = std::min(numInputs, blockChannels);
    const int receivers = std::min(numReceive, (int) channels.size());
    for (int i = 0; i < receivers; ++i)
    {
        const int source = (i < inputs) ? i : blockChannels - 1;
        fn(*channels[(size_t) i], block.getReadPointer(source), n);
    }
}

bool ServerToClient::writeInput(const juce::AudioBuffer<float>& block, int numInputs, int numReceive) noexcept
{
    if (producer.load(std::memory_order_acquire) != localInput)
    {
        int expected = networkFree;
        if (!producer.compare_exchange_strong(expected, localInput, std::memory_order_acquire,
                                              std::memory_order_relaxed))
            return false; // a decode or record is being written: the next block takes over
    }
    moveHeldRecords();
    forInputs(block, numInputs, numReceive,
              [](ServerToClientChan& c, const float* samples, int n) { c.writeLocal(samples, n); });
    return true;
}

void ServerToClient::keepJoinInput(const juce::AudioBuffer<float>& block, int numInputs, int numReceive) noexcept
{
    forInputs(block, numInputs, numReceive,
              [](ServerToClientChan& c, const float* samples, int n) { c.keepJoinInput(samples, n); });
}

void ServerToClient::discardOldest(int count, AudioLinkTable& links, MeterSink* meters) noexcept
{
    for (auto& c : channels)
        c->discardOldest(count, links, meters);
}

void ServerToClient::keepTails() noexcept
{
    for (auto& c : channels)
        c->keepTail();
}

bool ServerToClient::mixTails(juce::AudioBuffer<float>& block) noexcept
{
    const int count = std::min((int) channels.size(), block.getNumChannels());
    bool more = false;
    for (int i = 0; i < count; ++i)
    {
        channels[(size_t) i]->mixTail(block.getWritePointer(i), block.getNumSamples());
        more = more || channels[(size_t) i]->hasTail();
    }
    return more;
}

void ServerToClient::dropTails() noexcept
{
    for (auto& c : channels)
        c->dropTail();
}

//==============================================================================
DryDelay::DryDelay(int numChannels, int delaySamples) : delay(std::max(0, delaySamples))
{
    const float zeros[512] {};
    float discarded[512];
    for (int c = 0; c < numChannels; ++c)
    {
        // The whole ring is written once and all but `delay` zeros taken out again, so
        // that every page of it is touched here and not on the audio thread's first lap
        // (a page fault there is a trip into the kernel).
        const size_t capacity = (size_t) delay + (size_t) headroom;
        auto ring = std::make_unique<boost::lockfree::spsc_queue<float>>(capacity);
        while (ring->push(zeros, 512) > 0) {}
        for (size_t left = capacity - (size_t) delay; left > 0;)
            left -= ring->pop(discarded, std::min<size_t>(512, left));
        rings.push_back(std::move(ring));
    }
}

DryDelay::~DryDelay()
{
    for (auto& ring : rings)
        discardEntries(*ring, ring->read_available());
}

void DryDelay::restart() noexcept
{
    const float zeros[512] {};
    for (auto& ring : rings)
    {
        ring->reset();
        for (size_t left = (size_t) delay; left > 0;)
            left -= ring->push(zeros, std::min<size_t>(512, left));
    }
}

void DryDelay::push(const juce::AudioBuffer<float>& block) noexcept
{
    const int n = block.getNumSamples();
    if (n <= 0)
        return;
    const int channels = std::min(block.getNumChannels(), (int) rings.size());
    for (int c = 0; c < channels; ++c)
        rings[(size_t) c]->push(block.getReadPointer(c), (size_t) n);
}

void DryDelay::pull(juce::AudioBuffer<float>& block) noexcept
{
    const int n = block.getNumSamples();
    const int blockChannels = block.getNumChannels();

    for (size_t c = 0; c < rings.size(); ++c)
    {
        auto& ring = *rings[c];
        if ((int) c < blockChannels && n > 0)
            ring.pop(block.getWritePointer((int) c), (size_t) n); // an empty ring leaves the rest as it is

        const size_t waiting = ring.read_available();
        if (waiting > (size_t) delay)
            discardEntries(ring, waiting - (size_t) delay);
    }

    if (rings.empty() || n <= 0)
        return;
    const int last = std::min((int) rings.size(), blockChannels) - 1;
    for (int c = (int) rings.size(); c < blockChannels; ++c)
        block.copyFrom(c, 0, block, last, 0, n);
}

void DryDelay::discard(int n) noexcept
{
    if (n <= 0)
        return;
    for (auto& ring : rings)
        discardEntries(*ring, (size_t) n);
}

void DryDelay::discardAll() noexcept
{
    for (auto& ring : rings)
        ring->consume_all([](float) {});
}
