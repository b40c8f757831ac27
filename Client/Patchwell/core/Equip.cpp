/*
 * Applies the server's messages to equipment units and evens out the status within a chain. The
 * constructor fills a unit's fixed fields once; later records go through updateStatus, which uses
 * a checksum to decide whether listeners hear of the reservations. A chain shares its units by
 * pointer, so what harmoniseStatus writes shows wherever a unit is held, until the next status
 * record replaces it.
 */
#include "Equip.h"
#include "MessageUtils.h"

#include <algorithm>
#include <cmath>

namespace
{
juce::String text(const std::string& s)
{
    return textFromWire(s);
}

juce::uint64 fnv1a(const juce::String& s)
{
    juce::uint64 hash = 14695981039346656037ull;
    for (auto* p = s.toRawUTF8(); *p != 0; ++p)
    {
        // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash.
        hash ^= (juce::uint8) *p;
        hash *= 1099511628211ull;
    }
    return hash;
}
} // namespace

// numMeters is declared before meters in the class, so the limited count is already set when the
// array is sized. Keep that order. Rates that are not finite become 0.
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
    // Stores a value in each slot before any reader can see it, including the one spare slot
    // allocated when the unit has no meters.
    for (int i = 0; i < juce::jmax(1, numMeters); ++i)
        meters[(size_t) i].store(0.0);
    displayTexts.add("Default Display Menu    ");
}

void Equip::updateStatus(const ClientAudio::equip_status& record)
{
    // A unit marked updatePlugin ignores the server's status and usage; the other values below
    // still apply to it.
    if (!updatePlugin && (record.status() != status.load() || record.usage() != usage.load()))
    {
        status = record.status();
        usage = record.usage();
    }
    previewMs = record.preview_ms();
    const double minutes = record.minutes_per_credit();
    minutesPerCredit = std::isfinite(minutes) ? (float) minutes : 0.0f;
    const double weight = record.slot_weight();
    slotWeight = std::isfinite(weight) ? weight : 0.0;
    timeBank = record.time_bank();
    creditExempt = record.credit_exempt();

    std::vector<Reservation> list;
    list.reserve((size_t) record.reservations_size());
    juce::uint64 sum = 0;
    for (const auto& r : record.reservations())
    {
        Reservation entry { r.reservation_id(), r.start_ms(), r.end_ms(), text(r.email()) };
        // A plain sum does not depend on order, so the same reservations listed differently raise
        // no message. Start 1000, end 2000 and id 7 add 3007 plus the email's hash. An empty list
        // gives 0, the initial checksum, so a first empty record is silent.
        sum += (juce::uint64) entry.startMs + (juce::uint64) entry.endMs + (juce::uint64) (juce::int64) entry.id
               + fnv1a(entry.email);
        list.push_back(std::move(entry));
    }

    bool changed = false;
    {
        const juce::ScopedLock sl(lock);
        level = text(record.level());
        reservations = std::move(list);
        if ((juce::int64) sum != checksum)
        {
            checksum = (juce::int64) sum;
            changed = true;
        }
    }
    // Sent after the lock is released, with the new list already in place for listeners that read
    // it back.
    if (changed)
        sendActionMessage("reservations updated");
}

juce::String Equip::getLevel() const
{
    const juce::ScopedLock sl(lock);
    return level;
}

std::vector<Equip::Reservation> Equip::getReservations() const
{
    const juce::ScopedLock sl(lock);
    return reservations;
}

juce::int64 Equip::getReservationChecksum() const
{
    const juce::ScopedLock sl(lock);
    return checksum;
}

void Equip::setMeter(int index, double value) noexcept
{
    // A value that is not finite is dropped, so the meter keeps its last reading.
    if (index >= 0 && index < numMeters && std::isfinite(value))
        meters[(size_t) index].store(value);
}

double Equip::getMeter(int index) const noexcept
{
    return index >= 0 && index < numMeters ? meters[(size_t) index].load() : 0.0;
}

void Equip::setDisplayText(int index, const juce::String& newText)
{
    const juce::ScopedLock sl(lock);
    // The range check keeps set from appending: the list never grows past the entry made in the
    // constructor.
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

//==============================================================================
Chain::Chain(const ClientAudio::chain_info& info, EquipMap equipmentCopy)
    : id(info.chain_id()),
      name(text(info.name())),
      category(text(info.category())),
      equipment(std::move(equipmentCopy))
{
    for (const auto& r : info.rows())
    {
        if ((int) positions.size() >= maxPositions)
            break;
        positions.emplace_back(r.left(), r.right());
    }

    if (positions.empty())
        return;
    if (auto first = find(positions.front().first))
        first->chainStart = true;
    // With a single row this is the same unit as above, which then carries both flags.
    if (auto last = find(positions.back().first))
        last->chainEnd = true;
}

std::shared_ptr<Equip> Chain::find(int equipId) const
{
    if (equipId < 0 || equipId == Equip::noDevice)
        return nullptr;
    const auto it = equipment.find(equipId);
    return it != equipment.end() ? it->second : nullptr;
}

void Chain::harmoniseStatus()
{
    // The left units supply the maxima and both sides receive them: left time banks of 5 and 12
    // give 12 everywhere.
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

    // Needs its own pass, because the unit in use may come last, after earlier ones were visited.
    if (usedByOther)
        for (const auto& p : positions)
            for (int side : { p.first, p.second })
                if (auto unit = find(side))
                    unit->usage = ClientAudio::equip_status::USED_BY_OTHER;
}
