// Messages from the audio server: the dispatcher on the "Session" thread and one
// handler per message kind the client understands. Every value the server sends is
// checked before it is used; ids the client does not handle end the link.
#include "Session.h"
#include "LocalPaths.h"

#include "MainProcessor.h"
#include "MessageUtils.h"
#include "Ping.h"
#include "Sender.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

juce::String text(const std::string& s)
{
    return textFromWire(s);
}

bool isQuietId(int id)
{
    switch (id)
    {
        case 3: case 8: case 9: case 10: case 15: case 18: case 20:
        case 42: case 43: case 50: case 52: case 54: case 70:
            return true;
        default:
            return false;
    }
}
} // namespace

//==============================================================================
void Session::handleMessage(std::shared_ptr<ClientAudio::msg_base> message)
{
    if (message == nullptr)
        return;

    const int id = (int) message->id();
    if (!isQuietId(id))
        log("received msg: " + messageTypeName(id));

    using M = ClientAudio::msg_base;
    switch (id)
    {
        case M::CONN_RSP: handleConnRsp(message->conn_rsp()); break;
        case M::STATUS_RSP: handleStatusRsp(message->status_rsp()); break;
        case M::CONFIGURE: handleConfigure(message->configure()); break;
        case M::SET_CODEC: handleSetCodec(message->set_codec()); break;
        case M::INDICATOR: handleIndicator(message->indicator()); break;
        case M::AUDIO: handleAudio(message->audio()); break;
        case M::QUEUE_SIZE: handleQueueSize(message->queue_size()); break;
        case M::ERROR_MESSAGE: appendNotice(text(message->error_message().error_message())); break;
        case M::PING_RSP: handlePingRsp(); break;
        case M::AUDIO_LINK_IND: handleAudioLinkInd(message->audio_link_ind()); break;
        case M::CONTROLS_ACK: log("received deprecated controls ack message"); break;
        case M::SPLASH_SCREEN: handleSplashScreen(message->splash_screen()); break;
        case M::SEND_STATE: break;
        case M::SERVER_RESET: serverResetTime = message->server_reset().reset_time(); break;
        case M::AUDIO_FILE_CMD:
        case M::AUDIO_FILE_DATA:
        case M::AUDIO_FILE_STATUS:
        case M::AUDIO_FILE_PROPERTY:
        case M::AUDIO_FILE_PEAKS:
            // File-system traffic belongs to the file manager.
            if (cfsMgr != nullptr)
                cfsMgr->handleMessage(message);
            break;
        case M::COMPLETE_BOUNCE: handleCompleteBounce(); break;
        case M::IDLE_STATUS: handleIdleStatus(message->idle_status()); break;
        default:
            throw std::runtime_error("unknown message id: " + std::to_string(id));
    }
}

//==============================================================================
void Session::handleStatusRsp(const ClientAudio::msg_status_rsp& rsp)
{
    const float newCredits = rsp.credits(), newCost = rsp.cost_per_hour();
    credits = std::isfinite(newCredits) ? newCredits : 0.0f;
    costPerHour = std::isfinite(newCost) ? newCost : 0.0f;

    if (rsp.has_storage() && cfsMgr != nullptr)
    {
        StorageInfo info;
        info.valid = true;
        info.usedBytes = rsp.storage_used();
        info.limitBytes = rsp.storage_limit();
        info.bounceLimitBytes = rsp.bounce_limit();
        info.limitEnabled = rsp.storage_enforced();
        cfsMgr->setStorageInfo(info);
    }

    // Only this thread writes the maps, so reading them here needs no lock.
    for (const auto& record : rsp.equip_status())
    {
        const int id = record.equip_id();
        if (id < 0 || id == Equip::noDevice)
            continue;
        if (auto unit = getEquip(id))
            unit->updateStatus(record);
    }
    for (auto& entry : chainMap)
        entry.second->harmoniseStatus();
}

void Session::handleConfigure(const ClientAudio::msg_configure& config)
{
    log("received config");

    auto rebuilt = juce::ValueTree("rack");
    if (config.rows_size() > maxConfiguredRows)
        log("config, taking the first " + juce::String(maxConfiguredRows) + " of " + juce::String(config.rows_size())
            + " rows");
    for (int i = 0; i < std::min(config.rows_size(), maxConfiguredRows); ++i)
    {
        const auto& row = config.rows(i);
        const bool leftKnown = getEquip(row.left()) != nullptr;
        const bool rightKnown = getEquip(row.right()) != nullptr;
        if (leftKnown && rightKnown)
            rebuilt.appendChild(createPosition(row.left(), row.right()), nullptr);
        else if (leftKnown)
            rebuilt.appendChild(createPosition(row.left(), Equip::noDevice), nullptr);
        else if (rightKnown)
            rebuilt.appendChild(createPosition(row.right(), Equip::noDevice), nullptr);
    }
    if (rebuilt.getNumChildren() > 0)
        rebuilt.appendChild(createPosition(Equip::noDevice, Equip::noDevice), nullptr);

    // The equipment tab copies the received configuration on the message thread.
    auto target = receivedConfig;
    juce::MessageManager::callAsync([target, rebuilt]() mutable {
        target.removeAllChildren(nullptr);
        for (int i = 0; i < rebuilt.getNumChildren(); ++i)
            target.appendChild(rebuilt.getChild(i).createCopy(), nullptr);
    });

    sendActionMessage("received config");
}

void Session::handleSetCodec(const ClientAudio::msg_set_codec& codec)
{
    const juce::ScopedLock rl(resetLock);
    log("received set codec, type: " + juce::String(codec.codec_type()) + ", depth: " + juce::String(codec.bit_depth())
        + ", rate: " + juce::String(codec.bitrate()));
    codecAcknowledged = true;
}

void Session::handleIndicator(const ClientAudio::msg_indicator& indicator)
{
    auto unit = getEquip(indicator.equip_id());
    if (unit == nullptr)
        return;

    const int index = indicator.index();
    const double value = indicator.value();

    if (value == 1.99)
    {
        unit->setDisplayText(index, text(indicator.display()));
        return;
    }
    if (!std::isfinite(value))
        return;

    const bool bouncingNow = cfsMgr != nullptr && cfsMgr->isBouncing();
    if (bouncingNow || !playing.load() || isTransferBusy())
    {
        unit->setMeter(index, value);
        return;
    }

    const juce::ScopedLock sl(serverToClient.getLock());
    if (serverToClient.getNumChannels() > 0)
        serverToClient.queueMeter(unit->id, index, value);
}

void Session::handleAudio(const ClientAudio::msg_audio& audio)
{
    const juce::ScopedLock rl(resetLock);
    receiveAudio(audio);
}

bool Session::takeOnReader(const ClientAudio::msg_base& message)
{
    const auto id = message.id();
    if ((id != ClientAudio::msg_base::AUDIO && id != ClientAudio::msg_base::QUEUE_SIZE)
        || readerMessagesQueued.load() != 0)
        return false;

    // A reset in progress (it holds the lock while the channels are rebuilt, and may
    // end the link, which waits for this thread): the packet waits in the queue.
    const juce::ScopedTryLock rl(resetLock);
    if (!rl.isLocked())
        return false;
    // The session is being destroyed: what the decode reaches (the file manager, the
    // captures) may be gone already, and nothing will play the packet.
    if (closing.load())
        return true;

    try
    {
        if (id == ClientAudio::msg_base::AUDIO)
            receiveAudio(message.audio());
        else
            handleQueueSize(message.queue_size());
    }
    catch (const std::exception& e)
    {
        // As from any handler: logged and the link dropped, on the "Session" thread.
        post([text = std::string(e.what())] { throw std::runtime_error(text); });
    }
    catch (...)
    {
        post([] { throw 0; });
    }
    return true;
}

void Session::receiveAudio(const ClientAudio::msg_audio& audio)
{
    if (getStreamState() != streamStreaming || connectionState.load() == 0 || !codecAcknowledged.load()
        || isTransferBusy())
        return;

    const auto& payload = audio.data();
    if (payload.empty())
        return;

    if (!firstPacket.load())
    {
        firstPacketTime = juce::Time::getMillisecondCounter();
        firstPacket = true;
    }

    {
        // A reset after the state check above has given the rings to the local input,
        // which drops the payload (its stream is being restarted).
        const juce::ScopedLock sl(serverToClient.getLock());
        serverToClient.receive(audio.channel(), payload.data(), (int) payload.size());
    }

    if (!codecAcknowledged.load())
    {
        const juce::ScopedLock al(audioLock);
        serverToClient.clear();
    }
}

void Session::handleQueueSize(const ClientAudio::msg_queue_size& report)
{
    if (standalone)
        return;

    const bool busy = isTransferBusy();
    underflow = report.underflow() && !resetQuietRunning.load() && !busy;

    if (report.queue_ms_size() > 0 && !busy && std::isfinite(report.queue_ms(0)))
        clientToServer.getServerQueueHistory().write(report.queue_ms(0));
}

void Session::handlePingRsp()
{
    const auto p = std::atomic_load(&ping);
    if (p == nullptr)
        return;
    if (!p->handleReply(juce::Time::getMillisecondCounter()))
        return;

    const float x = p->logAverage() * 0.5f;
    if (std::abs(x - (float) connectionDelayMs.load()) > 50.0f)
        reset(true);
    connectionDelayMs = (int) x;
    log("connDelayMs: " + juce::String(connectionDelayMs.load()));
    userSettings.setValue("connDelayMs", connectionDelayMs.load());
}

void Session::handleAudioLinkInd(const ClientAudio::msg_audio_link_ind& ind)
{
    const bool bouncingNow = cfsMgr != nullptr && cfsMgr->isBouncing();
    if (isTransferBusy() && !bouncingNow)
        return;
    if (ind.position() < 0 || ind.position() > 9)
        return;

    const juce::ScopedLock sl(serverToClient.getLock());
    if (serverToClient.getNumChannels() > 0)
        serverToClient.queueLinkState(ind);
}

void Session::handleSplashScreen(const ClientAudio::msg_splash_screen& splash)
{
    {
        const juce::ScopedLock sl(noticeLock);
        if (splash.show())
            splashScreen.CopyFrom(splash);
        else
            splashScreen.set_msg("");
    }
    if (splash.reset())
        reset(true);
}

juce::String Session::takeSplashText() const
{
    const juce::ScopedLock sl(noticeLock);
    return text(splashScreen.msg());
}

void Session::handleCompleteBounce()
{
    log("bounce complete, resetting");
    ++bounceCompletions;
    if (cfsMgr != nullptr)
    {
        const juce::ScopedLock sl(cfsMgr->getLock());
        cfsMgr->bounceRequested = false;
        cfsMgr->bounceSeenRunning = false;
        cfsMgr->refreshAudioAnswers();
    }
    reset(true);
    sendActionMessage("post bounce restore");
}

void Session::handleIdleStatus(const ClientAudio::msg_idle_status& idle)
{
    idleSeconds = idle.idle_secs();
    serverCountdownSeconds = idle.remaining_secs();
    activityTime = juce::Time::currentTimeMillis();
    idleStatusReceived = true;

    if (userSettings.getValue("enableIdleTimeout") == "yes" && idleSeconds.load() >= userSettings.idleTimeoutSeconds())
        releaseUnreservedPositions();
}

//==============================================================================
bool Session::changeRackOnMessageThread(std::function<void(juce::ValueTree&)> work)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        auto rack = getRack();
        work(rack);
        return true;
    }

    // The rack's listeners are components: read and change it where they live and
    // wait, so the caller goes on with the rack as it now is. The wait gives up as soon
    // as the session starts closing (the destruction wakes it; a cancelled call never
    // touches the session), so a message thread that is busy tearing us down waits for
    // neither the call nor the next look at the flag.
    struct Call
    {
        std::mutex lock;
        bool cancelled = false; // call->lock
        bool ran = false;       // written holding call->lock and rackCallLock
    };
    auto call = std::make_shared<Call>();
    const bool posted = juce::MessageManager::callAsync([this, work, call] {
        const std::lock_guard<std::mutex> g(call->lock);
        if (call->cancelled)
            return;
        auto rack = getRack();
        work(rack);
        // Notified holding the lock: the waiter, and with it the session, cannot be gone
        // before the notification is out.
        const std::lock_guard<std::mutex> w(rackCallLock);
        call->ran = true;
        rackCallWake.notify_all();
    });
    if (!posted)
        return false;

    {
        // The closing notifies; the periodic look is for a stop asked of the thread alone.
        std::unique_lock<std::mutex> w(rackCallLock);
        while (!rackCallWake.wait_for(w, std::chrono::milliseconds(100),
                                      [&] { return call->ran || closing.load() || threadShouldExit(); }))
        {
        }
        if (call->ran)
            return true;
    }
    const std::lock_guard<std::mutex> g(call->lock);
    call->cancelled = !call->ran;
    return call->ran;
}

void Session::releaseUnreservedPositions()
{
    if (cfsMgr != nullptr && cfsMgr->isBouncing())
        return;

    struct Counts
    {
        int before = 0, after = 0;
    };
    auto counts = std::make_shared<Counts>();
    const bool ran = changeRackOnMessageThread([this, counts](juce::ValueTree& rack) {
        counts->before = counts->after = rack.getNumChildren();
        if (!rack.isValid())
            return;
        // The last child, the empty position, is not visited.
        for (int i = rack.getNumChildren() - 2; i >= 0; --i)
        {
            const auto position = rack.getChild(i);
            if (!isEquipReserved(position.getProperty("left", Equip::noDevice))
                && !isEquipReserved(position.getProperty("right", Equip::noDevice)))
                rack.removeChild(i, nullptr);
        }
        if (rack.getNumChildren() == 1)
            rack.removeChild(0, nullptr);
        counts->after = rack.getNumChildren();
        // The equipment tab adopts the received configuration on "received config": it
        // is the rack that remains, so the reserved units stay in the rack.
        receivedConfig.removeAllChildren(nullptr);
        for (const auto& position : rack)
            receivedConfig.appendChild(position.createCopy(), nullptr);
    });

    if (ran && counts->before != counts->after)
    {
        sendActionMessage("received config");
        sendConfigure();
    }
}

int Session::secondsUntilIdleRemoval() const
{
    if ((cfsMgr != nullptr && cfsMgr->isBouncing()) || activityTime.load() == 0
        || userSettings.getValue("enableIdleTimeout") != "yes")
        return 86400;
    const auto elapsed = (juce::Time::currentTimeMillis() - activityTime.load()) / 1000;
    return (int) juce::jmax<juce::int64>(0, userSettings.idleTimeoutSeconds() - idleSeconds.load() - elapsed);
}

int Session::secondsUntilServerRemoval() const
{
    if ((cfsMgr != nullptr && cfsMgr->isBouncing()) || activityTime.load() == 0)
        return 86400;
    const auto elapsed = (juce::Time::currentTimeMillis() - activityTime.load()) / 1000;
    return (int) juce::jmax<juce::int64>(0, serverCountdownSeconds.load() - elapsed);
}

void Session::useConnDelay(bool use)
{
    connectionDelayMs = use ? userSettings.getIntValue("connDelayMs") : 0;
}

void Session::sendErrorMessage(const juce::String& message)
{
    auto envelope = std::make_shared<ClientAudio::msg_base>();
    envelope->set_id(ClientAudio::msg_base::ERROR_MESSAGE);
    envelope->mutable_error_message()->set_error_message(message.toStdString());
    sendMessage(std::move(envelope));
}

void Session::downloadServerFolder(const juce::String& serverPath)
{
    if (cfsMgr == nullptr)
        return;

    const auto folder = localFolderForDownload(serverPath, juce::File(userSettings.getValue("recorderWavDir")));
    if (folder == juce::File())
    {
        log("download folder, refused: " + serverPath);
        return;
    }
    const auto name = folder.getFileName();

    if (!folder.isDirectory())
    {
        cfsMgr->downloadEntry(serverPath);
        return;
    }

    const auto ask = questionPresenter;
    if (!ask)
    {
        log("download folder, no editor to ask about overwriting: " + serverPath);
        return;
    }

    // The answer may come after the session is gone: it holds only a weak reference.
    std::weak_ptr<int> alive = aliveToken;
    ask("Overwrite Folder",
        "The folder \"" + name + "\" already exists locally. Do you want to overwrite its contents?", "Overwrite",
        "Cancel", [this, alive, serverPath] {
            if (alive.lock() != nullptr && cfsMgr != nullptr)
                cfsMgr->downloadEntry(serverPath);
        });
}

void Session::setQuestionPresenter(QuestionPresenter presenter)
{
    questionPresenter = std::move(presenter);
}

juce::File Session::localFolderForDownload(const juce::String& serverPath, const juce::File& root)
{
    auto name = serverPath.fromLastOccurrenceOf("/", false, false);
    if (!serverPath.containsChar('/') || name.isEmpty())
        name = serverPath;
    return LocalPaths::childOf(root, name);
}
