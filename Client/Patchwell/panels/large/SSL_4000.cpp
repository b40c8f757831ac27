#include "SSL_4000.h"

#include "EquipImages.h"

PW_TABLE_PANEL_CONSTRUCTOR(SSL_4000), pageImage(EquipImages::load("SSL_4000/ssl_4000_bg.jpg"))
{
    // The tab names: white at alpha 0.6, the front one light green brightened.
    for (const char* page : { "left", "right" })
        if (auto* tab = engine.tabButton(page))
        {
            tab->setColour(juce::TextButton::textColourOffId, juce::Colour(tabTextColour));
            tab->setColour(juce::TextButton::textColourOnId, juce::Colour(frontTabTextColour));
        }
}

void SSL_4000::paint(juce::Graphics& g)
{
    EquipComp::paint(g);
    // Both pages show the same channel face.
    if (pageImage.isValid())
        g.drawImageAt(pageImage, 0, tabBarDepth);
}
