#include "Session.h"
#include "ThreadEnd.h"
#include "HostType.h"
#include "SessionFilesLink.h"

#include "MainProcessor.h"
#include "MessageUtils.h"
#include "PathConstants.h"
#include "Ping.h"
#include "ProcessLogger.h"
#include "Sender.h"
#include "WebShopClient.h"
#include "WebShopConfig.h"

#include <boost/system/system_error.hpp>

#include <cmath>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

juce::int64 nowMs()
{
    return juce::Time::currentTimeMillis();
}
} // namespace

//==============================================================================
Session::Session(MainProcessor& proc, juce::AudioProcessorValueTreeState& valueTreeState)
    : FramedConnection(false, linkMagic),
      juce::Thread("Session"),
      AudioParameter(valueTreeState),
      store(&valueTreeState),
      presetStore(factoryPresetsFile(), userPresetsFile()),
      processor(&proc),
      workGuard(std::make_shared<WorkGuard>(boost::asio::make_work_guard(ioContext))),
      logger(juce::File())
{
    // The send thread runs from now on; nothing is sent until the link is up.
    clientToServer.configure({}, nullptr, 0, 48000.0, 48000.0, 0, 24, 512001);
    clientToServer.startThread();
    serverToClient.configure(0, 48000.0, 48000.0, 0, 24, 512001);

    hostType = juce::PluginHostType().type;

    sender = std::make_shared<Sender>(*this);

    filesLink = std::make_unique<FilesLink>(*this);
    cfsMgr = std::make_unique<CFSMgr>(*filesLink, *filesLink);
    cfsMgr->onStorageFull = [this](const juce::String& text) { appendNotice(text); };
    presetStore.setProblemHandler([this](const juce::String& text) { appendNotice(text); });
    meterSink = &equipMeters;

    audioSourceMgr = std::make_unique<AudioSourceMgr>();
    audioSourceMgr->setSessionLink(this);

    // The session made last serves every instance of the process (through the
    // forwarder, so other instances' threads never see a logger being destroyed).
    ProcessLogger::setTarget(logger);
    applyLogSettings();

    startThread();

    delayMs = userSettings.delayMs();
    streamFormat = userSettings.format(hostRate.load());

    standalone = juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone;
    if (standalone)
        audioSourceMgr->setDefaultRouting(0);

    hostIsLogic = hostType == juce::PluginHostType::AppleLogic;

    receivedConfig = juce::ValueTree("rack");

    {
        const juce::ScopedLock sl(accountLock);
        statusText = "Not Connected";
        accountMessage = {};
    }

    editorState = std::make_unique<juce::XmlElement>("top");
    editorState->createNewChildElement("RackA");
    editorState->createNewChildElement("RackB");
    editorState->createNewChildElement("schedule");

    pool.addJob([this] { fetchServerList(); });

    log("session created");
}

Session::~Session()
{
    log("~session started");
    closing = true;
    // A "Session" thread waiting for its rack's call to the message thread (where this
    // destruction usually runs) gives that wait up now.
    {
        const std::lock_guard<std::mutex> w(rackCallLock);
    }
    rackCallWake.notify_all();
    aliveToken.reset();

    // A write blocked in the socket of a server that reads nothing would hold every
    // thread joined below (the "Sender" and "CTS" threads, a handler on the "Session"
    // thread) until the write watchdog cuts it, a minute and more on the host's thread:
    // the socket is shut down before anything is waited for, which fails such a write
    // at once. The reader then reports the loss; its handler finds us closing.
    shutdownSocket();

    // A log-in's dial to the audio server (up to its 6 s connect time-out) and a web-shop
    // request in flight (up to the shop's) would hold the wait for the pool's jobs below:
    // both end now, the dial as one that failed (reported by nobody: we are closing),
    // the request as one the shop never answered; later ones do not start.
    stopDialling();
    shopRequests->cancelAll();

    for (int id = queueReportTimer; id <= connectBalanceTimer; ++id)
        juce::MultiTimer::stopTimer(id);
    WatchdogTimer::stopTimer();

    if (!pool.removeAllJobs(true, poolJobTimeoutMs))
    {
        // A job still uses our members: wait for it rather than destroy them under it.
        log("session, pool jobs still running, waiting");
        pool.removeAllJobs(true, -1);
    }
    // A log-in job may have opened a new link meanwhile.
    shutdownSocket();

    signalThreadShouldExit();
    workGuard.reset();
    ioContext.stop();

    if (!ThreadEnd::waitFor(*this, threadExitTimeoutMs))
    {
        log("thread " + getThreadName() + " did not exit!");
        // A handler is still running and uses our members: wait for it rather than
        // destroy them under it.
        waitForThreadToExit(-1);
    }

    // A reset that ran on the "Session" thread after the first stop may have armed the
    // watchdog again; it must not run into the destruction of its owner.
    WatchdogTimer::stopTimer();

    // The link's reader decodes the server's audio until the link closes, below; it
    // does so holding the reset lock and lets go of packets once we are closing. Taking
    // the lock here waits for a decode that began before, so none reaches the members
    // that go next.
    {
        const juce::ScopedLock rl(resetLock);
    }

    // The transfers' threads send through the Sender and post to the work queue: they
    // end here, while both still exist (their late completions are never run).
    clearCaptures();
    cfsMgr.reset();

    // The send thread addresses every batch by the companion-source manager's routing:
    // it ends before the manager goes.
    clientToServer.stop();

    // The companion-source manager goes once no handler can reach it any more (a
    // connection-loss handler rebuilds its pipelines); its connections call back into
    // us, and every member they use is still alive here.
    audioSourceMgr.reset();
    // Capture streams its forwarding thread let go of last end here, while the way out
    // they send through still exists.
    streamGraveyard->flush();

    // The loss handler is posted to a stopped queue and never runs.
    disconnect();

    log("session deleted");
    ProcessLogger::clearTarget(logger);
}

//==============================================================================
void Session::run()
{
    setPriority(juce::Thread::Priority::high);

    while (!threadShouldExit())
    {
        try
        {
            boost::system::error_code ec;
            ioContext.run(ec);
            if (ec)
                throw boost::system::system_error(ec);

            // run() only returns once the queue was stopped; start it again unless
            // we are asked to finish.
            if (!threadShouldExit())
                ioContext.restart();
        }
        catch (const std::exception& e)
        {
            log("session - exception: " + juce::String(e.what()));
            disconnect();
            ioContext.stop();
            ioContext.restart();
        }
        catch (...)
        {
            log("session - exception: unknown exception");
            disconnect();
            ioContext.stop();
            ioContext.restart();
        }
    }

    log("thread complete");
}

//==============================================================================
void Session::messageReceived(const juce::MemoryBlock& data)
{
    // The parse result is not tested: a payload that stops parsing part-way (a string
    // that is not valid UTF-8, a cut-short field) is handled with the fields read before
    // the fault; when the fault came first the id reads 0, which ends the link.
    parseMessageInto(readerMessage, data);
    if (takeOnReader(readerMessage))
        return;

    auto message = std::make_shared<ClientAudio::msg_base>();
    message->Swap(&readerMessage);

    readerMessagesQueued.fetch_add(1);
    post([this, message = std::move(message)] {
        // Counted down only once handled (or abandoned by a throw), so the reader never
        // decodes audio ahead of a message that came before it.
        struct Done
        {
            std::atomic<int>& count;
            ~Done() { count.fetch_sub(1); }
        } done { readerMessagesQueued };
        handleMessage(message);
    });
}

void Session::actionListenerCallback(const juce::String& message)
{
    post([this, message] {
        if (message == "processing stop" || message == "upload stop")
            reset(true);
    });
}

void Session::timerCallback(int timerId)
{
    // One-shot timers end with their first tick.
    if (timerId == resetQuietTimer || timerId == stopMuteTimer)
        stopOneShot(timerId);

    post([this, timerId] { handleTimer(timerId); });
}

void Session::hiResTimerCallback()
{
    // A resume goes to the queue behind the pause it ends, which this thread posted.
    if (resumePending.exchange(false))
        post([this] { onAudioResume(); });

    // Unconnected, or paused until the host's next block, there is no gap to watch for:
    // the watchdog then ticks slowly, and a tick that finds the blocks coming again on
    // a connection returns it to three block lengths.
    const bool idle = !isConnected() || audioPaused.load();
    const int periodMs = idle ? idleWatchdogPeriodMs : 3 * (int) blockLengthMs.load();
    if (periodMs > 0 && !closing.load() && WatchdogTimer::getTimerInterval() != periodMs)
        WatchdogTimer::startTimer(periodMs);
    if (idle)
        return;

    if (!hostIsLogic && (!codecAcknowledged.load() || resetQuietRunning.load()))
        return;

    const auto gap = (float) (BlockPace::nowUs() / 1000 - lastBlockTime.load());
    if (audioPaused.load() || gap < 3.0f * blockLengthMs.load())
        return;

    audioPaused = true;
    post([this] { onAudioPause(); });
}

//==============================================================================
void Session::startQueueReports()
{
    stopQueueReports();
    nextQueueReport = std::chrono::steady_clock::now();
    scheduleQueueReport();
}

void Session::stopQueueReports()
{
    ++queueReportBeat;
    queueReportClock.cancel();
}

void Session::scheduleQueueReport()
{
    const auto period = std::chrono::milliseconds(queueReportMs);
    const auto now = std::chrono::steady_clock::now();
    // A beat that fell behind (a long handler) starts again from now instead of
    // catching up in a burst, as the framework's timers do.
    nextQueueReport += period;
    if (nextQueueReport < now)
        nextQueueReport = now + period;

    queueReportClock.expires_at(nextQueueReport);
    queueReportClock.async_wait([this, beat = queueReportBeat](const boost::system::error_code& ec) {
        if (ec || beat != queueReportBeat || closing.load())
            return;
        scheduleQueueReport(); // first: a report that throws does not end the beat
        handleTimer(queueReportTimer);
    });
}

void Session::handleTimer(int timerId)
{
    switch (timerId)
    {
        case queueReportTimer:
            sendQueueSize();
            if (cfsMgr != nullptr)
                cfsMgr->checkTimeouts(CFSMgr::monotonicMs());
            // The ended takes count as file traffic (no DAW input is sent) until they
            // are confirmed: that must not wait for an editor to be open.
            checkCaptures();
            if (playing.load())
            {
                if (getStreamState() == streamStreaming && !(cfsMgr != nullptr && cfsMgr->isBouncing()))
                    countBalanceSample();
                noteActivity();
            }
            if (audioSourceMgr != nullptr)
                audioSourceMgr->logShiftReport(getAlignmentDelay());
            break;

        case pingTimer:
            // The burst after the grant measured the link; from then on one probe every
            // 10 s while the socket is up (its reply changes no figure, Ping ignores it).
            if (isConnected())
                if (auto p = currentPing())
                    p->send();
            break;

        case connectBalanceTimer:
            connectBalanceTick();
            break;

        default:
            break;
    }
}

void Session::onAudioPause()
{
    log("audio pause");
    if (wasPlaying.exchange(false))
    {
        playing = false;
        onPlaybackStopped();
    }
    sendAudioCommand(1); // PAUSE
}

void Session::onAudioResume()
{
    log("audio resume");
    sendAudioCommand(2); // RESUME
}

void Session::onSendQueueFull()
{
    log("error, send queue full");
    disconnect();
}

//==============================================================================
bool Session::hostIsCubase() const
{
    return isCubaseHost(hostType);
}

//==============================================================================
void Session::applyLogSettings()
{
    ::applyLogSettings(userSettings, logger);
}

void Session::noteActivity()
{
    if (activityTime != 0)
    {
        idleSeconds = 0;
        activityTime = nowMs();
    }
}

FileOutbox& Session::getFileOutbox() noexcept
{
    return *filesLink;
}

bool Session::sendToServer(std::shared_ptr<ClientAudio::msg_base> message) noexcept
{
    return sender != nullptr && sender->send(std::move(message));
}

void Session::appendNotice(const juce::String& text)
{
    if (text.isEmpty())
        return;
    const juce::ScopedLock sl(noticeLock);
    notices.push_back(text);
}

juce::String Session::popNotice()
{
    const juce::ScopedLock sl(noticeLock);
    if (notices.empty())
        return {};
    auto text = notices.front();
    notices.pop_front();
    return text;
}

juce::String Session::getStatusText() const
{
    const juce::ScopedLock sl(accountLock);
    return statusText;
}
