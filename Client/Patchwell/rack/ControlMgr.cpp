#include "ControlMgr.h"

#include "Equip.h"

#include "ClientAudioIntf.pb.h"

#include <cmath>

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
      dirty(new std::atomic<bool>[juce::jmax((size_t) 1, parameters.size())]),
      keptOut(parameters.size(), false),
      ownMessages(parameters.size(), false),
      told(parameters.size(), 0.0f)
{
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        dirty[i].store(false);
        if (parameters[i] != nullptr)
            told[i] = parameters[i]->getValue();
        if (parameters[i] != nullptr)
            indexById.emplace(parameters[i]->paramID, (int) i);
    }
    listenToParameters(true);
    if (! parameters.empty())
        poll.start();
}

ControlMgr::~ControlMgr()
{
    poll.stop();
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
    for (size_t i = 0; i < parameterList->size(); ++i)
    {
        auto* p = (*parameterList)[i];
        if (p == nullptr || keptOut[i] || ownMessages[i])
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

void ControlMgr::keepOutOfState(int index)
{
    if (parameterList == nullptr || ! juce::isPositiveAndBelow(index, (int) keptOut.size()) || keptOut[(size_t) index])
        return;
    keptOut[(size_t) index] = true;
    auto* p = (*parameterList)[(size_t) index];
    if (listening && p != nullptr)
        session.getValueTreeState().removeParameterListener(p->paramID, this);
    dirty[(size_t) index].store(false);
}

bool ControlMgr::isSentInState(int index) const noexcept
{
    return juce::isPositiveAndBelow(index, (int) keptOut.size()) && ! keptOut[(size_t) index];
}

void ControlMgr::keepOutOfMessages(int index)
{
    if (parameterList == nullptr || ! juce::isPositiveAndBelow(index, (int) ownMessages.size())
        || ownMessages[(size_t) index] || keptOut[(size_t) index])
        return;
    ownMessages[(size_t) index] = true;
    auto* p = (*parameterList)[(size_t) index];
    if (listening && p != nullptr)
        session.getValueTreeState().removeParameterListener(p->paramID, this);
    dirty[(size_t) index].store(false);
}

bool ControlMgr::isSentInMessages(int index) const noexcept
{
    return juce::isPositiveAndBelow(index, (int) ownMessages.size()) && ! ownMessages[(size_t) index]
           && ! keptOut[(size_t) index];
}

bool ControlMgr::sendDirect(int index, double value)
{
    try
    {
        session.sendControlChange(equipId, index, value);
        return true;
    }
    catch (const std::exception& e)
    {
        const auto model = equip != nullptr ? equip->getModel() : juce::String("unit");
        session.logLine(" " + model + ", control " + juce::String(index) + " not sent: " + juce::String(e.what()));
        return false;
    }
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

void ControlMgr::pollPending()
{
    if (pending.exchange(false, std::memory_order_acq_rel) && anyDirty())
        openWindow();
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
        // A kept-out control's change that was on its way when it was kept out.
        if (p == nullptr || keptOut[i])
            continue;
        try
        {
            const float value = p->getValue();
            session.sendControlChange(equipId, (int) i, (double) controlValue(*p, value));
            told[i] = value;
        }
        catch (const std::exception& e)
        {
            session.logLine(" control mgr, control change dropped: " + juce::String(e.what()));
        }
    }
}

void ControlMgr::loadState(const juce::XmlElement* state)
{
    if (parameterList == nullptr)
        return;
    const auto& list = *parameterList;
    const size_t n = list.size();

    auto message = std::make_shared<ClientAudio::msg_base>();
    message->set_id(ClientAudio::msg_base::CONTROLS);
    auto* controls = message->mutable_controls();
    controls->set_equip_id(equipId);

    // The changes still waiting in the window: the message takes them over (those that
    // differ from what the server was told).
    std::vector<bool> named(n, false);
    std::vector<int> order;
    order.reserve(n);
    juce::MultiTimer::stopTimer(batchTimer);
    for (size_t i = 0; i < n; ++i)
        dirty[i].store(false, std::memory_order_release);

    // The batcher keeps listening: the marks the load makes are dropped below once the
    // message holds their values, and a host's change that races with the load is
    // not lost.
    auto apply = [&](int index, float value) {
        auto* p = list[(size_t) index];
        if (p == nullptr || keptOut[(size_t) index])
            return;
        p->setValue(value);
        p->sendValueChangedMessageToListeners(value);
        if (! named[(size_t) index] && ! ownMessages[(size_t) index])
        {
            named[(size_t) index] = true;
            order.push_back(index);
        }
    };

    try
    {
        beforeStateLoad();
        if (state != nullptr)
        {
            for (auto* child : state->getChildIterator())
            {
                const int index = child->getIntAttribute("id", 0);
                const float value = (float) child->getDoubleAttribute("value", 0.0);
                if (! juce::isPositiveAndBelow(index, (int) n))
                {
                    session.logLine(" control mgr, state, control id out of range, skipped: " + juce::String(index));
                    continue;
                }
                apply(index, std::isfinite(value) ? juce::jlimit(0.0f, 1.0f, value) : 0.0f);
            }
        }
        else
        {
            for (size_t i = 0; i < n; ++i)
                if (list[i] != nullptr)
                    apply((int) i, list[i]->getValue());
        }
        afterStateLoad();
    }
    catch (const std::exception& e)
    {
        // The values applied so far are what the panel shows: they are still sent.
        session.logLine(" control mgr, state load stopped: " + juce::String(e.what()));
    }

    // The entries: the named controls, then every other one whose value is not what
    // the server was told (changed by the load, or a change that was waiting), each
    // with its value now.
    for (size_t i = 0; i < n; ++i)
        if (! named[i] && list[i] != nullptr && ! keptOut[i] && ! ownMessages[i] && list[i]->getValue() != told[i])
            order.push_back((int) i);
    std::vector<float> sent(told);
    for (int index : order)
    {
        auto* p = list[(size_t) index];
        sent[(size_t) index] = p->getValue();
        auto* entry = controls->add_controls();
        entry->set_index(index);
        entry->set_value(controlValue(*p, sent[(size_t) index]));
    }

    try
    {
        session.sendMessage(std::move(message));
        told = std::move(sent);
    }
    catch (const std::exception& e)
    {
        session.logLine(" control mgr, controls message dropped: " + juce::String(e.what()));
    }

    // Drop the marks whose value the message carries; a mark whose control has moved
    // on since (another thread) stays and opens the window.
    bool more = false;
    for (size_t i = 0; i < n; ++i)
    {
        // The flag is taken before the value is read, as in the flush.
        if (! dirty[i].exchange(false, std::memory_order_acq_rel))
            continue;
        if (list[i] != nullptr && ! keptOut[i] && list[i]->getValue() != told[i])
        {
            dirty[i].store(true, std::memory_order_release);
            more = true;
        }
    }
    if (more)
        openWindow();
    else
        juce::MultiTimer::stopTimer(batchTimer);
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
