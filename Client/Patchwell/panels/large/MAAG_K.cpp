/*
 * Builds the table panel, then sets its drawn lamps to full alpha.
 */
#include "MAAG_K.h"

PW_TABLE_PANEL_CONSTRUCTOR(MAAG_K)
{
    for (int m = 0; m < drawnLamps; ++m)
        if (auto* lamp = engine.meter<FillLEDIndicator>(m))
            lamp->setAlphaByte(255);
}
