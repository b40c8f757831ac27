/*
 * Turns tab-separated text into parameter rows. The parser cuts the text into lines, and each line
 * is split into fields and checked field by field. A line that passes becomes a row; one that
 * fails becomes an error text with its line number, and parsing goes on with the next. The helpers
 * report failure by their return value: false, or a non-empty error text from the row reader. The
 * built-in table takes the same path over the embedded bytes.
 */
#include "ParameterTable.h"

#include <cmath>
#include <string>

namespace pwparams
{
extern const unsigned char parameterTableData[];
extern const std::size_t parameterTableDataSize;

namespace
{

// Empty fields are kept so that columns hold their positions: two tabs in a row give an empty
// field between them, and a trailing tab gives an empty last one.
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;)
    {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// A decimal number as the table writes it: optional '-', digits, optional '.' digits.
bool readNumber(const std::string& text, bool integerOnly, float& out)
{
    size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    const auto digitsStart = i;
    while (i < text.size() && juce::CharacterFunctions::isDigit(text[i]))
        ++i;
    if (i == digitsStart)
        return false;
    if (i < text.size() && text[i] == '.')
    {
        if (integerOnly)
            return false;
        // Stepping past the point first makes "1." fail for want of a fraction digit, as ".5"
        // fails above for want of a leading one.
        const auto fractionStart = ++i;
        while (i < text.size() && juce::CharacterFunctions::isDigit(text[i]))
            ++i;
        if (i == fractionStart)
            return false;
    }
    // Leftover characters refuse the whole field, so "1e3" or a trailing blank is an error and not
    // a shortened number.
    if (i != text.size())
        return false;
    // The framework's reader does not depend on the C locale.
    juce::CharPointer_UTF8 digits(text.c_str());
    out = (float) juce::CharacterFunctions::readDoubleValue(digits);
    // A digit string too large for a float becomes infinite and is refused here.
    return std::isfinite(out);
}

// "text" with \" and \\ escapes.
bool readQuoted(const std::string& field, std::string& out)
{
    if (field.size() < 2 || field.front() != '"' || field.back() != '"')
        return false;
    out.clear();
    for (size_t i = 1; i + 1 < field.size(); ++i)
    {
        auto c = field[i];
        if (c == '\\')
        {
            // The last character is the closing quote, so a backslash right before it has nothing
            // to escape.
            if (i + 2 >= field.size())
                return false;
            c = field[++i];
            if (c != '\\' && c != '"')
                return false;
        }
        else if (c == '"')
        {
            return false;
        }
        out += c;
    }
    return true;
}

bool isKey(const std::string& text)
{
    if (text.empty())
        return false;
    for (auto c : text)
        if (! (juce::CharacterFunctions::isLetterOrDigit(c) || c == '_'))
            return false;
    return true;
}

juce::String readRow(const std::string& line, ParameterRow& row)
{
    auto fields = splitTabs(line);
    // The last tab may be left off when there is no step; the empty field added here keeps
    // fields[7] readable. A stepped row without its step then fails at the number check.
    if (fields.size() == 7)
        fields.emplace_back();
    if (fields.size() != 8)
        return "expected 8 tab-separated fields, found " + juce::String((int) fields.size());

    if (! isKey(fields[0]))
        return "bad list key";
    if (fields[1].empty() || fields[1].find(' ') != std::string::npos)
        return "bad name prefix";
    std::string control;
    if (! readQuoted(fields[2], control) || control.empty())
        return "control must be a non-empty double-quoted text";

    const auto& kind = fields[3];
    if (kind == "int")
        row.kind = ParameterKind::integer;
    else if (kind == "float")
        row.kind = ParameterKind::continuous;
    else if (kind == "step")
        row.kind = ParameterKind::stepped;
    else
        return "unknown kind \"" + juce::String(kind) + "\"";

    // An integer row refuses a decimal point, even "1.0", so its limits need no rounding.
    const bool integer = row.kind == ParameterKind::integer;
    if (! readNumber(fields[4], integer, row.minimum) || ! readNumber(fields[5], integer, row.maximum)
        || ! readNumber(fields[6], integer, row.defaultValue))
        return "bad minimum, maximum or default";
    // The default may sit on either limit: 0 to 10 with 10 passes, 5 to 5 does not.
    if (! (row.minimum < row.maximum) || row.defaultValue < row.minimum || row.defaultValue > row.maximum)
        return "default outside the range, or an empty range";

    row.interval = 0.0f;
    if (row.kind == ParameterKind::stepped)
    {
        if (! readNumber(fields[7], false, row.interval) || row.interval <= 0.0f)
            return "a stepped parameter needs a positive step";
    }
    else if (! fields[7].empty())
    {
        return "only a stepped parameter has a step";
    }

    row.key = juce::String::fromUTF8(fields[0].data(), (int) fields[0].size());
    row.name = juce::String::fromUTF8(fields[1].data(), (int) fields[1].size()) + ": "
             + juce::String::fromUTF8(control.data(), (int) control.size());
    row.identifier = identifierForName(row.name);
    return {};
}
} // namespace

// Names that differ only by a blank against an underscore share one identifier: "A B" and "A_B"
// both give "A_B".
juce::String identifierForName(const juce::String& name)
{
    return name.replaceCharacter(' ', '_');
}

ParsedTable parseParameterTable(const char* text, size_t size)
{
    ParsedTable table;
    size_t start = 0;
    int lineNumber = 0;
    while (start < size)
    {
        size_t end = start;
        while (end < size && text[end] != '\n')
            ++end;
        std::string line(text + start, end - start);
        // A last line without a newline ends at size, and start then passes size and ends the
        // loop.
        start = end + 1;
        ++lineNumber;

        // The carriage return goes before the empty test, so a blank line with a CRLF ending is
        // skipped too.
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;

        ParameterRow row;
        const auto error = readRow(line, row);
        if (error.isEmpty())
            table.rows.push_back(std::move(row));
        else
            table.errors.add("line " + juce::String(lineNumber) + ": " + error);
    }
    return table;
}

const ParsedTable& builtInParameterTable()
{
    static const ParsedTable table = parseParameterTable(reinterpret_cast<const char*>(parameterTableData),
                                                         parameterTableDataSize);
    return table;
}
} // namespace pwparams
