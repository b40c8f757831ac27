// What the file tree asks of the tab: downloads with the local overwrite question,
// deletes of several files, duplicates within the storage limit, renames and new
// folders, the predicates behind its menus, and loading files and live sources onto
// lanes from a double-click.
#include "SourceComp.h"
#include "TabText.h"

#include "LocalPaths.h"
#include "OverlayDialog.h"

namespace
{
using tabtext::log;
using tabtext::lastName;
using tabtext::quoted;

const juce::Identifier nameId("name");
const juce::Identifier sizeId("size");
const juce::Identifier numChannelsId("num_channels");

// A name the user typed for a server entry: one name, never a path.
bool isServerName(const juce::String& name)
{
    // Trimming serves the emptiness test alone; the name itself is passed on as typed. "a/b" fails
    // because of the slash, and the two dot names because they stand for a folder and its parent.
    return name.trim().isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf("/\\");
}

// Where a download of the server path lands: directly inside "recorderWavDir"; an
// invalid File when the folder is unset or the name is no plain file name.
juce::File localTargetOf(Session& session, const juce::String& path)
{
    const auto dir = session.getUserSettings().getValue("recorderWavDir");
    // An unset or relative folder is caught here, since juce::File expects an absolute path.
    if (! juce::File::isAbsolutePath(dir))
        return {};
    return LocalPaths::childOf(juce::File(dir), lastName(path));
}
} // namespace

//==============================================================================
void SourceComp::downloadServerFile(const juce::String& path)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    const auto target = localTargetOf(session, path);
    if (target == juce::File())
    {
        log("download refused, no plain local name: " + path);
        return;
    }
    // With no local file in the way there is nothing to ask, and the download is queued at once.
    if (! target.existsAsFile())
    {
        files->queueDownload(path);
        return;
    }
    // The answer may come after the tab has been closed. The safe pointer is then null and the
    // callback does nothing. The file manager is fetched again for the same reason instead of
    // capturing the pointer from above.
    juce::Component::SafePointer<SourceComp> self(this);
    OverlayDialog::showQuestion(dialogParent(), "Overwrite File",
                                "Are you sure you want to overwrite " + quoted(lastName(path)) + " locally?", "Overwrite",
                                "Cancel",
                                [self, path](bool overwrite) {
                                    if (auto* tab = self.getComponent(); tab != nullptr && overwrite)
                                        if (auto* f = tab->session.getCFSMgr())
                                            f->queueDownload(path);
                                },
                                400, 160);
}

// Sorts the selection into paths with and without a local copy. Refused paths land in neither
// list: of five paths with one refused and two existing, two are fresh.
void SourceComp::downloadServerFiles(const std::vector<juce::String>& paths)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    std::vector<juce::String> fresh, existing;
    for (const auto& path : paths)
    {
        const auto target = localTargetOf(session, path);
        if (target == juce::File())
            log("download refused, no plain local name: " + path);
        else if (target.existsAsFile())
            existing.push_back(path);
        else
            fresh.push_back(path);
    }
    if (existing.empty())
    {
        for (const auto& p : fresh)
            files->queueDownload(p);
        return;
    }

    // One question for the whole selection: overwrite the local copies, or leave them
    // and download the others.
    juce::Component::SafePointer<SourceComp> self(this);
    // The total counts the whole selection, including refused paths, so the example above reads "2
    // of the 5 files already exist locally".
    const auto text = existing.size() == 1
                          ? quoted(lastName(existing.front())) + " already exists locally. Do you want to overwrite it?"
                          : juce::String((int) existing.size()) + " of the " + juce::String((int) paths.size())
                                + " files already exist locally. Do you want to overwrite them?";
    OverlayDialog::showQuestion(dialogParent(), "Overwrite Files", text, "Overwrite", "Skip",
                                [self, paths, fresh](bool overwrite) {
                                    auto* tab = self.getComponent();
                                    auto* f = tab != nullptr ? tab->session.getCFSMgr() : nullptr;
                                    if (f == nullptr)
                                        return;
                                    // Overwrite walks the full selection in its original order,
                                    // Skip takes the fresh paths alone. The target is tested again
                                    // because the full selection still holds the refused paths and
                                    // the folder setting may have changed while the question was
                                    // open.
                                    for (const auto& p : overwrite ? paths : fresh)
                                        if (localTargetOf(tab->session, p) != juce::File())
                                            f->queueDownload(p);
                                },
                                400, 160);
}

// Nothing is deleted before the user agrees. The paths are captured by value, so a selection that
// changes while the question is open does not alter what goes.
void SourceComp::confirmDeleteFiles(const std::vector<juce::String>& paths)
{
    juce::Component::SafePointer<SourceComp> self(this);
    OverlayDialog::showQuestion(dialogParent(), "Delete Files",
                                "Are you sure you want to delete " + juce::String((int) paths.size()) + " files?",
                                "Delete", "Cancel",
                                [self, paths](bool yes) {
                                    auto* tab = self.getComponent();
                                    if (tab == nullptr || ! yes)
                                        return;
                                    if (auto* f = tab->session.getCFSMgr())
                                        for (const auto& p : paths)
                                            f->deleteEntry(p);
                                },
                                400, 160);
}

void SourceComp::duplicateServerFile(const juce::String& path)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    // The refusal is built under the lock but shown after its release, so the dialog does not open
    // while the tree is locked.
    juce::String refusal;
    {
        const juce::ScopedLock sl(files->getLock());
        const auto entry = CFSMgr::findEntry(files->tree, path);
        // An entry that is not in the tree counts as size 0.
        const auto size = entry.isValid() ? (juce::int64) entry.getProperty(sizeId, 0) : 0;
        const auto info = files->getStorageInfo();
        // Filling the storage exactly is allowed: with a limit of 1000 and 900 used, a copy of 100
        // passes and one of 101 is refused. If the storage info is not valid, the request goes
        // through without this check.
        if (info.valid && info.limitEnabled && info.limitBytes >= 1 && info.limitBytes < info.usedBytes + size)
            refusal = CFSMgr::storageLimitMessage("Could not duplicate " + quoted(entry.getProperty(nameId).toString()),
                                                  size, info.usedBytes, info.limitBytes);
    }
    if (refusal.isNotEmpty())
    {
        OverlayDialog::showMessage(dialogParent(), "Notice", refusal, nullptr, 160);
        return;
    }
    files->duplicateEntry(path);
}

// False for a missing entry, a folder without files and one with busy entries. One lock spans the
// lookup and both tests, so they judge the same state of the tree.
bool SourceComp::canDownloadFolder(const juce::String& path)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return false;
    const juce::ScopedLock sl(files->getLock());
    const auto entry = CFSMgr::findEntry(files->tree, path);
    return entry.isValid() && CFSMgr::hasFiles(entry) && ! CFSMgr::hasBusyEntries(entry);
}

bool SourceComp::isOnLane(const juce::String& path) const
{
    for (size_t i = 0; i < (size_t) numLanes; ++i)
    {
        if (! session.channelHasFile[i].load())
            continue;
        const auto& file = session.channelFile[i];
        // Matches the file itself or a folder above it. The added slash keeps "Drum" from matching
        // a file in "Drums".
        if (file == path || file.startsWith(path + "/"))
            return true;
    }
    return false;
}

void SourceComp::loadServerFileOntoLane(const juce::String& path, bool altHeld)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    const auto entry = files->getEntry(path);
    if (! entry.isValid())
        return;
    // A file without a stored channel count passes 0 to chooseLane.
    dropOnLane(chooseLane((int) entry.getProperty(numChannelsId, 0), altHeld), path);
}

// Finds the channel count of the live source first, because chooseLane needs it. An unknown
// address, a companion that is gone or a source without channels leaves it at 0, and nothing is
// dropped.
void SourceComp::addSourceToLanes(const juce::String& uri, bool altHeld)
{
    int channels = 0;
    if (uri == "src://daw")
    {
        channels = session.numInputChannels.load();
    }
    else if (uri.startsWith("src://tw/"))
    {
        if (auto* mgr = session.getAudioSourceMgr())
            for (const auto& s : mgr->getSources())
                if (s.name == uri.substring(9))
                {
                    channels = s.numChannels;
                    break;
                }
    }
    if (channels > 0)
        dropOnLane(chooseLane(channels, altHeld), uri);
}

void SourceComp::renameServerEntry(const juce::String& path, const juce::String& newName)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    if (! isServerName(newName))
    {
        // The tree shows the old name again; say why, as the upload checks do.
        log("rename refused, not a plain name: " + newName);
        // The tests follow the rules of isServerName. Once an empty name and a slash are ruled
        // out, the dot names are what remains, so the last text needs no test of its own.
        const auto reason = newName.trim().isEmpty()       ? juce::String("A name cannot be empty.")
                            : newName.containsAnyOf("/\\") ? juce::String("A name cannot hold / or \\.")
                                                           : juce::String("A name cannot be \".\" or \"..\".");
        OverlayDialog::showMessage(dialogParent(), "Unable to Rename",
                                   "Could not rename " + quoted(lastName(path)) + " to " + quoted(newName) + ". " + reason,
                                   nullptr, 160);
        return;
    }
    files->renameEntry(path, newName);
}

// A refused name is written to the log without a dialog, unlike in renameServerEntry, and no
// folder is requested.
void SourceComp::createServerFolder(const juce::String& parentPath, const juce::String& name)
{
    auto* files = session.getCFSMgr();
    if (files == nullptr)
        return;
    if (! isServerName(name))
    {
        log("new folder refused, not a plain name: " + name);
        return;
    }
    files->createFolder(parentPath, name);
}
