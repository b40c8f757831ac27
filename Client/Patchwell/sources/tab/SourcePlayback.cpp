// What the server learns of the lanes (channel configuration, gains, loop), the lanes'
// common time line of server files, the playhead that follows file playback or the DAW,
// and, in the standalone program, seeking.
#include "SourceComp.h"
#include "TabText.h"

#include "LaneMessages.h"

namespace
{
using tabtext::log;

const juce::Identifier durationId("duration_ms");
const juce::Identifier sampleRateId("sample_rate");
const juce::Identifier startSampleId("start_sample");
} // namespace

//==============================================================================
void SourceComp::sendChannelConfig(bool resetFirst)
{
    // The reset comes before the new configuration, so that the server takes it up with a fresh
    // stream. Callers pass false when no reset is wanted, as on a new connection.
    if (resetFirst)
        session.reset(true);

    // Without a source manager the routes stay empty, and the configuration then describes the
    // files alone.
    AudioSourceMgr::Routes routes {};
    if (auto* mgr = session.getAudioSourceMgr())
        routes = mgr->getRoutes();
    std::array<juce::String, numLanes> files;
    for (int i = 0; i < numLanes; ++i)
        files[(size_t) i] = laneComps[(size_t) i]->filePath;

    juce::String line;
    auto message = LaneMessages::channelConfig(files, routes, line);
    log(line);
    session.sendMessage(std::move(message));

    session.channelNames = getChannelLabels();
    // The range and the gains follow the configuration, since they refer to the lanes it has just
    // described. applyTimeRange may send a loop message of its own.
    applyTimeRange();
    sendChannelGains();
}

void SourceComp::sendChannelGains()
{
    std::array<LaneMessages::LaneMix, numLanes> mixes;
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& lane = *laneComps[(size_t) i];
        mixes[(size_t) i] = { lane.hasContent(), lane.muted, lane.soloed, lane.gainDb };
    }
    juce::String line;
    auto message = LaneMessages::channelGains(mixes, line);
    log(line);
    session.sendMessage(std::move(message));
    // The source manager's copy of the live lanes' mixes is renewed with every sending, so a later
    // editor can take them over through takeRoutedMixes.
    keepRoutedMixes();
}

void SourceComp::sendLoop()
{
    // The loop ends are fractions of the range, so playhead.lengthMs must already hold the current
    // length when this is called.
    session.sendMessage(LaneMessages::setLoop(playhead.loopStart, playhead.loopEnd, playhead.lengthMs));
}

//==============================================================================
double SourceComp::getFileStartMs(const juce::ValueTree& entry)
{
    // Turns the file's start from samples into milliseconds: sample 96000 at a rate of 48000 is
    // 2000 ms. A missing or zero rate gives 0, which also avoids a division by zero.
    const double rate = (double) entry.getProperty(sampleRateId, 0.0);
    if (rate <= 0.0)
        return 0.0;
    return (double) (juce::int64) entry.getProperty(startSampleId, 0) * 1000.0 / rate;
}

bool SourceComp::computeTimeRange(double& startMs, double& lengthMs)
{
    // Synced, the range runs from the earliest start to the latest end; otherwise it starts at 0
    // and lasts as long as the longest file. With one file at 1000 ms lasting 4000 and another at
    // 3000 ms lasting 5000, that is start 1000 and length 7000, or start 0 and length 5000. The
    // return value says which case applies.
    const bool sync = session.syncToDaw.load() && ! standalone;
    bool any = false;
    double minStart = 0.0, maxEnd = 0.0, maxDur = 0.0;
    if (auto* files = session.getCFSMgr())
    {
        const juce::ScopedLock sl(files->getLock());
        for (const auto& lane : laneComps)
        {
            if (lane->filePath.isEmpty())
                continue;
            const auto entry = CFSMgr::findEntry(files->tree, lane->filePath);
            if (! entry.isValid())
                continue;
            const double d = (double) (juce::int64) entry.getProperty(durationId, 0);
            const double s = getFileStartMs(entry);
            // The first file found sets the minimum directly. Starting from 0 would pull the range
            // back to 0 when all files begin later.
            minStart = any ? juce::jmin(minStart, s) : s;
            maxEnd = juce::jmax(maxEnd, d + s);
            maxDur = juce::jmax(maxDur, d);
            any = true;
        }
    }
    if (! any)
    {
        startMs = lengthMs = 0.0;
    }
    else if (sync)
    {
        startMs = minStart;
        lengthMs = maxEnd - minStart;
    }
    else
    {
        startMs = 0.0;
        lengthMs = maxDur;
    }
    return sync;
}

void SourceComp::layoutLaneTimes()
{
    double start = 0.0, length = 0.0;
    const bool sync = computeTimeRange(start, length);
    auto* files = session.getCFSMgr();
    for (auto& lane : laneComps)
    {
        // Lanes without a file, or whose file is not in the tree, keep the full width from the
        // left edge.
        float fraction = 1.0f, offset = 0.0f;
        if (lane->filePath.isNotEmpty() && length > 0.0 && files != nullptr)
        {
            const juce::ScopedLock sl(files->getLock());
            const auto entry = CFSMgr::findEntry(files->tree, lane->filePath);
            if (entry.isValid())
            {
                const double d = (double) (juce::int64) entry.getProperty(durationId, 0);
                // Width and offset are fractions of the common range. In a synced range from 1000
                // ms with length 7000, a file at 3000 ms lasting 5000 gets width 0.714 and offset
                // 0.286.
                fraction = (float) (d / length);
                offset = sync ? (float) ((getFileStartMs(entry) - start) / length) : 0.0f;
            }
        }
        lane->fileLength = fraction;
        lane->fileStart = offset;
        lane->repaint();
    }
    applyTimeRange();
}

void SourceComp::applyTimeRange()
{
    double start = 0.0, length = 0.0;
    computeTimeRange(start, length);
    // The old range is kept before it is overwritten, because the loop below is converted from the
    // old scale to the new one.
    const double oldLength = playhead.lengthMs, oldStart = rangeStartMs;
    playhead.lengthMs = length;
    rangeStartMs = start;
    playhead.setVisible(length > 0.0);
    if (length > 0.0)
    {
        // The loop is a stretch of time: when the range changes it keeps its place in
        // time and is drawn at the new scale, and the server loops what is drawn.
        if (oldLength > 0.0 && (oldLength != length || oldStart != start)
            && playhead.loopEnd > playhead.loopStart)
        {
            // For example, a loop from 0.2 to 0.4 of 10000 ms covers 2000 to 4000 ms. If the
            // length becomes 8000 with the same start, it is drawn from 0.25 to 0.5.
            const auto rescale = [&](float f) {
                return (float) juce::jlimit(0.0, 1.0, (oldStart + (double) f * oldLength - start) / length);
            };
            const float loopStart = rescale(playhead.loopStart), loopEnd = rescale(playhead.loopEnd);
            // A loop that lies wholly outside the new range is clamped to a single point, and is
            // then removed by setting both ends to 0.
            playhead.loopStart = loopEnd > loopStart ? loopStart : 0.0f;
            playhead.loopEnd = loopEnd > loopStart ? loopEnd : 0.0f;
            playhead.repaint();
            sendLoop();
        }
        return;
    }

    // With no length there is nothing to show or repeat, so the playhead, the loop and the stored
    // start position go back to zero and the server is told.
    playhead.setPlayhead(0.0f);
    if (playhead.loopStart != 0.0f || playhead.loopEnd != 0.0f)
    {
        playhead.loopStart = playhead.loopEnd = 0.0f;
        playhead.repaint();
    }
    playheadWarning.setVisible(false);
    session.filePlayStartMs = 0.0;
    sendLoop();
}

void SourceComp::applySeek()
{
    if (playhead.lengthMs <= 0.0)
        return;
    // While stopped, only the start position is kept. While playing, the steps below restart the
    // transport from it.
    session.filePlayStartMs = (double) playhead.playhead * playhead.lengthMs;
    if (! session.standaloneTransport.load())
        return;

    // Playback starts again from there: the session sees the play state fall and rise.
    // The time played counts from the new start, so the playhead shows the seek at once
    // and the end of the files is not seen early.
    session.reset(true);
    session.standaloneTransport = false;
    session.setPlayTimeMs(0.0f);
    // The delayed call may run after the session is gone. The plain pointer is used only once the
    // token has shown that the session still lives, so the order of the two tests matters.
    std::weak_ptr<int> alive = session.aliveToken;
    Session* s = &session;
    juce::Timer::callAfterDelay(100, [alive, s] {
        // If the transport has already been started again during the 100 ms, this call leaves it
        // alone.
        if (alive.lock() == nullptr || s->standaloneTransport.load())
            return;
        s->reset(true);
        s->setPlayTimeMs(0.0f);
        s->standaloneTransport = true;
    });
}

void SourceComp::checkDawPlayhead()
{
    const double length = playhead.lengthMs;
    if (length <= 0.0)
    {
        playheadWarning.setVisible(false);
        return;
    }

    juce::String warning;
    float f = 0.0f;
    const bool sync = session.syncToDaw.load() && ! standalone;
    if (standalone)
    {
        // The play time counts from the last seek, so the seek position is added to get the place
        // in the files.
        const double t = (double) session.getPlayTimeMs() + session.filePlayStartMs.load();
        if (playhead.loopEnd > playhead.loopStart && t >= (double) playhead.loopEnd * length)
            session.setPlayTimeMs(0.0f);
        f = (float) juce::jlimit(0.0, 1.0, t / length);
    }
    else if (sync)
    {
        const double rate = session.hostRate.load();
        const double posMs = rate > 0.0 ? (double) session.hostPosition.load() * 1000.0 / rate : 0.0;
        const float primeMs = rate > 0.0 ? (float) ((double) ((float) session.getPrimeSamples() * 1000.0f) / rate) : 0.0f;
        // The host position is reduced by the priming samples and the start of the range. At a
        // rate of 48000, position 96000 is 2000 ms; less 4800 priming samples (100 ms) and a range
        // start of 1000 ms, t is 900 ms.
        const double t = posMs - (double) primeMs - rangeStartMs;
        if (t < 0.0)
        {
            // Outside the range the playhead rests at the nearer end, and the warning tells the
            // user why it does not move.
            f = 0.0f;
            warning = "DAW playhead is before file start";
        }
        else if (t > length)
        {
            f = 1.0f;
            warning = "DAW playhead is after file end";
        }
        else
        {
            f = (float) (t / length);
        }
    }
    else
    {
        // Without sync the files all start at 0, so the play time is compared with the length
        // directly and the host position plays no part.
        const double t = session.getPlayTimeMs();
        if (t > length)
        {
            f = 1.0f;
            warning = "DAW playhead is after file end";
        }
        else
        {
            f = (float) juce::jlimit(0.0, 1.0, t / length);
        }
    }

    playhead.setPlayhead(f);
    playheadWarning.setText(warning, juce::dontSendNotification);
    playheadWarning.setVisible(warning.isNotEmpty());
}
