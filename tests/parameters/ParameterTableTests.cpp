// Reading the parameter table's text form.
#include "ParameterTable.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The length comes from strlen, so the terminating zero is not part of the parsed text and a test
// line must not contain a zero byte.
pwparams::ParsedTable parse(const char* text) { return pwparams::parseParameterTable(text, std::strlen(text)); }
} // namespace

// A row is split at tabs into key, prefix, quoted control, kind, minimum, maximum, default and
// step. The name is prefix, colon, blank and unescaped control; the identifier is that name with
// each blank turned into an underscore and other characters kept, so four trailing blanks become
// four underscores.
TEST(ParameterTableText, ReadsRowsKeepingBlanksAndEscapes)
{
    struct Case
    {
        const char* line;
        const char* key;
        const char* name;
        const char* identifier;
        pwparams::ParameterKind kind;
        // An empty or missing step column is expected as interval 0. The numbers are compared
        // exactly, which is why fractions are written as float literals such as 0.52f.
        float minimum, maximum, defaultValue, interval;
    };
    using K = pwparams::ParameterKind;
    const Case cases[] = {
        { "AD_HAM2_1\tAD_HAM2_1\t\"In/Out L\"\tint\t0\t1\t0\t", "AD_HAM2_1", "AD_HAM2_1: In/Out L",
          "AD_HAM2_1:_In/Out_L", K::integer, 0, 1, 0, 0 },
        // trailing blanks inside the quotes are part of the name
        { "BRIC_M7_1\tBRIC_M7_1\t\"Wet Mix    \"\tint\t0\t67\t67\t", "BRIC_M7_1", "BRIC_M7_1: Wet Mix    ",
          "BRIC_M7_1:_Wet_Mix____", K::integer, 0, 67, 67, 0 },
        // the step column may be missing when empty (an editor trimmed the line)
        { "SSL_BUSPLUS_1\tSSL_BP\t\"Threshhold L\"\tfloat\t0\t1\t0.52", "SSL_BUSPLUS_1", "SSL_BP: Threshhold L",
          "SSL_BP:_Threshhold_L", K::continuous, 0, 1, 0.52f, 0 },
        { "BM_LIM2_1\tBM_LIM2_1\t\"Output Gain\"\tstep\t-10\t12\t0\t0.1\r", "BM_LIM2_1", "BM_LIM2_1: Output Gain",
          "BM_LIM2_1:_Output_Gain", K::stepped, -10, 12, 0, 0.1f },
        { "X_1\tX\t\"say \\\"hi\\\" \\\\ EQ->Comp\"\tint\t-3\t-1\t-2\t", "X_1", "X: say \"hi\" \\ EQ->Comp",
          "X:_say_\"hi\"_\\_EQ->Comp", K::integer, -3, -1, -2, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        const auto table = parse(c.line);
        EXPECT_TRUE(table.errors.isEmpty()) << table.errors.joinIntoString("; ");
        // This has to be an ASSERT, because front() on an empty vector is undefined.
        ASSERT_EQ(table.rows.size(), 1u);
        const auto& row = table.rows.front();
        EXPECT_EQ(row.key, c.key);
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.identifier, c.identifier);
        EXPECT_EQ(row.kind, c.kind);
        EXPECT_EQ(row.minimum, c.minimum);
        EXPECT_EQ(row.maximum, c.maximum);
        EXPECT_EQ(row.defaultValue, c.defaultValue);
        EXPECT_EQ(row.interval, c.interval);
    }
}

// Each bad line is parsed between two good rows, which shows that an error costs one row and that
// parsing goes on after it.
TEST(ParameterTableText, ReportsBadLinesWithTheirNumber)
{
    struct Case
    {
        const char* line;
        const char* why;
    };
    // Seven or eight fields are legal, so the first line fails with six and the second with nine.
    const Case cases[] = {
        { "K_1\tK\t\"A\"\tint\t0\t1", "too few fields" },
        { "K_1\tK\t\"A\"\tint\t0\t1\t0\t\textra", "too many fields" },
        { "K_1\tK\tA\tint\t0\t1\t0\t", "control not quoted" },
        { "K_1\tK\t\"A\tint\t0\t1\t0\t", "control not closed" },
        { "K_1\tK\t\"\"\tint\t0\t1\t0\t", "empty control" },
        { "K_1\tK\t\"a\"b\"\tint\t0\t1\t0\t", "unescaped quote" },
        { "K_1\tK\t\"A\"\tbool\t0\t1\t0\t", "unknown kind" },
        { "K_1\tK\t\"A\"\tint\t0\t1.5\t0\t", "fraction in an int" },
        { "K_1\tK\t\"A\"\tfloat\t0\t1\t1.2\t", "default above the range" },
        { "K_1\tK\t\"A\"\tfloat\t1\t1\t1\t", "empty range" },
        { "K_1\tK\t\"A\"\tfloat\t0\t1\t,5\t", "not a number" },
        { "K_1\tK\t\"A\"\tfloat\t0\t1\t0.\t", "number without fraction digits" },
        { "K_1\tK\t\"A\"\tstep\t0\t1\t0\t", "stepped without a step" },
        { "K_1\tK\t\"A\"\tstep\t0\t1\t0\t-0.1", "negative step" },
        { "K_1\tK\t\"A\"\tint\t0\t1\t0\t1", "step on an int" },
        { "K 1\tK\t\"A\"\tint\t0\t1\t0\t", "blank in the key" },
        { "K_1\t\t\"A\"\tint\t0\t1\t0\t", "empty prefix" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // One good row before and after: the bad line is reported and left out alone.
        const auto text = juce::String("# comment\nG_1\tG\t\"Good\"\tint\t0\t1\t0\t\n") + c.line
                        + "\n\nG_1\tG\t\"Later\"\tint\t0\t1\t0\t\n";
        const auto table = pwparams::parseParameterTable(text.toRawUTF8(), text.getNumBytesAsUTF8());
        ASSERT_EQ(table.errors.size(), 1);
        EXPECT_TRUE(table.errors[0].startsWith("line 3: ")) << table.errors[0];
        ASSERT_EQ(table.rows.size(), 2u);
        EXPECT_EQ(table.rows[0].name, "G: Good");
        EXPECT_EQ(table.rows[1].name, "G: Later");
    }
}

TEST(ParameterTableText, EmbeddedTableReadsCleanly)
{
    const auto& table = pwparams::builtInParameterTable();
    EXPECT_TRUE(table.errors.isEmpty()) << table.errors.joinIntoString("\n");
    // The count is exact and has to be changed together with the embedded table.
    EXPECT_EQ(table.rows.size(), 1895u);
    // Equal addresses show that both calls return the same table object, not a fresh parse.
    EXPECT_EQ(&table, &pwparams::builtInParameterTable());
}
