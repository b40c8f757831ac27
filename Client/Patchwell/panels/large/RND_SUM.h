#pragma once
// RND_SUM: a 16-channel summing mixer whose channels are the server's 16 input channels
// (RND_SUM.panel). Its own behaviour, on timer 1 every 750 ms: each channel's label
// shows the name of what feeds it (the session's channel names: the part after the
// last "/", cut to 10 characters and "..."; the full name as its tooltip), and
// neighbouring channels with the same non-empty name are paired greedily from channel
// 1 upwards: their Level knobs become a link pair for the slot title's "Link L/R:"
// selector, which is shown only while a pair exists. A pair that appears while the
// panel runs, or that a newly inserted mixer (a load without a state) finds, sets its
// Pan knobs to the two ends of the range; the pairs the first tick after construction
// or a load of a state finds keep the pans the user, the session or the preset gave
// them. Rebuilt pairs take the link mode again (under Relative each keeps the offset
// its sides have). Its engine keeps the title's "Mid/Side:" selector hidden while the
// panel is in the slot.
//
// The selectors belong to the slot's title component; the panel holds them through
// safe pointers, so it may outlive them. Message thread only.
#include "TablePanel.h"

#include <vector>

class RND_SUM : public EquipComp
{
public:
    RND_SUM(PanelSession& session, std::shared_ptr<Equip> equip, juce::ComboBox* linkSelector,
            juce::ComboBox* midSideSelector, const ParameterList& parameters);
    ~RND_SUM() override;

    void resized() override;
    int getNaturalWidth() override { return engine.naturalWidth(); }
    int getNaturalHeight() override { return engine.naturalHeight(); }
    void updateMeters() override { engine.updateMeters(); }
    void timerCallback(int timerId) override;
    void loadState(const juce::XmlElement* state) override;

    static constexpr int channels = 16;
    static constexpr int namesTimer = 1;
    static constexpr int namesMs = 750;

    // What a channel's label shows for a name.
    static juce::String displayText(const juce::String& name);
    // The first channels (0-based) of the pairs the names make, greedily from channel 0.
    static std::vector<int> pairStarts(const juce::StringArray& names);

    // One tick of timer 1: names, tooltips and, when a name changed, the pairs.
    void updateNames();

    SliderCustom& level(int channel) const { return *levels[(size_t) channel]; }
    SliderCustom& pan(int channel) const { return *pans[(size_t) channel]; }
    juce::Label& nameLabel(int channel) const { return *labels[(size_t) channel]; }
    const std::vector<int>& currentPairs() const noexcept { return pairs; }

    PanelEngine engine;

private:
    juce::Component::SafePointer<juce::ComboBox> linkSelector;
    std::vector<SliderCustom*> levels, pans;
    std::vector<juce::Label*> labels;
    juce::StringArray lastNames;
    std::vector<int> pairs;
    bool firstTick = true;
};
