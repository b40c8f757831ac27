#pragma once
// One download being received: joins the WavPack stream's pieces, cuts whole frames,
// decodes them and appends the samples to a local audio file.
#include <juce_audio_formats/juce_audio_formats.h>

class AudioFileReceive
{
public:
    AudioFileReceive(const juce::String& localPath, juce::int64 timeReference, juce::int64 totalFrames);
    ~AudioFileReceive();

    juce::File localFile;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE(AudioFileReceive)
};
