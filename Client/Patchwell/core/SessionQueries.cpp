// Queries the editor and the tabs ask of the session: transfer and audio activity, the
// countdown line, the credit rates of units and chains, reservation pricing and the
// report of a changed channel layout.
#include "Session.h"

#include "MainProcessor.h"
#include "Sender.h"

#include <algorithm>
#include <functional>
#include <set>

namespace
{
using EquipPtr = std::shared_ptr<Equip>;
using SlotMap = std::map<juce::String, int>;

// Ordered from the lowest tier to the highest: findSlotTier() uses the index as a rank and
// searches upwards from it, so reordering the names changes which slots a unit may use.
const juce::StringArray tierSearchOrder { "Essential", "Pro", "Elite" };

// Counts the slots of each tier over all subscriptions. With dual set, a subscription adds one
// slot if it has dual mono, whatever its device count: two Pro subscriptions with 2 and 3 devices,
// one of them dual mono, give 5 plain Pro slots and 1 dual slot. Other level names get an entry
// too, but findSlotTier() never looks at it.
SlotMap makeSlotMap(const AccountRecord& account, bool dual)
{
    SlotMap slots { { "Elite", 0 }, { "Pro", 0 }, { "Essential", 0 } };
    for (const auto& s : account.subscriptions)
        if (s.level.isNotEmpty())
            slots[s.level] += dual ? (s.dualMono ? 1 : 0) : s.numDevices;
    return slots;
}

// Returns the lowest tier, from the unit's own upwards, that still has a slot, or an empty string;
// nothing is taken. With Pro at 0 and Elite at 1, a Pro unit gets "Elite" and an Elite slot never
// goes unused for want of an Elite unit. A level outside the three tiers has index -1, raised to
// 0, so it searches all tiers; a caller that wants such a level to pay must test for it first.
juce::String findSlotTier(const SlotMap& slots, const juce::String& level)
{
    const int start = juce::jmax(0, tierSearchOrder.indexOf(level));
    for (int i = start; i < tierSearchOrder.size(); ++i)
    {
        const auto it = slots.find(tierSearchOrder[i]);
        if (it != slots.end() && it->second >= 1)
            return tierSearchOrder[i];
    }
    return {};
}

bool takeSlot(SlotMap& slots, const juce::String& level)
{
    const auto tier = findSlotTier(slots, level);
    if (tier.isEmpty())
        return false;
    --slots[tier];
    return true;
}

// The ids must differ because a unit can turn up twice in the lists compared here, and it is no
// partner to itself.
bool isPairable(const EquipPtr& a, const EquipPtr& b)
{
    return a != nullptr && b != nullptr && a->id != b->id && a->model == b->model;
}

bool hasPartnerIn(const std::vector<EquipPtr>& list, const EquipPtr& unit)
{
    return std::any_of(list.begin(), list.end(), [&](const EquipPtr& e) { return isPairable(e, unit); });
}

// Rate for one hour: the flat part plus four quarters. A flat 1.0 with 0.5 per quarter gives 3.0,
// the same as a charged 3600 s reservation in buildReservationRequest().
float hourlyRateOf(const Equip& unit)
{
    return (float) (unit.hourlyRate + 4.0 * unit.quarterRate);
}

bool isFree(const Equip& unit, bool recentlyRegistered)
{
    return (unit.newUserFree && recentlyRegistered) || unit.timeBank.load() > 0;
}

// One unit, or a pair when second is set. The first unit must not be null, since entryBefore()
// reads its id. The credits only decide the order in which slots are handed out; the amount
// charged is worked out by the callbacks.
struct PriceEntry
{
    float credits = 0.0f;
    EquipPtr first, second;
};

// Dearest first, so that the slots save the most credits. Equal prices fall back to the lower id,
// which keeps the result independent of the order in which the units were collected.
bool entryBefore(const PriceEntry& a, const PriceEntry& b)
{
    if (a.credits != b.credits)
        return a.credits > b.credits;
    return a.first->id < b.first->id;
}

// Sorts only the tail, so entries that allocateSlots() has already handled stay in front of its
// index.
void sortFrom(std::vector<PriceEntry>& entries, size_t from)
{
    if (from < entries.size())
        std::stable_sort(entries.begin() + (std::ptrdiff_t) from, entries.end(), entryBefore);
}

// Hands out the slots to the price entries, dearest first. A pair takes a slot of its
// left unit's tier plus a dual-mono slot of its tier, both units then covered; a pair
// without a dual-mono slot of its tier is priced again as two single units. A single
// unit is covered when it gets a slot of its tier. Every unit ends in exactly one of
// the two callbacks.
void allocateSlots(std::vector<PriceEntry>& entries, SlotMap& slots, SlotMap& dualSlots,
                   const std::function<void(const Equip&)>& covered, const std::function<void(const Equip&)>& charged)
{
    sortFrom(entries, 0);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // A copy, not a reference: the push_back calls below may move the vector's storage while
        // the entry is still in use.
        const auto e = entries[i];
        if (e.second != nullptr)
        {
            // Only looked up here. The dual slot is taken further down, once the left unit has a
            // plain slot as well; otherwise it stays available to a later pair.
            const auto tier = findSlotTier(dualSlots, e.second->getLevel());
            if (tier.isEmpty())
            {
                // The halves join the entries not yet handled at their own price: a pair at 10 may
                // return as 6 and 4, behind a single unit at 8. The loop reads size() anew on each
                // pass and so reaches them, and since a single unit is never split, it ends.
                entries.push_back({ hourlyRateOf(*e.first), e.first, nullptr });
                entries.push_back({ hourlyRateOf(*e.second), e.second, nullptr });
                sortFrom(entries, i + 1);
                continue;
            }
            if (takeSlot(slots, e.first->getLevel()))
            {
                --dualSlots[tier];
                covered(*e.first);
                covered(*e.second);
            }
            else
            {
                charged(*e.first);
                charged(*e.second);
            }
        }
        else if (takeSlot(slots, e.first->getLevel()))
            covered(*e.first);
        else
            charged(*e.first);
    }
}

// Null units go first because the comparison dereferences its arguments; callers also rely on this
// and use the units afterwards without a test. Units of equal weight keep their order.
void sortBySlotWeight(std::vector<EquipPtr>& units)
{
    units.erase(std::remove(units.begin(), units.end(), nullptr), units.end());
    std::stable_sort(units.begin(), units.end(),
                     [](const EquipPtr& a, const EquipPtr& b) { return a->slotWeight.load() > b->slotWeight.load(); });
}

// Minutes are not split into hours: 125 s reads "02:05" and 86400 s "1440:00". Callers pass no
// negative seconds, which would print with minus signs.
juce::String countdown(const juce::String& prefix, juce::int64 seconds)
{
    return prefix + juce::String::formatted("%02d:%02d", (int) (seconds / 60), (int) (seconds % 60));
}
} // namespace

//==============================================================================
bool Session::isAudioActive() const
{
    return playing.load() || (cfsMgr != nullptr && cfsMgr->isBouncing());
}

// While this is true, received audio is dropped and meters are shown at once instead of being
// queued with the audio.
bool Session::isTransferBusy() const
{
    if (cfsMgr == nullptr)
        return false;
    // Held across the whole expression so that both capture lists are seen in the same state.
    const juce::ScopedLock sl(sessionLock);
    return cfsMgr->isBouncing() || !captures.empty() || !finishedCaptures.empty() || cfsMgr->hasQueuedUploads()
           || cfsMgr->hasPendingDownloads() || isOffline();
}

bool Session::hasSourcesOnActiveChannels() const
{
    // Stereo unless the first unit of the chain says otherwise. Two children mean one real
    // position plus the empty one at the end of the rack. The clamp keeps the channel index below
    // 16.
    int n = 2;
    const auto rack = getRack();
    if (rack.getNumChildren() >= 2)
        if (const auto first = findEquip((int) rack.getChild(0).getProperty("left", Equip::noDevice)))
            if (first->isFirstDeviceOnly())
                n = juce::jlimit(1, 16, first->numChannels);

    AudioSourceMgr::Routes routes {};
    if (audioSourceMgr != nullptr)
        routes = audioSourceMgr->getRoutes();

    for (int i = 0; i < n; ++i)
        if (channelHasFile[(size_t) i].load() || routes[(size_t) i].type != RouteSlot::none)
            return true;
    return false;
}

AudioLinkState Session::getLinkState(int position) const
{
    if (!audioLinks.has(position))
        return {};
    auto state = audioLinks.get(position);
    if (isAudioActive())
        return state;

    // While nothing plays only the link's settings survive; the levels read 0.
    AudioLinkState settingsOnly;
    // Copied one by one into a fresh state, so a field not named here reads its default while
    // nothing plays. A new setting in AudioLinkState has to be added to this list.
    settingsOnly.analog_option = state.analog_option;
    settingsOnly.loudness_valid = state.loudness_valid;
    settingsOnly.balance_available = state.balance_available;
    settingsOnly.balance_state = state.balance_state;
    settingsOnly.balance_left = state.balance_left;
    settingsOnly.balance_right = state.balance_right;
    settingsOnly.balance_id = state.balance_id;
    return settingsOnly;
}

//==============================================================================
juce::String Session::getCountdownText() const
{
    const auto email = userSettings.getValue("email");
    const auto rack = getRack();

    static const juce::Identifier leftId("left"), rightId("right");
    std::vector<int> ids;
    // The last child is the empty position and is left out; with an empty rack the bound is -1 and
    // the loop does not run. A unit on both sides or in several positions is listed once, in rack
    // order, and the first unit with a warning decides the text.
    for (int i = 0; i < rack.getNumChildren() - 1; ++i)
        for (const auto* side : { &leftId, &rightId })
        {
            const int id = rack.getChild(i).getProperty(*side, Equip::noDevice);
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }

    const bool bouncingNow = cfsMgr != nullptr && cfsMgr->isBouncing();
    const bool idleTimeoutOn = userSettings.getValue("enableIdleTimeout") == "yes";
    const int idleTimeout = userSettings.idleTimeoutSeconds();

    for (int id : ids)
    {
        if (id == Equip::noDevice)
            continue;
        const auto unit = findEquip(id);
        if (unit == nullptr)
            continue;

        const auto now = juce::Time::currentTimeMillis();
        // One day stands for "nothing due": it lies far above the limits tested below, so a unit
        // without reservations raises no warning.
        juce::int64 upcoming = 86400, ending = 86400;
        for (const auto& r : unit->getReservations())
        {
            if (r.startMs > now && !r.isHeldBy(email))
                upcoming = std::min(upcoming, (r.startMs - now) / 1000);
            if (r.endMs > now)
                ending = std::min(ending, (r.endMs - now) / 1000);
        }

        // The server's figures age between two idle reports, so the seconds since the last one are
        // subtracted. With a timeout of 900, 700 idle seconds reported and 100 s elapsed, 100 s
        // remain, which is under 120 and shows "01:40". An arrival of 0 means no report has come
        // yet.
        juce::int64 idle = 86400;
        const auto arrival = activityTime.load();
        if (arrival != 0 && !bouncingNow)
        {
            const auto elapsed = (now - arrival) / 1000;
            // Units with a non-zero value follow the user's own idle timeout, and have no idle
            // countdown when that is switched off; the others follow the server's countdown.
            if (unit->minutesPerCredit.load() != 0.0f)
            {
                if (idleTimeoutOn)
                    idle = idleTimeout - idleSeconds.load() - elapsed;
            }
            else
                idle = serverCountdownSeconds.load() - elapsed;
            // A late report would otherwise take the remainder below zero.
            if (idle < 1)
                idle = 0;
        }

        // The long name is plain text in front of the countdown, never a format.
        if (upcoming < 600)
            return unit->longName + countdown(": upcoming reservation, device removal: ", upcoming);
        if (ending < 600)
            return unit->longName + countdown(": reservation ending, remaining: ", ending);
        if (idle < 120)
            return unit->longName + countdown(": idle, device removal: ", idle);
    }

    const float cost = costPerHour.load();
    if (cost > 0.0f)
    {
        // Credits of 2 at a cost of 30 per hour last 240 s, shown as "04:00". The test for a
        // positive cost above rules out a division by zero, and only values under 300 are
        // converted to an integer, so a huge quotient never is.
        const double s = std::floor((double) credits.load() / (double) cost * 3600.0);
        if (s < 300.0)
            return countdown("Low credits, device removal: ", (juce::int64) juce::jmax(0.0, s));
    }

    if (sender != nullptr && sender->queuedCount() > 250000)
        return "Upload bandwidth limited, connection might drop";
    return {};
}

//==============================================================================
float Session::getCreditRate(std::vector<std::shared_ptr<Equip>> units) const
{
    const auto record = getAccount();
    // A fresh local count for each call: taking slots below changes neither the account nor later
    // queries.
    auto slots = makeSlotMap(record, false);
    sortBySlotWeight(units);

    float total = 0.0f;
    for (const auto& unit : units)
    {
        if (isFree(*unit, record.recentlyRegistered))
            continue;
        const auto level = unit->getLevel();
        // The three tiers may use their own or a higher tier's slot; any other level pays.
        if (tierSearchOrder.contains(level) && takeSlot(slots, level))
            continue;
        total += hourlyRateOf(*unit);
    }
    return total;
}

// Prices the given units together with everything in the rack, since both draw on the same slots.
// Pairs are entered first, then the remaining units that are not free, and allocateSlots() decides
// which of them pay.
float Session::getChainCreditRate(const std::vector<std::shared_ptr<Equip>>& chainUnits) const
{
    const auto record = getAccount();
    auto slots = makeSlotMap(record, false);
    auto dualSlots = makeSlotMap(record, true);

    std::vector<EquipPtr> list;
    for (const auto& u : chainUnits)
        if (u != nullptr)
            list.push_back(u);

    std::vector<std::pair<EquipPtr, EquipPtr>> pairs;
    if (list.size() == 2 && isPairable(list[0], list[1]))
        pairs.emplace_back(list[0], list[1]);

    const auto rack = getRack();
    for (int i = 0; i < rack.getNumChildren(); ++i)
    {
        const int left = rack.getChild(i).getProperty("left", Equip::noDevice);
        const int right = rack.getChild(i).getProperty("right", Equip::noDevice);
        const auto l = findEquip(left);
        // A unit set on both sides is looked up once, so it is neither listed twice nor taken for
        // a pair.
        const auto r = right != left ? findEquip(right) : nullptr;
        if (l != nullptr)
            list.push_back(l);
        if (r != nullptr)
            list.push_back(r);
        if (isPairable(l, r))
            pairs.emplace_back(l, r);
    }

    std::vector<PriceEntry> entries;
    // Keyed by address: a unit already priced in a pair is not entered again as a single one, and
    // a unit in both the chain and the rack is entered as a single one only once.
    std::set<const Equip*> seen;
    for (const auto& p : pairs)
    {
        entries.push_back({ hourlyRateOf(*p.first) + hourlyRateOf(*p.second), p.first, p.second });
        seen.insert(p.first.get());
        seen.insert(p.second.get());
    }
    for (const auto& u : list)
        if (seen.count(u.get()) == 0 && !isFree(*u, record.recentlyRegistered))
        {
            entries.push_back({ hourlyRateOf(*u), u, nullptr });
            seen.insert(u.get());
        }

    float total = 0.0f;
    allocateSlots(entries, slots, dualSlots, [](const Equip&) {},
                  [&total](const Equip& u) { total += hourlyRateOf(u); });
    return total;
}

//==============================================================================
std::vector<Session::ReservationPrice> Session::buildReservationRequest(std::vector<std::shared_ptr<Equip>> units,
                                                                        juce::int64 start, juce::int64 end) const
{
    const auto record = getAccount();
    auto slots = makeSlotMap(record, false);
    auto dualSlots = makeSlotMap(record, true);
    const auto email = userSettings.getValue("email");
    const bool recent = record.recentlyRegistered;
    // Unlike isFree(), this leaves the time bank out, because here it must be weighed against the
    // length of the reservation, which emitCharged does.
    auto freeForNew = [recent](const Equip& u) { return u.newUserFree && recent; };

    // Reservations the user already holds in that time use up slots first.
    std::vector<EquipPtr> own;
    // The requested times are in seconds, the reservations in milliseconds. One that ends exactly
    // at the start, or starts exactly at the end, does not overlap. The break lists a unit once
    // however many of its reservations match.
    for (const auto& entry : getEquipMap())
        for (const auto& r : entry.second->getReservations())
            if (r.isHeldBy(email) && r.startMs < end * 1000 && start * 1000 < r.endMs)
            {
                own.push_back(entry.second);
                break;
            }
    sortBySlotWeight(own);

    std::vector<EquipPtr> covered;
    for (const auto& u : own)
    {
        if (freeForNew(*u))
            continue;
        // A unit whose partner of the same model already holds a plain slot needs only a dual
        // slot. Without a partner or a free dual slot it tries for a plain one, and only then
        // joins the covered list, where it can serve as partner to others.
        const auto tier = hasPartnerIn(covered, u) ? findSlotTier(dualSlots, u->getLevel()) : juce::String();
        if (tier.isNotEmpty())
            --dualSlots[tier];
        else if (takeSlot(slots, u->getLevel()))
            covered.push_back(u);
    }

    const juce::int64 length = end - start;
    // Only whole quarters count: 1000 s is one quarter, 1800 s two.
    const juce::int64 quarters = length / 900;

    std::vector<ReservationPrice> result;
    auto emitFree = [&](const Equip& u) { result.push_back({ u.productId, start, end, 0.0f, 0 }); };
    // The time bank pays only if it exceeds the length: 3600 s against a bank of 7200 costs 0
    // credits and records 3600 in the last field, while a bank of exactly 3600 is charged. A
    // charge is the quarters times their rate plus the flat part once.
    auto emitCharged = [&](const Equip& u) {
        if (length < (juce::int64) u.timeBank.load())
            result.push_back({ u.productId, start, end, 0.0f, (int) length });
        else
            result.push_back({ u.productId, start, end, (float) ((double) quarters * u.quarterRate + u.hourlyRate), 0 });
    };

    sortBySlotWeight(units);
    std::vector<EquipPtr> candidates;
    for (const auto& u : units)
    {
        // Such a unit uses no slot and gets no entry in the result.
        if (freeForNew(*u))
            continue;
        // A requested unit can complete a pair with one the user has already reserved; it then
        // costs a dual slot and no plain one.
        const auto tier = hasPartnerIn(covered, u) ? findSlotTier(dualSlots, u->getLevel()) : juce::String();
        if (tier.isNotEmpty())
        {
            --dualSlots[tier];
            emitFree(*u);
        }
        else
            candidates.push_back(u);
    }

    std::vector<PriceEntry> entries;
    std::vector<bool> seen(candidates.size(), false);
    // Each unit pairs with the first later unit of its model that is still unpaired. Of three
    // alike, the first two form a pair and the third is entered as a single unit below.
    for (size_t i = 0; i < candidates.size(); ++i)
        for (size_t k = i + 1; k < candidates.size(); ++k)
            if (!seen[i] && !seen[k] && isPairable(candidates[i], candidates[k]))
            {
                seen[i] = seen[k] = true;
                entries.push_back({ hourlyRateOf(*candidates[i]) + hourlyRateOf(*candidates[k]), candidates[i],
                                    candidates[k] });
            }
    for (size_t i = 0; i < candidates.size(); ++i)
        if (!seen[i])
            entries.push_back({ hourlyRateOf(*candidates[i]), candidates[i], nullptr });

    // The slots passed on are those left after the user's own reservations and the pairs completed
    // above.
    allocateSlots(entries, slots, dualSlots, emitFree, emitCharged);
    return result;
}

//==============================================================================
void Session::checkChannelLayout(int numInputs, int numOutputs)
{
    // Compares with the counts stored by the previous call, so this must come before they are
    // overwritten below; the messages quote them as the old layout.
    if (isConnected() && (numInputs != numInputChannels.load() || numOutputs != numOutputChannels.load()))
    {
        const auto host = juce::PluginHostType().getHostDescription();
        if (!juce::String(host).contains("Unknown"))
        {
            sendErrorMessage("ERROR, channel mismatch - new in: " + juce::String(numInputs) + " old in: "
                             + juce::String(numInputChannels.load()) + " new out: " + juce::String(numOutputs)
                             + " old out: " + juce::String(numOutputChannels.load()));
            sendErrorMessage("ERROR, DAW: " + juce::String(host));
        }
    }
    // Stored whether or not the session is connected, so a change made while disconnected is not
    // reported at a later call with the same layout.
    numInputChannels = standalone ? 2 : numInputs;
    numOutputChannels = numOutputs;
}
