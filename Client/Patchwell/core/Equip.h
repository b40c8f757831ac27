#pragma once
// Equip: one equipment unit of the connected audio server, made by the connection
// grant from its equip_info and kept in shared pointers by the session's maps and by
// the panels. Chain: one ready-made chain of units offered by the server.
//
// Threads: the "Session" thread writes the status values (updateStatus, the chain
// harmonising, meter and display readings); the editor and the audio thread read them.
// Single values are atomics; the texts and lists that change after construction
// (level, reservations, display texts) are read and written under the unit's own lock,
// readers take copies.
#include "ClientAudioIntf.pb.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class Equip : public juce::ActionBroadcaster
{
public:
    static constexpr int noDevice = 200;

    struct Reservation
    {
        int id = 0;
        juce::int64 startMs = 0;
        juce::int64 endMs = 0;
        juce::String email;
    };

    Equip(const ClientAudio::equip_info& info, bool needsUpdate);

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
    std::atomic<int> status { ClientAudio::equip_status::NOT_RESERVED };
    std::atomic<int> usage { ClientAudio::equip_status::NOT_USED };
    std::atomic<int> previewMs { 0 };
    std::atomic<float> minutesPerCredit { 0.0f };
    std::atomic<int> timeBank { 0 };
    std::atomic<double> slotWeight { 0.0 };
    std::atomic<bool> creditExempt { false };
    std::atomic<bool> chainStart { false }, chainEnd { false };

    // Applies one status record ("Session" thread); broadcasts "reservations updated"
    // when the reservation list changed.
    void updateStatus(const ClientAudio::equip_status& record);

    juce::String getLevel() const;
    std::vector<Reservation> getReservations() const;
    juce::int64 getReservationChecksum() const;

    // Meter values, one per meter of the unit; indices outside are ignored.
    int getNumMeters() const noexcept { return numMeters; }
    void setMeter(int index, double value) noexcept;
    double getMeter(int index) const noexcept;

    // Display texts; the list starts with one entry. Indices outside are ignored.
    void setDisplayText(int index, const juce::String& text);
    juce::StringArray getDisplayTexts() const;

    // Units that may only sit at the first position of a chain.
    bool isFirstDeviceOnly() const;

private:
    const int numMeters;
    std::unique_ptr<std::atomic<double>[]> meters;

    juce::CriticalSection lock; // level, reservations, display texts
    juce::String level;
    std::vector<Reservation> reservations;
    juce::int64 checksum = 0;
    juce::StringArray displayTexts;

    JUCE_DECLARE_NON_COPYABLE(Equip)
};

using EquipMap = std::map<int, std::shared_ptr<Equip>>;

class Chain
{
public:
    static constexpr int maxPositions = 9;

    // Takes at most the first nine rows and marks the units at the left side of the
    // first and the last position.
    Chain(const ClientAudio::chain_info& info, EquipMap equipmentCopy);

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
