#pragma once
// BB_HGQ: the panel of a stereo three-band equaliser with saturation, parallel mode,
// mid/side operation, a high-pass filter and an output attenuator (70 integer
// controls). Six bands (L Lo, L Mid, L Hi at 0, 10, 20; R Lo, R Mid, R Hi at 40, 50,
// 60), six centre switches (30 to 35: M/S, 2X, Link, Engage shown as an inverted
// bypass, M Solo, S Solo) and two stepped knobs (HPF 36/37, ATT 38/39). The panel
// itself: it lays everything out, copies each band change to the other channel while
// Link is on, keeps the solos usable only in mid/side mode (switching them off without
// it, also when it opens), blinks the rings of a side when a stepped knob changes
// side, shows the value popup and paints a hint.
//
// A state load (preset, restored slot) applies its values with the Link copy
// suspended, so a state with Link on and unequal sides loads as saved and the server
// receives what the panel shows; after it the solo rule holds again.
//
// A list shorter than 70 entries throws std::out_of_range. It has no meters and offers
// nothing for pairing with a second unit. Message thread only.
#include "EquipComp.h"
#include "HGQBand.h"
#include "HGQStepKnob.h"
#include "HGQValuePopup.h"

#include <array>
#include <memory>
#include <utility>

class BB_HGQ : public EquipComp
{
public:
    static constexpr const char* background = "BB_HGQ/bb_hgq_bg.jpg";
    static constexpr const char* hintText = "Knobs can be clicked for alternate functions";
    static constexpr int controlCount = 70;

    struct BandPlace
    {
        int firstIndex;
        bool isRight, hasShelf;
        int x;
    };
    // L Lo, L Mid, L Hi, R Lo, R Mid, R Hi.
    static constexpr std::array<BandPlace, 6> bandPlaces { { { 0, false, true, 20 },
                                                             { 10, false, false, 133 },
                                                             { 20, false, true, 246 },
                                                             { 40, true, true, 585 },
                                                             { 50, true, false, 698 },
                                                             { 60, true, true, 811 } } };

    BB_HGQ(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);
    ~BB_HGQ() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    // A load that stops on an error leaves the copy suspended no longer.
    void loadState(const juce::XmlElement* state) override;

    void updateSolos();
    // After a stepped knob switched to function index: 0 both sides (all 24 band rings
    // purple), 1 the left bands blue, 2 the right bands red.
    void flashSide(int index);

    std::array<std::unique_ptr<HGQBand>, 6> bands;
    SwitchCustom msSwitch;
    SwitchCustom twoXSwitch;
    SwitchCustom linkSwitch;
    SwitchCustom bypassSwitch;
    SwitchCustom mSoloSwitch;
    SwitchCustom sSoloSwitch;
    HGQStepKnob hpfKnob;
    HGQStepKnob attKnob;
    HGQValuePopup valuePopup;
    std::vector<std::pair<juce::Slider*, juce::Slider*>> linkedSliders;
    std::vector<std::pair<juce::Button*, juce::Button*>> linkedButtons;

protected:
    void beforeStateLoad() override;
    void afterStateLoad() override;

private:
    bool isCopying = false;
    bool loadingState = false;
};
