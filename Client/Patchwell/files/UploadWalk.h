#pragma once
// Which local files one drop uploads and where: a dropped audio file goes into the
// target server folder, a dropped folder is mirrored below it (its own name, then its
// subfolders, at most 16 levels deep), and the server folders an upload needs are
// created before it starts. Only ".wav", ".aif" and ".aiff" files are taken; symbolic
// links inside a walked folder are never followed (a link to a parent would walk the
// same files again and again). Message thread, or any thread that may read local files.
#include <juce_core/juce_core.h>

#include <vector>

class CFSMgr;

namespace UploadWalk
{
static constexpr int maxDepth = 16;

struct Item
{
    juce::String localPath;
    juce::String serverFolder;
    bool top = false; // dropped itself, or directly inside a dropped folder
};

// folder + "/" + name, or the name alone in the root (empty folder).
juce::String joinServerPath(const juce::String& folder, const juce::String& name);

// A file worth uploading by its name: a ".wav", ".aif" or ".aiff" file (any case).
bool isUploadableFile(const juce::File& file);

// The items of one drop, in its order: existing folders walked, audio files taken,
// anything else skipped.
std::vector<Item> collect(const juce::StringArray& localPaths, const juce::String& serverFolder);

// One folder's audio files (natural order), then its subfolders' (natural order), below
// serverParent/<folder name>. Nothing beyond maxDepth (the dropped folder is depth 0).
void collectFolder(const juce::File& folder, const juce::String& serverParent, bool top, int depth,
                   std::vector<Item>& items);

// Creates every folder of serverFolder that the manager's tree lacks, top down.
void ensureServerFolder(CFSMgr& files, const juce::String& serverFolder);
} // namespace UploadWalk
