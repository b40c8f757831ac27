#include "ServerToClient.h"

ServerToClient::ServerToClient() = default;
ServerToClient::~ServerToClient() = default;

void ServerToClient::configure(int numChannels, double clientRate, double transmitRate, int codecType,
                               int bitDepth, int bitrate)
{
    const juce::ScopedLock sl(lock);
    config = { numChannels, clientRate, transmitRate, codecType, bitDepth, bitrate };
}

ServerToClient::Config ServerToClient::getConfig() const
{
    const juce::ScopedLock sl(lock);
    return config;
}
