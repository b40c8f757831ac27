#pragma once
// Questions about the host the plug-in runs in.
#include <juce_audio_processors/juce_audio_processors.h>

// True for every Cubase the framework can name.
inline bool isCubaseHost(juce::PluginHostType::HostType type) noexcept
{
    using H = juce::PluginHostType;
    switch (type)
    {
        case H::SteinbergCubase4:
        case H::SteinbergCubase5:
        case H::SteinbergCubase5Bridged:
        case H::SteinbergCubase6:
        case H::SteinbergCubase7:
        case H::SteinbergCubase8:
        case H::SteinbergCubase8_5:
        case H::SteinbergCubase9:
        case H::SteinbergCubase9_5:
        case H::SteinbergCubase10:
        case H::SteinbergCubase10_5:
        case H::SteinbergCubaseGeneric:
            return true;
        default:
            return false;
    }
}
