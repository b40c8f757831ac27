// The session's audio path: the block processing of the host's audio thread, the
// stream states, reset and reflow, the offline-render detection, the play head, the
// format and delay setters and the rack-position builder.
//
// Real-time rules kept here: the block takes the audio lock with a try-lock (a reset
// or a rebuild holding it makes the block silent instead of waiting; no other lock is
// tried per block), reads the clock once, never copies the
// host buffer, and reads shared state from atomics or fixed tables. The rare events
// (reflow, resume, playback start and stop) queue commands, log and post handlers.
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

// Clears the flag when the scope ends, also when a rebuild throws.
struct FlagClearer
{
    std::atomic<bool>& flag;
    ~FlagClearer() { flag = false; }
};
} // namespace

//==============================================================================
void Session::processBlock(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    const juce::ScopedTryLock sl(audioLock);
    if (!sl.isLocked() || dryDelay == nullptr)
    {
        // A reset or a channel rebuild runs (or none has run yet): this block is silent.
        // The host still delivers blocks, so the stall watchdog must not see a pause.
        // The DAW capture keeps the block all the same, so its file has no holes, and
        // starts with it when the DAW starts playing here.
        if (connectionState.load() != 0)
            if (auto* capture = acquireDawCapture())
            {
                keepBlockForDawCapture(*capture, buffer);
                releaseDawCapture();
            }
        buffer.clear();
        fadeOutHeld(buffer);
        blockMissed = true;
        if (connectionState.load() != 0)
            lastBlockTime = BlockPace::nowUs() / 1000;
        return;
    }

    const bool resumed = blockMissed;
    if (resumed)
    {
        serverToClient.dropTails();
        tailsKept = false;
        dryTailCount = dryTailPos = 0;
        dryAudible = false;
        blockMissed = false;
    }

    if (connectionState.load() == 0)
    {
        // The link went down under a connected block that did not play the dry line:
        // what the rings were playing fades out while the dry line rises.
        if (lastBlockConnected && !dryAudible)
            dryRisePos = 0;
        keepRingTails();
        readPlayhead();

        // The dry line stays in step during the mute after playback stops, so the
        // output keeps its latency when the mute ends.
        dryDelay->push(buffer);
        pullDry(buffer);
        const bool muted = stopMutePending.load() || stopMuteRunning.load();
        if (muted)
            buffer.clear();
        mixRingTails(buffer, !muted);
        mixDryTail(buffer, !muted);
        dryAudible = !muted;
        lastBlockConnected = false;
    }
    else
    {
        processConnectedBlock(buffer, bypassed, n);
    }
    endBlock(buffer, resumed);
}

void Session::fadeOutHeld(juce::AudioBuffer<float>& buffer) noexcept
{
    // Without the lock: only this thread's own values and the host rate's atomic.
    const int n = buffer.getNumSamples();
    const int length = juce::jlimit(1, n, (int) (hostRate.load() * FadeRamp::lengthMs / 1000.0));
    const int channels = juce::jmin((int) lastOutput.size(), buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        const float held = lastOutput[(size_t) c];
        if (held == 0.0f)
            continue;
        float* out = buffer.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            out[i] = held * (float) (length - 1 - i) / (float) length;
        lastOutput[(size_t) c] = 0.0f;
    }
}

void Session::endBlock(juce::AudioBuffer<float>& buffer, bool resumed) noexcept
{
    const int n = buffer.getNumSamples();
    if (resumed)
    {
        // After a block that went silent without the lock, whatever plays rises again.
        const int length = juce::jmin(n, blockRamp.length());
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            float* out = buffer.getWritePointer(c);
            for (int i = 0; i < length; ++i)
                out[i] *= blockRamp[i];
        }
    }
    const int channels = juce::jmin((int) lastOutput.size(), buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
        lastOutput[(size_t) c] = buffer.getSample(c, n - 1);
}

void Session::keepBlockForDawCapture(CaptureStream& capture, const juce::AudioBuffer<float>& buffer) noexcept
{
    auto* head = processor != nullptr ? processor->getPlayHead() : nullptr;
    const auto position = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const bool isPlaying = standalone ? standaloneTransport.load() : position.hasValue() && position->getIsPlaying();
    if (!isPlaying || capture.isFinished())
        return;
    if (capture.getStartPosition() < 0)
    {
        // Only the first playing block starts a capture (as readPlayhead would): one
        // made while the DAW already plays waits for the next start.
        if (wasPlaying.load() || !position.hasValue() || !position->getTimeInSamples().hasValue())
            return;
        const auto time = position->getTimeInSamples();
        // playhead is the position of the last block this thread processed.
        const auto start = CapturePlan::start((juce::int64) *time, playhead, latencySamples.load(), hostRate.load(),
                                              hostIsLogic);
        capture.setStart(start.dawStart, start.dawSkip, start.dawSilence);
    }
    capture.stream().pushAudio(buffer);
}

void Session::processConnectedBlock(juce::AudioBuffer<float>& buffer, bool bypassed, int n)
{
    // The block's one clock read: the stall watchdog's last block time, the offline
    // detection's window and the send side's block pace all take it.
    const juce::int64 nowUs = BlockPace::nowUs();

    // The file manager's answers and the capture state are read as their last change
    // left them: no lock, not even a try, and no walk of the file tree per block.
    auto* cfs = cfsMgr.get();
    if (cfs != nullptr && cfs->isBouncingNow())
        bouncing = true;
    const bool bounce = bouncing.load();

    // The block time goes first: a resume's kick makes the watchdog tick at once, and a
    // tick that read the time of the last block before the pause would pause again.
    lastBlockTime = nowUs / 1000;

    if (audioPaused.load() && !bounce)
    {
        audioPaused = false;
        resumePending = true;
        WatchdogTimer::kick();
    }

    const bool anyCapture = captureRunningMirror.load();
    bool busy = captureBusyMirror.load();
    if (!busy && cfs != nullptr)
        busy = cfs->hasTransfersNow();

    const int linkState = connectionState.load();
    if (linkState == 2 && !bounce && !standalone)
    {
        detectOffline(n, (double) nowUs / 1000.0);
    }
    else
    {
        windowStartMs = 0.0;
        samplesInWindow = 0;
        fastWindows = 0;
        fastFlag = false;
        offline = false;
    }
    offlineCopy = offline;

    const bool quiet = busy || offline;
    if (quiet != lastQuiet)
        reflowNeeded = true;
    lastQuiet = quiet;

    // A reset has just rebuilt the channels: reflow at once. Any other reflow (the link
    // turning busy or offline and back) rebuilds them first, on the "Session" thread,
    // so that nothing the send side still holds of the old stream leaks into the new.
    if (reflowNeeded)
    {
        if (channelsFresh)
            reflowAudio();
        else if (!rebuildPending.load())
            realTimeReflowAudio();
    }

    readPlayhead();

    // The DAW input's capture takes the block as it came, while the host plays.
    if (playing.load())
        if (auto* capture = acquireDawCapture())
        {
            if (!capture->isFinished())
                capture->stream().pushAudio(buffer);
            releaseDawCapture();
        }

    const bool send = linkState == 2 && !bounce && !quiet;
    const bool silence = quiet && linkState == 2 && !standalone;

    if (channelHasFile[0].load() && channelHasFile[1].load())
        buffer.clear();

    const int latency = latencySamples.load();
    if (latencyReportPending)
    {
        if (processor != nullptr && processor->getLatencySamples() != latency)
            processor->setLatencySamples(latency);
        latencyReportPending = false;
    }

    if (silence)
        clearServerFileChannels(buffer);

    dryDelay->push(buffer);

    // Until a playback-start rebuild has run, nothing is sent or buffered and the
    // output is that of the buffering state.
    const bool rebuilding = rebuildPending.load();
    const int numIn = juce::jmin(numInputChannels.load(), buffer.getNumChannels());
    const int D = alignmentDelay.load();
    const int delayIn = inputDelay.load();
    const bool isPlaying = playing.load();
    bool armed = false;
    bool localInput = false;

    // What the stream takes of the block. With a companion route the DAW input is
    // delayed as the companions' audio is, also where it fills the rings itself, so
    // that the buffered input and the join's continuation stand where the returned
    // stream will; the memory runs in every block, so it holds the input that came last.
    juce::AudioBuffer<float>* input = &buffer;
    if (delayIn > 0)
    {
        delayInput(buffer);
        input = &delayedInput;
    }

    if (!rebuilding)
    {
        if (send && streamState.load() != streamBuffering)
        {
            if (!standalone)
                if (!clientToServer.push(input->getArrayOfReadPointers(), numIn, n, nowUs))
                    post([this] { onSendQueueFull(); });
            // What follows the locally written input, for the join into the returned
            // stream (kept on into streaming when priming is shorter than the join): on
            // each channel what it played while buffering, so on a server-file channel
            // nothing of the track.
            clearServerFileChannels(*input);
            serverToClient.keepJoinInput(*input, numIn, numOutputChannels.load());
            armed = audioSourceMgr != nullptr && audioSourceMgr->streaming.load();
        }
        else if (!silence)
        {
            clearServerFileChannels(*input);
            if (serverToClient.writeInput(*input, numIn, numOutputChannels.load()))
                locallyWritten += n;
            localInput = true;
        }
    }
    // The rings are the local input's only while it writes them.
    if (!localInput)
        serverToClient.endLocalInput();

    if (audioSourceMgr != nullptr)
    {
        const bool feed = anyCapture && !armed && delayIn > 0 && isPlaying && playhead + n - D > 0;
        audioSourceMgr->captureFeed = feed;
        if (isPlaying && delayIn > 0)
            audioSourceMgr->measureArrival(playhead, n, D);
        if (armed || feed)
            audioSourceMgr->pullAlignedAudio(playhead - D, n, !isPlaying);
    }

    const double rate = hostRate.load();
    const int qs = queueSize.load();
    bool underflowNoted = false;
    bool playedRings = false;

    if (rebuilding)
    {
        buffer.clear();
    }
    else
    {
        counted += n;

        switch (streamState.load())
        {
            case streamBuffering:
            {
                const int prime = send ? getPrimeSamples() : 0;
                if (send && counted >= prime)
                {
                    // The buffered part is the newest prime samples. While the "Session"
                    // thread has not queued this stream's ARM yet (no audio of the stream
                    // may reach the server before it) the buffering slides on that way, so
                    // that the stream primes in full (and one latency behind) once the ARM
                    // is out. Priming starts from those samples too: the block that ends
                    // the buffering may carry it past them, by a whole block after a slide,
                    // and where the prime is one block of a queue shorter than two, past
                    // the queue itself, which the priming would never read again.
                    const int excess = counted - prime;
                    if (excess > 0)
                    {
                        serverToClient.discardOldest(excess, audioLinks, meterSink.load());
                        counted -= excess;
                        locallyWritten = juce::jmax((juce::int64) 0, locallyWritten - excess);
                    }
                    if (announcedGeneration.load(std::memory_order_acquire) == reflowGeneration)
                    {
                        streamState = streamPriming;
                        if (audioSourceMgr != nullptr)
                            audioSourceMgr->streaming = true;
                    }
                }
                else if (counted > qs)
                {
                    streamState = streamStreaming;
                    windowStartMs = 0.0;
                    samplesInWindow = 0;
                }
                break;
            }

            case streamPriming:
                if (counted > qs)
                {
                    buffer.clear();
                    streamState = streamStreaming;
                    if (isPlaying)
                        playTime = (float) (-(double) locallyWritten * 1000.0 / rate);
                    firstPacketTime = 0;
                    firstPacket = false;
                    post([this] { sendAudioCommand(4); }); // GO, off the audio thread as the ARM
                    goTime = juce::Time::getMillisecondCounter();
                    windowStartMs = 0.0;
                    samplesInWindow = 0;
                }
                break;

            default:
            {
                if (isPlaying)
                    playTime = playTime.load() + (float) (blockSize.load() * 1000.0 / rate);

                const auto firstTime = firstPacketTime.exchange(0);
                if (firstTime != 0)
                {
                    const int rtd = juce::jmax((int) (juce::int32) (firstTime - goTime), 5);
                    if (auto p = currentPing())
                    {
                        roundTripDelayMs = p->addSample(rtd);
                        if (p->wasReseeded())
                            reseedFlag = true;
                    }
                    post([rtd, filtered = roundTripDelayMs.load()] {
                        log("measured rtd: " + juce::String(rtd) + " ms, filtered rtd: " + juce::String(filtered)
                            + " ms");
                    });
                }
                break;
            }
        }

        if (streamState.load() == streamStreaming)
        {
            const int d = counted - qs;
            if (d > 0 && d <= n)
            {
                if (!silence)
                {
                    // The part of the first streaming block before the returned audio
                    // is silence, never the undelayed input.
                    if (d < n)
                        buffer.clear(0, n - d);

                    const int channels = juce::jmin(serverToClient.getNumChannels(), buffer.getNumChannels());
                    auto* meters = meterSink.load();
                    for (int j = 0; j < channels; ++j)
                        if (auto* chan = serverToClient.getChannel(j))
                            if (chan->read(buffer.getWritePointer(j) + (n - d), d, audioLinks, meters))
                                underflowNoted = true;
                    playedRings = channels > 0;
                    for (int j = channels; j < buffer.getNumChannels(); ++j)
                        buffer.clear(j, 0, n);
                }
                counted -= d;
            }
        }
        else
        {
            buffer.clear();
        }
    }

    if (bounce)
        buffer.clear();

    const bool muted = stopMutePending.load() || stopMuteRunning.load();
    const bool dryOutput = bypassed || silence;
    // A block the host's state silences (the stop's mute, offline rendering, a bounce).
    const bool silenced = muted || (offline && !bypassed) || (bounce && !dryOutput);
    if (dryOutput)
        pullDry(buffer);
    else if (dryAudible && !playedRings && !silenced)
    {
        // The dry line gives way to the stream's silence (a log-in): it fades out.
        const int kept = juce::jmin(n, blockRamp.length());
        keepDryTail(buffer.getNumChannels(), kept);
        shapeDry(nullptr, 0, n - kept);
    }
    else
    {
        discardDry(n);
    }

    if (offline && !bypassed)
        buffer.clear();

    clientUnderflow = underflowNoted && !resetQuietRunning.load() && !bouncing.load();

    if (muted)
        buffer.clear();

    // What was playing when the rings were emptied fades out into a block of the stream's
    // own output; a block that is the dry line or silenced by the host's state takes none.
    const bool streamOutput = !bounce && !bypassed && !silence && !offline && !muted;
    mixRingTails(buffer, streamOutput);
    mixDryTail(buffer, !silenced);
    ringsAudible = playedRings && streamOutput;
    dryAudible = dryOutput && !silenced;
    lastBlockConnected = true;
}

void Session::mixRingTails(juce::AudioBuffer<float>& buffer, bool heard) noexcept
{
    if (!tailsKept)
        return;
    if (heard)
        tailsKept = serverToClient.mixTails(buffer);
    else
        serverToClient.dropTails();
    tailsKept = tailsKept && heard;
}

//==============================================================================
void Session::pullDry(juce::AudioBuffer<float>& buffer) noexcept
{
    dryDelay->pull(buffer);
    shapeDry(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

void Session::discardDry(int n) noexcept
{
    dryDelay->discard(n);
    shapeDry(nullptr, 0, n);
}

void Session::shapeDry(float* const* channels, int numChannels, int n) noexcept
{
    // The line's next n samples, past the restart's zeros: the first after them rise.
    const int zeros = juce::jlimit(0, juce::jmax(0, n), dryZerosLeft);
    dryZerosLeft -= zeros;
    const int fade = blockRamp.length();
    if (dryRisePos >= fade || zeros >= n)
        return;
    const int count = juce::jmin(n - zeros, fade - dryRisePos);
    for (int c = 0; channels != nullptr && c < numChannels; ++c)
        for (int i = 0; i < count; ++i)
            channels[c][zeros + i] *= blockRamp[dryRisePos + i];
    dryRisePos += count;
}

void Session::keepDryTail(int numChannels, int count) noexcept
{
    // The line's next samples, as they would have played, weighted to fall to silence.
    dryTailCount = dryTailPos = 0;
    dryTailChannels = juce::jmin(numChannels, (int) dryTail.size());
    const int length = juce::jmin(count, blockRamp.length());
    if (dryDelay == nullptr || dryTailChannels <= 0 || length <= 0)
        return;

    // A buffer over the fixed arrays (its channel list fits the buffer's own space).
    float* channels[std::tuple_size<decltype(dryTail)>::value];
    for (int c = 0; c < dryTailChannels; ++c)
        channels[c] = dryTail[(size_t) c].data();
    juce::AudioBuffer<float> next(channels, dryTailChannels, length);
    next.clear(); // a line shorter than the fade leaves the rest as it is
    dryDelay->pull(next);
    shapeDry(next.getArrayOfWritePointers(), dryTailChannels, length);
    const int fade = blockRamp.length();
    for (int c = 0; c < dryTailChannels; ++c)
    {
        float* tail = next.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            tail[i] *= 1.0f - blockRamp[i * fade / length];
    }
    dryTailCount = length;
}

void Session::mixDryTail(juce::AudioBuffer<float>& buffer, bool heard) noexcept
{
    if (dryTailPos >= dryTailCount)
        return;
    const int count = heard ? juce::jmin(buffer.getNumSamples(), dryTailCount - dryTailPos) : 0;
    const int channels = juce::jmin(buffer.getNumChannels(), dryTailChannels);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::add(buffer.getWritePointer(c), dryTail[(size_t) c].data() + dryTailPos, count);
    dryTailPos = heard ? dryTailPos + count : dryTailCount;
}

void Session::restartDry(int zeros) noexcept
{
    dryZerosLeft = juce::jmax(0, zeros);
    dryRisePos = dryZerosLeft > 0 ? 0 : FadeRamp::maxLength;
}

void Session::keepRingTails() noexcept
{
    // Under the audio lock, before the rings are emptied.
    if (ringsAudible)
    {
        serverToClient.keepTails();
        tailsKept = true;
    }
    ringsAudible = false;
}

void Session::detectOffline(int n, double t)
{
    if (windowStartMs == 0.0)
        windowStartMs = t;
    samplesInWindow += n;

    const double rate = hostRate.load();
    if (t - windowStartMs >= 500.0)
    {
        const double speed = (double) samplesInWindow * 1000.0 / (t - windowStartMs);
        fastWindows = speed > 2.0 * rate ? fastWindows + 1 : 0;
        fastFlag = fastWindows >= 2;
        windowStartMs = t;
        samplesInWindow = 0;
    }

    bool hostOffline = processor != nullptr && processor->isNonRealtime();
    if (hostOffline)
    {
        if (nonRealtimeBlocks == 0)
            nonRealtimeStartMs = t;
        ++nonRealtimeBlocks;
    }
    else
    {
        nonRealtimeBlocks = 0;
    }

    if (hostType == juce::PluginHostType::DigitalPerformer)
        hostOffline = hostOffline && nonRealtimeAtPrepare.load() && nonRealtimeBlocks >= 8
                      && t - nonRealtimeStartMs >= 100.0;

    const bool wasOffline = offline;
    offline = fastFlag || hostOffline;
    if (offline && !wasOffline)
    {
        offlineByHost = hostOffline;
        ftrtNotice = true;
    }
}

bool Session::isServerFileChannel(int channel) const noexcept
{
    return channel >= 0 && channel < (int) channelHasFile.size() && channelHasFile[(size_t) channel].load();
}

void Session::clearServerFileChannels(juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = juce::jmin(16, buffer.getNumChannels());
    for (int i = 0; i < channels; ++i)
        if (isServerFileChannel(i))
            buffer.clear(i, 0, buffer.getNumSamples());
}

std::atomic<bool>* Session::oneShotMirror(int timerId) noexcept
{
    return timerId == resetQuietTimer ? &resetQuietRunning : timerId == stopMuteTimer ? &stopMuteRunning : nullptr;
}

void Session::startOneShot(int timerId, int ms)
{
    if (auto* running = oneShotMirror(timerId))
        *running = true;
    juce::MultiTimer::startTimer(timerId, ms);
}

void Session::stopOneShot(int timerId)
{
    juce::MultiTimer::stopTimer(timerId);
    if (auto* running = oneShotMirror(timerId))
        *running = false;
}

std::shared_ptr<Ping> Session::currentPing() const
{
    return std::atomic_load(&ping);
}

//==============================================================================
int Session::getPrimeSamples()
{
    const double rate = hostRate.load();
    const int latency = latencySamples.load();
    const int bs = juce::jmax(1, blockSize.load());
    const int qs = queueSize.load();

    int p = latency / 2;
    if (cfsMgr != nullptr && cfsMgr->isBouncingNow())
    {
        p += (int) ((2.0 * connectionDelayMs.load() + 220.0) * rate / 1000.0);
        p = juce::jmin(p, latency);
    }
    else if (auto pg = currentPing())
    {
        p += (int) (((double) pg->getFilteredRtd() * 0.5 + (double) pg->getOffset()) * rate / 1000.0);
    }

    p -= p % bs;
    if (p > qs - bs)
        p = ((qs - bs) / bs) * bs;
    return juce::jmax(p, bs);
}

//==============================================================================
void Session::readPlayhead()
{
    auto* head = processor != nullptr ? processor->getPlayHead() : nullptr;
    if (head == nullptr)
        return;

    const auto position = head->getPosition();
    if (!position.hasValue())
        return;

    const bool isPlaying = standalone ? standaloneTransport.load() : position->getIsPlaying();
    if (isPlaying && ! playing.exchange(isPlaying))
        playbackStarted = true;
    playing = isPlaying;

    const auto time = position->getTimeInSamples();
    if (!time.hasValue())
        return;

    const auto t = (juce::int64) *time;
    const bool was = wasPlaying.load();
    if (isPlaying && !was)
        computeBackoff(t);
    else if (!isPlaying && was)
        notePlaybackStopped();

    playhead = t;
    hostPosition = t;
    wasPlaying = isPlaying;
}

//==============================================================================
void Session::reflowAudio()
{
    const double rate = hostRate.load();
    const int latency = (int) (delayMs * rate / 1000.0);
    latencySamples = latency;
    counted = 0;
    locallyWritten = 0;
    queueSize = juce::jmax(blockSize.load(), latency - inputDelay.load());
    streamState = streamBuffering;

    balanceServerAvg = 0.0f;
    balanceClientAvg = 0.0f;
    balanceSamples = 0;
    audioPaused = false;
    codecAcknowledged = false;
    if (audioSourceMgr != nullptr)
        audioSourceMgr->streaming = false;

    keepRingTails();
    serverToClient.clear();
    reflowNeeded = false;
    channelsFresh = false;

    // This runs on the audio thread in the first block after a reset, where building and
    // queueing messages, the settings' lock (held while they are saved), the timer lock
    // and the log file's lock could each wait: the messages, the timer and the log line
    // go to the "Session" thread, long before the buffered input lets audio go out.
    stopMuteRunning = false;
    post([this, samples = queueSize.load(), generation = ++reflowGeneration] { announceReflow(samples, generation); });
}

void Session::announceReflow(int samplesToBuffer, juce::uint32 generation)
{
    sendAudioCommand(3); // ARM
    sendClientInfo();
    {
        // The stream format it sets is shared with a reset on the host's thread.
        const juce::ScopedLock rl(resetLock);
        sendSetCodec();
    }
    // Queued ahead of anything the stream sends: it may leave buffering now.
    announcedGeneration.store(generation, std::memory_order_release);
    stopOneShot(stopMuteTimer);
    log("reflowAudio, samplesToBuffer: " + juce::String(samplesToBuffer) + ", bufferState: CLIENT_BUFFERING");
}

void Session::realTimeReflowAudio()
{
    // Audio thread: the stream stops at once; the channels are rebuilt on the
    // "Session" thread, never beside a reset.
    keepRingTails();
    streamState = streamBuffering;
    counted = 0;
    reflowNeeded = false;
    rebuildPending = true;
    post([this] { rebuildChannels(); });
}

void Session::rebuildChannels()
{
    log("Session::realTimeReflowAudio() start");
    {
        const juce::ScopedLock rl(resetLock);
        const juce::ScopedLock al(audioLock);
        const FlagClearer clearer { rebuildPending };

        // The channels first, then the reflow that empties them, as a reset does: what
        // the rebuilt rings play first rises from silence.
        const double rate = hostRate.load();
        clientToServer.configure(sender, audioSourceMgr.get(), numInputChannels.load(), rate,
                                 streamFormat.sampleRate, streamFormat.codecType, streamFormat.bitDepth,
                                 streamFormat.bitrate);
        serverToClient.configure(numOutputChannels.load(), rate, streamFormat.sampleRate, streamFormat.codecType,
                                 streamFormat.bitDepth, streamFormat.bitrate);
        reflowAudio();
        serverToClient.beginLocalInput();
        if (audioSourceMgr != nullptr)
        {
            audioSourceMgr->prepare(rate, streamFormat.sampleRate, streamFormat.codecType,
                                    streamFormat.bitDepth, streamFormat.bitrate);
            const auto start = pendingPlaybackStart.exchange(noPendingStart);
            if (start != noPendingStart)
                audioSourceMgr->playbackStartPosition = start;
        }
    }
    log("Session::realTimeReflowAudio() end");
}

//==============================================================================
void Session::reset(bool clearSendQueue, bool rebuildNow)
{
    reseedFlag = false;
    if (clearSendQueue && sender != nullptr)
        sender->clearAudio();

    if (numOutputChannels.load() <= 0 || hostRate.load() <= 0.0)
        return;

    const juce::ScopedLock rl(resetLock);
    const juce::ScopedLock al(audioLock);

    underflow = false;
    clientUnderflow = false;
    startOneShot(resetQuietTimer, 1000);

    const double rate = hostRate.load();
    const int bs = blockSize.load();
    const int numIn = numInputChannels.load();
    delayMsShared = delayMs;

    const int latency = (int) (delayMs * rate / 1000.0);
    latencySamples = latency;
    alignmentDelay = 2 * bs;
    inputDelay = audioSourceMgr != nullptr && audioSourceMgr->hasCompanionRoute() ? 2 * bs : 0;
    queueSize = juce::jmax(bs, latency - inputDelay.load());

    const int memoryLength = inputDelay.load() < 2 ? 1 : inputDelay.load();
    inputDelayMemory.setSize(juce::jmax(0, numIn), memoryLength);
    inputDelayMemory.clear();
    delayedInput.setSize(juce::jmax(0, numIn), juce::jmax(0, bs));
    delayedInput.clear();
    inputDelayPos = 0;
    inputDelayZerosLeft = inputDelay.load() > 0 ? memoryLength : 0;
    inputDelayRisePos = inputDelay.load() > 0 ? 0 : FadeRamp::maxLength;

    if (hostIsCubase())
        latencyReportPending = true;
    else
        reportLatency(latency);

    streamFormat = userSettings.format(rate);
    blockRamp = FadeRamp(rate);
    keepRingTails();
    if (rebuildNow)
    {
        clientToServer.configure(sender, audioSourceMgr.get(), numIn, rate, streamFormat.sampleRate,
                                 streamFormat.codecType, streamFormat.bitDepth, streamFormat.bitrate);
        // The stream starts by buffering the local input: a decode that passed its state
        // check before this reset writes nothing into the rebuilt rings.
        serverToClient.configure(numOutputChannels.load(), rate, streamFormat.sampleRate, streamFormat.codecType,
                                 streamFormat.bitDepth, streamFormat.bitrate);
        serverToClient.beginLocalInput();
        if (audioSourceMgr != nullptr)
            audioSourceMgr->prepare(rate, streamFormat.sampleRate, streamFormat.codecType,
                                    streamFormat.bitDepth, streamFormat.bitrate);
    }

    // What the dry line was playing fades out into the next block, and the input after
    // the delay's zeros rises.
    if (dryAudible)
        keepDryTail(numOutputChannels.load(), blockRamp.length());
    dryAudible = false;
    // Same shape: the rings are emptied back to the delay's zeros; their memory stays.
    if (dryDelay != nullptr && dryDelay->getNumChannels() == juce::jmax(0, numIn) && dryDelay->getDelay() == juce::jmax(0, latency))
        dryDelay->restart();
    else
        dryDelay = std::make_unique<DryDelay>(juce::jmax(0, numIn), latency);
    restartDry(latency);

    blockLengthMs = std::ceil((float) bs * 1000.0f / (float) rate);
    const int watchdogMs = (int) blockLengthMs.load() * 3;
    if (watchdogMs > 0 && !closing.load())
        WatchdogTimer::startTimer(watchdogMs);

    sendActionMessage("session reset");

    log("reset, delayMs: " + juce::String(delayMs) + ", sampleRate: " + juce::String(rate)
        + ", transmitSampleRate: " + juce::String(streamFormat.sampleRate));
    log("reset, type: " + juce::String(streamFormat.codecType) + ", depth: " + juce::String(streamFormat.bitDepth)
        + ", rate: " + juce::String(streamFormat.bitrate));

    bouncing = false;
    sendClientInfo();
    sendSetCodec();
    // Not rebuilt: the first block asks the "Session" thread for the rebuild and its reflow.
    channelsFresh = rebuildNow;
    reflowNeeded = true;
}

void Session::reportLatency(int samples)
{
    if (processor == nullptr)
        return;

    // The host reads the latency on its message thread: a reset on another thread
    // hands the figure over there (dropped once the session is gone).
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        processor->setLatencySamples(samples);
        return;
    }

    std::weak_ptr<MainProcessor*> target = latencyTarget;
    juce::MessageManager::callAsync([target, samples] {
        if (const auto alive = target.lock())
            (*alive)->setLatencySamples(samples);
    });
}

//==============================================================================
const juce::AudioBuffer<float>& Session::delayInput(const juce::AudioBuffer<float>& block)
{
    const int n = block.getNumSamples();
    const int channels = block.getNumChannels();
    const int length = inputDelayMemory.getNumSamples();

    // Grows only when the host's block outgrows the prepared size.
    delayedInput.setSize(channels, n, false, false, true);

    if (length <= 0)
    {
        for (int c = 0; c < channels; ++c)
            delayedInput.copyFrom(c, 0, block, c, 0, n);
        return delayedInput;
    }

    const int memoryChannels = inputDelayMemory.getNumChannels();
    for (int c = 0; c < channels; ++c)
    {
        if (c >= memoryChannels)
        {
            delayedInput.copyFrom(c, 0, block, c, 0, n);
            continue;
        }

        const float* in = block.getReadPointer(c);
        float* out = delayedInput.getWritePointer(c);
        float* memory = inputDelayMemory.getWritePointer(c);
        int pos = inputDelayPos;
        for (int i = 0; i < n; ++i)
        {
            out[i] = memory[pos];
            memory[pos] = in[i];
            if (++pos == length)
                pos = 0;
        }
    }

    inputDelayPos = (inputDelayPos + n) % length;

    // The input after an emptied memory's zeros rises, as the dry line's does.
    const int zeros = juce::jlimit(0, n, inputDelayZerosLeft);
    inputDelayZerosLeft -= zeros;
    const int fade = blockRamp.length();
    if (inputDelayRisePos < fade && zeros < n)
    {
        const int count = juce::jmin(n - zeros, fade - inputDelayRisePos);
        for (int c = 0; c < juce::jmin(channels, memoryChannels); ++c)
        {
            float* out = delayedInput.getWritePointer(c) + zeros;
            for (int i = 0; i < count; ++i)
                out[i] *= blockRamp[inputDelayRisePos + i];
        }
        inputDelayRisePos += count;
    }
    return delayedInput;
}

//==============================================================================
void Session::setFormat(int format)
{
    const int old = userSettings.getIntValue("format");
    if (format == old)
        return;

    log("set codec, old: " + juce::String(old) + ", new: " + juce::String(format));
    userSettings.setValue("format", format);

    post([this] {
        {
            const juce::ScopedLock rl(resetLock);
            const juce::ScopedLock al(audioLock);
            streamFormat = userSettings.format(hostRate.load());
        }
        if (connectionState.load() == 2)
            reset(true);
    });
}

void Session::setDelaySize(int delaySize)
{
    const int old = userSettings.getIntValue("delaySize");
    if (delaySize == old)
        return;

    log("set delay, old: " + juce::String(old) + ", new: " + juce::String(delaySize));
    userSettings.setValue("delaySize", delaySize);

    // The delay is read by the audio thread: it changes under the audio lock, on the
    // "Session" thread, followed by the reset that rebuilds the lines for it.
    post([this] {
        {
            const juce::ScopedLock rl(resetLock);
            const juce::ScopedLock al(audioLock);
            delayMs = userSettings.delayMs();
            delayMsShared = delayMs;
            latencySamples = (int) (delayMs * hostRate.load() / 1000.0);
        }
        if (connectionState.load() != 1)
            reset(true);
    });
}

//==============================================================================
juce::ValueTree Session::createPosition(int leftEquipId, int rightEquipId)
{
    bool monoSingle = false;
    if (leftEquipId != Equip::noDevice && leftEquipId == rightEquipId)
    {
        const juce::ScopedLock sl(mapLock);
        if (auto unit = getEquip(leftEquipId))
            monoSingle = unit->numChannels == 1;
    }
    return rackpos::makePosition(leftEquipId, rightEquipId, monoSingle);
}
