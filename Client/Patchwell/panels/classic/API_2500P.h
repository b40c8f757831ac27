#pragma once
// API_2500P: a compressor whose lamp strips are stepped round by push buttons
// (API_2500P.panel).
#include "TablePanel.h"

class API_2500P : public EquipComp
{
    PW_TABLE_PANEL(API_2500P)
};
