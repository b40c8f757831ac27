/*
 * Builds and runs a two-sided panel whose left and right band controls can be linked. The
 * constructor makes the bands, joins matching controls into linkedSliders and linkedButtons and
 * listens to them; the listener callbacks then copy a change to the partner while the link switch
 * is on. isCopying stops a copy from starting another, and loadingState stops copying during a
 * state load. A second rule, in updateSolos, ties the two solo switches to the M/S switch.
 */
#include "BB_HGQ.h"

#include "HGQImages.h"

namespace
{
// A missing index throws std::out_of_range from at(), and a null entry throws the same type, so
// either way createSlotPanel logs the failure and shows the placeholder.
const juce::String& idAt(const ControlMgr::ParameterList& parameters, int index)
{
    auto* p = parameters.at((size_t) index);
    if (p == nullptr)
        throw std::out_of_range("BB_HGQ: no parameter at " + std::to_string(index));
    return p->paramID;
}

void centreSwitch(SwitchCustom& s, int centreX, int centreY)
{
    // Halves are cut down: a picture 25 wide centred on 434 starts at 422.
    const int w = s.getPictureWidth(), h = s.getPictureHeight();
    s.setBounds(centreX - w / 2, centreY - h / 2, w, h);
}
} // namespace

BB_HGQ::BB_HGQ(PanelSession& s, std::shared_ptr<Equip> unit, const ParameterList& parameters)
    : EquipComp(s, std::move(unit), background, parameters),
      msSwitch(s.getValueTreeState(), idAt(parameters, 30), hgqimages::switchSprite),
      twoXSwitch(s.getValueTreeState(), idAt(parameters, 31), hgqimages::switchSprite),
      linkSwitch(s.getValueTreeState(), idAt(parameters, 32), hgqimages::switchSprite),
      bypassSwitch(s.getValueTreeState(), idAt(parameters, 33), hgqimages::switchSprite),
      mSoloSwitch(s.getValueTreeState(), idAt(parameters, 34), hgqimages::switchSprite),
      sSoloSwitch(s.getValueTreeState(), idAt(parameters, 35), hgqimages::switchSprite),
      hpfKnob(s.getValueTreeState(), idAt(parameters, 36), idAt(parameters, 37), "High-pass filter"),
      attKnob(s.getValueTreeState(), idAt(parameters, 38), idAt(parameters, 39), "Output attenuation")
{
    msSwitch.setTooltip("M/S");
    twoXSwitch.setTooltip("2X");
    linkSwitch.setTooltip("Link");
    bypassSwitch.setTooltip("Bypass");
    mSoloSwitch.setTooltip("M solo (needs M/S)");
    sSoloSwitch.setTooltip("S solo (needs M/S)");
    // Lit while the unit is bypassed ("Engage" 0).
    bypassSwitch.swapPictures();

    for (size_t i = 0; i < bands.size(); ++i)
    {
        const auto& place = bandPlaces[i];
        bands[i] = std::make_unique<HGQBand>(s, parameters, place.firstIndex, place.isRight, place.hasShelf);
        auto& band = *bands[i];
        for (juce::Component* c : { (juce::Component*) &band.satSwitch, (juce::Component*) &band.parSwitch,
                                    (juce::Component*) &band.gainKnob, (juce::Component*) &band.cutKnob,
                                    (juce::Component*) &band.qKnob, (juce::Component*) &band.freqKnob })
            addAndMakeVisible(*c);
    }
    for (auto* c : { &msSwitch, &twoXSwitch, &linkSwitch, &bypassSwitch, &mSoloSwitch, &sSoloSwitch })
        addAndMakeVisible(*c);
    addAndMakeVisible(hpfKnob.selectorKnob);
    addAndMakeVisible(attKnob.selectorKnob);
    addChildComponent(valuePopup);

    const auto show = [this](HGQKnob& knob, const juce::String& text) { valuePopup.showAt(knob, text); };
    for (auto& band : bands)
        for (auto* knob : band->getKnobs())
            knob->onValueShown = show;
    for (auto* step : { &hpfKnob, &attKnob })
    {
        step->selectorKnob.onValueShown = show;
        step->selectorKnob.onFunctionChanged = [this](int index) { flashSide(index); };
    }

    // Bands 0 to 2 pair with 3 to 5, so bandPlaces has to list three bands of one side and then
    // their partners in the same order. Each right band must offer at least as many sliders and
    // switches as its left one, whose count ends the loops.
    for (size_t i = 0; i < 3; ++i)
    {
        const auto left = bands[i]->getSliders(), right = bands[i + 3]->getSliders();
        for (size_t j = 0; j < left.size(); ++j)
            linkedSliders.emplace_back(left[j], right[j]);
        const auto leftSwitches = bands[i]->getSwitches(), rightSwitches = bands[i + 3]->getSwitches();
        for (size_t j = 0; j < leftSwitches.size(); ++j)
            linkedButtons.emplace_back(leftSwitches[j], rightSwitches[j]);
    }
    // Listening starts once the pair lists are complete, as the callbacks walk them.
    for (auto& [left, right] : linkedSliders)
    {
        left->addListener(this);
        right->addListener(this);
    }
    for (auto& [left, right] : linkedButtons)
    {
        left->addListener(this);
        right->addListener(this);
    }
    msSwitch.addListener(this);

    updateSolos();
}

BB_HGQ::~BB_HGQ()
{
    // The controls are still alive here, as members are destroyed after this body; once removed,
    // the panel is no longer called while it is taken down.
    for (auto& [left, right] : linkedSliders)
    {
        left->removeListener(this);
        right->removeListener(this);
    }
    for (auto& [left, right] : linkedButtons)
    {
        left->removeListener(this);
        right->removeListener(this);
    }
    msSwitch.removeListener(this);
    linkedSliders.clear();
    linkedButtons.clear();
}

void BB_HGQ::paint(juce::Graphics& g)
{
    EquipComp::paint(g);
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0xb2));
    g.setFont(juce::Font(11.0f));
    g.drawText(hintText, juce::Rectangle<int>(363, 268, 220, 16), juce::Justification::centred, true);
}

void BB_HGQ::resized()
{
    for (size_t i = 0; i < bands.size(); ++i)
        bands[i]->layoutAt(bandPlaces[i].x);
    centreSwitch(msSwitch, 434, 163);
    centreSwitch(twoXSwitch, 473, 163);
    centreSwitch(linkSwitch, 511, 163);
    centreSwitch(bypassSwitch, 473, 116);
    centreSwitch(mSoloSwitch, 408, 99);
    centreSwitch(sSoloSwitch, 537, 99);
    hpfKnob.selectorKnob.setBounds(395, 217, HGQKnob::size, HGQKnob::size);
    attKnob.selectorKnob.setBounds(497, 217, HGQKnob::size, HGQKnob::size);
}

void BB_HGQ::sliderValueChanged(juce::Slider* slider)
{
    // Switching the link on copies nothing by itself; sides that differ stay so until one of the
    // pair is moved.
    if (isCopying || loadingState || ! linkSwitch.getToggleState())
        return;
    for (auto& [left, right] : linkedSliders)
    {
        if (slider != left && slider != right)
            continue;
        auto* partner = slider == left ? right : left;
        if (partner->getValue() == slider->getValue())
            continue;
        // setValue calls this method again for the partner before it returns; the flag ends that
        // call at once. With the left moved to 4 and the right at 1, the right becomes 4, so a
        // difference is not kept.
        const juce::ScopedValueSetter<bool> copying(isCopying, true);
        partner->setValue(slider->getValue(), juce::sendNotificationSync);
    }
}

void BB_HGQ::buttonClicked(juce::Button* button)
{
    // Handled before the link checks, because the solo rule holds with the link off as well.
    if (button == &msSwitch)
    {
        updateSolos();
        return;
    }
    if (isCopying || loadingState || ! linkSwitch.getToggleState())
        return;
    for (auto& [left, right] : linkedButtons)
    {
        if (button != left && button != right)
            continue;
        auto* partner = button == left ? right : left;
        if (partner->getToggleState() == button->getToggleState())
            continue;
        const juce::ScopedValueSetter<bool> copying(isCopying, true);
        partner->setToggleState(button->getToggleState(), juce::sendNotificationSync);
    }
}

void BB_HGQ::updateSolos()
{
    const bool midSide = msSwitch.getToggleState();
    for (auto* solo : { &mSoloSwitch, &sSoloSwitch })
    {
        // A solo is switched off before it is disabled. Turning M/S on again enables it but does
        // not bring the solo back.
        if (! midSide && solo->getToggleState())
            solo->setToggleState(false, juce::sendNotificationSync);
        solo->setEnabled(midSide);
    }
}

void BB_HGQ::flashSide(int index)
{
    for (size_t i = 0; i < bands.size(); ++i)
    {
        const bool right = bandPlaces[i].isRight;
        // Index 0 flashes both sides, 1 the left bands in blue and 2 the right ones in red.
        if ((index == 1 && right) || (index == 2 && ! right))
            continue;
        const int colour = index == 0 ? LEDArc::flashBoth : index == 1 ? LEDArc::flashBlue : LEDArc::flashRed;
        for (auto* knob : bands[i]->getKnobs())
            knob->ring.flash(colour);
    }
}

void BB_HGQ::loadState(const juce::XmlElement* state)
{
    EquipComp::loadState(state);
    if (loadingState) // the load stopped before its end: the rules hold again all the same
    {
        loadingState = false;
        updateSolos();
    }
}

void BB_HGQ::beforeStateLoad()
{
    // Without this, loading 2 on the left and 5 on the right with the link on would copy one side
    // over the other's stored value.
    loadingState = true;
}

void BB_HGQ::afterStateLoad()
{
    // The solo rule runs last, when M/S and the solos have their loaded values.
    loadingState = false;
    updateSolos();
}
