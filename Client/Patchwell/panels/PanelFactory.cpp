#include "PanelFactory.h"

#include "AudioParameter.h"
#include "BackgroundPanels.h"
#include "Equip.h"
#include "SpritePanels.h"

// The metered panels.
#include "ALT_RS124.h"
#include "AS_BCOMP.h"
#include "AS_XL305R.h"
#include "AV_VT737SP.h"
#include "BB_HG2.h"
#include "BM_PEQ.h"
#include "CHAND_LTD2.h"
#include "CH_KOMP.h"
#include "DA_COMP2.h"
#include "DA_FET3.h"
#include "DBX_165A.h"
#include "ELY_XMAX.h"
#include "EL_DIST.h"
#include "ETEC_DK.h"
#include "GT_GLORY.h"
#include "GYRAF_G24.h"
#include "HD_BG2.h"
#include "LG_AR1.h"
#include "LTL_SB.h"
#include "MAS_MLA2.h"
#include "MA_ELOPP.h"
#include "MA_VAMSTR.h"
#include "MA_VAMU.h"
#include "MA_VAMU_V9.h"
#include "NEVE_33609N.h"
#include "OVER_3706.h"
#include "PYE_LIM.h"
#include "RND_5254.h"
#include "RND_542.h"
#include "RND_MBC.h"
#include "SM_C2.h"
#include "SPL_VIT.h"
#include "SSL_FUSION.h"
#include "SSL_GCOMP.h"
#include "STR_1660.h"
#include "TC_CV.h"
#include "TEG_CREME.h"
#include "TEG_MAG2.h"
#include "TT_CL1B.h"
#include "UA_1176.h"
#include "UA_2_1176.h"
#include "UA_LA2A.h"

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
        { "SSL_GCOMP", general<SSL_GCOMP>() },   { "SSL_4000", later },    { "SM_C2", general<SM_C2>() },      { "LG_AR1", general<LG_AR1>() },
        { "API_5500", later },    { "BB_HG2", general<BB_HG2>() },      { "EL_DIST", general<EL_DIST>() },    { "MA_VAMU", general<MA_VAMU>() },
        { "PU_EQP1A", later },    { "BM_PEQ", general<BM_PEQ>() },      { "UA_1176", general<UA_1176>() },
        { "UA_LA2A", general<UA_LA2A>() },     { "WA_EQPWA", later },    { "LTL_SB", general<LTL_SB>() },     { "SSL_FUSION", general<SSL_FUSION>() },
        { "NEVE_33609N", general<NEVE_33609N>() }, { "HD_BG2", general<HD_BG2>() },      { "CH_KOMP", general<CH_KOMP>() },    { "DA_FET3", general<DA_FET3>() },
        { "DA_COMP2", general<DA_COMP2>() },    { "IA_LH95", later },     { "ALT_1567A", later },  { "ALT_RS124", general<ALT_RS124>() },
        { "CHAND_LTD2", general<CHAND_LTD2>() },  { "NEVE_1057", later },   { "NEVE_1058", later },  { "NEVE_1064", later },
        { "NEVE_2057", later },   { "PYE_LIM", general<PYE_LIM>() },     { "EU_LOOP", backgroundOnly<EU_LOOP>() },
        { "TT_CL1B", general<TT_CL1B>() },     { "FR_LOOP", backgroundOnly<FR_LOOP>() },          { "STR_1660", general<STR_1660>() },
        { "SPL_VIT", general<SPL_VIT>() },     { "DBX_165A", general<DBX_165A>() },    { "RND_MBP", later },    { "BRIC_M7", later },
        { "MA_MAPA", later },     { "LOWM_CON", later },    { "MA_VAMSTR", general<MA_VAMSTR>() },  { "ETEC_DK", general<ETEC_DK>() },
        { "MAAG_K", later },      { "DANG_BAX", later },    { "LOWM_TRANS", later }, { "GT_GLORY", general<GT_GLORY>() },
        { "OVER_3706", general<OVER_3706>() },   { "ELY_ALPHA", later },   { "RND_MBC", general<RND_MBC>() },    { "GYRAF_G24", general<GYRAF_G24>() },
        { "SSL_BUSPLUS", later }, { "FR_315", later },      { "FA_TMEQ", later },    { "TC_CV", general<TC_CV>() },
        { "CS_HEDD", later },     { "MY_ADDA", backgroundOnly<MY_ADDA>() },
        { "WAVES_L2", backgroundOnly<WAVES_L2>() },          { "PAC_MICRO", backgroundOnly<PAC_MICRO>() },
        { "MA_VAMU_V9", general<MA_VAMU_V9>() },  { "AV_VT737SP", general<AV_VT737SP>() },  { "DOL_A361", backgroundOnly<DOL_A361>() },
        { "TC_M5000", later },    { "AD_HAM2", later },     { "EAR_825Q", later },   { "GR_MAQ2NV", later },
        { "IC_EE", later },       { "MAS_MEA2", later },    { "MAS_MLA2", general<MAS_MLA2>() },   { "RND_MBT", later },
        { "RND_SUM", later },     { "ELY_XFILT", later },   { "TEG_CREME", general<TEG_CREME>() },  { "TEG_MAG2", general<TEG_MAG2>() },
        { "RND_NEWT", later },    { "HA_ZULU", later },     { "RND_5254", general<RND_5254>() },   { "PDL1", later },
        { "MA_ELOPP", general<MA_ELOPP>() },    { "AS_BCOMP", general<AS_BCOMP>() },    { "AS_XL305R", general<AS_XL305R>() },  { "TELE_M15", later },
        { "RND_542", general<RND_542>() },     { "WESA_NG", later },     { "ELY_XMAX", general<ELY_XMAX>() },   { "UA_2_1176", general<UA_2_1176>() },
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

namespace
{
// The units of a type without a panel here are marked as needing a newer plug-in when
// the server grants them, so the menus and favourites do not sell them.
const bool panelCheckInstalled = (Equip::setPanelCheck(&isBuilt), true);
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
