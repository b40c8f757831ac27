#pragma once
// The built-in panel tables: every committed <TYPE>.panel file below this folder,
// joined and embedded at build time and read once, on first use (thread-safe).
#include "PanelTable.h"

// The table of a panel type; throws std::logic_error when the build has none (a build
// fault: every table-driven class has its file).
const paneltable::PanelTable& panelTable(const juce::String& type);
// All built-in tables and the errors of reading them (empty in a good build).
const paneltable::TableSet& builtInPanelTables();
