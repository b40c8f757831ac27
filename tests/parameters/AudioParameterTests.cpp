// The built parameter table: shape, names and identifiers, kinds and ranges, look-ups
// and the saved state of a processor that holds it.
#include <algorithm>
#include "AudioParameter.h"
#include "BareProcessor.h"
#include "ParameterTable.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace
{
using pwtest::BareProcessor;

// Opens the protected members to the tests.
struct ExposedParameters : AudioParameter
{
    using AudioParameter::AudioParameter;
    using AudioParameter::parameterLists;
    using AudioParameter::typesWithoutParameters;
};

// Processor, value-tree state (no layout), the table, then the state tree.
struct Rig
{
    // Declaration order matters: the state refers to the processor and the table adds its
    // parameters through the state. Destruction runs the other way round.
    BareProcessor processor;
    juce::AudioProcessorValueTreeState state { processor, nullptr };
    ExposedParameters table { state };

    // The body runs after the table has added its parameters. Assigning a valid tree makes the
    // state append one child per parameter below it; until then there is no tree for values to be
    // written to.
    Rig() { state.state = juce::ValueTree("Patchwell"); }
};

// One row per list. The rows must stand in creation order, because a row's first index is the sum
// of the counts before it: 0, then 18, then 18 + 5 = 23, up to 1887 + 8 = 1895.
struct ListIndexEntry
{
    // The short name under which getParameters finds the list.
    const char* key;
    // What the parameter names begin with, before the colon. It is usually the key, but
    // SSL_BUSPLUS_1 holds names that begin with SSL_BP, so neither can be derived from the other.
    const char* prefix;
    int count;
    int firstHostIndex;
};

// Every list in creation order, as the design's index of lists gives it.
const ListIndexEntry listIndex[] = {
    {"AD_HAM2_1", "AD_HAM2_1", 18, 0},
    {"ALT_1567A_1", "ALT_1567A_1", 5, 18},
    {"ALT_RS124_1", "ALT_RS124_1", 3, 23},
    {"ALT_RS124_2", "ALT_RS124_2", 3, 26},
    {"API_5500_1", "API_5500_1", 22, 29},
    {"AV_VT737SP_1", "AV_VT737SP_1", 26, 51},
    {"BB_HG2_1", "BB_HG2_1", 11, 77},
    {"BRIC_M7_1", "BRIC_M7_1", 23, 88},
    {"CHAND_LTD2_1", "CHAND_LTD2_1", 6, 111},
    {"CHAND_LTD2_2", "CHAND_LTD2_2", 6, 117},
    {"CS_HEDD_1", "CS_HEDD", 3, 123},
    {"DA_COMP2_1", "DA_COMP2_1", 12, 126},
    {"DA_FET3_1", "DA_FET3_1", 15, 138},
    {"DANG_BAX_1", "DANG_BAX_1", 9, 153},
    {"DBX_165A_1", "DBX_165A_1", 7, 162},
    {"EAR_825Q_1", "EAR_825Q_1", 22, 169},
    {"EL_DIST_1", "EL_DIST_1", 9, 191},
    {"EL_DIST_2", "EL_DIST_2", 9, 200},
    {"ELY_ALPHA_1", "ELY_ALPHA_1", 45, 209},
    {"ETEC_DK_1", "ETEC_DK_1", 8, 254},
    {"FA_TMEQ_1", "FA_TMEQ_1", 49, 262},
    {"FR_315_1", "FR_315_1", 41, 311},
    {"GR_MAQ2NV_1", "GR_MAQ2NV_1", 27, 352},
    {"GT_GLORY_1", "GT_GLORY_1", 11, 379},
    {"GYRAF_G24_1", "GYRAF_G24_1", 16, 390},
    {"HD_BG2_1", "HD_BG2_1", 8, 406},
    {"HD_BG2_2", "HD_BG2_2", 8, 414},
    {"IA_LH95_1", "IA_LH95_1", 12, 422},
    {"IC_EE_1", "IC_EE_1", 2, 434},
    {"LOWM_CON_1", "LOWM_CON_1", 13, 436},
    {"LOWM_TRANS_1", "LOWM_TRANS_1", 2, 449},
    {"LTL_SB_1", "LTL_SB_1", 13, 451},
    {"MA_MAPA_1", "MA_MAPA_1", 48, 464},
    {"MA_MAPA_2", "MA_MAPA_2", 48, 512},
    {"MA_VAMSTR_1", "MA_VAMSTR_1", 16, 560},
    {"MA_VAMU_V9_1", "MA_VAMU_V9_1", 16, 576},
    {"MA_VAMU_1", "MA_VAMU_1", 15, 592},
    {"MAAG_K_1", "MAAG_K_1", 21, 607},
    {"MAAG_K_2", "MAAG_K_2", 21, 628},
    {"MAS_MEA2_1", "MAS_MEA2_1", 28, 649},
    {"MAS_MLA2_1", "MAS_MLA2_1", 15, 677},
    {"NEVE_1057_1", "NEVE_1057_1", 7, 692},
    {"NEVE_1057_2", "NEVE_1057_2", 7, 699},
    {"NEVE_1058_1", "NEVE_1058_1", 5, 706},
    {"NEVE_1058_2", "NEVE_1058_2", 5, 711},
    {"NEVE_1064_1", "NEVE_1064_1", 7, 716},
    {"NEVE_1064_2", "NEVE_1064_2", 7, 723},
    {"NEVE_2057_1", "NEVE_2057_1", 5, 730},
    {"NEVE_2057_2", "NEVE_2057_2", 5, 735},
    {"NEVE_33609N_1", "NEVE_33609N", 24, 740},
    {"OVER_3706_1", "OVER_3706_1", 8, 764},
    {"BM_PEQ_1", "BM_PEQ_1", 20, 772},
    {"PU_EQP1A_1", "PU_EQP1A_1", 8, 792},
    {"PU_EQP1A_2", "PU_EQP1A_2", 8, 800},
    {"PYE_LIM_1", "PYE_LIM_1", 9, 808},
    {"RND_MBC_1", "RND_MBC_1", 15, 817},
    {"RND_MBP_1", "RND_MBP_1", 34, 832},
    {"RND_MBP_2", "RND_MBP_2", 34, 866},
    {"RND_MBP_3", "RND_MBP_3", 34, 900},
    {"RND_MBT_1", "RND_MBT_1", 25, 934},
    {"SM_C2_1", "SM_C2_1", 6, 959},
    {"SPL_VIT_1", "SPL_VIT_1", 15, 965},
    {"SSL_BUSPLUS_1", "SSL_BP", 55, 980},
    {"SSL_FUSION_1", "SSL_FUSION_1", 20, 1035},
    {"SSL_GCOMP_1", "SSL_GCOMP_1", 9, 1055},
    {"SSL_4000_1", "SSL_4000_1", 46, 1064},
    {"STR_1660_1", "STR_1660_1", 12, 1110},
    {"TC_CV_1", "TC_CV_1", 16, 1122},
    {"TT_CL1B_1", "TT_CL1B_1", 7, 1138},
    {"UA_1176_1", "UA_1176_1", 12, 1145},
    {"UA_1176_2", "UA_1176_2", 12, 1157},
    {"UA_LA2A_1", "UA_LA2A_1", 5, 1169},
    {"WA_EQPWA_1", "WA_EQPWA_1", 8, 1174},
    {"TC_M5000_1", "TC_M5000_1", 24, 1182},
    {"RND_SUM_1", "RND_SUM_1", 35, 1206},
    {"ELY_XFILT_1", "ELY_XFILT_1", 14, 1241},
    {"TEG_CREME_1", "TEG_CREME_1", 11, 1255},
    {"TEG_MAG2_1", "TEG_MAG2_1", 7, 1266},
    {"RND_NEWT_1", "RND_NEWT_1", 19, 1273},
    {"RND_NEWT_2", "RND_NEWT_2", 19, 1292},
    {"HA_ZULU_1", "HA_ZULU_1", 10, 1311},
    {"RND_5254_1", "RND_5254_1", 20, 1321},
    {"PDL1_1", "PDL1_1", 55, 1341},
    {"RND_SUM_2", "RND_SUM_2", 35, 1396},
    {"RND_MBC_2", "RND_MBC_2", 15, 1431},
    {"MA_ELOPP_1", "MA_ELOPP_1", 10, 1446},
    {"SSL_FUSION_2", "SSL_FUSION_2", 20, 1456},
    {"AS_BCOMP_1", "AS_BCOMP_1", 7, 1476},
    {"TEG_CREME_2", "TEG_CREME_2", 11, 1483},
    {"AS_XL305R_1", "AS_XL305R_1", 16, 1494},
    {"RND_MBT_2", "RND_MBT_2", 25, 1510},
    {"TELE_M15_1", "TELE_M15_1", 4, 1535},
    {"RND_542_2", "RND_542_2", 14, 1539},
    {"WESA_NG_1", "WESA_NG_1", 23, 1553},
    {"ELY_XMAX_1", "ELY_XMAX_1", 14, 1576},
    {"UA_2_1176_1", "UA_2_1176_1", 13, 1590},
    {"UA_LA2A_2", "UA_LA2A_2", 5, 1603},
    {"BM_LIM2_1", "BM_LIM2_1", 33, 1608},
    {"AS_BCOMP_2", "AS_BCOMP_2", 7, 1641},
    {"AS_ECOMP_1", "AS_ECOMP_1", 12, 1648},
    {"RND_OPFET_1", "RND_OPFET_1", 23, 1660},
    {"RND_OPFET_2", "RND_OPFET_2", 23, 1683},
    {"LOOP_SA_1", "LOOP_SA_1", 12, 1706},
    {"API_2500P_1", "API_2500P_1", 16, 1718},
    {"CHAND_CB_1", "CHAND_CB_1", 36, 1734},
    {"WA_T805_1", "WA_T805_1", 8, 1770},
    {"BIN_603M_1", "BIN_603M_1", 10, 1778},
    {"RND_5057_1", "RND_5057_1", 7, 1788},
    {"SPL_DES_1", "SPL_DES_1", 10, 1795},
    {"BB_HGQ_1", "BB_HGQ_1", 70, 1805},
    {"SW_COMP_1", "SW_COMP_1", 12, 1875},
    {"SSL_BCC_1", "SSL_BCC_1", 8, 1887},
};

juce::RangedAudioParameter* at(const Rig& rig, const char* key, int position)
{
    // An unknown key yields an empty list, so a wrong key and a position out of range both end as
    // null. Callers check for that before using the result.
    const auto& list = rig.table.getParameters(key);
    return juce::isPositiveAndBelow(position, (int) list.size()) ? list[(size_t) position] : nullptr;
}

// The parameter id JUCE 7's VST3 wrapper gives a parameter (no legacy ids, the
// Studio One compatible default): the identifier's String hash with the sign bit cleared.
uint32_t vst3ParamId(const juce::String& identifier)
{
    // Clearing the top bit leaves 31 bits, so two identifiers whose hashes differ only there would
    // share an id. Distinct identifiers are therefore not enough, and the ids get their own check
    // for duplicates.
    return static_cast<uint32_t>(identifier.hashCode()) & ~(uint32_t(1) << 31);
}

// An exact comparison is meant: continuous parameters carry the very constant 0.01f as their
// interval, and any other interval, such as 0.1 or 1, counts as stepped.
bool isStepped(const juce::AudioParameterFloat& p) { return p.range.interval != 0.01f; }

juce::RangedAudioParameter* byName(const Rig& rig, const char* name)
{
    // The state looks parameters up by identifier, which is the name with its spaces turned into
    // underscores: "BM_LIM2_1: Output Gain" becomes "BM_LIM2_1:_Output_Gain". An unknown name
    // gives null, which the callers' dynamic_cast passes on.
    return rig.state.getParameter(juce::String(name).replaceCharacter(' ', '_'));
}
} // namespace

TEST(AudioParameterTable, ListsMatchTheIndexInHostOrder)
{
    Rig rig;
    const auto& hostParameters = rig.processor.getParameters();
    // Fatal on purpose: the loops below index this array by the positions from the index of lists.
    ASSERT_EQ(hostParameters.size(), 1895);
    ASSERT_TRUE(pwparams::builtInParameterTable().errors.isEmpty())
        << pwparams::builtInParameterTable().errors.joinIntoString("\n");

    std::set<juce::String> indexKeys;
    int expectedFirst = 0;
    for (const auto& entry : listIndex)
    {
        SCOPED_TRACE(entry.key);
        indexKeys.insert(entry.key);
        // The index itself is contiguous: each list begins where the previous ended.
        EXPECT_EQ(entry.firstHostIndex, expectedFirst);
        // Continues from the row's own figures, so a slip in one row is reported beside it and
        // does not spread to the whole rest of the index.
        expectedFirst = entry.firstHostIndex + entry.count;

        const auto& list = rig.table.getParameters(entry.key);
        // The count must match before positions are compared, otherwise the loop would run into
        // the host indices of the next list.
        ASSERT_EQ((int) list.size(), entry.count);
        const juce::String prefix = juce::String(entry.prefix) + ": ";
        for (int position = 0; position < (int) list.size(); ++position)
        {
            auto* parameter = list[(size_t) position];
            ASSERT_NE(parameter, nullptr) << position;
            // One parameter is reached in three ways: by its position in the list, by its host
            // index and by its identifier in the state. All three have to lead to the same object,
            // since a host automates by index or id while panels use the lists.
            EXPECT_EQ(parameter->getParameterIndex(), entry.firstHostIndex + position);
            EXPECT_EQ(hostParameters[entry.firstHostIndex + position], parameter);
            EXPECT_TRUE(parameter->getName(1000).startsWith(prefix)) << parameter->getName(1000);
            EXPECT_EQ(rig.state.getParameter(parameter->paramID), parameter);
        }
    }
    EXPECT_EQ(expectedFirst, 1895);

    std::set<juce::String> mapKeys;
    // The loop above would not notice a list that the index lacks. Comparing the two sets of keys
    // covers that direction too.
    for (const auto& [key, list] : rig.table.parameterLists)
        mapKeys.insert(key);
    EXPECT_EQ(mapKeys, indexKeys);
    EXPECT_EQ(rig.table.parameterLists.size(), 112u);

    EXPECT_EQ(hostParameters.getFirst()->getName(1000), "AD_HAM2_1: In/Out L");
    EXPECT_EQ(hostParameters.getLast()->getName(1000), "SSL_BCC_1: Compressor In");
}

TEST(AudioParameterTable, NamesAndIdentifiersAreDistinctAndFitHosts)
{
    Rig rig;
    // insert().second is false when the value is already there, so filling a set doubles as the
    // check for duplicates.
    std::set<juce::String> names, foldedNames, identifiers, foldedIdentifiers, truncated;
    std::set<uint32_t> vstIds;
    for (auto* p : rig.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(parameter, nullptr);
        // The argument is the longest name wanted. 1000 is far above the length of these names, so
        // nothing is cut off.
        const auto name = parameter->getName(1000);
        const auto& identifier = parameter->paramID;
        SCOPED_TRACE(name);

        // One character replaces one character, so name and identifier have the same length and
        // the limit of 31 below binds the name as well.
        EXPECT_EQ(identifier, name.replaceCharacter(' ', '_'));
        EXPECT_FALSE(identifier.containsChar(' '));
        EXPECT_TRUE(name.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _:/->.&()+#'"))
            << "non-ASCII or unexpected character";
        // Some hosts keep only 31 characters of a parameter identifier.
        EXPECT_LE(identifier.length(), 31);

        EXPECT_TRUE(names.insert(name).second) << "duplicate name";
        EXPECT_TRUE(foldedNames.insert(name.toLowerCase()).second) << "name differs only in case";
        EXPECT_TRUE(identifiers.insert(identifier).second) << "duplicate identifier";
        // Folding the case catches pairs such as "Mix" and "mix", which are distinct here but
        // would clash wherever identifiers are compared without regard to case.
        EXPECT_TRUE(foldedIdentifiers.insert(identifier.toLowerCase()).second) << "identifier differs only in case";
        EXPECT_TRUE(truncated.insert(identifier.substring(0, 31)).second) << "identifier not unique in 31 characters";

        const auto vstId = vst3ParamId(identifier);
        EXPECT_TRUE(vstIds.insert(vstId).second) << "VST3 parameter id collision: " << vstId;
        // Ids the VST3 wrapper keeps for itself: program, bypass and the MIDI CC block.
        EXPECT_NE(vstId, 0x70727374u);
        EXPECT_NE(vstId, 0x62797073u);
        // The block holds 16 x 130 = 2080 ids, from 0x6d636d00 up to and including 0x6d63751f.
        EXPECT_FALSE(vstId >= 0x6d636d00u && vstId < 0x6d636d00u + 16u * 130u);

        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(p);
        ASSERT_NE(withId, nullptr);
        // JUCE's Audio Unit wrapper sorts parameters by this hint before anything else, so a
        // parameter with a different hint would change place there.
        EXPECT_EQ(withId->getVersionHint(), 525069);
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_TRUE(parameter->getLabel().isEmpty());
    }
}

TEST(AudioParameterTable, KindsAndRangesComeInTheStatedNumbers)
{
    Rig rig;
    int ints = 0, continuous = 0, stepped = 0, unitRange = 0, otherRange = 0;
    for (auto* p : rig.processor.getParameters())
    {
        if (auto* i = dynamic_cast<juce::AudioParameterInt*>(p))
        {
            ++ints;
            const auto range = i->getRange();
            // Range<int> gives the distance between its ends, so the number of values is one more:
            // 3..600 has length 597 and 598 steps.
            EXPECT_EQ(p->getNumSteps(), range.getLength() + 1) << i->getName(100);
        }
        else if (auto* f = dynamic_cast<juce::AudioParameterFloat*>(p))
        {
            // A skew of 1 keeps the mapping linear, which the default values worked out in
            // FloatsSnapToTheirInterval depend on.
            EXPECT_EQ(f->range.skew, 1.0f);
            if (isStepped(*f))
            {
                ++stepped;
                // Stepped floats belong to one list, and a parameter elsewhere with an interval
                // other than 0.01 fails here by name.
                EXPECT_TRUE(f->paramID.startsWith("BM_LIM2_1:_")) << f->paramID;
            }
            else
            {
                ++continuous;
                if (f->range.start == 0.0f && f->range.end == 1.0f)
                    ++unitRange;
                else
                    ++otherRange;
            }
        }
        else
        {
            ADD_FAILURE() << "unexpected parameter class: " << p->getName(100);
        }
    }
    // The totals tie together: 1119 + 769 + 7 = 1895 parameters, and 766 + 3 = 769 continuous
    // ones.
    EXPECT_EQ(ints, 1119);
    EXPECT_EQ(continuous, 769);
    EXPECT_EQ(stepped, 7);
    EXPECT_EQ(unitRange, 766);
    EXPECT_EQ(otherRange, 3);
}

TEST(AudioParameterTable, NamesAndIdentifiersKeepEveryCharacter)
{
    struct Case
    {
        const char* key;
        int position;
        const char* name;
        const char* identifier;
    };
    // Names are kept to the letter, trailing blanks and spelling included. The four blanks after
    // "Wet Mix" become four underscores, and since look-ups and saved states go by the identifier,
    // tidying a name would cut its link to them.
    const Case cases[] = {
        { "AD_HAM2_1", 0, "AD_HAM2_1: In/Out L", "AD_HAM2_1:_In/Out_L" },
        { "BRIC_M7_1", 16, "BRIC_M7_1: Wet Mix    ", "BRIC_M7_1:_Wet_Mix____" },
        { "BRIC_M7_1", 17, "BRIC_M7_1: Dry Mix    ", "BRIC_M7_1:_Dry_Mix____" },
        { "AV_VT737SP_1", 4, "AV_VT737SP_1: EQ->Comp", "AV_VT737SP_1:_EQ->Comp" },
        { "SPL_DES_1", 0, "SPL_DES_1: Hi-S L", "SPL_DES_1:_Hi-S_L" },
        // Lists filed under the short name whose names carry a shorter prefix.
        { "SSL_BUSPLUS_1", 0, "SSL_BP: Low THD L", "SSL_BP:_Low_THD_L" },
        { "SSL_BUSPLUS_1", 1, "SSL_BP: Threshhold L", "SSL_BP:_Threshhold_L" },
        { "SSL_BUSPLUS_1", 49, "SSL_BP: Threshhold R", "SSL_BP:_Threshhold_R" },
        { "CS_HEDD_1", 0, "CS_HEDD: Triode", "CS_HEDD:_Triode" },
        { "NEVE_33609N_1", 4, "NEVE_33609N: Limit On L", "NEVE_33609N:_Limit_On_L" },
        { "SSL_BCC_1", 7, "SSL_BCC_1: Compressor In", "SSL_BCC_1:_Compressor_In" },
    };

    Rig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* parameter = at(rig, c.key, c.position);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getName(1000), c.name);
        EXPECT_EQ(parameter->paramID, c.identifier);
        // The identifier must lead back to the same object, not merely to one with an equal name.
        EXPECT_EQ(rig.state.getParameter(c.identifier), parameter);
    }
    // A trimmed identifier must not find the padded parameter.
    EXPECT_EQ(rig.state.getParameter("BRIC_M7_1:_Wet_Mix"), nullptr);
}

TEST(AudioParameterTable, IntegersHoldWholeValuesOfTheirRange)
{
    struct Case
    {
        const char* name;
        int minimum, maximum, defaultValue;
    };
    const Case cases[] = {
        { "AD_HAM2_1: High Cut L", 0, 1, 1 },
        { "AD_HAM2_1: Low Freq L", 0, 11, 0 },
        { "BRIC_M7_1: Wet Mix    ", 0, 67, 67 },
        { "TC_M5000_1: Decay", 3, 600, 42 },
        { "TC_M5000_1: Hi Cut", 14, 30, 14 },
        { "TC_M5000_1: Factory Preset", 1, 319, 1 },
        { "BM_LIM2_1: Release", 1, 2000, 100 },
        { "SSL_BCC_1: Compressor In", 0, 1, 1 },
    };

    Rig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* p = dynamic_cast<juce::AudioParameterInt*>(byName(rig, c.name));
        ASSERT_NE(p, nullptr);
        // AudioParameterInt keeps getValue and getDefaultValue private, but they are public in the
        // base class. The reference gives the view a host has.
        juce::AudioProcessorParameter& host = *p;
        EXPECT_EQ(p->getRange().getStart(), c.minimum);
        EXPECT_EQ(p->getRange().getEnd(), c.maximum);
        EXPECT_EQ(p->get(), c.defaultValue);
        // The host's default is the distance from the minimum over the length of the range. For
        // "TC_M5000_1: Decay" that is (42 - 3) / (600 - 3), about 0.065.
        EXPECT_FLOAT_EQ(host.getDefaultValue(), float(c.defaultValue - c.minimum) / float(c.maximum - c.minimum));

        for (float normalised : { 0.0f, 1.0f, 0.37f, 0.999f })
        {
            p->setValueNotifyingHost(normalised);
            // The value is rounded to the nearest whole number, not cut. For the range 3..600,
            // 0.37 gives 3 + 220.89 = 223.89, which is held as 224.
            EXPECT_EQ(p->get(), juce::roundToInt(float(c.minimum) + normalised * float(c.maximum - c.minimum)))
                << normalised;
            // What the host reads back has to map onto the whole number that is held, so display
            // and automation cannot drift from the real value.
            EXPECT_EQ(float(p->get()), p->convertFrom0to1(host.getValue()));
        }
    }
}

TEST(AudioParameterTable, FloatsSnapToTheirInterval)
{
    struct Case
    {
        const char* name;
        float minimum, maximum, defaultValue, interval;
        float sentValue;     // a plain value a panel or host might ask for
        float expectedValue; // what the parameter holds afterwards
    };
    // Values snap to steps counted from the minimum, not from zero. With a minimum of 0.1 and
    // steps of 0.1, 2.26 lies 21.6 steps up, goes to step 22 and becomes 2.3. With a minimum of
    // -8, -7.96 lies 0.4 steps up and falls back to -8. Values outside the range end at its nearer
    // limit, such as 9 at 8.
    const Case cases[] = {
        // continuous: the framework's 0.01 interval, defaults taken as single precision
        { "AD_HAM2_1: Low Gain L", 0, 1, 0.5f, 0.01f, 0.123f, 0.12f },
        { "ALT_1567A_1: Mix 1", 0, 1, 0.2f, 0.01f, 0.996f, 1.0f },
        { "ALT_RS124_1: Attack/Release", 0, 9, 0, 0.01f, 4.444f, 4.44f },
        { "MAS_MEA2_1: Low Mid Gain L", 0, 20, 10, 0.01f, 19.999f, 20.0f },
        { "SPL_DES_1: Hi-S L", 0, 1, 0.5f, 0.01f, -3.0f, 0.0f },
        // stepped, some with negative or fractional starts
        { "BM_LIM2_1: Output Gain", -10, 12, 0, 0.1f, -3.14f, -3.1f },
        { "BM_LIM2_1: Width", -8, 8, 0, 0.1f, -7.96f, -8.0f },
        { "BM_LIM2_1: Clipper Trim", -8, 8, 0, 0.1f, 9.0f, 8.0f },
        { "BM_LIM2_1: Attack", 0.1f, 250, 10, 0.1f, 0.0f, 0.1f },
        { "BM_LIM2_1: GR Range Value", 0.1f, 10, 5, 0.1f, 2.26f, 2.3f },
        { "BM_LIM2_1: HPF Freq", 0, 18, 4, 1, 6.6f, 7.0f },
    };

    Rig rig;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(byName(rig, c.name));
        ASSERT_NE(p, nullptr);
        juce::AudioProcessorParameter& host = *p;
        EXPECT_EQ(p->range.start, c.minimum);
        EXPECT_EQ(p->range.end, c.maximum);
        // Compared with a small tolerance, unlike the limits and the default, which must match to
        // the bit.
        EXPECT_FLOAT_EQ(p->range.interval, c.interval);
        EXPECT_EQ(p->get(), c.defaultValue);
        EXPECT_FLOAT_EQ(host.getDefaultValue(), (c.defaultValue - c.minimum) / (c.maximum - c.minimum));

        // The normalised value a host sets is clamped and snapped to a legal value.
        p->setValueNotifyingHost(p->convertTo0to1(c.sentValue));
        EXPECT_NEAR(p->get(), c.expectedValue, 1e-4f);
        // Counts the steps from the minimum. A legal value gives a whole number apart from float
        // rounding, which the tolerance of 1e-3 absorbs.
        const auto steps = (p->get() - c.minimum) / c.interval;
        EXPECT_NEAR(steps, std::round(steps), 1e-3f);
    }

    // 0..9 with the 0.01 interval has 901 legal values, 0..1 has 101.
    auto* nine = dynamic_cast<juce::AudioParameterFloat*>(byName(rig, "ALT_RS124_1: Attack/Release"));
    auto* unit = dynamic_cast<juce::AudioParameterFloat*>(byName(rig, "AD_HAM2_1: Low Gain L"));
    ASSERT_TRUE(nine != nullptr && unit != nullptr);
    // Values are kept as whole hundredths, 4.44 as 444, so tiny float differences do not count one
    // legal value twice.
    std::set<int> nineValues, unitValues;
    // The sweep is much finer than the interval: 9 / 20000 = 0.00045 per step on the wider range,
    // about 22 samples for each 0.01, so no legal value is skipped.
    for (int i = 0; i <= 20000; ++i)
    {
        const float normalised = float(i) / 20000.0f;
        nineValues.insert(juce::roundToInt(nine->convertFrom0to1(normalised) * 100.0f));
        unitValues.insert(juce::roundToInt(unit->convertFrom0to1(normalised) * 100.0f));
    }
    // Both ends are legal values, hence 9 / 0.01 + 1 = 901.
    EXPECT_EQ(nineValues.size(), 901u);
    EXPECT_EQ(unitValues.size(), 101u);
}

TEST(AudioParameterLookup, FindsListsByExactShortNameOnly)
{
    Rig rig;
    // Taken before the look-ups, because a look-up that inserted missing keys would make the map
    // grow.
    const auto mapSize = rig.table.parameterLists.size();

    const auto& first = rig.table.getParameters("AD_HAM2_1");
    // The key is built at run time, so the match must go by its characters. Equal addresses show
    // that a reference to the stored list comes back and not a copy.
    EXPECT_EQ(&first, &rig.table.getParameters(juce::String("AD_HAM2_") + "1"));
    // Fatal, so that element 0 on the next line is known to exist.
    ASSERT_EQ(rig.table.getParameters("UA_1176_2").size(), 12u);
    EXPECT_EQ(rig.table.getParameters("UA_1176_2")[0]->getParameterIndex(), 1157);

    const auto& miss = rig.table.getParameters("AA_GAL");
    EXPECT_TRUE(miss.empty());
    // Near misses: the unit without its number, a name prefix used as a key, another case, a blank
    // at either end and the empty text. None of them may be trimmed or folded into a match.
    for (const char* unknown : { "SSL_BUSPLUS", "SSL_BP", "ad_ham2_1", "UA_1176_2 ", " UA_1176_2", "", "CS_HEDD",
                                 "LG_AR1_1", "CH_KOMP_1" })
    {
        SCOPED_TRACE(unknown);
        const auto& list = rig.table.getParameters(unknown);
        EXPECT_TRUE(list.empty());
        // The same address each time: a miss hands out one shared empty list, so the reference
        // stays valid without anything being created for the unknown name.
        EXPECT_EQ(&list, &miss);
    }
    EXPECT_EQ(rig.table.parameterLists.size(), mapSize) << "a look-up added a key";

    // Every instance shares the one empty list.
    Rig other;
    EXPECT_EQ(&other.table.getParameters("nothing"), &miss);
    // Filled lists belong to their own table, since their parameters belong to that table's
    // processor.
    EXPECT_NE(&other.table.getParameters("AD_HAM2_1"), &first);
}

TEST(AudioParameterLookup, TypesWithoutParametersAreTheTenKnownOnes)
{
    Rig rig;
    const std::set<juce::String> expected { "AA_GAL",  "AA_LOOP",   "AA_ORION",  "DOL_A361", "EU_LOOP",
                                            "FR_LOOP", "LYNX_LOOP", "MY_ADDA", "PAC_MICRO", "WAVES_L2" };
    // Copied into an ordered set, so the comparison does not depend on the order in which the
    // table keeps the names.
    const std::set<juce::String> actual(rig.table.typesWithoutParameters.begin(),
                                        rig.table.typesWithoutParameters.end());
    EXPECT_EQ(actual, expected);
    for (const auto& type : expected)
        EXPECT_TRUE(rig.table.getParameters(type).empty()) << type;
    // An empty list does not put a type in this set. LG_AR1 and CH_KOMP also find nothing when
    // looked up with a number, yet they are not among the ten. The set holds bare types, so the
    // form with "_1" is absent as well.
    for (const char* type : { "LG_AR1", "CH_KOMP", "aa_gal", "AA_GAL_1" })
        EXPECT_EQ(rig.table.typesWithoutParameters.count(type), 0u) << type;
}

TEST(AudioParameterLookup, ConcurrentReadersSeeTheSameLists)
{
    Rig rig;
    // The address is taken before the threads start. They compare against it, so a list that moved
    // or was rebuilt during the reads would be noticed.
    const auto* expected = &rig.table.getParameters("BB_HGQ_1");
    // The threads only count mismatches. The expectation is checked on the test's own thread,
    // after the joins.
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            // Each thread uses its own block of 10000 numbers and fills 2000 of it, thread 1 for
            // example 10000 to 11999, so the 8000 missing names are all different.
            for (int i = 0; i < 2000; ++i)
            {
                if (&rig.table.getParameters("BB_HGQ_1") != expected)
                    ++wrong;
                // Misses under fresh names, as a server reply with new units would cause.
                if (! rig.table.getParameters("NEW_UNIT_" + juce::String(t * 10000 + i)).empty())
                    ++wrong;
            }
        });
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8000 misses later the map has its old size. An insertion on a miss would show here, and
    // would also be a data race between the readers.
    EXPECT_EQ(rig.table.parameterLists.size(), 112u);
}

TEST(AudioParameterConstruction, MadeOffTheMessageThreadTheStateStillFlushesToItsTree)
{
    // As in a plug-in: the processor, its state and the table are made on a host thread
    // while the message thread runs the state's timer. The timer is held while the
    // parameters go in; afterwards it must run again, or values never reach the tree.
    std::unique_ptr<Rig> rig;
    // Set after the rig pointer is stored, so the waiting loop ends only once the whole rig has
    // been built.
    std::atomic<bool> made { false };
    std::thread host([&] {
        rig = std::make_unique<Rig>();
        made = true;
    });
    // The message loop runs here while the other thread builds, which lets the state's timer fire
    // in the middle of construction. Waiting on join alone would block the message thread.
    const bool built = pwtest::runLoopUntil([&] { return made.load(); }, 30000);
    // Comes before the fatal check, because a std::thread that is destroyed without being joined
    // ends the program. After it the rig may be used from this thread.
    host.join();
    ASSERT_TRUE(built);
    ASSERT_EQ(rig->processor.getParameters().size(), 1895);

    const juce::String id("BM_LIM2_1:_Output_Gain");
    auto* p = rig->state.getParameter(id);
    ASSERT_NE(p, nullptr);
    p->setValueNotifyingHost(0.25f);
    // Taken back from the parameter, so any snapping is included. For the range -10..12, 0.25
    // gives -10 + 5.5 = -4.5.
    const float expected = p->convertFrom0to1(p->getValue());
    const auto inTree = [&] {
        // The state keeps one child per parameter, found by its "id" property, with the plain
        // value and not the normalised one under "value".
        const auto child = rig->state.state.getChildWithProperty("id", id);
        return child.isValid() && child.hasProperty("value")
               && std::abs((float) child.getProperty("value") - expected) < 1.0e-4f;
    };
    // Nothing writes to the tree directly here. The value arrives when the state's timer fires on
    // the message thread, so the loop has to run until it does.
    EXPECT_TRUE(pwtest::runLoopUntil(inTree, 30000));
}

TEST(AudioParameterConstruction, RefusedParametersAreNotFiled)
{
    // A second table on the same state finds every identifier taken: the state refuses
    // each parameter, and no list may hold a null pointer for it.
    BareProcessor processor;
    // No tree is assigned in this test, since it looks at which parameters are registered and not
    // at their saved values.
    juce::AudioProcessorValueTreeState state(processor, nullptr);
    ExposedParameters first(state);
    ExposedParameters second(state);
    // Still 1895 and not 3790: the refused parameters did not reach the processor.
    EXPECT_EQ(processor.getParameters().size(), 1895);
    for (const auto& [key, list] : second.parameterLists)
        EXPECT_EQ(std::count(list.begin(), list.end(), nullptr), 0) << key;
    // With its parameters refused, the second table's list has no entries, while the first table
    // keeps its own 18.
    EXPECT_TRUE(second.getParameters("AD_HAM2_1").empty());
    EXPECT_EQ(first.getParameters("AD_HAM2_1").size(), 18u);
}

TEST(AudioParameterState, ValuesSurviveASaveAndRestore)
{
    struct Change
    {
        const char* identifier;
        float normalised;
    };
    const Change changes[] = {
        { "AD_HAM2_1:_In/Out_L", 1.0f },
        { "BRIC_M7_1:_Wet_Mix____", 0.0f },
        { "ALT_RS124_1:_Attack/Release", 0.5f },
        { "BM_LIM2_1:_Output_Gain", 0.25f },
        { "TC_M5000_1:_Decay", 0.75f },
        { "SSL_BP:_Threshhold_R", 0.9f },
        { "SSL_BCC_1:_Compressor_In", 0.0f },
    };

    // Declared outside the block, so the text and the expected values outlast the first rig. The
    // restore then cannot lean on anything still alive in it.
    juce::String saved;
    std::vector<float> expected;
    {
        Rig rig;
        for (const auto& c : changes)
        {
            auto* p = rig.state.getParameter(c.identifier);
            ASSERT_NE(p, nullptr) << c.identifier;
            p->setValueNotifyingHost(c.normalised);
            // Read back after setting, because the parameter snaps: 0.75 on 3..600 is 450.75, held
            // as 451, and reads back as 448 / 597, about 0.7504.
            expected.push_back(p->getValue());
        }
        // copyState first writes pending parameter values into the tree, so the save need not wait
        // for the timer.
        auto tree = rig.state.copyState();
        EXPECT_EQ(tree.getType().toString(), "Patchwell");
        auto xml = tree.createXml();
        ASSERT_NE(xml, nullptr);
        saved = xml->toString();
    }
    // The padded identifier survives the text form.
    EXPECT_TRUE(saved.contains("\"BRIC_M7_1:_Wet_Mix____\"")) << saved.substring(0, 400);

    Rig restored;
    auto xml = juce::parseXML(saved);
    ASSERT_NE(xml, nullptr);
    // Swapping the tree also sets the parameters from it, so their values can be read directly
    // afterwards.
    restored.state.replaceState(juce::ValueTree::fromXml(*xml));
    EXPECT_EQ(restored.state.state.getType().toString(), "Patchwell");
    for (size_t i = 0; i < std::size(changes); ++i)
    {
        auto* p = restored.state.getParameter(changes[i].identifier);
        ASSERT_NE(p, nullptr);
        EXPECT_FLOAT_EQ(p->getValue(), expected[i]) << changes[i].identifier;
    }
    // Untouched parameters keep their defaults.
    auto* untouched = restored.state.getParameter("AD_HAM2_1:_High_Cut_L");
    // This identifier is not among the changes, so it shows that restoring leaves other parameters
    // at their defaults.
    EXPECT_FLOAT_EQ(untouched->getValue(), untouched->getDefaultValue());
}

TEST(AudioParameterFlushGate, TheFlushTimerRestsUntilAChangeFromAnyThreadAndTheTreeStillGetsIt)
{
    // Walking 1,895 parameters twice a second was most of an idle instance's CPU: once
    // nothing changes the state's flush timer stops, and a change on another thread (the
    // host's automation, the audio thread) starts it again and reaches the tree.
    Rig rig;
    auto& flush = ParameterFlushGate::flushTimerOf(rig.state);
    // Gives -1 when the child or its value is missing. The values awaited below are -4.5 and 152,
    // so a missing entry cannot pass for one of them.
    const auto valueInTree = [&](const juce::String& id) {
        const auto child = rig.state.state.getChildWithProperty("id", id);
        return child.isValid() && child.hasProperty("value") ? (float) child.getProperty("value") : -1.0f;
    };

    // The timer first has to come to rest on its own. Otherwise the changes below could reach the
    // tree through a timer that was still running, and its restart would go untested.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return ! flush.isTimerRunning(); }, 30000));
    // A starting value had reached the tree before the timer stopped.
    EXPECT_EQ(valueInTree("BM_LIM2_1:_Output_Gain"),
              rig.state.getParameter("BM_LIM2_1:_Output_Gain")->convertFrom0to1(
                  rig.state.getParameter("BM_LIM2_1:_Output_Gain")->getDefaultValue()));

    for (const char* id : { "BM_LIM2_1:_Output_Gain", "TC_M5000_1:_Decay" })
    {
        auto* p = rig.state.getParameter(id);
        ASSERT_NE(p, nullptr) << id;
        // The change is made away from the message thread, as a host's automation would make it.
        // The join ensures it is complete before the value is read back.
        std::thread host([p] { p->setValueNotifyingHost(0.25f); });
        host.join();
        const float expected = p->convertFrom0to1(p->getValue());
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return std::abs(valueInTree(id) - expected) < 1.0e-4f; }, 30000))
            << id << ": " << valueInTree(id) << " in the tree, " << expected << " set";
        // The timer must stop again after the write, which also gives the second identifier a
        // resting timer to start from.
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return ! flush.isTimerRunning(); }, 30000)) << id;
    }

    // A save does not wait for the timer: the copy flushes what changed meanwhile.
    auto* p = rig.state.getParameter("SSL_BCC_1:_Compressor_In");
    ASSERT_NE(p, nullptr);
    p->setValueNotifyingHost(1.0f);
    const auto copy = rig.state.copyState();
    const auto child = copy.getChildWithProperty("id", "SSL_BCC_1:_Compressor_In");
    ASSERT_TRUE(child.isValid());
    // The tree stores the plain value, so the parameter's normalised value is converted before the
    // two are compared.
    EXPECT_FLOAT_EQ((float) child.getProperty("value"), p->convertFrom0to1(p->getValue()));
}
