#pragma once
// The SCHEDULE tab: the filter lists on the left (EquipFilter, PresetFilter) pick the
// units; the grid shows, for each of them, a column of the next eight hours in
// quarter-hour rows from the current full local hour, with every reservation of the
// unit as a cell (own, another account's, out for repair).
//
// Booking: a press on a row line that is open for every column arms a selection,
// dragging extends it by at most two rows (30 minutes); on release the units that are
// free for that range are priced and the user is asked; "Yes" sends the request and
// shows "Reserving..." until the next refresh. With too few credits the question says
// so and its "Yes" is disabled.
// Cancelling: a click on the cross of an own reservation asks first; the answer
// "Cancel Reservation" shows "Cancelling..." and sends the cancellation, whose times
// are the reservation's seconds shifted by the local UTC offset in effect at the
// moment of the click.
//
// The reservations live in the units' Equip records, which the Session rewrites on
// its own thread; the tab reads their published snapshots and is told of changes by
// their "reservations updated" broadcasts. Times are milliseconds since 1970 UTC;
// pricing and booking use whole UTC seconds. Message thread only.
#include "ScheduleFilters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class Equip;
class Session;

class ScheduleComp : public juce::Component,
                     public juce::Timer,
                     public juce::ActionListener,
                     public juce::Button::Listener
{
public:
    static constexpr int gridTop = 60;
    static constexpr int rowHeight = 21;
    static constexpr int numRows = 33; // 8 hours of quarter hours, both ends
    static constexpr int gridHeight = 672;
    static constexpr juce::int64 quarterMs = 900000;

    // Cell states.
    enum CellState
    {
        unavailable = 0, // another account's reservation
        reserving = 1,   // own request sent, not yet confirmed
        reserved = 2,    // own reservation
        outForRepair = 3,
        cancelling = 4   // own reservation whose cancellation was sent
    };

    struct TimeRow
    {
        juce::int64 startMs = 0;
        juce::String label;     // the hour text on full hours, empty on quarter hours
        juce::Colour lineColour;
        bool bookableWhenInUse = false; // startMs >= now + 15 minutes when built
        bool inFuture = false;          // startMs > now when built
        int y = 0;
    };

    struct Cell
    {
        int unitNumber = 0;
        juce::int64 startMs = 0, endMs = 0;
        juce::Rectangle<int> area;
        juce::Rectangle<int> cancelBox; // empty for cells that cannot be cancelled
        int state = unavailable;
        int reservation = 0;
    };

    struct Column
    {
        int x = 0, width = 0;
        juce::String title, subtitle;
        std::shared_ptr<Equip> unit;
        std::vector<Cell> cells;
    };

    explicit ScheduleComp(Session& session);
    ~ScheduleComp() override;

    // The 33 rows from the start of the local hour of nowMs.
    static std::vector<TimeRow> makeTimeRows(juce::int64 nowMs);
    void buildTimeRows(juce::int64 nowMs);
    // Rebuilds the columns for these units (one each, across the grid's width).
    void setColumns(const std::vector<std::shared_ptr<Equip>>& units);
    // Rebuilds every column's cells from the units' records and repaints.
    void refresh();
    // Whether a column's unit cannot be booked from startMs to endMs: a cell overlaps,
    // or the range starts too soon (now for a free unit, now + 15 minutes for one that
    // sits in a rack).
    bool isBlocked(const Column& column, juce::int64 startMs, juce::int64 endMs) const;
    // The priced request of one selection, held by the booking question's answer.
    struct Request;
    // The answer of the booking question.
    void onReserveConfirmed(bool yes, const Request& request);

    // Column header texts of a unit's short name.
    static std::pair<juce::String, juce::String> headerFor(const juce::String& shortName);
    // The line that names a unit in the booking question.
    static juce::String requestLineFor(const Equip& unit);
    // Milliseconds from the local time (minute, second) until one second after the next
    // quarter hour.
    static int firstTickDelayMs(int minute, int second);
    // The local time's offset from UTC in seconds at that moment (east positive).
    static int utcOffsetSecondsAt(juce::int64 ms);
    // The 12-hour clock text of a moment ("1:00pm"), as the row labels show it.
    static juce::String timeText(juce::int64 ms);

    // The clock the tab reads (tests move it); juce::Time::currentTimeMillis otherwise.
    void setClock(std::function<juce::int64()> clock);
    juce::int64 now() const { return clock(); }

    // Component
    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

    void timerCallback() override;
    void actionListenerCallback(const juce::String& message) override;
    void buttonClicked(juce::Button*) override;

    // Copied by the editor every 250 ms.
    void setSubscriber(bool isSubscriber);
    bool isSubscriber() const noexcept { return subscriber; }

    // State, for tests and the tour.
    const std::vector<TimeRow>& getTimeRows() const noexcept { return rows; }
    const std::vector<Column>& getColumns() const noexcept { return columns; }
    int getGridLeft() const noexcept { return gridLeft; }
    int getGridWidth() const noexcept { return gridWidth; }
    bool isDragArmed() const noexcept { return armedX != 0; }
    juce::Rectangle<int> getSelection() const noexcept { return selection; }
    int getUtcOffsetAtConstruction() const noexcept { return utcOffset; }
    juce::Label& getTimeZoneLabel() noexcept { return timeZoneLabel; }
    juce::TabbedComponent& getFilterTabs() noexcept { return filterTabs; }
    juce::Viewport& getFilterViewport() noexcept { return viewport; }
    EquipFilter& getEquipFilter() noexcept { return equipFilter; }
    PresetFilter& getPresetFilter() noexcept { return presetFilter; }

private:
    class FilterTabs : public juce::TabbedComponent
    {
    public:
        FilterTabs();
        void resized() override; // the lists keep their own place below the bar
        int listHeight = 600;
    };

    void chooseUnits(std::vector<std::shared_ptr<Equip>> units);
    juce::String accountEmail() const;
    bool isOpen(const TimeRow& row, const Equip& unit) const;
    const TimeRow* firstOpenRow() const;
    void disarm();
    void askToCancel(int column, int cell);
    void ask(std::vector<std::shared_ptr<Equip>> units);

    Session& session;
    juce::XmlElement* schedule = nullptr;
    bool subscriber = false;
    int gridLeft = 380;
    int gridWidth = 0;
    int utcOffset = 0;
    std::function<juce::int64()> clock;
    juce::Label timeZoneLabel;
    juce::Viewport viewport;
    FilterTabs filterTabs;
    EquipFilter equipFilter;
    PresetFilter presetFilter;
    std::vector<TimeRow> rows;
    std::vector<Column> columns;
    int armedX = 0;
    juce::Rectangle<int> selection;
    TimeRow startRow, endRow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ScheduleComp)
};
