/*
 * Assembles the limiter panel around a table-driven engine: the engine lays out and shows the
 * table's controls, while this class adds the drawn meters, captions, connector line and the
 * pages' extra buttons. A tab click reaches buttonClicked, which switches the added parts through
 * showPageParts and then passes the click to the base class. updateMeters copies the unit's
 * readings into the six meters.
 */
#include "BM_LIM2.h"

#include "Equip.h"

namespace
{
const juce::StringArray pageIds { "COLOR", "LIMITER", "CLIPPER" };
}

// The engine and the meters are declared ahead of the three tabs and so exist before them.
// LimiterTab relies on both, as its constructor fetches controls and sets the input meters'
// markers.
PW_TABLE_PANEL_CONSTRUCTOR(BM_LIM2), color(engine), limiter(engine, &inputFirst, &inputSecond), clipper(engine)
{
    for (int k : { 0, 1 })
        if (auto* b = engine.control<juce::Button>(k))
            bmlim2::styleToggle(*b);
    for (auto* label : { &inLabel, &outLabel })
    {
        label->setFont(juce::Font(12.0f));
        label->setJustificationType(juce::Justification::horizontallyCentred);
        label->setColour(juce::Label::textColourId, juce::Colour(0xffd3d3d3));
        label->setInterceptsMouseClicks(false, false);
    }
    inLabel.setText("IN", juce::dontSendNotification);
    outLabel.setText("OUT", juce::dontSendNotification);

    // The look for the panel and everything on it.
    setLookAndFeel(&look);

    for (const auto& id : pageIds)
        if (auto* tab = engine.tabButton(id))
            tab->addListener(this);

    addAndMakeVisible(inLabel);
    addAndMakeVisible(outLabel);
    for (juce::Component* m : std::initializer_list<juce::Component*> { &inputFirst, &inputSecond, &reductionFirst,
                                                                        &reductionSecond, &outputFirst, &outputSecond })
        addAndMakeVisible(m);

    engine.showPage("LIMITER");
    showPageParts("LIMITER");
}

BM_LIM2::~BM_LIM2()
{
    for (const auto& id : pageIds)
        if (auto* tab = engine.tabButton(id))
            tab->removeListener(this);
    // The look member is destroyed before the labels and meters that draw with it, so the panel
    // has to let go of it here.
    setLookAndFeel(nullptr);
}

void BM_LIM2::resized()
{
    engine.layout();
    const int h = getHeight();
    // Each meter after the first starts 6 points inside the one before; the gain
    // reduction bars cover the level meters' scales exactly.
    int x = 27;
    for (juce::Component* m : std::initializer_list<juce::Component*> { &inputFirst, &inputSecond, &reductionFirst,
                                                                        &reductionSecond, &outputFirst, &outputSecond })
    {
        const bool reduction = m == &reductionFirst || m == &reductionSecond;
        // A level meter keeps 7 points above its scale and 22 below: 40 + 7 = 47 and h - 58 - 29 =
        // h - 87, which are the bounds of a reduction bar.
        m->setBounds(x, reduction ? 47 : 40, 30, reduction ? h - 87 : h - 58);
        x += 30 - 6;
    }
    inLabel.setBounds(32, h - 20, 52, 18);
    outLabel.setBounds(inLabel.getRight() + 44, h - 20, 52, 18);
    // These come after engine.layout() because the extra buttons are placed from the bounds of the
    // controls beside them.
    limiter.placeParts();
    color.placeParts();
}

void BM_LIM2::paint(juce::Graphics& g)
{
    EquipComp::paint(g);
    // The connector is painted on the panel itself, so it does not hide along with the page's
    // controls and needs this test.
    if (shownPage == "LIMITER")
        limiter.paintConnector(g);
}

void BM_LIM2::updateMeters()
{
    const auto e = getEquip();
    const auto v = [&e](int m) { return e != nullptr ? (float) e->getMeter(m) : 0.0f; };
    inputFirst.setLevel(v(0), v(1));
    inputSecond.setLevel(v(2), v(3));
    reductionFirst.setGainReduction(v(8));
    reductionSecond.setGainReduction(v(9));
    outputFirst.setLevel(v(4), v(5));
    outputSecond.setLevel(v(6), v(7));
}

void BM_LIM2::buttonClicked(juce::Button* button)
{
    // A tab: its page's parts follow (the engine shows the page itself).
    if (button != nullptr && button->getProperties().contains(PanelEngine::pageTabProperty))
        showPageParts(button->getProperties()[PanelEngine::pageTabProperty].toString());
    EquipComp::buttonClicked(button);
}

void BM_LIM2::showPageParts(const juce::String& page)
{
    shownPage = page;
    limiter.getTwoKhz().setVisible(page == "LIMITER");
    color.getMid().setVisible(page == "COLOR");
    color.getEven().setVisible(page == "COLOR");
    repaint();
}
