#pragma once
// Equip: one equipment unit of the connected audio server, made by the connection
// grant from its equip_info and kept in shared pointers by the session's maps and by
// the panels. Chain: one ready-made chain of units offered by the server.
//
// Threads: the "Session" thread writes the status values (updateStatus, the chain
// harmonising, meter and display readings), the audio thread writes in-band meter
// readings; the editor reads everything. Single values are atomics (the meter values
// too, so the audio thread never waits); the level and the reservations are published
// together as one immutable snapshot that a reader takes whole; the display texts sit
// under a small lock of their own.
//
// The header needs no protobuf: the wire records are only declared here.
#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace ClientAudio
{
class equip_info;
class equip_status;
class chain_info;
}

// What a rack menu row shows for a unit: whether it can be chosen, its colour (ARGB)
// and its text.
struct EquipMenuStatus
{
    bool selectable = false;
    juce::uint32 colour = 0xffffffff;
    juce::String text;
};

class Equip : public juce::ActionBroadcaster
{
public:
    static constexpr int noDevice = 200;

    struct Reservation
    {
        int id = 0;
        juce::int64 startMs = 0;
        juce::int64 endMs = 0;
        juce::String email; // the holder's: compared with the account's, never shown or logged

        // Held by the account of that e-mail (compared without case; no account, no match).
        bool isHeldBy(const juce::String& accountEmail) const
        {
            return accountEmail.isNotEmpty() && email.equalsIgnoreCase(accountEmail);
        }
    };

    // The status values of a status record that are kept together: the unit's tier
    // and its reservations, with the order-free checksum of the reservations.
    struct StatusSnapshot
    {
        juce::String level;
        std::vector<Reservation> reservations;
        juce::int64 checksum = 0;
    };

    // Display texts: three entries, each this text until the server sends one.
    static constexpr int numDisplayTexts = 3;
    static constexpr const char* defaultDisplayText = "Default Display Menu    ";

    Equip(const ClientAudio::equip_info& info, bool needsUpdate);

    // Whether this build shows a panel of its own for a type id. The panel library
    // installs its check when it is linked in; without one every type counts as built.
    // A unit of a type without a panel is offered like one without parameters: it needs
    // a newer plug-in.
    using PanelCheck = bool (*)(const juce::String& model);
    static void setPanelCheck(PanelCheck check) noexcept;
    static bool hasPanelFor(const juce::String& model);

    // The fields of the equip_info, fixed for the unit's life.
    const int id;
    const int productId;
    const int numChannels;
    const int channelLayout;
    const juce::String model, shortName, longName, category, converter, format, manufacturer;
    const bool enabled;
    const bool newUserFree;
    const double hourlyRate;
    const double quarterRate;
    const bool updatePlugin;

    // Status values, from the server's status reports.
    std::atomic<int> status { 6 };   // NOT_RESERVED until the first status
    std::atomic<int> usage { 0 };    // NOT_USED
    std::atomic<int> previewMs { 0 };
    std::atomic<float> minutesPerCredit { 0.0f };
    std::atomic<int> timeBank { 0 };
    std::atomic<double> slotWeight { 0.0 };
    std::atomic<bool> creditExempt { false };
    std::atomic<bool> chainStart { false }, chainEnd { false };

    // Applies one status record ("Session" thread); broadcasts "reservations updated"
    // when the reservation list changed.
    void updateStatus(const ClientAudio::equip_status& record);

    // The last status snapshot (never null; an empty one before the first status).
    std::shared_ptr<const StatusSnapshot> getStatusSnapshot() const;
    juce::String getLevel() const;
    std::vector<Reservation> getReservations() const;
    juce::int64 getReservationChecksum() const;

    // Meter values, one per meter of the unit, 0 at first. Any thread, lock-free:
    // an index outside the unit's meters is ignored when written and reads 0; a value
    // that is not finite is stored as 0. getMeterChanges counts the writes that changed
    // a value (wrapping), so a reader can tell that nothing new came since it last looked.
    int getNumMeters() const noexcept { return numMeters; }
    void setMeter(int index, double value) noexcept;
    double getMeter(int index) const noexcept;
    juce::uint32 getMeterChanges() const noexcept { return meterChanges.load(std::memory_order_acquire); }

    // Display texts (three). Indices outside are ignored.
    void setDisplayText(int index, const juce::String& text);
    juce::StringArray getDisplayTexts() const;

    // Queries of the rack menus and the favourites (message thread).
    juce::String getShortName() const { return shortName; }
    juce::String getModel() const { return model; }
    // Units that may only sit at the first position of a chain.
    bool isFirstDeviceOnly() const;
    // The favourite tile's text and colour; leaves both as they are for a usage value
    // the protocol does not define.
    void getWatchStatus(juce::String& text, juce::uint32& colour, bool firstPosition, float credits) const;
    EquipMenuStatus getMenuStatus(bool firstPosition, float credits) const;
    // Whole seconds until the nearest future reservation of another account, at most
    // 86400 (a day).
    int secondsUntilOthersReservation(const juce::String& email) const;
    int secondsUntilOthersReservation(const juce::String& email, juce::int64 nowMs) const;

    // Whether a model name can name a folder or file of the image folders: only
    // capital letters, digits and '_', not empty.
    static bool isSafeModelName(const juce::String& model);

private:
    const int numMeters;
    std::unique_ptr<std::atomic<double>[]> meters;
    std::atomic<juce::uint32> meterChanges { 0 };

    mutable juce::CriticalSection lock; // the snapshot pointer and the display texts
    std::shared_ptr<const StatusSnapshot> snapshot;
    juce::StringArray displayTexts;

    JUCE_DECLARE_NON_COPYABLE(Equip)
};

using EquipMap = std::map<int, std::shared_ptr<Equip>>;

// How many units and chains a server's list may announce: far more than any server has;
// the session takes the first ones of a longer list (each unit costs its record and
// meter vector, whatever few bytes announce it).
constexpr int maxListedUnits = 4096;
constexpr int maxListedChains = 4096;
// How many rows of a server's rack configuration are taken: far more positions than a
// rack holds (each costs a position tree, copied on to the rack, for a row of 4 bytes).
constexpr int maxConfiguredRows = 256;

class Chain
{
public:
    static constexpr int maxPositions = 9;

    // Takes at most the first nine rows and marks the units at the left side of the
    // first and the last position. Keeps its own copy of the map's entries for the
    // units its positions name (a copy of the whole map in each chain made a list of n
    // units and n chains cost n * n entries).
    Chain(const ClientAudio::chain_info& info, const EquipMap& equipment);

    const int id;
    const juce::String name;
    const juce::String category;

    const std::vector<std::pair<int, int>>& getPositions() const noexcept { return positions; }
    const EquipMap& getEquipment() const noexcept { return equipment; }

    // Makes all units of the chain report the same time bank, preview time and,
    // when any of them is used by another account, that usage.
    void harmoniseStatus();

private:
    std::shared_ptr<Equip> find(int equipId) const;

    std::vector<std::pair<int, int>> positions;
    EquipMap equipment;
};
