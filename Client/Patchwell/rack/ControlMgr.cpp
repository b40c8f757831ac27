#include "ControlMgr.h"

#include "Equip.h"

#include "ClientAudioIntf.pb.h"

namespace
{
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

ControlMgr::ControlMgr(PanelSession& s, std::shared_ptr<Equip> unit, const ParameterList& parameters)
    : session(s),
      equip(std::move(unit)),
      parameterList(&parameters),
      parameterListAtStart(&parameters),
      equipId(equip != nullptr ? equip->id : -1),
      dirty(new std::atomic<bool>[juce::jmax((size_t) 1, parameters.size())])
{
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        dirty[i].store(false);
        if (parameters[i] != nullptr)
            indexById.emplace(parameters[i]->paramID, (int) i);
    }
    listenToParameters(true);
    if (! parameters.empty())
        poll.startTimer(pollMs);
}

ControlMgr::~ControlMgr()
{
    poll.stopTimer();
    juce::MultiTimer::stopTimer(batchTimer);
    if (parameterList == nullptr)
        session.logLine(" control mgr, destructor, params null");
    else if (parameterList != parameterListAtStart)
        session.logLine(" control mgr, destructor, params pointer changed");
    else
        listenToParameters(false);
}

void ControlMgr::listenToParameters(bool shouldListen)
{
    if (shouldListen == listening || parameterList == nullptr)
        return;
    auto& state = session.getValueTreeState();
    for (auto* p : *parameterList)
    {
        if (p == nullptr)
            continue;
        if (shouldListen)
        {
            // A parameter the value tree does not hold registers nothing.
            if (state.getParameter(p->paramID) != nullptr)
                state.addParameterListener(p->paramID, this);
        }
        else
            state.removeParameterListener(p->paramID, this);
    }
    listening = shouldListen;
}

float ControlMgr::controlValue(const juce::RangedAudioParameter& parameter, float normalised)
{
    return parameter.convertFrom0to1(juce::jlimit(0.0f, 1.0f, normalised));
}

void ControlMgr::parameterChanged(const juce::String& parameterID, float)
{
    const auto found = indexById.find(parameterID);
    if (found == indexById.end())
        return;
    dirty[(size_t) found->second].store(true, std::memory_order_release);

    if (onMessageThread())
        openWindow();
    else
        pending.store(true, std::memory_order_release);
}

void ControlMgr::openWindow()
{
    // The window is fixed by its first change: later changes do not move the flush.
    if (! juce::MultiTimer::isTimerRunning(batchTimer))
        juce::MultiTimer::startTimer(batchTimer, batchMs);
}

void ControlMgr::Poll::timerCallback()
{
    if (owner.pending.exchange(false, std::memory_order_acq_rel) && owner.anyDirty())
        owner.openWindow();
}

bool ControlMgr::anyDirty() const noexcept
{
    for (size_t i = 0; i < parameterList->size(); ++i)
        if (dirty[i].load(std::memory_order_acquire))
            return true;
    return false;
}

void ControlMgr::timerCallback(int timerId)
{
    if (timerId == batchTimer)
        flush();
}

void ControlMgr::flush()
{
    juce::MultiTimer::stopTimer(batchTimer);
    if (parameterList == nullptr)
        return;

    for (size_t i = 0; i < parameterList->size(); ++i)
    {
        // The flag is taken before the value is read: a change after this point sets
        // it again and is sent by the next window.
        if (! dirty[i].exchange(false, std::memory_order_acq_rel))
            continue;
        auto* p = (*parameterList)[i];
        if (p == nullptr)
            continue;
        try
        {
            session.sendControlChange(equipId, (int) i, (double) controlValue(*p, p->getValue()));
        }
        catch (const std::exception& e)
        {
            session.logLine(" control mgr, control change dropped: " + juce::String(e.what()));
        }
    }
}

void ControlMgr::loadState(const juce::XmlElement* state)
{
    auto message = std::make_shared<ClientAudio::msg_base>();
    message->set_id(ClientAudio::msg_base::CONTROLS);
    auto* controls = message->mutable_controls();
    controls->set_equip_id(equipId);

    auto clearWindow = [this]() {
        juce::MultiTimer::stopTimer(batchTimer);
        pending = false;
        for (size_t i = 0; i < parameterList->size(); ++i)
            dirty[i].store(false);
    };
    clearWindow();

    // The values set below must not come back as single changes.
    listenToParameters(false);

    const auto& list = *parameterList;
    auto apply = [&](int index, float value) {
        auto* p = list[(size_t) index];
        if (p == nullptr)
            return;
        p->setValue(value);
        p->sendValueChangedMessageToListeners(value);
        auto* entry = controls->add_controls();
        entry->set_index(index);
        entry->set_value(controlValue(*p, p->getValue()));
    };

    if (state != nullptr)
    {
        for (auto* child : state->getChildIterator())
        {
            const int index = child->getIntAttribute("id", 0);
            const float value = (float) child->getDoubleAttribute("value", 0.0);
            if (! juce::isPositiveAndBelow(index, (int) list.size()))
            {
                session.logLine(" control mgr, state, control id out of range, skipped: " + juce::String(index));
                continue;
            }
            apply(index, std::isfinite(value) ? juce::jlimit(0.0f, 1.0f, value) : 0.0f);
        }
    }
    else
    {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] != nullptr)
                apply((int) i, list[i]->getValue());
    }

    try
    {
        session.sendMessage(std::move(message));
    }
    catch (const std::exception& e)
    {
        session.logLine(" control mgr, controls message dropped: " + juce::String(e.what()));
    }

    clearWindow();
    listenToParameters(true);
}

void ControlMgr::saveState(juce::XmlElement* state)
{
    if (state == nullptr || parameterList == nullptr)
        return;
    const auto& list = *parameterList;
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (list[i] == nullptr)
            continue;
        auto* e = state->createNewChildElement("PARAM");
        e->setAttribute("id", (int) i);
        e->setAttribute("name", list[i]->getName(100));
        // The framework's serialised double: digits enough to read the same value back.
        e->setAttribute("value", (double) list[i]->getValue());
    }
}
