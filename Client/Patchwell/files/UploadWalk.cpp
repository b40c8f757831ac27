#include "UploadWalk.h"

#include "CFSMgr.h"

#include <algorithm>

namespace UploadWalk
{
juce::String joinServerPath(const juce::String& folder, const juce::String& name)
{
    return folder.isEmpty() ? name : folder + "/" + name;
}

bool isUploadableFile(const juce::File& file)
{
    return file.hasFileExtension("wav;aif;aiff");
}

std::vector<Item> collect(const juce::StringArray& localPaths, const juce::String& serverFolder)
{
    std::vector<Item> items;
    for (const auto& path : localPaths)
    {
        if (! juce::File::isAbsolutePath(path))
            continue;
        const juce::File f(path);
        if (f.isDirectory())
            collectFolder(f, serverFolder, true, 0, items);
        else if (f.existsAsFile() && isUploadableFile(f))
            items.push_back({ f.getFullPathName(), serverFolder, true });
    }
    return items;
}

void collectFolder(const juce::File& folder, const juce::String& serverParent, bool top, int depth,
                   std::vector<Item>& items)
{
    if (depth > maxDepth)
        return;

    std::vector<juce::File> folders, files;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto& f = entry.getFile();
        if (f.isSymbolicLink())
            continue;
        if (entry.isDirectory())
            folders.push_back(f);
        else if (isUploadableFile(f))
            files.push_back(f);
    }
    const auto natural = [](const juce::File& a, const juce::File& b) {
        return a.getFileName().compareNatural(b.getFileName()) < 0;
    };
    std::sort(folders.begin(), folders.end(), natural);
    std::sort(files.begin(), files.end(), natural);

    const auto serverFolder = joinServerPath(serverParent, folder.getFileName());
    for (const auto& f : files)
        items.push_back({ f.getFullPathName(), serverFolder, top });
    for (const auto& sub : folders)
        collectFolder(sub, serverFolder, false, depth + 1, items);
}

void ensureServerFolder(CFSMgr& files, const juce::String& serverFolder)
{
    juce::String soFar;
    for (const auto& part : juce::StringArray::fromTokens(serverFolder, "/", {}))
    {
        if (part.isEmpty())
            continue;
        const auto path = joinServerPath(soFar, part);
        if (! files.getEntry(path).isValid())
            files.createFolder(soFar, part);
        soFar = path;
    }
}
} // namespace UploadWalk
