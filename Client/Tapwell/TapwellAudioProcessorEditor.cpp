/*
 * Builds the window's controls and keeps them in step with the processor in both directions. Edits
 * go out through labelTextChanged and the two onClick handlers, which call the processor directly.
 * Changes made elsewhere come back in timerCallback, which writes to the controls without
 * notifying, so that a polled value does not return to the processor as if the user had entered
 * it.
 */
#include "TapwellAudioProcessorEditor.h"

#include "TapwellImages.h"

TapwellAudioProcessorEditor::TapwellAudioProcessorEditor(TapwellAudioProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p)
{
    setSize(400, 240);
    setLookAndFeel(&lookAndFeel);

    versionLabel.setColour(juce::Label::textColourId, juce::Colour(0xffffffff));
    versionLabel.setText(juce::String("v") + TAPWELL_VERSION_STRING, juce::dontSendNotification);
    versionLabel.setFont(juce::Font(14.0f));
    versionLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(versionLabel);

    nameCaptionLabel.setText("Name:", juce::dontSendNotification);
    nameCaptionLabel.setFont(juce::Font(14.0f));
    nameCaptionLabel.setJustificationType(juce::Justification::right);
    addAndMakeVisible(nameCaptionLabel);

    nameLabel.setText(processor.getSourceName(), juce::dontSendNotification);
    nameLabel.setColour(juce::Label::textColourId, juce::Colour(0xff000000));
    nameLabel.setColour(juce::Label::textWhenEditingColourId, juce::Colour(0xff000000));
    nameLabel.setColour(juce::Label::backgroundColourId, juce::Colour(0xffffffff));
    nameLabel.setColour(juce::Label::outlineColourId, juce::Colour(0xffffffff));
    nameLabel.setColour(juce::TextEditor::highlightColourId, juce::Colour(0xff555555));
    nameLabel.setJustificationType(juce::Justification::left);
    // A single click opens the text editor. The last false makes a loss of focus keep the typed
    // text, so clicking elsewhere also leads to labelTextChanged.
    nameLabel.setEditable(true, false, false);
    nameLabel.addListener(this);
    addAndMakeVisible(nameLabel);

    useTrackNameButton.setButtonText("Use Track Name");
    useTrackNameButton.setTooltip("Clear the custom name and follow the DAW track name. Renaming the track "
                                  "then updates the name automatically.");
    useTrackNameButton.onClick = [this] { processor.useTrackName(); };
    addAndMakeVisible(useTrackNameButton);

    monoToggle.setButtonText("Show as mono source in patchwell");
    monoToggle.setColour(juce::ToggleButton::textColourId, juce::Colour(0xffffffff));
    monoToggle.setToggleState(processor.getMono(), juce::dontSendNotification);
    monoToggle.setTooltip("Send only the left channel as a single mono source (useful for DAWs that "
                          "duplicate mono content across stereo tracks).");
    // The toggle has already flipped when onClick runs, so getToggleState gives the new choice.
    monoToggle.onClick = [this] { processor.setMono(monoToggle.getToggleState()); };
    addAndMakeVisible(monoToggle);

    statusLabel.setFont(juce::Font(12.0f));
    statusLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(statusLabel);

    resized();
    startTimer(500);
}

TapwellAudioProcessorEditor::~TapwellAudioProcessorEditor()
{
    // The lookAndFeel member is destroyed before the base component, so the window has to let go
    // of it here.
    setLookAndFeel(nullptr);
    nameLabel.removeListener(this);
    stopTimer();
}

void TapwellAudioProcessorEditor::paint(juce::Graphics& g)
{
    // The picture is 670 x 500 and the window 400 x 240, so only its top left part shows.
    g.drawImageAt(TapwellImages::background(), 0, 0);

    const auto logo = TapwellImages::logo();
    const auto area = juce::Rectangle<int>(0, 0, getWidth(), 70);
    // At width 400 the 200 x 26 logo lands at x 100, y 22 and ends at 300, just short of the
    // version label at 302.
    g.drawImageAt(logo, area.getCentreX() - logo.getWidth() / 2, area.getCentreY() - logo.getHeight() / 2);
}

void TapwellAudioProcessorEditor::resized()
{
    const int w = getWidth();
    versionLabel.setBounds(w - 98, 30, 60, 18);
    nameCaptionLabel.setBounds(30, 105, 60, 30);
    nameLabel.setBounds(nameCaptionLabel.getX() + 70, nameCaptionLabel.getY(), 250, 30);
    // Centred under the name field: 45 + 160 + 45 makes up its width of 250.
    useTrackNameButton.setBounds(nameLabel.getX() + 45, nameLabel.getBottom() + 15, 160, 30);
    monoToggle.setBounds(nameLabel.getX() + 20, nameLabel.getY() - 35, 240, 25);
    statusLabel.setBounds(useTrackNameButton.getX(), useTrackNameButton.getBottom() + 15,
                          useTrackNameButton.getWidth(), 20);
}

void TapwellAudioProcessorEditor::timerCallback()
{
    const auto n = processor.getSourceName();
    // Setting a label's text closes its open editor, so a name being typed is left alone and the
    // polled one waits for a later tick.
    if (nameLabel.getText() != n && ! nameLabel.isBeingEdited())
        nameLabel.setText(n, juce::dontSendNotification);

    const bool m = processor.getMono();
    if (monoToggle.getToggleState() != m)
        monoToggle.setToggleState(m, juce::dontSendNotification);

    const bool up = processor.isLinkUp();
    statusLabel.setText(up ? "Connected" : "Not connected", juce::dontSendNotification);
    statusLabel.setColour(juce::Label::textColourId, juce::Colour(up ? 0xff008000 : 0xff808080));
}

void TapwellAudioProcessorEditor::labelTextChanged(juce::Label* label)
{
    if (label == &nameLabel)
        processor.setSourceName(nameLabel.getText());
}
