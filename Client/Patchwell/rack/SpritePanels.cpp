/*
 * Builds two equipment panels from sprite widgets, places them at fixed pixel positions and feeds
 * their meters. Each constructor binds its controls to parameters by their position in the list,
 * so the order of that list is part of the contract. resized relies on the widgets the constructor
 * made, and updateMeters passes the unit's readings through the meter rules to the lamps or the
 * needle, using 0 when there is no unit.
 */
#include "SpritePanels.h"

#include "Equip.h"
#include "MeterRules.h"

namespace
{
// The list must reach the highest index asked for: 11 for SW_COMP, 7 for SSL_BCC.
const juce::String& idOf(const ControlMgr::ParameterList& list, int k)
{
    return list.at((size_t) k)->paramID;
}

LayeredKnobSpec swStepped()
{
    LayeredKnobSpec s;
    s.sheetPath = juce::String(SW_COMP::folder) + "knob_pos/knob_pos_spritesheet@2x.png";
    // One entry per frame of the sheet, bottom to top: LayeredKnob takes its frame count from this
    // list, so adding or removing a layer changes how the sheet is cut.
    s.layers = { { false, 0, 0 }, { true, 0.35f, 1.25f }, { true, 0, 0 }, { false, 0, 0 } };
    s.pivotX = s.pivotY = 28.0f;
    // Six angles 30 degrees apart, one for each position of a six-way parameter; with the table
    // filled, minAngle and maxAngle are not used.
    s.angleTable = { -75, -45, -15, 15, 45, 75 };
    return s;
}

LayeredKnobSpec swContinuous()
{
    LayeredKnobSpec s;
    s.sheetPath = juce::String(SW_COMP::folder) + "knob_cont/knob_cont_spritesheet@2x.png";
    s.layers = { { false, 0, 0 }, { true, 0, 0 }, { false, 0, 0 } };
    // In natural units, not in pixels of the double-size sheet. The sweep stays at the default
    // -150 to 150 degrees.
    s.pivotX = s.pivotY = 28.0f;
    return s;
}

LayeredKnobSpec bccKnob(bool stepped)
{
    LayeredKnobSpec s;
    s.sheetPath = juce::String(SSL_BCC::folder) + "knob_layers/knob_layers_spritesheet@2x.png";
    s.layers = { { false, 0, 0 }, { true, 0, 0 } };
    s.pivotX = s.pivotY = 30.0f;
    if (stepped)
        s.angleTable = { -75, -45, -15, 15, 45, 75 };
    else
    {
        // A quarter of the way up the range the knob stands at -125 + 250 * 0.25 = -62.5 degrees.
        s.minAngle = -125.0f;
        s.maxAngle = 125.0f;
    }
    return s;
}
} // namespace

//==============================================================================
SW_COMP::SW_COMP(PanelSession& session, std::shared_ptr<Equip> e, const ParameterList& list)
    : EquipComp(session, std::move(e), background, list)
{
    auto& state = session.getValueTreeState();
    const char* tips[] = { "Input Gain", "Attack", "Release", "Contour", "Threshold", "Compression",
                           "Peak Limiter Threshold" };
    for (int k = 0; k < 7; ++k)
    {
        // Parameters 0 to 3 get the six-angle knob, 4 to 6 the continuous one.
        knobs.push_back(std::make_unique<LayeredKnob>(state, idOf(list, k), k < 4 ? swStepped() : swContinuous()));
        knobs.back()->setTooltip(tips[k]);
    }
    mode = std::make_unique<SpriteSelector>(state, idOf(list, 7),
                                            juce::String(folder) + "mode_switch/mode_switch_spritesheet@2x.png", 3);
    mode->setDrawScale(1.25f);
    mode->setMargin(4);
    mode->setTooltip("Peak Limiter Mode: Med / Soft / Hard");
    const char* toggleSheets[] = { "post_pk_lim_button/post_pk_lim_button_spritesheet@2x.png",
                                   "mono_button/mono_button_spritesheet@2x.png",
                                   "filter_button/filter_button_spritesheet@2x.png" };
    const char* toggleTips[] = { "Detector: Post Peak Limiter", "Detector: Mono", "Detector: Sidechain Filter" };
    for (int i = 0; i < 3; ++i)
    {
        toggles.push_back(std::make_unique<SpriteToggle>(state, idOf(list, 8 + i), juce::String(folder) + toggleSheets[i]));
        toggles.back()->setTooltip(toggleTips[i]);
    }
    // The output knob is parameter 11 but lands at knobs[7], because the mode selector and the
    // toggles take parameters 7 to 10.
    knobs.push_back(std::make_unique<LayeredKnob>(state, idOf(list, 11), swContinuous()));
    knobs.back()->setTooltip("Output");
    for (int i = 0; i < 2; ++i)
    {
        lamps[i] = std::make_unique<SpriteLED>(i, juce::String(folder) + "led/led_spritesheet@2x.png");
        lamps[i]->setInterceptsMouseClicks(false, false);
    }

    // Added in the order of the controls, the lamps last.
    for (int k = 0; k < 7; ++k)
        addAndMakeVisible(*knobs[(size_t) k]);
    addAndMakeVisible(*mode);
    for (auto& t : toggles)
        addAndMakeVisible(*t);
    addAndMakeVisible(*knobs[7]);
    for (auto& l : lamps)
        addAndMakeVisible(*l);
}

SW_COMP::~SW_COMP() = default;

void SW_COMP::resized()
{
    for (int k = 0; k < 7; ++k)
        knobs[(size_t) k]->placeAt(16 + 70 * k, 16);
    knobs[7]->placeAt(648, 16);
    // The point is the corner of the picture at its plain size; the selector's bounds extend
    // beyond it for the 1.25 scale and the margin.
    mode->placeAround(603, 70);
    for (int i = 0; i < 3; ++i)
        toggles[(size_t) i]->placeAt(470 + 36 * i, 96);
    lamps[0]->placeAt(516, 72);
    lamps[1]->placeAt(540, 72);
}

void SW_COMP::updateMeters()
{
    // Each lamp reads the meter index it was built with, 0 or 1.
    for (auto& l : lamps)
        l->setLevel(meterrules::levelFor(equip != nullptr ? equip->getMeter(l->getMeterIndex()) : 0.0));
}

//==============================================================================
SSL_BCC::SSL_BCC(PanelSession& session, std::shared_ptr<Equip> e, const ParameterList& list)
    : EquipComp(session, std::move(e), background, list)
{
    auto& state = session.getValueTreeState();
    needle = std::make_unique<SpriteMeter>(0, juce::String(folder) + "meter_needle/meter_needle_spritesheet@2x.png", 90);
    needle->setInterceptsMouseClicks(false, false);

    const bool stepped[] = { false, true, true, true, false, true, false };
    const char* tips[] = { "Threshold: -20 to +20 dB", "Attack: .1 / .3 / 1 / 3 / 10 / 30 ms",
                           "Ratio: 1.5 / 2 / 3 / 4 / 5 / 10 :1", "Release: .1 / .2 / .4 / .8 / 1.6 s / Auto",
                           "Make-Up: 0 to +20 dB", "Side-Chain HPF: Off / 30 / 60 / 105 / 125 / 185 Hz",
                           "VCA Drive: Out to Max" };
    for (int k = 0; k < 7; ++k)
    {
        knobs.push_back(std::make_unique<LayeredKnob>(state, idOf(list, k), bccKnob(stepped[k])));
        knobs.back()->setTooltip(tips[k]);
    }
    compressorIn = std::make_unique<SpriteToggle>(state, idOf(list, 7), juce::String(folder) + "in_button/in_button_spritesheet@2x.png");
    compressorIn->setTooltip("Compressor In");
    // Built with index -1 because no meter feeds it: updateMeters leaves this lamp alone and the
    // drive knob sets it.
    vcaLamp = std::make_unique<SpriteLED>(-1, juce::String(folder) + "vca_led/vca_led_spritesheet@2x.png");
    vcaLamp->setInterceptsMouseClicks(false, false);

    addAndMakeVisible(*needle);
    for (auto& k : knobs)
        addAndMakeVisible(*k);
    addAndMakeVisible(*compressorIn);
    addAndMakeVisible(*vcaLamp);

    // The VCA lamp follows the drive knob: lit above the knob's minimum.
    auto* drive = knobs[6].get();
    drive->onValueChange = [this, drive]() { vcaLamp->setLevel(drive->getValue() > drive->getMinimum() ? 1.0f : 0.0f); };
    // The attachment gave the knob its value before this callback was set, so one call by hand
    // brings the lamp into step.
    drive->onValueChange();
}

SSL_BCC::~SSL_BCC()
{
    // The callback captures this panel and uses vcaLamp, so it is cleared before the members go
    // and a late value change cannot reach a destroyed lamp.
    knobs[6]->onValueChange = nullptr;
}

void SSL_BCC::resized()
{
    needle->placeAt(12, 14);
    for (int k = 0; k < 7; ++k)
        knobs[(size_t) k]->placeAt(150 + 68 * k, 30);
    vcaLamp->placeAt(646, 24);
    compressorIn->placeAt(630, 62);
}

void SSL_BCC::updateMeters()
{
    const double v = equip != nullptr ? equip->getMeter(0) : 0.0;
    // The frame count comes from the needle itself, so the rule follows the 90 frames set in the
    // constructor.
    needle->setFrame(meterrules::frameFor({ meterrules::Kind::needle, 0 }, v, needle->getFrameCount()));
}
