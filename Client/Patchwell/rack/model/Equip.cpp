/*
 * Turns the server's wire records into the state of one unit and answers the menus' questions from
 * it. The constructor copies the fixed fields; each status record then stores the atomics one by
 * one and swaps in a new snapshot under the lock. Menu and tile texts are worked out anew on each
 * call by an ordered list of tests in which the first match wins. A chain holds shared pointers to
 * the same units as the map it is built from, so what it writes to a unit shows wherever that unit
 * is held.
 */
#include "Equip.h"
#include "MessageUtils.h"

#include "ClientAudioIntf.pb.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::String text(const std::string& s)
{
    return textFromWire(s);
}

// 64-bit FNV-1a over the UTF-8 bytes, with wrapping unsigned arithmetic. Letter case counts here,
// unlike in isHeldBy, so an e-mail that changes only in case still changes the checksum.
juce::uint64 fnv1a(const juce::String& s)
{
    juce::uint64 hash = 14695981039346656037ull;
    for (auto* p = s.toRawUTF8(); *p != 0; ++p)
    {
        hash ^= (juce::uint8) *p;
        hash *= 1099511628211ull;
    }
    return hash;
}
} // namespace

// Members are initialised in the order the class declares them, not in the order of this list:
// numMeters has to stay declared before meters, since the array size is taken from it. Rates that
// are NaN or infinite become 0.
Equip::Equip(const ClientAudio::equip_info& info, bool needsUpdate)
    : id(info.equip_id()),
      productId(info.prod_id()),
      numChannels(info.num_channels()),
      channelLayout(info.channel_layout()),
      model(text(info.model())),
      shortName(text(info.short_name())),
      longName(text(info.long_name())),
      category(text(info.category())),
      converter(text(info.converter())),
      format(text(info.format())),
      manufacturer(text(info.manufacturer())),
      enabled(info.enabled()),
      newUserFree(info.new_user_free()),
      hourlyRate(std::isfinite(info.hourly_rate()) ? info.hourly_rate() : 0.0),
      quarterRate(std::isfinite(info.quarter_rate()) ? info.quarter_rate() : 0.0),
      updatePlugin(needsUpdate),
      // A server could announce any count; a unit has a handful of meters at most.
      numMeters(juce::jlimit(0, 4096, info.num_meters())),
      meters(new std::atomic<double>[(size_t) juce::jmax(1, numMeters)])
{
    // The array has one element even for a unit without meters. Before C++20 a new array of
    // atomics starts with indeterminate values, so each one is stored to here.
    for (int i = 0; i < juce::jmax(1, numMeters); ++i)
        meters[(size_t) i].store(0.0);
    for (int i = 0; i < numDisplayTexts; ++i)
        displayTexts.add(defaultDisplayText);
    // The getters and updateStatus dereference the snapshot without a null test, so it must exist
    // from the start. Its checksum is 0, so a first record without reservations broadcasts
    // nothing.
    snapshot = std::make_shared<const StatusSnapshot>();
}

namespace
{
std::atomic<Equip::PanelCheck> panelCheck { nullptr };
}

void Equip::setPanelCheck(PanelCheck check) noexcept
{
    panelCheck.store(check);
}

bool Equip::hasPanelFor(const juce::String& model)
{
    const auto check = panelCheck.load();
    return check == nullptr || check(model);
}

void Equip::updateStatus(const ClientAudio::equip_status& record)
{
    // A unit that needs a newer plug-in takes no status or usage from the server, but the fields
    // below are still applied to it.
    if (!updatePlugin && (record.status() != status.load() || record.usage() != usage.load()))
    {
        status = record.status();
        usage = record.usage();
    }
    previewMs = record.preview_ms();
    const double minutes = record.minutes_per_credit();
    // The 0 stored for a non-finite value is the one getMenuStatus tests for before it divides.
    minutesPerCredit = std::isfinite(minutes) ? (float) minutes : 0.0f;
    const double weight = record.slot_weight();
    slotWeight = std::isfinite(weight) ? weight : 0.0;
    timeBank = record.time_bank();
    creditExempt = record.credit_exempt();

    // The snapshot is filled before the lock is taken, so converting and hashing the texts does
    // not hold up readers. It becomes visible only when the pointer is swapped, and is not changed
    // after that.
    auto next = std::make_shared<StatusSnapshot>();
    next->level = text(record.level());
    next->reservations.reserve((size_t) record.reservations_size());
    // The checksum is a plain sum, so the order of the reservations does not count.
    juce::uint64 sum = 0;
    for (const auto& r : record.reservations())
    {
        Reservation entry { r.reservation_id(), r.start_ms(), r.end_ms(), text(r.email()) };
        // Unsigned sums wrap without undefined behaviour. For id 7, start 1000 and end 4600 the
        // entry adds 5607 plus the hash of its e-mail. A negative id is sign-extended first, so -1
        // takes one off the sum.
        sum += (juce::uint64) entry.startMs + (juce::uint64) entry.endMs + (juce::uint64) (juce::int64) entry.id
               + fnv1a(entry.email);
        next->reservations.push_back(std::move(entry));
    }
    next->checksum = (juce::int64) sum;

    bool changed = false;
    {
        const juce::ScopedLock sl(lock);
        // Compared before the move, which leaves next empty. The snapshot is replaced even when
        // the checksums match, because the level may have changed; only a changed checksum is
        // broadcast, and that happens after the lock is released.
        changed = next->checksum != snapshot->checksum;
        snapshot = std::move(next);
    }
    if (changed)
        sendActionMessage("reservations updated");
}

std::shared_ptr<const Equip::StatusSnapshot> Equip::getStatusSnapshot() const
{
    // The lock covers only the copy of the pointer. A caller goes on reading its snapshot after
    // updateStatus has replaced it, as the shared pointer keeps the old one alive.
    const juce::ScopedLock sl(lock);
    return snapshot;
}

juce::String Equip::getLevel() const
{
    return getStatusSnapshot()->level;
}

// Returns a copy of the list. Two getter calls in a row can come from different snapshots; code
// that needs level, list and checksum to match should take getStatusSnapshot once.
std::vector<Equip::Reservation> Equip::getReservations() const
{
    return getStatusSnapshot()->reservations;
}

juce::int64 Equip::getReservationChecksum() const
{
    return getStatusSnapshot()->checksum;
}

void Equip::setMeter(int index, double value) noexcept
{
    if (index < 0 || index >= numMeters)
        return;
    const double stored = std::isfinite(value) ? value : 0.0;
    // exchange hands back the previous value, so writing 0.5 twice counts as one change. The
    // release here pairs with the acquire in getMeterChanges: a reader that sees the new count
    // also sees the value stored before it.
    if (meters[(size_t) index].exchange(stored, std::memory_order_relaxed) != stored)
        meterChanges.fetch_add(1, std::memory_order_release);
}

double Equip::getMeter(int index) const noexcept
{
    return index >= 0 && index < numMeters ? meters[(size_t) index].load(std::memory_order_relaxed) : 0.0;
}

void Equip::setDisplayText(int index, const juce::String& newText)
{
    const juce::ScopedLock sl(lock);
    // StringArray::set appends when the index lies past the end, so without the upper test the
    // list could grow beyond its three entries.
    if (index >= 0 && index < displayTexts.size())
        displayTexts.set(index, newText);
}

juce::StringArray Equip::getDisplayTexts() const
{
    const juce::ScopedLock sl(lock);
    return displayTexts;
}

bool Equip::isFirstDeviceOnly() const
{
    return model == "RND_SUM" || model == "RND_5057";
}

namespace
{
constexpr juce::uint32 white = 0xffffffff, lightGrey = 0xffd3d3d3, lightGreen = 0xff90ee90,
                       inRack = 0x9990ee90, orange = 0xffe56728;

bool lacksCredits(float credits, bool usableWithoutCredits)
{
    // A balance of 0.05 is too little. 0.1f widens to slightly more than the double 0.1 and so
    // counts as enough.
    return (double) credits < 0.1 && ! usableWithoutCredits;
}
} // namespace

void Equip::getWatchStatus(juce::String& outText, juce::uint32& outColour, bool firstPosition, float credits) const
{
    using S = ClientAudio::equip_status;
    // Each atomic is read once, so all the tests below judge the same values even if a status
    // record arrives meanwhile. The order decides: a unit that is both out for repair and used by
    // this account shows "Out For Repair". Credits come last, so "Reserved" and "Free" do not
    // depend on them.
    const int st = status.load(), use = usage.load();
    auto set = [&](const char* t, juce::uint32 c) { outText = t; outColour = c; };

    if (! firstPosition && isFirstDeviceOnly())
        return set("First Device Only", white);
    if (updatePlugin)
        return set("Update Plugin", orange);
    if (st == S::OUT_FOR_REPAIR)
        return set("Out For Repair", lightGrey);
    if (use == S::USED_BY_ME)
        return set("In Rack", inRack);
    if (use == S::USED_BY_OTHER)
        return set("Unavailable", lightGrey);
    if (use != S::NOT_USED)
        return; // not a usage the protocol defines: the caller's text stays
    if (st == S::RESERVED)
        return set("Reserved", lightGreen);
    if (st == S::NO_COST)
        return set("Free", lightGreen);
    if (lacksCredits(credits, creditExempt.load()))
        return set("Unavailable", lightGrey);
    set("Available", white);
}

EquipMenuStatus Equip::getMenuStatus(bool firstPosition, float credits) const
{
    using S = ClientAudio::equip_status;
    // Nearly the same ladder as getWatchStatus, with differences to keep in mind: a disabled unit
    // is caught here, an undefined usage gives "Unknown" instead of leaving the text alone, and
    // the last step shows a price. Rows are selectable only from "Reserved" downwards.
    const int st = status.load(), use = usage.load();

    if (! firstPosition && isFirstDeviceOnly())
        return { false, white, "First Device Only" };
    if (updatePlugin)
        return { false, orange, "Update Plugin" };
    if (! enabled)
        return { false, white, "Unavailable" };
    if (st == S::OUT_FOR_REPAIR)
        return { false, white, "Out For Repair" };
    if (use == S::USED_BY_ME)
        return { false, inRack, "In Rack" };
    if (use == S::USED_BY_OTHER)
        return { false, white, "Unavailable" };
    if (use != S::NOT_USED)
        return { false, white, "Unknown" };
    if (st == S::RESERVED)
        return { true, lightGreen, "Reserved" };
    if (st == S::NO_COST)
        return { true, lightGreen, "Free" };

    const float minutes = minutesPerCredit.load();
    // Credits per hour: 1.5 minutes per credit gives "40.00 cr/hr", and 0 minutes gives "0.00
    // cr/hr" instead of a division by zero. Too few credits make the row unselectable but leave
    // the price in view.
    const double rate = minutes != 0.0f ? 60.0 / (double) minutes : 0.0;
    return { ! lacksCredits(credits, creditExempt.load()), white, juce::String(rate, 2) + " cr/hr" };
}

int Equip::secondsUntilOthersReservation(const juce::String& email) const
{
    return secondsUntilOthersReservation(email, juce::Time::currentTimeMillis());
}

int Equip::secondsUntilOthersReservation(const juce::String& email, juce::int64 nowMs) const
{
    // Starting from a day gives both the cap and the answer when nothing is booked. Reservations
    // already running are skipped. With now at 1000000 and a start at 1090500 the result is 90, as
    // the division drops the half second. An empty e-mail matches no holder, so each future
    // reservation then counts.
    juce::int64 result = 86400;
    for (const auto& r : getStatusSnapshot()->reservations)
        if (r.startMs > nowMs && !r.isHeldBy(email))
            result = std::min(result, (r.startMs - nowMs) / 1000);
    return (int) result;
}

bool Equip::isSafeModelName(const juce::String& name)
{
    // containsOnly is true for an empty string, hence the first test. Dots and slashes are
    // refused, so a name cannot lead to another folder.
    return name.isNotEmpty() && name.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

//==============================================================================
Chain::Chain(const ClientAudio::chain_info& info, const EquipMap& allUnits)
    : id(info.chain_id()),
      name(text(info.name())),
      category(text(info.category()))
{
    for (const auto& r : info.rows())
    {
        if ((int) positions.size() >= maxPositions)
            break;
        // The pair is kept even when the map has no such unit, so positions can name ids for which
        // find returns null. A unit named several times is stored once, since insert skips an
        // existing key.
        positions.emplace_back(r.left(), r.right());
        for (const int side : { r.left(), r.right() })
            if (const auto it = allUnits.find(side); it != allUnits.end())
                equipment.insert(*it);
    }

    if (positions.empty())
        return;
    // The flags are set on the shared unit, and with a single row one unit gets both. Only left
    // sides are looked at.
    if (auto first = find(positions.front().first))
        first->chainStart = true;
    if (auto last = find(positions.back().first))
        last->chainEnd = true;
}

std::shared_ptr<Equip> Chain::find(int equipId) const
{
    // noDevice marks an empty side, so a unit listed under that id would not be found either.
    if (equipId < 0 || equipId == Equip::noDevice)
        return nullptr;
    const auto it = equipment.find(equipId);
    return it != equipment.end() ? it->second : nullptr;
}

void Chain::harmoniseStatus()
{
    // The maxima come from the left sides alone but are written to both: left banks of 10 and 40
    // beside a right one of 90 give 40 everywhere. updateStatus stores each unit's own values
    // again, so this has to run after the records are applied.
    int bank = 0, preview = 0;
    for (const auto& p : positions)
        if (auto unit = find(p.first))
        {
            bank = std::max(bank, unit->timeBank.load());
            preview = std::max(preview, unit->previewMs.load());
        }

    bool usedByOther = false;
    for (const auto& p : positions)
        for (int side : { p.first, p.second })
            if (auto unit = find(side))
            {
                unit->timeBank = bank;
                unit->previewMs = preview;
                usedByOther = usedByOther || unit->usage.load() == ClientAudio::equip_status::USED_BY_OTHER;
            }

    // A pass of its own, because whether another account uses a unit is known only once all units
    // have been seen.
    if (usedByOther)
        for (const auto& p : positions)
            for (int side : { p.first, p.second })
                if (auto unit = find(side))
                    unit->usage = ClientAudio::equip_status::USED_BY_OTHER;
}
