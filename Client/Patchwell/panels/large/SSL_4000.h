#pragma once
// SSL_4000: a two-channel channel strip (SSL_4000.panel) shown one channel at a time,
// on the tabs LEFT and RIGHT of its table's pages, each page showing the channel face;
// the left and right twins are link pairs across the pages.
#include "TablePanel.h"

class SSL_4000 : public EquipComp
{
    PW_TABLE_PANEL(SSL_4000)
};
