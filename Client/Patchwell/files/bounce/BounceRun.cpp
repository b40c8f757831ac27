// The run of a bounce: the checks and questions behind the Bounce button, the start and
// cancel requests, and the 250 ms tick that follows the server (results, progress, the
// source choices, lanes, figures, status line and the settings lock), sees the
// completion (optionally emptying the rack) and downloads new results.
//
// A bounce is followed through three signs: the start request sets CFSMgr's bounce flag;
// while the server renders, the new files under "Bounces" carry the state "bouncing";
// at the end COMPLETE_BOUNCE moves Session's completion count.
#include "BounceComp.h"

#include "OverlayDialog.h"
#include "Session.h"

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

// A missing property reads as 0. The function takes no lock, so callers hold the lock of the tree
// that the node belongs to.
juce::int64 int64Of(const juce::ValueTree& node, const juce::Identifier& id)
{
    return (juce::int64) node.getProperty(id, 0);
}
} // namespace

//==============================================================================
void BounceComp::clickBounceButton()
{
    // One button serves for start and cancel. bounceActive turns 1 only when updateBounceState has
    // seen a file in the state "bouncing", not at the moment of the start request.
    if (bounceActive == 1)
    {
        // The tick turns the button back once no result is "bouncing" any more.
        cancelRequested = true;
        session.sendCancelBounce();
        return;
    }

    // The ids come from updateSourceChoices: 0 is no selection, 1 the loaded files, and 2 upwards
    // the file sets.
    const int id = sourceBox.getSelectedId();
    if (id == 0)
    {
        showCheckFailure("No source selected");
        return;
    }
    if (id == 1)
    {
        bool anyLane = false;
        // One loaded lane is enough. The flags are atomics and are read one by one, without a
        // lock.
        for (const auto& hasFile : session.channelHasFile)
            anyLane = anyLane || hasFile.load();
        if (! anyLane)
        {
            showCheckFailure("No file loaded");
            return;
        }
    }
    else if (fileSetModel.files.empty())
    {
        showCheckFailure("No files in set");
        return;
    }

    juce::int64 totalMs = 0;
    {
        juce::CriticalSection noTree;
        const juce::ScopedLock sl(fileSetModel.treeLock != nullptr ? *fileSetModel.treeLock : noTree);
        for (const auto& f : fileSetModel.files)
            totalMs += int64Of(f, FileEntryIds::durationMs);
    }
    // The id of the extend box is the number of seconds plus one, because a combo box reserves id
    // 0 for no selection. Id 6 adds 6000 - 1000 = 5000 ms to each file, so three files grow by 15
    // seconds in total.
    totalMs += ((juce::int64) extendBox.getSelectedId() * 1000 - 1000) * (juce::int64) fileSetModel.files.size();
    const juce::int64 totalSeconds = totalMs / 1000;
    // The price is per hour and an hour has 3600000 ms: 5400000 ms are 1.5 hours, which at 2
    // credits an hour need 3.
    const float creditsNeeded = (float) totalMs / 3600000.0f * session.getCostPerHour();

    // The nearest reservation of another account on a unit of the rack.
    int earliest = 86400;
    {
        const auto email = setting("email");
        const auto rack = session.getRack();
        // The lock is held while the units are looked up and asked. A side without a unit that
        // getEquip knows is skipped, and the smallest time over both sides of all positions
        // remains.
        const juce::ScopedLock sl(session.mapLock);
        for (const auto& position : rack)
            for (const char* side : { "left", "right" })
                if (const auto unit = session.getEquip((int) position.getProperty(side, 0)))
                    earliest = juce::jmin(earliest, unit->secondsUntilOthersReservation(email));
    }

    // At most one question is asked. A reservation conflict comes first, and a "Continue" there
    // leads straight to startBounce without the question about credits.
    if (earliest < totalSeconds)
        askThenStart("Reservation Conflict", "Equipment will be removed before the bounce completes due to other "
                                             "reservations.  Do you want to continue?");
    else if (creditsNeeded > session.getCredits())
        askThenStart("Insufficient Credits", "Equipment will be removed before the bounce completes because there "
                                             "are not enough credits.  Do you want to continue?");
    else
        startBounce();
}

void BounceComp::askThenStart(const juce::String& title, const juce::String& message)
{
    // The dialog answers later, so this method returns before anything has started. startBounce
    // then reads the controls afresh and repeats the source check, as the choice may have changed
    // in the meantime.
    juce::Component::SafePointer<BounceComp> self(this);
    OverlayDialog::showQuestion(dialogParent(), title, message, "Continue", "Cancel",
                                [self](bool go) {
                                    if (go && self != nullptr)
                                        self->startBounce();
                                },
                                400, 160);
}

void BounceComp::startBounce()
{
    const int source = sourceBox.getSelectedId();
    if (source == 0)
    {
        showCheckFailure("No source selected");
        return;
    }
    if (session.connectionState.load() != 2)
    {
        // The request would be dropped: nothing may wait for its completion, or the
        // automatic download would stay off until the next start.
        log("bounce, not started: not connected");
        showCheckFailure("Not connected");
        return;
    }

    const int sampleRate = sampleRateBox.getSelectedId();
    const int bitDepth = bitDepthBox.getSelectedId();
    const int channels = selectedChannels();
    const int tail = tailSeconds();
    const int fileType = wavButton.getToggleState() ? 1 : 2;

    // Besides giving the time, a value above 0 arms autoDownloadNewResults. Before the first start
    // it stays idle, so old results are not fetched just because the page is open.
    bounceStartMs = juce::Time::currentTimeMillis();
    // Records path and creation time of the files listed now. Later a file counts as new if its
    // path is missing here or its time differs: "Bounces/mix.wav" stored with 1000 and now showing
    // 2000 was rendered again. It must be complete before the request goes out.
    startSnapshot.clear();
    if (auto* files = session.getCFSMgr())
    {
        const juce::ScopedLock sl(files->getLock());
        for (const auto& row : resultRows)
            if (! row.isFolder)
                startSnapshot[row.path] = int64Of(row.node, FileEntryIds::createdAt);
    }
    // Emptied so that a path fetched after an earlier bounce can be fetched again when this one
    // renders it anew.
    autoDownloaded.clear();
    awaitingCompletion = true;
    cancelRequested = false;
    // Read before the request is sent. If it were read afterwards, a quick completion could
    // already be counted in and the tick would wait for a change that never comes.
    completionCountAtStart = session.getBounceCompletions();

    log("bounce, start: " + juce::String(sampleRate) + " Hz, " + juce::String(bitDepth) + " bit, "
        + juce::String(channels) + " ch, tail " + juce::String(tail) + " s, type " + juce::String(fileType)
        + (source == 1 ? juce::String(", loaded files") : ", file set " + sourceBox.getText()));
    if (source == 1)
        session.sendStartBounce(sampleRate, bitDepth, channels, tail, fileType);
    else
        session.sendStartFileSetBounce(sourceBox.getText(), sampleRate, bitDepth, channels, tail, fileType);
}

//==============================================================================
bool BounceComp::anyResultBouncing() const
{
    // Looks at the rows of the last rebuild, so a file that has just appeared counts only after
    // rebuildResultRows has run. Files in the state "downloading" don't count.
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return false;
    const juce::ScopedLock sl(files->getLock());
    for (const auto& row : resultRows)
        if (! row.isFolder && row.node[FileEntryIds::state].toString() == "bouncing")
            return true;
    return false;
}

// Tells a bounce that delivered something from one that ended without a result. The rack is
// emptied only in the first case.
bool BounceComp::hasNewBounces() const
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return false;
    const juce::ScopedLock sl(files->getLock());
    for (const auto& row : resultRows)
    {
        if (row.isFolder)
            continue;
        const auto found = startSnapshot.find(row.path);
        if (found == startSnapshot.end() || found->second != int64Of(row.node, FileEntryIds::createdAt))
            return true;
    }
    return false;
}

void BounceComp::timerTick(int)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;

    // 1 to 3: the progress line.
    const bool running = anyResultBouncing();
    // The line shows one thing at a time: a running bounce hides a download problem, and a problem
    // hides the download count.
    const auto counts = files->getBatchCounts();
    for (const auto& problem : files->getTransferProblems(lastProblemSerial))
    {
        // The serial moves on for upload problems as well, although just those of downloads are
        // shown here. If several come in one tick, the last one stays.
        lastProblemSerial = problem.serial;
        if (! problem.upload)
        {
            downloadProblem = problem.text;
            downloadProblemTicks = problemHoldTicks;
        }
    }
    if (downloadProblemTicks > 0)
        --downloadProblemTicks;
    juce::String progress;
    if (running)
        progress = "Bouncing...";
    else if (downloadProblemTicks > 0)
        progress = downloadProblem;
    else if (counts.downloadsTotal == 1)
        progress = "Downloading...";
    else if (counts.downloadsTotal >= 2)
        progress = "Downloading file " + juce::String(juce::jmin(counts.downloadsDone + 1, counts.downloadsTotal))
                   + " of " + juce::String(counts.downloadsTotal);
    if (progress.isNotEmpty())
    {
        progressLabel.setText(progress, juce::dontSendNotification);
        progressLabel.setVisible(true);
    }
    else if (progressLabel.isVisible())
    {
        progressLabel.setVisible(false);
    }

    // 4 to 6: the results folder and its rows.
    const auto tree = files->getTree();
    if (tree.isValid())
    {
        juce::ValueTree bounces;
        {
            const juce::ScopedLock sl(files->getLock());
            bounces = tree.getChildWithProperty(FileEntryIds::name, "Bounces");
        }
        // ValueTree compares the node behind it, not the contents, so this is true when the folder
        // was created, removed or replaced. The listener then has to move to the new node, or
        // later changes would go unseen.
        if (bounces != bouncesFolder)
        {
            listenTo(bounces);
            rowsDirty = true;
        }
    }
    // exchange reads and clears the flag in one step, before the rebuild. A change that comes in
    // during the rebuild sets it again and is handled on the next tick. The rebuild must come
    // before the completion check and the auto-download, which both work from the rows.
    if (rowsDirty.exchange(false))
        rebuildResultRows();
    if (rowsNeedRepaint.exchange(false))
        resultsList.repaint();

    // 7: the completion.
    if (awaitingCompletion && session.getBounceCompletions() != completionCountAtStart)
    {
        // Cleared first so that one completion is handled once. It also releases
        // autoDownloadNewResults, which waits as long as this flag is set.
        awaitingCompletion = false;
        // A cancelled bounce, or one that left no new file, keeps the rack as it is.
        if (! cancelRequested && autoClearToggle.getToggleState() && onClearRack && hasNewBounces())
        {
            log("bounce complete, clearing the rack");
            onClearRack();
        }
    }
    else if (awaitingCompletion && session.connectionState.load() != 2)
    {
        // The link went down before the completion came: none will come for this start.
        awaitingCompletion = false;
        log("bounce, link lost before its completion");
    }

    // 8: new results to the download folder.
    autoDownloadNewResults();

    // 9: the waveform, once the selected file's peaks are here.
    if (selectedPath.isNotEmpty() && ! waveform.hasPeaks())
    {
        // Asked again on each tick until the peaks arrive. After that hasPeaks ends the requests.
        const auto peaks = files->getPeaks(selectedPath);
        if (! peaks.empty())
            waveform.setPeaks(peaks);
    }

    // 10 to 12: the source choices, the chosen source and the lanes.
    updateSourceChoices();
    sourceBox.setEnabled(bounceActive == 0);
    // Compares the text and not the id, because ids are positions in the list and shift when a
    // file set is added or removed.
    if (sourceBox.getText() != lastSourceText)
    {
        lastSourceText = sourceBox.getText();
        updateBounceSource();
    }
    else if (sourceBox.getSelectedId() >= 2 && fileSetKey() != lastSetKey)
    {
        updateBounceSource();
    }
    // Comes after the check of the source text because it may switch the source itself, and then
    // updates lastSourceText on its own.
    followLaneFiles();

    // 13 to 16.
    updateFigures();
    // While this counts down, the text now in the status line stays. Afterwards the storage or
    // limit message takes over, with storage first.
    if (statusHoldTicks > 0)
        --statusHoldTicks;
    const auto wanted = storageShort ? storageMessage : limitMessage;
    if (statusHoldTicks == 0 && bounceActive == 0 && statusLabel.getText() != wanted)
        statusLabel.setText(wanted, juce::dontSendNotification);
    // While a bounce runs the button means "Cancel" and must stay usable, even if limit or storage
    // would forbid a new start. updateFigures has to run before this line, since it sets
    // storageShort.
    bounceButton.setEnabled(bounceActive == 1 || (! overTimeLimit && ! storageShort));
    updateBounceState();
}

void BounceComp::autoDownloadNewResults()
{
    auto* files = session.getCFSMgr();
    // Waits for the completion, or for the loss of the link, before fetching anything.
    if (bounceStartMs <= 0 || ! autoDownloadToggle.getToggleState() || awaitingCompletion || files == nullptr)
        return;

    // Paths are gathered under the lock and queued after it is released.
    juce::StringArray wanted;
    {
        const juce::ScopedLock sl(files->getLock());
        for (const auto& row : resultRows)
        {
            if (row.isFolder)
                continue;
            const auto created = int64Of(row.node, FileEntryIds::createdAt);
            const auto size = int64Of(row.node, FileEntryIds::size);
            const auto found = startSnapshot.find(row.path);
            const bool isNew = found == startSnapshot.end() || found->second != created;
            // A file still being rendered has no whole content to serve yet.
            const bool rendering = row.node[FileEntryIds::state].toString() == "bouncing";
            if (size > 0 && isNew && ! rendering && autoDownloaded.count(row.path) == 0)
                wanted.add(row.path);
        }
    }

    for (const auto& path : wanted)
    {
        // Marked when queued, not when finished. Otherwise the next tick, a quarter of a second
        // later, would queue the same file again.
        autoDownloaded.insert(path);
        log("auto-download triggered: " + path);
        // In "Bounces/mix.wav" both positions are 7, so the file goes straight into the download
        // folder. In "Bounces/Set/mix.wav" they are 7 and 11, and substring(8, 11) gives the
        // sub-folder "Set".
        const int first = path.indexOfChar('/');
        const int last = path.lastIndexOfChar('/');
        // A result never replaces a local file: it gets a name of its own beside it.
        if (first == last)
            files->queueDownload(path, true);
        else
            files->queueDownloadToFolder(path, path.substring(first + 1, last));
    }
}

void BounceComp::updateSourceChoices()
{
    juce::StringArray wantedItems { "Loaded file(s)" };
    if (auto* files = session.getCFSMgr())
    {
        const juce::ScopedLock sl(files->getLock());
        // Without a "File Sets" folder this is an invalid tree. The loop then runs zero times, and
        // the loaded files remain as the one choice.
        const auto sets = files->getTree().getChildWithProperty(FileEntryIds::name, "File Sets");
        for (const auto& child : sets)
            if (child.hasType(FileEntryIds::dirType))
                wantedItems.add(child[FileEntryIds::name].toString());
    }

    // This runs on each tick, so the box is refilled only if its number of items or a text
    // differs.
    bool same = wantedItems.size() == sourceBox.getNumItems();
    for (int i = 0; same && i < wantedItems.size(); ++i)
        same = sourceBox.getItemText(i) == wantedItems[i];
    if (same)
        return;

    // The choice is kept by name: a set that moves from id 3 to id 2 stays selected. If the set is
    // gone nothing is selected, and clickBounceButton then reports that no source is selected.
    const auto remembered = sourceBox.getText();
    sourceBox.clear(juce::dontSendNotification);
    for (int i = 0; i < wantedItems.size(); ++i)
        sourceBox.addItem(wantedItems[i], i + 1);
    const int index = wantedItems.indexOf(remembered);
    if (index >= 0)
        sourceBox.setSelectedId(index + 1, juce::dontSendNotification);
}

void BounceComp::followLaneFiles()
{
    // A file that feeds several lanes is counted once. The joined list is the key that shows
    // whether the loaded files have changed since the last tick.
    juce::StringArray paths;
    for (size_t lane = 0; lane < session.channelHasFile.size(); ++lane)
        if (session.channelHasFile[lane].load())
            paths.addIfNotAlreadyThere(session.channelFile[lane]);
    const auto key = paths.joinIntoString("|");
    if (key == laneFilesKey)
        return;

    const auto previous = juce::StringArray::fromTokens(laneFilesKey, "|", "");
    // Only a file that was not loaded before switches the source. Clearing a lane changes the key
    // but leaves a chosen file set in place.
    bool anyNew = false;
    for (const auto& p : paths)
        anyNew = anyNew || ! previous.contains(p);
    laneFilesKey = key;

    if (anyNew && sourceBox.getSelectedId() != 1)
    {
        sourceBox.setSelectedId(1, juce::dontSendNotification);
        // Without this the next tick would take the switch for a new choice and update the source
        // a second time.
        lastSourceText = sourceBox.getText();
    }
    if (sourceBox.getSelectedId() == 1)
        updateBounceSource();

    if (paths.isEmpty())
        return;

    // Mono is chosen only if the first lane alone holds a file and its entry says one channel. A
    // second loaded lane, an unknown entry or a missing channel count gives stereo. As it runs
    // only when the loaded files change, a choice the user makes afterwards stands until then.
    bool mono = false;
    if (session.channelHasFile[0].load())
    {
        bool othersEmpty = true;
        for (size_t lane = 1; lane < session.channelHasFile.size(); ++lane)
            othersEmpty = othersEmpty && ! session.channelHasFile[lane].load();
        if (othersEmpty)
            if (auto* files = session.getCFSMgr())
            {
                const juce::ScopedLock sl(files->getLock());
                const auto entry = CFSMgr::findEntry(files->getTree(), session.channelFile[0]);
                mono = entry.isValid() && (int) entry.getProperty(FileEntryIds::numChannels, 0) == 1;
            }
    }
    (mono ? monoButton : stereoButton).setToggleState(true, juce::dontSendNotification);
    session.getUserSettings().setValue("bounceChannelFormat", mono ? 1 : 2);
}

void BounceComp::updateFigures()
{
    // Reset first, so an earlier shortage does not outlive the early return below and keep the
    // button disabled.
    storageShort = false;
    juce::int64 durations = 0;
    {
        juce::CriticalSection noTree;
        const juce::ScopedLock sl(fileSetModel.treeLock != nullptr ? *fileSetModel.treeLock : noTree);
        for (const auto& f : fileSetModel.files)
            durations += int64Of(f, FileEntryIds::durationMs);
    }
    if (durations < 1)
    {
        durationValueLabel.setText("--:--:--", juce::dontSendNotification);
        costValueLabel.setText("--", juce::dontSendNotification);
        return;
    }
    // The same sum as in clickBounceButton. Both have to change together, or the shown cost would
    // differ from the one checked against the credits.
    const juce::int64 totalMs =
        durations + ((juce::int64) extendBox.getSelectedId() * 1000 - 1000) * (juce::int64) fileSetModel.files.size();

    if (auto* files = session.getCFSMgr())
    {
        const auto storage = files->getStorageInfo();
        const auto bound = storage.bounceLimitBytes;
        // A negative bound is treated as no bound. Over the time limit the check is skipped, since
        // the button is disabled then anyway.
        if (storage.valid && storage.limitEnabled && bound >= 0 && ! overTimeLimit)
        {
            const auto needed =
                bytesNeeded(sampleRateBox.getSelectedId(), totalMs, selectedChannels(), bitDepthBox.getSelectedId());
            // An exact fit is allowed: with 900 used and a bound of 1000, needing 100 passes and
            // 101 is short.
            if (storage.usedBytes + needed > bound)
            {
                storageShort = true;
                // jmax shows 0 free, not a negative size, when the usage is already past the
                // bound.
                storageMessage = "Not enough storage: needs " + formatByteSize(needed) + ", "
                                 + formatByteSize(juce::jmax((juce::int64) 0, bound - storage.usedBytes)) + " free";
            }
        }
    }

    durationValueLabel.setText(durationText(totalMs), juce::dontSendNotification);
    const float cost = (float) totalMs / 3600000.0f * session.getCostPerHour();
    costValueLabel.setText(juce::String(cost, 2) + " cr", juce::dontSendNotification);
}

void BounceComp::updateBounceState()
{
    // Asked again after the rows may have been rebuilt in this tick. The controls are touched only
    // when the answer changes, so nothing is reset on the ticks in between.
    const bool running = anyResultBouncing();
    juce::Component* settingsControls[] = { &wavButton, &aifButton, &sampleRateBox, &bitDepthBox,
                                            &monoButton, &stereoButton, &extendBox };
    if (running && bounceActive == 0)
    {
        bounceActive = 1;
        bounceButton.setButtonText("Cancel");
        for (auto* c : settingsControls)
            c->setEnabled(false);
        // Not part of the array because timerTick sets this box from bounceActive on each tick.
        // Disabling it here closes the gap until the next one.
        sourceBox.setEnabled(false);
    }
    else if (! running && bounceActive == 1)
    {
        bounceActive = 0;
        bounceButton.setButtonText("Bounce");
        // Leaves the line empty for now; the next tick writes a storage or limit message if there
        // is one and no hold is running.
        statusLabel.setText({}, juce::dontSendNotification);
        for (auto* c : settingsControls)
            c->setEnabled(true);
        resultsList.deselectAllRows();
        // Deselecting clears path and waveform through selectedRowsChanged only if a row was
        // selected. These two lines cover the case where the list had no selection.
        selectedPath.clear();
        waveform.clearPeaks();
    }
}
