#include "AudioFileReceive.h"

AudioFileReceive::AudioFileReceive(const juce::String& localPath, juce::int64, juce::int64)
    : localFile(localPath)
{
}

AudioFileReceive::~AudioFileReceive() = default;
