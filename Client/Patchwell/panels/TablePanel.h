#pragma once
// The form of a table-driven panel class. The class is named after its type id and
// derives from EquipComp directly; one line in its body gives it the PanelEngine built
// from its table (<TYPE>.panel) and hands the engine the panel's layout, its meters and
// its natural size (the background's, else the table's size row) and the lists of
// controls it offers a dual-mono partner (the table's duallist rows), so
// no class has an override of its own to forget:
//
//   // UA_1176.h                              // UA_1176.cpp
//   class UA_1176 : public EquipComp          #include "UA_1176.h"
//   {
//       PW_TABLE_PANEL(UA_1176)               PW_TABLE_PANEL_CONSTRUCTOR(UA_1176) {}
//   };
//
// A class with behaviour of its own uses the same two lines and adds only that: further
// members (made after the engine, so their initialisers may ask it for its widgets:
// PW_TABLE_PANEL_CONSTRUCTOR(X), lamp(engine.find<Indicator>("lamp")) { ... }), its
// own overrides, and, where it places components of its own, PW_TABLE_PANEL_PARTS in
// place of PW_TABLE_PANEL with a resized() that calls engine.layout() first.
//
// The constructor initialises EquipComp by name, so the compiler refuses the form in a
// class whose direct base is anything else. Its parameters are named session, equip and
// parameters (a further member's initialiser may use parameters). It builds everything
// or throws what the engine throws (std::out_of_range for a short parameter list,
// std::logic_error for a type without a table), and then no panel is made.
#include "PanelEngine.h"
#include "PanelTables.h"

#include <memory>
#include <vector>

// The constructor's declaration, the engine and the overrides handed to it, except
// resized(). Public, as the panel's users and tests reach the engine.
#define PW_TABLE_PANEL_PARTS(Type)                                                                 \
public:                                                                                            \
    Type(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters);    \
    void updateMeters() override { engine.updateMeters(); }                                        \
    int getNaturalWidth() override { return engine.naturalWidth(); }                              \
    int getNaturalHeight() override { return engine.naturalHeight(); }                             \
    std::vector<SliderCustom*> getLinkSliders() override { return engine.linkSliders(); }          \
    std::vector<juce::Button*> getLinkButtons() override { return engine.linkButtons(); }          \
    PanelEngine engine;

// The parts and a resized() that places the table's widgets.
#define PW_TABLE_PANEL(Type)                                                                       \
    PW_TABLE_PANEL_PARTS(Type)                                                                     \
    void resized() override { engine.layout(); }

// The head of the constructor's definition, up to and with the engine's initialiser.
#define PW_TABLE_PANEL_CONSTRUCTOR(Type)                                                           \
    Type::Type(PanelSession& session, std::shared_ptr<Equip> equip, const ParameterList& parameters) \
        : EquipComp(session, std::move(equip), panelTable(#Type).background, parameters),         \
          engine(*this, panelTable(#Type), parameters)
