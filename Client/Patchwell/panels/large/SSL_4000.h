#pragma once
// SSL_4000: a two-channel channel strip (SSL_4000.panel) shown one channel at a time,
// on the tabs LEFT and RIGHT of its table's pages; the left and right twins are link
// pairs across the pages. Its own part: the channel background, drawn under the
// widgets of whichever page is shown, below the tab bar.
#include "TablePanel.h"

class SSL_4000 : public EquipComp
{
    PW_TABLE_PANEL(SSL_4000)

public:
    static constexpr int tabBarDepth = 30;
    static constexpr juce::uint32 tabTextColour = 0x99ffffff, frontTabTextColour = 0xffaff2af;

    void paint(juce::Graphics& g) override;

    const juce::Image& getPageImage() const noexcept { return pageImage; }

private:
    juce::Image pageImage;
};
