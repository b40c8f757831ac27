// The factory the plug-in wrappers call for each new instance.
#include "TapwellAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TapwellAudioProcessor();
}
