#pragma once
// SSL_BUSPLUS: a two-channel bus compressor (SSL_BUSPLUS.panel). Its own behaviour:
// - the mode (0 to 3, stepped round by the Mode button, shown by the mode lamps)
//   decides what can be used: in modes 0 and 1 the right channel is disabled, the left
//   switches are copied to their right twins and the link lamp is lit; in modes 2 and 3
//   the channels are set separately, and only mode 3 shows the two solos;
// - the Dist Mode buttons switch a channel's distortion with control changes sent at
//   once (their controls, 53 and 54, have no widget); the minus and plus buttons step
//   the Dist levels, both channels in modes 0 and 1;
// - the solos exclude each other, and a Dist Mode or solo that is on leaves only its
//   own controls enabled;
// - a state load switches both Dist Mode buttons off and sends 0 for controls 53 and
//   54 with the other values in its one CONTROLS message, so the unit's distortion
//   agrees with the buttons.
// RefreshUI sets the enabling from the mode and the switches; it runs after every
// click the panel hears, after a state load, and whenever the mode or a Dist level
// changes, from the panel or from outside (host automation). The Mode and the Dist
// minus and plus buttons are the table's step buttons: the engine steps their control,
// then the panel's buttonClicked reacts to the press.
#include "TablePanel.h"

class SSL_BUSPLUS : public EquipComp
{
    PW_TABLE_PANEL(SSL_BUSPLUS)

public:
    ~SSL_BUSPLUS() override;

    void buttonClicked(juce::Button* button) override;

    void EnableAllInputs(bool enabled);
    void EnableLeftChan(bool enabled);
    void EnableRightChan(bool enabled);
    void EnableControl(bool enabled);
    void EnableMidSide(bool visible);
    void RefreshUI();

    // Controls the panel sends itself, and the Dist Mode controls' indices.
    static constexpr int fourKModeL = 4, fourKModeR = 44, distModeLControl = 53, distModeRControl = 54;

    // The widgets by role (for the panel's users and tests).
    juce::Button* switchOf(int k) const { return engine.control<juce::Button>(k); }
    juce::Button* const modeButton;
    juce::Button* const distModeL;
    juce::Button* const distMinusL;
    juce::Button* const distPlusL;
    juce::Button* const distModeR;
    juce::Button* const distMinusR;
    juce::Button* const distPlusR;
    SliderCustom* const modeLamps;
    SliderCustom* const distL;
    SliderCustom* const distR;
    juce::Label* const distLabelL;
    juce::Label* const distLabelR;
    LED* const linkLamp;

    const std::vector<juce::Component*>& getCommonControls() const noexcept { return commonControls; }
    const std::vector<juce::Component*>& getLeftControls() const noexcept { return leftControls; }
    const std::vector<juce::Component*>& getRightControls() const noexcept { return rightControls; }
    const std::vector<juce::Component*>& getSoloAndStepButtons() const noexcept { return soloAndStepButtons; }

    // The mirror of the linked modes: (left switch, right twin) by control index.
    static const std::vector<std::pair<int, int>>& mirrorTable();

protected:
    void beforeStateLoad() override;
    void afterStateLoad() override;

private:
    int mode() const;
    bool linkedMode() const;
    bool on(int k) const;
    void enable(int k, bool enabled);
    void showDistLevels();
    std::vector<juce::Button*> listened() const;

    std::vector<juce::Component*> commonControls, leftControls, rightControls, soloAndStepButtons;
};
