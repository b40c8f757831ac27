// The lanes handed from one editor to the next through the session's editor state (the
// "SourceComp" element), and the tab's answers to the session's broadcasts.
#include "SourceComp.h"

namespace
{
// The defaults are those of an untouched lane, so a lane that has no Channel element is reset to
// them when the records are applied.
struct LaneRecord
{
    juce::String file;
    bool mute = false, solo = false;
    float gainDb = 0.0f;
};

// The leading decimal digits of a text, its sign kept ("-1" reads -1, "x" reads 0).
int leadingInt(const juce::String& text)
{
    return text.trimStart().getIntValue();
}
} // namespace

//==============================================================================
bool SourceComp::loadState()
{
    // Reads the stored lanes into records, straightens the stereo pairs, then fills the lanes. It
    // returns false only when files are listed and none of them is known yet; the mixes have been
    // applied by then, and repeating the call does no harm to them.
    auto& top = session.getEditorState();
    juce::XmlElement* stored = nullptr;
    for (auto* child : top.getChildIterator())
        if (child->hasTagName("SourceComp"))
        {
            stored = child;
            break;
        }
    if (stored == nullptr)
    {
        // Without a stored element there are no files to bring back, so only the mixes of the live
        // routes are taken from the source manager.
        routedMixTaken = takeRoutedMixes();
        return true;
    }

    std::array<LaneRecord, numLanes> records;
    for (auto* channel : stored->getChildIterator())
    {
        if (channel->getTagName() != "Channel" || ! channel->hasAttribute("index"))
            continue;
        const int index = leadingInt(channel->getStringAttribute("index"));
        // An index outside the range is skipped. If an index appears twice, the later element
        // replaces the earlier one.
        if (! juce::isPositiveAndBelow(index, numLanes))
            continue;
        records[(size_t) index] = { channel->getStringAttribute("file"), channel->getBoolAttribute("mute"),
                                    channel->getBoolAttribute("solo"), (float) channel->getDoubleAttribute("gainDb") };
    }

    // A stereo file stored on an odd lane and the next one moves down onto its pair.
    for (int i = 1; i <= 13; i += 2)
    {
        // a is the even lane of the pair, b the odd lane beside it and c the lane after that. A
        // file on lanes 1 and 2 has its first half in b and its second in c.
        auto& a = records[(size_t) (i - 1)];
        auto& b = records[(size_t) i];
        auto& c = records[(size_t) (i + 1)];
        if (b.file.isEmpty() || c.file != b.file || a.file == b.file)
            continue;
        if (a.file.isEmpty())
        {
            // With lane 0 empty, a file on lanes 1 and 2 ends up on 0 and 1: lane 0 takes the
            // record with its mix, lane 1 keeps the same one, and lane 2 is emptied.
            a = b;
            c = {};
        }
        else
        {
            // Lane a belongs to another file, so the pair has no room there and both its records
            // are dropped.
            b = {};
            c = {};
        }
    }

    int listed = 0, loaded = 0;
    auto* files = session.getCFSMgr();
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = *laneComps[(size_t) i];
        const auto& r = records[(size_t) i];
        if (lane.muted != r.mute || lane.soloed != r.solo)
        {
            lane.muted = r.mute;
            lane.soloed = r.solo;
            lane.repaint();
        }
        lane.setGainDb(r.gainDb);

        if (r.file.isEmpty())
            continue;
        // Listed files are counted apart from loaded ones, so that some missing files are
        // tolerated while a complete miss is reported to the caller.
        ++listed;
        if (files == nullptr || ! files->getEntry(r.file).isValid())
            continue;

        // The lanes are filled in rising order, so if the lane before already holds this file,
        // this one is its second channel and does not lead the pair.
        const bool second = i > 0 && laneComps[(size_t) (i - 1)]->filePath == r.file;
        lane.setFile(r.file, second ? 1 : 0, getFileColour(r.file), ! second);
        session.channelHasFile[(size_t) i] = true;
        session.channelFile[(size_t) i] = r.file;
        ++loaded;
    }
    if (listed > 0 && loaded == 0)
        return false;

    if (standalone)
    {
        // These are set before the layout below, whose applyTimeRange puts them back to zero if no
        // file gives the range a length. A stored loop that is empty or reversed leaves the
        // current one as it is.
        playhead.setPlayhead((float) stored->getDoubleAttribute("playhead"));
        const auto start = (float) stored->getDoubleAttribute("loop_start");
        const auto end = (float) stored->getDoubleAttribute("loop_end");
        if (end > start && (start != playhead.loopStart || end != playhead.loopEnd))
        {
            playhead.loopStart = start;
            playhead.loopEnd = end;
            playhead.repaint();
        }
    }

    layoutLaneTimes();
    applyTimeRange();
    updateGroupHeads();
    updateSoloDimming();
    return true;
}

// Copies the mixes kept by the source manager onto lanes that have a route and no file. The result
// tells whether any of them differed from the default, not whether a route was found.
bool SourceComp::takeRoutedMixes()
{
    auto* mgr = session.getAudioSourceMgr();
    if (mgr == nullptr)
        return false;
    const auto routes = mgr->getRoutes();
    const auto mixes = mgr->getRouteMixes();
    bool any = false;
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = *laneComps[(size_t) i];
        if (routes[(size_t) i].type == RouteSlot::none || lane.filePath.isNotEmpty())
            continue;
        const auto& mix = mixes[(size_t) i];
        if (lane.muted != mix.mute || lane.soloed != mix.solo)
        {
            lane.muted = mix.mute;
            lane.soloed = mix.solo;
            lane.repaint();
        }
        lane.setGainDb(mix.gainDb);
        any = any || ! mix.isDefault();
    }
    return any;
}

// The counterpart of takeRoutedMixes. Lanes with a file are left out, so that the file's mute,
// solo or gain is not later taken for that of a live source.
void SourceComp::keepRoutedMixes()
{
    auto* mgr = session.getAudioSourceMgr();
    if (mgr == nullptr)
        return;
    AudioSourceMgr::RouteMixes mixes;
    for (int i = 0; i < numLanes; ++i)
        if (const auto& lane = *laneComps[(size_t) i]; lane.filePath.isEmpty())
            mixes[(size_t) i] = { lane.muted, lane.soloed, lane.gainDb };
    mgr->setRouteMixes(mixes);
}

void SourceComp::saveState()
{
    auto& top = session.getEditorState();
    bool anything = false;
    for (const auto& lane : laneComps)
        anything = anything || lane->filePath.isNotEmpty() || lane->muted || lane->soloed || lane->gainDb != 0.0f;
    // An empty tab that has not loaded its state yet must not overwrite what is stored. Once it
    // has loaded, an empty tab is saved too, otherwise cleared lanes would come back in the next
    // editor.
    if (! anything && ! stateLoaded)
        return;

    // Runs backwards because each removal shifts the elements after it. All old elements go, since
    // loadState reads only the first it finds.
    for (int i = top.getNumChildElements(); --i >= 0;)
        if (auto* child = top.getChildElement(i); child != nullptr && child->hasTagName("SourceComp"))
            top.removeChildElement(child, true);

    auto* state = top.createNewChildElement("SourceComp");
    state->setAttribute("playhead", (double) playhead.playhead);
    state->setAttribute("loop_start", (double) playhead.loopStart);
    state->setAttribute("loop_end", (double) playhead.loopEnd);
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& lane = *laneComps[(size_t) i];
        // Lanes in their default state are not written, and loadState gives the same defaults to
        // an index it does not find.
        if (lane.filePath.isEmpty() && ! lane.muted && ! lane.soloed && lane.gainDb == 0.0f)
            continue;
        auto* channel = state->createNewChildElement("Channel");
        channel->setAttribute("index", i);
        if (lane.filePath.isNotEmpty())
            channel->setAttribute("file", lane.filePath);
        if (lane.muted)
            channel->setAttribute("mute", "1");
        if (lane.soloed)
            channel->setAttribute("solo", "1");
        if (lane.gainDb != 0.0f)
            channel->setAttribute("gainDb", (double) lane.gainDb);
    }
}

//==============================================================================
void SourceComp::actionListenerCallback(const juce::String& message)
{
    if (message.startsWith("capture finished:"))
    {
        const auto name = message.fromFirstOccurrenceOf("capture finished:", false, false);
        // Marks every load waiting for this capture as ready. Nothing is loaded at this point.
        for (auto& load : captureLoads)
            if (load.captureName == name)
                load.ready = true;
        for (int i = 0; i < numLanes; ++i)
        {
            auto& lane = *laneComps[(size_t) i];
            // The label carries no channel, so both lanes of a stereo source are disarmed when its
            // capture ends.
            if (lane.armed && getLiveLabel(i) == name)
            {
                lane.armed = false;
                lane.repaint();
            }
        }
    }
    else if (message == "server disconnected")
    {
        for (auto& lane : laneComps)
            lane->clearFile();
        // The colour memory is dropped with the files, so the first file after a new connection
        // starts again at the first hue.
        fileColours.clear();
        nextColourIndex = 0;
        playhead.setPlayhead(0.0f);
        if (playhead.loopEnd > playhead.loopStart)
        {
            playhead.loopStart = playhead.loopEnd = 0.0f;
            playhead.repaint();
        }
        playhead.setVisible(false);
        playheadWarning.setVisible(false);
        // With the old length at 0, the next applyTimeRange takes the new range as it is and does
        // not rescale a loop to it.
        playhead.lengthMs = 0.0;
        rangeStartMs = 0.0;
        // Counting the state as loaded lets saveState replace the stored lanes with the emptied
        // ones.
        stateLoaded = true;
        storageLabel.setText({}, juce::dontSendNotification);
        for (size_t i = 0; i < (size_t) numLanes; ++i)
        {
            session.channelHasFile[i] = false;
            session.channelFile[i].clear();
        }
        keepRoutedMixes();
        resized();
        repaint();
    }
    else if (message == "post bounce restore")
    {
        // The server gets the full configuration again from the current lanes, after a stream
        // reset.
        sendChannelConfig(true);
    }
    else if (message == "server connected")
    {
        // A new connection is told everything the lanes hold now, but without the stream reset
        // that other changes use.
        sendChannelConfig(false);
    }
}
