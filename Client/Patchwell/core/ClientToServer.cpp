#include "ClientToServer.h"

ClientToServer::ClientToServer() : juce::Thread("CTS") {}

ClientToServer::~ClientToServer()
{
    signalThreadShouldExit();
    notify();
    if (!waitForThreadToExit(20000))
    {
        juce::Logger::writeToLog(" C->S, thread did not exit");
        // The thread object must not be destroyed under a running thread.
        waitForThreadToExit(-1);
    }
}

void ClientToServer::configure(std::shared_ptr<Sender> newSender, AudioSourceMgr* newRouting, int numChannels,
                               double clientRate, double transmitRate, int codecType, int bitDepth, int bitrate)
{
    const juce::ScopedLock sl(channelLock);
    config = { numChannels, clientRate, transmitRate, codecType, bitDepth, bitrate };
    sender = std::move(newSender);
    routing = newRouting;
}

ClientToServer::Config ClientToServer::getConfig() const
{
    const juce::ScopedLock sl(channelLock);
    return config;
}

void ClientToServer::process()
{
    const juce::ScopedLock sl(channelLock);
}

void ClientToServer::run()
{
    try
    {
        while (!threadShouldExit())
        {
            process();
            wait(-1);
        }
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog(" C->S, exception: " + juce::String(e.what()));
    }
    catch (...)
    {
        juce::Logger::writeToLog(" C->S, exception: unknown");
    }
}
