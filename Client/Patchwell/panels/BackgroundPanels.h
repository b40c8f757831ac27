/*
 * Generates picture-only panel classes from one macro, which is undefined again at the end so that
 * it does not leak into files including this one. Each constructor hands EquipComp the session,
 * the unit and the picture's path, and no parameter list.
 */
#pragma once
// The ten equipment types without controls: each is an EquipComp showing only the
// unit's picture, named after its type id.
#include "EquipComp.h"

// TYPE must be the exact type id: PanelFactory.cpp turns the class name into the string it
// compares with a unit's model.
#define PW_BACKGROUND_PANEL(TYPE, PATH)                                                   \
    class TYPE : public EquipComp                                                         \
    {                                                                                     \
    public:                                                                               \
        static constexpr const char* background = PATH;                                   \
        TYPE(PanelSession& session, std::shared_ptr<Equip> equip)                         \
            : EquipComp(session, std::move(equip), background)                            \
        {                                                                                 \
        }                                                                                 \
    };

// Each path begins with the type's own folder, so AA_LOOP and AA_ORION use the same picture file
// name in two folders.
PW_BACKGROUND_PANEL(LYNX_LOOP, "LYNX_LOOP/lynx_bg.png")
PW_BACKGROUND_PANEL(AA_LOOP, "AA_LOOP/orion32hd_10mx_bg.jpg")
PW_BACKGROUND_PANEL(AA_ORION, "AA_ORION/orion32hd_10mx_bg.jpg")
PW_BACKGROUND_PANEL(AA_GAL, "AA_GAL/galaxy64_bg.jpg")
PW_BACKGROUND_PANEL(EU_LOOP, "EU_LOOP/euphonix_bg.jpg")
PW_BACKGROUND_PANEL(FR_LOOP, "FR_LOOP/focusrite_bg.jpg")
PW_BACKGROUND_PANEL(MY_ADDA, "MY_ADDA/mytek_bg.jpg")
PW_BACKGROUND_PANEL(WAVES_L2, "WAVES_L2/l2_ultramaximizer.jpg")
PW_BACKGROUND_PANEL(PAC_MICRO, "PAC_MICRO/pacific_hdcd.jpg")
PW_BACKGROUND_PANEL(DOL_A361, "DOL_A361/dolby_a_bg.jpg")

#undef PW_BACKGROUND_PANEL
