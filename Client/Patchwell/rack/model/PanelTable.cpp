/*
 * Reads the text rows that describe an equipment panel into a PanelTable and answers questions
 * about the result. parse strips comments, splits each line into tokens and hands them to a
 * Reader, which checks the columns against panelSchema and stores the row; its finish then checks
 * what depends on several rows. Errors gather in one list with file and line, and reading goes on
 * after a bad row. Position expressions are tried here with placeholder numbers and kept as text,
 * to be worked out through evaluate and positionSymbol once sizes are known. parseSet does the
 * same for many tables in one text.
 */
#include "PanelTable.h"

#include <algorithm>
#include <set>

namespace paneltable
{
namespace
{
using T = ColumnType;

// Columns every widget row takes.
std::vector<ColumnSpec> widgetColumns(std::vector<ColumnSpec> own)
{
    // Adding a shared column only when the kind has none of that name lets a kind give it another
    // type or make it required. With two specs of one name, checkColumns would see just the first.
    for (const ColumnSpec& c : { ColumnSpec { "x", T::position, false }, ColumnSpec { "y", T::position, false },
                                 ColumnSpec { "order", T::integer, false }, ColumnSpec { "id", T::text, false },
                                 ColumnSpec { "tooltip", T::text, false }, ColumnSpec { "flags", T::list, false },
                                 ColumnSpec { "page", T::text, false }, ColumnSpec { "group", T::text, false } })
        if (std::none_of(own.begin(), own.end(), [&c](const ColumnSpec& o) { return juce::String(o.name) == c.name; }))
            own.push_back(c); // a frequency row's own group= is its radio group id
    return own;
}

// Builds one entry per row type and kind; the kind is empty where the row type has a single form.
// The third value of a column says whether it is required. The entry's WidgetKind is what
// widgetRow and extraRow copy into the stored row.
std::vector<KindSpec> makeSchema()
{
    // Specs shared by several kinds. Here w and h are optional positions; a kind that needs a
    // plain, required size, such as ledarray, writes its own w and h instead.
    const ColumnSpec sprite { "sprite", T::text, true }, frames { "frames", T::integer, true },
        name { "name", T::text, false }, w { "w", T::position, false }, h { "h", T::position, false },
        colour { "colour", T::colour, false }, textColour { "textcolour", T::colour, false },
        seed { "seed", T::flag, false }, repaint { "repaint", T::text, false }, follow { "follow", T::integer, false }, when { "when", T::text, false };

    // A none control takes its name but not the shared widget columns, so x or tooltip on it is an
    // unknown column. Rows such as panel, size, pair and radio have no entry, because their
    // handlers refuse columns themselves.
    return {
        { "control", "knob", WidgetKind::knob, widgetColumns({ sprite, frames, name, { "label", T::list, false }, { "textbox", T::text, false },
                                             { "boxw", T::position, false }, { "boxh", T::integer, false },
                                             { "suffix", T::text, false }, { "caption", T::text, false },
                                             { "style", T::text, false }, w, h }) },
        { "control", "stepped", WidgetKind::stepped, widgetColumns({ sprite, frames, name }) },
        { "control", "multiswitch", WidgetKind::multiswitch, widgetColumns({ sprite, frames, name }) },
        { "control", "switch", WidgetKind::toggle, widgetColumns({ sprite, name }) },
        { "control", "textbutton", WidgetKind::textButton, widgetColumns({ name, { "text", T::text, false }, w, h, colour, textColour,
                                                   { "oncolour", T::colour, false } }) },
        { "control", "combo", WidgetKind::combo, widgetColumns({ name, { "items", T::list, false }, w, h }) },
        { "control", "numberbox", WidgetKind::numberBox, widgetColumns({ name, w, h }) },
        { "control", "none", WidgetKind::none, { name } },
        { "meter", "indicator", WidgetKind::indicator, widgetColumns({ sprite, frames, { "rule", T::rule, false }, follow, when, seed, repaint }) },
        { "meter", "led", WidgetKind::led, widgetColumns({ sprite, follow, when, { "lit", T::flag, false }, { "opacity", T::number, false },
                                          { "value", T::integer, false }, { "rule", T::rule, false }, repaint }) },
        { "meter", "ledarray", WidgetKind::ledArray, widgetColumns({ { "sprites", T::list, true }, { "w", T::integer, true }, { "h", T::integer, true }, seed, repaint }) },
        { "meter", "bitmap", WidgetKind::bitmap, widgetColumns({ { "layout", T::text, true }, { "w", T::integer, true }, { "h", T::integer, true }, seed, repaint }) },
        { "meter", "fillled", WidgetKind::fillLed, widgetColumns({ { "style", T::text, true }, { "rule", T::rule, false }, seed, repaint }) },
        { "meter", "rgb", WidgetKind::rgb, widgetColumns({ { "w", T::integer, true }, { "h", T::integer, true }, { "rule", T::rule, false }, seed, repaint }) },
        { "stepbutton", "", WidgetKind::stepButton, widgetColumns({ sprite, { "mode", T::text, false }, w, h }) },
        { "freqradio", "", WidgetKind::freqRadio, widgetColumns({ sprite, { "buttons", T::integer, true }, { "group", T::integer, true },
                                           { "spacing", T::integer, false } }) },
        { "urlbutton", "", WidgetKind::urlButton, widgetColumns({ { "setting", T::text, true }, { "unit", T::flag, false }, { "text", T::text, false },
                                           w, h, colour, textColour }) },
        { "layout", "", WidgetKind::none, { { "count", T::integer, true }, { "shape", T::integer, false }, { "segw", T::integer, true },
                          { "segh", T::integer, true }, { "x", T::integer, false }, { "y", T::integer, false },
                          { "step", T::number, true }, { "horizontal", T::flag, false }, { "ascending", T::flag, false },
                          { "off", T::colour, false }, { "on", T::list, true } } },
        { "style", "", WidgetKind::none, { { "shape", T::integer, false }, { "w", T::integer, true }, { "h", T::integer, true },
                         { "colour", T::colour, true } } },
        { "enable", "", WidgetKind::none, { { "by", T::text, true }, { "when", T::text, false }, { "overlay", T::text, false } } },
        { "show", "", WidgetKind::none, { { "by", T::text, true }, { "when", T::text, false } } },
        { "page", "", WidgetKind::none, { { "text", T::text, false }, { "x", T::integer, false }, { "y", T::integer, false },
                        { "w", T::integer, false }, { "h", T::integer, false }, textColour, { "oncolour", T::colour, false } } },
        { "tabs", "", WidgetKind::none, { { "x", T::position, true }, { "y", T::position, true }, w, h,
                        { "depth", T::integer, false }, { "outline", T::integer, false }, { "indent", T::integer, false },
                        { "textcolour", T::colour, false }, { "frontcolour", T::colour, false }, { "face", T::text, false } } },
        { "imagebutton", "", WidgetKind::imageButton, widgetColumns({ sprite, { "mode", T::text, false }, w, h }) },
        { "label", "", WidgetKind::label, widgetColumns({ { "text", T::text, false }, { "size", T::number, false }, colour,
                                       { "justify", T::text, false }, w, h }) },
    };
}

// Splits a row into tokens; "..." keeps blanks, \" and \\ are escapes inside quotes.
bool tokenise(const juce::String& line, juce::StringArray& out, juce::String& error)
{
    juce::String current;
    // any records that a token has begun even if it holds no characters, so "" gives an empty
    // token instead of vanishing. Quotes may open inside a token: text="Low cut" becomes the one
    // token text=Low cut.
    bool inQuotes = false, any = false;
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inQuotes)
        {
            if (c == '\\')
            {
                // Inside quotes a backslash must be followed by a quote, a backslash or n; \n
                // becomes a line break. The extra step of p passes over the second character,
                // which would otherwise be read again and could close the quotes.
                auto next = p + 1;
                if (*next == '"' || *next == '\\' || *next == 'n')
                {
                    current += *next == 'n' ? juce::juce_wchar('\n') : *next;
                    ++p;
                    continue;
                }
                error = "bad escape in quotes";
                return false;
            }
            if (c == '"')
            {
                inQuotes = false;
                continue;
            }
            current += c;
            continue;
        }
        if (c == '"')
        {
            inQuotes = any = true;
            continue;
        }
        if (juce::CharacterFunctions::isWhitespace(c))
        {
            if (any || current.isNotEmpty())
                out.add(current);
            current.clear();
            any = false;
            continue;
        }
        current += c;
        any = true;
    }
    if (inQuotes)
    {
        error = "unclosed quotes";
        return false;
    }
    // The last token has no blank after it to end it, so it is added here.
    if (any || current.isNotEmpty())
        out.add(current);
    return true;
}

// Takes an optional '-' and one to nine digits, so the largest value, 999999999, fits an int.
// "+5", "1.5" and an empty text are refused, and out keeps its value then; expandList and position
// rely on that.
bool readInt(const juce::String& s, int& out)
{
    auto t = s.startsWithChar('-') ? s.substring(1) : s;
    if (t.isEmpty() || ! t.containsOnly("0123456789") || t.length() > 9)
        return false;
    out = s.getIntValue();
    return true;
}

// Takes digits with at most one point, which needs a digit on both sides: "-0.5" and "12" pass,
// ".5", "5." and "1e3" do not. On refusal out is left alone.
bool readNumber(const juce::String& s, double& out)
{
    auto t = s.startsWithChar('-') ? s.substring(1) : s;
    if (t.isEmpty() || ! t.containsOnly("0123456789.") || t.indexOfChar('.') != t.lastIndexOfChar('.')
        || t.startsWithChar('.') || t.endsWithChar('.'))
        return false;
    out = s.getDoubleValue();
    return true;
}

// On refusal out is left alone, so a caller's initial value stands.
bool readFlag(const juce::String& s, bool& out)
{
    if (s == "yes" || s == "no")
    {
        out = s == "yes";
        return true;
    }
    return false;
}

bool readColour(const juce::String& s, juce::uint32& out)
{
    // The alpha digits are part of the form: "0xff60a229" passes, "0x60a229" is too short. The
    // prefix must be a small x, while the digits may be in either case.
    if (! s.startsWith("0x") || s.length() != 10 || ! s.substring(2).containsOnly("0123456789abcdefABCDEF"))
        return false;
    // The 64-bit reading holds colours with the top bit set, which a signed 32-bit number could
    // not.
    out = (juce::uint32) s.substring(2).getHexValue64();
    return true;
}

// "0xff60a229*7|0xffdc2718*8": colours with repeat counts.
bool readColourList(const juce::String& s, std::vector<juce::uint32>& out)
{
    // The example above gives 15 entries, 7 of the first colour and then 8 of the second. Entries
    // are appended to out, so the caller passes an empty list; on failure it may already hold the
    // parts read so far.
    for (const auto& part : juce::StringArray::fromTokens(s, "|", ""))
    {
        int repeat = 1;
        auto c = part;
        if (part.containsChar('*'))
        {
            if (! readInt(part.fromLastOccurrenceOf("*", false, false), repeat) || repeat < 1 || repeat > 64)
                return false;
            c = part.upToLastOccurrenceOf("*", false, false);
        }
        juce::uint32 colour = 0;
        if (! readColour(c, colour))
            return false;
        out.insert(out.end(), (size_t) repeat, colour);
    }
    return ! out.empty();
}

// "RND_MBC/led_green.png*10|RND_MBC/led_red.png*2"
juce::StringArray expandList(const juce::String& s)
{
    juce::StringArray result;
    for (const auto& part : juce::StringArray::fromTokens(s, "|", ""))
    {
        int repeat = 1;
        auto item = part;
        // More lenient than readColourList: if what follows the last '*' is no number, the whole
        // part stays the item's name and repeat stays 1, and a count outside 1 to 64 is clamped
        // instead of refused.
        if (part.containsChar('*') && readInt(part.fromLastOccurrenceOf("*", false, false), repeat))
            item = part.upToLastOccurrenceOf("*", false, false);
        for (int i = 0; i < juce::jlimit(1, 64, repeat); ++i)
            result.add(item);
    }
    return result;
}

// A group or button name: a letter, then letters, digits, '_' or '-' (so it is never
// taken for a control index).
bool isName(const juce::String& s)
{
    // isLetter also takes letters outside ASCII; the list in containsOnly narrows the first
    // character to ASCII as well.
    return s.isNotEmpty() && juce::CharacterFunctions::isLetter(s[0])
           && s.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-");
}

// Accepts a relative path with forward slashes: no leading '/', no backslash, no drive or scheme
// colon. The test for ".." looks at the bare text, so a file name such as "led..png" is refused
// too.
bool safeImagePath(const juce::String& path)
{
    return path.isNotEmpty() && ! path.startsWithChar('/') && ! path.containsChar('\\') && ! path.contains("..")
           && ! path.containsChar(':');
}

// Collects one table. Call row for each non-empty row in file order, then finish once, because
// references between rows can be judged only when they have all been read. It holds references to
// the table and the error list, so both must outlive it. Handlers report through fail, which uses
// the line last set.
class Reader
{
public:
    Reader(const juce::String& fileNameIn, PanelTable& tableIn, juce::StringArray& errorsIn)
        : fileName(fileNameIn), table(tableIn), errors(errorsIn)
    {
    }

    // Expects at least one token, as tokens[0] is read at once; parse skips empty rows. Until a
    // valid panel row has been seen, each other row is reported and dropped.
    void row(int lineNumber, const juce::StringArray& tokens)
    {
        line = lineNumber;
        const auto& type = tokens[0];
        if (! sawPanel && type != "panel")
            return fail("the first row must be \"panel <TYPE>\"");

        // Positional values, then key=value columns.
        juce::StringArray positional;
        std::map<juce::String, juce::String> columns;
        for (int i = 1; i < tokens.size(); ++i)
        {
            // Only the first '=' splits, so a value may contain more of them: text=a=b gives the
            // key text and the value a=b. A token that starts with '=' has no key and counts as
            // positional. Quotes are already gone here, so a quoted "a=b" is a column as well.
            const auto eq = tokens[i].indexOfChar('=');
            if (eq > 0)
            {
                const auto key = tokens[i].substring(0, eq);
                if (columns.count(key) != 0)
                    return fail("column " + key + " given twice");
                columns[key] = tokens[i].substring(eq + 1);
            }
            else
            {
                // Positional values must come first, which catches a blank in an unquoted value:
                // text=Low cut leaves "cut" behind the columns.
                if (! columns.empty())
                    return fail("value \"" + tokens[i] + "\" after the columns");
                positional.add(tokens[i]);
            }
        }

        if (type == "panel")
            return panelRow(positional, columns);
        if (type == "background" || type == "size" || type == "seed" || type == "repaint")
            return settingRow(type, positional, columns);
        if (type == "control" || type == "meter")
            return widgetRow(type, positional, columns);
        if (type == "stepbutton" || type == "urlbutton" || type == "freqradio" || type == "imagebutton")
            return extraRow(type, positional, columns);
        if (type == "label")
            return labelRow(positional, columns);
        if (type == "page")
            return pageRow(positional, columns);
        if (type == "tabs")
            return tabsRow(positional, columns);
        if (type == "layout" || type == "style")
            return drawnRow(type, positional, columns);
        if (type == "pair" || type == "duallist" || type == "radio" || type == "enable" || type == "show")
            return linkRow(type, positional, columns);
        fail("unknown row type \"" + type + "\"");
    }

    void finish()
    {
        if (! sawPanel)
        {
            line = 0;
            return fail("no \"panel <TYPE>\" row");
        }
        checkReferences();
    }

private:
    // Only records the error; it neither throws nor stops the reading, so a caller that must not
    // go on has to return. Being void it fits "return fail(...)", and functions that give a bool
    // write "return fail(...), false". The checks between rows must set line before they call it.
    void fail(const juce::String& reason)
    {
        errors.add(fileName + ":" + juce::String(line) + ": " + reason);
    }

    // Gives nullptr for an unknown pair, which widgetRow reports as an unknown kind. Handlers of
    // fixed row types use the result without a test, so those types must keep their entries in
    // makeSchema.
    const KindSpec* spec(const juce::String& rowType, const juce::String& kind)
    {
        for (const auto& k : panelSchema())
            if (rowType == k.row && kind == k.kind)
                return &k;
        return nullptr;
    }

    // Checks the columns against the kind's schema: unknown ones, missing required
    // ones, values of the wrong type.
    bool checkColumns(const KindSpec& k, const std::map<juce::String, juce::String>& columns)
    {
        // The result is gathered instead of returned at the first fault, so one run reports each
        // bad or missing column of the row. Unknown columns are reported in the map's key order,
        // not in the order written.
        bool ok = true;
        const juce::String what = juce::String(k.row) + (juce::String(k.kind).isNotEmpty() ? " " + juce::String(k.kind) : "");
        for (const auto& [key, value] : columns)
        {
            // The key is captured under a new name because a C++17 lambda cannot capture a
            // structured binding directly.
            const auto found = std::find_if(k.columns.begin(), k.columns.end(),
                                            [&name = key](const ColumnSpec& c) { return name == c.name; });
            if (found == k.columns.end())
            {
                fail("unknown column \"" + key + "\" for " + what);
                ok = false;
                continue;
            }
            // The variables below are scratch space: the values are parsed only to see whether
            // they are well formed. The handlers read them again afterwards and can then ignore
            // the result of the parse.
            bool good = true;
            int i = 0;
            double d = 0;
            bool b = false;
            juce::uint32 c = 0;
            meterrules::Rule r;
            juce::String why;
            switch (found->type)
            {
                case T::integer: good = readInt(value, i); break;
                // A position may be a number or an expression. Here each name counts as 1, so this
                // tests the syntax alone; whether a name exists is settled by checkPosition, when
                // the earlier rows are known.
                case T::position: good = readInt(value, i) || evaluate(value, [](const juce::String&) { return 1; }).has_value(); break;
                case T::number: good = readNumber(value, d); break;
                case T::flag: good = readFlag(value, b); break;
                case T::colour: good = readColour(value, c); break;
                case T::rule:
                    good = meterrules::parse(value, r, why);
                    break;
                case T::text:
                case T::list: good = true; break;
            }
            if (! good)
            {
                fail("bad value for " + key + ": \"" + value + "\"" + (why.isNotEmpty() ? " (" + why + ")" : ""));
                ok = false;
            }
        }
        for (const auto& c : k.columns)
            if (c.required && columns.count(c.name) == 0)
            {
                fail("missing column \"" + juce::String(c.name) + "\" for " + what);
                ok = false;
            }
        return ok;
    }

    // The fallback stands for a missing column. Malformed text does not reach this point, as
    // checkColumns has already refused it.
    static int integer(const std::map<juce::String, juce::String>& c, const char* key, int fallback)
    {
        const auto it = c.find(key);
        return it != c.end() ? it->second.getIntValue() : fallback;
    }

    // A position column: its number, or 0 and the expression in expression.
    static int position(const std::map<juce::String, juce::String>& c, const char* key, juce::String& expression)
    {
        // w=40 returns 40 and leaves the expression empty, w=W/2 returns 0 and stores "W/2", and a
        // missing column returns 0 with no expression. Callers tell the cases apart by the
        // expression and by count.
        const auto it = c.find(key);
        int value = 0;
        if (it == c.end() || readInt(it->second, value))
            return value;
        expression = it->second.removeCharacters(" ");
        return 0;
    }

    // True while a size is still an expression. Its number is 0 until then, so the minimum size
    // checks must leave such a row out.
    static bool computedSize(const WidgetRow& w) { return w.widthAt.isNotEmpty() || w.heightAt.isNotEmpty(); }

    // A missing column and an empty one both give an empty string; where the difference matters,
    // callers ask count.
    static juce::String text(const std::map<juce::String, juce::String>& c, const char* key)
    {
        const auto it = c.find(key);
        return it != c.end() ? it->second : juce::String();
    }

    void panelRow(const juce::StringArray& p, const std::map<juce::String, juce::String>& c)
    {
        if (sawPanel)
            return fail("a second \"panel\" row");
        if (p.size() != 1 || ! c.empty())
            return fail("expected \"panel <TYPE>\"");
        if (! p[0].containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"))
            return fail("a type id has only capitals, digits and '_': " + p[0]);
        // Set only after the row has passed, so a malformed panel row does not open the table to
        // the rows after it.
        sawPanel = true;
        table.type = p[0];
    }

    // These rows set one value of the table and may come again, in which case the later row
    // replaces the earlier one. Only the panel row is limited to one.
    void settingRow(const juce::String& type, const juce::StringArray& p, const std::map<juce::String, juce::String>& c)
    {
        if (! c.empty())
            return fail(type + " takes no columns");
        if (type == "background")
        {
            if (p.size() != 1 || ! safeImagePath(p[0]))
                return fail("expected \"background <path below the image folder>\"");
            table.background = p[0];
        }
        else if (type == "size")
        {
            int w = 0, h = 0;
            if (p.size() != 2 || ! readInt(p[0], w) || ! readInt(p[1], h) || w <= 0 || h <= 0)
                return fail("expected \"size <width> <height>\"");
            table.width = w;
            table.height = h;
        }
        else if (type == "seed")
        {
            if (p.size() != 1 || ! readFlag(p[0], table.seed))
                return fail("expected \"seed yes|no\"");
        }
        else if (p.size() != 1 || (p[0] != "all" && p[0] != "changed"))
            return fail("expected \"repaint all|changed\"");
        else
            table.repaintAll = p[0] == "all";
    }

    // Fills the fields that widget, extra and label rows share. Its errors do not stop the caller,
    // so the row may still be stored, and parse then fails by the error count. The role must be
    // set before the call, because the group column depends on it.
    void commonColumns(WidgetRow& w, const std::map<juce::String, juce::String>& c)
    {
        if (c.count("x") != c.count("y"))
            fail("give both x and y, or neither");
        else if (c.count("x") != 0)
        {
            w.x = position(c, "x", w.xAt);
            w.y = position(c, "y", w.yAt);
        }
        // Left unset when the column is missing, so that addOrder can fall back to the row's own
        // place.
        if (c.count("order") != 0)
            w.order = integer(c, "order", 0);
        w.id = text(c, "id");
        w.tooltip = text(c, "tooltip");
        w.name = text(c, "name");
        w.sprite = text(c, "sprite");
        // Asking for the column instead of a non-empty text refuses an explicit sprite="" too.
        if (c.count("sprite") != 0 && ! safeImagePath(w.sprite))
            fail("bad image path: " + w.sprite);
        // 0 stands for no frames column; a given count must be 1 to 1000, which leaves 0 free for
        // that meaning.
        w.frames = integer(c, "frames", 0);
        if (c.count("frames") != 0 && (w.frames < 1 || w.frames > 1000))
            fail("frames must be 1 to 1000");
        w.width = position(c, "w", w.widthAt);
        w.height = position(c, "h", w.heightAt);
        // Covers a size with an expression in it, for every kind that comes here. Plain numbers
        // pass with one side missing; knobColumns and buttonColumns are stricter and ask for both.
        if ((w.widthAt.isNotEmpty() || w.heightAt.isNotEmpty()) && c.count("w") != c.count("h"))
            fail("give both w and h, or neither");
        w.text = text(c, "text");
        w.setting = text(c, "setting");
        w.page = text(c, "page");
        // A frequency row's group is a number, which extraRow reads into another field; taken as a
        // name here it would fail the test for a leading letter.
        if (w.role != Role::freqRadio)
        {
            w.groupName = text(c, "group");
            if (c.count("group") != 0 && ! isName(w.groupName))
                fail("a group is named by a letter, then letters, digits, '_' or '-': " + w.groupName);
        }
        // Flags are separated by commas, as in flags=hidden,nomouse, and an unknown one is
        // reported while the rest still take effect.
        for (const auto& flag : juce::StringArray::fromTokens(text(c, "flags"), ",", ""))
        {
            if (flag == "hidden")
                w.hidden = true;
            else if (flag == "nomouse")
                w.noMouse = true;
            else if (flag == "disabled")
                w.disabled = true;
            else
                fail("unknown flag \"" + flag + "\"");
        }
        // checkColumns has already accepted the text, so readColour returns true here and the
        // has-flag records that the row gave a colour.
        if (c.count("colour") != 0)
            w.hasColour = readColour(text(c, "colour"), w.colour);
        if (c.count("textcolour") != 0)
            w.hasTextColour = readColour(text(c, "textcolour"), w.textColour);
        if (c.count("seed") != 0)
        {
            bool b = false;
            readFlag(text(c, "seed"), b);
            // Assigned only when the column is present, so a row without it keeps the field's
            // initial value.
            w.seed = b;
        }
        if (c.count("repaint") != 0)
        {
            const auto mode = text(c, "repaint");
            if (mode != "all" && mode != "changed")
                fail("expected repaint=all or repaint=changed");
            w.repaintAll = mode == "all";
        }
    }

    // Reads control and meter rows, such as "control 3 knob sprite=... frames=...". Faults that
    // make the row meaningless return before it is stored; those found by commonColumns are
    // recorded and the reading goes on.
    void widgetRow(const juce::String& type, const juce::StringArray& p, const std::map<juce::String, juce::String>& c)
    {
        int index = 0;
        if (p.size() != 2 || ! readInt(p[0], index))
            return fail("expected \"" + type + " <index> <kind> columns...\"");
        if (type == "control" && index < 0)
            return fail("a control index is 0 or more");
        // Meters may use -1, which controls may not: an LED that follows a control, or is simply
        // lit, reads no meter.
        if (type == "meter" && index < -1)
            return fail("a meter index is -1 (none) or more");
        const auto* k = spec(type, p[1]);
        if (k == nullptr)
            return fail("unknown " + type + " kind \"" + p[1] + "\"");
        if (! checkColumns(*k, c))
            return;

        WidgetRow w;
        w.line = line;
        w.role = type == "control" ? Role::control : Role::meter;
        w.kind = p[1];
        w.widgetKind = k->widget;
        w.index = index;
        commonColumns(w, c);
        // Only control rows can carry this column, as panelSchema adds it to them alone. "batched"
        // is accepted without an assignment and so means the same as leaving the column out.
        if (c.count("send") != 0)
        {
            const auto road = text(c, "send");
            if (road == "direct")
                w.road = Road::direct;
            else if (road == "midi")
                w.road = Road::midi;
            else if (road != "batched")
                return fail("send is batched, direct or midi");
        }

        if (c.count("label") != 0)
        {
            const auto parts = juce::StringArray::fromTokens(text(c, "label"), "|", "");
            ValueLabel label;
            // The number of parts is tested first, so the reads by place stay inside the list.
            // "-12|12|1" gives a range of -12 to 12 with one decimal; "-12|12|1|0|40|60|15" also
            // places the label at 0, 40 with a size of 60 by 15.
            bool ok = (parts.size() == 3 || parts.size() == 7) && readNumber(parts[0], label.minimum)
                      && readNumber(parts[1], label.maximum) && readInt(parts[2], label.decimals);
            if (ok && parts.size() == 7)
                ok = readInt(parts[3], label.x) && readInt(parts[4], label.y) && readInt(parts[5], label.width)
                     && readInt(parts[6], label.height);
            if (! ok)
                return fail("label is \"min|max|decimals\" or \"min|max|decimals|x|y|w|h\"");
            w.label = label;
        }
        if (c.count("items") != 0)
            w.items = juce::StringArray::fromTokens(text(c, "items"), "|", "");
        if (c.count("sprites") != 0)
        {
            // The limit applies to the expanded list: each item may repeat up to 64 times, but
            // a.png*40|b.png*30 makes 70 LEDs and is refused.
            w.sprites = expandList(text(c, "sprites"));
            for (const auto& s : w.sprites)
                if (! safeImagePath(s))
                    return fail("bad image path: " + s);
            if (w.sprites.size() > 64)
                return fail("an LED row has at most 64 LEDs");
        }
        w.layout = text(c, "layout");
        // On a knob the style column names the way it is dragged and is read by knobColumns.
        // Elsewhere it goes into this field, which for a drawn lamp is the id of a style row.
        if (w.kind != "knob")
            w.style = text(c, "style");
        if (! knobColumns(w, c))
            return;
        if (c.count("oncolour") != 0)
            w.hasOnColour = readColour(text(c, "oncolour"), w.onColour);

        if (w.role == Role::meter)
        {
            // The parse result is dropped because checkColumns has parsed the same text
            // successfully. Without a rule column the widget kind chooses: alpha for a drawn lamp,
            // mask for LED rows and bitmaps, rgb for colour lamps. Indicators and LEDs keep the
            // rule's initial value, which is plain.
            juce::String why;
            if (c.count("rule") != 0)
                meterrules::parse(text(c, "rule"), w.rule, why);
            else if (w.widgetKind == WidgetKind::fillLed)
                w.rule = { meterrules::Kind::alpha, 0 };
            else if (w.widgetKind == WidgetKind::ledArray || w.widgetKind == WidgetKind::bitmap)
                w.rule = { meterrules::Kind::mask, 0 };
            else if (w.widgetKind == WidgetKind::rgb)
                w.rule = { meterrules::Kind::rgb, 0 };
            using meterrules::Kind;
            if (w.widgetKind == WidgetKind::indicator && ! meterrules::givesFrame(w.rule.kind))
                return fail("an indicator takes a frame rule (plain, needle, bits, fbits, ladder, step3, step2, colour3, frame)");
            if (w.widgetKind == WidgetKind::fillLed && w.rule.kind != Kind::alpha)
                return fail("a drawn lamp takes the alpha rule");
            if (w.widgetKind == WidgetKind::rgb && w.rule.kind != Kind::rgb && w.rule.kind != Kind::colour3
                && w.rule.kind != Kind::redfloor)
                return fail("a colour lamp takes a colour rule (rgb, colour3, redfloor)");
            if (c.count("follow") != 0)
            {
                w.follow = integer(c, "follow", -1);
                const auto when = text(c, "when");
                if (when.isNotEmpty() && when != "on" && when != "off")
                    return fail("when is on or off");
                // "on" is the default, so only when=off turns the condition round.
                w.followOn = when != "off";
            }
            else if (c.count("when") != 0)
                return fail("when needs follow");
            // A followed control can light the lamp in one of two ways, by being on or off or by
            // having a given value. Both need follow, and giving both is refused.
            if (c.count("value") != 0)
            {
                if (c.count("follow") == 0)
                    return fail("value needs follow");
                if (c.count("when") != 0)
                    return fail("a lamp is lit by when or by value, not both");
                w.value = integer(c, "value", 0);
            }
            if (c.count("lit") != 0)
                readFlag(text(c, "lit"), w.lit);
            if (c.count("opacity") != 0)
            {
                // The column has been checked as a number, but not its range, so 1.5 gets this far
                // and is refused here.
                double o = 1.0;
                readNumber(text(c, "opacity"), o);
                if (o < 0.0 || o > 1.0)
                    return fail("opacity is 0 to 1");
                w.opacity = (float) o;
            }
            if (w.widgetKind == WidgetKind::led)
            {
                // An LED has one source. With an index of 0 or more it reads a meter and must name
                // a rule; with -1 it may follow a control and must not have a rule. Asking for the
                // rule outright stops the initial plain rule from slipping in unnoticed.
                const bool reads = index >= 0;
                if (reads && c.count("rule") == 0)
                    return fail("an LED reading a meter takes a rule (opacity, step2, bits, plain)");
                if (! reads && c.count("rule") != 0)
                    return fail("an LED rule needs a meter index (0 or more)");
                if (reads && c.count("follow") != 0)
                    return fail("an LED follows a control or reads a meter, not both");
                if (reads && w.rule.kind != Kind::opacity && w.rule.kind != Kind::step2 && w.rule.kind != Kind::bits
                    && w.rule.kind != Kind::plain)
                    return fail("an LED takes the opacity rule or an on-off rule (opacity, step2, bits, plain)");
            }
        }
        // Growing this vector moves its rows, so pointers to them are taken only in finish, after
        // the last one has been added.
        table.widgets.push_back(std::move(w));
    }

    void extraRow(const juce::String& type, const juce::StringArray& p, const std::map<juce::String, juce::String>& c)
    {
        const auto* k = spec(type, "");
        // The single positional value has two meanings: for step buttons and frequency rows it is
        // the index of the control they drive, for URL and image buttons it is their own id.
        const bool drivesControl = type != "urlbutton" && type != "imagebutton";
        if (p.size() != 1)
            return fail("expected \"" + type + (drivesControl ? " <control> columns...\"" : " <id> columns...\""));
        if (! checkColumns(*k, c))
            return;
        WidgetRow w;
        w.line = line;
        w.role = type == "stepbutton"  ? Role::stepButton
                 : type == "freqradio" ? Role::freqRadio
                 : type == "urlbutton" ? Role::urlButton
                                       : Role::imageButton;
        w.kind = type;
        w.widgetKind = k->widget;
        commonColumns(w, c);
        if (drivesControl)
        {
            if (! readInt(p[0], w.index) || w.index < 0)
                return fail("a " + type + " row names the control it drives");
        }
        else
        {
            // The id comes from the row's positional value, which is stored below; an id column
            // would be overwritten without a word, so it is refused.
            if (w.id.isNotEmpty())
                return fail("a " + type + " is named by its row");
            // enable and show rows decide by isName whether by= means a button or a control index.
            // An image button called "5" could not be reached, hence the stricter form for this
            // role.
            if (w.role == Role::imageButton && ! isName(p[0]))
                return fail("an image button's id is a letter, then letters, digits, '_' or '-': " + p[0]);
            w.id = p[0];
            if (c.count("unit") != 0)
                readFlag(text(c, "unit"), w.appendUnit);
        }
        if (! buttonColumns(w, c))
            return;
        // The columns buttons and group are required by the schema, so the fallback 0 serves only
        // spacing.
        if (w.role == Role::freqRadio)
        {
            w.buttons = integer(c, "buttons", 0);
            w.group = integer(c, "group", 0);
            w.spacing = integer(c, "spacing", 0);
            if (w.buttons < 1 || w.buttons > 64)
                return fail("a frequency row has 1 to 64 buttons");
            if (w.group < 1)
                return fail("a frequency row's radio group id is 1 or more (0 is no group)");
        }
        table.widgets.push_back(std::move(w));
    }

    // Layout and style rows hold drawing data under an id; bitmap and fillled meters refer to them
    // by it. They may stand before or after the meters, as checkReferences looks the ids up at the
    // end.
    void drawnRow(const juce::String& type, const juce::StringArray& p, const std::map<juce::String, juce::String>& c)
    {
        if (p.size() != 1)
            return fail("expected \"" + type + " <id> columns...\"");
        if (! checkColumns(*spec(type, ""), c))
            return;
        if (type == "layout")
        {
            SegmentLayout l;
            l.count = integer(c, "count", 1);
            l.shape = integer(c, "shape", 0);
            l.segmentWidth = integer(c, "segw", 1);
            l.segmentHeight = integer(c, "segh", 1);
            l.x = integer(c, "x", 0);
            l.y = integer(c, "y", 0);
            double step = 1.0;
            readNumber(text(c, "step"), step);
            l.step = (float) step;
            // The default is passed as text, so a missing column and a written one take the same
            // path: not horizontal, but ascending.
            readFlag(c.count("horizontal") != 0 ? text(c, "horizontal") : "no", l.horizontal);
            readFlag(c.count("ascending") != 0 ? text(c, "ascending") : "yes", l.ascending);
            if (c.count("off") != 0)
                readColour(text(c, "off"), l.offColour);
            if (l.count < 1 || l.count > 32)
                return fail("a segment layout has 1 to 32 segments");
            // The list must cover the segments but may be longer. With count=12, a list of *10 and
            // *2 fits exactly, while *10 alone is refused.
            if (! readColourList(text(c, "on"), l.onColours) || (int) l.onColours.size() < l.count)
                return fail("on lists a colour per segment (\"0xAARRGGBB*n|...\")");
            // emplace does not replace an entry, so the first definition stays when the second is
            // reported.
            if (! table.layouts.emplace(p[0], l).second)
                return fail("layout " + p[0] + " defined twice");
        }
        else
        {
            LampStyle s;
            s.shape = integer(c, "shape", 0);
            s.width = integer(c, "w", 1);
            s.height = integer(c, "h", 1);
            readColour(text(c, "colour"), s.colour);
            if (! table.styles.emplace(p[0], s).second)
                return fail("style " + p[0] + " defined twice");
        }
    }

    // Reads rows that join controls by index. It checks their form alone, because the controls may
    // be defined further down; whether they exist and are of the right kind is checked in
    // checkReferences.
    void linkRow(const juce::String& type, const juce::StringArray& p, const std::map<juce::String, juce::String>& c)
    {
        std::vector<int> numbers;
        int first = 0;
        if (type == "pair" || type == "duallist")
        {
            if (! c.empty())
                return fail(type + " takes no columns");
            if (p.size() < 2 || (p[0] != "slider" && p[0] != "button"))
                return fail("expected \"" + type + " slider|button <control>...\"");
            // Steps over the word slider or button, so the loop below reads just the indices. A
            // radio row has no such word and starts at 0. With two values demanded above, a dual
            // list has at least one control.
            first = 1;
        }
        else if (type == "radio" && ! c.empty())
            return fail("radio takes no columns");
        else if (type == "enable" || type == "show")
            return conditionRow(type, p, c);

        for (int i = first; i < p.size(); ++i)
        {
            int n = 0;
            if (! readInt(p[i], n) || n < 0)
                return fail("not a control index: " + p[i]);
            numbers.push_back(n);
        }

        if (type == "pair")
        {
            if (numbers.size() != 2)
                return fail("a pair is two controls: left, right");
            // The order matters: the first index becomes the left control and the second the right
            // one. The row's line is kept for errors found later.
            table.pairs.push_back({ line, p[0] == "slider", numbers[0], numbers[1] });
        }
        else if (type == "duallist")
            table.dualLists.push_back({ line, p[0] == "slider", numbers });
        else if (type == "radio")
        {
            if (numbers.size() < 2)
                return fail("a radio group has two or more switches");
            table.radioGroups.push_back({ line, numbers });
        }
    }

    // enable and show rows: a control or a group, enabled or shown while a control or a
    // toggling image button is on or off.
    void conditionRow(const juce::String& type, const juce::StringArray& p, const std::map<juce::String, juce::String>& c)
    {
        if (! checkColumns(*spec(type, ""), c))
            return;
        if (p.size() != 1)
            return fail("expected \"" + type + " <control>|<group> by=<control>|<button id> when=on|off\"");
        EnableRow row;
        row.line = line;
        // The leading letter decides: "enable 5 by=3" targets control 5, while "enable eq by=eqOn"
        // targets the group eq and follows the button eqOn. The field that is not used keeps its
        // initial value, and checkConditions picks the branch by whether the name is empty.
        if (isName(p[0]))
            row.group = p[0];
        else if (! readInt(p[0], row.target) || row.target < 0)
            return fail("not a control index or group name: " + p[0]);
        const auto by = text(c, "by");
        if (isName(by))
            row.byId = by;
        else if (! readInt(by, row.by) || row.by < 0)
            return fail("by names a control index or an image button's id: " + by);
        const auto when = text(c, "when");
        if (when.isNotEmpty() && when != "on" && when != "off")
            return fail("when is on or off");
        // A missing when counts as on.
        row.whenOn = when != "off";
        row.overlay = text(c, "overlay");
        if (c.count("overlay") != 0 && ! safeImagePath(row.overlay))
            return fail("bad image path: " + row.overlay);
        if (row.overlay.isNotEmpty() && row.group.isNotEmpty())
            return fail("an overlay covers one control, not a group");
        (type == "enable" ? table.enables : table.shows).push_back(row);
    }

    // A knob's number box, caption and drag style.
    bool knobColumns(WidgetRow& w, const std::map<juce::String, juce::String>& c)
    {
        // True means nothing stands in the way of the row, so other kinds pass through untouched.
        // False means that the error has already been recorded and the caller just returns.
        if (w.kind != "knob")
            return true;
        w.textBox = text(c, "textbox");
        if (w.textBox.isNotEmpty() && w.textBox != "below" && w.textBox != "above" && w.textBox != "left"
            && w.textBox != "right")
            return fail("textbox is below, above, left or right"), false;
        // These columns describe the number box, so without a textbox they would have no effect;
        // they are refused instead of ignored.
        if (w.textBox.isEmpty() && (c.count("boxw") != 0 || c.count("boxh") != 0 || c.count("suffix") != 0))
            return fail("boxw, boxh and suffix need textbox"), false;
        // Without a boxw column the width is 80. An expression makes position return 0, which
        // would fail the range test below, so 80 holds the place.
        w.boxWidth = c.count("boxw") != 0 ? position(c, "boxw", w.boxWidthAt) : 80;
        if (w.boxWidthAt.isNotEmpty())
            w.boxWidth = 80; // until the knob's frame is known
        w.boxHeight = integer(c, "boxh", 15);
        if (w.boxWidth < 1 || w.boxWidth > 1000 || w.boxHeight < 1 || w.boxHeight > 1000)
            return fail("a number box is 1 to 1000 pixels wide and high"), false;
        if (c.count("w") != c.count("h"))
            return fail("give both w and h, or neither"), false;
        // A size left out is 0 and allowed, while an explicit w=0 is refused; count tells the two
        // apart. A computed size is still 0 here and is let through.
        if (c.count("w") != 0 && ! computedSize(w) && (w.width < 1 || w.height < 1))
            return fail("a knob is at least 1 by 1"), false;
        w.suffix = text(c, "suffix");
        w.caption = text(c, "caption");
        const auto style = text(c, "style");
        // "rotary" and a missing style both leave the field at its initial value.
        if (style == "linear-vertical")
            w.fader = FaderStyle::linearVertical;
        else if (style == "linear-horizontal")
            w.fader = FaderStyle::linearHorizontal;
        else if (style.isNotEmpty() && style != "rotary")
            return fail("a knob's style is rotary, linear-vertical or linear-horizontal"), false;
        return true;
    }

    // Step and image buttons: mode and size.
    bool buttonColumns(WidgetRow& w, const std::map<juce::String, juce::String>& c)
    {
        // extraRow calls this for its other roles too, and they pass unchanged.
        if (w.role != Role::stepButton && w.role != Role::imageButton)
            return true;
        if (c.count("w") != c.count("h"))
            return fail("give both w and h, or neither"), false;
        if (c.count("w") != 0 && ! computedSize(w) && (w.width < 1 || w.height < 1))
            return fail("a button is at least 1 by 1"), false;
        const auto mode = text(c, "mode");
        if (w.role == Role::stepButton)
        {
            // "wrap" and a missing mode leave the step mode as it is, and "momentary" does the
            // same for an image button's toggle flag below. Whether the mode suits the driven
            // control is checked in checkReferences, as that control may come later.
            if (mode == "up")
                w.stepMode = StepMode::up;
            else if (mode == "down")
                w.stepMode = StepMode::down;
            else if (mode.isNotEmpty() && mode != "wrap")
                return fail("a step button's mode is wrap, up or down"), false;
        }
        else if (mode == "toggle")
            w.toggles = true;
        else if (mode.isNotEmpty() && mode != "momentary")
            return fail("an image button's mode is momentary or toggle"), false;
        return true;
    }

    void labelRow(const juce::StringArray& p, const std::map<juce::String, juce::String>& c)
    {
        // A label has no positional value at all; an id, if other rows are to place themselves by
        // it, goes in the id column.
        if (! p.isEmpty())
            return fail("expected \"label text=... columns...\" (an id goes in id=)");
        if (! checkColumns(*spec("label", ""), c))
            return;
        WidgetRow w;
        w.line = line;
        w.role = Role::label;
        w.kind = "label";
        w.widgetKind = WidgetKind::label;
        commonColumns(w, c);
        // The default when size is missing. A given size replaces it and must then lie within 1 to
        // 200.
        double size = 13.0;
        if (c.count("size") != 0)
            readNumber(text(c, "size"), size);
        if (size < 1.0 || size > 200.0)
            return fail("a label's font size is 1 to 200");
        w.fontSize = (float) size;
        const auto justify = text(c, "justify");
        if (justify == "centred")
            w.justify = Justify::centred;
        else if (justify == "right")
            w.justify = Justify::right;
        else if (justify.isNotEmpty() && justify != "left")
            return fail("justify is left, centred or right");
        table.widgets.push_back(std::move(w));
    }

    // A page with text has a tab to click, and one without text has none, so it may have neither a
    // place nor colours. Other rows join a page through page=, in any order.
    void pageRow(const juce::StringArray& p, const std::map<juce::String, juce::String>& c)
    {
        if (p.size() != 1 || ! isName(p[0]))
            return fail("expected \"page <id> [text= x= y= w= h=]\" (an id is a letter, then letters, digits, '_' or '-')");
        if (! checkColumns(*spec("page", ""), c))
            return;
        PageRow page { line, p[0], text(c, "text") };
        // One of the four columns is enough to count as placed, and then x and y are both
        // required; w and h fall back to 60 and 20.
        const bool placed = c.count("x") != 0 || c.count("y") != 0 || c.count("w") != 0 || c.count("h") != 0;
        if (page.text.isEmpty() && placed)
            return fail("a page without text= has no tab to place");
        // Such a page is right only when the table has a tab bar, and the tabs row may still
        // follow. The line is kept so that checkReferences can decide.
        if (page.text.isNotEmpty() && ! placed)
            untabbedPages.push_back(line); // on the tab bar, or a tab without a place
        else if (page.text.isNotEmpty() && (c.count("x") == 0 || c.count("y") == 0))
            return fail("a tab needs x and y");
        if (c.count("textcolour") != 0)
            page.hasTextColour = readColour(text(c, "textcolour"), page.textColour);
        if (c.count("oncolour") != 0)
            page.hasOnColour = readColour(text(c, "oncolour"), page.onColour);
        if ((page.hasTextColour || page.hasOnColour) && page.text.isEmpty())
            return fail("a page without text= has no tab to colour");
        page.x = integer(c, "x", 0);
        page.y = integer(c, "y", 0);
        page.width = integer(c, "w", 60);
        page.height = integer(c, "h", 20);
        if (page.width < 1 || page.height < 1)
            return fail("a tab is at least 1 by 1");
        // The first page of an id stays; the second is reported and not stored.
        for (const auto& other : table.pages)
            if (other.id == page.id)
                return fail("page " + page.id + " defined twice");
        table.pages.push_back(page);
    }

    void tabsRow(const juce::StringArray& p, const std::map<juce::String, juce::String>& c)
    {
        if (! p.isEmpty())
            return fail("expected \"tabs x= y= w= h= ...\"");
        if (! checkColumns(*spec("tabs", ""), c))
            return;
        if (table.tabs.has_value())
            return fail("a second tabs row");
        TabsRow t;
        t.line = line;
        // The four values stay text even when they are plain numbers, unlike a widget's position,
        // so whoever places the bar evaluates them in one way.
        t.x = text(c, "x");
        t.y = text(c, "y");
        t.width = text(c, "w");
        t.height = text(c, "h");
        // The schema shares its optional w and h with other rows, so their presence is demanded
        // here.
        if (t.width.isEmpty() || t.height.isEmpty())
            return fail("a tab bar needs w and h");
        for (auto* e : { &t.x, &t.y, &t.width, &t.height })
            *e = e->removeCharacters(" ");
        t.depth = integer(c, "depth", 30);
        t.outline = integer(c, "outline", 1);
        t.indent = integer(c, "indent", 0);
        if (t.depth < 1 || t.depth > 200 || t.outline < 0 || t.outline > 20 || t.indent < 0 || t.indent > 100)
            return fail("a tab bar is 1 to 200 deep, its outline 0 to 20 and its indent 0 to 100");
        if (c.count("textcolour") != 0)
            readColour(text(c, "textcolour"), t.textColour);
        if (c.count("frontcolour") != 0)
            readColour(text(c, "frontcolour"), t.frontColour);
        t.face = text(c, "face");
        if (c.count("face") != 0 && ! safeImagePath(t.face))
            return fail("bad image path: " + t.face);
        // Stored only after the checks have passed. A refused tabs row thus leaves the table
        // without one, and pages with unplaced tabs are then reported as well.
        table.tabs = t;
    }

    // The names a position may use: W, H, fw, fh and the properties of earlier rows'
    // ids.
    void checkPosition(const juce::String& expression, const std::set<juce::String>& earlier, bool ownPicture)
    {
        // An empty expression means a plain number or a missing column, with nothing to look up.
        if (expression.isEmpty())
            return;
        juce::String unknown;
        // Evaluated for success alone: allowed names count as 1 and the number is dropped. For
        // "gain.right+4" the part before the last '.' must be an earlier row's id and the rest a
        // property from the list.
        const auto value = evaluate(expression, [&](const juce::String& name) -> std::optional<int> {
            static const juce::StringArray properties { "x", "y", "w", "h", "right", "bottom", "fw", "fh" };
            // fw and fh without an id mean the row's own picture, so they need a sprite.
            if (name == "W" || name == "H" || ((name == "fw" || name == "fh") && ownPicture))
                return 1;
            if (earlier.count(name.upToLastOccurrenceOf(".", false, false)) != 0
                && properties.contains(name.fromLastOccurrenceOf(".", false, false)))
                return 1;
            unknown = name;
            return std::nullopt;
        });
        // If a name was refused it is the cause and is quoted; otherwise the syntax is at fault
        // and the whole expression is shown.
        if (! value.has_value())
            fail(unknown.isNotEmpty() ? "a position names " + unknown + ", which is not W, H, fw, fh or a property of an earlier row's id"
                                      : "bad position \"" + expression + "\"");
    }

    // Cross-row checks once the whole table is read.
    void checkReferences()
    {
        // Runs after the last row, so a tabs row anywhere in the file makes these pages valid.
        if (! table.tabs.has_value())
            for (int l : untabbedPages)
            {
                line = l;
                fail("a tab needs x and y");
            }
        {
            // Ids are added after the row's own check, so a row can refer to rows above it but not
            // to itself or to later ones. Placing the rows in file order therefore finds each name
            // already known.
            std::set<juce::String> earlier;
            for (const auto& w : table.widgets)
            {
                line = w.line;
                const bool ownPicture = w.sprite.isNotEmpty();
                for (const auto* e : { &w.xAt, &w.yAt, &w.widthAt, &w.heightAt, &w.boxWidthAt })
                    checkPosition(*e, earlier, ownPicture);
                if (w.id.isNotEmpty())
                    earlier.insert(w.id);
            }
            if (table.tabs.has_value())
            {
                line = table.tabs->line;
                // The tab bar gets no ids and no picture, so its expressions may use W and H and
                // nothing else.
                for (const auto* e : { &table.tabs->x, &table.tabs->y, &table.tabs->width, &table.tabs->height })
                    checkPosition(*e, {}, false);
            }
        }
        // The primary row of each control: its first control row; the later rows of k
        // are followers. A none row stands alone.
        std::map<int, const WidgetRow*> controls, noWidget;
        for (auto& w : table.widgets)
        {
            if (w.role != Role::control)
                continue;
            line = w.line;
            // Chooses the map that fits the row and the one it must not be in, since a control has
            // either widgets or a none row. In the map of widgets emplace keeps the first row, and
            // a second widget row for the same control is no error but a follower; a second none
            // row is reported.
            auto& mine = isBoundKind(w.widgetKind) ? controls : noWidget;
            auto& other = isBoundKind(w.widgetKind) ? noWidget : controls;
            if (other.count(w.index) != 0)
                fail("control " + juce::String(w.index) + " has a none row and a widget row (line "
                     + juce::String(other[w.index]->line) + ")");
            else if (! mine.emplace(w.index, &w).second && ! isBoundKind(w.widgetKind))
                fail("control " + juce::String(w.index) + " has two none rows");
            w.follower = isBoundKind(w.widgetKind) && mine[w.index] != &w;
        }

        // Looks up the control named by a linking row and tests its kind. It points line at that
        // row first, so the error shows the link and not the widget. It returns false once the
        // error is recorded.
        auto expectKind = [&](int l, int k, bool slider, const char* what) {
            line = l;
            const auto it = controls.find(k);
            if (it == controls.end())
                return fail(juce::String(what) + " names control " + juce::String(k) + ", which has no widget"), false;
            // Combos and number boxes are neither sliders nor buttons, so no pair, dual list or
            // radio row accepts them.
            if (slider ? ! isSliderKind(it->second->widgetKind) : ! isButtonKind(it->second->widgetKind))
                return fail(juce::String(what) + " control " + juce::String(k) + " is a " + it->second->kind
                            + ", not a " + (slider ? "slider" : "button")),
                       false;
            return true;
        };

        std::set<int> paired;
        for (const auto& pr : table.pairs)
        {
            if (pr.left == pr.right)
            {
                line = pr.line;
                fail("a pair joins two different controls");
                continue;
            }
            // Both sides must have passed before their rows are read from the map below. If the
            // left side fails, the right one is not looked at, so it may be reported only after
            // the first is mended.
            if (! expectKind(pr.line, pr.left, pr.slider, "pair") || ! expectKind(pr.line, pr.right, pr.slider, "pair"))
                continue;
            const auto& l = controls[pr.left]->kind;
            const auto& r = controls[pr.right]->kind;
            // Stricter than the slider or button test: a knob and a stepped knob are both sliders
            // but cannot be paired.
            if (controls[pr.left]->widgetKind != controls[pr.right]->widgetKind)
            {
                line = pr.line;
                fail("a pair joins controls of one kind (" + l + " and " + r + ")");
            }
        }
        for (const auto& list : table.dualLists)
            for (int k : list.controls)
                expectKind(list.line, k, list.slider, "duallist");
        for (const auto& group : table.radioGroups)
            for (int k : group.controls)
                expectKind(group.line, k, false, "radio");
        checkConditions(controls);

        std::set<juce::String> ids;
        for (const auto& w : table.widgets)
        {
            line = w.line;
            // insert reports a repeated id, and the error goes to the later row. Empty ids are
            // left out, so rows without one do not clash.
            if (w.id.isNotEmpty() && ! ids.insert(w.id).second)
                fail("id " + w.id + " used twice");
            // A negative follow means that the row follows nothing.
            if (w.follow >= 0 && controls.count(w.follow) == 0)
                fail("follow names control " + juce::String(w.follow) + ", which has no widget");
            if (w.role == Role::stepButton)
            {
                // A slider can be stepped up, down or round, but a switch has just two states, so
                // there the mode must be wrap.
                const auto it = controls.find(w.index);
                if (it == controls.end() || ! (isSliderKind(it->second->widgetKind) || it->second->widgetKind == WidgetKind::toggle))
                    fail("a step button steps a knob, stepped knob or multi-position switch, or flips a switch");
                else if (it->second->widgetKind == WidgetKind::toggle && w.stepMode != StepMode::wrap)
                    fail("a step button flips a switch round (mode wrap)");
            }
            if (w.role == Role::freqRadio)
            {
                // Each button of the row stands for one step of its control, and a stepped
                // control's frames count its steps. With frames=11 the row may have up to 11
                // buttons.
                const auto it = controls.find(w.index);
                if (it == controls.end() || (it->second->widgetKind != WidgetKind::stepped && it->second->widgetKind != WidgetKind::multiswitch))
                    fail("a frequency row drives a stepped knob or multi-position switch");
                else if (w.buttons > it->second->frames)
                    fail("a frequency row has more buttons than its control has steps");
            }
            if (w.widgetKind == WidgetKind::bitmap && table.layouts.count(w.layout) == 0)
                fail("unknown layout " + w.layout);
            if (w.widgetKind == WidgetKind::fillLed && table.styles.count(w.style) == 0)
                fail("unknown style " + w.style);
            if (w.label.has_value() && w.widgetKind != WidgetKind::knob)
                fail("value labels are for knobs");
            // Compared with the stored pages, so a page row that was refused makes the widgets on
            // it fail here too.
            if (w.page.isNotEmpty()
                && std::none_of(table.pages.begin(), table.pages.end(), [&w](const PageRow& pg) { return pg.id == w.page; }))
                fail("page " + w.page + " has no page row");
        }
    }

    // The targets and the controls or buttons of the enable and show rows.
    void checkConditions(const std::map<int, const WidgetRow*>& controls)
    {
        // Toggling and momentary image buttons are kept apart, so that a by= naming a momentary
        // one gets its own message instead of "no image button".
        std::set<juce::String> groups, toggles, buttons;
        for (const auto& w : table.widgets)
        {
            // A group is not declared anywhere: it exists as soon as one widget names it.
            if (w.groupName.isNotEmpty())
                groups.insert(w.groupName);
            if (w.role == Role::imageButton)
                (w.toggles ? toggles : buttons).insert(w.id);
        }
        // Both lists hold the same kind of row and share the loop; comparing the pointer tells
        // which word the message needs.
        for (const auto* rows : { &table.enables, &table.shows })
            for (const auto& e : *rows)
            {
                line = e.line;
                const juce::String what = rows == &table.enables ? "enable" : "show";
                // A group name, when given, takes the place of the target index, so the index is
                // looked at only if the name is empty. A control that has just a none row does not
                // count, as it has no widget to enable or show.
                if (e.group.isNotEmpty() ? groups.count(e.group) == 0 : controls.count(e.target) == 0)
                    fail(what + " names " + (e.group.isNotEmpty() ? "group " + e.group + ", which no widget is in"
                                                                   : "control " + juce::String(e.target) + ", which has no widget"));
                if (e.byId.isNotEmpty())
                {
                    if (buttons.count(e.byId) != 0)
                        fail("by names image button " + e.byId + ", which does not toggle");
                    else if (toggles.count(e.byId) == 0)
                        fail("by names " + e.byId + ", which is no image button");
                }
                else if (controls.count(e.by) == 0)
                    fail("by names control " + juce::String(e.by) + ", which has no widget");
            }
    }

    juce::String fileName;
    PanelTable& table;
    juce::StringArray& errors;
    // The row that fail blames. row sets it while reading, and the checks between rows set it
    // again from the line stored in each item.
    int line = 0;
    bool sawPanel = false;
    // Lines of pages that have a tab but no place, held back until it is known whether there is a
    // tab bar.
    std::vector<int> untabbedPages;
};

// Positions: sum := product (('+'|'-') product)*; product := factor (('*'|'/') factor)*;
// factor := number | name | '(' sum ')' | '-' factor.
class PositionReader
{
public:
    // Keeps references to the text and the lookup, so both must live as long as the reader. The
    // place in the text is not reset, so one object reads one expression.
    PositionReader(const juce::String& textIn, const Symbols& symbolIn) : text(textIn), symbol(symbolIn) {}

    std::optional<int> read()
    {
        const auto v = sum();
        // Text left over means that the expression broke off early: in "W)" the sum ends before
        // the bracket, and the result is refused.
        if (! v.has_value() || at < text.length())
            return std::nullopt;
        return v;
    }

private:
    // The 0 at the end of the text matches no operator, digit or letter, so the loops below stop
    // without their own length tests.
    juce::juce_wchar peek() const { return at < text.length() ? text[at] : 0; }

    // Works from left to right, so 10-4-3 is 3. A missing value on either side ends the loop and
    // makes the whole expression fail.
    std::optional<int> sum()
    {
        auto v = product();
        while (v.has_value() && (peek() == '+' || peek() == '-'))
        {
            const auto op = text[at++];
            const auto r = product();
            if (! r.has_value())
                return std::nullopt;
            v = op == '+' ? *v + *r : *v - *r;
        }
        return v;
    }

    std::optional<int> product()
    {
        auto v = factor();
        while (v.has_value() && (peek() == '*' || peek() == '/'))
        {
            const auto op = text[at++];
            const auto r = factor();
            // Whole numbers are divided, with the fraction cut off: (W-fw)/2 with W = 101 and fw =
            // 40 is 61/2 = 30. A divisor of 0 gives no value instead of being divided by.
            if (! r.has_value() || (op == '/' && *r == 0))
                return std::nullopt;
            v = op == '*' ? *v * *r : *v / *r;
        }
        return v;
    }

    std::optional<int> factor()
    {
        // Each bracket or leading minus goes one level deeper, so this limit bounds the recursion
        // for a long run of them. Past 50 the expression has no value.
        if (++depth > 50)
            return std::nullopt;
        const auto c = peek();
        std::optional<int> v;
        if (c == '-')
        {
            ++at;
            // The sign applies to the next factor alone and before any product: -2*3 is read as
            // (-2)*3.
            if (const auto f = factor())
                v = -*f;
        }
        else if (c == '(')
        {
            ++at;
            v = sum();
            // A missing ')' discards the value. The step that follows is then harmless, as a
            // failed expression is not read further.
            if (peek() != ')')
                v.reset();
            ++at;
        }
        else if (juce::CharacterFunctions::isDigit(c))
        {
            juce::int64 n = 0;
            // Stops as soon as the number reaches a million, so long digit runs cannot overflow.
            // 999999 is the largest number accepted.
            while (juce::CharacterFunctions::isDigit(peek()) && n < 1000000)
                n = n * 10 + (peek() - '0'), ++at;
            if (n < 1000000)
                v = (int) n;
        }
        else if (juce::CharacterFunctions::isLetter(c))
        {
            const int start = at;
            // A name may contain '_' and '.', but '-' ends it and is read as minus: "low-cut.x"
            // means low minus cut.x. A row whose id has a '-' cannot be used in a position.
            while (juce::CharacterFunctions::isLetterOrDigit(peek()) || peek() == '_' || peek() == '.')
                ++at;
            // A name without a value gives no result here, which fails the whole expression.
            v = symbol(text.substring(start, at));
        }
        --depth;
        return v;
    }

    const juce::String& text;
    const Symbols& symbol;
    int at = 0, depth = 0;
};
} // namespace

// Gives the real number for a name while rows are being placed. The frame size is that of the row
// in hand, and placed holds the rows already done. It knows the same names as checkPosition and
// must change together with it.
std::optional<int> positionSymbol(const juce::String& name, int areaWidth, int areaHeight, int frameWidth,
                                  int frameHeight, const PlacedRows& placed)
{
    if (name == "W")
        return areaWidth;
    if (name == "H")
        return areaHeight;
    if (name == "fw")
        return frameWidth;
    if (name == "fh")
        return frameHeight;
    // "gain.right" splits into the id gain and the property right; with x 20 and w 64 the result
    // is 84. An id not placed yet gives no value.
    const auto it = placed.find(name.upToLastOccurrenceOf(".", false, false));
    if (it == placed.end())
        return std::nullopt;
    const auto& r = it->second;
    const auto property = name.fromLastOccurrenceOf(".", false, false);
    if (property == "x") return r.x;
    if (property == "y") return r.y;
    if (property == "w") return r.w;
    if (property == "h") return r.h;
    if (property == "right") return r.x + r.w;
    if (property == "bottom") return r.y + r.h;
    if (property == "fw") return r.fw;
    if (property == "fh") return r.fh;
    return std::nullopt;
}

// No value means bad syntax, a name the lookup does not know, a division by zero or an empty text.
// The Reader calls it with placeholder numbers, so a success there says nothing about the final
// number.
std::optional<int> evaluate(const juce::String& position, const Symbols& symbol)
{
    return PositionReader(position, symbol).read();
}

// The kinds that a slider pair or dual list accepts, and that a step button can move by steps.
bool isSliderKind(WidgetKind kind) noexcept
{
    return kind == WidgetKind::knob || kind == WidgetKind::stepped || kind == WidgetKind::multiswitch;
}

bool isButtonKind(WidgetKind kind) noexcept
{
    return kind == WidgetKind::toggle || kind == WidgetKind::textButton;
}

// The kinds that show and set a control. It draws the line between a control with a widget and one
// with just a none row; a new control kind left out here would not be found by findControl or
// counted in requiredParameters.
bool isBoundKind(WidgetKind kind) noexcept
{
    switch (kind)
    {
        case WidgetKind::knob:
        case WidgetKind::stepped:
        case WidgetKind::multiswitch:
        case WidgetKind::toggle:
        case WidgetKind::textButton:
        case WidgetKind::combo:
        case WidgetKind::numberBox:
            return true;
        default:
            return false;
    }
}

const std::vector<KindSpec>& panelSchema()
{
    // Built once, at the first call, and not changed afterwards, so pointers returned by spec stay
    // valid.
    static const std::vector<KindSpec> schema = [] {
        auto all = makeSchema();
        // send is added here and not in widgetColumns, so that a none row gets it as well and
        // meters do not.
        for (auto& k : all)
            if (juce::String(k.row) == "control")
                k.columns.push_back({ "send", ColumnType::text, false });
        return all;
    }();
    return schema;
}

// Includes followers and none rows. The pointers lead into widgets and hold until that vector
// changes.
std::vector<const WidgetRow*> PanelTable::controls() const
{
    std::vector<const WidgetRow*> result;
    for (const auto& w : widgets)
        if (w.role == Role::control)
            result.push_back(&w);
    return result;
}

// Returns the first widget row of the control, the one that checkReferences treats as primary, or
// nullptr when the control has a none row or no row.
const WidgetRow* PanelTable::findControl(int k) const
{
    for (const auto& w : widgets)
        if (w.role == Role::control && w.index == k && isBoundKind(w.widgetKind))
            return &w;
    return nullptr;
}

// Gives the primary row first and its followers after it, in file order.
std::vector<const WidgetRow*> PanelTable::rowsOf(int k) const
{
    std::vector<const WidgetRow*> result;
    for (const auto& w : widgets)
        if (w.role == Role::control && w.index == k && isBoundKind(w.widgetKind))
            result.push_back(&w);
    return result;
}

// Sorts rows by their order value, or by their place in the file if they have none. Three rows of
// which the last has order=0 get the keys 0, 1, 0; the stable sort keeps equal keys in file order,
// so the result is first, third, second.
std::vector<const WidgetRow*> PanelTable::addOrder() const
{
    std::vector<std::pair<int, const WidgetRow*>> keyed;
    int position = 0;
    for (const auto& w : widgets)
    {
        if (! (w.role == Role::control && w.widgetKind == WidgetKind::none))
            keyed.emplace_back(w.order.value_or(position), &w);
        // Counted for none rows too, although they are left out of the result, so a row's key
        // stays its place among the table's widget rows.
        ++position;
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const WidgetRow*> result;
    for (const auto& k : keyed)
        result.push_back(k.second);
    return result;
}

// The highest index in use plus one: controls 0 to 11 and a lamp that follows 14 need 15. None
// rows do not count, as nothing on the panel shows them.
int PanelTable::requiredParameters() const
{
    int n = 0;
    for (const auto& w : widgets)
        if (w.role == Role::control && isBoundKind(w.widgetKind))
            n = std::max(n, w.index + 1);
    for (const auto& w : widgets)
        if (w.role == Role::meter && w.follow >= 0)
            n = std::max(n, w.follow + 1);
    return n;
}

// Lists each path once, the background first, from widget sprites, LED lists, overlays and the tab
// bar's face.
juce::StringArray PanelTable::images() const
{
    juce::StringArray result;
    if (background.isNotEmpty())
        result.add(background);
    for (const auto& w : widgets)
    {
        if (w.sprite.isNotEmpty())
            result.addIfNotAlreadyThere(w.sprite);
        for (const auto& s : w.sprites)
            result.addIfNotAlreadyThere(s);
    }
    for (const auto& e : enables)
        if (e.overlay.isNotEmpty())
            result.addIfNotAlreadyThere(e.overlay);
    if (tabs.has_value() && tabs->face.isNotEmpty())
        result.addIfNotAlreadyThere(tabs->face);
    return result;
}

bool parse(const juce::String& text, const juce::String& fileName, PanelTable& out, juce::StringArray& errors)
{
    // errors may already hold entries from other tables, so success means that this call added
    // none. On failure out still holds the rows that were read.
    const int before = errors.size();
    out = PanelTable();
    out.file = fileName;
    Reader reader(fileName, out, errors);

    juce::StringArray lines;
    lines.addLines(text);
    for (int i = 0; i < lines.size(); ++i)
    {
        auto line = lines[i];
        // A '#' outside quotes starts a comment.
        bool quoted = false;
        // A '#' in quotes belongs to the value, so text="Band #2" stays whole. The quotes are
        // followed here because the comment has to be cut off before the line is split.
        for (int c = 0; c < line.length(); ++c)
        {
            if (line[c] == '"' && (c == 0 || line[c - 1] != '\\'))
                quoted = ! quoted;
            if (line[c] == '#' && ! quoted)
            {
                line = line.substring(0, c);
                break;
            }
        }
        juce::StringArray tokens;
        juce::String error;
        if (! tokenise(line, tokens, error))
        {
            // A line that cannot be split is reported and skipped. The others are still read, so
            // one run shows the faults of the whole file; lines count from 1.
            errors.add(fileName + ":" + juce::String(i + 1) + ": " + error);
            continue;
        }
        if (! tokens.isEmpty())
            reader.row(i + 1, tokens);
    }
    // Called even after errors, so a row refused earlier can lead to further errors in rows that
    // refer to it.
    reader.finish();
    return errors.size() == before;
}

const PanelTable* TableSet::find(const juce::String& type) const
{
    for (const auto& t : tables)
        if (t.type == type)
            return &t;
    return nullptr;
}

// Reads many tables from one text in which a line "@file <name>" starts each of them. Tables with
// errors are left out and the rest are kept, so a caller has to look at both the tables and the
// errors.
TableSet parseSet(const juce::String& text)
{
    TableSet set;
    juce::StringArray lines;
    lines.addLines(text);

    juce::String fileName, body;
    // Parses what has been gathered for the current name. With no name yet it does nothing, so
    // text before the first "@file " line is dropped.
    auto flush = [&]() {
        if (fileName.isEmpty())
            return;
        PanelTable table;
        if (parse(body, fileName, table, set.errors))
        {
            if (set.find(table.type) != nullptr)
                set.errors.add(fileName + ":1: a second table for " + table.type);
            else
                set.tables.push_back(std::move(table));
        }
    };

    for (const auto& line : lines)
    {
        if (line.startsWith("@file "))
        {
            // Must come before the name and the body are replaced, or the finished text would be
            // lost.
            flush();
            fileName = line.substring(6).trim();
            body.clear();
            continue;
        }
        // Lines are passed on unchanged, comments and empty ones included, so the line numbers in
        // errors count from the line after "@file ".
        body << line << "\n";
    }
    // The last table has no "@file " line after it, so it is parsed here.
    flush();
    return set;
}
}
