/*
 * Shows reservations of the selected units as a grid, one column per unit and one row per quarter
 * hour, and lets the user book or cancel time. The filters choose the units; setColumns turns them
 * into columns, and refresh rebuilds the cells from each unit's reservations. A press, drag and
 * release arms a time span and asks for confirmation, and a press on an own cell's cross asks to
 * cancel. Both actions mark cells provisionally until the next refresh. Clicks and messages lead
 * back to setColumns or refresh, while a timer moves the time window. gridLeft and gridWidth must
 * be set before columns are made.
 */
#include "ScheduleComp.h"

#include "EditorImages.h"
#include "OverlayDialog.h"
#include "Session.h"

#include <ctime>

namespace
{
const juce::Colour frontTabText(0xFFAFF2AF);
const juce::Colour selectionColour(0xFF90EE90);
const juce::Colour faintWhite = juce::Colours::white.withAlpha((juce::uint8) 0x4C);

constexpr int notUsed = 0; // ClientAudio::equip_status::NOT_USED
constexpr int outForRepairStatus = 7; // ClientAudio::equip_status::OUT_FOR_REPAIR

// Out for repair shares the default dark colour with time that somebody else holds; only the text
// from cellText tells the two apart.
juce::Colour cellColour(int state)
{
    switch (state)
    {
        case ScheduleComp::reserved: return juce::Colour(0xFF22A5B4);
        case ScheduleComp::reserving:
        case ScheduleComp::cancelling: return juce::Colour(0xFF808080);
        default: return juce::Colour(0xFF3C3C3C);
    }
}

const char* cellText(int state)
{
    switch (state)
    {
        case ScheduleComp::reserving: return "Reserving...";
        case ScheduleComp::reserved: return "Reserved";
        case ScheduleComp::outForRepair: return "Out For Repair";
        case ScheduleComp::cancelling: return "Cancelling...";
        default: return "Unavailable";
    }
}

std::tm localTm(juce::int64 ms)
{
    const std::time_t t = (std::time_t) (ms / 1000);
    std::tm local {};
    localtime_r(&t, &local);
    return local;
}

// The y of the last row at or before t (the first row when t lies before the window).
int rowYAtOrBefore(const std::vector<ScheduleComp::TimeRow>& rows, juce::int64 t)
{
    int y = rows.front().y;
    for (const auto& r : rows)
        if (r.startMs <= t)
            y = r.y;
    return y;
}

// The y of the first row at or after t (the last row when t lies after the window).
int rowYAtOrAfter(const std::vector<ScheduleComp::TimeRow>& rows, juce::int64 t)
{
    for (const auto& r : rows)
        if (r.startMs >= t)
            return r.y;
    return rows.back().y;
}
} // namespace

// What the user was asked to confirm, frozen at mouse release. The dialog's handler holds it by
// shared_ptr, so a later change to the selection cannot alter a request that is awaiting its
// answer.
struct ScheduleComp::Request
{
    juce::int64 startMs = 0, endMs = 0;
    int startY = 0, endY = 0;
    std::vector<Session::ReservationPrice> entries;
    float total = 0.0f;
};

//==============================================================================
ScheduleComp::FilterTabs::FilterTabs() : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop) {}

void ScheduleComp::FilterTabs::resized()
{
    // The base class sizes the tab contents to the component; the loop then gives the lists their
    // own height. The base call must come first or it would undo this.
    juce::TabbedComponent::resized();
    for (int i = 0; i < getNumTabs(); ++i)
        if (auto* list = getTabContentComponent(i))
            list->setBounds(3, getTabBarDepth() + 2, getWidth() - 1, listHeight);
}

//==============================================================================
ScheduleComp::ScheduleComp(Session& s)
    : session(s), clock([] { return juce::Time::currentTimeMillis(); }), equipFilter(s), presetFilter(s)
{
    // Taken once from the account here; later changes have to come through setSubscriber.
    subscriber = session.getAccount().subscriber;

    const auto nowTime = juce::Time(now());
    utcOffset = utcOffsetSecondsAt(now());
    timeZoneLabel.setText("Time Zone: " + nowTime.getTimeZone() + " (UTC" + nowTime.getUTCOffsetString(true) + ")",
                          juce::dontSendNotification);
    timeZoneLabel.setJustificationType(juce::Justification::centredTop);
    timeZoneLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(timeZoneLabel);

    const auto tabBackground = juce::Colours::black.withAlpha((juce::uint8) 0x4C);
    // The false keeps ownership of the filter with this class. They are members, so the tab
    // component must not delete them, and the viewport is told the same about filterTabs.
    filterTabs.addTab("Equipment", tabBackground, &equipFilter, false);
    filterTabs.addTab("Presets", tabBackground, &presetFilter, false);
    filterTabs.setOutline(0);
    filterTabs.setColour(juce::TabbedComponent::outlineColourId, juce::Colours::transparentBlack);
    auto& bar = filterTabs.getTabbedButtonBar();
    bar.setColour(juce::TabbedButtonBar::tabOutlineColourId, juce::Colours::transparentBlack);
    bar.setColour(juce::TabbedButtonBar::frontOutlineColourId, juce::Colours::transparentBlack);
    bar.setColour(juce::TabbedButtonBar::tabTextColourId, juce::Colours::white.withAlpha((juce::uint8) 0x99));
    bar.setColour(juce::TabbedButtonBar::frontTextColourId, frontTabText);
    viewport.setViewedComponent(&filterTabs, false);
    viewport.setScrollBarsShown(true, false);
    addAndMakeVisible(viewport);

    equipFilter.addButtonListener(this);
    presetFilter.addButtonListener(this);

    buildTimeRows(now());

    // The element belongs to the session's editor state and is kept as a bare pointer, so that
    // state has to outlive this component: the destructor writes the current tab back through it.
    // Without such an element the tab index is neither restored nor saved.
    schedule = session.getEditorState().getChildByName("schedule");
    if (schedule != nullptr)
        filterTabs.setCurrentTabIndex(schedule->getIntAttribute("tab", 0), false);

    session.addActionListener(this);

    const auto local = localTm(now());
    startTimer(firstTickDelayMs(local.tm_min, local.tm_sec));
}

ScheduleComp::~ScheduleComp()
{
    session.removeActionListener(this);
    if (schedule != nullptr)
        schedule->setAttribute("tab", filterTabs.getCurrentTabIndex());
    // Units are shared and can live on after this component, so each one shown must drop its
    // listener here or it would later call a deleted object.
    for (auto& c : columns)
        if (c.unit != nullptr)
            c.unit->removeActionListener(this);
    equipFilter.removeButtonListener(this);
    presetFilter.removeButtonListener(this);
    stopTimer();
    // The viewport and the tab component are emptied while their contents still exist, whatever
    // the order in which the members are destroyed.
    viewport.setViewedComponent(nullptr, false);
    filterTabs.clearTabs();
}

void ScheduleComp::setClock(std::function<juce::int64()> newClock)
{
    // An empty function restores the system clock, so now() always has something to call. Rows
    // already built stay as they are until the next buildTimeRows.
    clock = newClock ? std::move(newClock) : [] { return juce::Time::currentTimeMillis(); };
}

void ScheduleComp::setSubscriber(bool isSubscriber)
{
    if (subscriber != isSubscriber)
    {
        subscriber = isSubscriber;
        repaint();
    }
}

//==============================================================================
int ScheduleComp::utcOffsetSecondsAt(juce::int64 ms)
{
    return (int) localTm(ms).tm_gmtoff;
}

juce::String ScheduleComp::timeText(juce::int64 ms)
{
    return juce::Time(ms).toString(false, true, false, false);
}

// Delay until one second past the next quarter hour; the extra second keeps a slightly early tick
// from landing in the old quarter. At 14:07:30, next is 15 and the delay is (8 * 60 - 30 + 1) *
// 1000 = 451000 ms. From minute 45 on, next is 60, the full hour.
int ScheduleComp::firstTickDelayMs(int minute, int second)
{
    const int next = (minute / 15 + 1) * 15;
    return ((next - minute) * 60 - second + 1) * 1000;
}

std::vector<ScheduleComp::TimeRow> ScheduleComp::makeTimeRows(juce::int64 nowMs)
{
    // The start of the current local hour: now less the local minutes and seconds.
    // (Converting the local date and hour back through mktime can land on the other
    // side of a daylight-saving change in the hour that repeats.)
    const auto local = localTm(nowMs);
    // At 14:37:20 this takes off 37 minutes and 20 seconds and gives 14:00:00. Dividing by 1000
    // first drops the milliseconds, so rows lie on whole seconds.
    const juce::int64 hourStart = (nowMs / 1000 - local.tm_min * 60 - local.tm_sec) * 1000;

    std::vector<TimeRow> rows;
    rows.reserve(numRows);
    for (int i = 0; i < numRows; ++i)
    {
        TimeRow row;
        row.startMs = hourStart + i * quarterMs;
        const bool fullHour = i % 4 == 0;
        row.label = fullHour ? timeText(row.startMs) : juce::String();
        row.lineColour = juce::Colours::white.withAlpha((juce::uint8) (fullHour ? 0x99 : 0x4C));
        // A unit in use needs a quarter hour's notice, a free one only a start in the future. At
        // 14:37:20 the first row for a free unit is 14:45, and for one in use 15:00, as 14:45 is
        // less than fifteen minutes away. Both flags hold for the moment the rows were built.
        row.bookableWhenInUse = row.startMs >= nowMs + quarterMs;
        row.inFuture = row.startMs > nowMs;
        row.y = gridTop + rowHeight * i;
        rows.push_back(row);
    }
    return rows;
}

void ScheduleComp::buildTimeRows(juce::int64 nowMs)
{
    rows = makeTimeRows(nowMs);
}

// Makes the two header lines from a unit's short name. The table is consulted first and gives a
// title without a subtitle. Other names are split at underscores: "ABC_EQ_3" becomes "ABC" over
// "EQ #3", "ABC_EQ" becomes just "ABC", and tokens after the third are ignored.
std::pair<juce::String, juce::String> ScheduleComp::headerFor(const juce::String& shortName)
{
    static const std::pair<const char*, const char*> fixed[] = {
        { "LOWM_CON_1", "LOWMARK CHAIN" }, { "MY_ADDA_1", "FERNHALL CHAIN" }, { "RND_MBP_2", "RND MBP #1" },
        { "RND_MBP_3", "RND MBP #2" },     { "RND_MBC_2", "RND MBC #1" },     { "RND_542_2", "RND 542 #1" },
    };
    for (const auto& [name, title] : fixed)
        if (shortName == name)
            return { title, {} };

    juce::StringArray tokens;
    if (shortName.isNotEmpty())
    {
        int from = 0;
        for (;;)
        {
            const int at = shortName.indexOfChar(from, '_');
            if (at < 0)
            {
                tokens.add(shortName.substring(from));
                break;
            }
            tokens.add(shortName.substring(from, at));
            from = at + 1;
        }
    }
    const juce::String title = tokens.isEmpty() ? juce::String() : tokens[0];
    const juce::String subtitle = tokens.size() >= 3 ? tokens[1] + " #" + tokens[2] : juce::String();
    return { title, subtitle };
}

// The name used in the booking and cancelling questions. Two units go by their chain title, the
// same one headerFor shows above the column; the others use their long name.
juce::String ScheduleComp::requestLineFor(const Equip& unit)
{
    if (unit.shortName == "LOWM_CON_1")
        return "LOWMARK CHAIN";
    if (unit.shortName == "MY_ADDA_1")
        return "FERNHALL CHAIN";
    return unit.longName;
}

//==============================================================================
juce::String ScheduleComp::accountEmail() const
{
    return session.getUserSettings().getValue("email");
}

void ScheduleComp::setColumns(const std::vector<std::shared_ptr<Equip>>& units)
{
    // The old units are released before the new ones are registered. In the reverse order, a unit
    // present in both selections would end up without its listener.
    for (auto& c : columns)
        if (c.unit != nullptr)
            c.unit->removeActionListener(this);
    columns.clear();

    const int k = (int) units.size();
    // Integer division: three units in 860 pixels get 286 each, and the two pixels left over stay
    // empty at the right. An empty selection and a negative grid width both give 0.
    const int width = k > 0 ? juce::jmax(0, gridWidth) / k : 0;
    for (int i = 0; i < k; ++i)
    {
        Column c;
        c.x = gridLeft + i * width;
        c.width = width;
        c.unit = units[(size_t) i];
        if (c.unit != nullptr)
        {
            std::tie(c.title, c.subtitle) = headerFor(c.unit->shortName);
            c.unit->addActionListener(this);
        }
        columns.push_back(std::move(c));
    }
    refresh();
    repaint();
}

// Rebuilds every cell from the units' reservations and so discards the provisional reserving and
// cancelling marks. Whatever the reservations do not confirm disappears from the grid at that
// point.
void ScheduleComp::refresh()
{
    if (rows.empty())
        return;
    const auto& first = rows.front();
    const auto& last = rows.back();
    const auto email = accountEmail();

    for (auto& c : columns)
    {
        c.cells.clear();
        if (c.unit == nullptr)
            continue;

        // One cell over the whole window replaces the reservations. As isBlocked looks at cells,
        // it also keeps the unit out of any booking within the window.
        if (c.unit->status.load() == outForRepairStatus)
        {
            Cell cell;
            cell.unitNumber = c.unit->productId;
            cell.startMs = first.startMs;
            cell.endMs = last.startMs;
            cell.area = { c.x, first.y, c.width, last.y - first.y };
            cell.state = outForRepair;
            c.cells.push_back(cell);
            continue;
        }

        for (const auto& r : c.unit->getReservations())
        {
            // Skips what lies wholly outside the window. A reservation that merely touches its
            // first or last row passes this test but comes out with zero height and is dropped
            // below.
            if (r.startMs > last.startMs || r.endMs < first.startMs)
                continue;
            // A start or end between two rows widens the cell to the rows around it, so
            // reserved time is never drawn as free.
            const int top = r.startMs <= first.startMs ? first.y : rowYAtOrBefore(rows, r.startMs);
            const int bottom = r.endMs >= last.startMs ? last.y : rowYAtOrAfter(rows, r.endMs);
            if (bottom - top <= 0)
                continue;

            Cell cell;
            cell.unitNumber = c.unit->productId;
            cell.startMs = r.startMs;
            cell.endMs = r.endMs;
            cell.reservation = r.id;
            cell.area = { c.x, top, c.width, bottom - top };
            const bool own = r.isHeldBy(email);
            cell.state = own ? reserved : unavailable;
            // Only own cells get a box: 12 by 12 pixels in the top right corner, two pixels from
            // the column's edge. mouseDown tests the same rectangle that paint draws.
            if (own)
                cell.cancelBox = { c.x + c.width - 14, top + 1, 12, 12 };
            c.cells.push_back(cell);
        }
    }
    repaint();
}

// Tells whether a span cannot be booked in a column. Spans are half-open, so a booking from 15:00
// does not collide with a cell ending at 15:00. Provisional reserving cells count too, which
// blocks a second request for the same time.
bool ScheduleComp::isBlocked(const Column& column, juce::int64 startMs, juce::int64 endMs) const
{
    for (const auto& cell : column.cells)
        if (startMs < cell.endMs && endMs > cell.startMs)
            return true;
    const bool inUse = column.unit != nullptr && column.unit->usage.load() != notUsed;
    // Uses the present time and not the row flags, which can be up to a quarter hour old.
    const juce::int64 threshold = now() + (inUse ? quarterMs : 0);
    return startMs < threshold;
}

bool ScheduleComp::isOpen(const TimeRow& row, const Equip& unit) const
{
    return unit.usage.load() == notUsed ? row.inFuture : row.bookableWhenInUse;
}

// Earliest row at which a selection may start. One free unit is enough to allow the nearer row;
// units in use are then left out later by isBlocked. The result points into rows and is valid only
// until the rows are rebuilt.
const ScheduleComp::TimeRow* ScheduleComp::firstOpenRow() const
{
    bool anyFree = false;
    for (const auto& c : columns)
        anyFree = anyFree || (c.unit != nullptr && c.unit->usage.load() == notUsed);
    for (const auto& r : rows)
        if (anyFree ? r.inFuture : r.bookableWhenInUse)
            return &r;
    return nullptr;
}

//==============================================================================
void ScheduleComp::resized()
{
    timeZoneLabel.setBounds(15, 15, 250, 22);
    viewport.setBounds(40, 55, 250, getHeight() - 125);

    const int n = (int) session.getEquipList().size();
    const int p = presetFilter.getNumEntries();
    // At least 600 pixels, otherwise 30 per entry with some spare: 20 units and few presets give
    // 30 * 24 = 720. Both lists share the larger height.
    const int listHeight = juce::jmax(30 * (n + 4), 30 * (p + 2), 600);
    filterTabs.listHeight = listHeight;
    filterTabs.setBounds(0, 2, viewport.getWidth(), listHeight);
    // setBounds calls resized only when the size changes, so the explicit call makes sure the
    // lists get their height even when it did not.
    filterTabs.resized();

    gridLeft = viewport.getX() + viewport.getWidth() + 90;
    gridWidth = getWidth() - gridLeft - 40;

    // A selected preset takes precedence and clears the equipment choice; the equipment filter
    // counts only when no preset supplies units.
    auto units = presetFilter.getSelected();
    if (units.empty())
        units = equipFilter.getSelected();
    else
        equipFilter.deselectAll();
    setColumns(units);
}

// Keeps the two filters mutually exclusive. Switching a preset on clears the other presets and the
// equipment list. When the button is an equipment toggle, it matches no preset, so all presets are
// switched off and the equipment selection is used.
void ScheduleComp::buttonClicked(juce::Button* button)
{
    bool chosen = false;
    std::vector<std::shared_ptr<Equip>> units;
    for (int i = 0; i < presetFilter.getNumEntries(); ++i)
    {
        auto& toggle = presetFilter.getToggle(i);
        if (&toggle == button)
        {
            if (toggle.getToggleState())
            {
                chosen = true;
                units = presetFilter.getUnits(i);
            }
        }
        else
            toggle.setToggleState(false, juce::dontSendNotification);
    }

    if (!chosen)
        units = equipFilter.getSelected();
    else
        equipFilter.deselectAll();
    setColumns(units);
}

// Registered with the session as well as with each shown unit; the text alone decides what
// happens, and unknown messages are ignored. New reservations need only new cells, whereas a
// changed equipment list runs resized, since list height and columns depend on it.
void ScheduleComp::actionListenerCallback(const juce::String& message)
{
    if (message == "reservations updated")
        refresh();
    else if (message == "server connected")
    {
        equipFilter.rebuild();
        presetFilter.rebuild();
        equipFilter.addButtonListener(this);
        presetFilter.addButtonListener(this);
        resized();
    }
    else if (message == "server disconnected")
    {
        equipFilter.removeButtonListener(this);
        presetFilter.removeButtonListener(this);
        equipFilter.rebuild();
        presetFilter.rebuild();
        resized();
    }
    else if (message == "server equip list updated")
    {
        equipFilter.rebuild();
        presetFilter.rebuild();
        resized();
    }
}

void ScheduleComp::timerCallback()
{
    const auto local = localTm(now());
    if (local.tm_min % 15 != 0)
        return;
    buildTimeRows(now());
    refresh();
    // The first interval was shortened to reach a quarter hour; from there 900000 ms, fifteen
    // minutes, leads to the next one.
    startTimer(900000);
}

//==============================================================================
void ScheduleComp::paint(juce::Graphics& g)
{
    if (!subscriber)
    {
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(18.0f));
        g.drawText("<Subscription Only>", getLocalBounds(), juce::Justification::centred, false);
        return;
    }
    if (columns.empty())
        return;

    for (const auto& row : rows)
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0xE6));
        g.drawText(row.label, gridLeft - 70, row.y - 11, 60, 21, juce::Justification::centredRight, false);
        // Times that cannot be booked are blacked out per column, because a free unit and one in
        // use open at different rows. This comes before the row line and the cells, so both stay
        // visible on top.
        for (const auto& c : columns)
            if (c.unit != nullptr && !isOpen(row, *c.unit))
            {
                g.setColour(juce::Colours::black);
                g.fillRect(c.x, row.y, c.width, rowHeight);
            }
        g.setColour(row.lineColour);
        g.drawHorizontalLine(row.y, (float) gridLeft, (float) (gridLeft + gridWidth));
    }

    g.setFont(juce::Font(12.0f));
    const auto cross = EditorImages::get(EditorImages::cancelCross);
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const auto& c = columns[i];
        g.setColour(juce::Colours::white);
        g.drawText(c.title, c.x, gridTop - 35, c.width, 20, juce::Justification::centred, true);
        g.drawText(c.subtitle, c.x, gridTop - 20, c.width, 20, juce::Justification::centred, true);
        if (i > 0)
        {
            g.setColour(faintWhite);
            g.drawVerticalLine(c.x, (float) gridTop, (float) (gridTop + gridHeight));
        }
        for (const auto& cell : c.cells)
        {
            g.setColour(cellColour(cell.state));
            g.fillRect(cell.area);
            g.setColour(juce::Colours::white);
            g.drawText(cellText(cell.state), cell.area.getX(), cell.area.getY() + 1, cell.area.getWidth(), 20,
                       juce::Justification::centredTop, false);
            // drawStretched reports whether it could draw the image; if not, two diagonal lines
            // form the cross, so the cancel box can still be seen.
            if (cell.state == reserved
                && !EditorImages::drawStretched(g, cross, cell.cancelBox.toFloat()))
            {
                const auto b = cell.cancelBox.toFloat().reduced(2.0f);
                g.drawLine({ b.getTopLeft(), b.getBottomRight() }, 1.5f);
                g.drawLine({ b.getBottomLeft(), b.getTopRight() }, 1.5f);
            }
        }
    }

    g.setColour(faintWhite);
    g.drawVerticalLine(gridLeft, (float) gridTop, (float) (gridTop + gridHeight));
    g.drawVerticalLine(gridLeft + gridWidth, (float) gridTop, (float) (gridTop + gridHeight));

    // An armedX of 0 means no selection. No press in the grid can store 0, since mouseDown accepts
    // only x values from gridLeft on, which is 40 + 250 + 90 = 380.
    if (armedX != 0)
    {
        g.setColour(selectionColour);
        g.drawRect(selection, 1);
    }
}

//==============================================================================
void ScheduleComp::disarm()
{
    armedX = 0;
    selection = {};
    repaint();
}

void ScheduleComp::mouseDown(const juce::MouseEvent& e)
{
    const auto at = e.getPosition();

    // A cancellation starts only on the cross of an own reservation.
    for (size_t i = 0; i < columns.size(); ++i)
        for (size_t j = 0; j < columns[i].cells.size(); ++j)
        {
            const auto& cell = columns[i].cells[j];
            if (cell.state == reserved && cell.cancelBox.contains(at))
            {
                askToCancel((int) i, (int) j);
                return;
            }
        }

    armedX = 0;
    const auto* open = firstOpenRow();
    // Ignores presses beside the grid and those more than half a row above the first bookable row.
    if (open == nullptr || columns.empty() || at.x < gridLeft || at.x >= gridLeft + gridWidth
        || at.y < open->y - rowHeight / 2)
    {
        repaint();
        return;
    }

    const auto firstIndex = (size_t) (open - rows.data());
    // The loop stops before the last row, which can only end a booking: nothing after it could
    // serve as the end.
    for (size_t i = firstIndex; i + 1 < rows.size(); ++i)
    {
        const auto& r = rows[i];
        if (r.y - 10 <= at.y && at.y <= r.y + 10)
        {
            armedX = at.x;
            // Start and end are copies, so the timer may rebuild the rows during a drag without
            // leaving a dangling reference or shifting the chosen times.
            startRow = r;
            endRow = r;
            // The selection spans all columns, since one request covers every shown unit that is
            // free. Height 2 marks a press without a drag.
            selection = { gridLeft, r.y, gridWidth, 2 };
            break;
        }
    }
    repaint();
}

void ScheduleComp::mouseDrag(const juce::MouseEvent& e)
{
    const int y = e.getPosition().y;
    // Positions two row heights or more below the start are ignored, which limits the length of a
    // booking; the last end found is kept.
    if (armedX == 0 || y >= startRow.y + 2 * rowHeight)
        return;
    for (const auto& r : rows)
        if (r.y - 10 <= y && y <= r.y + 10)
        {
            endRow = r;
            // Dragging upwards leaves the height at 2, which mouseUp treats as no selection, so an
            // end before the start never becomes a request.
            selection.setHeight(juce::jmax(2, juce::jmax(r.y, startRow.y) - startRow.y));
            repaint();
            return;
        }
}

void ScheduleComp::mouseUp(const juce::MouseEvent&)
{
    if (armedX == 0 || selection.getHeight() < 3)
    {
        disarm();
        return;
    }

    std::vector<std::shared_ptr<Equip>> units;
    juce::String text = "Time:  " + timeText(startRow.startMs) + " - " + timeText(endRow.startMs) + "\n\n";
    for (const auto& c : columns)
        if (c.unit != nullptr && !isBlocked(c, startRow.startMs, endRow.startMs))
        {
            units.push_back(c.unit);
            text << requestLineFor(*c.unit) << "\n";
        }
    if (units.empty())
    {
        disarm();
        return;
    }

    auto request = std::make_shared<Request>();
    request->startMs = startRow.startMs;
    request->endMs = endRow.startMs;
    request->startY = startRow.y;
    request->endY = endRow.y;
    // Rows hold milliseconds while the request is built from seconds.
    request->entries = session.buildReservationRequest(units, startRow.startMs / 1000, endRow.startMs / 1000);
    for (const auto& entry : request->entries)
        request->total += entry.credits;

    if (request->entries.empty() || !(request->total > 0.0f))
        text << "\nNote:  Use it or lose it.\nThis will be cancelled if it is not used.";
    else
        text << "\nCost: " << juce::String(request->total, 2) << " credits";

    const bool enough = session.getCredits() >= request->total;
    text << (enough ? "\n\nBook this reservation?" : "\n\nNot enough credits.");

    juce::Component::SafePointer<ScheduleComp> safe(this);
    auto* dialog = OverlayDialog::showQuestion(session.getEditorComponent(), "Reserve Devices", text, "Yes", "Cancel",
                                               [safe, request](bool yes) {
                                                   if (auto* tab = safe.getComponent())
                                                       tab->onReserveConfirmed(yes, *request);
                                               },
                                               420, 460);
    // With a dialog open the selection stays armed and visible until onReserveConfirmed clears it.
    if (dialog == nullptr)
        disarm(); // no editor to ask over
    else if (!enough)
        if (auto* yes = dialog->getButton(0))
            yes->setEnabled(false); // the text says why
    repaint();
}

void ScheduleComp::onReserveConfirmed(bool yes, const Request& request)
{
    // Credits are compared again, and so is each column's availability below, because both can
    // change while the question is open.
    if (yes && session.getCredits() >= request.total)
    {
        const int top = juce::jmin(request.startY, request.endY);
        for (auto& c : columns)
            if (c.unit != nullptr && !isBlocked(c, request.startMs, request.endMs))
            {
                Cell cell;
                cell.unitNumber = c.unit->productId;
                cell.startMs = request.startMs;
                cell.endMs = request.endMs;
                cell.area = { c.x, top, c.width, request.endY - top };
                cell.state = reserving;
                c.cells.push_back(cell);
            }
        session.sendReservations(accountEmail(), juce::Time(request.startMs).getTimeZone(), request.entries);

        juce::Component::SafePointer<ScheduleComp> safe(this);
        // The grey "Reserving..." cells are only a local promise. After two seconds at the latest
        // a refresh replaces them with what the units' reservations say; the SafePointer covers a
        // tab closed before then.
        juce::Timer::callAfterDelay(2000, [safe] {
            if (auto* tab = safe.getComponent())
                tab->refresh();
        });
    }
    disarm();
}

void ScheduleComp::askToCancel(int columnIndex, int cellIndex)
{
    const auto& column = columns[(size_t) columnIndex];
    // The cell is copied and the unit shared, because refresh or setColumns can rebuild the
    // columns while the question is open and would invalidate indices and references.
    const auto cell = column.cells[(size_t) cellIndex];
    const auto unit = column.unit;

    const auto text = "Cancel the reservation of " + requestLineFor(*unit) + " from " + timeText(cell.startMs) + " to "
                      + timeText(cell.endMs) + "?";
    juce::Component::SafePointer<ScheduleComp> safe(this);
    OverlayDialog::showQuestion(
        session.getEditorComponent(), "Cancel Reservation", text, "Cancel Reservation", "Keep",
        [safe, unit, cell](bool yes) {
            auto* tab = safe.getComponent();
            if (!yes || tab == nullptr)
                return;

            // Only a reservation the unit's record still holds is cancelled.
            bool held = false;
            for (const auto& r : unit->getReservations())
                held = held || (r.id == cell.reservation && r.startMs == cell.startMs && r.endMs == cell.endMs);
            if (!held)
            {
                tab->refresh();
                return;
            }

            for (auto& c : tab->columns)
                for (auto& shown : c.cells)
                    if (c.unit == unit && shown.state == reserved && shown.reservation == cell.reservation)
                        shown.state = cancelling;

            // The server reads the times as local seconds: the offset is the one in force
            // now, not the one when the tab was built.
            const int offset = utcOffsetSecondsAt(tab->now());
            tab->session.sendReservationCancel(cell.reservation, cell.unitNumber, cell.startMs / 1000 + offset,
                                               cell.endMs / 1000 + offset, tab->accountEmail());
            tab->repaint();
        },
        420, 0);
}
