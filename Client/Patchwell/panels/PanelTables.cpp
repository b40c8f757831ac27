/*
 * Parses the embedded table text into one static set on the first call and finds a type's table in
 * it.
 */
#include "PanelTables.h"

#include <stdexcept>

namespace pwpanels
{
extern const unsigned char panelTablesData[];
extern const std::size_t panelTablesDataSize;
}

const paneltable::TableSet& builtInPanelTables()
{
    // The length is given, so the data needs no closing zero.
    static const paneltable::TableSet set = paneltable::parseSet(
        juce::String::fromUTF8((const char*) pwpanels::panelTablesData, (int) pwpanels::panelTablesDataSize));
    return set;
}

const paneltable::PanelTable& panelTable(const juce::String& type)
{
    if (const auto* table = builtInPanelTables().find(type))
        return *table;
    throw std::logic_error(("no panel table for " + type).toStdString());
}
