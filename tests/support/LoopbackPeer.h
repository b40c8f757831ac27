#pragma once
// The server end of a link on loopback, for tests of what a Sender writes: it listens
// on a free port of 127.0.0.1, accepts one connection and reads frames only when asked
// to, so a test can also make the client's writes stall.
#include "ClientAudioIntf.pb.h"
#include "FramedConnection.h"

#include <juce_core/juce_core.h>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

namespace pwtest
{
class LoopbackPeer
{
public:
    using Msg = ClientAudio::msg_base;

    // receiveBufferBytes (when above 0) caps the receive buffer of the connection it
    // accepts, so that a peer that reads nothing is full after a few kilobytes.
    explicit LoopbackPeer(int receiveBufferBytes = 0)
    {
        listener.createListener(0, "127.0.0.1");
        port = listener.getBoundPort();
        if (receiveBufferBytes > 0)
            ::setsockopt(listener.getRawSocketHandle(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                         sizeof(receiveBufferBytes));
    }

    bool accept()
    {
        socket.reset(listener.waitForNextConnection());
        return socket != nullptr;
    }

    bool readExactly(void* dest, int numBytes, int timeoutMs = 20000)
    {
        auto* p = static_cast<char*>(dest);
        int done = 0;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (done < numBytes)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            const int ready = socket->waitUntilReady(true, 100);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            const int n = socket->read(p + done, numBytes - done, false);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Reads one frame; the payload comes back in payload. False on a bad header or
    // a time-out.
    bool readFrame(juce::MemoryBlock& payload, int timeoutMs = 20000)
    {
        unsigned char header[8];
        if (! readExactly(header, 8, timeoutMs))
            return false;
        const auto magic = juce::ByteOrder::littleEndianInt(header);
        const auto length = juce::ByteOrder::littleEndianInt(header + 4);
        if (magic != FramedConnection::frameMagic)
            return false;
        payload.setSize(length, false);
        return length == 0 || readExactly(payload.getData(), (int) length, timeoutMs);
    }

    // The next frame parsed as an envelope; false after a time-out or a bad frame.
    bool next(Msg& out, int timeoutMs = 20000)
    {
        juce::MemoryBlock payload;
        return readFrame(payload, timeoutMs) && out.ParseFromArray(payload.getData(), (int) payload.getSize());
    }

    // Reads frames and parses each as an envelope.
    std::vector<Msg> readMessages(int count, int timeoutMs = 20000)
    {
        std::vector<Msg> out;
        for (int i = 0; i < count; ++i)
        {
            Msg m;
            if (! next(m, timeoutMs))
                break;
            out.push_back(std::move(m));
        }
        return out;
    }

    // Bytes that have arrived and wait to be read.
    int bytesWaiting() const
    {
        int n = 0;
        return ::ioctl(socket->getRawSocketHandle(), FIONREAD, &n) == 0 ? n : -1;
    }

    void close() { socket.reset(); }

    int port = 0;

private:
    juce::StreamingSocket listener;
    std::unique_ptr<juce::StreamingSocket> socket;
};
} // namespace pwtest
