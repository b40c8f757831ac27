// The companion listener over real loopback: fake companions register, stream and
// misbehave; the manager names them, routes their samples into the rings and survives.
#include "AudioSourceMgr.h"
#include "FakeCompanion.h"
#include "SourcesTestUtil.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using srctest::waitUntil;

RouteSlot tw(const juce::String& name, int chan)
{
    RouteSlot s;
    s.type = RouteSlot::twSource;
    s.twName = name;
    s.twChanIdx = chan;
    return s;
}

// A manager already listening, plus helpers that connect fake companions to it. Port 0 lets the
// system pick a free port, so tests do not collide; the number picked is kept in port. Tests check
// ok first, since the constructor does not stop on a failure.
struct Server
{
    Server() : mgr(0)
    {
        ok = mgr.startListening();
        port = mgr.getListeningPort();
    }

    // Connects without registering. The manager gives such a connection an id, but does not list
    // it as a source.
    std::unique_ptr<pwtest::FakeCompanionClient> connect()
    {
        auto c = std::make_unique<pwtest::FakeCompanionClient>();
        EXPECT_TRUE(c->connect(port));
        return c;
    }

    // Connects and registers; waits for the answer.
    std::unique_ptr<pwtest::FakeCompanionClient> registered(const juce::String& name, int channels = 2,
                                                            double rate = 48000.0)
    {
        auto c = connect();
        EXPECT_TRUE(c->sendRegister(name, channels, rate));
        // The number is the total of answers this client has received, not the number of new ones;
        // a test that registers again must pass a higher count.
        EXPECT_TRUE(c->waitForRegistration(1, 20000)) << name;
        return c;
    }

    juce::StringArray sourceNames() const
    {
        juce::StringArray names;
        for (const auto& s : mgr.getSources())
            names.add(s.name);
        return names;
    }

    srctest::LogCapture logs; // before the manager: outlives every line it writes
    AudioSourceMgr mgr;
    bool ok = false;
    int port = 0;
};

// One frame; with headerOnly, only its header (the payload never follows).
bool sendFrame(pwtest::FakeCompanionClient& c, const void* payload, juce::uint32 size,
               juce::uint32 magic = 0xF2B49E2Cu, bool headerOnly = false)
{
    // The header is eight bytes: magic, then payload size, both with the lowest byte first. The
    // default magic therefore goes out as 2C 9E B4 F2. With headerOnly the size is still
    // announced, but no payload bytes are sent.
    std::vector<uint8_t> bytes(8 + (headerOnly ? 0 : size));
    for (int i = 0; i < 4; ++i)
    {
        bytes[(size_t) i] = (uint8_t) (magic >> (8 * i));
        bytes[(size_t) (4 + i)] = (uint8_t) (size >> (8 * i));
    }
    // A zero-length frame may come with a null payload, which must not reach memcpy.
    if (size > 0 && ! headerOnly)
        std::memcpy(bytes.data() + 8, payload, size);
    return c.sendRaw(bytes.data(), bytes.size());
}
} // namespace

TEST(SourceServer, ListensOnLoopbackAndStopsOnShutdown)
{
    Server s;
    ASSERT_TRUE(s.ok);
    EXPECT_GT(s.port, 0);
    // The manager was created with port 0, yet reports the real port once it listens.
    EXPECT_EQ(s.mgr.getPort(), s.port);
    EXPECT_TRUE(s.logs.contains("AudioSourceMgr listening on port " + juce::String(s.port)));

    // A live connection, so that shutdown has something to close: the client must notice the
    // disconnect and the source list must be empty.
    auto c = s.registered("Bass");
    s.mgr.shutdown();
    EXPECT_EQ(s.mgr.getPort(), 0);
    EXPECT_EQ(s.mgr.getListeningPort(), 0);
    EXPECT_TRUE(c->waitForDisconnect(20000));
    EXPECT_TRUE(s.mgr.getSources().empty());
    // The port number was stored before the shutdown, so this tries the old port and must find no
    // listener there.
    EXPECT_FALSE(pwtest::FakeCompanionClient().connect(s.port, "127.0.0.1", 500));
}

TEST(SourceServer, NamesAreUniqueAndIdsGrow)
{
    Server s;
    ASSERT_TRUE(s.ok);

    struct Step { const char* ask; const char* expectName; int expectId; };
    // Suffixes count up from 2 while the plain name is taken. Names are compared with case, so
    // "bass" does not clash with "Bass" and keeps its spelling.
    const Step steps[] = { { "Bass", "Bass", 1 }, { "Bass", "Bass (2)", 2 }, { "Bass", "Bass (3)", 3 },
                           { "bass", "bass", 4 } };
    std::vector<std::unique_ptr<pwtest::FakeCompanionClient>> clients;
    for (const auto& st : steps)
    {
        clients.push_back(s.registered(st.ask));
        EXPECT_EQ(clients.back()->registeredName(), juce::String(st.expectName));
        EXPECT_EQ(clients.back()->sourceId(), st.expectId);
    }
    EXPECT_EQ(s.sourceNames(), juce::StringArray({ "Bass", "Bass (2)", "Bass (3)", "bass" }));
    // The requested name is logged just when it differs from the one given; the line for the first
    // companion has no such part.
    EXPECT_TRUE(s.logs.contains("AudioSource registered: Bass (2) (requested='Bass') channels=2 sampleRate=48000"));
    EXPECT_TRUE(s.logs.contains("AudioSource registered: Bass channels=2 sampleRate=48000"));

    // The first one leaves: its name is free again, its id is not.
    clients[0]->disconnect();
    // The manager learns of the disconnect on its own time, so the list has to be polled. The log
    // line gets its own wait, since a shorter list does not prove that the line is already
    // written.
    ASSERT_TRUE(waitUntil([&] { return s.sourceNames().size() == 3; }));
    EXPECT_TRUE(waitUntil([&] { return s.logs.contains("AudioSource connection lost, id=1 name=Bass"); }));
    auto again = s.registered("Bass");
    EXPECT_EQ(again->registeredName(), "Bass");
    EXPECT_EQ(again->sourceId(), 5);

    // A companion that connected but never registered is not listed and blocks nothing.
    auto silent = s.connect();
    auto later = s.registered("Keys", 1, 44100.0);
    // The silent connection took id 6, so this one gets 7: ids are given on connecting, not on
    // registering.
    EXPECT_EQ(later->sourceId(), 7);
    const auto sources = s.mgr.getSources();
    // "Bass (2)", "Bass (3)", "bass", the new "Bass" and "Keys"; the silent connection is not
    // counted.
    ASSERT_EQ(sources.size(), 5u);
    EXPECT_EQ(sources.back().name, "Keys");
    EXPECT_EQ(sources.back().numChannels, 1);
    EXPECT_EQ(sources.back().sampleRate, 44100.0);
}

TEST(SourceServer, RegisteringAgainCarriesRoutesToTheNewName)
{
    Server s;
    ASSERT_TRUE(s.ok);
    auto c = s.registered("Bass");
    s.mgr.setRoute(5, tw("Bass", 1));
    s.mgr.setRoute(6, tw("Bass", 0));
    s.mgr.setRoute(7, tw("Other", 0));

    struct Step { const char* ask; const char* logLine; };
    // The second step asks for the name the companion already has. Its own name must not count as
    // taken, or it would turn into "Keys (2)" and its routes would move with it.
    const Step steps[] = {
        { "Keys", "AudioSource registered: Keys (was='Bass') channels=2 sampleRate=48000" },
        { "Keys", "AudioSource registered: Keys channels=2 sampleRate=48000" },
    };
    int answers = 1;
    for (const auto& st : steps)
    {
        // Cleared for each step, so the line looked for below cannot be one from an earlier
        // registration.
        s.logs.clear();
        ASSERT_TRUE(c->sendRegister(st.ask, 2, 48000.0));
        ASSERT_TRUE(c->waitForRegistration(++answers, 20000));
        EXPECT_TRUE(s.logs.contains(st.logLine)) << s.logs.lines().joinIntoString("\n");
        // Both routes follow the new name and keep their channel; the route to another companion
        // stays as it was. The id does not change, since the connection is the same.
        EXPECT_EQ(s.mgr.getRoute(5), tw("Keys", 1));
        EXPECT_EQ(s.mgr.getRoute(6), tw("Keys", 0));
        EXPECT_EQ(s.mgr.getRoute(7), tw("Other", 0));
        EXPECT_EQ(c->sourceId(), 1);
    }

    // Routes outlive the connection: a companion that comes back under the name is
    // routed again at once.
    c->disconnect();
    ASSERT_TRUE(waitUntil([&] { return s.mgr.getSources().empty(); }));
    EXPECT_EQ(s.mgr.getRoute(5), tw("Keys", 1));
    auto back = s.registered("Keys");
    const float x[3] = { 0.25f, 0.5f, 0.75f };
    // Channel 1 is routed to slot 5. Three samples from position 100 end at 103, which the wait
    // below looks for.
    ASSERT_TRUE(back->sendAudio(1, x, 3, 100));
    ASSERT_TRUE(waitUntil([&] { return s.mgr.getRing(5).newestEnd() == 103; }));
}

// A long session with companions coming and going: rounds of companions register under
// one name, stream and leave. Nothing of the ones gone piles up: the connections held
// are the round's own, the names start again from the plain one, the routes stay.
TEST(SourceServer, ComingAndGoingCompanionsLeaveNothingBehind)
{
    constexpr int rounds = 60, perRound = 50; // 3000 connections
    Server s;
    ASSERT_TRUE(s.ok);
    s.mgr.setRoute(2, tw("Tapwell", 0));
    s.mgr.setRoute(3, tw("Tapwell", 1));
    const auto routes = s.mgr.getRoutes();

    juce::StringArray expectedNames;
    for (int i = 0; i < perRound; ++i)
        expectedNames.add(i == 0 ? juce::String("Tapwell") : "Tapwell (" + juce::String(i + 1) + ")");

    const float x[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<pwtest::FakeCompanionClient>> clients;
        for (int i = 0; i < perRound; ++i)
        {
            clients.push_back(s.registered("Tapwell"));
            // Alternates between the two routed channels. Positions move on by four per round, so
            // the samples of each round follow those of the last.
            ASSERT_TRUE(clients.back()->sendAudio(i % 2, x, 4, round * 4));
        }
        juce::StringArray names = s.sourceNames();
        // Both lists are sorted the same way, so neither the order of the sources nor "(10)"
        // sorting before "(2)" matters.
        names.sort(false);
        auto sortedExpected = expectedNames;
        sortedExpected.sort(false);
        EXPECT_EQ(names, sortedExpected);
        // An exact count while the round is connected: any connection still held from the round
        // before must be gone by now.
        EXPECT_EQ(s.mgr.getNumConnections(), perRound);
        // Ids are not reused, so they go on counting across rounds: 50 after the first, 3000 after
        // the last.
        EXPECT_EQ(clients.back()->sourceId(), (round + 1) * perRound);

        for (auto& c : clients)
            c->disconnect();
        ASSERT_TRUE(waitUntil([&] { return s.mgr.getSources().empty(); }));
        // An upper bound, because a closed connection may still be held for a while after its
        // source has left the list. The exact check comes with the next registrations.
        EXPECT_LE(s.mgr.getNumConnections(), perRound);
        EXPECT_EQ(s.mgr.getRoutes(), routes);
    }

    // The next companion finds the plain name free and is the only connection held.
    auto last = s.registered("Tapwell");
    EXPECT_EQ(last->registeredName(), "Tapwell");
    EXPECT_EQ(s.mgr.getNumConnections(), 1);
    EXPECT_EQ(s.mgr.getRoutes(), routes);
    // Far beyond the last round's end at 240, so an end of 100004 can come from this batch alone.
    ASSERT_TRUE(last->sendAudio(1, x, 4, 100000));
    EXPECT_TRUE(waitUntil([&] { return s.mgr.getRing(3).newestEnd() == 100004; }));
}

TEST(SourceServer, AudioIsPlacedByPositionOnlyForRegisteredChannels)
{
    Server s;
    ASSERT_TRUE(s.ok);
    s.mgr.setRoute(2, tw("Gtr", 0));
    s.mgr.setRoute(3, tw("Gtr", 1));
    s.mgr.setRoute(4, tw("Gtr", 0)); // a second route to the same channel gets nothing

    auto c = s.connect();
    std::vector<float> eight { 1, 2, 3, 4, 5, 6, 7, 8 };
    // The ignored batches all go before the good one on the same connection. Frames are handled in
    // order, so once the last batch is in the ring the others have been dealt with, and no delay
    // is needed to show that they left nothing.
    ASSERT_TRUE(c->sendAudio(0, eight.data(), 8, 0));          // before REG_REQ: ignored
    ASSERT_TRUE(c->sendRegister("Gtr", 1, 48000.0));
    ASSERT_TRUE(c->waitForRegistration(1, 20000));
    // Slot 3 is routed to this channel, so it is the registered channel count of 1 that keeps the
    // batch out, not a missing route.
    ASSERT_TRUE(c->sendAudio(1, eight.data(), 8, 0));          // chan == num_channels: ignored
    ASSERT_TRUE(c->sendAudio(-1, eight.data(), 8, 0));         // ignored
    // Eight samples from four below the largest int64 would end past it, so the end position
    // cannot be computed without overflow.
    ASSERT_TRUE(c->sendAudio(0, eight.data(), 8, std::numeric_limits<juce::int64>::max() - 4)); // ignored
    ASSERT_TRUE(c->sendAudio(0, eight.data(), 8, 16380));      // wraps the ring

    auto& ring = s.mgr.getRing(2);
    ASSERT_TRUE(waitUntil([&] { return ring.newestEnd() == 16388; }));
    std::vector<float> out(8);
    EXPECT_EQ(ring.read(16380, out.data(), 8), 8);
    EXPECT_EQ(out, eight);
    // The good batch has since reused the entries of positions 0..3, but a batch wrongly stored at
    // 0 would still show at 4..7.
    EXPECT_EQ(ring.read(0, out.data(), 8), 0) << "nothing from the ignored batches";
    EXPECT_EQ(s.mgr.getRing(3).newestEnd(), AudioSourceMgr::ArrivalRing::noPosition);
    EXPECT_EQ(s.mgr.getRing(4).newestEnd(), AudioSourceMgr::ArrivalRing::noPosition);
}

TEST(SourceServer, ActivityAndDiscontinuityLines)
{
    Server s;
    ASSERT_TRUE(s.ok);
    s.mgr.setRoute(9, tw("Vox", 0));
    auto c = s.registered("Vox", 2);

    // One level counts as silent and the other as active. The activity line is written for a
    // channel's first batch and when this state changes, not for each batch.
    const std::vector<float> quiet(512, 0.000001f), loud(512, 0.5f);
    struct Step { int chan; const std::vector<float>* data; juce::int64 pos; juce::StringArray lines; };
    // The expected position is the end of the last batch. After the one at 512 it is 1024, and the
    // repeat leaves it there, so 1536 gives a gap of 512. The next batch is expected at 2048 but
    // comes at 1024, a gap of -1024; the one after continues at 1536. Channel 1 has its own state
    // and no route, hence -1 as its destination.
    const Step steps[] = {
        { 0, &quiet, 0, { "TW->PW audio silent src=Vox chan=0 peak=0.000001 n=512 destServerChan=9 enabled=0" } },
        { 0, &quiet, 512, {} },                             // continues
        { 0, &quiet, 512, {} },                             // repeats the last start (DAW stopped)
        { 0, &loud, 1536, { "TW->PW audio ACTIVE src=Vox chan=0 peak=0.500000 n=512 destServerChan=9 enabled=0",
                            "TW->PW pos DISCONTINUITY src=Vox chan=0 expected=1024 got=1536 gap=512" } },
        { 0, &loud, 1024, { "TW->PW pos DISCONTINUITY src=Vox chan=0 expected=2048 got=1024 gap=-1024" } },
        { 0, &loud, 1536, {} },
        { 1, &loud, 0, { "TW->PW audio ACTIVE src=Vox chan=1 peak=0.500000 n=512 destServerChan=-1 enabled=0" } },
    };
    for (const auto& st : steps)
    {
        s.logs.clear();
        ASSERT_TRUE(c->sendAudio(st.chan, st.data->data(), (int) st.data->size(), st.pos));
        // The register round trip marks the point where the batch before it was handled.
        const int answers = c->log().count(SourceAudio::msg_base::REG_RSP);
        // Registering again under the same name must not reset the activity state or expected
        // position. If it did, the second quiet batch would log a silent line again.
        ASSERT_TRUE(c->sendRegister("Vox", 2, 48000.0));
        ASSERT_TRUE(c->waitForRegistration(answers + 1, 20000));
        juce::StringArray audioLines;
        // Drops the lines written by the registration itself.
        for (const auto& l : s.logs.lines())
            if (l.startsWith("TW->PW"))
                audioLines.add(l);
        EXPECT_EQ(audioLines, st.lines) << "batch at " << st.pos;
    }
}

TEST(SourceServer, RefusedRegistrationsChangeNothing)
{
    Server s;
    ASSERT_TRUE(s.ok);

    struct Case { juce::String name; int channels; double rate; };
    // One value out of range per case. NaN needs its own row because comparisons with it are
    // false, so a plain check for too small or too large would let it through.
    const Case cases[] = {
        { "Many", 17, 48000.0 },
        { "Negative", -1, 48000.0 },
        { "Rate", 2, -1.0 },
        { "NaN", 2, std::nan("") },
        { "Fast", 2, 2.0e6 },
        { juce::String::repeatedString("x", 300), 2, 48000.0 },
    };
    for (const auto& k : cases)
    {
        auto c = s.connect();
        ASSERT_TRUE(c->sendRegister(k.name, k.channels, k.rate));
        // A refused request gets no answer but leaves the connection usable. This good request on
        // the same connection marks the point where the refused one has been handled: by then an
        // answer to it would have been counted too.
        ASSERT_TRUE(c->sendRegister("Fine", 1, 48000.0));
        ASSERT_TRUE(c->waitForRegistration(1, 20000));
        EXPECT_EQ(c->log().count(SourceAudio::msg_base::REG_RSP), 1) << k.name.substring(0, 10);
        EXPECT_EQ(c->registeredName(), "Fine");
        EXPECT_GT(s.logs.countStartingWith("AudioSource registration refused, id="), 0);
        c->disconnect();
        // The name "Fine" must be free before the next case, which would otherwise get "Fine (2)".
        ASSERT_TRUE(waitUntil([&] { return s.mgr.getSources().empty(); }));
    }

    // Control characters never reach a registered name.
    auto c = s.registered("Ba\r\nss");
    EXPECT_EQ(c->registeredName(), "Bass");

    // A request with an empty member registers an empty name that takes no audio.
    auto bare = s.connect();
    SourceAudio::msg_base empty;
    empty.set_id(SourceAudio::msg_base::REG_REQ);
    // Calling the mutable accessor is enough to make the member present, with its fields at their
    // defaults. The request is thus a registration without a name, not a message without a
    // request.
    empty.mutable_register_req();
    ASSERT_TRUE(bare->send(empty));
    ASSERT_TRUE(bare->waitForRegistration(1, 20000));
    EXPECT_EQ(bare->registeredName(), "");
}

TEST(SourceServer, BrokenFramesAreSurvived)
{
    Server s;
    ASSERT_TRUE(s.ok);
    s.mgr.setRoute(0, tw("Ok", 0));

    const std::vector<uint8_t> junk(64, 0xFF);
    struct Case
    {
        const char* what;
        std::function<bool(pwtest::FakeCompanionClient&)> send;
        bool connectionSurvives;
    };
    // What decides is whether the frame boundary is still known. A bad payload inside a good
    // header can be skipped, and the next frame is read as usual. After a wrong magic or an
    // impossible size there is no telling where the next frame starts, so the connection is
    // closed.
    const Case cases[] = {
        { "unparsable payload", [&](auto& c) { return sendFrame(c, junk.data(), (juce::uint32) junk.size()); }, true },
        { "zero-length frame", [&](auto& c) { return sendFrame(c, nullptr, 0); }, true },
        { "wrong magic", [&](auto& c) { return sendFrame(c, junk.data(), 8, 0x12345678u); }, false },
        { "oversize header",
          [&](auto& c) {
              // One byte over the limit, with no payload behind it: the header alone must be
              // enough for the refusal, without waiting for data that will not come.
              return sendFrame(c, nullptr, (juce::uint32) FramedConnection::maxPayloadBytes + 1, 0xF2B49E2Cu, true);
          },
          false },
        { "garbage without framing", [&](auto& c) { return c.sendRaw(junk.data(), junk.size()); }, false },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        auto c = s.connect();
        ASSERT_TRUE(k.send(*c));
        if (k.connectionSurvives)
        {
            // Sent over the connection that has just carried the broken frame, which shows that
            // reading went on at the right byte.
            ASSERT_TRUE(c->sendRegister("Ok", 1, 48000.0));
            ASSERT_TRUE(waitUntil([&] { return c->registeredName() == "Ok"; }));
            EXPECT_TRUE(c->isConnected());
        }
        else
        {
            EXPECT_TRUE(c->waitForDisconnect(20000));
        }
        c->disconnect();
        // The name "Ok" has to be free again. Otherwise the next companion would become "Ok (2)",
        // and the route in slot 0 would not match it.
        ASSERT_TRUE(waitUntil([&] { return s.mgr.getSources().empty(); }));

        // Whatever happened, the next companion is served and its audio lands.
        auto next = s.registered("Ok", 1);
        const float x[2] = { 0.5f, 0.5f };
        const auto end = s.mgr.getRing(0).newestEnd();
        // The ring keeps its content between cases, so each batch starts at the current end: 0 in
        // the first case, then 2, then 4. An end of pos + 2 can then come from the new batch
        // alone.
        const juce::int64 pos = end == AudioSourceMgr::ArrivalRing::noPosition ? 0 : end;
        ASSERT_TRUE(next->sendAudio(0, x, 2, pos));
        EXPECT_TRUE(waitUntil([&] { return s.mgr.getRing(0).newestEnd() == pos + 2; }));
        next->disconnect();
        ASSERT_TRUE(waitUntil([&] { return s.mgr.getSources().empty(); }));
    }
}

TEST(SourceServer, BusyPortIsRetriedAndReportedOnce)
{
    // A port that is free now, used by both managers.
    int port = 0;
    {
        // The socket closes at the end of the block and gives the port back; the number stays for
        // the two managers.
        juce::StreamingSocket probe;
        ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
        port = probe.getBoundPort();
    }

    srctest::LogCapture logs;
    // Held by pointer, so that it can be destroyed halfway through to free the port.
    auto first = std::make_unique<AudioSourceMgr>(port);
    ASSERT_TRUE(first->startListening());

    AudioSourceMgr second(port);
    EXPECT_FALSE(second.startListening());
    // The failed manager keeps reporting the port it wants, while the listening port stays 0 until
    // a retry succeeds. It does not count as blocked yet; that comes after 3000 ms.
    EXPECT_EQ(second.getPort(), port);
    EXPECT_EQ(second.getListeningPort(), 0);
    EXPECT_FALSE(second.isPortBlocked());
    EXPECT_TRUE(logs.contains("AudioSourceMgr failed to listen on port " + juce::String(port) + ", will retry"));

    const juce::String stillInUse = "AudioSourceMgr port " + juce::String(port)
                                    + " still in use after 3000ms -- likely another Patchwell instance; showing TRACKS warning";
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return logs.contains(stillInUse); }, 20000));
    EXPECT_TRUE(second.isPortBlocked());
    // Leaves time for further retries, so that a warning repeated with each of them would show up
    // in the count.
    pwtest::runLoopFor(500);
    int count = 0;
    for (const auto& l : logs.lines())
        count += l == stillInUse ? 1 : 0;
    EXPECT_EQ(count, 1);

    first.reset();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return second.getListeningPort() == port; }, 20000));
    EXPECT_FALSE(second.isPortBlocked());
    const auto lines = logs.lines();
    // Both managers use the same port, so the first one has already logged the same listening
    // line. The search for the second one's line therefore starts after the freed line, which also
    // proves the order of the two. A line that is not found gives -1 and fails the checks.
    const int freed = lines.indexOf("AudioSourceMgr port " + juce::String(port) + " freed after being blocked");
    EXPECT_GE(freed, 0);
    EXPECT_GT(lines.indexOf("AudioSourceMgr listening on port " + juce::String(port), false, freed + 1), freed);

    pwtest::FakeCompanionClient c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.sendRegister("Late", 1, 48000.0));
    EXPECT_TRUE(c.waitForRegistration(1, 20000));
}

TEST(SourceServer, PortOverrideFromTheEnvironment)
{
    struct Case { const char* value; int port; };
    // Unset and empty both give the default, and so does any value that is not a whole number in
    // 0..65535. 0 is valid, 65536 is one too high, and "12ab" is rejected as a whole, not read as
    // 12.
    const Case cases[] = { { nullptr, 47400 }, { "", 47400 }, { "0", 0 }, { "50123", 50123 },
                           { "65536", 47400 }, { "-5", 47400 }, { "12ab", 47400 } };
    for (const auto& k : cases)
    {
        if (k.value == nullptr)
            unsetenv("PATCHWELL_COMPANION_PORT");
        else
            setenv("PATCHWELL_COMPANION_PORT", k.value, 1);
        EXPECT_EQ(AudioSourceMgr::configuredPort(), k.port) << (k.value ? k.value : "(unset)");
    }
    // The environment belongs to the whole process, so the last value must not be left for tests
    // that run afterwards.
    unsetenv("PATCHWELL_COMPANION_PORT");
}
