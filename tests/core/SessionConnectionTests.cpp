// The session's server link against the fake web shop and the fake audio server on
// loopback: log-in, handshake, refusals, loss, hostile servers, the message order
// after a grant, and the queries built on the account and the equipment records.
#include "MainProcessor.h"
#include "MessageUtils.h"
#include "Sender.h"
#include "TestEnv.h"
#include "UserSettings.h"
#include "WavPackTestStream.h"
#include "WebShopConfig.h"

#include "FakeAudioServer.h"
#include "LogCapture.h"
#include "ConnectedSession.h"
#include "FakeWebShop.h"
#include "ShopEnvironment.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace
{
// Drives a real processor and its session against in-process fakes and checks what the session
// reports, records and sends. A Rig starts the two fakes, points the session at them and stores
// the log-in details; a test then logs in, pushes server messages or calls session commands, and
// compares the outcome. The session works partly on other threads and its broadcasts arrive
// through the message loop, so results are polled for with a time limit instead of being asserted
// at once. For messages, roundTrip gives the order: once its marker is back, what was sent before
// it has been handled. Settings, grants and refusals meant for a handshake must be in place before
// the log-in starts.
constexpr const char* email = "player@example.com";
constexpr const char* password = "secret pass";
// An upper bound for waits on a condition, not a delay: a wait ends as soon as its condition
// holds, so the length is felt when something fails. It is generous because a loaded machine can
// hold back the session's threads for a while.
constexpr int longWaitMs = 20000;

using pwtest::ShopEnvironment;

// Keeps the texts of the session's action broadcasts for later questions. Nothing is removed
// between connections, so has() means "at some time since this Rig was built". After a second
// log-in it can no longer tell the new "server connected" from the first one.
struct Broadcasts : juce::ActionListener
{
    void actionListenerCallback(const juce::String& message) override
    {
        // The string array has no locking of its own, so the writer here and the reader in has()
        // share this mutex.
        const std::lock_guard<std::mutex> g(lock);
        messages.add(message);
    }
    bool has(const juce::String& m)
    {
        const std::lock_guard<std::mutex> g(lock);
        return messages.contains(m);
    }
    std::mutex lock;
    juce::StringArray messages;
};

// A port on which nothing listens.
int closedPort()
{
    // Binding to port 0 lets the system choose a free port. The number is read while the socket is
    // still open; returning destroys the socket and with it the listener, so a later dial to this
    // number finds nobody.
    juce::StreamingSocket s;
    s.createListener(0, "127.0.0.1");
    return s.getBoundPort();
}

// Builds one subscription entry of the shop's account reply. Level and device count travel inside
// the option texts rather than as fields of their own, so the wording matters. For example
// subscription("Pro", 1, true) gives "Subscription Level: Pro" and "Number Of Devices: 1 Dual
// Mono".
juce::var subscription(const juce::String& level, int devices, bool dualMono = false, int productId = 500)
{
    auto* o = new juce::DynamicObject();
    o->setProperty("name", level + " plan");
    o->setProperty("prod_id", productId);
    o->setProperty("var_id", 1);
    juce::Array<juce::var> options;
    options.add("Subscription Level: " + level);
    options.add("Number Of Devices: " + juce::String(devices) + (dualMono ? " Dual Mono" : ""));
    o->setProperty("options", options);
    // The var takes a counted reference to the object created above, so the raw pointer needs no
    // delete, and the entry lives as long as a reply still refers to it.
    return juce::var(o);
}

// One processor, a web shop and an audio server; the session dials the server by
// its manual address unless told otherwise.
class Rig
{
public:
    // The order of the steps matters. The servers come first because their ports are needed for
    // the shop's answers; the account and the environment come before the processor because its
    // session asks the shop for the server list as soon as it starts. The constructor does not log
    // in, which leaves the test room to change settings, grant or refusal first.
    explicit Rig(juce::Array<juce::var> subscriptions = {}, bool recentlyRegistered = false, double hostRate = 48000.0)
    {
        // EXPECT is used here because the ASSERT macros return from the enclosing function with a
        // value, which a constructor does not allow. A fake that fails to start is therefore
        // recorded and the test carries on.
        EXPECT_TRUE(shop.start());
        EXPECT_TRUE(server.start());
        shop.pointAtAudioServer("127.0.0.1", server.port());

        auto reply = pwtest::FakeWebShop::accountReply();
        reply.getDynamicObject()->setProperty("subscriptions", subscriptions);
        // The flag is sent as the words "yes" and "no", not as a boolean.
        reply.getDynamicObject()->setProperty("recently_registered", recentlyRegistered ? "yes" : "no");
        shop.addAccount(email, password, reply);
        env = std::make_unique<ShopEnvironment>(shop);

        processor = std::make_unique<MainProcessor>();
        // The host rate has to be known before the log-in: the test of the FLAC format passes
        // other rates through here and expects the grant to choose the format by them.
        processor->prepareToPlay(hostRate, 512);
        auto& settings = session().getUserSettings();
        settings.setValue("email", email);
        // The stored password is the shop's log-in form of it, not the plain text. A test that
        // wants the shop to refuse just overwrites this value with something else.
        settings.setValue("password", pwtest::FakeWebShop::loginForm(password));
        dialManually(server.port());
        // Listening starts last, so broadcasts made while the processor was being built are not in
        // the list.
        session().addActionListener(&broadcasts);
    }

    // Takes things down in the opposite direction. The members would otherwise go in reverse order
    // of declaration, the listener first, while the session could still call it; so it is removed
    // by hand. The processor goes next, with both servers still running, so the session ends its
    // link and its work against peers that exist.
    ~Rig()
    {
        session().removeActionListener(&broadcasts);
        processor.reset();
        server.stop();
        shop.stop();
    }

    Session& session() { return processor->getSession(); }

    // Makes the session use a fixed address instead of an entry of the shop's server list.
    // "setServerAddr" is the switch between the two: with "yes" the address and port below count,
    // and the test of the alternate route sets it back to "no". The settings are read at the
    // log-in, so a new port takes effect with the next one.
    void dialManually(int port)
    {
        auto& settings = session().getUserSettings();
        settings.setValue("setServerAddr", "yes");
        settings.setValue("serverAddr", "127.0.0.1");
        settings.setValue("serverPort", port);
    }

    // Starts a log-in and runs the message loop until the state is 2, the value these tests take
    // as connected; 0 is taken as not connected. It returns false on time-out. While an older link
    // is still up the state is already 2 and the wait can end before the new link exists, so tests
    // that log in over a live link wait for the second CONN_REQ instead.
    bool connect()
    {
        session().startLogIn();
        return pwtest::runLoopUntil([this] { return session().connectionState.load() == 2; }, longWaitMs);
    }

    // Text and state must hold in the same poll. A text alone could be seen on its way, while the
    // link behind it is still being closed.
    bool waitForStatus(const juce::String& status, int state)
    {
        return pwtest::runLoopUntil(
            [&] { return session().getStatusText() == status && session().connectionState.load() == state; },
            longWaitMs);
    }

    // A ValueTree is a handle on shared data, so edits through the returned value change the
    // processor's own state. The null argument means the change goes to no undo manager.
    juce::ValueTree rack() { return processor->getValueTreeState().state.getOrCreateChildWithName("rack", nullptr); }

    // Replaces the rack by the given left and right ids and closes it with an empty position. { {
    // 1, 1 }, { 3, 3 } } therefore gives three children, which is the count the tests compare
    // with.
    void setRack(std::initializer_list<std::pair<int, int>> positions)
    {
        auto r = rack();
        r.removeAllChildren(nullptr);
        for (const auto& p : positions)
        {
            juce::ValueTree position("position");
            position.setProperty("left", p.first, nullptr);
            position.setProperty("right", p.second, nullptr);
            r.appendChild(position, nullptr);
        }
        // 200 stands for "no device" on a side. The rack ends with a position that has it on both
        // sides, and the session leaves that position out when it describes the rack to the
        // server.
        juce::ValueTree empty("position");
        empty.setProperty("left", 200, nullptr);
        empty.setProperty("right", 200, nullptr);
        r.appendChild(empty, nullptr);
    }

    // The servers are declared before the environment and the processor, so they also outlive them
    // if the members are ever destroyed without the steps of the destructor.
    pwtest::FakeWebShop shop;
    pwtest::FakeAudioServer server;
    std::unique_ptr<ShopEnvironment> env;
    std::unique_ptr<MainProcessor> processor;
    Broadcasts broadcasts;
};

// An error message from the server becomes a notice in the session's queue, from which popNotice()
// hands the texts out one by one. That makes it usable as a marker as well as a real notice.
ClientAudio::msg_base errorMessage(const juce::String& text)
{
    ClientAudio::msg_base m;
    m.set_id(ClientAudio::msg_base::ERROR_MESSAGE);
    m.mutable_error_message()->set_error_message(text.toStdString());
    return m;
}

// Sends a notice behind earlier messages and waits until the session has queued it:
// everything sent before has been handled by then.
bool roundTrip(Rig& rig, const juce::String& marker)
{
    // The marker has to be a non-empty text that does not occur among the other notices of the
    // test: an empty text is how popNotice() says the queue is empty.
    if (!rig.server.send(errorMessage(marker)))
        return false;
    juce::String seen;
    return pwtest::runLoopUntil(
        [&] {
            // Takes notices out until the marker turns up or the queue is empty, then polls again.
            // Notices queued before the marker are thrown away on the way, so a test interested in
            // one must pop it before calling this. Notices behind the marker stay queued.
            for (auto t = rig.session().popNotice(); t.isNotEmpty(); t = rig.session().popNotice())
                if (t == marker)
                    return true;
            return false;
        },
        longWaitMs);
}
} // namespace

//==============================================================================
TEST(SessionHandshake, GrantBuildsRecordsAndSendsTheOpeningMessagesInOrder)
{
    // Follows one plain connection from the log-in to the last opening message, first through the
    // records the grant builds in the session and then through what the server received.
    Rig rig;
    ASSERT_TRUE(rig.connect());
    EXPECT_EQ(rig.session().getStatusText(), "Connected");
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.broadcasts.has("server connected"); }, longWaitMs));
    EXPECT_TRUE(rig.broadcasts.has("server equip list updated"));

    // Units listed by long name; the parameterless loop is no "Update Plugin" unit.
    const auto list = rig.session().getEquipList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->longName, "Analog Loop");
    EXPECT_EQ(list[1]->longName, "Bus Compressor");
    EXPECT_EQ(list[2]->longName, "Program Equaliser");
    EXPECT_FALSE(rig.session().findEquip(3)->updatePlugin);
    // An id without a unit gives a null pointer rather than an error, be it the empty side's 200,
    // a negative one or one the server did not list. Callers have to check for it.
    EXPECT_EQ(rig.session().findEquip(200), nullptr);
    EXPECT_EQ(rig.session().findEquip(-1), nullptr);
    EXPECT_EQ(rig.session().findEquip(77), nullptr);

    // The demo chain marks its first and last left devices.
    const auto chains = rig.session().getChainMap();
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_TRUE(rig.session().findEquip(1)->chainStart.load());
    EXPECT_TRUE(rig.session().findEquip(2)->chainEnd.load());

    using M = ClientAudio::msg_base;
    // SET_CODEC is the last of the opening messages checked below, so once it has arrived the copy
    // of the received list holds all the others too.
    ASSERT_TRUE(rig.server.waitFor(M::SET_CODEC, 1, longWaitMs));
    std::vector<int> ids;
    for (const auto& r : rig.server.received())
        ids.push_back(r.id());
    const std::vector<int> expected { M::CONN_REQ, M::PING_REQ, M::CONFIGURE, M::PLAYBACK_STATUS, M::CLIENT_INFO,
                                      M::SET_CODEC };
    // Looks for the expected ids as a subsequence, so other messages may lie between them. With
    // CONN_REQ, PING_REQ, PING_REQ, CONFIGURE the second ping is passed over because the next id
    // wanted is CONFIGURE. The index reaches 6 only if all six ids occur in this order.
    size_t at = 0;
    for (int id : ids)
        if (at < expected.size() && id == expected[at])
            ++at;
    EXPECT_EQ(at, expected.size()) << "opening messages out of order";

    const auto req = rig.server.received(M::CONN_REQ).front().message->conn_req();
    EXPECT_EQ(req.email(), email);
    // The audio server gets no password: the request proves the log-in with the user information
    // the shop returned, whose authorisation flag and credits are checked below.
    EXPECT_TRUE(req.password().empty());
    EXPECT_EQ(req.plugin_version(), 525069);
    EXPECT_EQ(req.protocol_version(), 913);
    EXPECT_EQ(req.plugin_name(), "Patchwell");
    EXPECT_TRUE(req.user_info().auth());
    EXPECT_DOUBLE_EQ(req.user_info().credits(), 42.5);
}

// The grant's pause and the loss's pause (only with units in the rack) go through the
// session's clock, for as long as they always took.
TEST(SessionHandshake, GrantAndLossPauseOnTheSessionsClock)
{
    // Notes the length of each pause and still takes it on the wall clock, so the session's timing
    // stays as it is in use while the test can read which pauses were asked for.
    struct RecordingClock : SessionClock
    {
        void pause(int ms) override
        {
            {
                // The inner scope gives the lock back before the real pause. Held across it, the
                // lock would make taken() wait on the test's thread for as long as the session
                // sleeps.
                const std::lock_guard<std::mutex> g(lock);
                pauses.push_back(ms);
            }
            SessionClock::wallClock().pause(ms);
        }
        std::vector<int> taken()
        {
            const std::lock_guard<std::mutex> g(lock);
            return pauses;
        }
        std::mutex lock;
        std::vector<int> pauses;
    };

    for (const bool withUnits : { false, true })
    {
        SCOPED_TRACE(withUnits ? "units in the rack" : "empty rack");
        RecordingClock clock; // outlives the rig's session
        Rig rig;
        rig.session().setClock(clock);
        ASSERT_TRUE(rig.connect());
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.broadcasts.has("server connected"); }, longWaitMs));
        // Both variants pause once for 10 ms at the grant, whatever the rack holds. Checking it
        // here, before the loss, shows that the second pause belongs to the loss.
        EXPECT_EQ(clock.taken(), std::vector<int>({ 10 }));

        if (withUnits)
            rig.setRack({ { 1, 1 } });
        else
            rig.rack().removeAllChildren(nullptr);
        ASSERT_TRUE(rig.server.dropConnection());
        // The emptied equipment map is the sign that the loss has been handled. The comparison
        // right after it relies on the pause being taken before the map is emptied; with another
        // order in the session the list could still be one entry short here.
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.session().getEquipMap().empty(); }, longWaitMs));
        EXPECT_EQ(clock.taken(), withUnits ? std::vector<int>({ 10, 100 }) : std::vector<int>({ 10 }));
    }
}

TEST(SessionHandshake, RefusalsShowTheirReasonAndCloseTheLink)
{
    // The text the server refuses with, the status line the user should see for it, and whether
    // the session should then ask for an update.
    struct Case
    {
        const char* info;
        const char* status;
        bool updateRequired;
    };
    const Case cases[] = {
        { "invalid plugin version", "Plugin update required - see website download page", true },
        { "invalid channel count", "Invalid number of audio channels", false },
        { "banned", "Account blocked, temporary or banned email address", false },
        { "blocked", "Account blocked", false },
        { "blocked ", "Not Connected", false }, // no exact match: "Connected" gives way to the loss text
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.info);
        Rig rig;
        rig.server.setRefusal(c.info);
        rig.session().startLogIn();
        EXPECT_TRUE(rig.server.waitFor(ClientAudio::msg_base::CONN_REQ, 1, longWaitMs));
        // State and text are checked together because the closing link brings its own status text.
        // The reason of the refusal must outlast that, otherwise the user would read a plain "Not
        // Connected" and learn nothing.
        EXPECT_TRUE(rig.waitForStatus(c.status, 0));
        EXPECT_TRUE(rig.server.waitForNoOpenConnections(longWaitMs));
        EXPECT_EQ(rig.session().isUpdateRequired(), c.updateRequired);
        // A refused link leaves no equipment behind, since the unit records are built from a grant
        // and none came.
        EXPECT_TRUE(rig.session().getEquipMap().empty());
    }
}

TEST(SessionHandshake, FailedLogInsAndUnreachableServersReportTheirText)
{
    {
        SCOPED_TRACE("wrong password");
        Rig rig;
        rig.session().getUserSettings().setValue("password", "wrong");
        rig.session().startLogIn();
        EXPECT_TRUE(rig.waitForStatus("Cannot connect to website, unauthorized access", 0));
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.broadcasts.has("connect failed"); }, longWaitMs));
        // The shop is asked before the audio server is dialled, so a refused password must not
        // lead to a connection at all.
        EXPECT_EQ(rig.server.connectionsAccepted(), 0);
    }
    {
        SCOPED_TRACE("nothing listens on the server port");
        Rig rig;
        // The shop accepts this log-in and the dial afterwards fails, so the text speaks of the
        // audio server and not of the website.
        rig.dialManually(closedPort());
        rig.session().startLogIn();
        EXPECT_TRUE(rig.waitForStatus("Audio server is currently unavailable", 0));
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.broadcasts.has("connect failed"); }, longWaitMs));
    }
    {
        SCOPED_TRACE("server list entry on the alternate route");
        Rig rig;
        auto& settings = rig.session().getUserSettings();
        settings.setValue("setServerAddr", "no");
        // The entry comes from the shop at start-up; both its routes lead to the fake server.
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return !settings.getServerList().empty(); }, longWaitMs));
        // These are set after the list has arrived, as the entry is chosen by its index in that
        // list. Both fakes stay as they are; what is tested is that the session finds the server
        // through the list and the other route.
        settings.setValue("server", 0);
        settings.setValue("route", 2);
        EXPECT_TRUE(rig.connect());
    }
}

TEST(SessionHandshake, OneLogInRunsAtATime)
{
    Rig rig;
    // Slows the shop's answer so that the first log-in is certain to be under way while the second
    // call is made. Without the delay the first could be over by then and the second would rightly
    // start.
    rig.shop.setDelay(pwtest::FakeWebShop::logInPath, 1500);
    EXPECT_TRUE(rig.session().startLogIn());
    ASSERT_TRUE(rig.shop.waitForRequests(2, longWaitMs)); // the server list, then the log-in
    EXPECT_TRUE(rig.session().isLogInRunning());
    // The second call is refused by its return value and queues nothing for later, which the
    // single shop request and the single server connection below confirm.
    EXPECT_FALSE(rig.session().startLogIn());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.session().connectionState.load() == 2; }, longWaitMs));
    EXPECT_EQ(rig.shop.requestsTo(pwtest::FakeWebShop::logInPath).size(), 1u);
    EXPECT_EQ(rig.server.connectionsAccepted(), 1);
    // State 2 can be reached while the log-in is still finishing, so its end is waited for
    // separately. Tests that log in twice make the same wait first, since a call made too early is
    // refused.
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return !rig.session().isLogInRunning(); }, longWaitMs));
}

TEST(SessionHandshake, LossAndUnknownIdsEndTheLink)
{
    // Each fault is a function on the fake server, so a dropped socket, an id the client does not
    // take, and bytes that are no proper frame all run through the same checks.
    struct Case
    {
        const char* name;
        std::function<bool(pwtest::FakeAudioServer&)> fault;
    };
    const Case cases[] = {
        { "server drops the link", [](pwtest::FakeAudioServer& s) { return s.dropConnection(); } },
        { "unknown id 72", [](pwtest::FakeAudioServer& s) { return s.sendUnknownId(72); } },
        { "client-only id STATUS_REQ", [](pwtest::FakeAudioServer& s) { return s.sendUnknownId(2); } },
        { "oversize frame", [](pwtest::FakeAudioServer& s) { return s.sendOversizeHeader(); } },
        { "garbage bytes", [](pwtest::FakeAudioServer& s) { return s.sendGarbage(4096); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.connect());
        ASSERT_TRUE(c.fault(rig.server));
        // Whatever ended the link, the user reads the same text. The checks after it show that the
        // units, the chains and the sender's connection are gone as well, so nothing of the old
        // server can be used by mistake.
        EXPECT_TRUE(rig.waitForStatus(Session::connectionLostText, 0));
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.broadcasts.has("server disconnected"); }, longWaitMs));
        EXPECT_TRUE(rig.session().getEquipMap().empty());
        EXPECT_TRUE(rig.session().getChainMap().empty());
        EXPECT_FALSE(rig.session().getSender()->isConnected());

        // A new log-in connects again.
        EXPECT_TRUE(rig.connect());
    }
}

// A link the user ends is simply down; one that goes away by itself says so, until the
// next connection.
TEST(SessionHandshake, OnlyALinkNobodyEndedReadsAsLost)
{
    // Three rounds on one session: ended by the user, dropped by the server, ended by the user
    // again. The last round shows that the "lost" text of the second does not stick once a new
    // connection has been made.
    Rig rig;
    ASSERT_TRUE(rig.connect());
    rig.session().endLink();
    EXPECT_TRUE(rig.waitForStatus("Not Connected", 0)) << rig.session().getStatusText();

    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.server.dropConnection());
    EXPECT_TRUE(rig.waitForStatus(Session::connectionLostText, 0)) << rig.session().getStatusText();

    ASSERT_TRUE(rig.connect());
    rig.session().endLink();
    EXPECT_TRUE(rig.waitForStatus("Not Connected", 0)) << rig.session().getStatusText();
}

// A payload that stops parsing part-way is handled with what was read before the fault.
TEST(SessionIncoming, PayloadsThatStopParsingAreHandledWithTheFieldsReadBefore)
{
    using M = ClientAudio::msg_base;
    Rig rig;
    ASSERT_TRUE(rig.connect());

    // A meter reading whose display text is not valid UTF-8: the parse ends at the text,
    // the reading before it still lands (the host is stopped: straight into the meter).
    M indicator;
    indicator.set_id(M::INDICATOR);
    indicator.mutable_indicator()->set_equip_id(1);
    indicator.mutable_indicator()->set_index(0);
    indicator.mutable_indicator()->set_value(0.5);
    indicator.mutable_indicator()->set_display(std::string("\xFF\xFE", 2));
    const auto bytes = indicator.SerializeAsString(); // written unchanged (protobuf complains)
    // Makes sure the library in use really refuses this text. If it accepted the message, the
    // check on the meter below would pass without having tested a broken parse.
    ASSERT_FALSE(M().ParseFromString(bytes));
    auto link = rig.server.latestConnection();
    ASSERT_NE(link, nullptr);
    // The bytes go out as a ready frame on the connection itself, because they no longer
    // correspond to a message that the library would parse and write again.
    ASSERT_TRUE(link->sendFrame(bytes.data(), bytes.size()));
    ASSERT_TRUE(roundTrip(rig, "after the broken text"));
    // A display text that cannot be read does not cost the link, in contrast to the junk frame
    // further down.
    EXPECT_EQ(rig.session().connectionState.load(), 2);
    EXPECT_DOUBLE_EQ(rig.session().findEquip(1)->getMeter(0), 0.5);

    // A well-framed payload whose first field does not parse reads as id 0: the
    // dispatch refuses it, the link ends as a lost connection, a new log-in connects.
    const unsigned char junk[] = { 0xFF, 0xFF, 0xFF };
    ASSERT_TRUE(link->sendFrame(junk, sizeof(junk)));
    EXPECT_TRUE(rig.waitForStatus(Session::connectionLostText, 0));
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.broadcasts.has("server disconnected"); }, longWaitMs));
    EXPECT_TRUE(rig.connect());
}

// A grant that lists more units and chains than any server has: the first ones are
// taken, and each chain keeps only the units its positions name (with a copy of the
// whole list in every chain, n units and n chains cost n * n entries, some gigabytes
// from a message of a few hundred kilobytes).
TEST(SessionIncoming, LongEquipmentListsAreCutAtTheirLimits)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());

    // Four more than the limit, so the cut falls inside the list. The ids run from 1000 upwards,
    // which makes the last unit kept 1000 + maxListedUnits - 1 and the first one cut 1000 +
    // maxListedUnits.
    const int count = maxListedUnits + 4;
    std::vector<ClientAudio::equip_info> units((size_t) count);
    std::vector<ClientAudio::chain_info> chains((size_t) maxListedChains + 4);
    for (int i = 0; i < count; ++i)
    {
        units[(size_t) i].set_equip_id(1000 + i);
        units[(size_t) i].set_long_name("Unit " + std::to_string(i));
    }
    // Chain i names the units 1000 + i and 1001 + i, so neighbouring chains overlap by one unit
    // and each should end up with two units at most, however long the unit list is.
    for (size_t i = 0; i < chains.size(); ++i)
    {
        chains[i].set_chain_id((int) i);
        auto* row = chains[i].add_rows();
        row->set_left(1000 + (int) i);
        row->set_right(1001 + (int) i);
    }
    // This is a second grant on a link that is already granted. The session takes it like the
    // first and replaces its records, so no new log-in is needed to feed it a list.
    ASSERT_TRUE(rig.server.send(pwtest::FakeAudioServer::makeGrant(units, chains, "Many")));
    ASSERT_TRUE(roundTrip(rig, "after the long list"));

    EXPECT_EQ(rig.session().getEquipList().size(), (size_t) maxListedUnits);
    EXPECT_NE(rig.session().findEquip(1000 + maxListedUnits - 1), nullptr);
    EXPECT_EQ(rig.session().findEquip(1000 + maxListedUnits), nullptr);
    const auto chainMap = rig.session().getChainMap();
    EXPECT_EQ(chainMap.size(), (size_t) maxListedChains);
    for (const auto& [id, chain] : chainMap)
    {
        ASSERT_LE(chain->getEquipment().size(), 2u) << "chain " << id;
        // Two units are sure only below this id. Chain maxListedUnits - 1 names the last unit kept
        // and the first one cut, so the upper bound above is all that can be asked of it.
        if (id < maxListedUnits - 1)
            EXPECT_EQ(chain->getEquipment().size(), 2u) << "chain " << id;
    }
}

TEST(SessionIncoming, OutOfRangeAndNonFiniteValuesAreDropped)
{
    // Sends everything in one burst and looks at the result once, after the marker. The order
    // inside the burst matters: the good reading 0.25 follows the bad ones, so any bad value that
    // got through later would show as a different meter value.
    Rig rig;
    ASSERT_TRUE(rig.connect());
    auto& server = rig.server;
    using M = ClientAudio::msg_base;

    EXPECT_TRUE(server.sendIndicator(1, 999, 0.5));
    EXPECT_TRUE(server.sendIndicator(1, -5, 0.5));
    EXPECT_TRUE(server.sendIndicator(1, 0, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(server.sendIndicator(1, 0, 0.25));
    EXPECT_TRUE(server.sendIndicator(2, 7, 1.99, "out of range"));
    // The last reading brings a text. The checks at the end expect the text to be taken and the
    // meter to keep the 0.25 from before.
    EXPECT_TRUE(server.sendIndicator(1, 0, 1.99, "Preset A"));

    ClientAudio::msg_audio_link_ind link;
    link.set_position(99);
    EXPECT_TRUE(server.sendAudioLinkInd(link));

    // Credits and cost that are not finite must not replace the old figures, which are still 0
    // here. The same message reports on unit 4242, which the grant did not list, so the status has
    // no record to go to and is passed over.
    M status;
    status.set_id(M::STATUS_RSP);
    status.mutable_status_rsp()->set_credits(std::numeric_limits<float>::infinity());
    status.mutable_status_rsp()->set_cost_per_hour(std::numeric_limits<float>::quiet_NaN());
    auto* unknown = status.mutable_status_rsp()->add_equip_status();
    unknown->set_equip_id(4242);
    EXPECT_TRUE(server.send(status));

    M audio;
    audio.set_id(M::AUDIO);
    // A channel far beyond those the session has. The audio must be dropped before it is used to
    // choose a receive queue.
    audio.mutable_audio()->set_channel(1000);
    audio.mutable_audio()->set_data(std::string(64, '\x7f'));
    EXPECT_TRUE(server.send(audio));

    // A payload whose one-of holds another kind is handled as an empty one.
    M mismatched;
    mismatched.set_id(M::CONFIGURE);
    mismatched.mutable_idle_status()->set_idle_secs(5);
    EXPECT_TRUE(server.send(mismatched));

    ASSERT_TRUE(roundTrip(rig, "after the hostile burst"));
    // Values out of range are ignored one by one and do not end the link. That is the difference
    // to unknown ids and broken frames, which do.
    EXPECT_EQ(rig.session().connectionState.load(), 2);
    EXPECT_EQ(rig.session().getCredits(), 0.0f);
    EXPECT_EQ(rig.session().getCostPerHour(), 0.0f);
    const auto unit = rig.session().findEquip(1);
    ASSERT_NE(unit, nullptr);
    EXPECT_DOUBLE_EQ(unit->getMeter(0), 0.25);
    EXPECT_EQ(unit->getDisplayTexts()[0], "Preset A");
}

TEST(SessionIncoming, ConfigureRebuildsTheReceivedRack)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    using M = ClientAudio::msg_base;

    // The rows are the left and right ids the server sends, the expected pairs are the positions
    // of the rack the session builds from them.
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> rows;
        std::vector<std::pair<int, int>> expected;
    };
    // Gives n copies of one row followed by the tail. It writes the long rack of the last case:
    // the rows sent have no tail, the expected positions end with the empty one.
    const auto rowsOf = [](int n, std::pair<int, int> row, std::vector<std::pair<int, int>> tail) {
        std::vector<std::pair<int, int>> out((size_t) n, row);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    // A row with one known unit keeps it on the left: { 90, 2 } becomes { 2, 200 } and { 1, 91 }
    // becomes { 1, 200 }. A row without a known unit disappears. The closing { 200, 200 } is added
    // when at least one position is left, so the first two cases end with no children at all.
    const Case cases[] = {
        { "no rows", {}, {} },
        { "unknown only", { { 90, 91 } }, {} },
        { "known pair", { { 1, 2 } }, { { 1, 2 }, { 200, 200 } } },
        { "left unknown", { { 90, 2 } }, { { 2, 200 }, { 200, 200 } } },
        { "right unknown", { { 1, 91 }, { 90, 91 } }, { { 1, 200 }, { 200, 200 } } },
        // More rows than any rack: the first ones are taken.
        { "too many rows", rowsOf(maxConfiguredRows + 50, { 1, 2 }, {}), rowsOf(maxConfiguredRows, { 1, 2 }, { { 200, 200 } }) },
    };
    // The cases share one link, so each of them also shows that a new CONFIGURE replaces the
    // received rack and does not add to it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        M m;
        m.set_id(M::CONFIGURE);
        for (const auto& r : c.rows)
        {
            auto* row = m.mutable_configure()->add_rows();
            row->set_left(r.first);
            row->set_right(r.second);
        }
        ASSERT_TRUE(rig.server.send(m));
        ASSERT_TRUE(roundTrip(rig, c.name));
        // Lets the message loop run a little longer before the rack is read, for work that is
        // still waiting there when the marker has been seen.
        pwtest::runLoopFor(50);
        const auto config = rig.session().getReceivedConfig();
        ASSERT_EQ(config.getNumChildren(), (int) c.expected.size());
        for (int i = 0; i < config.getNumChildren(); ++i)
        {
            EXPECT_EQ((int) config.getChild(i).getProperty("left"), c.expected[(size_t) i].first);
            EXPECT_EQ((int) config.getChild(i).getProperty("right"), c.expected[(size_t) i].second);
        }
    }
}

TEST(SessionIncoming, IdleStatusReleasesUnreservedPositions)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    auto& settings = rig.session().getUserSettings();
    settings.setValue("enableIdleTimeout", "yes");
    // Read from the settings and not written as a number, so the limits below stay exact whatever
    // time-out is chosen there.
    const int timeout = settings.idleTimeoutSeconds();

    // Unit 3 (a parameterless model, so its status is taken) is reserved, unit 1 is not.
    pwtest::FakeAudioServer::StatusReport report;
    for (int id : { 1, 2, 3 })
    {
        ClientAudio::equip_status s;
        s.set_equip_id(id);
        s.set_status(id == 3 ? ClientAudio::equip_status::RESERVED : ClientAudio::equip_status::AVAILABLE);
        report.units.push_back(s);
    }
    rig.server.setStatusReport(report);
    ASSERT_TRUE(rig.server.sendStatusNow());
    // The reservation must be known before the first idle report. Without it unit 3 would count as
    // unreserved and be released together with unit 1.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.session().isEquipReserved(3); }, longWaitMs));

    auto sendIdle = [&](int idleSecs) {
        ClientAudio::msg_base m;
        m.set_id(ClientAudio::msg_base::IDLE_STATUS);
        m.mutable_idle_status()->set_idle_secs(idleSecs);
        m.mutable_idle_status()->set_remaining_secs(900);
        return rig.server.send(m);
    };

    rig.setRack({ { 1, 1 }, { 3, 3 } });
    const int configuresBefore = rig.server.count(ClientAudio::msg_base::CONFIGURE);

    // One second below the limit nothing may happen. The rack still has its three children: units
    // 1 and 3 and the empty position.
    ASSERT_TRUE(sendIdle(timeout - 1));
    ASSERT_TRUE(roundTrip(rig, "one second short"));
    EXPECT_EQ(rig.rack().getNumChildren(), 3);

    ASSERT_TRUE(sendIdle(timeout));
    // At the limit exactly the release happens, so the comparison includes it. Unit 1 goes, unit 3
    // moves to the front, and with the empty position two children are left.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.rack().getNumChildren() == 2; }, longWaitMs));
    EXPECT_EQ((int) rig.rack().getChild(0).getProperty("left"), 3);
    // The server must learn of the smaller rack, as it would otherwise keep serving the released
    // unit. Counting from the number noted before keeps the CONFIGURE of the grant out of it.
    EXPECT_TRUE(rig.server.waitFor(ClientAudio::msg_base::CONFIGURE, configuresBefore + 1, longWaitMs));

    // A rack of reserved units only changes nothing and sends nothing.
    const int configuresAfter = rig.server.count(ClientAudio::msg_base::CONFIGURE);
    ASSERT_TRUE(sendIdle(timeout + 10));
    ASSERT_TRUE(roundTrip(rig, "reserved rack"));
    EXPECT_EQ(rig.rack().getNumChildren(), 2);
    EXPECT_EQ(rig.server.count(ClientAudio::msg_base::CONFIGURE), configuresAfter);

    // Countdowns follow the idle report.
    EXPECT_LE(rig.session().secondsUntilServerRemoval(), 900);
    // The countdown keeps running after the report of 900 s, so the value is checked as a range
    // that leaves the test up to 20 s.
    EXPECT_GE(rig.session().secondsUntilServerRemoval(), 880);
    // The last report was ten seconds past the limit, and the rest is held at 0 instead of going
    // negative.
    EXPECT_EQ(rig.session().secondsUntilIdleRemoval(), 0);
    settings.setValue("enableIdleTimeout", "no");
    // With the time-out switched off the method returns 86400 instead of a countdown. The same
    // value comes back for the server's removal while file traffic runs.
    EXPECT_EQ(rig.session().secondsUntilIdleRemoval(), 86400);
}

//==============================================================================
TEST(SessionQueries, CountdownText)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    rig.setRack({ { 1, 1 } });

    // Taken once for all cases, which give their times as distances from it. The extra half second
    // in values such as 599500 absorbs the time between this line and the check: 599.5 s left
    // still reads 09:59 until half a second has gone by.
    const auto nowMs = juce::Time::currentTimeMillis();
    struct Case
    {
        const char* name;
        juce::int64 startInMs, endInMs;
        const char* reserver;
        float credits, cost;
        juce::String expected;
    };
    // Another user's reservation is announced shortly before it starts: 599 s ahead it is, 650 s
    // ahead it is not. One's own is announced before it ends, so 125 s give 02:05. In the two
    // credit cases the reservation starts more than an hour ahead and says nothing, which leaves
    // the text to credits and cost alone.
    const Case cases[] = {
        { "another's reservation in 599 s", 599500, 4000000, "other@example.com", 100.0f, 1.0f,
          "Bus Compressor: upcoming reservation, device removal: 09:59" },
        { "another's reservation in 650 s", 650500, 4000000, "other@example.com", 100.0f, 1.0f, "" },
        { "own reservation ending in 125 s", -1000000, 125500, email, 100.0f, 1.0f,
          "Bus Compressor: reservation ending, remaining: 02:05" },
        { "no credits at a cost of 10", 4000000, 5000000, email, 0.0f, 10.0f, "Low credits, device removal: 00:00" },
        { "no cost", 4000000, 5000000, email, 0.0f, 0.0f, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        pwtest::FakeAudioServer::StatusReport report;
        report.credits = c.credits;
        report.costPerHour = c.cost;
        ClientAudio::equip_status s;
        s.set_equip_id(1);
        s.set_minutes_per_credit(1.0);
        auto* r = s.add_reservations();
        r->set_start_ms(nowMs + c.startInMs);
        r->set_end_ms(nowMs + c.endInMs);
        // The address decides whose reservation it is: compared with the account's own, it selects
        // between the warning about an upcoming one and the one about an ending one.
        r->set_email(c.reserver);
        r->set_reservation_id(7);
        report.units.push_back(s);
        rig.server.setStatusReport(report);
        ASSERT_TRUE(rig.server.sendStatusNow());
        ASSERT_TRUE(roundTrip(rig, c.name));
        EXPECT_EQ(rig.session().getCountdownText(), c.expected);
    }
}

namespace
{
// Makes a unit outside any server the way a connection would: first the fixed data of the grant,
// then a status report on top. The level, the weight and the time bank come with the report, so
// without updateStatus() the pricing would have nothing to go by.
std::shared_ptr<Equip> unit(int id, const juce::String& model, const juce::String& level, double weight,
                            double hourly, double quarter, int timeBank = 0)
{
    ClientAudio::equip_info info;
    info.set_equip_id(id);
    info.set_model(model.toStdString());
    info.set_prod_id(1000 + id);
    info.set_hourly_rate(hourly);
    info.set_quarter_rate(quarter);
    auto e = std::make_shared<Equip>(info, false);
    ClientAudio::equip_status s;
    s.set_equip_id(id);
    s.set_level(level.toStdString());
    s.set_slot_weight(weight);
    s.set_time_bank(timeBank);
    e->updateStatus(s);
    return e;
}

// Logs in without an audio server: the account record is all the queries need.
std::unique_ptr<Rig> accountOnly(juce::Array<juce::var> subscriptions)
{
    // The shop answers before the closed port is dialled, so the "unavailable" text shows that the
    // account record has arrived. The rig is handed out by pointer because it can be neither
    // copied nor moved, holding a mutex.
    auto rig = std::make_unique<Rig>(subscriptions);
    rig->dialManually(closedPort());
    rig->session().startLogIn();
    EXPECT_TRUE(rig->waitForStatus("Audio server is currently unavailable", 0));
    return rig;
}
} // namespace

TEST(SessionQueries, CreditRatesUseTheAccountsSlots)
{
    struct Case
    {
        const char* name;
        juce::Array<juce::var> subscriptions;
        std::vector<std::shared_ptr<Equip>> units;
        float rate;
        float chainRate;
    };
    // The rate is the hourly rate plus four quarters, for units without a slot. In the first case
    // the two heavier units take the two Pro slots and the third pays 10.0 + 4 * 1.0 = 14. The
    // empty level pays 5.0 + 4 * 1.0 = 9. Without slots the two units pay 9.0 + 1.0 = 10.
    const Case cases[] = {
        { "two Pro slots, three Pro units: the lightest pays",
          { subscription("Pro", 2) },
          { unit(1, "A", "Pro", 3.0, 1.0, 0.5), unit(2, "B", "Pro", 2.0, 2.0, 0.5), unit(3, "C", "Pro", 1.0, 10.0, 1.0) },
          14.0f, 0.0f },
        { "an Essential unit takes an Elite slot", { subscription("Elite", 1) }, { unit(1, "A", "Essential", 1.0, 5.0, 1.0) },
          0.0f, 0.0f },
        { "an empty level pays its rate but fits a slot in a chain", { subscription("Essential", 1) },
          { unit(1, "A", "", 1.0, 5.0, 1.0) }, 9.0f, 0.0f },
        { "a unit on its time bank is free", {}, { unit(1, "A", "Pro", 1.0, 5.0, 1.0, 600) }, 0.0f, 0.0f },
        { "no slots: every unit pays", {}, { unit(1, "A", "Pro", 1.0, 5.0, 1.0), unit(2, "B", "Elite", 1.0, 1.0, 0.0) },
          10.0f, 10.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto rig = accountOnly(c.subscriptions);
        EXPECT_FLOAT_EQ(rig->session().getCreditRate(c.units), c.rate);
        // The chain rate is compared for single units and for the case without slots, which is
        // found by the start of its name. The first case has several units and slots, so its chain
        // rate in the table is a filler that is not looked at; renaming the last case would drop
        // its check.
        if (c.units.size() == 1 || std::string(c.name).rfind("no slots", 0) == 0)
            EXPECT_FLOAT_EQ(rig->session().getChainCreditRate(c.units), c.chainRate);
    }
}

TEST(SessionQueries, ReservationPricing)
{
    // Start and end are in seconds, and the length is added to the start. A quarter is 900 s.
    const juce::int64 start = 1800000000;
    struct Case
    {
        const char* name;
        juce::Array<juce::var> subscriptions;
        std::vector<std::shared_ptr<Equip>> units;
        juce::int64 lengthSeconds;
        std::vector<std::pair<float, int>> expected; // credits, free seconds
    };
    // Quarters are counted when they are full: 1200 s hold one, so 4.0 + 1.5 = 5.5, while 840 s
    // hold none and cost the hourly 4.0. A time bank of 3600 s covers all of 1800 s, which come
    // back as free seconds. Two units of one model on a dual-mono slot are both free, though the
    // account has a single slot.
    const Case cases[] = {
        { "20 minutes count one quarter", {}, { unit(1, "A", "Pro", 1.0, 4.0, 1.5) }, 1200, { { 5.5f, 0 } } },
        { "14 minutes count none", {}, { unit(1, "A", "Pro", 1.0, 4.0, 1.5) }, 840, { { 4.0f, 0 } } },
        { "shorter than the time bank", {}, { unit(1, "A", "Pro", 1.0, 4.0, 1.5, 3600) }, 1800, { { 0.0f, 1800 } } },
        { "a slot covers the heavier unit", { subscription("Pro", 1) },
          { unit(1, "A", "Pro", 1.0, 4.0, 1.0), unit(2, "B", "Pro", 5.0, 4.0, 1.0) }, 900,
          { { 0.0f, 0 }, { 5.0f, 0 } } },
        { "a dual-mono pair shares one slot", { subscription("Pro", 1, true) },
          { unit(1, "EQ", "Pro", 1.0, 4.0, 1.0), unit(2, "EQ", "Pro", 1.0, 4.0, 1.0) }, 900,
          { { 0.0f, 0 }, { 0.0f, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto rig = accountOnly(c.subscriptions);
        const auto prices = rig->session().buildReservationRequest(c.units, start, start + c.lengthSeconds);
        // One price per unit is expected, and the prices are compared by their place. In the case
        // with a single slot the free entry comes first and the paying one, 4.0 + 1.0 for 900 s,
        // second.
        ASSERT_EQ(prices.size(), c.expected.size());
        for (size_t i = 0; i < prices.size(); ++i)
        {
            EXPECT_FLOAT_EQ(prices[i].credits, c.expected[i].first) << i;
            EXPECT_EQ(prices[i].freeSeconds, c.expected[i].second) << i;
            EXPECT_EQ(prices[i].start, start);
            EXPECT_EQ(prices[i].end, start + c.lengthSeconds);
        }
    }
}

// The gain strips read a position's link state: whole while audio is active, only the
// link's settings (levels, clips, peaks and powers zero) while nothing plays.
TEST(SessionQueries, LinkStateKeepsOnlyTheSettingsWhileNothingPlays)
{
    // No server is needed: the record is written straight into the table, as a message from the
    // server would do it. The processor has not been prepared or started, so audio counts as
    // stopped from the outset.
    MainProcessor processor;
    auto& session = processor.getSession();
    // level l/r, clip l/r, analog, peak l/r, power l/r, loudness valid, balance
    // available, balance state, balance l/r, balance id
    const double record[] = { 0.5, 0.6, 1, 1, 1, 0.7, 0.8, 0.01, 0.02, 1, 1, 2, 0.9, 1.1, 7 };
    session.getAudioLinks().apply(2, record);

    // The part that must be the same in both states, so one function checks it for the stopped
    // host and for the running bounce.
    const auto settingsKept = [](const AudioLinkState& s) {
        EXPECT_TRUE(s.analog_option);
        EXPECT_TRUE(s.loudness_valid);
        EXPECT_TRUE(s.balance_available);
        EXPECT_EQ(s.balance_state, 2);
        EXPECT_FLOAT_EQ(s.balance_left, 0.9f);
        EXPECT_FLOAT_EQ(s.balance_right, 1.1f);
        EXPECT_EQ(s.balance_id, 7);
    };

    {
        SCOPED_TRACE("host stopped, no bounce");
        const auto s = session.getLinkState(2);
        settingsKept(s);
        EXPECT_EQ(s.level_left, 0.0f);
        EXPECT_EQ(s.level_right, 0.0f);
        EXPECT_FALSE(s.clipLeft);
        EXPECT_FALSE(s.clipRight);
        EXPECT_EQ(s.peakLeft, 0.0f);
        EXPECT_EQ(s.power_right, 0.0f);
        EXPECT_EQ(s.peakLeftHistory[0], 0.0f);
    }
    // One index below the range, one inside it that has no record yet, and the first one behind
    // it. All three must give a default state and must not reach outside the table.
    for (const int unknown : { -1, 3, AudioLinkTable::numPositions })
    {
        SCOPED_TRACE(unknown);
        const auto s = session.getLinkState(unknown);
        EXPECT_EQ(s.balance_id, 0);
        EXPECT_FALSE(s.analog_option);
    }
    {
        SCOPED_TRACE("a bounce runs: audio is active");
        auto& files = *session.getCFSMgr();
        {
            // The file manager's flags are shared with its other users and are read and written
            // under its lock.
            const juce::ScopedLock sl(files.getLock());
            files.bounceSeenRunning = true;
        }
        ASSERT_TRUE(session.isAudioActive());
        const auto s = session.getLinkState(2);
        settingsKept(s);
        EXPECT_FLOAT_EQ(s.level_left, 0.5f);
        EXPECT_FLOAT_EQ(s.level_right, 0.6f);
        EXPECT_TRUE(s.clipLeft);
        EXPECT_FLOAT_EQ(s.peakRight, 0.8f);
        EXPECT_FLOAT_EQ(s.power_left, 0.01f);
        const juce::ScopedLock sl(files.getLock());
        // Set back before the processor goes, so that it is not taken down with a bounce that
        // seems to be running.
        files.bounceSeenRunning = false;
    }
}

// A changed channel layout is reported to the server, but only while connected and
// only to a host the framework can name; the test host is "Unknown", so the reports
// are checked in a copy of this program named like a known host (the child test).
TEST(SessionQueriesChild, DISABLED_ChannelMismatchUnderANamedHost)
{
    // Keeps the test from failing when someone runs the disabled tests directly: the variable is
    // set by the parent test for its child process, and without it the host's name would be the
    // wrong one.
    if (std::getenv("PW_TEST_NAMED_HOST") == nullptr)
        GTEST_SKIP() << "started by ChannelLayoutChangesAreReportedWhileConnected";
    using M = ClientAudio::msg_base;
    ASSERT_EQ(juce::String(juce::PluginHostType().getHostDescription()), "Ardour");
    Rig rig;
    ASSERT_TRUE(rig.connect());
    auto& session = rig.session();
    // The counts of the moment are read and not assumed, so the changes below are relative to what
    // the processor really has.
    const int inputs = session.numInputChannels.load(), outputs = session.numOutputChannels.load();

    session.checkChannelLayout(inputs, outputs); // unchanged: nothing
    session.checkChannelLayout(inputs + 2, outputs);
    // One change makes two messages, first the counts and then the host. Exactly two are required,
    // which also shows that the unchanged call before them sent nothing.
    ASSERT_TRUE(rig.server.waitFor(M::ERROR_MESSAGE, 2, longWaitMs));
    const auto reports = rig.server.received(M::ERROR_MESSAGE);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].message->error_message().error_message(),
              "ERROR, channel mismatch - new in: " + std::to_string(inputs + 2) + " old in: " + std::to_string(inputs)
                  + " new out: " + std::to_string(outputs) + " old out: " + std::to_string(outputs));
    EXPECT_EQ(reports[1].message->error_message().error_message(), "ERROR, DAW: Ardour");
    EXPECT_EQ(session.numInputChannels.load(), inputs + 2);

    // Not connected: nothing is sent, the counts are still kept.
    ASSERT_TRUE(rig.server.dropConnection());
    ASSERT_TRUE(rig.waitForStatus(Session::connectionLostText, 0));
    session.checkChannelLayout(6, 8);
    EXPECT_EQ(session.numInputChannels.load(), 6);
    EXPECT_EQ(session.numOutputChannels.load(), 8);
    // There is no event to wait for when nothing is to be sent, so the test gives a wrong report
    // 200 ms to arrive and then counts again.
    pwtest::runLoopFor(200);
    EXPECT_EQ(rig.server.count(M::ERROR_MESSAGE), 2);
}

TEST(SessionQueries, ChannelLayoutChangesAreReportedWhileConnected)
{
    {
        SCOPED_TRACE("an unknown host: counts kept, nothing reported");
        Rig rig;
        ASSERT_TRUE(rig.connect());
        rig.session().checkChannelLayout(4, 2);
        ASSERT_TRUE(roundTrip(rig, "after the layout change"));
        EXPECT_EQ(rig.session().numInputChannels.load(), 4);
        EXPECT_EQ(rig.server.count(ClientAudio::msg_base::ERROR_MESSAGE), 0);
    }

    // This program again, under a host's name (a second name of the same file).
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    const auto named = pwtest::scratchDir("named-host").getChildFile("ardour");
    // A file left by an earlier run would make the link fail, since link() does not replace an
    // existing name.
    named.deleteFile();
    // A hard link costs nothing but cannot cross file systems, so a real copy is the second
    // choice. The copy gets its execute permission explicitly.
    if (::link(self.getFullPathName().toRawUTF8(), named.getFullPathName().toRawUTF8()) != 0)
        ASSERT_TRUE(self.copyFileTo(named) && named.setExecutePermission(true));
    ::setenv("PW_TEST_NAMED_HOST", "1", 1);
    juce::ChildProcess child;
    ASSERT_TRUE(child.start(juce::StringArray { named.getFullPathName(),
                                                "--gtest_filter=SessionQueriesChild.DISABLED_ChannelMismatchUnderANamedHost",
                                                "--gtest_also_run_disabled_tests" }));
    // The output is read before the end is waited for. A child that writes more than the pipe
    // holds would otherwise wait for a reader while this process waits for it to finish.
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE(child.waitForProcessToFinish(120000));
    ::unsetenv("PW_TEST_NAMED_HOST");
    named.deleteFile();
    EXPECT_EQ(child.getExitCode(), 0u) << output;
    // The exit code alone is not enough: it is also 0 when the filter matches no test or the test
    // is skipped. The summary line proves that one test really ran and passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output;
}

TEST(SessionQueries, BalanceSignatureFollowsTheDevices)
{
    // Four positions, of which the first has no right device and the last is empty. Both functions
    // work on the tree alone, so no processor is needed.
    juce::ValueTree rack("rack");
    for (auto p : { std::pair<int, int> { 12, 200 }, { 7, 9 }, { 3, 3 }, { 200, 200 } })
    {
        juce::ValueTree position("position");
        position.setProperty("left", p.first, nullptr);
        position.setProperty("right", p.second, nullptr);
        rack.appendChild(position, nullptr);
    }
    // The range takes its start and leaves out its end: 0 to 2 covers the positions 0 and 1. A
    // negative start is cut to 0, so -3 to 1 gives the first position, and a range without
    // positions gives an empty text.
    EXPECT_EQ(makeBalanceSignature(rack, 0, 2), "12/200;7/9;");
    EXPECT_EQ(makeBalanceSignature(rack, -3, 1), "12/200;");
    EXPECT_EQ(makeBalanceSignature(rack, 2, 2), "");

    auto trimmed = rack.getChild(2);
    // A position that has no stored signature has no valid trim.
    EXPECT_FALSE(isBalanceTrimCurrent(rack, 2));
    trimmed.setProperty("balance_equip", "7/9;", nullptr); // measured against the position before
    EXPECT_TRUE(isBalanceTrimCurrent(rack, 2));
    // The tree child is a handle, so this changes the rack itself. The trim was measured against
    // position 1 alone, hence a new device at position 0 leaves it valid.
    rack.getChild(0).setProperty("left", 13, nullptr); // not covered
    EXPECT_TRUE(isBalanceTrimCurrent(rack, 2));
    // With "balance_pre" at 0 the trim covers the positions 0 and 1, and its signature has to name
    // both. From here on a change at position 0 makes it stale, as the last check shows.
    trimmed.setProperty("balance_pre", 0, nullptr);
    trimmed.setProperty("balance_equip", "13/200;7/9;", nullptr);
    EXPECT_TRUE(isBalanceTrimCurrent(rack, 2));
    rack.getChild(0).setProperty("right", 5, nullptr); // now covered
    EXPECT_FALSE(isBalanceTrimCurrent(rack, 2));
}

TEST(SessionDownloads, FolderNamesFromTheServerStayInsideTheDownloadFolder)
{
    const auto root = pwtest::scratchDir("download-root");
    struct Case
    {
        const char* serverPath;
        const char* expectedName; // nullptr: refused
    };
    // The local name is the last part of the server's path. Refused are names that mean a folder
    // itself or its parent, blank ones, and names with a backslash, a colon or a control
    // character, since these could point elsewhere or are no usable file name.
    const Case cases[] = {
        { "Mixes/Final", "Final" },
        { "Final", "Final" },
        { "Mixes/Final/", "Mixes/Final/" }, // nothing after the last "/": the whole path, which is refused
        { "Mixes/..", nullptr },
        { "..", nullptr },
        { ".", nullptr },
        { "", nullptr },
        { "Mixes/a\\..\\..\\x", nullptr },
        { "Mixes/C:evil", nullptr },
        { "Mixes/line\nbreak", nullptr },
        { "Mixes/tab\there", nullptr },
        { "Mixes/  ", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.serverPath);
        const auto folder = Session::localFolderForDownload(c.serverPath, root);
        // An expected name that still contains a slash stands for a refused path, just like a null
        // one. The refusal itself is an empty File, which callers must test for before they use
        // the folder.
        const bool refusedPath = c.expectedName == nullptr || juce::String(c.expectedName).containsChar('/');
        if (refusedPath)
            EXPECT_EQ(folder, juce::File());
        else
        {
            EXPECT_EQ(folder, root.getChildFile(c.expectedName));
            EXPECT_TRUE(folder.isAChildOf(root));
        }
    }
    // Without a download folder there is nothing to be inside of, so even a good name is refused.
    EXPECT_EQ(Session::localFolderForDownload("Mixes/Final", juce::File()), juce::File());
}

//==============================================================================
namespace
{
template <typename Pred>
bool waitForMessage(Rig& rig, int id, int count, Pred&& pred, std::shared_ptr<const ClientAudio::msg_base>& out)
{
    // Counts the messages with this id that also satisfy the predicate, over all that the server
    // holds, and hands out the one that brings the count to the number wanted. The number is a
    // total: to wait for a new message, the caller adds to the count taken before its command. On
    // time-out the output pointer keeps its old value, so the result has to be checked first.
    const bool ok = rig.server.waitFor(
        [&](const std::vector<pwtest::ReceivedMessage>& records) {
            int seen = 0;
            for (const auto& r : records)
                if (r.id() == id && pred(*r.message) && ++seen == count)
                {
                    out = r.message;
                    return true;
                }
            return false;
        },
        longWaitMs);
    return ok;
}
} // namespace

TEST(SessionCommands, CommandsCarryTheRackAndTheirArguments)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    auto& session = rig.session();
    using M = ClientAudio::msg_base;
    std::shared_ptr<const M> got;

    // The simplest command first: unit, index and value arrive as given, the value as a float.
    session.sendControlChange(1, 3, 0.25);
    ASSERT_TRUE(waitForMessage(rig, M::SET_CONTROL, 1, [](const M&) { return true; }, got));
    EXPECT_EQ(got->set_control().equip_id(), 1);
    EXPECT_EQ(got->set_control().index(), 3);
    EXPECT_FLOAT_EQ(got->set_control().value(), 0.25f);

    // Position 0 carries a trim measured across position -1 .. 0 (nothing before it),
    // position 1 one whose device has changed since.
    rig.setRack({ { 1, 1 }, { 3, 3 } });
    auto p0 = rig.rack().getChild(0);
    p0.setProperty("in", true, nullptr);
    p0.setProperty("mix", 0.75f, nullptr);
    // Gains are kept in decibels in the rack and sent as factors: 20 dB goes out as 10.0 and -20
    // dB as 0.1, which the checks below compare with a small tolerance.
    p0.setProperty("gain_left", 20.0f, nullptr);
    p0.setProperty("gain_right", -20.0f, nullptr);
    p0.setProperty("mid_side", 2, nullptr);
    p0.setProperty("analog", true, nullptr);
    p0.setProperty("balance_pre", 0, nullptr);
    p0.setProperty("balance_equip", "", nullptr);
    p0.setProperty("balance_left", 0.9f, nullptr);
    p0.setProperty("balance_right", 1.1f, nullptr);
    p0.setProperty("balance_id", 5, nullptr);
    auto p1 = rig.rack().getChild(1);
    p1.setProperty("in", false, nullptr);
    p1.setProperty("mix", 0.5f, nullptr);
    p1.setProperty("balance_equip", "2/2;", nullptr);
    p1.setProperty("balance_left", 0.8f, nullptr);

    session.sendAudioLink(0);
    session.sendAudioLink(1);
    ASSERT_TRUE(waitForMessage(rig, M::SET_AUDIO_LINK, 1, [](const M& m) { return m.set_audio_link().position() == 0; }, got));
    // A reference into the message that "got" holds, so the checks on it come before "got" is
    // given the next message.
    const auto& l0 = got->set_audio_link();
    EXPECT_FLOAT_EQ(l0.mix(), 0.75f);
    EXPECT_NEAR(l0.gain_left(), 10.0f, 1e-4);
    EXPECT_NEAR(l0.gain_right(), 0.1f, 1e-6);
    EXPECT_TRUE(l0.mid_side());
    EXPECT_TRUE(l0.analog());
    EXPECT_FALSE(l0.bypass());
    EXPECT_TRUE(l0.enabled());
    EXPECT_FLOAT_EQ(l0.balance_left(), 0.9f);
    EXPECT_FLOAT_EQ(l0.balance_right(), 1.1f);
    EXPECT_EQ(l0.balance_id(), 5);
    ASSERT_TRUE(waitForMessage(rig, M::SET_AUDIO_LINK, 1, [](const M& m) { return m.set_audio_link().position() == 1; }, got));
    EXPECT_FLOAT_EQ(got->set_audio_link().mix(), 0.0f);             // "in" is off
    EXPECT_FLOAT_EQ(got->set_audio_link().balance_left(), 0.0f);    // stale trim not sent
    EXPECT_FLOAT_EQ(got->set_audio_link().gain_left(), 1.0f);       // absent gain is 0 dB

    // CONFIGURE describes every position but the empty one and drops the stale trim.
    const int configures = rig.server.count(M::CONFIGURE);
    // Besides sending, this call tidies the rack: the outdated trim of position 1 is removed from
    // the state and its balance set to 0, while the valid trim of position 0 stays.
    session.sendConfigure();
    ASSERT_TRUE(waitForMessage(rig, M::CONFIGURE, configures + 1, [](const M&) { return true; }, got));
    ASSERT_EQ(got->configure().rows_size(), 2);
    EXPECT_EQ(got->configure().rows(0).left(), 1);
    EXPECT_TRUE(got->configure().rows(0).analog());
    EXPECT_EQ(got->configure().rows(1).right(), 3);
    EXPECT_FALSE(p1.hasProperty("balance_equip"));
    EXPECT_FLOAT_EQ((float) p1.getProperty("balance_left"), 0.0f);
    EXPECT_TRUE(p0.hasProperty("balance_equip"));

    // Bypass all writes every described position and sends its link.
    const int links = rig.server.count(M::SET_AUDIO_LINK);
    session.setBypassAll(true);
    EXPECT_TRUE((bool) p0.getProperty("bypass"));
    EXPECT_TRUE((bool) p1.getProperty("bypass"));
    EXPECT_FALSE(rig.rack().getChild(2).hasProperty("bypass"));
    // Two messages are expected because two positions hold units. The empty one gets neither the
    // property nor a message. The total is counted from before the call, as the links sent earlier
    // are still in the server's list.
    ASSERT_TRUE(waitForMessage(rig, M::SET_AUDIO_LINK, links + 2, [](const M&) { return true; }, got));
    EXPECT_TRUE(got->set_audio_link().bypass());

    session.sendReservations("me@example.com", "Europe/Berlin", { { 101, 10, 20, 2.5f, 0 }, { 102, 10, 20, 0.0f, 10 } });
    ASSERT_TRUE(waitForMessage(rig, M::CALENDAR_INFO, 1, [](const M&) { return true; }, got));
    ASSERT_EQ(got->calendar_info().reservations_size(), 2);
    EXPECT_EQ(got->calendar_info().reservations(1).calendar_id(), 102);
    EXPECT_EQ(got->calendar_info().reservations(1).free_secs(), 10);
    EXPECT_DOUBLE_EQ(got->calendar_info().reservations(0).cost(), 2.5);
    EXPECT_EQ(got->calendar_info().reservations(0).tz(), "Europe/Berlin");

    const unsigned char bytes[] = { 0xF0, 0x01, 0xF7 };
    // MIDI data is a run of bytes, not text, so it is compared with a string of given length and
    // must arrive unchanged.
    session.sendMidi(2, bytes, sizeof(bytes));
    ASSERT_TRUE(waitForMessage(rig, M::MIDI_CMD, 1, [](const M&) { return true; }, got));
    EXPECT_EQ(got->midi_cmd().data(), std::string("\xF0\x01\xF7", 3));
}

// Holds the thread that logs a line with the given text, other than the message thread,
// until released (at most 30 s): a "Session" thread the machine's load keeps from
// running at that point.
class HoldingLogger : public juce::Logger
{
public:
    explicit HoldingLogger(juce::String t) : text(std::move(t)), previous(juce::Logger::getCurrentLogger())
    {
        // Takes the place of the current logger, which JUCE does not own and which is therefore
        // kept and put back. Lines logged in between are not passed on to it.
        juce::Logger::setCurrentLogger(this);
    }
    ~HoldingLogger() override
    {
        // Releases first: a thread still waiting on the event would otherwise be left with an
        // object that is being destroyed.
        release();
        juce::Logger::setCurrentLogger(previous);
    }
    void release() { released.signal(); }
    std::atomic<bool> holding { false };

protected:
    void logMessage(const juce::String& message) override
    {
        // The message thread is let through because it is the one that calls release(). Held here,
        // it would block the test until the 30 s are over.
        if (! message.contains(text) || juce::MessageManager::getInstance()->isThisTheMessageThread())
            return;
        // Set before the wait, so a test that sees the flag knows that the thread has reached the
        // line and will stay there.
        holding = true;
        released.wait(30000);
    }

private:
    const juce::String text;
    juce::Logger* previous;
    // With manual reset the event stays signalled after the release, so later lines with the same
    // text pass without waiting.
    juce::WaitableEvent released { true };
};

// The CONFIGURE of the grant leaves no later than a rack change made right after it: a
// unit inserted while the "Session" thread is still on its way to send the grant's
// rack is the rack the server ends with.
TEST(SessionCommands, RackChangedRightAfterTheGrantIsTheServersLastConfigure)
{
    using M = ClientAudio::msg_base;
    Rig rig;
    rig.setRack({ { 90, 90 } }); // a unit this server does not offer: the grant's CONFIGURE drops it
    // Created after the rig, because the processor installs a logger of its own that would replace
    // this one. Being destroyed first, it also puts that logger back while the processor still
    // exists.
    HoldingLogger hold("dropped, unknown device: 90/90");
    rig.session().startLogIn();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.session().connectionState.load() == 2 && hold.holding.load(); },
                                     longWaitMs))
        << "the \"Session\" thread builds the grant's CONFIGURE";

    // The message thread changes the rack and sends it (as the EQUIPMENT tab does).
    rig.setRack({ { 3, 3 } });
    // The other thread is stopped in the middle of its own CONFIGURE at this point. The new rack
    // has to go out all the same and reach the server with its single row.
    rig.session().sendConfigure();
    ASSERT_TRUE(rig.server.waitFor(
        [](const std::vector<pwtest::ReceivedMessage>& all) {
            return std::any_of(all.begin(), all.end(), [](const auto& r) {
                return r.id() == M::CONFIGURE && r.message->configure().rows_size() == 1;
            });
        },
        longWaitMs));
    // Now the held thread goes on with the rack it read before the change, which gave no rows. If
    // it sent that one, the server would end with an empty rack, and the last CONFIGURE checked
    // below would have no row.
    hold.release();

    // PLAYBACK_STATUS follows the grant's CONFIGURE.
    ASSERT_TRUE(rig.server.waitFor(M::PLAYBACK_STATUS, 1, longWaitMs));
    const auto configures = rig.server.received(M::CONFIGURE);
    ASSERT_FALSE(configures.empty());
    ASSERT_EQ(configures.back().message->configure().rows_size(), 1) << "a stale rack overtook the change";
    EXPECT_EQ(configures.back().message->configure().rows(0).left(), 3);
    EXPECT_EQ(rig.server.configuredRack(), (std::vector<std::pair<int, int>> { { 3, 3 } }));
}

// The envelopes as they leave a connected session, byte for byte, against bytes
// worked out by hand from the schema: the id-alone types carry no member at all, an
// empty member is still written, and a command's fields go out in field order.
TEST(SessionCommands, EnvelopesLeaveTheSessionAsTheGoldenBytes)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    auto& session = rig.session();
    using M = ClientAudio::msg_base;

    // The grant's burst of PING_REQ: the id alone, the frame's whole payload is 08 0E.
    ASSERT_TRUE(rig.server.waitFor(M::PING_REQ, 10, longWaitMs));
    for (const auto& r : rig.server.received(M::PING_REQ))
        EXPECT_EQ(r.payloadHex(), "08 0E");
    // CONN_REQ (id 0) has no field 1: it starts with its member's tag.
    EXPECT_TRUE(rig.server.received(M::CONN_REQ).front().payloadHex().startsWith("12 "));

    // One row per command: the id to wait for, the call to make and the payload expected for it.
    // The callables capture the session, so the values sent stand next to the bytes they should
    // give.
    struct Case
    {
        const char* what;
        int id;
        std::function<void()> send;
        const char* expected;
    };
    const unsigned char midi[] = { 0xF0, 0xF7 };
    const Case cases[] = {
        { "STOP_PLAYBACK, id alone", M::STOP_PLAYBACK, [&] { session.sendStopPlayback(); }, "08 3E" },
        { "CANCEL_BOUNCE, id alone", M::CANCEL_BOUNCE, [&] { session.sendCancelBounce(); }, "08 41" },
        { "PLAYBACK_STATUS stopped: the empty member is written", M::PLAYBACK_STATUS,
          [&] { session.sendPlaybackStatus(false); }, "08 31 9A 03 00" },
        { "PLAYBACK_STATUS playing", M::PLAYBACK_STATUS, [&] { session.sendPlaybackStatus(true); },
          "08 31 9A 03 02 08 01" },
        { "START_BOUNCE 48000/24/stereo/no tail/WAV", M::START_BOUNCE,
          [&] { session.sendStartBounce(48000, 24, 2, 0, 1); }, "08 40 92 04 0A 08 80 F7 02 10 18 18 02 28 01" },
        { "START_FILE_SET_BOUNCE of \"Set A\", 44100/16/mono/2 s/AIF", M::START_FILE_SET_BOUNCE,
          [&] { session.sendStartFileSetBounce("Set A", 44100, 16, 1, 2, 2); },
          "08 43 AA 04 13 0A 05 53 65 74 20 41 10 C4 D8 02 18 10 20 01 28 02 30 02" },
        { "BALANCE_CMD START: position 1 after 0, request 3", M::BALANCE_CMD,
          [&] { session.sendBalanceCommand(1, 0, true, 3); }, "08 47 CA 04 04 08 01 20 03" },
        { "BALANCE_CMD CANCEL: position 2 after 1, request 4", M::BALANCE_CMD,
          [&] { session.sendBalanceCommand(2, 1, false, 4); }, "08 47 CA 04 08 08 02 10 01 18 01 20 04" },
        { "RESERVATION_CANCEL", M::RESERVATION_CANCEL, [&] { session.sendReservationCancel(5, 300, 3600, 7200, "x"); },
          "08 30 92 03 0E 08 05 10 AC 02 18 90 1C 20 A0 38 2A 01 78" },
        { "SET_CONTROL 0.1", M::SET_CONTROL, [&] { session.sendControlChange(3, 1, 0.1); },
          "08 07 4A 09 08 03 10 01 1D CD CC CC 3D" },
        { "ERROR_MESSAGE", M::ERROR_MESSAGE, [&] { session.sendErrorMessage("x"); }, "08 0C 72 03 0A 01 78" },
        { "MIDI_CMD: channel and value_3 zero, the bytes unchanged", M::MIDI_CMD,
          [&] { session.sendMidi(2, midi, sizeof(midi)); }, "08 16 C2 01 06 08 02 22 02 F0 F7" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The number of messages with this id before the call is also the zero-based index of the
        // new one in the server's list. Some ids, such as PLAYBACK_STATUS, have been sent by the
        // opening already, so index 0 would be the wrong message.
        const int before = rig.server.count(c.id);
        c.send();
        ASSERT_TRUE(rig.server.waitFor(c.id, before + 1, longWaitMs));
        const auto got = rig.server.received(c.id);
        // The payload is compared as text in hexadecimal, so a changed field number, type or order
        // in the schema shows up here even if both ends would still understand each other.
        EXPECT_EQ(got[(size_t) before].payloadHex(), c.expected);
        EXPECT_TRUE(got[(size_t) before].parsed);
    }
}

// What the bounce and balance commands change besides sending.
TEST(SessionCommands, BounceRequestsMarkTheFileSystemAndBalanceCommandsCountAsActivity)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    auto& session = rig.session();
    auto& files = *session.getCFSMgr();
    // Reads the flag under the file manager's lock, as the session sets and clears it from its own
    // calls and from server messages.
    const auto requested = [&files] {
        const juce::ScopedLock sl(files.getLock());
        return files.bounceRequested;
    };
    using M = ClientAudio::msg_base;

    struct Case
    {
        const char* what;
        std::function<void()> send;
        bool marksBouncing;
    };
    const Case cases[] = {
        { "START_BOUNCE", [&] { session.sendStartBounce(48000, 24, 2, 0, 1); }, true },
        { "START_FILE_SET_BOUNCE", [&] { session.sendStartFileSetBounce("Set A", 48000, 24, 2, 0, 1); }, true },
        { "CANCEL_BOUNCE", [&] { session.sendCancelBounce(); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The bounce completion clears the request again.
        M complete;
        complete.set_id(M::COMPLETE_BOUNCE);
        // The file manager must be back in the same state before each command. Without this the
        // request left by the first bounce would still be set, and the check on the cancel would
        // fail through no fault of the cancel.
        ASSERT_TRUE(rig.server.send(complete));
        ASSERT_TRUE(roundTrip(rig, juce::String("cleared before ") + c.what));
        ASSERT_FALSE(requested());
        c.send();
        EXPECT_EQ(requested(), c.marksBouncing);
    }

    // After an idle report the server's idle count restarts with every balance command,
    // control change and MIDI message; a reservation cancel leaves it alone. The time-out
    // is this test's own (1800 s), well above the 600 s reported, whatever the folder's
    // user.xml holds.
    session.getUserSettings().setValue("enableIdleTimeout", "yes");
    session.getUserSettings().setValue("userTimeout", "6");
    const unsigned char midi[] = { 0xF0, 0x01, 0xF7 };
    struct Activity
    {
        const char* what;
        std::function<void()> send;
        bool counts;
    };
    const Activity activities[] = {
        { "reservation cancel", [&] { session.sendReservationCancel(5, 300, 3600, 7200, "x"); }, false },
        { "balance command", [&] { session.sendBalanceCommand(0, 0, true, 1); }, true },
        { "control change", [&] { session.sendControlChange(1, 0, 0.5); }, true },
        { "MIDI", [&] { EXPECT_TRUE(session.sendMidi(2, midi, sizeof(midi))); }, true },
    };
    const int timeout = session.getUserSettings().idleTimeoutSeconds();
    // Guards the numbers below: the activity check needs a time-out well above the 600 s reported,
    // and the setting chosen above is expected to give 1800 s.
    ASSERT_EQ(timeout, 1800);
    for (const auto& a : activities)
    {
        SCOPED_TRACE(a.what);
        M idle;
        idle.set_id(M::IDLE_STATUS);
        idle.mutable_idle_status()->set_idle_secs(600);
        idle.mutable_idle_status()->set_remaining_secs(3000);
        ASSERT_TRUE(rig.server.send(idle));
        ASSERT_TRUE(roundTrip(rig, juce::String("idle reported before ") + a.what));
        // After 600 idle seconds at most 1800 - 600 = 1200 s are left. A command that counts as
        // activity restarts the count, so the rest jumps above 1200, close to 1800. One that does
        // not leaves it at 1200 or below.
        ASSERT_LE(session.secondsUntilIdleRemoval(), timeout - 600);
        a.send();
        if (a.counts)
            EXPECT_GT(session.secondsUntilIdleRemoval(), timeout - 600);
        else
            EXPECT_LE(session.secondsUntilIdleRemoval(), timeout - 600);
    }
}

// A panel's timer sending MIDI while the send queue is full: the message is refused
// and the refusal logged; nothing is thrown through the timer. Control changes and
// whole messages are refused alike.
TEST(SessionCommands, SendsIntoAFullQueueAreRefusedAndLoggedNotThrown)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    auto& session = rig.session();
    auto sender = session.getSender();
    ASSERT_NE(sender, nullptr);

    // The server stops reading: once the socket buffers are full the writer waits, and
    // the queue fills up to its limit (the same message, queued over and over).
    rig.server.setStallReading(true);
    // One message object is shared by all the queue entries, so thousands of them cost little
    // memory although each fills 16 KB on the wire.
    auto filler = std::make_shared<ClientAudio::msg_base>();
    filler->set_id(ClientAudio::msg_base::ERROR_MESSAGE);
    filler->mutable_error_message()->set_error_message(std::string(16384, 'x'));
    bool full = false;
    // The loop goes well past the queue's limit because the first messages still drain into the
    // socket buffers. It is bounded, so a queue that does not fill ends the test with a clear
    // message and not with a hang.
    for (int i = 0; i < 4 * Sender::queueLimit && ! full; ++i)
        full = ! sender->send(filler);
    ASSERT_TRUE(full) << "the queue never filled";
    // A full queue is no loss of the link. The refusals below must come from the queue and not
    // from a closed connection.
    ASSERT_EQ(session.connectionState.load(), 2);

    // Capturing starts after the filling, so a line logged for the filler's own refusal is not
    // counted with those of the commands.
    pwtest::LogCapture log;
    // Sends from a timer callback, as a panel does. An exception thrown there would travel through
    // the message loop, which is why the whole wait is wrapped in a check for exceptions.
    struct MidiTimer : juce::Timer
    {
        explicit MidiTimer(Session& s) : session(s) {}
        void timerCallback() override
        {
            // Stops first, so the message is sent once and the captured log is not filled by
            // repeats.
            stopTimer();
            const unsigned char bytes[] = { 0xF0, 0x7E, 0x00, 0xF7 };
            result = session.sendMidi(4, bytes, sizeof(bytes)) ? 1 : 0;
        }
        Session& session;
        // -1 means that the callback has not run yet, 0 that the message was refused and 1 that it
        // was accepted. The wait below ends with either of the last two.
        std::atomic<int> result { -1 };
    } timer(session);
    timer.startTimer(1);
    EXPECT_NO_THROW(EXPECT_TRUE(pwtest::runLoopUntil([&] { return timer.result.load() >= 0; }, longWaitMs)));
    EXPECT_EQ(timer.result.load(), 0) << "refused";
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const juce::String& l) { return l.contains("send, queue full"); }))
        << log.text();

    // A control change and a whole message meet the full queue the same way: nothing is
    // thrown, and each refusal is logged.
    auto refusals = [&] {
        const auto all = log.lines();
        return (int) std::count_if(all.begin(), all.end(), [](const juce::String& l) { return l.contains("send, queue full"); });
    };
    const std::pair<const char*, std::function<void()>> sends[] = {
        { "control change", [&] { session.sendControlChange(1, 0, 0.5); } },
        { "whole message", [&] { session.sendMessage(makeMessage(ClientAudio::msg_base::CONTROLS)); } },
    };
    for (const auto& [what, send] : sends)
    {
        SCOPED_TRACE(what);
        const int before = refusals();
        EXPECT_NO_THROW(send());
        // The server still does not read, so the queue is still full for each of these. Exactly
        // one more line is wanted: none would hide the refusal, two would report it twice.
        EXPECT_EQ(refusals(), before + 1) << log.text();
    }
}

TEST(SessionCommands, RackChannelCount)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    const int inputs = rig.session().numInputChannels.load();
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> rack;
        int expected;
    };
    // The same unit on both sides counts once, while two different stereo units need 2 + 2 = 4
    // channels. In the other cases the expected number is the host's own count of inputs: for
    // empty or unknown positions, a mono unit by itself and a single stereo unit.
    const Case cases[] = {
        { "empty position only", {}, inputs },
        { "one stereo unit on both sides", { { 1, 1 } }, inputs },
        { "two stereo units", { { 1, 3 } }, 4 },
        { "mono unit and nothing", { { 2, 200 } }, inputs },
        { "unknown units", { { 50, 51 } }, inputs },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Positions come from the session's own createPosition() here, so they look like those
        // made in use, and not just like the bare left and right ids of setRack().
        auto r = rig.rack();
        r.removeAllChildren(nullptr);
        for (const auto& p : c.rack)
            r.appendChild(rig.session().createPosition(p.first, p.second), nullptr);
        r.appendChild(rig.session().createPosition(200, 200), nullptr);
        EXPECT_EQ(rig.session().getRackChannelCount(), c.expected);
    }
}

TEST(SessionHandshake, PingBurstSetsTheConnectionDelay)
{
    Rig rig;
    // A stored delay far from anything loopback can give. If the burst changed nothing, the value
    // would stay at 400 and the wait below would run out.
    rig.session().getUserSettings().setValue("connDelayMs", 400);
    ASSERT_TRUE(rig.connect());
    EXPECT_TRUE(rig.server.waitFor(ClientAudio::msg_base::PING_REQ, 10, longWaitMs));
    // Loopback answers at once: half the mean round trip is far below the stored 400 ms.
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.session().getConnectionDelayMs() < 50; }, longWaitMs));
    // The measured delay is also written to the settings, where the next start finds it. The two
    // can change one after the other, so their agreement is polled for.
    EXPECT_TRUE(pwtest::runLoopUntil(
        [&] { return rig.session().getUserSettings().getIntValue("connDelayMs") == rig.session().getConnectionDelayMs(); },
        longWaitMs));
}

// After the burst, one probe every 10 s for as long as the link is up; their replies
// leave the connection delay of the burst alone. (About 35 s.)
TEST(SessionHandshake, PingEveryTenSecondsWhileConnected)
{
    using M = ClientAudio::msg_base;
    Rig rig;
    rig.session().getUserSettings().setValue("connDelayMs", 400);
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.server.waitFor(M::PING_REQ, 10, longWaitMs));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.session().getConnectionDelayMs() < 50; }, longWaitMs));
    // Noted after the burst has been evaluated, which the wait above makes sure of. Read earlier,
    // it could still be the stored 400.
    const int afterBurst = rig.session().getConnectionDelayMs();

    pwtest::runLoopFor(35000);

    const auto pings = rig.server.received(M::PING_REQ);
    // Ten pings of the burst plus the probes after about 10, 20 and 30 s make 13 within the 35 s.
    ASSERT_GE(pings.size(), 13u) << "probes after the burst: " << (int) pings.size() - 10;
    // Index 10 is the first probe, and its distance is taken from the last ping of the burst. The
    // lower limit of 9 s leaves a second for scheduling and still shows that the probes do not
    // come in a burst of their own.
    for (size_t i = 10; i < pings.size(); ++i)
    {
        EXPECT_EQ(pings[i].payloadHex(), "08 0E");
        EXPECT_GE(pings[i].receivedMs - pings[i - 1].receivedMs, 9000.0) << "probe " << i;
    }
    EXPECT_EQ(rig.session().getConnectionDelayMs(), afterBurst);
    EXPECT_EQ(rig.session().connectionState.load(), 2);
}

// While granted the client tells the server its receive queues every 33 ms, on a link
// that replaced the previous one too.
TEST(SessionHandshake, QueueSizeReportsKeepTheirBeatOnEveryLink)
{
    using M = ClientAudio::msg_base;
    Rig rig;
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.server.waitFor(M::QUEUE_SIZE, 5, longWaitMs));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !rig.session().isLogInRunning(); }, longWaitMs));
    // Logs in while the first link is still up, so the reports have to stop on one connection and
    // start on the other without a loss in between that would reset them.
    rig.session().startLogIn();
    ASSERT_TRUE(rig.server.waitFor(M::CONN_REQ, 2, longWaitMs));

    const auto onSecondLink = [&] {
        std::vector<double> times;
        for (const auto& r : rig.server.received(M::QUEUE_SIZE))
            if (r.connection == 2)
                times.push_back(r.receivedMs);
        return times;
    };
    // 41 reports give 40 gaps, enough for a median that a few late ones on a busy machine do not
    // move.
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return onSecondLink().size() >= 41; }, longWaitMs));

    const auto times = onSecondLink();
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    // Only the middle element has to be in its place, so a full sort is not needed: with 40 gaps
    // it is the one at index 20. The median should lie near 33 ms, and the wide limits allow for
    // coarse timers and load.
    std::nth_element(gaps.begin(), gaps.begin() + (long) gaps.size() / 2, gaps.end());
    const double median = gaps[gaps.size() / 2];
    EXPECT_GE(median, 25.0);
    EXPECT_LE(median, 100.0);

    // Each report holds the fills of that moment, one per receive channel, whichever
    // report came before it.
    const int channels = rig.session().getServerToClient().getNumChannels();
    ASSERT_GT(channels, 0);
    for (const auto& r : rig.server.received(M::QUEUE_SIZE))
        EXPECT_EQ(r.message->queue_size().queue_ms_size(), channels) << "report at " << r.receivedMs << " ms";
}

TEST(SessionHandshake, PartnerStudiosGetTheFlacFormatOfTheHostRate)
{
    struct Case
    {
        const char* serverName;
        double hostRate;
        int format, expected;
    };
    // The name must match in full: the one with a word added keeps the user's format 11. For a
    // match the host rate decides, giving 3 at 88200 and 1 at 44100, while 192000 leaves the
    // setting alone. The first row shows that a format that is right already stays.
    const Case cases[] = {
        { "Lowmark Mastering", 88200.0, 3, 3 },
        { "Lowmark Mastering", 88200.0, 11, 3 },
        { "Fernhall", 44100.0, 11, 1 },
        { "Lowmark Mastering Studio", 88200.0, 11, 11 },
        { "Fernhall", 192000.0, 11, 11 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.serverName) + " at " + juce::String(c.hostRate));
        Rig rig({}, false, c.hostRate);
        rig.server.setGrant(pwtest::FakeAudioServer::demoUnits(), pwtest::FakeAudioServer::demoChains(), c.serverName);
        // The user's choice is stored before the log-in, because the grant is what brings the
        // server's name and with it the change.
        rig.session().getUserSettings().setValue("format", c.format);
        ASSERT_TRUE(rig.connect());
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.broadcasts.has("server connected"); }, longWaitMs));
        EXPECT_TRUE(rig.server.waitFor(ClientAudio::msg_base::SET_CODEC, 1, longWaitMs));
        EXPECT_EQ(rig.session().getServerName(), c.serverName);
        EXPECT_EQ(rig.session().getUserSettings().getIntValue("format"), c.expected);
    }
}

TEST(SessionWebShop, AccountCreationAndUpdateCheck)
{
    Rig rig;
    // A new account changes the stored log-in: the new address takes the place of the old one and
    // the password is emptied, since the shop sends it by e-mail and the old one belongs to
    // another account.
    rig.session().startCreateAccount("new.player@example.com");
    EXPECT_TRUE(pwtest::runLoopUntil(
        [&] { return rig.session().getAccountMessage() == "Account successfully created.  Password email sent."; },
        longWaitMs));
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.broadcasts.has("account created"); }, longWaitMs));
    EXPECT_EQ(rig.session().getUserSettings().getValue("email"), "new.player@example.com");
    EXPECT_EQ(rig.session().getUserSettings().getValue("password"), "");

    auto* file = new juce::DynamicObject();
    file->setProperty("version", "8.4.0");
    file->setProperty("version_number", 525312);
    file->setProperty("critical", false);
    file->setProperty("notes", juce::Array<juce::var> { "Faster connect" });
    auto* win = new juce::DynamicObject();
    // The address expected at the end is the one nested under "downloads" and "win".
    win->setProperty("url", "https://downloads.example.com/patchwell-8.4.0.exe");
    auto* downloads = new juce::DynamicObject();
    downloads->setProperty("win", juce::var(win));
    file->setProperty("downloads", juce::var(downloads));
    rig.shop.setVersionFile(juce::var(file));

    // Two unforced checks post one job; a forced one always posts.
    rig.session().checkForUpdates();
    rig.session().checkForUpdates();
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.session().getUpdateInfo().versionNumber == 525312; }, longWaitMs));
    // A second job would bring its request within this time. Waiting for the result alone could
    // miss it, as the first job is enough to fill it in.
    pwtest::runLoopFor(300);
    EXPECT_EQ(rig.shop.requestsTo(pwtest::FakeWebShop::versionPath).size(), 1u);
    rig.session().checkForUpdates(true);
    EXPECT_TRUE(pwtest::runLoopUntil(
        [&] { return rig.shop.requestsTo(pwtest::FakeWebShop::versionPath).size() == 2u; }, longWaitMs));
    EXPECT_EQ(rig.session().getUpdateInfo().downloadUrl, "https://downloads.example.com/patchwell-8.4.0.exe");
}

//==============================================================================
namespace
{
ClientAudio::equip_info info(int id, const char* model, const char* shortName, const char* longName)
{
    ClientAudio::equip_info u;
    u.set_equip_id(id);
    u.set_model(model);
    u.set_short_name(shortName);
    u.set_long_name(longName);
    u.set_num_channels(2);
    u.set_num_meters(2);
    return u;
}
} // namespace

TEST(SessionHandshake, GrantListsUnitsByLongNameAndFlagsUnitsNeedingAnUpdate)
{
    Rig rig;
    rig.server.setGrant({ info(10, "AD_HAM2", "AD_HAM2_1", "b"),   // has parameters
                          info(11, "NEW_BOX", "NEW_BOX_1", "a"),   // unknown to this plug-in
                          info(12, "WAVES_L2", "WAVES_L2_1", "c"), // model without parameters
                          info(13, "NEW_BOX", "NEW_BOX_2", "a"),
                          info(10, "AD_HAM2", "AD_HAM2_1", "b") }, // same id again: the map keeps the later
                        {}, "Small Server");
    ASSERT_TRUE(rig.connect());

    const auto list = rig.session().getEquipList();
    // The list keeps both records of id 10 and so has five entries, while the map has one per id
    // and four in all. Code that counts units gets different numbers from the two.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]->id, 13); // among equal names the later unit comes first
    EXPECT_EQ(list[1]->id, 11);
    EXPECT_EQ(list[2]->longName, "b");
    EXPECT_EQ(list[4]->longName, "c");
    const auto map = rig.session().getEquipMap();
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map.at(10), list[2]); // the later record of id 10 sorts before the earlier
    EXPECT_FALSE(map.at(10)->updatePlugin);
    EXPECT_TRUE(map.at(11)->updatePlugin);
    EXPECT_FALSE(map.at(12)->updatePlugin);
    EXPECT_TRUE(rig.session().getChainMap().empty());
}

// The parameter lists go by short name. The fake program's rack offers one dual-mono
// pair, two UA_1176 units with a list each; a units list that gives several units the
// short name of one list (the same unit listed twice aside, and names without a list,
// which share nothing) is granted as it is and named in one log line.
TEST(SessionHandshake, GrantLogsAShortNameThatSeveralUnitsShare)
{
    // The start of the log line, compared character by character including the leading space. What
    // follows it is the list of shared names checked below.
    const juce::String line = " conn rsp, one short name for several units, which share its parameters and move together: ";
    struct Case
    {
        const char* name;
        std::vector<ClientAudio::equip_info> units;
        const char* shared; // the log line's list; null: no line
    };
    // In the hand-made list the units 15 and 16 share one short name, and 30 and 20 another; the
    // line gives the ids in rising order. Unit 7 is listed twice but is one unit, and 40 and 41
    // share a name without a parameter list, so neither is reported.
    const Case cases[] = {
        { "the fake program's rack", pwtest::FakeAudioServer::demoRack(), nullptr },
        { "a units list made by hand",
          { info(15, "UA_1176", "UA_1176_1", "UA 1176 (#1)"), info(16, "UA_1176", "UA_1176_1", "UA 1176 (#2)"),
            info(7, "AD_HAM2", "AD_HAM2_1", "a"), info(30, "UA_LA2A", "UA_LA2A_1", "b"), info(20, "UA_LA2A", "UA_LA2A_1", "c"),
            info(7, "AD_HAM2", "AD_HAM2_1", "a"), info(40, "NEW_BOX", "NEW_BOX_1", "d"), info(41, "NEW_BOX", "NEW_BOX_1", "e") },
          "UA_1176_1 (units 15, 16); UA_LA2A_1 (units 20, 30)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rig rig; // the processor puts its own logger in place
        pwtest::LogCapture log;
        rig.server.setGrant(c.units, {}, "Pair Server");
        ASSERT_TRUE(rig.connect());
        // The second case has eight entries, two of them with id 7, so the map holds seven. The
        // demo rack has no repeated id and keeps its full count.
        EXPECT_EQ(rig.session().getEquipMap().size(), c.units.size() - (c.shared != nullptr ? 1 : 0));
        juce::StringArray lines;
        for (const auto& l : log.lines())
            if (l.startsWith(line))
                lines.add(l.substring(line.length()));
        // All the matching lines are joined before the comparison, so a second line fails the
        // check just as a missing one does.
        EXPECT_EQ(lines.joinIntoString("\n"), juce::String(c.shared != nullptr ? c.shared : ""));
    }

    // The demo rack's pair: two units of one model with two parameter lists.
    const auto pairs = pwtest::FakeAudioServer::dualMonoPairs(pwtest::FakeAudioServer::demoRack());
    ASSERT_EQ(pairs.size(), 1u);
    Rig rig;
    rig.server.setGrant(pwtest::FakeAudioServer::demoRack(), {}, "Pair Server");
    ASSERT_TRUE(rig.connect());
    const auto left = rig.session().findEquip(pairs[0].first), right = rig.session().findEquip(pairs[0].second);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(left->model, "UA_1176");
    EXPECT_EQ(right->model, "UA_1176");
    EXPECT_EQ(left->shortName, "UA_1176_1");
    EXPECT_EQ(right->shortName, "UA_1176_2");
    const auto& leftList = rig.session().getParameters(left->shortName);
    const auto& rightList = rig.session().getParameters(right->shortName);
    EXPECT_EQ(leftList.size(), 12u);
    EXPECT_EQ(rightList.size(), 12u);
    // Two lists of equal length could still be the same one. Different first entries show that
    // moving a control on the left unit does not move the right one.
    EXPECT_NE(leftList.front(), rightList.front());
    EXPECT_FALSE(left->updatePlugin || right->updatePlugin);
}

TEST(SessionIncoming, NoticesSplashResetsAndBounceCompletion)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    using M = ClientAudio::msg_base;

    // The empty text comes first on purpose: it has nothing to show and must not stand in the way
    // of the real notice behind it.
    ASSERT_TRUE(rig.server.send(errorMessage("")));
    ASSERT_TRUE(rig.server.send(errorMessage("Maintenance at noon")));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.session().popNotice() == "Maintenance at noon"; }, longWaitMs));

    M splash;
    splash.set_id(M::SPLASH_SCREEN);
    splash.mutable_splash_screen()->set_show(true);
    splash.mutable_splash_screen()->set_msg("Back soon");
    splash.mutable_splash_screen()->set_value_4(3);
    ASSERT_TRUE(rig.server.send(splash));
    ASSERT_TRUE(roundTrip(rig, "splash shown"));
    EXPECT_EQ(rig.session().takeSplashText(), "Back soon");
    splash.mutable_splash_screen()->set_show(false);
    // A message that hides the splash may still carry a text. With the flag off the text is
    // ignored and there is nothing to take.
    splash.mutable_splash_screen()->set_msg("ignored");
    ASSERT_TRUE(rig.server.send(splash));
    ASSERT_TRUE(roundTrip(rig, "splash hidden"));
    EXPECT_EQ(rig.session().takeSplashText(), "");

    M reset;
    reset.set_id(M::SERVER_RESET);
    reset.mutable_server_reset()->set_reset_time(1900000000);
    ASSERT_TRUE(rig.server.send(reset));

    M bounce;
    bounce.set_id(M::COMPLETE_BOUNCE);
    // Asking for the mutable member creates it, so the message goes out with an empty payload of
    // its own kind and not with the id alone.
    bounce.mutable_complete_bounce();
    ASSERT_TRUE(rig.server.send(bounce));
    ASSERT_TRUE(roundTrip(rig, "after the bounce"));
    EXPECT_EQ(rig.session().getServerResetTime(), 1900000000);
    EXPECT_EQ(rig.session().getBounceCompletions(), 1);
    // The broadcast travels through the message loop and can arrive after the marker, so it is
    // waited for, while the counter above can be read directly.
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return rig.broadcasts.has("post bounce restore"); }, longWaitMs));

    // The loss clears the splash text and the credit figures.
    ASSERT_TRUE(rig.server.send(splash));
    ASSERT_TRUE(rig.server.dropConnection());
    ASSERT_TRUE(rig.waitForStatus(Session::connectionLostText, 0));
    EXPECT_EQ(rig.session().takeSplashText(), "");
    EXPECT_EQ(rig.session().getCredits(), 0.0f);
}

TEST(SessionHandshake, ConnectingAgainReplacesTheLink)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    ASSERT_TRUE(rig.server.waitForConnections(1, longWaitMs));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !rig.session().isLogInRunning(); }, longWaitMs));
    rig.session().startLogIn();
    ASSERT_TRUE(rig.server.waitFor(ClientAudio::msg_base::CONN_REQ, 2, longWaitMs));
    // The old link's loss is handled before the new link is made: the status ends "Connected".
    EXPECT_TRUE(pwtest::runLoopUntil(
        [&] { return rig.session().connectionState.load() == 2 && rig.session().getStatusText() == "Connected"; },
        longWaitMs));
    // Gives a late loss of the old link time to come in. Handled after the new grant, it would
    // overwrite "Connected" and empty the new equipment map, which the checks below would show.
    pwtest::runLoopFor(200);
    EXPECT_EQ(rig.session().getStatusText(), "Connected");
    EXPECT_EQ(rig.server.openConnections(), 1);
    EXPECT_FALSE(rig.session().getEquipMap().empty());
}

TEST(SessionHandshake, ReferralSourceIsDeliveredOnce)
{
    Rig rig;
    auto& settings = rig.session().getUserSettings();
    settings.setValue("referralSource", "podcast");
    settings.setValue("referralSourceSent", "no");
    ASSERT_TRUE(rig.connect());
    // The source counts as delivered once the setting says "yes". Dropping the link before that
    // would let the second request carry it again, which is why the wait comes first.
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return settings.getValue("referralSourceSent") == "yes"; }, longWaitMs));
    ASSERT_TRUE(rig.server.dropConnection());
    ASSERT_TRUE(rig.waitForStatus(Session::connectionLostText, 0));
    ASSERT_TRUE(rig.connect());

    const auto requests = rig.server.received(ClientAudio::msg_base::CONN_REQ);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].message->conn_req().referral_source(), "podcast");
    EXPECT_EQ(requests[1].message->conn_req().referral_source(), "");
}

TEST(SessionIncoming, QueueReportsAfterTheQuietTime)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    // The second channel carries 999, which must not turn up: the history read below is expected
    // to hold the value of the first channel.
    auto sendQueue = [&](double level, bool underflow) {
        ClientAudio::msg_base m;
        m.set_id(ClientAudio::msg_base::QUEUE_SIZE);
        m.mutable_queue_size()->add_queue_ms(level);
        m.mutable_queue_size()->add_queue_ms(999.0);
        m.mutable_queue_size()->set_underflow(underflow);
        return rig.server.send(m);
    };

    // Wait out the quiet time of the grant's reset.
    pwtest::runLoopFor(1500);
    ASSERT_TRUE(sendQueue(123.0, true));
    ASSERT_TRUE(roundTrip(rig, "underflow"));
    EXPECT_TRUE(rig.session().isUnderflow());
    EXPECT_DOUBLE_EQ(rig.session().getClientToServer().getServerQueueHistory().getLast(), 123.0);

    // A level that is not a number is left out of the history, so its last entry stays 123, yet
    // the underflow flag of the same message is still taken.
    ASSERT_TRUE(sendQueue(std::numeric_limits<double>::quiet_NaN(), false));
    ASSERT_TRUE(roundTrip(rig, "recovered"));
    EXPECT_FALSE(rig.session().isUnderflow());
    EXPECT_DOUBLE_EQ(rig.session().getClientToServer().getServerQueueHistory().getLast(), 123.0);

    // Within the quiet time after a reset the flag stays down.
    auto& session = rig.session();
    // The reset is posted and not called, so it runs with the session's other posted work. The
    // report sent after it falls into the quiet time that it starts, and the wait at the top of
    // the test is there to get past the one from the grant.
    session.post([&session] { session.reset(false); });
    ASSERT_TRUE(sendQueue(50.0, true));
    ASSERT_TRUE(roundTrip(rig, "quiet"));
    EXPECT_FALSE(rig.session().isUnderflow());
}

TEST(SessionCommands, StreamCommandsWaitWhileFileTrafficRuns)
{
    Rig rig;
    ASSERT_TRUE(rig.connect());
    auto& session = rig.session();
    using M = ClientAudio::msg_base;
    // The opening messages must be through before the list is cleared further down. One that
    // arrived later would be counted as a stream command sent during the bounce.
    ASSERT_TRUE(rig.server.waitFor(M::SET_CODEC, 1, longWaitMs));
    {
        const juce::ScopedLock sl(session.getCFSMgr()->getLock());
        session.getCFSMgr()->bounceSeenRunning = true; // the server's file tree shows a bounce
    }
    ASSERT_TRUE(session.isTransferBusy());
    EXPECT_EQ(session.secondsUntilServerRemoval(), 86400);

    rig.server.clearReceived();
    session.sendSetCodec();
    session.sendClientInfo();
    session.sendAudioCommand(2);
    session.sendModifyQueueSize(0, -4.0);
    session.sendQueueSize();
    session.sendPlaybackStatus(true); // not a stream command: goes out
    // PLAYBACK_STATUS was sent last on the same link. Once it is there, any stream command that
    // had gone out before it would be in the list too, so a count of 0 means held back and not
    // late.
    ASSERT_TRUE(rig.server.waitFor(M::PLAYBACK_STATUS, 1, longWaitMs));
    for (int id : { M::SET_CODEC, M::CLIENT_INFO, M::AUDIO_CMD, M::MODIFY_QUEUE_SIZE })
        EXPECT_EQ(rig.server.count(id), 0) << id;

    // The bounce's completion clears the flags; stream commands flow again.
    ClientAudio::msg_base done;
    done.set_id(M::COMPLETE_BOUNCE);
    done.mutable_complete_bounce();
    ASSERT_TRUE(rig.server.send(done));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !session.isTransferBusy(); }, longWaitMs));
    session.sendClientInfo();
    EXPECT_TRUE(rig.server.waitFor(M::CLIENT_INFO, 1, longWaitMs));
}

//==============================================================================
namespace
{
ClientAudio::msg_base fileStatus(const juce::String& xml)
{
    ClientAudio::msg_base m;
    m.set_id(ClientAudio::msg_base::AUDIO_FILE_STATUS);
    m.mutable_audio_file_status()->set_status(xml.toStdString());
    return m;
}

// What the editor would be asked, and the answer it would give.
struct QuestionRecorder
{
    // The presenter keeps a pointer to this recorder, so the recorder has to outlive it or the
    // session be given another one. The answer is not given here: the test runs the stored
    // function when it wants to confirm, and doing nothing is a refusal.
    void install(Session& session)
    {
        session.setQuestionPresenter([this](const juce::String& title, const juce::String& message,
                                            const juce::String& confirm, const juce::String& cancel,
                                            std::function<void()> onConfirm) {
            asked.add(title + "|" + message + "|" + confirm + "|" + cancel);
            confirmations.push_back(std::move(onConfirm));
        });
    }
    juce::StringArray asked;
    std::vector<std::function<void()>> confirmations;
};
} // namespace

TEST(SessionFiles, FileMessagesAndStorageReachTheManagerUntilTheLinkIsLost)
{
    Rig rig;
    pwtest::FakeAudioServer::StatusReport report;
    report.hasStorage = true;
    report.storageUsed = 12000000000LL;
    report.storageLimit = 10000000000LL;
    report.bounceLimit = 11000000000LL;
    report.storageEnforced = true;
    rig.server.setStatusReport(report);
    // Frequent reports, set before the log-in, make sure the session hears of the full storage
    // several times during the test. 12 GB used exceed the limit of 10 GB from the first one on.
    rig.server.setStatusPeriodMs(100);
    ASSERT_TRUE(rig.connect());
    auto& session = rig.session();
    auto* files = session.getCFSMgr();
    ASSERT_NE(files, nullptr);

    ASSERT_TRUE(rig.server.send(fileStatus("<root><dir name=\"Bounces\"><file name=\"mix.wav\" size=\"2048\"/></dir></root>")));

    // The full-storage notice comes once however many status reports repeat it.
    const juce::String full = "Your server storage is full: 12.00 GB of 10.00 GB. Delete existing files before "
                              "uploading or bouncing.  Files older than 30 days will be removed automatically.";
    juce::StringArray notices;
    ASSERT_TRUE(pwtest::runLoopUntil(
        [&] {
            for (auto t = session.popNotice(); t.isNotEmpty(); t = session.popNotice())
                notices.add(t);
            return notices.contains(full);
        },
        longWaitMs));
    ASSERT_TRUE(roundTrip(rig, "after status"));
    pwtest::runLoopFor(400); // several more status reports
    for (auto t = session.popNotice(); t.isNotEmpty(); t = session.popNotice())
        notices.add(t);
    // The session has to remember that it has told the user. A notice made anew from each report
    // would be in the list several times by now.
    EXPECT_EQ(std::count(notices.begin(), notices.end(), full), 1);

    EXPECT_TRUE(files->getEntry("Bounces/mix.wav").isValid());
    const auto storage = files->getStorageInfo();
    EXPECT_TRUE(storage.valid);
    EXPECT_EQ(storage.usedBytes, 12000000000LL);
    EXPECT_EQ(storage.limitBytes, 10000000000LL);
    EXPECT_EQ(storage.bounceLimitBytes, 11000000000LL);
    EXPECT_TRUE(storage.limitEnabled);

    // A lost link forgets the tree and the figures.
    ASSERT_TRUE(rig.server.dropConnection());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !files->getTree().isValid(); }, longWaitMs));
    EXPECT_FALSE(files->getStorageInfo().valid);
}

TEST(SessionFiles, FolderDownloadRefusesUnsafeNamesAndAsksBeforeOverwriting)
{
    Rig rig;
    auto& session = rig.session();
    auto* files = session.getCFSMgr();
    const auto downloads = pwtest::scratchDir("folder-downloads");
    session.getUserSettings().setValue("recorderWavDir", downloads.getFullPathName());
    // Hands the tree to the file manager directly, as the session would on a message from the
    // server. No log-in takes place in this test, so downloads are queued and stay pending, which
    // is what the checks look at.
    files->handleMessage(std::make_shared<ClientAudio::msg_base>(fileStatus(
        "<root><dir name=\"Bounces\"><dir name=\"mix\"><file name=\"a.wav\"/></dir>"
        "<dir name=\"..\"><file name=\"b.wav\"/></dir></dir><dir name=\"takes\"><file name=\"c.wav\"/></dir></root>")));
    QuestionRecorder questions;
    questions.install(session);

    // A server folder whose last name would leave the download folder is not fetched.
    for (const char* path : { "Bounces/..", "..", "", "Bounces/" })
    {
        // The answer is seen at the queue: a refused folder adds no download, and it asks no
        // question either.
        session.downloadServerFolder(path);
        EXPECT_FALSE(files->hasPendingDownloads()) << path;
    }
    EXPECT_TRUE(questions.asked.isEmpty());

    // An existing local folder: the question first, the download only on "Overwrite".
    ASSERT_TRUE(downloads.getChildFile("mix").createDirectory());
    session.downloadServerFolder("Bounces/mix");
    ASSERT_EQ(questions.asked.size(), 1);
    EXPECT_EQ(questions.asked[0], "Overwrite Folder|The folder \"mix\" already exists locally. Do you want to "
                                  "overwrite its contents?|Overwrite|Cancel");
    EXPECT_FALSE(files->hasPendingDownloads());
    // Plays the user's "Overwrite". Up to this call nothing has been queued, so a question left
    // unanswered leaves the local folder as it was.
    questions.confirmations[0]();
    EXPECT_TRUE(files->hasPendingDownloads());

    // No local folder yet: at once, without a question.
    session.downloadServerFolder("takes");
    EXPECT_EQ(questions.asked.size(), 1);
    // A file waiting for its download carries a "state" property on its tree entry. The finished
    // download removes it again, as the test below checks.
    EXPECT_TRUE(files->getEntry("takes/c.wav").getProperty("state").toString().isNotEmpty());
    // Takes the presenter out before the recorder goes: it is declared after the rig and therefore
    // destroyed before the session.
    session.setQuestionPresenter(nullptr);
}

TEST(SessionFiles, FolderDownloadArrivesFromTheServerFileByFile)
{
    Rig rig;
    auto& session = rig.session();
    const auto downloads = pwtest::scratchDir("server-downloads");
    session.getUserSettings().setValue("recorderWavDir", downloads.getFullPathName());

    // The server's files: a stereo 24-bit take and a mono 16-bit one a folder deeper.
    struct ServerFile
    {
        pwtest::StreamSpec spec;
        std::string stream;
    };
    // Keyed by the full path on the server, which is also the name the client asks with. The two
    // files differ in channels, bits, rate and length, so a file written with the other's format
    // would be noticed.
    std::map<std::string, ServerFile> store;
    store["Bounces/mix/a.wav"] = { { 2, 24, false, 48000, 5000, 1000 }, {} };
    store["Bounces/mix/sub/b.wav"] = { { 1, 16, false, 44100, 3000, 1000 }, {} };
    // A different seed for each file gives them different samples.
    unsigned seed = 1;
    for (auto& f : store)
        f.second.stream = pwtest::encode(f.second.spec, pwtest::makeSamples(f.second.spec, seed++));

    using M = ClientAudio::msg_base;
    std::atomic<int> transferIds { 10 };
    // Plays the server's side of a transfer: a start with the id and the length, the data in
    // pieces, then the end. It answers a download request for a file in the store and stays silent
    // on anything else, so a request for a wrong name would leave the download pending and let the
    // wait below run out.
    rig.server.setHandler(M::AUDIO_FILE_CMD, [&](pwtest::FakeAudioServer::Connection& link,
                                                  const pwtest::ReceivedMessage& r) {
        const auto& cmd = r.message->audio_file_cmd();
        auto it = store.find(cmd.file_name());
        if (cmd.cmd() != ClientAudio::msg_audio_file_cmd::REQUEST_DOWNLOAD || it == store.end())
            return;
        const int id = transferIds++;
        M start;
        start.set_id(M::AUDIO_FILE_CMD);
        auto* s = start.mutable_audio_file_cmd();
        s->set_transfer_id(id);
        s->set_file_name(cmd.file_name());
        s->set_cmd(ClientAudio::msg_audio_file_cmd::START_TRANSFER);
        s->set_total_frames(it->second.spec.frames);
        s->set_time_reference(48000);
        link.send(start);
        const auto& bytes = it->second.stream;
        // The length of 777 bytes lets blocks begin and end in the middle of a message, so the
        // client has to put them together again. The last piece is shorter, as substr() stops at
        // the end of the data.
        for (size_t at = 0; at < bytes.size(); at += 777) // pieces that ignore block edges
        {
            M data;
            data.set_id(M::AUDIO_FILE_DATA);
            data.mutable_audio_file_data()->set_transfer_id(id);
            data.mutable_audio_file_data()->set_data(bytes.substr(at, 777));
            link.send(data);
        }
        M end;
        end.set_id(M::AUDIO_FILE_CMD);
        end.mutable_audio_file_cmd()->set_transfer_id(id);
        end.mutable_audio_file_cmd()->set_cmd(ClientAudio::msg_audio_file_cmd::END_TRANSFER);
        link.send(end);
    });

    ASSERT_TRUE(rig.connect());
    // The client finds the files of a folder in this tree, so it has to be in place before the
    // download is asked for.
    ASSERT_TRUE(rig.server.send(fileStatus("<root><dir name=\"Bounces\"><dir name=\"mix\"><file name=\"a.wav\"/>"
                                           "<dir name=\"sub\"><file name=\"b.wav\"/></dir></dir></dir></root>")));
    ASSERT_TRUE(roundTrip(rig, "tree sent"));

    session.downloadServerFolder("Bounces/mix");
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !session.getCFSMgr()->hasPendingDownloads(); }, longWaitMs));
    EXPECT_FALSE(session.isTransferBusy());

    // One request at a time, in tree order.
    std::vector<std::string> requested;
    // The server's list holds what the client sent, so the names are its requests. The order
    // follows the tree, the file of the folder itself before the one in the subfolder.
    for (const auto& r : rig.server.received())
        if (r.id() == M::AUDIO_FILE_CMD)
            requested.push_back(r.message->audio_file_cmd().file_name());
    EXPECT_EQ(requested, (std::vector<std::string> { "Bounces/mix/a.wav", "Bounces/mix/sub/b.wav" }));

    // The files are read back with JUCE's own readers and not with the code that wrote them, so a
    // header that only the writer understands would fail here.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& [local, path] : { std::pair<const char*, const char*> { "mix/a.wav", "Bounces/mix/a.wav" },
                                       { "mix/sub/b.wav", "Bounces/mix/sub/b.wav" } })
    {
        const auto& spec = store[path].spec;
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(downloads.getChildFile(local)));
        ASSERT_NE(reader, nullptr) << local;
        EXPECT_EQ(reader->lengthInSamples, spec.frames) << local;
        EXPECT_EQ((int) reader->numChannels, spec.channels) << local;
        EXPECT_EQ((int) reader->bitsPerSample, spec.bits) << local;
        EXPECT_EQ(reader->sampleRate, spec.sampleRate) << local;
        // The time reference given at the start of the transfer must end up in the file's
        // broadcast information, where it is found as text. It is 48000 for both, whatever the
        // rate of the file.
        EXPECT_EQ(reader->metadataValues.getValue("bwav time reference", ""), "48000") << local;
        EXPECT_FALSE(session.getCFSMgr()->getEntry(path).hasProperty("state")) << path;
    }
}
