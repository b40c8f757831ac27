#pragma once
// TEG_CREME: a compressor with stepped knobs and an unseeded needle; all of it is in its
// table (TEG_CREME.panel).
#include "TablePanel.h"

class TEG_CREME : public EquipComp
{
    PW_TABLE_PANEL(TEG_CREME)
};
