/*
 * Plays both ends of the SourceAudio protocol for tests: a client that registers and streams
 * audio, and a listener that accepts such clients, gives them names and ids and gathers their
 * samples. Both exchange msg_base envelopes as frames over a FrameLink, whose reader thread
 * delivers what arrives. Each received frame goes into a SourceMessageLog, which tests query or
 * poll with the wait methods. The listener keeps each connection it accepted until stop(), even
 * after the link closes, and one lock guards that list and its contents. Callbacks take this lock,
 * so links are joined only while it is free.
 */
#include "FakeCompanion.h"

#include <algorithm>

namespace pwtest
{
using SourceAudio::msg_base;

namespace
{
// A frame that does not parse still yields a record, with parsed false and a message that is not
// null, so tests can see broken frames too. Copies of the record share the one message.
ReceivedSourceMessage recordSourceFrame(int connection, const juce::MemoryBlock& block)
{
    auto message = std::make_shared<msg_base>();
    ReceivedSourceMessage r;
    r.connection = connection;
    r.receivedMs = juce::Time::getMillisecondCounterHiRes();
    r.payloadBytes = block.getSize();
    r.parsed = message->ParseFromArray(block.getData(), (int) block.getSize());
    r.message = message;
    return r;
}

bool sendEnvelope(FrameLink* link, const msg_base& envelope)
{
    std::string bytes;
    // Stops at the first failure, so a missing link or an envelope that cannot be serialized gives
    // false and nothing is sent.
    return link != nullptr && envelope.SerializeToString(&bytes) && link->sendFrame(bytes.data(), bytes.size());
}
}

//==============================================================================
void SourceMessageLog::add(ReceivedSourceMessage m)
{
    std::lock_guard<std::mutex> l(lock);
    records.push_back(std::move(m));
}

std::vector<ReceivedSourceMessage> SourceMessageLog::all() const
{
    // The caller gets a copy and can walk it while a reader thread keeps adding.
    std::lock_guard<std::mutex> l(lock);
    return records;
}

std::vector<ReceivedSourceMessage> SourceMessageLog::withId(int id) const
{
    std::lock_guard<std::mutex> l(lock);
    std::vector<ReceivedSourceMessage> out;
    for (const auto& r : records)
        if (r.id() == id)
            out.push_back(r);
    return out;
}

int SourceMessageLog::count(int id) const
{
    std::lock_guard<std::mutex> l(lock);
    return (int) std::count_if(records.begin(), records.end(), [id](const ReceivedSourceMessage& r) { return r.id() == id; });
}

void SourceMessageLog::clear()
{
    std::lock_guard<std::mutex> l(lock);
    records.clear();
}

bool SourceMessageLog::waitFor(int id, int wanted, int timeoutMs) const
{
    // The lock is taken inside count() for each poll and not held across the wait, which would
    // keep add() from ever storing the awaited message. Messages logged before the call count as
    // well.
    return waitUntil([&] { return count(id) >= wanted; }, timeoutMs);
}

msg_base makeRegisterRequest(const juce::String& name, int numChannels, double sampleRate)
{
    msg_base m;
    m.set_id(msg_base::REG_REQ);
    auto* req = m.mutable_register_req();
    req->set_name(name.toStdString());
    req->set_num_channels(numChannels);
    req->set_sample_rate(sampleRate);
    return m;
}

msg_base makeSourceAudio(int chan, const float* samples, int numSamples, juce::int64 dawSampleNumber)
{
    msg_base m;
    m.set_id(msg_base::AUDIO);
    auto* a = m.mutable_audio();
    a->set_chan(chan);
    // A negative count is treated as 0 and gives a message without samples.
    a->mutable_samples()->Add(samples, samples + juce::jmax(0, numSamples));
    a->set_daw_sample_number(dawSampleNumber);
    return m;
}

//==============================================================================
FakeCompanionClient::~FakeCompanionClient()
{
    // Joins the reader before the members go, since its callback writes to the message log.
    disconnect();
}

bool FakeCompanionClient::connect(int port, const juce::String& host, int timeoutMs)
{
    disconnect();

    FrameLink::Callbacks cb;
    // Every link of this client logs as connection 1, and connecting again does not clear the log.
    cb.onFrame = [this](FrameLink&, juce::MemoryBlock&& block) { messages.add(recordSourceFrame(1, block)); };
    auto newLink = FrameLink::connectTo(host, port, timeoutMs, std::move(cb));
    if (newLink == nullptr)
        return false;

    // Frames may arrive before the link is stored below; the callback touches only the log, which
    // has its own lock.
    newLink->start();
    std::lock_guard<std::mutex> l(linkLock);
    link = std::move(newLink);
    return true;
}

void FakeCompanionClient::disconnect()
{
    // The link is taken out under the lock but destroyed after it, so other threads asking
    // isConnected() or sending do not have to wait for the join.
    std::unique_ptr<FrameLink> old;
    {
        std::lock_guard<std::mutex> l(linkLock);
        old.swap(link);
    }
    old.reset(); // closes and joins the reader
}

bool FakeCompanionClient::isConnected() const
{
    std::lock_guard<std::mutex> l(linkLock);
    return link != nullptr && link->isOpen();
}

bool FakeCompanionClient::waitForDisconnect(int timeoutMs) const
{
    return waitUntil([this] { return ! isConnected(); }, timeoutMs);
}

bool FakeCompanionClient::sendRegister(const juce::String& name, int numChannels, double sampleRate)
{
    return send(makeRegisterRequest(name, numChannels, sampleRate));
}

bool FakeCompanionClient::sendAudio(int chan, const float* samples, int numSamples, juce::int64 dawSampleNumber)
{
    return send(makeSourceAudio(chan, samples, numSamples, dawSampleNumber));
}

bool FakeCompanionClient::send(const msg_base& envelope)
{
    // Held during the send, so that disconnect() on another thread cannot destroy the link in the
    // middle of it.
    std::lock_guard<std::mutex> l(linkLock);
    return sendEnvelope(link.get(), envelope);
}

bool FakeCompanionClient::sendRaw(const void* data, size_t size)
{
    std::lock_guard<std::mutex> l(linkLock);
    return link != nullptr && link->sendRaw(data, size);
}

juce::String FakeCompanionClient::registeredName() const
{
    // The latest answer wins, and it remains readable after a disconnect. Without any answer the
    // name is empty.
    const auto rsp = messages.withId(msg_base::REG_RSP);
    return rsp.empty() ? juce::String() : juce::String::fromUTF8(rsp.back().message->register_rsp().name().c_str());
}

int FakeCompanionClient::sourceId() const
{
    const auto rsp = messages.withId(msg_base::REG_RSP);
    // 0 means not answered yet; FakeCompanionListener hands out ids from 1.
    return rsp.empty() ? 0 : rsp.back().message->register_rsp().source_id();
}

bool FakeCompanionClient::waitForRegistration(int wanted, int timeoutMs) const
{
    // Counts answers since the log was last cleared, across reconnects: a second registration
    // needs wanted = 2.
    return messages.waitFor(msg_base::REG_RSP, wanted, timeoutMs);
}

//==============================================================================
FakeCompanionListener::~FakeCompanionListener()
{
    stop();
}

bool FakeCompanionListener::start(int portToUse, const juce::String& bindAddress)
{
    stop();
    return listener.start(portToUse, bindAddress, [this](int fd) { accept(fd); });
}

void FakeCompanionListener::stop()
{
    // Goes first, so that no new connection is added after the list has been taken.
    listener.stop();

    std::vector<std::unique_ptr<Source>> old;
    {
        std::lock_guard<std::mutex> l(lock);
        // Emptied under the lock but joined outside it: the readers' callbacks take the same lock,
        // and waiting for them while holding it would deadlock.
        old.swap(sources);
    }
    // All links are closed before the first wait, so the readers wind down together. The sources
    // are freed last, because the callbacks hold pointers to them.
    for (auto& s : old)
        s->link->close();
    for (auto& s : old)
        s->link->waitForReader();
    old.clear();
}

void FakeCompanionListener::setAnswerRegistration(bool shouldAnswer)
{
    // While this is off, a request still registers the source and its audio is collected; only the
    // reply is left out.
    std::lock_guard<std::mutex> l(lock);
    answerRegistration = shouldAnswer;
}

void FakeCompanionListener::accept(int fd)
{
    Source* source = nullptr;
    {
        std::lock_guard<std::mutex> l(lock);
        auto s = std::make_unique<Source>();
        // Closed connections stay in the list, so ids run 1, 2, 3 and are not reused before
        // stop().
        s->id = (int) sources.size() + 1;
        source = s.get();

        FrameLink::Callbacks cb;
        // The raw pointer stays valid when the vector grows, because only the unique_ptr moves and
        // not the Source.
        cb.onFrame = [this, source](FrameLink&, juce::MemoryBlock&& block) { frameReceived(*source, std::move(block)); };
        cb.onClosed = [this, source](FrameLink&) { lost(*source); };
        s->link = std::make_unique<FrameLink>(fd, std::move(cb));
        sources.push_back(std::move(s));
    }
    // Started once the source is listed and the lock is free, as its first frame may need both at
    // once.
    source->link->start();
}

// The caller must hold the lock. If "Bass" is taken the result is "Bass (2)", then "Bass (3)". A
// name counts as taken only while its owner is registered and its link open, and a source that
// registers again does not collide with itself.
juce::String FakeCompanionListener::uniqueName(const juce::String& wanted, const Source& self) const
{
    auto taken = [&](const juce::String& name)
    {
        for (const auto& s : sources)
            if (s.get() != &self && s->registered && s->link->isOpen() && s->name == name)
                return true;
        return false;
    };

    if (! taken(wanted))
        return wanted;
    for (int n = 2;; ++n)
    {
        const auto candidate = wanted + " (" + juce::String(n) + ")";
        if (! taken(candidate))
            return candidate;
    }
}

void FakeCompanionListener::frameReceived(Source& source, juce::MemoryBlock&& block)
{
    auto r = recordSourceFrame(source.id, block);
    // Logged before any reply goes out, so a test that has seen the answer also finds the request.
    messages.add(r);
    if (! r.parsed)
        return;

    const auto& m = *r.message;
    if (m.id() == msg_base::REG_REQ)
    {
        msg_base reply;
        bool answer;
        {
            std::lock_guard<std::mutex> l(lock);
            const auto& req = m.register_req();
            source.numChannels = req.num_channels();
            source.sampleRate = req.sample_rate();
            // Choosing the name and marking it as registered happen under one lock, so two
            // requests arriving together cannot get the same name.
            source.name = uniqueName(juce::String::fromUTF8(req.name().c_str()), source);
            source.registered = true;
            answer = answerRegistration;

            reply.set_id(msg_base::REG_RSP);
            reply.mutable_register_rsp()->set_name(source.name.toStdString());
            reply.mutable_register_rsp()->set_source_id(source.id);
        }
        // Sent after the lock is released, so a slow peer does not hold up the other connections.
        if (answer && source.link->isOpen())
            sendEnvelope(source.link.get(), reply);
    }
    else if (m.id() == msg_base::AUDIO)
    {
        std::lock_guard<std::mutex> l(lock);
        const auto& a = m.audio();
        // Audio sent before registering or outside the registered channels is not collected,
        // though the log has it. With 2 channels, 0 and 1 pass.
        if (source.registered && a.chan() >= 0 && a.chan() < source.numChannels)
        {
            auto& dest = source.samples[a.chan()];
            // Appended in order of arrival; the sample number in the message is not consulted, so
            // a gap does not show here.
            dest.insert(dest.end(), a.samples().begin(), a.samples().end());
        }
    }
}

void FakeCompanionListener::lost(Source& source)
{
    std::lock_guard<std::mutex> l(lock);
    // Frees the name for others, while the samples gathered so far stay readable.
    source.registered = false;
}

FakeCompanionListener::Source* FakeCompanionListener::find(int connection) const
{
    // The pointer is used after the lock is released, which works because sources are removed only
    // by stop(). Callers must not use it across a stop().
    std::lock_guard<std::mutex> l(lock);
    for (const auto& s : sources)
        if (s->id == connection)
            return s.get();
    return nullptr;
}

int FakeCompanionListener::connectionsAccepted() const
{
    // Includes connections that have closed since, unlike openConnections().
    std::lock_guard<std::mutex> l(lock);
    return (int) sources.size();
}

int FakeCompanionListener::openConnections() const
{
    std::lock_guard<std::mutex> l(lock);
    return (int) std::count_if(sources.begin(), sources.end(), [](const std::unique_ptr<Source>& s) { return s->link->isOpen(); });
}

bool FakeCompanionListener::waitForConnections(int total, int timeoutMs) const
{
    return waitUntil([&] { return connectionsAccepted() >= total; }, timeoutMs);
}

bool FakeCompanionListener::waitForNoOpenConnections(int timeoutMs) const
{
    return waitUntil([&] { return openConnections() == 0; }, timeoutMs);
}

juce::String FakeCompanionListener::registeredName(int connection) const
{
    // Looked up before locking, because find() takes the same lock, which is not recursive.
    auto* s = find(connection);
    std::lock_guard<std::mutex> l(lock);
    return s != nullptr && s->registered && s->link->isOpen() ? s->name : juce::String();
}

std::vector<float> FakeCompanionListener::samples(int connection, int chan) const
{
    auto* s = find(connection);
    std::lock_guard<std::mutex> l(lock);
    // An unknown connection and a channel without audio both give an empty result.
    if (s == nullptr)
        return {};
    auto it = s->samples.find(chan);
    return it == s->samples.end() ? std::vector<float>() : it->second;
}

bool FakeCompanionListener::waitForSamples(int connection, int chan, size_t numSamples, int timeoutMs) const
{
    return waitUntil([&] { return samples(connection, chan).size() >= numSamples; }, timeoutMs);
}

bool FakeCompanionListener::send(int connection, const msg_base& envelope)
{
    auto* s = find(connection);
    return s != nullptr && sendEnvelope(s->link.get(), envelope);
}

bool FakeCompanionListener::sendRaw(int connection, const void* data, size_t size)
{
    auto* s = find(connection);
    return s != nullptr && s->link->sendRaw(data, size);
}

bool FakeCompanionListener::dropConnection(int connection)
{
    auto* s = find(connection);
    if (s == nullptr || ! s->link->isOpen())
        return false;
    // Only the link closes; the source stays listed, so its samples and the count of accepted
    // connections remain.
    s->link->close();
    return true;
}
}
