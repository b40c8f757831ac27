#pragma once
// TC_CV: sixteen controls mirrored and linked left to right, two needles; all of it is
// in its table (TC_CV.panel).
#include "TablePanel.h"

class TC_CV : public EquipComp
{
    PW_TABLE_PANEL(TC_CV)
};
