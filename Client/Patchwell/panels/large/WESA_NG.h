#pragma once
// WESA_NG: a two-channel compressor with value rings, ratio displays stepped by push
// buttons, iron lamps switched by the buttons beside them, the iron rule and the channel
// configuration buttons (WESA_NG.panel). Its own parts: the right ratio buttons placed by
// their right edges, and the channel configuration buttons' picture: red-white while
// both irons are on, else green-white.
#include "FreqRadio.h"
#include "TablePanel.h"

class WESA_NG : public EquipComp
{
    PW_TABLE_PANEL_PARTS(WESA_NG)

public:
    void resized() override;

    static constexpr int ironL = 6, ironR = 18;
    static constexpr const char* greenPicture = "WESA_NG/white_green_button_2f.png";
    static constexpr const char* redPicture = "WESA_NG/white_red_button_2f.png";

    // The picture the channel configuration buttons show now.
    const juce::String& configPicture() const noexcept { return shownPicture; }

private:
    void showConfigPicture();

    FreqRadio* channelConfig = nullptr;
    juce::String shownPicture;
};
