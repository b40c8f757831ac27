// The file manager's model of the server's tree: whole status merges (what listeners
// of the live nodes hear), property updates, the confirmation of uploads, the look-up
// of entries, clearing and the dispatch of messages.
#include "LogCapture.h"
#include "CFSMgr.h"
#include "TestEnv.h"
#include "FileLinkStub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

// Reaches the upload bookkeeping that the upload queue fills.
class CFSMgrTestAccess
{
public:
    // Hands out the manager's own map by reference, so what a test writes here is what the next
    // message works with. The accessors take no lock, which does for these tests because they send
    // every message from the test's own thread. Indexing with an unknown path inserts a blank
    // record, so presence is asked with count().
    static std::map<juce::String, CFSMgr::AwaitedUpload>& awaited(CFSMgr& m) { return m.awaitedUploads; }
    static int& uploadsTotal(CFSMgr& m) { return m.uploadsTotal; }
    static int& uploadsDone(CFSMgr& m) { return m.uploadsDone; }
    static int& downloadsTotal(CFSMgr& m) { return m.downloadsTotal; }
    static std::map<juce::String, CFSMgr::PeakChannels>& peaks(CFSMgr& m) { return m.peakCache; }
    static StorageInfo& storage(CFSMgr& m) { return m.storage; }
    static bool& storageFullReported(CFSMgr& m) { return m.storageFullReported; }
};

namespace
{
using Msg = ClientAudio::msg_base;
using A = CFSMgrTestAccess;

// The id and the payload are set separately, and nothing in the message ties them together. The
// manager goes by the id, which EnvelopeCarryingAnotherKindGivesAnEmptyMessage uses by changing
// the id alone.
std::shared_ptr<Msg> statusMessage(const juce::String& xml)
{
    auto m = std::make_shared<Msg>();
    m->set_id(Msg::AUDIO_FILE_STATUS);
    m->mutable_audio_file_status()->set_status(xml.toStdString());
    return m;
}

// The path starts below the root, with slashes between names, such as "d/f". The value travels as
// text whatever the property is; turning "12.9" into a number is left to the receiving side.
std::shared_ptr<Msg> propertyMessage(const juce::String& path, const juce::String& property,
                                     const juce::String& value)
{
    auto m = std::make_shared<Msg>();
    m->set_id(Msg::AUDIO_FILE_PROPERTY);
    auto* p = m->mutable_audio_file_property();
    p->set_file_name(path.toStdString());
    p->set_property(property.toStdString());
    p->set_value(value.toStdString());
    return m;
}

// Every change a listener of the live tree is told of, as short lines.
class ChangeLog : public juce::ValueTree::Listener
{
public:
    // JUCE makes the same call for a property that is set and for one that is removed. A removed
    // property reads as a void value with empty text, so a removal shows as nothing after the
    // equals sign, as in "prop A old=".
    void valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier& id) override
    {
        lines.add("prop " + label(node) + " " + id.toString() + "=" + node.getProperty(id).toString());
    }
    // A JUCE tree listener also hears of changes further down, so one listener on the root catches
    // an entry added inside a folder. The parent's label tells where it happened.
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree& child) override
    {
        lines.add("add " + label(parent) + " <- " + label(child));
    }
    // The child has already left its parent when this runs, so it is named by its own label and
    // not looked up through the parent.
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree& child, int) override
    {
        lines.add("remove " + label(parent) + " -> " + label(child));
    }
    // No expected list holds an "order" line, so a merge that moved live children about would fail
    // the comparisons.
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int, int) override
    {
        lines.add("order " + label(parent));
    }
    void valueTreeParentChanged(juce::ValueTree&) override {}

    // Entries go by name. A node whose name is absent or empty goes by its type, which is why the
    // top node reads "root" in the expected lines.
    static juce::String label(const juce::ValueTree& node)
    {
        const auto n = node.getProperty(FileEntryIds::name).toString();
        return n.isEmpty() ? node.getType().toString() : n;
    }

    juce::StringArray lines;
};

// The manager's broadcasts arrive through the message loop and not during handleMessage(), so a
// test has to run the loop before it reads the messages. A log that is local to a test dies before
// the fixture's manager and must be removed from it first.
class ActionLog : public juce::ActionListener
{
public:
    void actionListenerCallback(const juce::String& message) override { messages.add(message); }
    juce::StringArray messages;
};

using pwtest::LogCapture;

// The manager is built with references to the link, so the link is declared first. Members are
// destroyed in reverse order, which lets the manager go while the link still exists.
class FileTreeTest : public ::testing::Test
{
protected:
    // The body runs after both members are built, so the manager is created with the stub in its
    // initial state and finds it disconnected from the first message on.
    FileTreeTest() { link.setConnected(false); }

    // handleMessage() does its work before it returns, so tests look at the tree straight after
    // this call. Only the broadcast comes later.
    void status(const juce::String& xml) { mgr.handleMessage(statusMessage(xml)); }
    void property(const juce::String& path, const juce::String& name, const juce::String& value)
    {
        mgr.handleMessage(propertyMessage(path, name, value));
    }

    pwtest::FileLinkStub link;
    CFSMgr mgr { link, link };
};

// ----------------------------------------------------------------------------
TEST_F(FileTreeTest, FirstStatusInstallsTheDocumentAsTheTree)
{
    EXPECT_FALSE(mgr.getTree().isValid());

    // The document mixes what the conversion must keep with what it must drop: attributes out of
    // alphabetical order, an element type other than dir and file, loose text beside a child, and
    // numbers written in ways a strict parser would refuse.
    status("<root owner=\"me\">"
           "<dir name=\"Bounces\" z=\"1\" a=\"2\" base64:x=\"AAAA\">some text"
           "<file name=\"mix.wav\" size=\"12.9\" duration_ms=\" 42x\" samples=\"-3.7\" start_sample=\"abc\""
           " total_samples=\"1e30\" sample_rate=\"48000\" created_at=\"1700000000000\" bit_depth=\"24\"/>"
           "</dir>"
           "<dir name=\"Empty\"/>"
           "<odd name=\"other\"/>"
           "</root>");

    const auto tree = mgr.getTree();
    ASSERT_TRUE(tree.isValid());
    EXPECT_EQ(juce::String("root"), tree.getType().toString());
    EXPECT_EQ(juce::String("me"), tree["owner"].toString());
    ASSERT_EQ(3, tree.getNumChildren());
    EXPECT_EQ(juce::String("Bounces"), tree.getChild(0)["name"].toString());
    EXPECT_EQ(juce::String("Empty"), tree.getChild(1)["name"].toString());
    EXPECT_EQ(juce::String("odd"), tree.getChild(2).getType().toString());

    // Attributes keep their order and stay text, a base64-looking name included;
    // text content makes no node.
    const auto bounces = tree.getChild(0);
    ASSERT_EQ(4, bounces.getNumProperties());
    EXPECT_EQ(juce::String("name"), bounces.getPropertyName(0).toString());
    EXPECT_EQ(juce::String("z"), bounces.getPropertyName(1).toString());
    EXPECT_EQ(juce::String("a"), bounces.getPropertyName(2).toString());
    // JUCE gives a "base64:" prefix a meaning of its own when it turns XML attributes into
    // properties. Here the whole name has to survive, prefix included, with the value left as
    // text.
    EXPECT_EQ(juce::String("base64:x"), bounces.getPropertyName(3).toString());
    EXPECT_TRUE(bounces["base64:x"].isString());
    EXPECT_TRUE(bounces["z"].isString());
    ASSERT_EQ(1, bounces.getNumChildren());

    // The six integer properties become 64-bit integers however they read.
    const auto file = bounces.getChild(0);
    struct Case
    {
        const char* id;
        juce::int64 value;
    };
    // Reading stops at the first character that does not fit, and fractions are cut toward zero:
    // "12.9" gives 12, " 42x" gives 42 and "-3.7" gives -3. Text without a number gives 0, and
    // "1e30", far beyond 64 bits, ends at the largest value instead of wrapping.
    const Case cases[] = {
        { "size", 12 },          { "duration_ms", 42 },
        { "samples", -3 },       { "start_sample", 0 },
        { "total_samples", std::numeric_limits<juce::int64>::max() },
        { "sample_rate", 48000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        // The type needs its own check because a text value such as "48000" would convert to the
        // same number in the comparison below and hide a missing conversion.
        EXPECT_TRUE(file[c.id].isInt64());
        EXPECT_EQ(c.value, (juce::int64) file[c.id]);
    }
    EXPECT_TRUE(file["created_at"].isString());
    EXPECT_TRUE(file["bit_depth"].isString());
}

TEST_F(FileTreeTest, UnparsableOrEmptyStatus)
{
    ActionLog actions;
    mgr.addActionListener(&actions);

    // No tree yet: nothing changes, but the broadcast still goes out.
    status("<root><dir name=\"a\"");
    status("");
    EXPECT_FALSE(mgr.getTree().isValid());
    // Two statuses were handled, so two broadcasts are due, although neither of them parsed.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return actions.messages.size() == 2; }));
    EXPECT_EQ(juce::String("file tree updated"), actions.messages[0]);

    // A later parsing document installs the tree.
    status("<root top=\"1\"><dir name=\"a\"><file name=\"f\"/></dir></root>");
    auto live = mgr.getTree();
    ASSERT_TRUE(live.isValid());

    // With a live tree, an unparsable status empties the root in place.
    ChangeLog changes;
    // JUCE ties a listener to the ValueTree object it was added to, not to the node behind it. The
    // variable must therefore stay in scope for as long as changes are to be logged.
    live.addListener(&changes);
    status("not xml at all <");
    // Comparing two ValueTree objects asks whether they refer to the same node, not whether their
    // contents match. This proves that the root was emptied and not replaced.
    EXPECT_TRUE(mgr.getTree() == live);
    EXPECT_EQ(0, live.getNumProperties());
    EXPECT_EQ(0, live.getNumChildren());
    EXPECT_EQ(juce::StringArray({ "prop root top=", "remove root -> a" }), changes.lines);

    ASSERT_TRUE(pwtest::runLoopUntil([&] { return actions.messages.size() == 4; }));
    mgr.removeActionListener(&actions);
}

TEST_F(FileTreeTest, StatusBeyondTheCapsIsIgnoredWhole)
{
    LogCapture log;
    status("<root><file name=\"keep\"/></root>");

    // With two levels this gives root, d0, d1 and then the inner text. The closing tags are put in
    // front of one another to keep the nesting balanced. The quoted note holds a ">", so a depth
    // count that ended a tag at the first ">" would go wrong.
    auto nested = [](int levels, const juce::String& inner) {
        juce::String open, close;
        for (int i = 0; i < levels; ++i)
        {
            open << "<dir name=\"d" << i << "\" note='a>b'>";
            close = "</dir>" + close;
        }
        return "<root>" + open + inner + close + "</root>";
    };

    // The deepest tree allowed (the root counts as a level) still merges; comments and
    // CDATA do not count as elements.
    status(nested(CFSMgr::maxStatusDepth - 2, "<!-- <dir> <dir> --><file name=\"f\"/><![CDATA[<x><y>]]>"));
    // The first check shows that the deep document was merged, the second that the merge dropped
    // an entry the new document no longer lists. A document that was ignored would have left
    // "keep" in place.
    EXPECT_TRUE(mgr.getEntry("d0/d1").isValid());
    EXPECT_FALSE(mgr.getEntry("keep").isValid());

    // One level more, or one entry too many, and nothing changes.
    status(nested(CFSMgr::maxStatusDepth - 1, "<file name=\"f\"/>"));
    // The root, 63 folders and the file make 65 levels, one above the 64 that the message names.
    // The document before it had 62 folders and so came to exactly 64.
    EXPECT_TRUE(log.contains(" cfs mgr, file status ignored: deeper than 64 levels"));
    // The cap's worth of files plus the root makes 250001 elements. The document is flat and well
    // formed, so only the number of entries can be the reason to refuse it.
    std::string wide = "<root>";
    for (int i = 0; i < CFSMgr::maxStatusEntries; ++i)
        wide += "<file/>";
    status(juce::String(wide + "</root>"));
    EXPECT_TRUE(log.contains(" cfs mgr, file status ignored: more than 250000 entries"));
    EXPECT_TRUE(mgr.getEntry("d0/d1").isValid());

    // A deep nesting that would exhaust the parser's stack is refused unparsed.
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    status(juce::String(deep));
    // An unparsable status that got as far as the merge would have emptied the tree. The entry
    // still being there shows that this one was turned away earlier.
    EXPECT_TRUE(mgr.getEntry("d0/d1").isValid());
}

TEST_F(FileTreeTest, MergeKeepsLiveNodesAndTellsListenersOnlyRealChanges)
{
    status("<root>"
           "<dir name=\"A\" colour=\"red\" old=\"x\">"
           "<file name=\"one.wav\" size=\"10\" state=\"downloading\" progress=\"0.5\"/>"
           "<file name=\"two.wav\" size=\"20\"/>"
           "<file name=\"gone.wav\" size=\"30\"/>"
           "</dir>"
           "<file name=\"swap\" size=\"1\"/>"
           "<dir name=\"B\"/>"
           "</root>");

    // These variables are handles to the live nodes, not copies. After the second merge they tell
    // whether a node was kept or exchanged for one that looks the same.
    auto live = mgr.getTree();
    const auto a = live.getChild(0);
    const auto one = a.getChild(0);
    const auto swap = live.getChild(1);

    // The same document again: nobody hears anything.
    ChangeLog changes;
    live.addListener(&changes);
    // One text does differ: size is now "10.0" where it was "10". Both convert to the integer 10,
    // so the values must be compared after conversion, or listeners would hear of a change that is
    // none.
    status("<root>"
           "<dir name=\"A\" colour=\"red\" old=\"x\">"
           "<file name=\"one.wav\" size=\"10.0\" state=\"downloading\" progress=\"0.5\"/>"
           "<file name=\"two.wav\" size=\"20\"/>"
           "<file name=\"gone.wav\" size=\"30\"/>"
           "</dir>"
           "<file name=\"swap\" size=\"1\"/>"
           "<dir name=\"B\"/>"
           "</root>");
    EXPECT_TRUE(changes.lines.isEmpty()) << changes.lines.joinIntoString("\n");

    // The server renamed two.wav, dropped gone.wav, changed one property, dropped
    // another and the local transfer state, turned "swap" into a folder and added C.
    status("<root>"
           "<dir name=\"A\" colour=\"blue\" new=\"y\">"
           "<file name=\"one.wav\" size=\"10\"/>"
           "<file name=\"renamed.wav\" size=\"20\"/>"
           "</dir>"
           "<dir name=\"swap\"><file name=\"inner.wav\" size=\"5\"/></dir>"
           "<dir name=\"B\"/>"
           "<dir name=\"C\"/>"
           "</root>");

    // The lines also fix the order of work. A node first gets its new and changed properties, then
    // loses the old ones, then loses children from the last to the first, then its remaining
    // children are merged, and new children are added at the end. Children are matched by name, so
    // the rename of two.wav shows as a removal and an addition.
    EXPECT_EQ(juce::StringArray({
                  "prop A colour=blue",
                  "prop A new=y",
                  "prop A old=",
                  "remove A -> gone.wav",
                  "remove A -> two.wav",
                  "prop one.wav progress=",
                  "prop one.wav state=",
                  "add A <- renamed.wav",
                  "prop swap size=",
                  "add swap <- inner.wav",
                  "add root <- C",
              }),
              changes.lines);

    // Identity of every surviving node is kept; new children come last.
    EXPECT_TRUE(mgr.getTree() == live);
    EXPECT_TRUE(live.getChild(0) == a);
    EXPECT_TRUE(a.getChild(0) == one);
    EXPECT_EQ(juce::String("renamed.wav"), a.getChild(1)["name"].toString());
    EXPECT_TRUE(live.getChild(1) == swap);
    // The type of a JUCE tree node cannot change after it is made. Since entries are matched by
    // name alone, "swap" stays the same node, takes in the folder's child and keeps reading as a
    // file.
    EXPECT_EQ(juce::String("file"), swap.getType().toString()) << "a live node keeps its type";
    EXPECT_EQ(1, swap.getNumChildren());
    EXPECT_EQ(juce::String("C"), live.getChild(3)["name"].toString());
    EXPECT_FALSE(one.hasProperty(FileEntryIds::state));
    EXPECT_FALSE(one.hasProperty(FileEntryIds::progress));
    // The three are name, colour and new; "old" was removed because the second document does not
    // carry it.
    EXPECT_EQ(3, a.getNumProperties());
}

TEST_F(FileTreeTest, ServerStateSurvivesTheMerge)
{
    status("<root><file name=\"f\"/></root>");
    auto f = mgr.getEntry("f");
    // Sets the state directly on the live node, as a local transfer would. getEntry() returned a
    // handle into the tree, so no message is needed.
    f.setProperty(FileEntryIds::state, "downloading", nullptr);
    status("<root><file name=\"f\" state=\"downloading\"/></root>");
    EXPECT_EQ(juce::String("downloading"), mgr.getEntry("f")[FileEntryIds::state].toString());
    // Now the server lists the file without a state, and the merge removes it. A state set locally
    // lasts only until a status arrives that does not repeat it.
    status("<root><file name=\"f\"/></root>");
    EXPECT_FALSE(f.hasProperty(FileEntryIds::state));
}

// ----------------------------------------------------------------------------
TEST_F(FileTreeTest, PropertyMessagesStoreTheirKinds)
{
    ActionLog actions;
    mgr.addActionListener(&actions);
    status("<root><dir name=\"d\"><file name=\"f\" size=\"5\"/></dir></root>");
    auto f = mgr.getEntry("d/f");
    ChangeLog changes;
    f.addListener(&changes);

    struct Case
    {
        const char* property;
        const char* text;
        juce::var stored;
    };
    // The cases run in order on the same entry, each overwriting the last value of its property.
    // The checks after the loop rely on what remains: progress 0.13, state "uploading" and samples
    // -7. created_at stays text, so "0012" keeps its zeros.
    const Case cases[] = {
        { "size", "12.9", juce::var((juce::int64) 12) },
        { "size", "no digits", juce::var((juce::int64) 0) },
        { "sample_rate", "44100", juce::var((juce::int64) 44100) },
        { "samples", "-7.9", juce::var((juce::int64) -7) },
        { "progress", "0.456", juce::var(0.46) },
        { "progress", "1", juce::var(1.0) },
        { "progress", "0.125", juce::var(0.13) }, // a half rounds away from zero
        { "state", "uploading", juce::var("uploading") },
        { "created_at", "0012", juce::var("0012") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.property) + " " + c.text);
        property("d/f", c.property, c.text);
        const auto v = f[c.property];
        if (c.stored.isInt64())
        {
            EXPECT_TRUE(v.isInt64());
            EXPECT_EQ((juce::int64) c.stored, (juce::int64) v);
        }
        else if (c.stored.isDouble())
        {
            EXPECT_TRUE(v.isDouble());
            // The expected number is passed through float because the stored progress has only
            // that precision. As a float, 0.46 is about 0.460000008, which a strict double
            // comparison with 0.46 would reject.
            EXPECT_DOUBLE_EQ((double) (float) (double) c.stored, (double) v);
        }
        else
        {
            EXPECT_TRUE(v.isString());
            EXPECT_EQ(c.stored.toString(), v.toString());
        }
    }

    // Values equal to what is there are not news.
    changes.lines.clear();
    // Each value equals the stored one only after conversion: 0.13 rounds to itself, and "-7.2" is
    // cut to the -7 that "-7.9" left behind.
    property("d/f", "progress", "0.13");
    property("d/f", "state", "uploading");
    property("d/f", "samples", "-7.2");
    EXPECT_TRUE(changes.lines.isEmpty()) << changes.lines.joinIntoString("\n");

    // Unknown paths, and an empty property name, change nothing.
    property("d/missing", "state", "x");
    property("missing", "state", "x");
    property("d/f", "", "x");
    EXPECT_TRUE(changes.lines.isEmpty());

    // Property messages are not followed by the tree broadcast.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return actions.messages.size() == 1; }));
    // Waiting for one message would succeed even if more were on their way. The extra 50 ms give a
    // wrongly sent broadcast time to arrive before the count is checked.
    pwtest::runLoopFor(50);
    EXPECT_EQ(1, actions.messages.size());
    mgr.removeActionListener(&actions);
}

TEST_F(FileTreeTest, PropertyWithoutTreeChangesNothing)
{
    property("f", "state", "uploading");
    EXPECT_FALSE(mgr.getTree().isValid());
}

// ----------------------------------------------------------------------------
TEST_F(FileTreeTest, FindEntrySplitsPathsKeepingEmptyPieces)
{
    // The names are chosen for the look-up: two folders that differ only in case, a folder whose
    // name is present but empty, and one without a name attribute.
    status("<root><dir name=\"Bounces\"><file name=\"mix\"/></dir><dir name=\"bounces\"/>"
           "<dir name=\"Deep\"><dir name=\"\"><file name=\"x\"/></dir></dir>"
           "<dir><file name=\"nameless\"/></dir></root>");
    const auto root = mgr.getTree();

    struct Case
    {
        const char* path;
        const char* expected; // name of the node found; nullptr: none; "<root>": the root
    };
    // Every slash separates two pieces, even when one is empty. "Deep//x" becomes "Deep", "" and
    // "x" and goes through the folder with the empty name. "Bounces/" asks for an empty name
    // inside Bounces, where there is none, while "Deep/" finds one. An unnamed folder is not
    // looked through, so "nameless" is not found from the root.
    const Case cases[] = {
        { "", "<root>" },          { "Bounces", "Bounces" },     { "bounces", "bounces" },
        { "BOUNCES", nullptr },    { "Bounces/mix", "mix" },     { "Bounces/", nullptr },
        { "Deep//x", "x" },        { "Deep/", "" },              { "/Bounces", nullptr },
        { "Bounces/mix/", nullptr },
        { "Bounces/none", nullptr }, { "nameless", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const auto found = CFSMgr::findEntry(root, c.path);
        if (c.expected == nullptr)
            EXPECT_FALSE(found.isValid());
        else if (juce::String(c.expected) == "<root>")
            EXPECT_TRUE(found == root);
        else
        {
            ASSERT_TRUE(found.isValid());
            EXPECT_EQ(juce::String(c.expected), found["name"].toString());
            EXPECT_TRUE(mgr.getEntry(c.path) == found);
        }
    }
    EXPECT_FALSE(CFSMgr::findEntry({}, "Bounces").isValid());
}

// ----------------------------------------------------------------------------
class ReconcileTest : public FileTreeTest
{
protected:
    // Plants a record as if an upload had been queued. A null creation time means that the server
    // had no such entry then, which is kept apart from an entry that existed without a time.
    void await(const juce::String& path, const juce::String& lastState = {}, bool sent = false,
               const char* createdAtWhenQueued = nullptr)
    {
        CFSMgr::AwaitedUpload u;
        u.lastState = lastState;
        u.sent = sent;
        u.existedWhenQueued = createdAtWhenQueued != nullptr;
        u.createdAtWhenQueued = createdAtWhenQueued != nullptr ? createdAtWhenQueued : "";
        A::awaited(mgr)[path] = u;
    }
    // Uses count() because indexing the map would create the record it asks about.
    bool awaiting(const juce::String& path) { return A::awaited(mgr).count(path) > 0; }
};

TEST_F(ReconcileTest, UploadingThenIdleArrives)
{
    await("a.wav");
    // The total is one more than the number of planted records. The batch therefore stays open
    // when the record goes, and the done count can be read as 1 before any reset to 0.
    A::uploadsTotal(mgr) = 2;
    status("<root><file name=\"a.wav\" state=\"uploading\"/></root>");
    ASSERT_TRUE(awaiting("a.wav"));
    EXPECT_TRUE(A::awaited(mgr)["a.wav"].seenInTree);
    EXPECT_EQ(juce::String("uploading"), A::awaited(mgr)["a.wav"].lastState);

    // The state goes by a property message.
    property("a.wav", "state", "ready");
    EXPECT_FALSE(awaiting("a.wav"));
    EXPECT_EQ(1, A::uploadsDone(mgr));
    EXPECT_EQ(2, A::uploadsTotal(mgr));
}

TEST_F(ReconcileTest, ASentUploadArrivesWhenTheServerListsItAnew)
{
    // Only the server's own values decide: whatever the client's clock says, a file
    // counts once it is listed idle and new (absent before, or with another creation
    // time than when the upload was queued).
    struct Case
    {
        const char* name;
        bool sent;
        const char* createdAtWhenQueued; // null: the entry was not there
        const char* listed;              // attributes in the status
        bool arrived;
    };
    // A sent upload arrives when its entry is idle and new. For replaced.wav the time went from
    // 100 to 200, so it counts; for not-yet-replaced.wav it is still 100, so the old file is what
    // is being listed. not-sent.wav looks new as well, but nothing of it has left the client.
    const Case cases[] = {
        { "new.wav", true, nullptr, "created_at=\"1\"", true },
        { "new-untimed.wav", true, nullptr, "", true },
        { "replaced.wav", true, "100", "created_at=\"200\"", true },
        { "not-yet-replaced.wav", true, "100", "created_at=\"100\"", false },
        { "still-busy.wav", true, nullptr, "state=\"uploading\"", false },
        { "not-sent.wav", false, nullptr, "created_at=\"9\"", false },
    };
    juce::String xml = "<root>";
    for (const auto& c : cases)
    {
        await(c.name, {}, c.sent, c.createdAtWhenQueued);
        xml += "<file name=\"" + juce::String(c.name) + "\" " + c.listed + "/>";
    }
    // Three of the six records arrive. A total of 10 keeps the batch from completing, so the done
    // count is still 3 when it is checked.
    A::uploadsTotal(mgr) = 10;
    status(xml + "</root>");
    int done = 0;
    for (const auto& c : cases)
    {
        EXPECT_EQ(! c.arrived, awaiting(c.name)) << c.name;
        done += c.arrived ? 1 : 0;
    }
    EXPECT_EQ(done, A::uploadsDone(mgr));
}

TEST_F(ReconcileTest, VanishedAfterBeingSeenIsRejectedNeverSeenWaits)
{
    LogCapture log;
    await("seen.wav");
    await("never.wav");
    // This listing does not confirm seen.wav, which is neither sent nor known as uploading, but it
    // marks the record as seen. That mark is what makes the next absence a rejection.
    status("<root><file name=\"seen.wav\"/></root>");
    EXPECT_TRUE(awaiting("seen.wav"));

    status("<root/>");
    EXPECT_FALSE(awaiting("seen.wav"));
    EXPECT_TRUE(log.contains("upload removed by server (rejected): seen.wav"));
    // A rejected upload counts as done, because the batch counts endings and not successes.
    EXPECT_EQ(1, A::uploadsDone(mgr));

    // The unseen one waits through any number of statuses, and an unparsable one.
    status("<root><file name=\"other\"/></root>");
    status("<<<");
    EXPECT_TRUE(awaiting("never.wav"));
    mgr.clear();
    EXPECT_TRUE(A::awaited(mgr).empty());
}

TEST_F(ReconcileTest, BatchCountersResetWhenTheLastRecordGoes)
{
    status("<root/>");
    // The records start with "uploading" as their last state, so a listing without a state
    // completes them even though they are not marked as sent.
    for (auto p : { "1.wav", "2.wav", "3.wav" })
        await(p, "uploading");
    A::uploadsTotal(mgr) = 3;
    EXPECT_TRUE(mgr.hasQueuedUploads());

    status("<root><file name=\"1.wav\"/><file name=\"2.wav\"/><file name=\"3.wav\" state=\"uploading\"/></root>");
    EXPECT_EQ(2, A::uploadsDone(mgr));
    EXPECT_EQ(3, A::uploadsTotal(mgr));
    EXPECT_TRUE(mgr.hasQueuedUploads());

    // The third file goes idle, the done count would reach 3 of 3 and no record is left. Both
    // counters then go back to 0, so the next batch starts from nothing.
    status("<root><file name=\"1.wav\"/><file name=\"2.wav\"/><file name=\"3.wav\"/></root>");
    EXPECT_EQ(0, A::uploadsDone(mgr));
    EXPECT_EQ(0, A::uploadsTotal(mgr));
    EXPECT_FALSE(mgr.hasQueuedUploads());
    EXPECT_FALSE(mgr.hasTransfersNonBlocking());
}

// ----------------------------------------------------------------------------
TEST_F(FileTreeTest, TheBounceFlagFollowsEveryChangeOfTheTree)
{
    // The walk for a bouncing entry runs again only after the tree changed; each step
    // changes it in another way (the server's messages, edits through the tree from
    // other code, a replaced or cleared tree) and must be seen at the next look.
    const auto bounces = [&] { return mgr.getEntry("Bounces"); };
    // Looks the entry up afresh on each call, because later steps replace or clear the tree and a
    // stored handle would still point to the old nodes.
    const auto nested = [&] { return bounces().getChildWithProperty("name", "takes").getChild(0); };

    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool bouncing;
    };
    // The steps build on one another and cannot be reordered. The removal step, for example, takes
    // the last child of the folder because the step before it appended the bouncing entry there.
    const std::vector<Step> steps {
        { "a status with a finished bounce in a sub-folder",
          [&] { status("<root><dir name=\"Bounces\"><dir name=\"takes\"><file name=\"a\" state=\"done\"/></dir></dir></root>"); },
          false },
        { "the nested entry's state set to bouncing", [&] { nested().setProperty("state", "bouncing", nullptr); }, true },
        { "the server's property message ends it",
          [&] { property("Bounces/takes/a", "state", "done"); }, false },
        { "a bouncing entry added to the folder",
          [&] {
              juce::ValueTree entry(FileEntryIds::fileType);
              entry.setProperty("name", "b", nullptr);
              entry.setProperty("state", "bouncing", nullptr);
              bounces().appendChild(entry, nullptr);
          },
          true },
        { "that entry removed", [&] { bounces().removeChild(bounces().getNumChildren() - 1, nullptr); }, false },
        { "a whole new tree, bouncing",
          [&] { status("<root><dir name=\"Bounces\"><file name=\"c\" state=\"bouncing\"/></dir></root>"); }, true },
        { "the folder renamed: no longer the bounce folder",
          [&] { bounces().setProperty("name", "Old bounces", nullptr); }, false },
        { "the tree cleared", [&] { mgr.clear(); }, false },
        { "a tree assigned in place",
          [&] {
              // Assigns the member itself, with no message and no edit of an existing node. The
              // flag must notice the exchange of the tree as well as changes inside it.
              mgr.tree = juce::ValueTree::fromXml(
                  "<root><dir name=\"Bounces\"><file name=\"d\" state=\"bouncing\"/></dir></root>");
          },
          true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        // A look before the change, so that the flag is as of the walk.
        mgr.isBouncing();
        step.change();
        EXPECT_EQ(step.bouncing, mgr.isBouncing());
        EXPECT_EQ(step.bouncing, mgr.isBouncingNonBlocking());
    }
}

// ----------------------------------------------------------------------------
TEST_F(FileTreeTest, ClearForgetsTheConnectionAndKeepsTheWiring)
{
    ActionLog actions;
    mgr.addActionListener(&actions);
    int notices = 0;
    mgr.onStorageFull = [&](const juce::String&) { ++notices; };

    status("<root><dir name=\"Bounces\"><file name=\"b\" state=\"bouncing\"/></dir></root>");
    A::awaited(mgr)["x"] = {};
    A::uploadsTotal(mgr) = 2;
    A::downloadsTotal(mgr) = 1;
    A::peaks(mgr)["b"] = CFSMgr::PeakChannels(1, std::vector<PeakPair>(1, PeakPair { -1.0f, 1.0f }));
    mgr.bounceRequested = true;
    EXPECT_TRUE(mgr.isBouncing());
    mgr.nextTransferId = 7;
    mgr.writeFailureReported = true;
    // The values are validity, bytes used, the limit, the bounce limit and whether the limit is
    // enforced. With 20 bytes used of 10, the storage is over its limit and the callback fires
    // once.
    mgr.setStorageInfo({ true, 20, 10, 5, true });
    EXPECT_EQ(1, notices);

    auto old = mgr.getTree();
    mgr.clear();

    EXPECT_FALSE(mgr.getTree().isValid());
    EXPECT_FALSE(mgr.getEntry("Bounces").isValid());
    EXPECT_TRUE(A::awaited(mgr).empty());
    EXPECT_FALSE(mgr.hasQueuedUploads());
    EXPECT_FALSE(mgr.hasPendingDownloads());
    EXPECT_TRUE(mgr.getPeaks("b").empty());
    EXPECT_FALSE(mgr.bounceRequested);
    EXPECT_FALSE(mgr.bounceSeenRunning);
    EXPECT_FALSE(mgr.isBouncing());
    EXPECT_FALSE(mgr.isBouncingNonBlocking());
    EXPECT_FALSE(mgr.hasTransfersNonBlocking());
    EXPECT_EQ(0, mgr.nextTransferId);
    EXPECT_TRUE(mgr.writeFailureReported) << "belongs to the receive, not the connection";
    const auto s = mgr.getStorageInfo();
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(0, s.usedBytes);
    EXPECT_EQ(0, s.limitBytes);
    EXPECT_EQ(-1, s.bounceLimitBytes);
    EXPECT_FALSE(s.limitEnabled);
    // The mark that the user has been told must be cleared too, or the same figures set again at
    // the end of this test would give no second notice.
    EXPECT_FALSE(A::storageFullReported(mgr));

    // The old nodes live on for their holders and get no further change.
    EXPECT_EQ(1, old.getNumChildren());
    // A new document after clear() builds a new tree. If it were merged into the old root, the
    // handle held here would lose its "Bounces" folder.
    status("<root><dir name=\"Other\"/></root>");
    EXPECT_EQ(juce::String("Bounces"), old.getChild(0)["name"].toString());
    EXPECT_FALSE(mgr.getTree() == old);

    // Callback and listeners stay.
    mgr.setStorageInfo({ true, 20, 10, 5, true });
    EXPECT_EQ(2, notices);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return actions.messages.size() == 2; }));
    mgr.removeActionListener(&actions);
}

// ----------------------------------------------------------------------------
TEST_F(FileTreeTest, DispatchRefusesOtherMessagesAndReleasesTheLock)
{
    auto m = std::make_shared<Msg>();
    m->set_id(Msg::PING_REQ);
    try
    {
        mgr.handleMessage(m);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string("cfs mgr, unknown message: ") + std::to_string((int) Msg::PING_REQ), e.what());
    }

    std::atomic<bool> gotLock { false };
    // The try has to come from another thread. A JUCE critical section can be entered again by the
    // thread that holds it, so a try from here would succeed even if the exception had left it
    // locked.
    std::thread other([&] {
        if (mgr.getLock().tryEnter())
        {
            gotLock = true;
            mgr.getLock().exit();
        }
    });
    other.join();
    EXPECT_TRUE(gotLock);

    mgr.handleMessage(nullptr); // ignored
}

TEST_F(FileTreeTest, EnvelopeCarryingAnotherKindGivesAnEmptyMessage)
{
    status("<root><file name=\"f\"/></root>");
    auto live = mgr.getTree();

    // A property id carrying a status: the empty property message names the root
    // and no property, so nothing changes.
    auto m = statusMessage("<root/>");
    // Only the id changes; the payload is still a status. Reading a protobuf field that was never
    // set gives its default, so the file name and the property both come out empty.
    m->set_id(Msg::AUDIO_FILE_PROPERTY);
    mgr.handleMessage(m);
    EXPECT_EQ(1, live.getNumChildren());

    // A status id carrying a property: the empty status empties the tree.
    auto p = propertyMessage("f", "state", "x");
    p->set_id(Msg::AUDIO_FILE_STATUS);
    mgr.handleMessage(p);
    // The status text read from this message is empty, and with a live tree an empty status clears
    // the root in place. The handle taken earlier therefore shows the loss.
    EXPECT_EQ(0, live.getNumChildren());
}
} // namespace
