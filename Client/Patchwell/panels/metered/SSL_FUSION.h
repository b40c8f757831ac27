#pragma once
// SSL_FUSION: twenty controls, drawn LED bars and two drawn lamps over dimmed LEDs; all
// of it is in its table (SSL_FUSION.panel).
#include "TablePanel.h"

class SSL_FUSION : public EquipComp
{
    PW_TABLE_PANEL(SSL_FUSION)
};
