/*
 * Turns a unit's model into its panel through one table of type ids and creators. Four templates
 * wrap the differing panel constructors in the single Creator signature, and the macros pair each
 * creator with the class's name as text. createEquipComp walks the table and builds the match or
 * the placeholder; createSlotPanel wraps it and answers a standard exception with the placeholder
 * too. isBuilt reads the same table and is handed to Equip during static initialisation, so both
 * answer from one source.
 */
#include "PanelFactory.h"

#include "AudioParameter.h"
#include "BackgroundPanels.h"
#include "Equip.h"
#include "SpritePanels.h"

// Every class of the family folders (a list the build makes from their headers).
#include "PanelClasses.h"

namespace panelfactory
{
namespace
{
// The usual case: the panel takes the session, the unit and its parameters. The selectors are
// accepted only to fit the Creator signature and are ignored.
template <typename Panel>
Creator general()
{
    return [](PanelSession& s, std::shared_ptr<Equip> e, const ControlMgr::ParameterList& p, const Selectors&) {
        return std::unique_ptr<EquipComp>(std::make_unique<Panel>(s, std::move(e), p));
    };
}

// A panel that works the slot title's "Link L/R:" and "Mid/Side:" selectors.
template <typename Panel>
Creator withSelectors()
{
    // Both pointers may be null, since Selectors defaults them to null, and are passed on as they
    // are.
    return [](PanelSession& s, std::shared_ptr<Equip> e, const ControlMgr::ParameterList& p, const Selectors& selectors) {
        return std::unique_ptr<EquipComp>(std::make_unique<Panel>(s, std::move(e), selectors.link, selectors.midSide, p));
    };
}

template <typename Panel>
Creator backgroundOnly()
{
    // The parameter list goes unused here, as these constructors take only the session and the
    // unit.
    return [](PanelSession& s, std::shared_ptr<Equip> e, const ControlMgr::ParameterList&, const Selectors&) {
        return std::unique_ptr<EquipComp>(std::make_unique<Panel>(s, std::move(e)));
    };
}

// A panel that also takes the slot's mid/side selector (RND_5057 hides it).
template <typename Panel>
Creator withMidSide()
{
    return [](PanelSession& s, std::shared_ptr<Equip> e, const ControlMgr::ParameterList& p, const Selectors& selectors) {
        return std::unique_ptr<EquipComp>(std::make_unique<Panel>(s, std::move(e), selectors.midSide, p));
    };
}

// An entry per type id; the id is the class's name. (A type a later release builds would
// have an entry without a creator: its slot shows the placeholder.)
#define PW_PANEL(Type) TypeEntry { #Type, general<Type>() }
// #Type makes the id from the class name, so the two cannot drift apart, and renaming a class
// changes the model it answers to.
#define PW_BACKGROUND(Type) TypeEntry { #Type, backgroundOnly<Type>() }
#define PW_SELECTORS(Type) TypeEntry { #Type, withSelectors<Type>() }
#define PW_MIDSIDE(Type) TypeEntry { #Type, withMidSide<Type>() }

std::vector<TypeEntry> makeTable()
{
    // Ids are compared whole, so MA_VAMU and MA_VAMU_V9 need an entry each and neither hides the
    // other.
    return {
        PW_BACKGROUND(LYNX_LOOP), PW_BACKGROUND(AA_LOOP), PW_BACKGROUND(AA_ORION), PW_BACKGROUND(AA_GAL),
        PW_PANEL(SSL_GCOMP), PW_PANEL(SSL_4000), PW_PANEL(SM_C2), PW_PANEL(LG_AR1), PW_PANEL(API_5500),
        PW_PANEL(BB_HG2), PW_PANEL(EL_DIST), PW_PANEL(MA_VAMU), PW_PANEL(PU_EQP1A), PW_PANEL(BM_PEQ),
        PW_PANEL(UA_1176), PW_PANEL(UA_LA2A), PW_PANEL(WA_EQPWA), PW_PANEL(LTL_SB), PW_PANEL(SSL_FUSION),
        PW_PANEL(NEVE_33609N), PW_PANEL(HD_BG2), PW_PANEL(CH_KOMP), PW_PANEL(DA_FET3), PW_PANEL(DA_COMP2),
        PW_PANEL(IA_LH95), PW_PANEL(ALT_1567A), PW_PANEL(ALT_RS124), PW_PANEL(CHAND_LTD2), PW_PANEL(NEVE_1057),
        PW_PANEL(NEVE_1058), PW_PANEL(NEVE_1064), PW_PANEL(NEVE_2057), PW_PANEL(PYE_LIM),
        PW_BACKGROUND(EU_LOOP), PW_PANEL(TT_CL1B), PW_BACKGROUND(FR_LOOP), PW_PANEL(STR_1660),
        PW_PANEL(SPL_VIT), PW_PANEL(DBX_165A), PW_PANEL(RND_MBP), PW_PANEL(BRIC_M7), PW_PANEL(MA_MAPA),
        PW_PANEL(LOWM_CON), PW_PANEL(MA_VAMSTR), PW_PANEL(ETEC_DK), PW_PANEL(MAAG_K), PW_PANEL(DANG_BAX),
        PW_PANEL(LOWM_TRANS), PW_PANEL(GT_GLORY), PW_PANEL(OVER_3706), PW_PANEL(ELY_ALPHA), PW_PANEL(RND_MBC),
        PW_PANEL(GYRAF_G24), PW_PANEL(SSL_BUSPLUS), PW_PANEL(FR_315), PW_PANEL(FA_TMEQ), PW_PANEL(TC_CV),
        PW_PANEL(CS_HEDD), PW_BACKGROUND(MY_ADDA), PW_BACKGROUND(WAVES_L2), PW_BACKGROUND(PAC_MICRO),
        PW_PANEL(MA_VAMU_V9), PW_PANEL(AV_VT737SP), PW_BACKGROUND(DOL_A361), PW_PANEL(TC_M5000),
        PW_PANEL(AD_HAM2), PW_PANEL(EAR_825Q), PW_PANEL(GR_MAQ2NV), PW_PANEL(IC_EE), PW_PANEL(MAS_MEA2),
        PW_PANEL(MAS_MLA2), PW_PANEL(RND_MBT), PW_SELECTORS(RND_SUM), PW_PANEL(ELY_XFILT), PW_PANEL(TEG_CREME),
        PW_PANEL(TEG_MAG2), PW_PANEL(RND_NEWT), PW_PANEL(HA_ZULU), PW_PANEL(RND_5254), PW_PANEL(PDL1),
        PW_PANEL(MA_ELOPP), PW_PANEL(AS_BCOMP), PW_PANEL(AS_XL305R), PW_PANEL(TELE_M15), PW_PANEL(RND_542),
        PW_PANEL(WESA_NG), PW_PANEL(ELY_XMAX), PW_PANEL(UA_2_1176), PW_PANEL(BM_LIM2), PW_PANEL(AS_ECOMP),
        PW_PANEL(RND_OPFET), PW_PANEL(LOOP_SA), PW_PANEL(API_2500P), PW_PANEL(CHAND_CB), PW_PANEL(WA_T805),
        PW_PANEL(BIN_603M), PW_MIDSIDE(RND_5057), PW_PANEL(SPL_DES), PW_PANEL(BB_HGQ), PW_PANEL(SW_COMP),
        PW_PANEL(SSL_BCC),
    };
}

#undef PW_PANEL
#undef PW_BACKGROUND
#undef PW_SELECTORS
#undef PW_MIDSIDE
} // namespace

const std::vector<TypeEntry>& typeTable()
{
    // Built on the first call rather than at program start, and initialised once even when several
    // threads call together.
    static const std::vector<TypeEntry> table = makeTable();
    return table;
}

bool isBuilt(const juce::String& typeId)
{
    // An entry with an empty creator counts as not built, just like an id outside the table.
    for (const auto& t : typeTable())
        if (typeId == t.typeId)
            return t.create != nullptr;
    return false;
}

namespace
{
// The units of a type without a panel here are marked as needing a newer plug-in when
// the server grants them, so the menus and favourites do not sell them.
const bool panelCheckInstalled = (Equip::setPanelCheck(&isBuilt), true);
}

std::unique_ptr<EquipComp> createEquipComp(PanelSession& session, const AudioParameter& parameters,
                                           std::shared_ptr<Equip> equip, const Selectors& selectors)
{
    // A null unit gives an empty model, which matches no id, and so ends in the placeholder.
    const auto model = equip != nullptr ? equip->getModel() : juce::String();
    for (const auto& t : typeTable())
    {
        if (model != t.typeId)
            continue;
        // Fetched before equip is moved away below, as the short name could not be read
        // afterwards. The model picks the class, the short name the parameter list.
        const auto& list = parameters.getParameters(equip->getShortName());
        // Leaves the loop with equip still unmoved, so the placeholder receives the unit.
        if (t.create == nullptr)
            break;
        return t.create(session, std::move(equip), list, selectors);
    }
    return std::make_unique<UnknownEquipComp>(session, std::move(equip));
}

std::unique_ptr<EquipComp> createSlotPanel(PanelSession& session, const AudioParameter& parameters,
                                           std::shared_ptr<Equip> equip, const Selectors& selectors)
{
    try
    {
        // Passed as a copy, not moved, because the catch block and the placeholder below still
        // need the unit.
        return createEquipComp(session, parameters, equip, selectors);
    }
    catch (const std::exception& e)
    {
        session.logLine(" rack, panel for " + (equip != nullptr ? equip->getShortName() : juce::String("?"))
                    + " could not be built (" + e.what() + "), showing the placeholder");
    }
    return std::make_unique<UnknownEquipComp>(session, std::move(equip));
}
}
