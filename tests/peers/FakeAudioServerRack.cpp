// The fake server's full demo rack: one unit of every equipment type id, so each panel
// can be inserted and tried in the standalone program as it is built; the program's
// rack adds a second UA_1176, so that a dual-mono pair can be tried too, and the factory
// presets that offer it.
#include "FakeAudioServer.h"
#include "FakeUnits.h"

#include <map>

namespace pwtest
{
// Ids count from 1 in the order of the table, so a type's place in it is its id: UA_1176 stands
// 15th and gets 15. fullRackChains and the tests spell out such ids, so a type inserted in the
// middle moves the ids after it, and one added at the end still moves the second UA_1176 that
// demoRack appends, now 102.
std::vector<ClientAudio::equip_info> FakeAudioServer::fullRack()
{
    static const char* const types[] = {
        "LYNX_LOOP", "AA_LOOP", "AA_ORION", "AA_GAL", "SSL_GCOMP", "SSL_4000", "SM_C2", "LG_AR1", "API_5500",
        "BB_HG2", "EL_DIST", "MA_VAMU", "PU_EQP1A", "BM_PEQ", "UA_1176", "UA_LA2A", "WA_EQPWA", "LTL_SB",
        "SSL_FUSION", "NEVE_33609N", "HD_BG2", "CH_KOMP", "DA_FET3", "DA_COMP2", "IA_LH95", "ALT_1567A",
        "ALT_RS124", "CHAND_LTD2", "NEVE_1057", "NEVE_1058", "NEVE_1064", "NEVE_2057", "PYE_LIM", "EU_LOOP",
        "TT_CL1B", "FR_LOOP", "STR_1660", "SPL_VIT", "DBX_165A", "RND_MBP", "BRIC_M7", "MA_MAPA", "LOWM_CON",
        "MA_VAMSTR", "ETEC_DK", "MAAG_K", "DANG_BAX", "LOWM_TRANS", "GT_GLORY", "OVER_3706", "ELY_ALPHA",
        "RND_MBC", "GYRAF_G24", "SSL_BUSPLUS", "FR_315", "FA_TMEQ", "TC_CV", "CS_HEDD", "MY_ADDA", "WAVES_L2",
        "PAC_MICRO", "MA_VAMU_V9", "AV_VT737SP", "DOL_A361", "TC_M5000", "AD_HAM2", "EAR_825Q", "GR_MAQ2NV",
        "IC_EE", "MAS_MEA2", "MAS_MLA2", "RND_MBT", "RND_SUM", "ELY_XFILT", "TEG_CREME", "TEG_MAG2", "RND_NEWT",
        "HA_ZULU", "RND_5254", "PDL1", "MA_ELOPP", "AS_BCOMP", "AS_XL305R", "TELE_M15", "RND_542", "WESA_NG",
        "ELY_XMAX", "UA_2_1176", "BM_LIM2", "AS_ECOMP", "RND_OPFET", "LOOP_SA", "API_2500P", "CHAND_CB",
        "WA_T805", "BIN_603M", "RND_5057", "SPL_DES", "BB_HGQ", "SW_COMP", "SSL_BCC",
    };
    // The short name is the key of the unit's parameter list: <TYPE>_1, but RND_542_2
    // for RND_542 (NEVE_33609N_1 and CS_HEDD_1 name their parameters without the "_1").
    auto shortNameOf = [](const juce::String& type) -> juce::String {
        if (type == "RND_542")
            return "RND_542_2";
        return type + "_1";
    };
    // Menu kinds, roughly by what the units do.
    static const std::map<juce::String, const char*> kinds = {
        { "API_5500", "equalizer" },       { "PU_EQP1A", "equalizer" },       { "BM_PEQ", "equalizer" },
        { "WA_EQPWA", "equalizer" },       { "IA_LH95", "equalizer" },        { "ALT_1567A", "equalizer" },
        { "NEVE_1057", "equalizer" },      { "NEVE_1058", "equalizer" },      { "NEVE_1064", "equalizer" },
        { "NEVE_2057", "equalizer" },      { "MAAG_K", "equalizer" },         { "DANG_BAX", "equalizer" },
        { "GYRAF_G24", "equalizer" },      { "FA_TMEQ", "equalizer" },        { "GR_MAQ2NV", "equalizer" },
        { "MAS_MEA2", "equalizer" },       { "ELY_XFILT", "equalizer" },      { "HA_ZULU", "equalizer" },
        { "BB_HGQ", "equalizer" },         { "WA_T805", "equalizer" },        { "TEG_CREME", "equalizer" },
        { "BM_LIM2", "limiter" },          { "WAVES_L2", "limiter" },         { "NEVE_33609N", "compressor/limiter" },
        { "PYE_LIM", "compressor/limiter" }, { "BB_HG2", "saturation" },      { "RND_542", "saturation" },
        { "LOWM_TRANS", "saturation" },    { "CS_HEDD", "saturation" },       { "TELE_M15", "saturation" },
        { "ELY_XMAX", "saturation" },      { "OVER_3706", "saturation" },     { "SPL_DES", "de-esser" },
        { "BRIC_M7", "reverb" },           { "TC_M5000", "reverb" },          { "SSL_4000", "multi_function" },
        { "SSL_FUSION", "multi_function" }, { "SSL_BUSPLUS", "multi_function" }, { "AV_VT737SP", "multi_function" },
        { "RND_MBP", "multi_function" },   { "RND_MBT", "multi_function" },   { "RND_NEWT", "multi_function" },
        { "FR_315", "multi_function" },    { "MA_MAPA", "multi_function" },   { "ELY_ALPHA", "multi_function" },
        { "EAR_825Q", "multi_function" },  { "IC_EE", "multi_function" },     { "TEG_MAG2", "multi_function" },
        { "AD_HAM2", "multi_function" },   { "LYNX_LOOP", "utility" },        { "AA_LOOP", "utility" },
        { "AA_ORION", "utility" },         { "AA_GAL", "utility" },           { "EU_LOOP", "utility" },
        { "FR_LOOP", "utility" },          { "MY_ADDA", "utility" },          { "PAC_MICRO", "utility" },
        { "DOL_A361", "utility" },         { "LOOP_SA", "utility" },          { "RND_SUM", "utility" },
        { "RND_5057", "utility" },         { "PDL1", "utility" },             { "LOWM_CON", "utility" },
        { "WESA_NG", "utility" },
    };

    std::vector<ClientAudio::equip_info> list;
    int id = 1;
    for (const char* type : types)
    {
        ClientAudio::equip_info u;
        u.set_model(type);
        u.set_short_name(shortNameOf(type).toStdString());
        u.set_long_name((juce::String(type).replaceCharacter('_', ' ') + " (#1)").toStdString());
        // A type without an entry in the table above is listed as a compressor; UA_1176 is one of
        // these.
        const auto kind = kinds.find(type);
        u.set_category(kind != kinds.end() ? kind->second : "compressor");
        u.set_converter("Fake AD/DA");
        u.set_format("2ch");
        u.set_equip_id(id);
        u.set_num_channels(2);
        u.set_channel_layout(2);
        // The count comes from the table of types rather than a constant, because MeterSweep sends
        // as many readings as the grant names and the program's test compares each granted unit
        // with metersOfType.
        u.set_num_meters(metersOfType(type));
        u.set_manufacturer("Fake Audio");
        u.set_enabled(true);
        u.set_prod_id(1000 + id);
        // An hour costs hourly_rate plus four quarter_rates: 1.0 + 4 x 0.125 = 1.5 credits, or 40
        // minutes per credit. The price test expects eight of these units to cost 12.0, so a
        // change here needs a change there.
        u.set_hourly_rate(1.0);
        u.set_quarter_rate(0.125);
        list.push_back(u);
        ++id;
    }
    return list;
}

// The full rack's 101 units plus a copy of its UA_1176 at the end. The copy keeps model, rates and
// meters; what must differ is the short name, the long name and the two ids.
std::vector<ClientAudio::equip_info> FakeAudioServer::demoRack()
{
    auto list = fullRack();
    // The loop walks a second, separate rack, because push_back may reallocate the list and would
    // leave a loop over that list with dangling iterators.
    for (const auto& u : fullRack())
    {
        if (u.model() != "UA_1176")
            continue;
        auto second = u;
        // Ids run from 1 to the size without gaps, so size + 1 is the first free one: 101 units
        // give 102, and 1102 as prod_id.
        const int id = (int) list.size() + 1;
        second.set_short_name("UA_1176_2"); // the second parameter list of the type
        second.set_long_name("UA 1176 (#2)");
        second.set_equip_id(id);
        second.set_prod_id(1000 + id);
        list.push_back(second);
    }
    return list;
}

// Pairs units of one model in rack order, the earlier one on the left. With EQ_X at 11, 13 and 14
// the result is { 11, 13 }, and 14 stays in the waiting map without a partner; a fourth EQ_X would
// pair with 14.
std::vector<std::pair<int, int>> FakeAudioServer::dualMonoPairs(const std::vector<ClientAudio::equip_info>& units)
{
    std::vector<std::pair<int, int>> pairs;
    std::map<std::string, int> waiting; // model -> the id of its unit without a partner yet
    for (const auto& u : units)
    {
        const auto w = waiting.find(u.model());
        if (w == waiting.end())
            waiting.emplace(u.model(), u.equip_id());
        else
        {
            // An id listed twice is one unit, which cannot be its own partner; no pair is made
            // then, and the waiting entry goes as well.
            if (w->second != u.equip_id())
                pairs.emplace_back(w->second, u.equip_id());
            waiting.erase(w);
        }
    }
    return pairs;
}

// Builds Top / Server / DualMono / Pair, with empty RackPresets and Equipment elements beside
// them. The server's name must be the one the grant carries, since the test looks the element up
// by it. The parents own their child elements, so the caller holds the whole tree through the
// returned pointer.
std::unique_ptr<juce::XmlElement> FakeAudioServer::factoryPresets(const std::vector<ClientAudio::equip_info>& units,
                                                                  const juce::String& serverName)
{
    auto top = std::make_unique<juce::XmlElement>("Top");
    auto* server = top->createNewChildElement("Server");
    server->setAttribute("name", serverName);
    server->createNewChildElement("RackPresets");
    auto* dual = server->createNewChildElement("DualMono");
    for (const auto& [left, right] : dualMonoPairs(units))
    {
        auto* pair = dual->createNewChildElement("Pair");
        pair->setAttribute("left", left);
        pair->setAttribute("right", right);
    }
    top->createNewChildElement("Equipment");
    return top;
}

std::vector<ClientAudio::chain_info> FakeAudioServer::fullRackChains()
{
    // A ready-made chain of two of the full rack's units (ids in the order above).
    ClientAudio::chain_info c;
    c.set_chain_id(1);
    c.set_name("Demo Mastering Chain");
    c.set_category("Mastering");
    // The same id on the left and on the right puts one two-channel unit across both sides of the
    // row.
    for (int id : { 15, 100 }) // UA_1176, SW_COMP
    {
        auto* row = c.add_rows();
        row->set_left(id);
        row->set_right(id);
    }
    return { c };
}
}
