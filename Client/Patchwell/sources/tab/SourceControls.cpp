// The tab's own buttons (capture, arm-all, Reset, sync), its 250 ms and 30 ms ticks,
// the capture texts and the confirmation of captured files on the server.
#include "SourceComp.h"

#include "Sender.h"

#include <cmath>

namespace
{
// Amber colours the storage label from 80 percent of the limit. The green and the grey colour a
// lane's channel label inside and beyond the rack's channel count.
const juce::Colour amber(0xFFFDC714);
const juce::Colour lightGreen(0xFF90EE90);
const juce::Colour grey(0xFF808080);

const juce::Identifier stateId("state");
const juce::Identifier nameId("name");

// Wall-clock milliseconds, so statusExpiryMs holds an absolute time and 0 can stand for no timed
// message.
juce::int64 nowMs()
{
    return juce::Time::currentTimeMillis();
}
} // namespace

//==============================================================================
bool SourceComp::laneHasLiveSource(int lane) const
{
    // The range check comes first, so a lane number outside 0 to numLanes - 1 gives false before
    // laneComps is indexed.
    return juce::isPositiveAndBelow(lane, numLanes) && laneComps[(size_t) lane]->armable
           && getLiveLabel(lane).isNotEmpty();
}

// Groups the armed lanes by the label of their live source. With "DAW" on armed lanes 0 and 1 and
// "Bass" on armed lane 3, the result is DAW: 0, 1 and Bass: 3. An armed lane without a live label
// is left out, so an empty map means there is nothing to capture.
std::map<juce::String, std::vector<int>> SourceComp::collectArmedSources() const
{
    std::map<juce::String, std::vector<int>> armed;
    for (int i = 0; i < numLanes; ++i)
    {
        const auto label = getLiveLabel(i);
        if (laneComps[(size_t) i]->armed && label.isNotEmpty())
            armed[label].push_back(i);
    }
    return armed;
}

// Usage exactly at the limit counts as over. Without a file manager, or while the storage info is
// not valid, the answer is false, so unknown usage does not block a capture.
bool SourceComp::isStorageOverLimit()
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return false;
    const auto info = files->getStorageInfo();
    return info.valid && info.limitEnabled && info.limitBytes > 0 && info.usedBytes >= info.limitBytes;
}

//==============================================================================
void SourceComp::buttonClicked(juce::Button* button)
{
    if (button == &captureButton)
        startOrCancelCapture();
    else if (button == &armAllButton)
        toggleArmAll();
    else if (button == &resetButton)
        resetLanes();
    else if (button == &syncToggle)
    {
        const bool on = syncToggle.getToggleState();
        session.syncToDaw = on;
        session.getUserSettings().setValue("syncPlaybackToDaw", on ? "yes" : "no");
        session.useConnDelay(on);
        layoutLaneTimes();
    }
}

// One button serves both directions: a running capture is cancelled and the method returns,
// otherwise a new one is started. The start uses the armed lanes, and arms lanes itself if that
// gives no source.
void SourceComp::startOrCancelCapture()
{
    auto* files = session.getCFSMgr();
    if (session.isCapturing())
    {
        // The streams go first: a stream still writing would otherwise make its file
        // again after the delete. Then the files that had begun are deleted.
        juce::StringArray begun;
        for (const auto& [name, stream] : session.getCaptures())
            if (stream->getStartPosition() >= 0 && ! stream->isFinished())
                begun.add(stream->getServerPath());
        session.clearCaptures();
        if (files != nullptr)
            for (const auto& path : begun)
                files->deleteEntry(path);
        // The planned lane loads go too, since the files they were waiting for have just been
        // deleted or were not begun.
        captureLoads.clear();
        return;
    }

    // Tested after the cancel branch, so a capture that is already running can still be cancelled
    // when the storage is full.
    if (isStorageOverLimit())
        return;

    auto armed = collectArmedSources();
    if (armed.empty())
    {
        bool anyLive = false;
        for (int i = 0; i < numLanes; ++i)
            anyLive = anyLive || laneHasLiveSource(i);
        // With no live source on the lanes, the plugin routes the DAW to the first lane. The loop
        // below reads the labels again, so it can pick up this new route.
        if (! anyLive && ! standalone)
            routeSourceToLane(0, "src://daw");

        bool found = false;
        for (int i = 0; i < numLanes; ++i)
            if (laneHasLiveSource(i))
            {
                found = true;
                auto& lane = *laneComps[(size_t) i];
                if (! lane.armed)
                {
                    lane.armed = true;
                    lane.repaint();
                }
            }
        // The arm-all button follows what the loop found and goes off if no lane had a live
        // source.
        armAllButton.setArmed(found);

        // Collected a second time because the loop above may have armed lanes since the first
        // call.
        armed = collectArmedSources();
        if (armed.empty())
        {
            captureStatusLabel.setText("No live sources to upload", juce::dontSendNotification);
            captureStatusLabel.setVisible(true);
            // The message stays for three seconds: refreshCaptureStatus leaves the label alone
            // until this time has passed, then hides it or shows the storage notice.
            statusExpiryMs = nowMs() + 3000;
            return;
        }
    }

    std::vector<Session::CaptureSource> sources;
    const auto companions = session.getAudioSourceMgr() != nullptr ? session.getAudioSourceMgr()->getSources()
                                                                   : std::vector<SourceInfo> {};
    for (const auto& [name, lanes] : armed)
    {
        // The host rate is the default. A companion source replaces it with its own rate, and a
        // name that matches no companion keeps the host rate.
        int rate = (int) session.hostRate.load();
        if (name != "DAW")
            for (const auto& c : companions)
                if (c.name == name)
                {
                    rate = (int) c.sampleRate;
                    break;
                }
        // The channel count is the number of armed lanes showing the source, not the source's own
        // width. "DAW" on two armed lanes at 48000 Hz gives { "DAW", 2, 48000 }.
        sources.push_back({ name, (int) lanes.size(), rate });
    }
    // This has to come before the loop below, which asks the session for the started streams to
    // learn their server paths.
    session.startCapture(sources);

    captureLoads.clear();
    // Auto-load is read once at the start, so switching it during a take does not change that
    // take. The loads begin as not ready, and applyCaptureLoads passes over them until that flag
    // is set. A source without a stream gets no load.
    if (autoLoadToggle.getToggleState())
        for (const auto& [name, lanes] : armed)
            if (const auto stream = session.findCaptureStream(name))
                captureLoads.push_back({ name, stream->getServerPath(), lanes, false });
}

// One unarmed lane is enough to make the click arm the rest. With three armable lanes of which two
// are armed, the first click arms the third and the next click disarms all three.
void SourceComp::toggleArmAll()
{
    if (session.isCapturing())
        return;
    bool arm = false;
    for (const auto& lane : laneComps)
        arm = arm || (lane->armable && ! lane->armed);
    armAllButton.setArmed(arm);
    // Lanes that cannot be armed keep their state, and lanes already in the wanted state are not
    // repainted.
    for (auto& lane : laneComps)
        if (lane->armable && lane->armed != arm)
        {
            lane->armed = arm;
            lane->repaint();
        }
}

// Returns the tab to its default state, but not during a capture, whose sources and planned loads
// were taken from the lanes.
void SourceComp::resetLanes()
{
    if (session.isCapturing())
        return;
    for (auto& lane : laneComps)
    {
        lane->clearFile();
        if (lane->armed)
        {
            lane->armed = false;
            lane->repaint();
        }
    }
    fileColours.clear();
    nextColourIndex = 0;
    parkedRoutes.clear();
    pendingLoads.clear();
    // Runs with the list just emptied, so a load queued before the reset is not put back on a
    // cleared lane.
    processPendingLoads();
    for (size_t i = 0; i < (size_t) numLanes; ++i)
    {
        // isOnLane tests this flag before it looks at the file name, so a lane without a file
        // matches no path.
        session.channelHasFile[i] = false;
        session.channelFile[i].clear();
    }
    // Standalone gets a default routing for zero inputs, the plugin one for the host's current
    // input count. The lanes are refreshed and the configuration is sent after this, so both
    // follow the new routing.
    if (auto* mgr = session.getAudioSourceMgr())
        mgr->setDefaultRouting(standalone ? 0 : session.numInputChannels.load());
    refreshLanes();
    sendChannelConfig(true);
    resized();
    repaint();
}

//==============================================================================
void SourceComp::timerTick(int timerId)
{
    // The second timer does the playhead check and nothing else. The file, label and lane work
    // below belongs to timer 1, and other ids are ignored.
    if (timerId == 2)
    {
        checkDawPlayhead();
        return;
    }
    if (timerId != 1)
        return;

    auto* files = session.getCFSMgr();

    noSourcesLabel.setVisible(session.isConnected() && ! session.hasSourcesOnActiveChannels());

    processPendingLoads();

    // Captures: the takes put on their lanes, the ended files confirmed, the running
    // ones the server refused stopped.
    applyCaptureLoads();
    // A path returned here loses its planned load, so applyCaptureLoads neither waits for it nor
    // puts it on a lane.
    for (const auto& path : session.confirmFinishedCaptures())
        captureLoads.erase(std::remove_if(captureLoads.begin(), captureLoads.end(),
                                          [&](const PendingLoad& l) { return l.serverPath == path; }),
                           captureLoads.end());
    for (const auto& path : session.rejectFailedCaptures())
        captureLoads.erase(std::remove_if(captureLoads.begin(), captureLoads.end(),
                                          [&](const PendingLoad& l) { return l.serverPath == path; }),
                           captureLoads.end());
    // Read after the two calls above, so the status shows the state they left behind.
    const auto captures = session.getCaptures();
    refreshCaptureStatus(captures);

    if (files != nullptr)
    {
        const auto counts = files->getBatchCounts();
        // The caption appears from two uploads on. With 2 of 5 done it reads "Uploading file 3 of
        // 5"; the jmin keeps it at 5 of 5 when the last one is done.
        if (counts.uploadsTotal > 1)
        {
            filesCaptionLabel.setText("Uploading file " + juce::String(juce::jmin(counts.uploadsTotal, counts.uploadsDone + 1))
                                          + " of " + juce::String(counts.uploadsTotal),
                                      juce::dontSendNotification);
            filesCaptionLabel.setVisible(true);
        }
        else if (filesCaptionLabel.isVisible())
        {
            filesCaptionLabel.setVisible(false);
        }
    }

    refreshBeyondRack();

    if (files != nullptr)
    {
        // Comparing ValueTrees tells whether both refer to the same tree object, not whether their
        // contents match. Changes inside the same tree reach the view through the two flags below.
        const auto root = files->getTree();
        if (root != fileTree.tree)
            fileTree.setTree(root);
    }
    refreshStorageLabel();
    // The exchange reads and clears the flag in one step before the rebuild, so a request that
    // arrives during refreshTree stays set for the next tick.
    if (fileTree.needsRebuild.exchange(false))
        fileTree.refreshTree();
    if (fileTree.needsRepaint.exchange(false))
        fileTree.view.repaint();

    if (! standalone)
        sourceList.refresh();
    for (auto& lane : laneComps)
        lane->loadPeaks();
    refreshLanes();

    // Stays empty for no selection, a folder or a file still uploading, which clears the label.
    // The properties are read under the file manager's lock.
    juce::String info;
    {
        const auto entry = fileTree.getSelectedEntry();
        if (files != nullptr && entry.isValid())
        {
            const juce::ScopedLock sl(files->getLock());
            if (entry.getType().toString() == "file" && entry.getProperty(stateId).toString() != "uploading")
                info = fileInfoText(entry);
        }
    }
    fileInfoLabel.setText(info, juce::dontSendNotification);
}

// Puts finished takes on their lanes. It waits until no capture runs and no ended one awaits
// confirmation, then checks each load against the server's file list.
void SourceComp::applyCaptureLoads()
{
    auto* files = session.getCFSMgr();
    if (captureLoads.empty() || files == nullptr || session.isCapturing() || ! session.getFinishedCaptures().empty())
        return;
    // Without a valid tree, a missing entry proves nothing, so such a load is kept for a later
    // tick.
    const bool listed = files->getTree().isValid();
    for (auto it = captureLoads.begin(); it != captureLoads.end();)
    {
        if (! it->ready)
        {
            ++it;
            continue;
        }
        const auto entry = files->getEntry(it->serverPath);
        const auto state = entry.isValid() ? entry.getProperty(stateId).toString() : juce::String();
        // An entry that is listed but still uploading, or marked failed, falls through to the last
        // branch and is looked at again on the next tick.
        if (entry.isValid() && state != "uploading" && state != "failed")
        {
            // The load is copied because erase destroys the element. The iterator is moved on
            // before dropOnLane runs.
            const auto load = *it;
            it = captureLoads.erase(it);
            // The first lane of the source is the target: a take from lanes 2 and 3 is dropped on
            // lane 2.
            if (! load.lanes.empty())
                dropOnLane(load.lanes.front(), load.serverPath);
        }
        else if (! entry.isValid() && listed)
        {
            // Nothing is awaited any more, and the server does not list the take: it
            // will not come (its stream never started, failed or was refused).
            it = captureLoads.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

// The states are tried in order of priority: running captures, ended ones still being sent, a
// timed message that has not expired, the storage notice, and last a hidden label.
void SourceComp::refreshCaptureStatus(const Session::CaptureMap& captures)
{
    const auto finished = session.getFinishedCaptures();
    if (! captures.empty())
    {
        statusExpiryMs = 0;
        captureButton.setButtonText("Cancel");
        const auto suffix = captures.size() == 1 ? juce::String()
                                                 : " (" + juce::String((int) captures.size()) + " sources)";
        // The text follows the first stream in the map while the suffix counts them all, as in
        // "Start playback to begin... (3 sources)". If the first has finished and others still
        // run, the label keeps its last text.
        const auto& first = *captures.begin()->second;
        if (! first.isFinished())
        {
            captureStatusLabel.setText((first.getStartPosition() < 0 ? "Start playback to begin..." : "Stop playback to finish...")
                                           + suffix,
                                       juce::dontSendNotification);
            captureStatusLabel.setVisible(true);
        }
    }
    else if (! finished.empty())
    {
        juce::String text = "Sending audio to server...";
        const int total = session.getCaptureSendTotal();
        if (total > 0)
        {
            const auto sender = session.getSender();
            const int waiting = sender != nullptr ? sender->countFileDataMessages() : 0;
            // Progress is what has left the send queue: a total of 200 with 50 waiting gives 150 *
            // 100 / 200 = 75%. The jmax covers a queue longer than the total, and the cap of 99
            // holds until the ended captures are confirmed.
            const int p = juce::jmin(99, juce::jmax(0, total - waiting) * 100 / total);
            text = "Sending audio to server: " + juce::String(p) + "%";
        }
        captureStatusLabel.setText(text, juce::dontSendNotification);
        captureStatusLabel.setVisible(true);
        captureButton.setButtonText("Upload...");
        statusExpiryMs = 0;
    }
    else if (! (statusExpiryMs > 0 && statusExpiryMs > nowMs()))
    {
        if (isStorageOverLimit())
        {
            captureStatusLabel.setText("Cannot upload. Storage is over limit.", juce::dontSendNotification);
            captureStatusLabel.setVisible(true);
            captureButton.setButtonText("Upload...");
        }
        else if (captureStatusLabel.isVisible())
        {
            captureStatusLabel.setVisible(false);
            captureButton.setButtonText("Upload...");
            statusExpiryMs = 0;
        }
    }

    // Full storage disables the button only when nothing is being captured or sent, so Cancel
    // stays within reach.
    captureButton.setEnabled(! captures.empty() || ! finished.empty() || ! isStorageOverLimit());
}

// With a rack count of 8, lanes 0 to 7 are green and lanes from 8 on are grey and inactive. A lane
// whose state has not changed is skipped, which saves a repaint on each tick.
void SourceComp::refreshBeyondRack()
{
    const int n = session.getRackChannelCount();
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = *laneComps[(size_t) i];
        const bool beyond = i >= n;
        if (beyond == lane.inactive)
            continue;
        lane.inactive = beyond;
        lane.channelLabel.setColour(juce::Label::textColourId, beyond ? grey : lightGreen);
        lane.repaint();
    }
}

void SourceComp::refreshStorageLabel()
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    const auto info = files->getStorageInfo();
    juce::int64 used = info.usedBytes;
    if (! info.valid)
    {
        const juce::ScopedLock sl(files->getLock());
        // While the server's figures are not valid, the sum of the sizes in the tree stands in for
        // them, read under the manager's lock.
        used = files->tree.isValid() ? CFSMgr::totalSize(files->tree) : 0;
    }
    juce::String text = used > 0 ? formatByteSize(used) : juce::String();
    auto colour = juce::Colours::white.withAlpha(0.5f);
    if (info.valid)
    {
        if (info.limitBytes > 0)
        {
            text = formatByteSize(used) + " of " + formatByteSize(info.limitBytes);
            // The casts keep the fraction: 850 of 1000 gives 0.85 and amber, 1000 of 1000 gives
            // red. limitEnabled plays no part here, unlike in isStorageOverLimit.
            const double r = (double) used / (double) info.limitBytes;
            colour = r >= 1.0 ? juce::Colour(0xFFFF0000).brighter(0.4f)
                     : r >= 0.8 ? amber
                                : juce::Colours::white.withAlpha(0.8f);
        }
        else if (info.limitBytes == 0 && used > 0)
        {
            // Added when the limit is exactly 0 and something is stored, since the text would
            // otherwise be empty.
            text += ", kept 2 days";
        }
    }
    storageLabel.setText(text, juce::dontSendNotification);
    storageLabel.setColour(juce::Label::textColourId, colour);
}

//==============================================================================
juce::String SourceComp::fileInfoText(const juce::ValueTree& e)
{
    // Expects the caller to hold the file manager's lock, as timerTick does. Number properties
    // that are missing read as 0.
    const auto name = e.getProperty(nameId).toString();
    const int rate = (int) e.getProperty("sample_rate", 0);
    const int bits = (int) e.getProperty("bit_depth", 0);
    const int channels = (int) e.getProperty("num_channels", 0);
    const auto d = (juce::int64) e.getProperty("duration_ms", 0);
    const auto size = (juce::int64) e.getProperty("size", 0);
    const auto created = (juce::int64) e.getProperty("created_at", 0);

    // 3725000 ms gives h = 1, m = 62 % 60 = 2 and s = 3725 % 60 = 5, shown as "Dur: 1:02:05".
    // Below one hour the hours are left out, so 65000 ms reads "Dur: 1:05".
    const auto h = d / 3600000, m = (d / 60000) % 60, s = (d / 1000) % 60;
    const auto duration = h < 1 ? juce::String::formatted("Dur: %d:%02d", (int) m, (int) s)
                                : juce::String::formatted("Dur: %d:%02d:%02d", (int) h, (int) m, (int) s);
    // 44100 becomes "44.1 kHz" and 800 stays "800 Hz".
    const auto rateText = rate < 1000 ? juce::String(rate) + " Hz" : juce::String((double) rate / 1000.0, 1) + " kHz";

    juce::String dateLine;
    // Without a creation time the date line stays empty and is left out of the result.
    if (created >= 1)
    {
        bool inBounces = false;
        // Climbs through the parent folders, so a file nested deeper under "Bounces" also counts.
        // The walk ends above the root, where getParent gives an invalid tree.
        for (auto p = e.getParent(); p.isValid() && ! inBounces; p = p.getParent())
            inBounces = p.getProperty(nameId).toString() == "Bounces";
        const juce::Time t(created);
        static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
        const int day = t.getDayOfMonth();
        // 11, 12 and 13 are not listed, so they get "th" as English needs, while 21, 22 and 23 get
        // their own endings.
        const char* suffix = (day == 1 || day == 21 || day == 31) ? "st"
                             : (day == 2 || day == 22)            ? "nd"
                             : (day == 3 || day == 23)            ? "rd"
                                                                  : "th";
        // getMonth counts from 0, which fits the index of the table above.
        dateLine = juce::String(inBounces ? "Created: " : "Uploaded: ") + months[t.getMonth()] + " " + juce::String(day)
                   + suffix + ", " + juce::String(t.getYear()) + " "
                   + juce::String::formatted("%02d:%02d:%02d", t.getHours(), t.getMinutes(), (int) ((created / 1000) % 60));
    }

    return name + "\n" + (dateLine.isNotEmpty() ? dateLine + "\n" : juce::String()) + duration + "  |  Size: "
           + formatByteSize(size) + "\n" + rateText + "  |  " + juce::String(bits) + "-bit  |  " + juce::String(channels)
           + " ch";
}
