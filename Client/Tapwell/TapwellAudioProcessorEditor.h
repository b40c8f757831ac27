#pragma once
// Tapwell's window: version, the editable source name, "Use Track Name", the mono
// option and the connection status over the background and logo. It changes the
// processor only through its naming operations and polls it twice a second, so
// names from the host or the server, restored states and connection changes show
// without notifications.
#include "TapwellAudioProcessor.h"
#include "TapwellLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TapwellAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer,
                                    public juce::Label::Listener
{
public:
    explicit TapwellAudioProcessorEditor(TapwellAudioProcessor&);
    ~TapwellAudioProcessorEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void labelTextChanged(juce::Label*) override;

    // For tests: the children as the user sees them.
    juce::Label& getNameLabel() noexcept { return nameLabel; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    juce::TextButton& getUseTrackNameButton() noexcept { return useTrackNameButton; }
    juce::ToggleButton& getMonoToggle() noexcept { return monoToggle; }

private:
    TapwellAudioProcessor& processor;
    // Keeps the embedded typeface as the process's default while an editor is open:
    // fonts are resolved through the default look-and-feel.
    SharedDefaultLookAndFeel<EmbeddedFontLookAndFeel> fontDefault;

    juce::Label versionLabel;
    juce::Label nameCaptionLabel;
    juce::Label nameLabel;
    juce::TextButton useTrackNameButton;
    juce::ToggleButton monoToggle;
    juce::Label statusLabel;
    MyLookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TapwellAudioProcessorEditor)
};
