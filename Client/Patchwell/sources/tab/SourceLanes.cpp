// What the lanes hold: server files dropped, moved and swapped, live sources routed,
// lanes cleared, the routes a file displaced and gives back, the lane groups with their
// shared mix, and the searches for free lanes. Every change ends with the channel
// configuration sent after a stream reset; while a capture runs nothing changes.
#include "SourceComp.h"
#include "TabText.h"

#include "OverlayDialog.h"

namespace
{
using tabtext::lastName;

const juce::Identifier numChannelsId("num_channels");

// The channel is left out of the comparison, so the left and right lanes of a stereo source count
// as one source. An empty slot equals nothing, not even another empty slot, so passing one to
// removeSource changes nothing.
bool sameSource(const RouteSlot& a, const RouteSlot& b)
{
    if (a.type == RouteSlot::none || b.type == RouteSlot::none || a.type != b.type)
        return false;
    return a.type == RouteSlot::dawInput || a.twName == b.twName;
}

// Empties every slot that carries the source.
void removeSource(AudioSourceMgr& mgr, const RouteSlot& source)
{
    // A copy of the routes is compared while setRoute changes the manager, so the source being
    // looked for stays the same through the loop.
    const auto routes = mgr.getRoutes();
    for (int j = 0; j < AudioSourceMgr::numSlots; ++j)
        if (sameSource(routes[(size_t) j], source))
            mgr.setRoute(j, {});
}
} // namespace

//==============================================================================
void SourceComp::clearFileFromLanes(const juce::String& path)
{
    // Empties both the lane and the session's record of it, which must agree. An empty path clears
    // nothing, and moveLaneContents relies on that when there is no second file. Callers pass
    // their own copy of the path, since a reference to a lane's filePath could change under the
    // loop.
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = *laneComps[(size_t) i];
        if (path.isEmpty() || lane.filePath != path)
            continue;
        lane.clearFile();
        session.channelHasFile[(size_t) i] = false;
        session.channelFile[(size_t) i].clear();
    }
}

// Puts lanes without content back to no mute, no solo and 0 dB, so that whatever lands there next
// does not inherit the mix of what has left. Only lanes that differ are repainted.
void SourceComp::resetEmptyLaneMixes()
{
    for (auto& lane : laneComps)
    {
        if (lane->hasContent())
            continue;
        if (lane->muted || lane->soloed || lane->gainDb != 0.0f)
        {
            lane->muted = lane->soloed = false;
            lane->setGainDb(0.0f);
            lane->gainLabel.setText("0.0", juce::dontSendNotification);
            lane->repaint();
        }
    }
}

//==============================================================================
void SourceComp::dropOnLane(int lane, const juce::String& uri)
{
    if (session.isCapturing())
        return;

    if (uri.startsWith("lane://"))
    {
        moveLaneContents(uri.substring(7).getIntValue(), lane);
        return;
    }
    if (uri.startsWith("src://"))
    {
        routeSourceToLane(lane, uri);
        return;
    }

    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    const auto entry = files->getEntry(uri);
    if (! entry.isValid() || entry.getType().toString() != "file")
        return;
    // An entry that does not state its channel count is taken as mono. Counts other than one or
    // two are refused before any lane is touched.
    const int ch = entry.hasProperty(numChannelsId) ? (int) entry.getProperty(numChannelsId) : 1;
    if (ch != 1 && ch != 2)
        return;

    // A lane outside the range is pulled to the nearest end. A stereo file then starts on an even
    // lane: dropped on lane 5, it takes lanes 4 and 5.
    int start = juce::jlimit(0, numLanes - 1, lane);
    if (ch == 2)
        start &= ~1;

    // Files in the way leave all their lanes; their parked routes pass to this file.
    for (int k = start; k < start + ch; ++k)
    {
        const auto other = laneComps[(size_t) k]->filePath;
        if (other.isEmpty() || other == uri)
            continue;
        // This keeps a chain of drops reversible. If file A covered the DAW input on lane 2 and B
        // is then dropped over A, B takes over A's records, and clearing B can bring the DAW input
        // back.
        if (auto it = parkedRoutes.find(other); it != parkedRoutes.end())
        {
            auto& mine = parkedRoutes[uri];
            mine.insert(mine.end(), it->second.begin(), it->second.end());
            parkedRoutes.erase(other);
        }
        // Clears the file by path, so a mono file dropped on lane 4 also empties lane 5 if both
        // held the same stereo file. No half of a pair stays behind.
        clearFileFromLanes(other);
    }

    const auto colour = getFileColour(uri);
    for (int k = 0; k < ch; ++k)
    {
        auto& l = *laneComps[(size_t) (start + k)];
        l.setFile(uri, k, colour, k == 0);
        session.channelHasFile[(size_t) (start + k)] = true;
        session.channelFile[(size_t) (start + k)] = uri;
    }

    // A live source in the way leaves all its lanes; the file remembers where it was.
    if (auto* mgr = session.getAudioSourceMgr())
    {
        for (int i = start; i < start + ch && i < numLanes; ++i)
        {
            const auto slot = mgr->getRoute(i);
            if (slot.type == RouteSlot::none)
                continue;
            // Read again for each target lane. Once the first pass has removed a stereo source,
            // its second lane reads as empty and is not parked twice.
            const auto routes = mgr->getRoutes();
            for (int j = 0; j < numLanes; ++j)
                if (sameSource(routes[(size_t) j], slot))
                {
                    // All lanes of the source are recorded, also those outside the target. A mono
                    // file dropped on lane 3 over a source on lanes 2 and 3 parks both, so that
                    // restoreParkedRoutes can return the pair whole.
                    parkedRoutes[uri].push_back({ j, routes[(size_t) j] });
                    mgr->setRoute(j, {});
                }
        }
    }

    // moveLaneContents sets this flag around its one or two drops and does the refresh itself, so
    // a swap causes a single stream reset and a single configuration.
    if (suppressRefresh)
        return;
    // The lanes are brought up to date first, because the configuration and the gains sent below
    // are read from them.
    refreshLanes();
    layoutLaneTimes();
    sendChannelConfig(true);
    resized();
    repaint();
}

void SourceComp::routeSourceToLane(int lane, const juce::String& uri)
{
    auto* mgr = session.getAudioSourceMgr();
    if (mgr == nullptr)
        return;

    RouteSlot first, second;
    int ch = 0;
    if (uri == "src://daw")
    {
        ch = session.numInputChannels.load();
        first = RouteSlot::dawInputChannel(0);
        second = RouteSlot::dawInputChannel(1);
    }
    else if (uri.startsWith("src://tw/"))
    {
        const auto name = uri.substring(9);
        // A name that is not among the current sources leaves the count at 0, and the method ends
        // below without changing a route.
        for (const auto& s : mgr->getSources())
            if (s.name == name)
            {
                ch = s.numChannels;
                break;
            }
        first = RouteSlot::companionChannel(name, 0);
        second = RouteSlot::companionChannel(name, 1);
    }
    else
    {
        return;
    }
    if (ch <= 0)
        return;

    // At most two channels are routed, so a source with six channels gives its first two. A pair
    // starts on an even lane, as it does for files.
    const int n = juce::jmin(ch, 2);
    int start = juce::jlimit(0, numLanes - 1, lane);
    if (n == 2)
        start &= ~1;

    // The source leaves its old lanes first, so it is moved and not doubled, and the copy of the
    // routes taken next holds only other sources.
    removeSource(*mgr, first);

    const auto routes = mgr->getRoutes();
    for (int idx = start; idx < start + n; ++idx)
    {
        const auto file = laneComps[(size_t) idx]->filePath;
        if (file.isNotEmpty())
        {
            // A file pushed out by a live source loses its parked routes as well. Unlike in
            // clearLane, nothing it had displaced comes back, as the lanes now go to the new
            // source.
            parkedRoutes.erase(file);
            clearFileFromLanes(file);
        }
        const auto& slot = routes[(size_t) idx];
        // The other source is removed from every slot, not just this one, so covering one lane of
        // a stereo pair does not leave its other channel routed alone.
        if (slot.type != RouteSlot::none && ! sameSource(slot, first))
            removeSource(*mgr, slot);
    }

    mgr->setRoute(start, first);
    if (n == 2)
        mgr->setRoute(start + 1, second);

    refreshLanes();
    layoutLaneTimes();
    sendChannelConfig(true);
    repaint();
}

// Moves a file with all its lanes, swapping it with a single file in the way. Every check is made
// before the first change, so a refused move leaves lanes, routes and mixes as they were. A lane
// without a file, even one with a live source, has nothing to move here.
void SourceComp::moveLaneContents(int fromLane, int toLane)
{
    if (! juce::isPositiveAndBelow(fromLane, numLanes) || ! juce::isPositiveAndBelow(toLane, numLanes))
        return;
    const auto F = laneComps[(size_t) fromLane]->filePath;
    if (F.isEmpty())
        return;

    // f is the file's first lane and j its lane count, so either lane of a pair can be dragged.
    // For a file on lanes 4 and 5, dragging lane 5 to lane 3 gives f = 4, j = 2 and g = 2.
    // Dropping it on its own pair ends here.
    const auto [f, j] = findFileLanes(F);
    const int g = j == 2 ? (toLane & ~1) : toLane;
    if (g == f)
        return;

    juce::StringArray others;
    // Collects the different files on the target lanes. A stereo file there counts once, while two
    // mono files count twice and stop the move, since only one file can be swapped.
    for (int k = g; k < g + j && k < numLanes; ++k)
    {
        const auto& path = laneComps[(size_t) k]->filePath;
        if (path.isNotEmpty() && path != F)
            others.addIfNotAlreadyThere(path);
    }
    if (others.size() > 1)
    {
        OverlayDialog::showMessage(dialogParent(), "Can't Move File",
                                   "The target lanes hold more than one file. Clear one of them first.", nullptr, 160);
        return;
    }

    const auto G = others.isEmpty() ? juce::String() : others[0];
    int w = 0;
    if (G.isNotEmpty())
    {
        const auto [a, c] = findFileLanes(G);
        // The other file goes to the lanes being vacated, moved down to an even lane if it is
        // stereo. When a mono file on lane 5 moves onto a stereo file on lanes 2 and 3, w is 4 and
        // the pair needs lanes 4 and 5.
        w = c == 2 ? (f & ~1) : f;
        bool fits = w + c <= numLanes;
        for (int k = w; fits && k < w + c; ++k)
        {
            const auto& path = laneComps[(size_t) k]->filePath;
            // Each lane the other file needs must lie outside the new target and hold nothing but
            // one of the two files. In the example above, a third file on lane 4 refuses the swap.
            fits = (k < g || k >= g + j) && (path.isEmpty() || path == F || path == G);
        }
        if (! fits)
        {
            OverlayDialog::showMessage(dialogParent(), "Can't Swap Files",
                                       "\"" + lastName(G)
                                           + "\" doesn't fit on the lanes being vacated. Clear it first, or move it "
                                             "somewhere else.",
                                       nullptr, 160);
            return;
        }
    }

    // Both mixes are read while the files are still on their old lanes. After the clearing below,
    // findFileLanes could no longer tell where they were.
    const auto mixF = getLaneMix(f);
    const auto mixG = G.isNotEmpty() ? getLaneMix(findFileLanes(G).first) : LaneMix {};

    // Both files leave before either is dropped. If G were still in place, dropOnLane would treat
    // it as a file in the way and hand its parked routes to F.
    clearFileFromLanes(F);
    clearFileFromLanes(G);

    suppressRefresh = true;
    dropOnLane(g, F);
    if (G.isNotEmpty())
        dropOnLane(w, G);
    suppressRefresh = false;

    // The mix is kept by lanes and not by files, so it is applied again by path wherever each file
    // has landed.
    applyLaneMix(F, mixF);
    if (G.isNotEmpty())
        applyLaneMix(G, mixG);

    // The vacated lanes get their default mix and the groups and dimming are settled before
    // sendChannelConfig, which also sends the gains of all lanes.
    refreshLanes();
    resetEmptyLaneMixes();
    updateGroupHeads();
    updateSoloDimming();
    layoutLaneTimes();
    sendChannelConfig(true);
    resized();
    repaint();
}

// Clears the whole content that the lane belongs to: a file leaves all its lanes, a live source
// all its slots. An empty lane returns early, so it causes no stream reset.
void SourceComp::clearLane(int lane)
{
    if (session.isCapturing() || ! juce::isPositiveAndBelow(lane, numLanes))
        return;

    const auto file = laneComps[(size_t) lane]->filePath;
    auto* mgr = session.getAudioSourceMgr();
    if (file.isNotEmpty())
    {
        // The file must be gone first, because restoreParkedRoutes refuses a source when one of
        // its recorded lanes still holds a file.
        clearFileFromLanes(file);
        restoreParkedRoutes(file);
    }
    else if (mgr != nullptr && mgr->getRoute(lane).type != RouteSlot::none)
    {
        removeSource(*mgr, mgr->getRoute(lane));
    }
    else
    {
        return;
    }

    refreshLanes();
    resetEmptyLaneMixes();
    updateSoloDimming();
    layoutLaneTimes();
    sendChannelConfig(true);
    resized();
    repaint();
}

// Returns each source the file had displaced either to all of its recorded lanes or to none of
// them.
void SourceComp::restoreParkedRoutes(const juce::String& path)
{
    const auto it = parkedRoutes.find(path);
    if (it == parkedRoutes.end())
        return;
    // The records are copied because erasing the entry destroys them. They are used up by this
    // call, so a source refused now is not tried again later.
    const auto records = it->second;
    parkedRoutes.erase(it);

    auto* mgr = session.getAudioSourceMgr();
    if (mgr == nullptr)
        return;

    std::vector<bool> handled(records.size(), false);
    for (size_t r = 0; r < records.size(); ++r)
    {
        if (handled[r])
            continue;
        const auto& source = records[r].route;
        // Read again for each source, since one restored in an earlier round may now occupy a lane
        // that this one needs.
        const auto routes = mgr->getRoutes();

        bool refused = false;
        // A source that has been routed somewhere else in the meantime stays there and is not
        // given a second place.
        for (const auto& slot : routes)
            refused = refused || sameSource(slot, source);
        for (size_t q = r; q < records.size() && ! refused; ++q)
        {
            if (! sameSource(records[q].route, source))
                continue;
            const int s = records[q].slot;
            // One occupied lane refuses the whole source. With the DAW input recorded for lanes 2
            // and 3 and a file now on lane 3, lane 2 stays empty too, so a stereo source does not
            // return as half a pair.
            if (juce::isPositiveAndBelow(s, numLanes)
                && (laneComps[(size_t) s]->filePath.isNotEmpty() || routes[(size_t) s].type != RouteSlot::none))
                refused = true;
        }

        for (size_t q = r; q < records.size(); ++q)
        {
            if (! sameSource(records[q].route, source))
                continue;
            // The records are marked even when the source is refused, so the outer loop takes each
            // source just once.
            handled[q] = true;
            if (! refused && juce::isPositiveAndBelow(records[q].slot, numLanes))
                mgr->setRoute(records[q].slot, records[q].route);
        }
    }
}

//==============================================================================
void SourceComp::refreshLanes()
{
    auto* mgr = session.getAudioSourceMgr();
    if (mgr == nullptr)
        return;
    const auto routes = mgr->getRoutes();

    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = *laneComps[(size_t) i];
        const auto label = getLiveLabel(i);
        // Arming belongs to the source, so a lane is disarmed when its source changes or a file
        // covers it. The label has no channel in it, so a change from left to right of the same
        // source keeps the lane armed.
        if (label != lastLiveLabels[(size_t) i])
        {
            if (lane.armed)
            {
                lane.armed = false;
                lane.repaint();
            }
            lastLiveLabels[(size_t) i] = label;
        }

        if (lane.filePath.isNotEmpty())
        {
            // A lane with a file shows no source name and cannot be armed, whatever its route
            // says.
            lane.setSourceName({}, false);
            if (lane.armable)
            {
                lane.armable = lane.armed = false;
                lane.repaint();
            }
            continue;
        }

        const auto& slot = routes[(size_t) i];
        const auto shown = routeDisplayName(slot);
        lane.setSourceName(shown.name, shown.missing);
        // A source that is routed but not present keeps its name on the lane, yet it cannot be
        // armed until it is back.
        const bool live = slot.type != RouteSlot::none && ! shown.missing;
        if (live != lane.armable)
        {
            lane.armable = live;
            if (! live)
                lane.armed = false;
            lane.repaint();
        }
    }

    session.channelNames = getChannelLabels();

    // allArmed starts as true, so anyLive is needed to keep the button unlit when no lane can be
    // armed.
    bool anyLive = false, allArmed = true;
    for (const auto& lane : laneComps)
        if (lane->armable)
        {
            anyLive = true;
            allArmed = allArmed && lane->armed;
        }
    armAllButton.setArmed(anyLive && allArmed);

    updateGroupHeads();
    updateSoloDimming();
}

// Builds the name shown on the lane and tells whether the source is missing. The suffixes .L and
// .R appear only where there are two channels to tell apart.
SourceComp::DisplayName SourceComp::routeDisplayName(const RouteSlot& slot) const
{
    if (slot.type == RouteSlot::dawInput)
    {
        if (session.numInputChannels.load() == 2)
            return { slot.dawIdx == 0 ? "DAW.L" : "DAW.R", false };
        return { "DAW", false };
    }
    if (slot.type != RouteSlot::twSource)
        return {};

    int c = 0;
    if (auto* mgr = session.getAudioSourceMgr())
        for (const auto& s : mgr->getSources())
            if (s.name == slot.twName)
            {
                c = s.numChannels;
                break;
            }
    // The channel count of a missing source is unknown, so only its second channel gets a suffix.
    // A missing "Bass" shows as "Bass" and "Bass.R", and as "Bass.L" and "Bass.R" once it is back
    // in stereo.
    if (c == 0)
        return { slot.twName + (slot.twChanIdx > 0 ? ".R" : ""), true };
    if (c == 2)
        return { slot.twName + (slot.twChanIdx == 0 ? ".L" : ".R"), false };
    return { slot.twName, false };
}

// Gives the source name without a channel, so both lanes of a stereo source return the same text.
// Arming and grouping depend on that. It is empty for a lane with a file, an empty lane or an
// index outside the range.
juce::String SourceComp::getLiveLabel(int lane) const
{
    if (! juce::isPositiveAndBelow(lane, numLanes) || laneComps[(size_t) lane]->filePath.isNotEmpty())
        return {};
    auto* mgr = session.getAudioSourceMgr();
    if (mgr == nullptr)
        return {};
    const auto slot = mgr->getRoute(lane);
    if (slot.type == RouteSlot::dawInput)
        return "DAW";
    if (slot.type == RouteSlot::twSource)
        return slot.twName;
    return {};
}

// Lanes with the same key form a group: the file path if there is one, otherwise the live label.
// An empty key means an empty lane and is not a group.
juce::String SourceComp::getLaneKey(int lane) const
{
    if (! juce::isPositiveAndBelow(lane, numLanes))
        return {};
    const auto& file = laneComps[(size_t) lane]->filePath;
    return file.isNotEmpty() ? file : getLiveLabel(lane);
}

juce::StringArray SourceComp::getChannelLabels() const
{
    juce::StringArray labels;
    for (int i = 0; i < numLanes; ++i)
        labels.add(getLaneKey(i));
    return labels;
}

// Only the first lane of a group shows the controls: with a file on lanes 4 and 5, lane 4 does.
// The lanes need not be neighbours, as each one is compared with all lanes before it. An empty
// lane counts as its own head.
void SourceComp::updateGroupHeads()
{
    for (int i = 0; i < numLanes; ++i)
    {
        const auto key = getLaneKey(i);
        bool head = true;
        for (int j = 0; j < i && head && key.isNotEmpty(); ++j)
            head = getLaneKey(j) != key;
        auto& lane = *laneComps[(size_t) i];
        if (lane.showControls != head)
        {
            lane.showControls = head;
            lane.updateLayout();
            lane.repaint();
        }
    }
}

// A solo counts only on a lane with content, so a flag left on an empty lane does not dim the
// others.
void SourceComp::updateSoloDimming()
{
    bool anySolo = false;
    for (const auto& lane : laneComps)
        anySolo = anySolo || (lane->hasContent() && lane->soloed);
    for (auto& lane : laneComps)
    {
        const bool dimmed = anySolo && lane->hasContent() && ! lane->soloed;
        if (dimmed != lane->soloSilenced)
        {
            lane->soloSilenced = dimmed;
            lane->repaint();
        }
    }
}

void SourceComp::forEachLaneInGroup(int lane, const std::function<void(int)>& fn)
{
    const auto key = getLaneKey(lane);
    // Empty lanes all have the same empty key. Without this case, a change on one of them would
    // spread to all the others.
    if (key.isEmpty())
    {
        fn(lane);
        return;
    }
    for (int i = 0; i < numLanes; ++i)
        if (getLaneKey(i) == key)
            fn(i);
}

namespace
{
// Gives every lane of the group the flag that one lane of it now has.
template <typename Tab>
void shareFlag(Tab& tab, int lane, bool ChannelComp::*flag)
{
    const bool v = tab.laneComps[(size_t) lane].get()->*flag;
    tab.forEachLaneInGroup(lane, [&](int i) {
        auto& l = *tab.laneComps[(size_t) i];
        if (l.*flag != v)
        {
            l.*flag = v;
            l.repaint();
        }
    });
}
} // namespace

// The lane already has its new flag when this runs, and the rest of its group follows. Only gains
// are sent, so the stream is not reset.
void SourceComp::onLaneMuteChanged(int lane)
{
    if (! juce::isPositiveAndBelow(lane, numLanes))
        return;
    shareFlag(*this, lane, &ChannelComp::muted);
    sendChannelGains();
}

// The dimming is worked out after the whole group has the flag, otherwise the second lane of a
// soloed pair would be dimmed.
void SourceComp::onLaneSoloChanged(int lane)
{
    if (! juce::isPositiveAndBelow(lane, numLanes))
        return;
    shareFlag(*this, lane, &ChannelComp::soloed);
    updateSoloDimming();
    sendChannelGains();
}

void SourceComp::onLaneGainChanged(int lane)
{
    if (! juce::isPositiveAndBelow(lane, numLanes))
        return;
    const float v = laneComps[(size_t) lane]->gainDb;
    forEachLaneInGroup(lane, [&](int i) { laneComps[(size_t) i]->setGainDb(v); });
    sendChannelGains();
}

LaneMix SourceComp::getLaneMix(int lane) const
{
    if (! juce::isPositiveAndBelow(lane, numLanes))
        return {};
    const auto& l = *laneComps[(size_t) lane];
    return { l.muted, l.soloed, l.gainDb };
}

// The empty path is refused because it would match every lane without a file. Nothing is sent from
// here, so the caller has to send the gains afterwards.
void SourceComp::applyLaneMix(const juce::String& path, const LaneMix& mix)
{
    for (auto& lane : laneComps)
    {
        if (path.isEmpty() || lane->filePath != path)
            continue;
        if (lane->muted != mix.mute || lane->soloed != mix.solo)
        {
            lane->muted = mix.mute;
            lane->soloed = mix.solo;
            lane->repaint();
        }
        lane->setGainDb(mix.gainDb);
    }
}

// Returns the first lane and the number of lanes holding the file, or -1 and 0 if the path is
// empty or on no lane.
std::pair<int, int> SourceComp::findFileLanes(const juce::String& path) const
{
    int first = -1, count = 0;
    for (int i = 0; i < numLanes && path.isNotEmpty(); ++i)
        if (laneComps[(size_t) i]->filePath == path)
        {
            if (first < 0)
                first = i;
            ++count;
        }
    return { first, count };
}

bool SourceComp::isLaneFree(int lane) const
{
    if (! juce::isPositiveAndBelow(lane, numLanes) || laneComps[(size_t) lane]->filePath.isNotEmpty())
        return false;
    auto* mgr = session.getAudioSourceMgr();
    return mgr == nullptr || mgr->getRoute(lane).type == RouteSlot::none;
}

// Stereo looks only at even starts. With lanes 0 and 3 taken and the rest free, mono gets lane 1
// and stereo gets lane 4. The result is -1 when nothing fits.
int SourceComp::findFreeLane(int channels) const
{
    if (channels < 1 || channels > numLanes)
        return -1;
    const int step = channels == 2 ? 2 : 1;
    for (int c = 0; c + channels <= numLanes; c += step)
        if (isLaneFree(c) && (channels != 2 || isLaneFree(c + 1)))
            return c;
    return -1;
}

// Falls back to lane 0 when no lane is free, so a result of 0 does not promise an empty lane.
int SourceComp::chooseLane(int channels, bool useFreeLane) const
{
    if (! useFreeLane)
        return 0;
    const int lane = findFreeLane(channels);
    return lane < 0 ? 0 : lane;
}

// Arms or disarms every lane of the source together, following the opposite of the clicked lane's
// state. An index outside the range gives an empty label and ends before the lane is read.
void SourceComp::toggleSourceArm(int lane)
{
    if (session.isCapturing())
        return;
    const auto label = getLiveLabel(lane);
    if (label.isEmpty())
        return;
    const bool v = ! laneComps[(size_t) lane]->armed;
    for (int i = 0; i < numLanes; ++i)
    {
        auto& l = *laneComps[(size_t) i];
        if (getLiveLabel(i) == label && l.armed != v)
        {
            l.armed = v;
            l.repaint();
        }
    }
}

juce::Colour SourceComp::getFileColour(const juce::String& path)
{
    if (const auto it = fileColours.find(path); it != fileColours.end())
        return it->second;
    // Steps of 0.618034 around the colour circle keep neighbouring files apart: the first hues are
    // 0, 0.618, 0.236 and 0.854. A path keeps its colour as long as it stays in fileColours.
    const float hue = std::fmod((float) nextColourIndex * 0.618034f, 1.0f);
    const auto colour = juce::Colour(hue, 0.7f, 0.9f, (juce::uint8) 255);
    fileColours[path] = colour;
    ++nextColourIndex;
    return colour;
}
