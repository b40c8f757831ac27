#pragma once
// Stand-ins for both ends of the local source link: FakeCompanionClient plays the
// companion plug-in (connects, registers, streams sample batches) and
// FakeCompanionListener plays the main program's listener (accepts, registers under a
// unique name, answers REG_RSP, keeps the samples it accepted).
#include "FrameLink.h"

#include "SourceAudioIntf.pb.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pwtest
{
struct ReceivedSourceMessage
{
    int connection = 0;           // listener: connection id from 1; client: always 1
    double receivedMs = 0.0;
    size_t payloadBytes = 0;
    bool parsed = true;
    std::shared_ptr<const SourceAudio::msg_base> message;

    int id() const { return (int) message->id(); }
};

// Shared record keeping of both fakes.
class SourceMessageLog
{
public:
    void add(ReceivedSourceMessage m);
    std::vector<ReceivedSourceMessage> all() const;
    std::vector<ReceivedSourceMessage> withId(int id) const;
    int count(int id) const;
    void clear();
    bool waitFor(int id, int count, int timeoutMs) const;

private:
    mutable std::mutex lock;
    std::vector<ReceivedSourceMessage> records;
};

SourceAudio::msg_base makeRegisterRequest(const juce::String& name, int numChannels, double sampleRate);
SourceAudio::msg_base makeSourceAudio(int chan, const float* samples, int numSamples, juce::int64 dawSampleNumber);

//==============================================================================
class FakeCompanionClient
{
public:
    FakeCompanionClient() = default;
    ~FakeCompanionClient();

    bool connect(int port, const juce::String& host = "127.0.0.1", int timeoutMs = 2000);
    void disconnect();
    bool isConnected() const;
    bool waitForDisconnect(int timeoutMs) const;

    bool sendRegister(const juce::String& name, int numChannels, double sampleRate);
    bool sendAudio(int chan, const float* samples, int numSamples, juce::int64 dawSampleNumber);
    bool send(const SourceAudio::msg_base& envelope);
    bool sendRaw(const void* data, size_t size);

    const SourceMessageLog& log() const { return messages; }
    // Name and id of the newest REG_RSP (empty and 0 before the first).
    juce::String registeredName() const;
    int sourceId() const;
    // Waits until count REG_RSP have arrived in total.
    bool waitForRegistration(int count, int timeoutMs) const;

private:
    mutable std::mutex linkLock;
    std::unique_ptr<FrameLink> link;
    SourceMessageLog messages;
};

//==============================================================================
class FakeCompanionListener
{
public:
    FakeCompanionListener() = default;
    ~FakeCompanionListener();

    // port 0 = a free port; the real listener's port is fixed, tests use a free one.
    bool start(int port = 0, const juce::String& bindAddress = "127.0.0.1");
    void stop();
    int port() const { return listener.port(); }

    // false: REG_REQ is registered but not answered.
    void setAnswerRegistration(bool shouldAnswer);

    const SourceMessageLog& log() const { return messages; }
    int connectionsAccepted() const;
    int openConnections() const;
    bool waitForConnections(int total, int timeoutMs) const;
    bool waitForNoOpenConnections(int timeoutMs) const;

    // The registered name of a connection (empty while unregistered or after loss).
    juce::String registeredName(int connection) const;
    // The samples of accepted AUDIO batches of one connection's channel, in arrival order.
    std::vector<float> samples(int connection, int chan) const;
    // Waits until a connection's channel has at least numSamples accepted samples.
    bool waitForSamples(int connection, int chan, size_t numSamples, int timeoutMs) const;

    bool send(int connection, const SourceAudio::msg_base& envelope);
    bool sendRaw(int connection, const void* data, size_t size);
    bool dropConnection(int connection);

private:
    struct Source
    {
        int id = 0;
        std::unique_ptr<FrameLink> link;
        bool registered = false;
        juce::String name;
        int numChannels = 0;
        double sampleRate = 0.0;
        std::map<int, std::vector<float>> samples;
    };

    void accept(int fd);
    void frameReceived(Source& source, juce::MemoryBlock&& block);
    void lost(Source& source);
    juce::String uniqueName(const juce::String& wanted, const Source& self) const;
    Source* find(int connection) const;

    TcpListener listener;
    mutable std::mutex lock; // guards sources and their state
    std::vector<std::unique_ptr<Source>> sources;
    bool answerRegistration = true;
    SourceMessageLog messages;
};
}
