#pragma once
// Panel tables: the data of one equipment panel (its background, its widgets and the
// controls they bind, its meters and their rules, its link pairs and feature rows),
// read from text by one loader and built into a panel by the panel engine (pw_rack).
//
// Format: one row per line, '#' starts a comment. A row is its type, positional values
// and then columns as key=value (a value with blanks in double quotes, \" and \\ as
// escapes). The kind schema (panelSchema) lists per row type and kind the columns it
// accepts and the WidgetKind a row of that kind makes; the loader refuses anything
// else and reports each bad row as "<file>:<line>: <reason>". Code acts on a row's
// WidgetKind; the kind's text stays in the row for messages.
//
//   panel <TYPE>                       first row: the equipment type id
//   background <path>                  below the equipment image folder ("@2x": scale 2)
//   size <w> <h>                       natural size when there is no background (the
//                                      engine's naturalWidth/naturalHeight; its automatic
//                                      layout fills that width)
//   seed yes|no                        meters show the current reading when built (no)
//   repaint all|changed                after a meter update repaint every meter (all)
//   control <k> <kind> ...             a widget bound to parameter k of the list
//        kinds: knob stepped multiswitch switch textbutton combo numberbox none
//        [send=batched|direct|midi]    how its changes reach the unit: in the panel's
//                                      batch and state loads (batched), or by the
//                                      panel's own code, as SET_CONTROL at once (direct)
//                                      or as device messages (midi); the last two are
//                                      kept out of batches and CONTROLS messages, and
//                                      a state load sets a midi control (the panel
//                                      sends it) but not a direct one (a transport key)
//   meter <m> <kind> ...               a meter of reading m (-1: reads none)
//        kinds: indicator led ledarray bitmap fillled rgb
//        [repaint=all|changed]         this meter's repaint after an update, in place
//                                      of the panel's (a display the class sets)
//   stepbutton <k> ...                 push button that steps control k (mode= below);
//                                      on a switch it flips it (mode wrap only)
//   freqradio <k> ...                  a row of radio buttons, one per step of control k
//   urlbutton <id> ...                 push button that opens the address in a setting
//                                      (unit=yes: the unit's model, escaped, appended)
//   layout <id> ...                    segment layout of bitmap meters
//   style <id> ...                     drawn lamp of fillled meters
//   pair slider|button <left> <right>  left/right link pair inside the panel
//   duallist slider|button <k>...      controls offered to a dual-mono partner, in order
//   radio <k>...                       switches of one radio group
//   enable <k> by=<k> when=on|off      control k is enabled while control by is on/off
//        [overlay=<path>]              a picture over control k while it is disabled
//   show <k>|<group> by=<k>|<id> when=on|off
//                                      control k's widget (or every widget of the group)
//                                      is visible only while control by, or the toggling
//                                      image button of that id, is on/off
//   page <id> [text= x= y= w= h=]      one page of widgets; the first page is shown when
//                                      built, one at a time; with text= a tab button at
//                                      x, y (w by h, 60 by 20) that shows the page
//        [textcolour= oncolour=]       the tab's text colour, and its text's while its
//                                      page is shown (the front tab)
//   imagebutton <id> sprite= ...       a two-frame image button bound to no control, for
//        [mode=momentary|toggle]       the panel's own handler (found by its id); toggle:
//                                      a click turns it on or off (pressed half while on)
//   label text= [size= colour= justify=left|centred|right w= h=]
//                                      a text label (font height size, 13), for titles
//                                      and for texts the panel's own code fills
//   tabs x= y= w= h= [depth= outline= indent= textcolour= frontcolour= face=]
//                                      the pages' tab bar: a tab per page row with
//                                      text= (in row order, drawn by the look's tab
//                                      button, transparent, without outlines) along
//                                      the top of the area x, y, w by h, depth deep
//                                      (30); the pages' area lies below it, inside an
//                                      outline of that thickness (1) on the other three
//                                      sides and an indent (0). Positions of a page's
//                                      widgets are then the page area's, and W and H
//                                      (below) its size. With face=, every page shows
//                                      that picture at the area's top-left, and the
//                                      natural size is its width by its height plus
//                                      the depth (0 by the depth without the picture)
//
// Enable rows also take a group name as target and an image button id as by=; every
// enable row that names a widget must hold for it to be enabled, every show row that
// names it for it to be visible.
//
// In double quotes \n is a line break.
//
// Several rows for one control (a knob and its value ring, a switch and its lamp, a
// button and its legend): every control row of index k makes a widget of its own, bound
// to parameter k through an attachment of its own, so each of them shows k and a click
// on any of them (one without flags=nomouse) changes k. The first control row of k in
// row order is k's primary row; the later rows of k are its followers. Whatever names a
// control by its index means its primary row's widget: pair, duallist, radio, enable
// (both sides), stepbutton, freqradio, follow= and the panel's own code
// (PanelEngine::control, isOn, onChange). Followers are in none of them: they only
// show and move the parameter. A "none" row gives k no widget at all, so it stands
// alone: no other control row may name its k.
//
// Widget rows share: x= y= (top-left; both or neither: without them the engine lays
// the widget out itself; their values and a widget's w= h= are positions, below), order= (add position among the widget rows; default: row
// order), id= (a name the panel's own code finds it by), tooltip=, flags=
// (hidden,nomouse,disabled, comma separated), page= (the widget is shown only while
// that page is), group= (a name that show and enable rows act on together; on a
// freqradio row group= stays its radio group id).
//
// Positions: a whole number, or an expression of whole numbers and names with + - * /
// (whole-number division, towards zero) and brackets, so that a place or size the
// artwork decides follows the pictures loaded. Names: W and H, the width and height
// of the widget's area (the panel's, or its page area's under a tabs row); fw and fh,
// one frame of the row's own picture (a knob's frame, a switch's half, a sprite
// button's frame); <id>.x .y .w .h .right .bottom .fw .fh of an earlier row with
// that id= (in that row's own area). "x=W-230 y=Release.bottom+12 w=Release.fw+25".
//
// Columns of some kinds:
//   knob textbox=below|above|left|right [boxw= boxh= suffix=]
//                                      an editable number box by the knob (80 by 15), the
//                                      value followed by the suffix (" dB"); boxw is a
//                                      position of the knob's own fw and fh
//   knob caption=                      a text label attached above the knob
//   knob w= h=                         its box, frame and number box (default: the frame
//                                      and the number box beside it)
//   knob style=rotary|linear-vertical|linear-horizontal
//                                      how a drag turns it (rotary: vertical drag); a
//                                      fader is a knob of the linear style
//   textbutton oncolour=               its colour while on
//   stepbutton mode=wrap|up|down [w= h=]
//                                      one step up (round to the first after the last),
//                                      up (stops at the last) or down (stops at 0); the
//                                      size of its box (default: one frame of its sprite)
//   meter led follow=<k> value=<n>     lit while control k's value (its step, cut to a
//                                      whole number) is n, in place of on/off
//   meter <m> led rule=opacity|step2|bits|plain
//                                      an LED that reads meter m (m 0 or more, no
//                                      follow=): opacity sets its opacity (it stays lit
//                                      as lit= says), the others light it on frame 1 of 2
//   meter <m> rgb rule=rgb|colour3|redfloor
//                                      a drawn colour lamp: the reading's colour (rgb),
//                                      its floored red (redfloor) or off, green or red
//                                      for the three-colour lamp's frames 0, 1, 2
#include "MeterRules.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace paneltable
{
enum class Role
{
    control,
    meter,
    stepButton,
    urlButton,
    freqRadio,
    imageButton,
    label
};

enum class FaderStyle
{
    rotary,
    linearVertical,
    linearHorizontal
};

enum class StepMode
{
    wrap,
    up,
    down
};

enum class Justify
{
    left,
    centred,
    right
};

// The widget a row makes, read from its kind (or, for the rows without kinds, its row
// type) when the table is read.
enum class WidgetKind
{
    none,        // control none: no widget; also the rows that make no widget
    knob,
    stepped,
    multiswitch,
    toggle,      // control switch
    textButton,
    combo,
    numberBox,
    indicator,
    led,
    ledArray,
    bitmap,
    fillLed,
    rgb,
    stepButton,
    urlButton,
    freqRadio,
    imageButton,
    label
};

// Kinds whose widget is a slider (knob, stepped, multiswitch) or a button (switch,
// textbutton) bound to its control.
bool isSliderKind(WidgetKind kind) noexcept;
bool isButtonKind(WidgetKind kind) noexcept;
// A control kind that makes a bound widget (every control kind but none).
bool isBoundKind(WidgetKind kind) noexcept;

// How a control's changes reach the unit (a control row's send= column).
enum class Road
{
    batched, // the panel's batch of SET_CONTROL, and CONTROLS at a state load
    direct,  // SET_CONTROL sent by the panel's own code at once
    midi     // device messages the panel's own code makes
};

struct ValueLabel
{
    double minimum = 0.0, maximum = 1.0;
    int decimals = 1;
    int x = 0, y = 0, width = 0, height = 0; // relative to the knob; 0 by 0: under it
};

struct WidgetRow
{
    int line = 0;
    Role role = Role::control;
    WidgetKind widgetKind = WidgetKind::none;
    juce::String kind;           // the kind as written ("knob", "indicator", ...), for messages
    int index = -1;              // control k, meter index, or the control a button row drives
    bool follower = false;       // a control row after the first of its k (see above)

    juce::String sprite;         // below the equipment image folder
    juce::StringArray sprites;   // ledarray: one 2-frame sprite per LED
    int frames = 0;
    std::optional<int> x, y;
    int width = 0, height = 0;   // sizes of the drawn and framework widgets
    // x, y, w and h given as expressions (empty: the numbers above, which are then 0).
    juce::String xAt, yAt, widthAt, heightAt, boxWidthAt; // boxWidthAt: of fw and fh
    std::optional<int> order;
    juce::String id, name, tooltip, text, setting, layout, style;
    juce::StringArray items;     // combo
    bool hidden = false, noMouse = false, disabled = false;
    std::optional<ValueLabel> label;
    meterrules::Rule rule;
    std::optional<bool> seed;
    std::optional<bool> repaintAll; // meter rows: repaint= (the panel's repaint without it)
    int follow = -1;             // meter rows: the control whose state the lamp shows
    bool followOn = true;        // lit while that control is on (false: while off)
    float opacity = 1.0f;
    bool lit = false;            // led without follow: its fixed state
    bool appendUnit = false;     // urlbutton: the unit's model (escaped) follows the address
    int buttons = 0, group = 0, spacing = 0; // freqradio: button count, radio group id, gap
    juce::uint32 colour = 0, textColour = 0;
    bool hasColour = false, hasTextColour = false;

    // Pages, groups and the looks the later families share.
    juce::String page, groupName;      // page= and group= (empty: none)
    std::optional<int> value;          // led: lit while the followed control's step is this
    Road road = Road::batched;         // control rows: send=
    juce::String textBox;              // knob: "below", "above", "left", "right" or empty
    int boxWidth = 80, boxHeight = 15;
    juce::String suffix, caption;      // knob: after the boxed value; the label above it
    FaderStyle fader = FaderStyle::rotary;
    juce::uint32 onColour = 0;         // textbutton: colour while on
    bool hasOnColour = false;
    StepMode stepMode = StepMode::wrap;
    bool toggles = false;              // imagebutton: mode=toggle
    float fontSize = 13.0f;            // label
    Justify justify = Justify::left;   // label
};

struct PairRow
{
    int line = 0;
    bool slider = true;
    int left = -1, right = -1;
};

struct ListRow
{
    int line = 0;
    bool slider = true;
    std::vector<int> controls;
};

struct RadioRow
{
    int line = 0;
    std::vector<int> controls;
};

// An enable or a show row.
struct EnableRow
{
    int line = 0;
    int target = -1, by = -1;
    bool whenOn = true;
    juce::String overlay; // drawn over the target while it is disabled (may be empty)
    juce::String group;   // the target is this group's widgets (target -1)
    juce::String byId;    // by is this toggling image button (by -1)
};

struct PageRow
{
    int line = 0;
    juce::String id, text; // text: the tab button's, empty for a page without one
    int x = 0, y = 0, width = 60, height = 20;
    // The tab's text colour, and the front tab's (the tab of the page shown).
    bool hasTextColour = false, hasOnColour = false;
    juce::uint32 textColour = 0, onColour = 0;
};

// The pages' tab bar (a tabs row); its place and size are positions in the panel.
struct TabsRow
{
    int line = 0;
    juce::String x, y, width, height;
    int depth = 30, outline = 1, indent = 0;
    juce::uint32 textColour = 0x99ffffff, frontColour = 0xffffffff;
    juce::String face; // the picture every page shows (may be empty)
};

struct SegmentLayout
{
    int count = 1, shape = 0, segmentWidth = 1, segmentHeight = 1, x = 0, y = 0;
    float step = 1.0f;
    bool horizontal = false, ascending = true;
    juce::uint32 offColour = 0;
    std::vector<juce::uint32> onColours; // one per segment (count entries)
};

struct LampStyle
{
    int shape = 0, width = 1, height = 1;
    juce::uint32 colour = 0xffffffff;
};

struct PanelTable
{
    juce::String file;       // where it was read from, for messages
    juce::String type;
    juce::String background;
    int width = 0, height = 0;
    bool seed = false;
    bool repaintAll = true;
    std::vector<WidgetRow> widgets;   // in row order
    std::vector<PairRow> pairs;
    std::vector<ListRow> dualLists;
    std::vector<RadioRow> radioGroups;
    std::vector<EnableRow> enables;
    std::vector<EnableRow> shows;
    std::vector<PageRow> pages;       // in row order; the first is shown when built
    std::optional<TabsRow> tabs;
    std::map<juce::String, SegmentLayout> layouts;
    std::map<juce::String, LampStyle> styles;

    // The control rows (role control) in row order, followers and none rows included.
    std::vector<const WidgetRow*> controls() const;
    // The primary row of control k (null when k has no widget).
    const WidgetRow* findControl(int k) const;
    // Every row with a widget bound to k: the primary row first, then its followers.
    std::vector<const WidgetRow*> rowsOf(int k) const;
    // Widgets in the order they are added to the panel.
    std::vector<const WidgetRow*> addOrder() const;
    // Highest bound control index + 1 (the list length the panel needs), 0 for none.
    int requiredParameters() const;
    // Every image the table names (background, sprites, button sprites, overlays).
    juce::StringArray images() const;
};

// The value of a position (see Positions above); symbol gives a name's value (none for
// a name it does not know). None for a malformed text or an unknown name.
using Symbols = std::function<std::optional<int>(const juce::String& name)>;
std::optional<int> evaluate(const juce::String& position, const Symbols& symbol);

// A row placed before the one whose position is evaluated: its bounds and one frame of
// its picture.
struct PlacedRow
{
    int x = 0, y = 0, w = 0, h = 0, fw = 0, fh = 0;
};
using PlacedRows = std::map<juce::String, PlacedRow>;

// The names a position may use: W and H (the size of the widget's area), fw and fh (one
// frame of the row's own picture) and <id>.x/.y/.w/.h/.right/.bottom/.fw/.fh of a row
// placed before; none for any other.
std::optional<int> positionSymbol(const juce::String& name, int areaWidth, int areaHeight, int frameWidth,
                                  int frameHeight, const PlacedRows& placed);

// The columns a row type and kind accepts.
enum class ColumnType
{
    integer,
    number,
    text,
    flag,      // yes / no
    colour,    // 0xAARRGGBB
    rule,
    list,      // '|' separated
    position   // a whole number or an expression (see Positions above)
};

struct ColumnSpec
{
    const char* name;
    ColumnType type;
    bool required;
};

struct KindSpec
{
    const char* row;     // "control", "meter", ...
    const char* kind;    // "" for rows without kinds
    WidgetKind widget;   // what a row of this kind makes (none for rows without a widget)
    std::vector<ColumnSpec> columns;
};

const std::vector<KindSpec>& panelSchema();

// One table from text. Errors are appended as "<fileName>:<line>: reason"; true when
// there was none.
bool parse(const juce::String& text, const juce::String& fileName, PanelTable& out, juce::StringArray& errors);

// Many tables in one text, each starting with a line "@file <name>" (how the build
// joins the committed table files).
struct TableSet
{
    std::vector<PanelTable> tables;
    juce::StringArray errors;

    const PanelTable* find(const juce::String& type) const;
};
TableSet parseSet(const juce::String& text);
}
