// Latency balance of the session: the connect-balance rounds after a grant, the queue
// balance that moves audio between the server's queue and the client's receive rings,
// and the playback start and stop handling that lines the stream up with the host.
//
// Threads: the connect balance, the queue balance and the playback-stop handling run
// on the "Session" thread (the audio path only flags a stop and posts it); the
// playback-start handling runs on the audio thread inside the block.
#include "Session.h"

#include "CapturePlan.h"

#include "MainProcessor.h"
#include "Ping.h"
#include "Sender.h"

#include <cmath>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}
} // namespace

//==============================================================================
float Session::measureBalanceDelta()
{
    const float server = (float) clientToServer.getServerQueueHistory().average();
    float client = 0.0f;
    {
        const juce::ScopedLock sl(serverToClient.getLock());
        if (auto* chan = serverToClient.getChannel(0))
            client = (float) chan->getFillHistory().average();
    }
    balanceServerAvg = server;
    balanceClientAvg = client;

    const float delay = (float) delayMs;
    const float delta = juce::jmin(delay, server) - juce::jmin(delay, client);
    const float limit = 0.3f * std::abs(delay);
    return juce::jlimit(-limit, limit, delta);
}

float Session::queueBalance(const juce::String& reason)
{
    const float delta = measureBalanceDelta();
    const int old = roundTripDelayMs.load();

    if (std::abs(delta) > 10.0f)
    {
        const double bounded = juce::jmax(40.0, juce::jmin(delayMs * 0.5, (double) old + (double) delta));
        const juce::ScopedLock al(audioLock);
        roundTripDelayMs = (int) bounded;
        if (auto p = currentPing())
            p->resetHistory(roundTripDelayMs.load());
    }

    for (int i = 0; i < clientToServer.getNumChannels(); ++i)
        sendModifyQueueSize(i, -(double) delta * 0.5);

    {
        const juce::ScopedLock sl(serverToClient.getLock());
        for (int j = 0; j < serverToClient.getNumChannels(); ++j)
        {
            auto* chan = serverToClient.getChannel(j);
            const int k = (int) ((double) delta * chan->getClientRate() / 1000.0 * 0.5);
            if (k < 0)
                chan->addDropDebt(-k);
            else if (k > 0)
                serverToClient.padZeros(j, k);
        }
    }

    const int filtered = roundTripDelayMs.load();
    userSettings.setValue("rtdDelayMs", filtered);

    const float delay = (float) delayMs;
    log("queue balance (" + reason + "), server: " + juce::String(juce::jmin(delay, balanceServerAvg.load()), 1)
        + " ms, client: " + juce::String(juce::jmin(delay, balanceClientAvg.load()), 1) + " ms, delta: "
        + juce::String(delta, 1) + " ms, filtered rtd: " + juce::String(old) + " -> " + juce::String(filtered)
        + " ms");
    return delta;
}

//==============================================================================
class Session::BalanceOps : public ConnectBalance::Ops
{
public:
    explicit BalanceOps(Session& s) : session(s) {}

    void stopTicks() override { session.juce::MultiTimer::stopTimer(connectBalanceTimer); }
    bool takeReseed() override { return session.reseedFlag.exchange(false); }
    void reflow() override { session.reset(true); }
    float measure() override { return session.measureBalanceDelta(); }
    double total() override
    {
        return (double) session.balanceServerAvg.load() + (double) session.balanceClientAvg.load();
    }
    float correct(const juce::String& reason) override { return session.queueBalance(reason); }
    int filteredRoundTripMs() override { return session.roundTripDelayMs.load(); }
    void log(const juce::String& text) override { juce::Logger::writeToLog(" " + text); }

private:
    Session& session;
};

void Session::startConnectBalance()
{
    BalanceOps ops(*this);
    connectBalance.start(playingForBalance.load(), juce::Time::currentTimeMillis(), ops);
    juce::MultiTimer::startTimer(connectBalanceTimer, ConnectBalance::tickMs);
}

void Session::connectBalanceTick()
{
    ConnectBalance::Seen seen;
    seen.granted = connectionState.load() == 2;
    seen.standalone = standalone;
    seen.playing = playingForBalance.load();
    seen.nowMs = juce::Time::currentTimeMillis();
    seen.waiting = streamState.load() != streamStreaming || !codecAcknowledged.load() || audioPaused.load()
                   || juce::MultiTimer::isTimerRunning(resetQuietTimer)
                   || (cfsMgr != nullptr && cfsMgr->isBouncing()) || isTransferBusy();
    BalanceOps ops(*this);
    connectBalance.tick(seen, ops);
}

//==============================================================================
void Session::computeBackoff(juce::int64 t)
{
    playingForBalance = true;
    playedOnce = true;

    if (connectionState.load() == 0)
    {
        // The mute after a stop ends with the new start (the timer is the message
        // thread's: the "Session" thread stops it).
        stopMutePending = false;
        post([this] { stopOneShot(stopMuteTimer); });
        return;
    }

    const double rate = hostRate.load();
    const juce::int64 p = playhead;
    const juce::int64 diff = p - t;
    const int latency = latencySamples.load();
    const int reported = processor != nullptr ? processor->getLatencySamples() : latency;
    // The line is built and written on the "Session" thread: on this one the log file's
    // lock could wait.
    post([diff, rate, p, t, d = alignmentDelay.load(), effD = inputDelay.load(), reported] {
        log("backoff, ms: " + juce::String((juce::int64) std::llround((double) diff * 1000.0 / rate))
            + ", samples: " + juce::String(diff) + " (prevPlayhead=" + juce::String(p) + " currPlayhead="
            + juce::String(t) + " D=" + juce::String(d) + " effD=" + juce::String(effD)
            + " latencySamples=" + juce::String(reported) + ")");
    });

    if (audioSourceMgr != nullptr)
        audioSourceMgr->alignmentRestart = true;

    // Both commands go out from the "Session" thread, in this order.
    const double startMs = standalone ? filePlayStartMs.load() : (double) (t + getPrimeSamples()) * 1000.0 / rate;
    const bool sync = syncToDaw.load();
    post([this, startMs, sync] {
        sendPlaybackStatus(true);
        sendStartPlayback(startMs, sync);
    });

    playTime = 0.0f;
    realTimeReflowAudio();

    const auto start = CapturePlan::start(t, p, latency, rate, hostIsLogic);
    if (auto* capture = acquireDawCapture())
    {
        if (capture->getStartPosition() < 0)
            capture->setStart(start.dawStart, start.dawSkip, start.dawSilence);
        releaseDawCapture();
    }

    if (audioSourceMgr != nullptr)
    {
        // The deferred rebuild prepares the manager afresh, which forgets the start
        // position: it sets it again afterwards.
        pendingPlaybackStart = start.companionStart;
        audioSourceMgr->playbackStartPosition = start.companionStart;
    }
}

void Session::notePlaybackStopped()
{
    // Audio thread: the output is silent from this block on; the rest runs on the
    // "Session" thread (it writes user.xml, broadcasts and sends).
    playingForBalance = false;
    stopMutePending = true;
    post([this] { onPlaybackStopped(); });
}

void Session::onPlaybackStopped()
{
    playingForBalance = false;
    startOneShot(stopMuteTimer, juce::jmax(1, (int) (delayMs * 3.0)));
    stopMutePending = false;

    if (connectionState.load() == 0)
        return;

    sendPlaybackStatus(false);
    sendStopPlayback();

    // Every capture ends once its stream has written what it holds; one that never
    // started ends without a file.
    for (const auto& [name, capture] : getCaptures())
        capture->finish();

    if (balanceSamples.load() > 10 && !(cfsMgr != nullptr && cfsMgr->isBouncing()))
        queueBalance("stop");

    balanceServerAvg = 0.0f;
    balanceClientAvg = 0.0f;
    balanceSamples = 0;
    playTime = 0.0f;
}
