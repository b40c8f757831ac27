// The fake audio server's reservation calendar: bookings (CALENDAR_INFO) and
// cancellations (RESERVATION_CANCEL) checked as the service checks them, and the
// reservations of every unit in each STATUS_RSP.
#include "FakeAudioServer.h"

#include <set>

namespace pwtest
{
using ClientAudio::msg_base;

namespace
{
constexpr juce::int64 quarterSeconds = 900;
constexpr juce::int64 maxShiftSeconds = 14 * 3600; // the widest local offset there is

juce::String text(const std::string& s)
{
    return juce::String::fromUTF8(s.data(), (int) s.size());
}
}

// A refused change is told as the service tells it, an accepted one with the new status.
void FakeAudioServer::answerCalendarChange(Connection& connection, const juce::String& refusal)
{
    if (refusal.isEmpty())
    {
        connection.send(makeStatus(connection));
        return;
    }
    msg_base error;
    error.set_id(msg_base::ERROR_MESSAGE);
    error.mutable_error_message()->set_error_message(("Reservation refused: " + refusal).toStdString());
    connection.send(error);
}

struct FakeAudioServer::Calendar
{
    mutable std::mutex lock;
    std::vector<CalendarEntry> entries;
    std::map<int, juce::String> accountOf; // connection index -> CONN_REQ e-mail
    juce::StringArray refusals;
    int nextReservation = 501;
};

std::shared_ptr<FakeAudioServer::Calendar> FakeAudioServer::makeCalendar()
{
    return std::make_shared<Calendar>();
}

int FakeAudioServer::addReservation(int calendarId, juce::int64 startMs, juce::int64 endMs, const juce::String& email)
{
    std::lock_guard<std::mutex> l(calendar->lock);
    const int number = calendar->nextReservation++;
    calendar->entries.push_back({ number, calendarId, startMs, endMs, email, {} });
    return number;
}

std::vector<FakeAudioServer::CalendarEntry> FakeAudioServer::reservations() const
{
    std::lock_guard<std::mutex> l(calendar->lock);
    return calendar->entries;
}

juce::StringArray FakeAudioServer::calendarRefusals() const
{
    std::lock_guard<std::mutex> l(calendar->lock);
    return calendar->refusals;
}

juce::String FakeAudioServer::accountOf(const Connection& connection) const
{
    std::lock_guard<std::mutex> l(calendar->lock);
    const auto it = calendar->accountOf.find(connection.index());
    return it != calendar->accountOf.end() ? it->second.toLowerCase() : juce::String();
}

void FakeAudioServer::noteAccount(Connection& connection, const ClientAudio::msg_conn_req& request)
{
    std::lock_guard<std::mutex> l(calendar->lock);
    calendar->accountOf[connection.index()] = text(request.email());
}

void FakeAudioServer::addCalendarTo(ClientAudio::msg_status_rsp& status) const
{
    std::map<int, int> calendarIdOf; // equip_id -> prod_id
    for (const auto& u : units)
        calendarIdOf[u.equip_id()] = u.prod_id();

    std::lock_guard<std::mutex> l(calendar->lock);
    for (auto& unit : *status.mutable_equip_status())
    {
        const auto it = calendarIdOf.find(unit.equip_id());
        if (it == calendarIdOf.end())
            continue;
        for (const auto& e : calendar->entries)
            if (e.calendarId == it->second)
            {
                auto* r = unit.add_reservations();
                r->set_start_ms(e.startMs);
                r->set_end_ms(e.endMs);
                r->set_email(e.email.toStdString());
                r->set_reservation_id(e.reservation);
            }
    }
}

//==============================================================================
void FakeAudioServer::answerCalendar(Connection& connection, const ClientAudio::msg_calendar_info& info)
{
    std::set<int> calendarIds;
    {
        std::lock_guard<std::mutex> l(configLock);
        for (const auto& u : units)
            calendarIds.insert(u.prod_id());
    }

    juce::String refusal;
    {
        std::lock_guard<std::mutex> l(calendar->lock);
        const auto account = calendar->accountOf[connection.index()];
        const juce::int64 nowSeconds = juce::Time::currentTimeMillis() / 1000;

        std::vector<CalendarEntry> accepted;
        for (const auto& r : info.reservations())
        {
            const auto email = text(r.email());
            const juce::int64 start = r.start_time(), end = r.end_time();
            if (!connection.isGranted())
                refusal = "not granted";
            else if (account.isEmpty() || !email.equalsIgnoreCase(account))
                refusal = "not the account of this connection";
            else if (calendarIds.count(r.calendar_id()) == 0)
                refusal = "unknown unit " + juce::String(r.calendar_id());
            else if (start % quarterSeconds != 0 || end % quarterSeconds != 0 || end <= start)
                refusal = "times not on quarter hours";
            else if (start < nowSeconds - 60)
                refusal = "start in the past";
            else if (text(r.tz()).isEmpty())
                refusal = "no time zone";
            else if (!std::isfinite(r.cost()) || r.cost() < 0.0)
                refusal = "bad cost";
            else
            {
                auto overlaps = [&](const CalendarEntry& e) {
                    return e.calendarId == r.calendar_id() && start * 1000 < e.endMs && e.startMs < end * 1000;
                };
                if (std::any_of(calendar->entries.begin(), calendar->entries.end(), overlaps)
                    || std::any_of(accepted.begin(), accepted.end(), overlaps))
                    refusal = "overlaps a reservation";
            }
            if (refusal.isNotEmpty())
                break;
            accepted.push_back({ 0, r.calendar_id(), start * 1000, end * 1000, email, text(r.tz()) });
        }
        if (info.reservations_size() == 0)
            refusal = "no reservations";

        if (refusal.isEmpty())
            for (auto& e : accepted)
            {
                e.reservation = calendar->nextReservation++;
                calendar->entries.push_back(e);
            }
        else
            calendar->refusals.add(refusal);
    }

    answerCalendarChange(connection, refusal);
}

void FakeAudioServer::answerReservationCancel(Connection& connection, const ClientAudio::msg_reservation_cancel& cancel)
{
    juce::String refusal;
    {
        std::lock_guard<std::mutex> l(calendar->lock);
        const auto account = calendar->accountOf[connection.index()];
        const auto email = text(cancel.email());
        auto it = std::find_if(calendar->entries.begin(), calendar->entries.end(), [&](const CalendarEntry& e) {
            return e.reservation == cancel.reservation_id() && e.calendarId == cancel.calendar_id();
        });

        if (!connection.isGranted())
            refusal = "not granted";
        else if (it == calendar->entries.end())
            refusal = "no such reservation";
        else if (account.isEmpty() || !email.equalsIgnoreCase(account) || !it->email.equalsIgnoreCase(account))
            refusal = "not a reservation of this account";
        else
        {
            // The client sends local seconds: one shift, whole quarter hours, for both ends.
            const juce::int64 startShift = cancel.start_time() - it->startMs / 1000;
            const juce::int64 endShift = cancel.end_time() - it->endMs / 1000;
            if (startShift != endShift || startShift % quarterSeconds != 0 || std::abs(startShift) > maxShiftSeconds)
                refusal = "times do not match the reservation";
        }

        if (refusal.isEmpty())
            calendar->entries.erase(it);
        else
            calendar->refusals.add(refusal);
    }

    answerCalendarChange(connection, refusal);
}
}
