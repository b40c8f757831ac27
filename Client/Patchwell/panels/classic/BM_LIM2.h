#pragma once
// BM_LIM2: a two-channel limiter on left/right or mid/side signals, with a colour stage
// and a clipper. Its table (BM_LIM2.panel) holds "ENGAGE", "M/S" and the controls of its
// three pages, COLOR, LIMITER and CLIPPER, one shown at a time through their tabs; the
// LIMITER page opens. The class adds its own look, six drawn meters (input level,
// gain reduction and output level, two of each, with the captions "IN" and "OUT") and
// the pages' behaviour (BM_LIM2Pages.h). It fills no link pairs, so the slot offers no
// "Link L/R" for it.
//
// Readings: 0 and 1 input level (dB) and clip of the first channel, 2 and 3 of the
// second; 4 to 7 the same for the output; 8 and 9 gain reduction (dB) of each channel.
#include "BMLevelMeter.h"
#include "BMLookAndFeel.h"
#include "BM_LIM2Pages.h"
#include "TablePanel.h"

class BM_LIM2 : public EquipComp
{
public:
    // The table panel's parts (TablePanel.h), with meters of its own in place of the
    // engine's.
    BM_LIM2(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);
    int getNaturalWidth() override { return engine.naturalWidth(); }
    int getNaturalHeight() override { return engine.naturalHeight(); }
    std::vector<SliderCustom*> getLinkSliders() override { return engine.linkSliders(); }
    std::vector<juce::Button*> getLinkButtons() override { return engine.linkButtons(); }
    PanelEngine engine;

    ~BM_LIM2() override;

    void resized() override;
    void paint(juce::Graphics& g) override;
    void updateMeters() override;
    void buttonClicked(juce::Button* button) override;

    BMLevelMeter inputFirst { true }, inputSecond { false };
    BMGainReductionMeter reductionFirst { true }, reductionSecond { false };
    BMLevelMeter outputFirst { true }, outputSecond { false };
    ColorTab color;
    LimiterTab limiter;
    ClipperTab clipper;
    juce::Label inLabel, outLabel;
    BMLookAndFeel look;

private:
    void beforeStateLoad() override { limiter.beginLoad(); }
    void afterStateLoad() override { limiter.endLoad(); }
    // The page parts the engine does not manage, shown with their page.
    void showPageParts(const juce::String& page);

    juce::String shownPage;
};
