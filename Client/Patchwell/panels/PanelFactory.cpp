#include "PanelFactory.h"

#include "AudioParameter.h"
#include "BackgroundPanels.h"
#include "Equip.h"
#include "SpritePanels.h"
#include "UA_1176.h"

namespace panelfactory
{
namespace
{
template <typename Panel>
Creator general()
{
    return [](PanelSession& s, std::shared_ptr<Equip> e, const ControlMgr::ParameterList& p, const Selectors&) {
        return std::unique_ptr<EquipComp>(std::make_unique<Panel>(s, std::move(e), p));
    };
}

template <typename Panel>
Creator backgroundOnly()
{
    return [](PanelSession& s, std::shared_ptr<Equip> e, const ControlMgr::ParameterList&, const Selectors&) {
        return std::unique_ptr<EquipComp>(std::make_unique<Panel>(s, std::move(e)));
    };
}

std::vector<TypeEntry> makeTable()
{
    const Creator later; // built by a later release: the placeholder for now
    return {
        { "LYNX_LOOP", backgroundOnly<LYNX_LOOP>() }, { "AA_LOOP", backgroundOnly<AA_LOOP>() },
        { "AA_ORION", backgroundOnly<AA_ORION>() },   { "AA_GAL", backgroundOnly<AA_GAL>() },
        { "SSL_GCOMP", later },   { "SSL_4000", later },    { "SM_C2", later },      { "LG_AR1", later },
        { "API_5500", later },    { "BB_HG2", later },      { "EL_DIST", later },    { "MA_VAMU", later },
        { "PU_EQP1A", later },    { "BM_PEQ", later },      { "UA_1176", general<UA_1176>() },
        { "UA_LA2A", later },     { "WA_EQPWA", later },    { "LTL_SB", later },     { "SSL_FUSION", later },
        { "NEVE_33609N", later }, { "HD_BG2", later },      { "CH_KOMP", later },    { "DA_FET3", later },
        { "DA_COMP2", later },    { "IA_LH95", later },     { "ALT_1567A", later },  { "ALT_RS124", later },
        { "CHAND_LTD2", later },  { "NEVE_1057", later },   { "NEVE_1058", later },  { "NEVE_1064", later },
        { "NEVE_2057", later },   { "PYE_LIM", later },     { "EU_LOOP", backgroundOnly<EU_LOOP>() },
        { "TT_CL1B", later },     { "FR_LOOP", backgroundOnly<FR_LOOP>() },          { "STR_1660", later },
        { "SPL_VIT", later },     { "DBX_165A", later },    { "RND_MBP", later },    { "BRIC_M7", later },
        { "MA_MAPA", later },     { "LOWM_CON", later },    { "MA_VAMSTR", later },  { "ETEC_DK", later },
        { "MAAG_K", later },      { "DANG_BAX", later },    { "LOWM_TRANS", later }, { "GT_GLORY", later },
        { "OVER_3706", later },   { "ELY_ALPHA", later },   { "RND_MBC", later },    { "GYRAF_G24", later },
        { "SSL_BUSPLUS", later }, { "FR_315", later },      { "FA_TMEQ", later },    { "TC_CV", later },
        { "CS_HEDD", later },     { "MY_ADDA", backgroundOnly<MY_ADDA>() },
        { "WAVES_L2", backgroundOnly<WAVES_L2>() },          { "PAC_MICRO", backgroundOnly<PAC_MICRO>() },
        { "MA_VAMU_V9", later },  { "AV_VT737SP", later },  { "DOL_A361", backgroundOnly<DOL_A361>() },
        { "TC_M5000", later },    { "AD_HAM2", later },     { "EAR_825Q", later },   { "GR_MAQ2NV", later },
        { "IC_EE", later },       { "MAS_MEA2", later },    { "MAS_MLA2", later },   { "RND_MBT", later },
        { "RND_SUM", later },     { "ELY_XFILT", later },   { "TEG_CREME", later },  { "TEG_MAG2", later },
        { "RND_NEWT", later },    { "HA_ZULU", later },     { "RND_5254", later },   { "PDL1", later },
        { "MA_ELOPP", later },    { "AS_BCOMP", later },    { "AS_XL305R", later },  { "TELE_M15", later },
        { "RND_542", later },     { "WESA_NG", later },     { "ELY_XMAX", later },   { "UA_2_1176", later },
        { "BM_LIM2", later },     { "AS_ECOMP", later },    { "RND_OPFET", later },  { "LOOP_SA", later },
        { "API_2500P", later },   { "CHAND_CB", later },    { "WA_T805", later },    { "BIN_603M", later },
        { "RND_5057", later },    { "SPL_DES", later },     { "BB_HGQ", later },
        { "SW_COMP", general<SW_COMP>() },                  { "SSL_BCC", general<SSL_BCC>() },
    };
}
} // namespace

const std::vector<TypeEntry>& typeTable()
{
    static const std::vector<TypeEntry> table = makeTable();
    return table;
}

bool isBuilt(const juce::String& typeId)
{
    for (const auto& t : typeTable())
        if (typeId == t.typeId)
            return t.create != nullptr;
    return false;
}

std::unique_ptr<EquipComp> createEquipComp(PanelSession& session, const AudioParameter& parameters,
                                           std::shared_ptr<Equip> equip, const Selectors& selectors)
{
    const auto model = equip != nullptr ? equip->getModel() : juce::String();
    for (const auto& t : typeTable())
    {
        if (model != t.typeId)
            continue;
        const auto& list = parameters.getParameters(equip->getShortName());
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
