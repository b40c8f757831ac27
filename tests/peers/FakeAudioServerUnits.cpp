// The units' side of SET_CONTROL, CONTROLS and MIDI_CMD: the checks a unit makes, the
// control log and the TELE_M15 tape machine.
#include "FakeAudioServer.h"
#include "FakeAudioServerMeters.h"

#include <set>

namespace pwtest
{
using ClientAudio::msg_base;

namespace
{
double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

juce::String nameOf(const msg_base& m)
{
    switch (m.id())
    {
        case msg_base::SET_CONTROL: return "SET_CONTROL";
        case msg_base::CONTROLS: return "CONTROLS";
        case msg_base::MIDI_CMD: return "MIDI_CMD";
        default: return juce::String((int) m.id());
    }
}
} // namespace

std::vector<ClientAudio::equip_info> FakeAudioServer::grantedUnits() const
{
    std::lock_guard<std::mutex> lock(configLock);
    return units;
}

juce::String FakeAudioServer::grantedServerName() const
{
    std::lock_guard<std::mutex> lock(configLock);
    return serverName;
}

// Takes no lock itself: the caller must hold configLock, as std::mutex can't be locked twice by
// one thread. The pointer leads into units, so it may be used only while that lock is held.
// Returns null for an id not granted.
const ClientAudio::equip_info* FakeAudioServer::grantedUnit(int equipId) const
{
    for (const auto& u : units)
        if (u.equip_id() == equipId)
            return &u;
    return nullptr;
}

void FakeAudioServer::setControlLog(std::function<void(const juce::String&)> log)
{
    std::lock_guard<std::mutex> lock(configLock);
    controlLog = std::move(log);
}

juce::StringArray FakeAudioServer::unitRefusals() const
{
    std::lock_guard<std::mutex> lock(unitLock);
    return refusals;
}

int FakeAudioServer::refusedCount() const
{
    std::lock_guard<std::mutex> lock(unitLock);
    return refusals.size();
}

std::vector<double> FakeAudioServer::tapeReadings(int equipId)
{
    {
        // The model check runs in its own block, so configLock is released before unitLock is
        // taken.
        std::lock_guard<std::mutex> lock(configLock);
        const auto* unit = grantedUnit(equipId);
        if (unit == nullptr || unit->model() != "TELE_M15")
            return {};
    }
    std::lock_guard<std::mutex> lock(unitLock);
    // A machine that has had no command yet is created here, then moved on to the present time so
    // that the readings aren't those of the last command.
    auto& tape = tapes.try_emplace(equipId).first->second;
    tape.advanceTo(nowSeconds());
    return tape.readings();
}

// Copies the callback under configLock but calls it after release, so a callback that comes back
// into a method taking configLock doesn't deadlock. Empty lines aren't passed on.
void FakeAudioServer::logControl(const juce::String& line)
{
    std::function<void(const juce::String&)> log;
    {
        std::lock_guard<std::mutex> lock(configLock);
        log = controlLog;
    }
    if (log && line.isNotEmpty())
        log(line);
}

// Takes unitLock, releases it, then takes configLock through logControl. The caller must therefore
// hold neither lock.
void FakeAudioServer::refuse(const juce::String& what, int equipId, const juce::String& reason)
{
    const auto text = what + " equip " + juce::String(equipId) + ": " + reason;
    {
        std::lock_guard<std::mutex> lock(unitLock);
        refusals.add(text);
    }
    logControl("refused " + text);
}

void FakeAudioServer::answerControl(const msg_base& m)
{
    logControl(describeControls(m));

    int equipId = 0;
    if (m.id() == msg_base::SET_CONTROL)
        equipId = m.set_control().equip_id();
    else if (m.id() == msg_base::CONTROLS)
        equipId = m.controls().equip_id();
    else
        equipId = m.midi_cmd().equip_id();

    // Copies, because the unit pointer must not outlive the lock below. They stay empty when the
    // id isn't granted.
    juce::String model, shortName;
    {
        std::lock_guard<std::mutex> lock(configLock);
        if (const auto* unit = grantedUnit(equipId))
        {
            model = unit->model();
            shortName = unit->short_name();
        }
    }

    // SET_CONTROL acts on a TELE_M15 alone. For other models and unknown ids it ends here without
    // a refusal, ahead of the unknown-unit check.
    if (m.id() == msg_base::SET_CONTROL)
    {
        if (model == "TELE_M15")
        {
            std::lock_guard<std::mutex> lock(unitLock);
            auto& tape = tapes.try_emplace(equipId).first->second;
            tape.control(m.set_control().index(), m.set_control().value(), nowSeconds());
        }
        return;
    }

    if (model.isEmpty())
    {
        refuse(nameOf(m), equipId, "unknown unit");
        return;
    }

    if (m.id() == msg_base::MIDI_CMD)
    {
        const auto& data = m.midi_cmd().data();
        // An empty answer means the bytes were accepted; other text is the reason for the refusal.
        const auto why = midiRefusal(model, data.data(), data.size());
        if (why.isNotEmpty())
            refuse("MIDI_CMD", equipId, why);
        return;
    }

    const int controls = controlsOfInstance(shortName);
    // Valid indexes run from 0 to controls - 1, each once per message. With 4 controls, the
    // indexes 2, 2, 4 give one "repeated" and one "beyond" refusal. The range is tested first, so
    // an index out of range isn't recorded as seen.
    std::set<int> seen;
    for (const auto& c : m.controls().controls())
    {
        if (c.index() < 0 || c.index() >= controls)
            refuse("CONTROLS", equipId, "index " + juce::String(c.index()) + " beyond the " + juce::String(controls)
                                            + " controls of " + shortName);
        else if (! seen.insert(c.index()).second)
            refuse("CONTROLS", equipId, "index " + juce::String(c.index()) + " repeated");
    }
}
}
