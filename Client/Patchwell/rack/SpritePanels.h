#pragma once
// The two panels drawn from double-resolution artwork: SW_COMP and SSL_BCC. Their
// knobs are LayeredKnobs whose layers turn about a pivot; everything is drawn at half
// the pixels of the "@2x" files. A list shorter than the panel's controls throws
// std::out_of_range from the constructor.
#include "EquipComp.h"
#include "ScaledSprites.h"

class SW_COMP : public EquipComp
{
public:
    static constexpr const char* folder = "SW_COMP/Animations/";
    static constexpr const char* background = "SW_COMP/sw_comp_background@2x.jpg";

    SW_COMP(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);
    ~SW_COMP() override;

    void resized() override;
    void updateMeters() override;

    std::vector<std::unique_ptr<LayeredKnob>> knobs; // controls 0..6 and 11, in that order
    std::unique_ptr<SpriteSelector> mode;            // control 7
    std::vector<std::unique_ptr<SpriteToggle>> toggles; // controls 8, 9, 10
    std::unique_ptr<SpriteLED> lamps[2];
};

class SSL_BCC : public EquipComp
{
public:
    static constexpr const char* folder = "SSL_BCC/Animations/";
    static constexpr const char* background = "SSL_BCC/ssl_bcc_background@2x.jpg";

    SSL_BCC(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);
    ~SSL_BCC() override;

    void resized() override;
    void updateMeters() override;

    std::unique_ptr<SpriteMeter> needle;
    std::vector<std::unique_ptr<LayeredKnob>> knobs; // controls 0..6
    std::unique_ptr<SpriteToggle> compressorIn;      // control 7
    std::unique_ptr<SpriteLED> vcaLamp;
};
