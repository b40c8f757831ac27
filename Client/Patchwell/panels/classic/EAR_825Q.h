#pragma once
// EAR_825Q: a two-channel five-band equaliser whose channels link; everything it has is in
// its table (EAR_825Q.panel).
#include "TablePanel.h"

class EAR_825Q : public EquipComp
{
    PW_TABLE_PANEL(EAR_825Q)
};
