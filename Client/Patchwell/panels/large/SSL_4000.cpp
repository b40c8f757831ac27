#include "SSL_4000.h"

#include "EquipImages.h"

PW_TABLE_PANEL_CONSTRUCTOR(SSL_4000), pageImage(EquipImages::load("SSL_4000/ssl_4000_bg.jpg"))
{
}

void SSL_4000::paint(juce::Graphics& g)
{
    EquipComp::paint(g);
    // Both pages show the same channel face.
    if (pageImage.isValid())
        g.drawImageAt(pageImage, 0, tabBarDepth);
}
