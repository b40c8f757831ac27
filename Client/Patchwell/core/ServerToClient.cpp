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
ServerToClientChan::ServerToClientChan(double clientRate_, double transmitRate_, int codecType, int bitDepth,
                                       int bitrate)
    : clientRate(clientRate_), transmitRate(transmitRate_)
{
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
    if (count <= 0)
        return;

    const int debt = dropDebt.load();
    if (debt > 0)
    {
        const int m = std::min(debt, count);
        dropDebt.fetch_sub(m);
        count -= m; // the last m samples of the block go
    }

    double chunk[512];
    for (int done = 0; done < count;)
    {
        const int n = std::min(512, count - done);
        for (int i = 0; i < n; ++i)
            chunk[i] = (double) samples[done + i];
        const size_t pushed = ring.push(chunk, (size_t) n);
        countWritten(pushed);
        if (pushed < (size_t) n)
            return; // full: the rest is dropped
        done += n;
    }
}

bool ServerToClientChan::read(float* dest, int count, AudioLinkTable& links, MeterSink* meters) noexcept
{
    if (count <= 0)
        return false;

    fillHistory.write((double) (float) ((double) ring.read_available() * 1000.0 / clientRate));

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
            double chunk[256];
            for (size_t done = 0; done < run;)
            {
                const size_t got = ring.pop(chunk, std::min(run - done, (size_t) 256));
                for (size_t i = 0; i < got; ++i)
                    dest[p + (int) i] = (float) chunk[i];
                p += (int) got;
                done += got;
            }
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
            if (id >= 0 && id != 200 && meters != nullptr)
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
            links.apply((int) (record[0] - linkBase), record + 1);
        }
    }

    const int missing = count - p;
    if (missing <= 0)
        return false;

    std::fill(dest + p, dest + count, 0.0f);
    dropDebt.fetch_add(missing);
    return true;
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

bool ServerToClient::receive(int channel, const void* data, int size)
{
    const juce::ScopedLock sl(lock);
    auto* chan = getChannel(channel);
    if (chan == nullptr)
        return false;
    chan->receive(data, size);
    return true;
}

bool ServerToClient::queueMeter(int equipId, int index, double value)
{
    const juce::ScopedLock sl(lock);
    auto* chan = getChannel(0);
    return chan != nullptr && chan->queueMeter(equipId, index, value);
}

bool ServerToClient::queueLinkState(const ClientAudio::msg_audio_link_ind& ind)
{
    const juce::ScopedLock sl(lock);
    auto* chan = getChannel(0);
    return chan != nullptr && chan->queueLinkState(ServerToClientChan::makeLinkRecord(ind));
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

void ServerToClient::writeInput(const juce::AudioBuffer<float>& block, int numInputs, int numReceive) noexcept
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
        channels[(size_t) i]->write(block.getReadPointer(source), n);
    }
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
