#pragma once
// PresetStore: the factory and the user presets.xml of the equipment rack, as two XML
// trees held in memory, and the name of the current chain preset.
//
//   Top / Server [name] / RackPresets / (Category [name])* / Preset [name]   chain presets
//   Top / Equipment / Equip [name = model] / Preset [name] / PARAM [id, name, value]
//
// The factory copy is only ever read. The user copy is always written whole (XML
// declaration, attribute lines wrapped at 60, CR LF), and every change goes through
// changeUserPresets: under a lock shared with the other instances and processes the
// file is read again, the change is applied to what is on disk and the result written,
// so two instances never undo each other's presets.
//
// Files that cannot be read: a missing or malformed file reads as an empty "Top"; a
// user file that exists but cannot be parsed is kept once as "presets.xml.bad" before
// it is replaced, and the user is told (see setProblemHandler). A failed write is
// reported the same way and by the result; the tree in memory keeps the change.
//
// Threads: setServer may run on any thread: it reads the files aside and hands the
// new trees over on the message thread, so a reader there never sees a tree being
// replaced. Everything else runs on the message thread; element pointers stay valid
// until the next setServer or changeUserPresets.
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

class PresetStore
{
public:
    // The user tree's parts that a change works on, found or created in the tree read
    // from disk.
    struct UserTree
    {
        juce::XmlElement& root;
        juce::XmlElement& server;
        juce::XmlElement& rackPresets;
        juce::XmlElement& equipment;
    };

    PresetStore(const juce::File& factoryFile, const juce::File& userFile);
    ~PresetStore();

    // Selects the server whose chain presets the trees show. An empty name keeps the
    // server and factory tree and re-reads the user file.
    void setServer(const juce::String& name);
    juce::String getServer() const;

    // Where texts for the user go (message thread; texts reported before it was set are
    // delivered at once).
    void setProblemHandler(std::function<void(const juce::String&)> handler);

    // The trees (message thread).
    juce::XmlElement* getFactoryRoot() noexcept { return factory.root.get(); }
    juce::XmlElement* getFactoryRackPresets() noexcept { return factory.rackPresets; }
    juce::XmlElement* getFactoryEquipment() noexcept { return factory.equipment; }
    juce::XmlElement* getUserRoot() noexcept { return user.root.get(); }
    juce::XmlElement* getUserRackPresets() noexcept { return user.rackPresets; }
    juce::XmlElement* getUserEquipment() noexcept { return user.equipment; }

    // Applies a change to the user presets and writes the file (see above). False when
    // the file could not be written (reported); the change is then kept in memory.
    bool changeUserPresets(const std::function<void(UserTree&)>& change);

    // The current chain preset: the element's "name", or empty for none.
    void setCurrentChainPreset(const juce::XmlElement* preset);
    juce::String getCurrentChainPreset() const { return currentChainPreset; }

    // The first "Preset" below parent, depth first in document order (through the
    // categories), whose "name" equals name exactly; a category of that name is passed.
    static juce::XmlElement* findChainPreset(juce::XmlElement* parent, const juce::String& name);
    // The child of parent whose "name" is the model; a new "Equip" child when none is.
    static juce::XmlElement* getEquipElement(juce::XmlElement* parent, const juce::String& model);
    // The "name" of every child of the model's element (created when missing).
    static juce::StringArray getEquipPresets(juce::XmlElement* equipment, const juce::String& model);
    // The model's first preset of that name, or null.
    static juce::XmlElement* findEquipPreset(juce::XmlElement* equipment, const juce::String& model,
                                             const juce::String& name);

    const juce::File& getFactoryFile() const noexcept { return factoryFile; }
    const juce::File& getUserFile() const noexcept { return userFile; }

private:
    struct Tree
    {
        std::unique_ptr<juce::XmlElement> root;
        juce::XmlElement* server = nullptr;
        juce::XmlElement* rackPresets = nullptr;
        juce::XmlElement* equipment = nullptr;
    };

    // Reads a presets file: an empty "Top" when missing or malformed; unreadable is set
    // for a file that exists with content that does not parse.
    static std::unique_ptr<juce::XmlElement> readFile(const juce::File& file, bool& unreadable);
    static Tree makeTree(std::unique_ptr<juce::XmlElement> root, const juce::String& serverName);
    void keepUnreadable(const juce::File& file);
    void report(const juce::String& text);
    void adopt(juce::String serverName, std::unique_ptr<Tree> newFactory, Tree newUser);

    const juce::File factoryFile, userFile;
    mutable juce::CriticalSection nameLock;
    juce::String serverName;            // nameLock
    Tree factory, user;                 // message thread
    juce::String currentChainPreset;    // message thread
    bool badFileKept = false;           // message thread, under the file lock
    // Counts the changes made to the user tree: a tree that setServer read on another
    // thread before a change is read again when it is handed over, so the change stays.
    std::atomic<juce::uint32> userChanges { 0 };

    juce::CriticalSection problemLock;
    std::function<void(const juce::String&)> problemHandler; // problemLock
    juce::StringArray pendingProblems;                       // problemLock

    std::shared_ptr<int> alive = std::make_shared<int>(0);

    JUCE_DECLARE_NON_COPYABLE(PresetStore)
};
