/*
 * Loads the two presets files as XML trees, gives each tree the same skeleton, and writes the user
 * tree back after a change. Both setServer and changeUserPresets read with readFile and finish
 * with makeTree, so the element pointers cached in a Tree belong to the root it owns. The counter
 * userChanges lets setServer notice a change made between its read and its hand-over. The server
 * name and the problem handler have a lock each; the trees have none and are replaced on the
 * message thread.
 */
#include "PresetStore.h"
#include "MessageUtils.h"

#include "FileWriteLock.h"

#include <juce_events/juce_events.h>

namespace
{
// The search goes by "name" alone, whatever the child's tag is; tag serves only for a child that
// has to be made, which is appended last.
juce::XmlElement& namedChild(juce::XmlElement& parent, const juce::String& name, const char* tag)
{
    for (auto* child : parent.getChildIterator())
        if (child->getStringAttribute("name") == name)
            return *child;
    auto* created = parent.createNewChildElement(tag);
    created->setAttribute("name", name);
    return *created;
}

juce::XmlElement& childByTag(juce::XmlElement& parent, const char* tag)
{
    if (auto* child = parent.getChildByName(tag))
        return *child;
    return *parent.createNewChildElement(tag);
}

// Without a MessageManager there is no queue to post to, so the caller counts as the message
// thread and setServer hands over directly.
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}
} // namespace

PresetStore::PresetStore(const juce::File& factoryPresets, const juce::File& userPresets)
    : factoryFile(factoryPresets), userFile(userPresets)
{
    setServer("Velmora");
}

PresetStore::~PresetStore() = default;

std::unique_ptr<juce::XmlElement> PresetStore::readFile(const juce::File& file, bool& unreadable)
{
    // Reset on each call: setServer passes one flag to both of its reads, so what remains is the
    // result for the user file.
    unreadable = false;
    // An empty file counts as missing, not as unreadable, so it is replaced without a ".bad" copy.
    if (file.existsAsFile() && file.getSize() > 0)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        if (auto root = parseXmlFromOutside(textFromWire(bytes.getData(), bytes.getSize())))
            return root;
        unreadable = true;
    }
    return std::make_unique<juce::XmlElement>("Top");
}

PresetStore::Tree PresetStore::makeTree(std::unique_ptr<juce::XmlElement> root, const juce::String& name)
{
    Tree t;
    t.root = std::move(root);
    // The three pointers refer to elements owned by root on the heap, so moving a Tree leaves them
    // valid.
    t.server = &namedChild(*t.root, name, "Server");
    t.rackPresets = &childByTag(*t.server, "RackPresets");
    t.equipment = &childByTag(*t.root, "Equipment");
    return t;
}

void PresetStore::setServer(const juce::String& name)
{
    juce::String selected;
    {
        const juce::ScopedLock sl(nameLock);
        if (name.isNotEmpty())
            serverName = name;
        selected = serverName;
    }

    // Taken before the read, so that a change that falls into the middle of the read is noticed at
    // hand-over too.
    const auto changesAtRead = userChanges.load();
    std::unique_ptr<Tree> newFactory;
    bool unreadable = false;
    if (name.isNotEmpty())
        newFactory = std::make_unique<Tree>(makeTree(readFile(factoryFile, unreadable), selected));
    auto userRoot = readFile(userFile, unreadable);
    auto newUser = makeTree(std::move(userRoot), selected);

    // callAsync needs a callable that can be copied, and a Tree cannot be, so the trees sit behind
    // shared pointers. The hand-over moves them out and can therefore run only once.
    auto handOver = [this, selected, factoryTree = std::shared_ptr<Tree>(std::move(newFactory)),
                     userTree = std::make_shared<Tree>(std::move(newUser)), unreadable, changesAtRead]() mutable {
        if (userChanges.load() != changesAtRead)
        {
            // The user presets changed (and were written) after the read: take the file as
            // it is now (a write replaces the whole file at once).
            unreadable = false;
            *userTree = makeTree(readFile(userFile, unreadable), selected);
        }
        if (unreadable)
            keepUnreadable(userFile);
        adopt(selected, factoryTree != nullptr ? std::make_unique<Tree>(std::move(*factoryTree)) : nullptr,
              std::move(*userTree));
    };

    if (onMessageThread())
    {
        handOver();
        return;
    }
    // The token expires with the store, so a message delivered after the store is gone does
    // nothing.
    std::weak_ptr<int> token = alive;
    juce::MessageManager::callAsync([token, handOver]() mutable {
        if (token.lock() != nullptr)
            handOver();
    });
}

void PresetStore::adopt(juce::String, std::unique_ptr<Tree> newFactory, Tree newUser)
{
    if (newFactory != nullptr)
        factory = std::move(*newFactory);
    user = std::move(newUser);
}

juce::String PresetStore::getServer() const
{
    const juce::ScopedLock sl(nameLock);
    return serverName;
}

void PresetStore::keepUnreadable(const juce::File& file)
{
    // Once a copy was made, this store leaves it alone, so later unreadable content does not
    // replace it. A failed copy leaves the flag unset and is tried again next time.
    if (badFileKept)
        return;
    const auto kept = file.getSiblingFile(file.getFileName() + ".bad");
    if (file.copyFileTo(kept))
    {
        badFileKept = true;
        juce::Logger::writeToLog(" preset store, unreadable presets file kept as " + kept.getFullPathName());
        report("Your presets file could not be read. It was kept as \"" + kept.getFileName()
               + "\" and your presets start empty.");
    }
    else
    {
        report("Your presets file could not be read, and it could not be kept aside either: "
               + file.getFullPathName());
    }
}

void PresetStore::setProblemHandler(std::function<void(const juce::String&)> handler)
{
    juce::StringArray earlier;
    {
        const juce::ScopedLock sl(problemLock);
        problemHandler = std::move(handler);
        // Removing the handler leaves the waiting texts in place for the next one.
        if (problemHandler == nullptr)
            return;
        earlier.swapWith(pendingProblems);
    }
    for (const auto& text : earlier)
        problemHandler(text);
}

void PresetStore::report(const juce::String& text)
{
    std::function<void(const juce::String&)> handler;
    {
        const juce::ScopedLock sl(problemLock);
        if (problemHandler == nullptr)
        {
            pendingProblems.add(text);
            return;
        }
        handler = problemHandler;
    }
    // Called through a copy and outside the lock, so the handler may itself report or set another
    // handler.
    handler(text);
}

bool PresetStore::changeUserPresets(const std::function<void(UserTree&)>& change)
{
    const auto name = getServer();
    // Held until the function returns, so that reading, changing and writing are one step for the
    // other instances.
    const FileWriteLock fileLock(userFile, "presets");

    // What the other instances wrote since we read the file is kept: the change goes
    // onto the file's current content. An unreadable file gives way to our tree.
    bool unreadable = false;
    std::unique_ptr<juce::XmlElement> base;
    if (userFile.existsAsFile())
    {
        base = readFile(userFile, unreadable);
        if (unreadable)
        {
            keepUnreadable(userFile);
            base.reset();
        }
    }
    // Also the way for a file that is missing: our presets in memory are written out again. The
    // tree is copied so that user stays whole while change runs.
    if (base == nullptr)
        base = user.root != nullptr ? std::make_unique<juce::XmlElement>(*user.root)
                                    : std::make_unique<juce::XmlElement>("Top");

    auto tree = makeTree(std::move(base), name);
    UserTree parts { *tree.root, *tree.server, *tree.rackPresets, *tree.equipment };
    change(parts);
    // The old tree is freed only here, after change has run, so pointers into it must not be used
    // from now on.
    user = std::move(tree);
    ++userChanges;

    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    const bool written = userFile.getParentDirectory().createDirectory() && user.root->writeTo(userFile, format);
    if (! written)
    {
        juce::Logger::writeToLog(" preset store, could not write " + userFile.getFullPathName());
        report("Your presets could not be saved to " + userFile.getFullPathName()
               + ". They stay available until the plug-in closes.");
    }
    return written;
}

void PresetStore::setCurrentChainPreset(const juce::XmlElement* preset)
{
    currentChainPreset = preset != nullptr ? preset->getStringAttribute("name") : juce::String();
}

juce::XmlElement* PresetStore::findChainPreset(juce::XmlElement* parent, const juce::String& name)
{
    if (parent == nullptr)
        return nullptr;
    for (auto* child : parent->getChildIterator())
    {
        if (child->hasTagName("Preset") && child->getStringAttribute("name") == name)
            return child;
        if (child->getNumChildElements() > 0)
            if (auto* found = findChainPreset(child, name))
                return found;
    }
    return nullptr;
}

juce::XmlElement* PresetStore::getEquipElement(juce::XmlElement* parent, const juce::String& model)
{
    return parent != nullptr ? &namedChild(*parent, model, "Equip") : nullptr;
}

juce::StringArray PresetStore::getEquipPresets(juce::XmlElement* equipment, const juce::String& model)
{
    juce::StringArray names;
    if (auto* element = getEquipElement(equipment, model))
        for (auto* child : element->getChildIterator())
            names.add(child->getStringAttribute("name"));
    return names;
}

juce::XmlElement* PresetStore::findEquipPreset(juce::XmlElement* equipment, const juce::String& model,
                                               const juce::String& name)
{
    // For a model without an element, the lookup adds an empty "Equip" to the tree in memory and
    // then finds nothing in it.
    if (auto* element = getEquipElement(equipment, model))
        for (auto* child : element->getChildIterator())
            if (child->getStringAttribute("name") == name)
                return child;
    return nullptr;
}
