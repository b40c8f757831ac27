// The processor and its session: life cycle, threads, teardown, saved state.
#include "ClientToServer.h"
#include "DebugOutput.h"
#include "MainProcessor.h"
#include "MessageUtils.h"
#include "PathConstants.h"
#include "ProcessLogger.h"
#include "SavedAccount.h"
#include "TimestampLogger.h"
#include "Sender.h"
#include "SessionClock.h"
#include "TestEnv.h"
#include "UserSettings.h"

#if __has_include("FakeAudioServer.h")
 #include "FakeAudioServer.h"
 #include "PlayingHost.h"
 #define PW_HAVE_FAKE_SERVER 1
#endif

#if __has_include("FakeWebShop.h")
 #include "ConnectedSession.h"
 #include "FakeWebShop.h"
 #include "ShopEnvironment.h"
 #include "UnansweredListener.h"
 #include "WebShopConfig.h"
 #define PW_HAVE_FAKE_SHOP 1
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Turns the log file on for the sessions made while it lives.
class LogCapture
{
public:
    explicit LogCapture(const juce::String& name)
        : file(pwtest::scratchDir("session-logs").getChildFile(name + ".txt"))
    {
        file.deleteFile();
        {
            UserSettings settings;
            settings.setValue("logToFile", "yes");
            settings.setValue("logFileName", file.getFullPathName());
        }
        // What the sessions made next will read.
        UserSettings check;
        EXPECT_EQ(check.getValue("logToFile"), "yes");
        EXPECT_EQ(check.getValue("logFileName"), file.getFullPathName());
    }

    ~LogCapture()
    {
        UserSettings settings;
        settings.setValue("logToFile", "no");
    }

    // Read once the sessions are gone (their loggers flush on destruction).
    juce::String text() const { return file.loadFileAsString(); }

    const juce::File file;
};

// Checks that the texts occur in this order.
::testing::AssertionResult inOrder(const juce::String& log, const juce::StringArray& texts)
{
    int from = 0;
    for (const auto& t : texts)
    {
        const int at = log.indexOf(from, t);
        if (at < 0)
            return ::testing::AssertionFailure() << "missing or out of order: \"" << t << "\"\nlog:\n" << log
                                                 << "\nuser.xml:\n" << userSettingsFile().loadFileAsString();
        from = at + t.length();
    }
    return ::testing::AssertionSuccess();
}

// The names of this process's threads.
juce::StringArray threadNames()
{
    juce::StringArray names;
    for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
        names.add(task.getChildFile("comm").loadFileAsString().trim());
    names.sort(false);
    return names;
}

void processSomeBlocks(MainProcessor& p, int numBlocks, int blockSize = 512)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample(ch, i, 0.25f);
        p.processBlock(buffer, midi);
    }
}

juce::RangedAudioParameter* someParameter(MainProcessor& p)
{
    auto* param = dynamic_cast<juce::RangedAudioParameter*>(p.getParameters()[10]);
    EXPECT_NE(param, nullptr);
    return param;
}
} // namespace

//==============================================================================
TEST(SessionLifeCycle, LogsConstructionAndTeardownInOrder)
{
    LogCapture capture("lifecycle");
    {
        MainProcessor p;
        EXPECT_EQ(ProcessLogger::getTarget(), &p.getSession().getLogger());
    }
    EXPECT_EQ(ProcessLogger::getTarget(), nullptr);

    const auto log = capture.text();
    EXPECT_TRUE(inOrder(log, { "] session created\r\n", "] ~session started\r\n", "] thread complete\r\n",
                               "] session deleted\r\n" }));
    EXPECT_FALSE(log.contains("did not exit"));
}

TEST(SessionLifeCycle, NewSessionStartsInItsInitialState)
{
    MainProcessor p;
    auto& s = p.getSession();

    EXPECT_EQ(p.getName(), "Patchwell");
    EXPECT_EQ(s.getStatusText(), "Not Connected");
    EXPECT_EQ(s.connectionState.load(), 0);
    EXPECT_FALSE(s.isConnected());

    EXPECT_TRUE(s.isThreadRunning());
    EXPECT_EQ(s.getThreadName(), "Session");
    EXPECT_TRUE(s.getClientToServer().isThreadRunning());
    EXPECT_EQ(s.getClientToServer().getThreadName(), "CTS");
    ASSERT_NE(s.getSender(), nullptr);
    EXPECT_FALSE(s.getSender()->isThreadRunning()); // starts with the link
    EXPECT_NE(s.getCFSMgr(), nullptr);
    EXPECT_NE(s.getAudioSourceMgr(), nullptr);

    const auto cts = s.getClientToServer().getConfig();
    EXPECT_EQ(cts.numChannels, 0);
    EXPECT_EQ(cts.codecType, 0);
    EXPECT_EQ(cts.bitDepth, 24);
    EXPECT_EQ(cts.bitrate, 512001);

    auto& top = s.getEditorState();
    EXPECT_TRUE(top.hasTagName("top"));
    EXPECT_NE(top.getChildByName("RackA"), nullptr);
    EXPECT_NE(top.getChildByName("RackB"), nullptr);
    EXPECT_NE(top.getChildByName("schedule"), nullptr);

    // Nothing runs on a timer before the first reset.
    for (int id = 0; id <= 4; ++id)
        EXPECT_FALSE(s.juce::MultiTimer::isTimerRunning(id)) << id;

    const auto& state = p.getValueTreeState().state;
    EXPECT_TRUE(state.hasType("Patchwell"));
    EXPECT_TRUE(state.getChildWithName("settings").isValid());
    ASSERT_TRUE(state.getChildWithName("rack").isValid());
    EXPECT_EQ(state.getChildWithName("rack").getNumChildren(), 0);

    // Parameters of the whole table exist in the store.
    EXPECT_GT(p.getParameters().size(), 1800);
}

TEST(SessionLifeCycle, HundredProcessorsComeAndGoWithoutLeftovers)
{
    // Warm up the process-wide threads (JUCE's timer thread starts from the message loop).
    {
        MainProcessor p;
        p.prepareToPlay(48000.0, 512);
        pwtest::runLoopFor(50);
    }
    pwtest::runLoopFor(20);
    const auto threadsBefore = threadNames();

    for (int i = 0; i < 100; ++i)
    {
        auto p = std::make_unique<MainProcessor>();
        if (i % 2 == 0)
        {
            p->prepareToPlay(i % 4 == 0 ? 48000.0 : 44100.0, 256);
            processSomeBlocks(*p, 3, 256);
            juce::MemoryBlock block;
            p->getStateInformation(block);
            p->setStateInformation(block.getData(), (int) block.getSize());
        }
        if (i % 10 == 0)
            pwtest::runLoopFor(5); // let queued timer and action messages arrive
        p.reset();
        ASSERT_EQ(ProcessLogger::getTarget(), nullptr) << i;
    }

    pwtest::runLoopFor(20);
    EXPECT_EQ(threadNames().joinIntoString(","), threadsBefore.joinIntoString(","));
}

TEST(SessionLifeCycle, NewestSessionOwnsTheProcessLogger)
{
    auto first = std::make_unique<MainProcessor>();
    auto second = std::make_unique<MainProcessor>();
    EXPECT_EQ(ProcessLogger::getTarget(), &second->getSession().getLogger());

    first.reset();
    EXPECT_EQ(ProcessLogger::getTarget(), &second->getSession().getLogger());

    second.reset();
    EXPECT_EQ(ProcessLogger::getTarget(), nullptr);
}

// Lines no log file takes (logging off, or no session) never reach the host's console,
// unless PATCHWELL_LOG_STDERR asks for standard error; protobuf's complaints are log
// lines too while a session lives, and protobuf's own again once none does.
TEST(SessionLifeCycle, LogLinesReachTheConsoleOnlyWhenAskedFor)
{
    // Everything written to standard output and standard error while work runs.
    const auto console = [](const std::function<void()>& work) {
        const auto file = pwtest::scratchDir("console").getChildFile("out.txt");
        file.deleteFile();
        std::fflush(stdout);
        std::cerr.flush();
        const int saved[] = { ::dup(1), ::dup(2) };
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        work();
        std::fflush(stdout);
        std::cerr.flush();
        ::dup2(saved[0], 1);
        ::dup2(saved[1], 2);
        for (int f : { saved[0], saved[1], fd })
            ::close(f);
        return file.loadFileAsString();
    };
    const auto brokenText = [] {
        ClientAudio::msg_base m;
        m.set_id(ClientAudio::msg_base::ERROR_MESSAGE);
        m.mutable_error_message()->set_error_message(std::string("\xFF\xFE", 2));
        ClientAudio::msg_base back;
        EXPECT_FALSE(back.ParseFromString(m.SerializeAsString()));
    };

    { UserSettings settings; settings.setValue("logToFile", "no"); }
    for (const bool asked : { false, true })
    {
        SCOPED_TRACE(asked ? "asked for standard error" : "not asked");
        if (asked)
            ::setenv(DebugOutput::stderrVariable, "1", 1);
        else
            ::unsetenv(DebugOutput::stderrVariable);

        const auto withSession = console([&] {
            MainProcessor processor; // its construction logs, and so does the settings load
            juce::Logger::writeToLog(" reset, delayMs: 1800");
            brokenText();
        });
        EXPECT_FALSE(withSession.contains("delayMs")) << withSession; // the session's logger drops it
        EXPECT_FALSE(withSession.contains("session created")) << withSession;
        EXPECT_FALSE(withSession.contains("UTF-8")) << withSession;

        ASSERT_EQ(ProcessLogger::getTarget(), nullptr);
        const auto withoutSession = console([&] {
            juce::Logger::writeToLog(" connected");
            brokenText();
        });
        EXPECT_EQ(withoutSession.contains(" connected"), asked) << withoutSession;
        // With no session left, protobuf's own handler is back and writes its lines itself.
        EXPECT_FALSE(withoutSession.contains(" protobuf ERROR (")) << withoutSession;
        EXPECT_TRUE(withoutSession.contains("[libprotobuf ERROR")) << withoutSession;
    }
    ::unsetenv(DebugOutput::stderrVariable);
}

TEST(SessionLifeCycle, OtherThreadsKeepLoggingWhileInstancesComeAndGo)
{
    // A thread of one instance logs while other instances install and drop their
    // loggers; nobody may write into a logger that is being destroyed.
    LogCapture capture("busy-logging");
    std::atomic<bool> stop { false };
    std::atomic<int> lines { 0 };
    std::thread chatter([&] {
        while (!stop.load())
        {
            // (Lines without a target would go to the debug output: keep that quiet.)
            if (ProcessLogger::getTarget() == nullptr)
            {
                juce::Thread::sleep(1);
                continue;
            }
            juce::Logger::writeToLog(" chatter");
            ++lines;
        }
    });

    auto keeper = std::make_unique<MainProcessor>();
    for (int i = 0; i < 10; ++i)
    {
        auto p = std::make_unique<MainProcessor>();
        EXPECT_EQ(ProcessLogger::getTarget(), &p->getSession().getLogger());
        p.reset();
        EXPECT_EQ(ProcessLogger::getTarget(), nullptr);
    }
    keeper.reset();

    stop = true;
    chatter.join();
    EXPECT_GT(lines.load(), 0);
    EXPECT_TRUE(capture.text().contains("] chatter\r\n"));
}

namespace
{
int processThreadCount()
{
    int n = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false, "*",
                                                           juce::File::findDirectories))
        n += entry.getFile().getFileName().containsOnly("0123456789") ? 1 : 0;
    return n;
}
} // namespace

TEST(SessionLifeCycle, InstancesShareTheWebShopJobThreads)
{
    // Many instances in one host must not each bring a thread per processor core: once
    // their start-up jobs are done, an instance runs at most eight threads of its own.
    constexpr int count = 4;
    constexpr int threadsPerInstance = 8;
    const int before = processThreadCount();
    std::vector<std::unique_ptr<MainProcessor>> instances;
    for (int i = 0; i < count; ++i)
        instances.push_back(std::make_unique<MainProcessor>());

    int added = 0;
    EXPECT_TRUE(pwtest::runLoopUntil(
        [&] {
            added = processThreadCount() - before;
            return added <= count * threadsPerInstance;
        },
        20000))
        << added << " threads for " << count << " instances";

    // The jobs an instance still has are its own: dropping one leaves the others'.
    instances.front().reset();
    std::atomic<bool> ran { false };
    instances.back()->getSession().getPool().addJob([&] { ran = true; });
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return ran.load(); }, 20000));
    instances.clear();
}

//==============================================================================
TEST(SessionWorkQueue, HandlersRunInOrderOnTheSessionThread)
{
    MainProcessor p;
    auto& s = p.getSession();

    std::vector<int> order;
    std::atomic<bool> onSessionThread { true };
    std::atomic<int> done { 0 };
    for (int i = 0; i < 50; ++i)
        s.post([&, i] {
            if (juce::Thread::getCurrentThread() != &s)
                onSessionThread = false;
            order.push_back(i);
            ++done;
        });

    ASSERT_TRUE(pwtest::runLoopUntil([&] { return done.load() == 50; }, 10000));
    EXPECT_TRUE(onSessionThread.load());
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[(size_t) i], i);
}

TEST(SessionWorkQueue, ThrowingHandlerIsLoggedAndTheQueueCarriesOn)
{
    LogCapture capture("exception");
    {
        MainProcessor p;
        auto& s = p.getSession();

        std::atomic<bool> laterRan { false };
        s.post([] { throw std::runtime_error("unit not found"); });
        s.post([&] { laterRan = true; });
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return laterRan.load(); }, 10000));

        // And again: the queue was restarted, not left stopped.
        std::atomic<bool> thirdRan { false };
        s.post([] { throw std::logic_error("second failure"); });
        s.post([&] { thirdRan = true; });
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return thirdRan.load(); }, 10000));
    }
    const auto log = capture.text();
    EXPECT_TRUE(inOrder(log, { "] session - exception: unit not found\r\n",
                               "] session - exception: second failure\r\n", "] session deleted" }));
}

#if PW_HAVE_FAKE_SERVER
namespace
{
// A DAW plays into the processor until its stream to the server runs, then stops calling
// it.
::testing::AssertionResult streamUntilTheDawStops(MainProcessor& p, pwtest::FakeAudioServer& server)
{
    p.prepareToPlay(48000.0, 512);
    auto& s = p.getSession();
    pwtest::PlayingHost host(p, 48000.0, 512, nullptr);
    if (! s.connectToSocket("127.0.0.1", server.port(), 5000))
        return ::testing::AssertionFailure() << "no link";
    if (! pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamStreaming; }, 20000))
        return ::testing::AssertionFailure() << "not streaming";
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(SessionWorkQueue, ThrowingHandlerDropsTheLink)
{
    pwtest::FakeAudioServer server;
    ASSERT_TRUE(server.start());

    MainProcessor p;
    auto& s = p.getSession();
    ASSERT_TRUE(s.connectToSocket("127.0.0.1", server.port(), 5000));
    ASSERT_TRUE(s.isConnected());
    ASSERT_TRUE(server.waitForConnections(1, 5000));

    s.post([] { throw std::runtime_error("bad reply"); });
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return !s.isConnected(); }, 10000));
    EXPECT_TRUE(server.waitForNoOpenConnections(10000));

    std::atomic<bool> ran { false };
    s.post([&] { ran = true; });
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return ran.load(); }, 10000));
}

TEST(SessionLifeCycle, TeardownWithTheLinkUpClosesIt)
{
    pwtest::FakeAudioServer server;
    ASSERT_TRUE(server.start());
    {
        MainProcessor p;
        ASSERT_TRUE(p.getSession().connectToSocket("127.0.0.1", server.port(), 5000));
        ASSERT_TRUE(server.waitForConnections(1, 5000));
    }
    EXPECT_TRUE(server.waitForNoOpenConnections(10000));
}

TEST(SessionTeardown, ServerAudioArrivingAsTheSessionGoesReachesNothingGone)
{
    // The server's audio is decoded on the link's reader thread, and the link closes at
    // the end of the teardown: audio arriving while the members go (the file manager,
    // the captures) must not reach one that is already gone. The DAW has stopped
    // calling the plug-in; the server goes on sending the last packet it echoed.
    pwtest::FakeAudioServer server;
    std::mutex lastLock;
    ClientAudio::msg_base last;
    server.setHandler(ClientAudio::msg_base::AUDIO,
                      [&](pwtest::FakeAudioServer::Connection& c, const pwtest::ReceivedMessage& m) {
                          {
                              const std::lock_guard<std::mutex> g(lastLock);
                              last = *m.message;
                          }
                          server.replyByDefault(c, m);
                      });
    ASSERT_TRUE(server.start());

    for (int round = 0; round < 3; ++round)
    {
        auto p = std::make_unique<MainProcessor>();
        ASSERT_TRUE(streamUntilTheDawStops(*p, server));

        std::atomic<bool> flooding { true };
        std::atomic<int> sent { 0 };
        std::thread flood([&] {
            while (flooding.load())
            {
                ClientAudio::msg_base packet;
                {
                    const std::lock_guard<std::mutex> g(lastLock);
                    packet = last;
                }
                if (server.send(packet))
                    ++sent;
                else
                    std::this_thread::yield();
            }
        });
        const bool flowing = pwtest::runLoopUntil([&] { return sent.load() >= 200; }, 10000);
        if (flowing)
            p.reset();
        flooding = false;
        flood.join();
        ASSERT_TRUE(flowing);
    }
}

TEST(SessionTeardown, DestructionEndsWhileTheServerReadsNothing)
{
    // The server stops reading while the DAW streams: the socket fills, the "Sender"
    // thread's write waits for the server, the stream's batches queue behind it and a
    // ping on the "Session" thread waits for the write lock.
    // The DAW stops, then destroys the processor on its message thread, which must not
    // wait for the stalled write (the write watchdog would cut it only after 90 s). The
    // stall lasts until the destruction ends or, failing that, a watcher lifts it.
    pwtest::FakeAudioServer server;
    ASSERT_TRUE(server.start());
    auto p = std::make_unique<MainProcessor>();
    p->prepareToPlay(48000.0, 512);
    auto& s = p->getSession();
    ASSERT_TRUE(s.connectToSocket("127.0.0.1", server.port(), 5000));
    {
        pwtest::PlayingHost host(*p, 48000.0, 512, [](int, juce::int64 t) { return 0.25f * std::sin(0.05f * (float) t); });
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.getStreamState() == Session::streamStreaming; }, 20000));
        server.setStallReading(true);
        // Filler behind the stream, so that the buffers fill within moments.
        auto sender = s.getSender();
        ASSERT_NE(sender, nullptr);
        auto filler = std::make_shared<ClientAudio::msg_base>();
        filler->set_id(ClientAudio::msg_base::ERROR_MESSAGE);
        filler->mutable_error_message()->set_error_message(std::string(65536, 'x'));
        const bool stuck = pwtest::runLoopUntil(
            [&] {
                sender->send(filler);
                return sender->queuedCount() >= 200;
            },
            20000);
        ASSERT_TRUE(stuck) << "the writes never stalled";
        // The ping timer's probe, written at once on the "Session" thread, waits behind
        // the stalled write.
        std::atomic<bool> pinging { false };
        s.post([&pinging, sender] {
            pinging = true;
            sender->sendImmediately(makeMessage(ClientAudio::msg_base::PING_REQ));
        });
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return pinging.load(); }, 10000));
    }

    std::atomic<bool> destroyed { false }, stallLifted { false };
    std::mutex lock;
    std::condition_variable changed;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> l(lock);
        if (!changed.wait_for(l, std::chrono::seconds(10), [&] { return destroyed.load(); }))
        {
            stallLifted = true;
            server.setStallReading(false);
        }
    });
    p.reset();
    {
        const std::lock_guard<std::mutex> l(lock);
        destroyed = true;
    }
    changed.notify_all();
    watcher.join();
    EXPECT_FALSE(stallLifted.load()) << "the destruction waited for the server to read";
    server.setStallReading(false);
    EXPECT_TRUE(server.waitForNoOpenConnections(10000));
}

// The process's log target, whose lines can be held back as a flush to a slow disk
// holds the log file's lock; it keeps the lines it let through.
class HeldLog : public TimestampLogger
{
public:
    void hold()
    {
        const std::lock_guard<std::mutex> l(gate);
        held = true;
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> l(gate);
            held = false;
        }
        opened.notify_all();
    }
    bool saw(const char* text)
    {
        const std::lock_guard<std::mutex> l(gate);
        return lines.joinIntoString("\n").contains(text);
    }
    void logMessage(const juce::String& message) override
    {
        std::unique_lock<std::mutex> l(gate);
        opened.wait(l, [this] { return !held; });
        lines.add(message);
    }

private:
    std::mutex gate;
    std::condition_variable opened;
    bool held = false;
    juce::StringArray lines;
};

TEST(SessionAudioThread, TheBlocksAfterAResetWaitForNoLogLine)
{
    // A reset (Reset Stream) restarts the stream in the blocks that follow it: the first
    // one reflows, a later one sends the stream ahead. While a log line waits for the
    // log file, those blocks must not wait with it; what the server and the log hear of
    // the restart follows from the "Session" thread once the line is written.
    pwtest::FakeAudioServer server;
    ASSERT_TRUE(server.start());
    auto p = std::make_unique<MainProcessor>();
    ASSERT_TRUE(streamUntilTheDawStops(*p, server));
    auto& s = p->getSession();
    HeldLog held;
    ProcessLogger::setTarget(held);
    s.reset(true);
    held.hold();

    std::atomic<bool> done { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> block(2, 512);
        juce::MidiBuffer midi;
        // About two seconds of blocks: the reflow, the buffering and the start of sending.
        for (int i = 0; i < 200; ++i)
        {
            block.clear();
            p->processBlock(block, midi);
        }
        done = true;
    });
    const bool noBlockWaited = pwtest::runLoopUntil([&] { return done.load(); }, 10000);
    held.release();
    audio.join();
    EXPECT_TRUE(noBlockWaited) << "a block waited for the log";
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return held.saw("reflowAudio, samplesToBuffer") && held.saw("sending audio cmd, cmd: 3"); },
                                     10000));
    ProcessLogger::clearTarget(held);
    p.reset();
}

TEST(SessionTeardown, TheSendThreadsPendingBatchesReachNoFreedRouting)
{
    // The "CTS" thread addresses each batch by the routing of the companion-source
    // manager. The DAW has stopped calling the plug-in with seconds of its blocks still
    // waiting to be encoded: the thread is at them while the processor goes and must
    // not reach the manager once it is freed.
    pwtest::FakeAudioServer server;
    ASSERT_TRUE(server.start());
    juce::AudioBuffer<float> backlog(2, ClientToServerChan::ringSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < backlog.getNumSamples(); ++i)
            backlog.setSample(ch, i, 0.25f * std::sin(0.01f * (float) (i + ch)));

    for (int round = 0; round < 3; ++round)
    {
        auto p = std::make_unique<MainProcessor>();
        ASSERT_TRUE(streamUntilTheDawStops(*p, server));

        // The last block the DAW handed over, as the audio thread pushes it.
        ASSERT_TRUE(p->getSession().getClientToServer().push(backlog));
        p.reset();
    }
}
#endif

TEST(SessionWorkQueue, StopAndUploadStopActionsResetTheStream)
{
    struct Counter : juce::ActionListener
    {
        void actionListenerCallback(const juce::String& m) override
        {
            if (m == "session reset")
                ++resets;
        }
        int resets = 0;
    } counter;

    MainProcessor p;
    auto& s = p.getSession();
    s.addActionListener(&counter);

    juce::ActionBroadcaster source;
    source.addActionListener(&s);
    source.sendActionMessage("something else");
    source.sendActionMessage("processing stop");
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return counter.resets == 1; }, 10000));
    source.sendActionMessage("upload stop");
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return counter.resets == 2; }, 10000));
    pwtest::runLoopFor(50);
    EXPECT_EQ(counter.resets, 2);

    source.removeActionListener(&s);
    s.removeActionListener(&counter);
}

//==============================================================================
TEST(SessionTeardown, RunningPoolJobIsAskedToStop)
{
    struct WaitingJob : juce::ThreadPoolJob
    {
        explicit WaitingJob(std::atomic<int>& s) : juce::ThreadPoolJob("web shop"), state(s) {}
        JobStatus runJob() override
        {
            state = 1;
            for (int i = 0; i < 20000 && !shouldExit(); ++i)
                juce::Thread::sleep(1);
            state = shouldExit() ? 2 : 3;
            return jobHasFinished;
        }
        std::atomic<int>& state;
    };

    std::atomic<int> state { 0 };
    auto p = std::make_unique<MainProcessor>();
    p->getSession().getPool().addJob(new WaitingJob(state), true);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return state.load() == 1; }, 10000));

    p.reset();
    EXPECT_EQ(state.load(), 2);
}

TEST(SessionTeardown, SlowHandlerIsWaitedForBeforeMembersGo)
{
    LogCapture capture("slow-handler");
    std::atomic<bool> started { false }, finished { false };
    {
        auto p = std::make_unique<MainProcessor>();
        auto& s = p->getSession();
        s.post([&] {
            started = true;
            juce::Thread::sleep(1500);
            // Members must still be alive here.
            finished = s.getUserSettings().getValue("logToFile") == "yes" && s.getStatusText() == "Not Connected";
        });
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return started.load(); }, 10000));
        p.reset();
        EXPECT_TRUE(finished.load());
    }
    EXPECT_TRUE(inOrder(capture.text(), { "] ~session started", "] thread Session did not exit!\r\n",
                                          "] thread complete", "] session deleted" }));
}

//==============================================================================
TEST(ProcessorFormat, BlockLengthIsTheCeilingInWholeMilliseconds)
{
    struct Case
    {
        double rate;
        int block;
        float ms;
    };
    const Case cases[] = { { 48000.0, 512, 11.0f }, { 44100.0, 512, 12.0f }, { 96000.0, 64, 1.0f },
                           { 44100.0, 1024, 24.0f }, { 48000.0, 480, 10.0f }, { 192000.0, 4096, 22.0f } };
    for (const auto& c : cases)
        EXPECT_EQ(MainProcessor::blockLengthFor(c.rate, c.block), c.ms) << c.rate << " " << c.block;

    MainProcessor p;
    p.prepareToPlay(44100.0, 512);
    auto& s = p.getSession();
    EXPECT_EQ(s.hostRate.load(), 44100.0);
    EXPECT_EQ(s.blockSize.load(), 512);
    EXPECT_EQ(s.blockLengthMs.load(), 12.0f);
    EXPECT_EQ(s.numInputChannels.load(), 2);
    EXPECT_EQ(s.numOutputChannels.load(), 2);
    EXPECT_EQ(s.getClientToServer().getConfig().numChannels, 2);
    EXPECT_EQ(s.getServerToClient().getConfig().clientRate, 44100.0);
}

TEST(ProcessorFormat, ResetStartsTheQuietTimerAndTheWatchdog)
{
    MainProcessor p;
    p.prepareToPlay(48000.0, 512);
    auto& s = p.getSession();

    EXPECT_TRUE(s.juce::MultiTimer::isTimerRunning(Session::resetQuietTimer));
    EXPECT_TRUE(s.WatchdogTimer::isTimerRunning());
    // Three block lengths, until a tick finds the link down.
    const int first = s.WatchdogTimer::getTimerInterval();
    EXPECT_TRUE(first == 33 || first == Session::idleWatchdogPeriodMs) << first;

    // The quiet timer is a one shot of about a second.
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return !s.juce::MultiTimer::isTimerRunning(Session::resetQuietTimer); },
                                     10000));

    // With the link down the watchdog ticks slowly and never pauses the stream.
    EXPECT_TRUE(pwtest::runLoopUntil(
        [&] { return s.WatchdogTimer::getTimerInterval() == Session::idleWatchdogPeriodMs; }, 20000));
    processSomeBlocks(p, 1);
    pwtest::runLoopFor(150);
    EXPECT_FALSE(s.audioPaused.load());
    EXPECT_TRUE(s.WatchdogTimer::isTimerRunning());
}

#if PW_HAVE_FAKE_SERVER
// Connected with the host's blocks stopped, the watchdog has nothing to watch until
// the next block: it ticks slowly then, and still finds the pause that follows a resume.
TEST(ProcessorFormat, PausedStreamSlowsTheWatchdogAndAResumeIsWatchedAgain)
{
    pwtest::FakeAudioServer server;
    ASSERT_TRUE(server.start());

    MainProcessor p;
    p.prepareToPlay(48000.0, 512);
    auto& s = p.getSession();
    ASSERT_TRUE(s.connectToSocket("127.0.0.1", server.port(), 5000));

    const auto interval = [&] { return s.WatchdogTimer::getTimerInterval(); };
    const auto pausedAndSlow = [&] { return s.audioPaused.load() && interval() == Session::idleWatchdogPeriodMs; };
    processSomeBlocks(p, 1);
    ASSERT_TRUE(pwtest::runLoopUntil(pausedAndSlow, 20000)) << "paused " << s.audioPaused.load() << ", every "
                                                            << interval() << " ms";

    // A block resumes the stream; the blocks stop again and the pause is found again.
    processSomeBlocks(p, 1);
    EXPECT_FALSE(s.audioPaused.load());
    EXPECT_TRUE(pwtest::runLoopUntil(pausedAndSlow, 20000)) << "paused " << s.audioPaused.load() << ", every "
                                                            << interval() << " ms";
    s.disconnect();
}

// A stall whose pause handling waits on a busy "Session" thread, and blocks that come
// back before it has run: the server still hears PAUSE before RESUME and ends up
// playing, as the host does.
TEST(ProcessorFormat, AResumeReachesTheServerAfterThePauseItEnds)
{
    pwtest::FakeAudioServer server;
    ASSERT_TRUE(server.start());

    MainProcessor p;
    p.prepareToPlay(48000.0, 512);
    auto& s = p.getSession();
    ASSERT_TRUE(s.connectToSocket("127.0.0.1", server.port(), 5000));
    // Blocks come, as from a playing host, until the stream runs and the watchdog watches.
    ASSERT_TRUE(pwtest::runLoopUntil(
        [&] {
            processSomeBlocks(p, 1);
            return s.connectionState.load() == 2 && s.getStreamState() == Session::streamStreaming
                   && s.codecAcknowledged.load() && !s.juce::MultiTimer::isTimerRunning(Session::resetQuietTimer)
                   && !s.audioPaused.load();
        },
        20000));

    using Cmd = ClientAudio::msg_audio_cmd;
    const auto pauseAndResume = [](const std::vector<pwtest::ReceivedMessage>& records) {
        std::vector<int> order;
        for (const auto& r : records)
            if (r.id() == ClientAudio::msg_base::AUDIO_CMD
                && (r.message->audio_cmd().cmd() == Cmd::PAUSE || r.message->audio_cmd().cmd() == Cmd::RESUME))
                order.push_back((int) r.message->audio_cmd().cmd());
        return order;
    };
    // Whatever pauses the setup saw have ended where the server is concerned.
    auto connection = server.latestConnection();
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(pwtest::runLoopUntil(
        [&] { return pauseAndResume(server.received()).size() % 2 == 0 && !connection->isPaused(); }, 20000));
    const size_t before = pauseAndResume(server.received()).size();

    // The "Session" thread is held up, so the pause's handler waits behind this one.
    juce::WaitableEvent release;
    struct Release
    {
        juce::WaitableEvent& event;
        ~Release() { event.signal(); } // also when an assertion ends the test early
    } releaseAtEnd { release };
    std::atomic<bool> held { false };
    s.post([&] {
        held = true;
        release.wait(60000);
    });
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return held.load(); }, 20000));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return s.audioPaused.load(); }, 20000)) << "the stall was not found";
    processSomeBlocks(p, 1);
    EXPECT_FALSE(s.audioPaused.load()) << "the block after the stall paused the stream again";
    release.signal();

    // The host plays on. A block late enough to be a stall of its own (a loaded machine)
    // adds a pause and its resume behind these: only the first two are this stall's.
    const auto serverState = [&] {
        juce::String text = "sent:";
        for (int c : pauseAndResume(server.received()))
            text << (c == Cmd::PAUSE ? " PAUSE" : " RESUME");
        return text + ", counted before the stall: " + juce::String((int) before)
               + ", link state: " + juce::String(s.connectionState.load());
    };
    ASSERT_TRUE(pwtest::runLoopUntil(
        [&] {
            processSomeBlocks(p, 1);
            return pauseAndResume(server.received()).size() >= before + 2;
        },
        20000))
        << serverState();
    const auto order = pauseAndResume(server.received());
    EXPECT_EQ(std::vector<int>(order.begin() + (long) before, order.begin() + (long) before + 2),
              (std::vector<int> { Cmd::PAUSE, Cmd::RESUME }))
        << serverState();
    EXPECT_TRUE(pwtest::runLoopUntil(
        [&] {
            processSomeBlocks(p, 1);
            return !connection->isPaused();
        },
        20000))
        << serverState();
    s.disconnect();
}
#endif

TEST(ProcessorBuses, SupportedLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool ok;
    };
    const Case cases[] = {
        { Set::disabled(), Set::disabled(), true }, { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },       { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },      { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },  { Set::create5point1(), Set::create5point1(), false },
    };

    MainProcessor p;
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ(p.getMainBusNumOutputChannels(), 2);

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.ok) << c.in.getDescription() << " -> "
                                                             << c.out.getDescription();
    }
}

TEST(ProcessorBlocks, BlockWithoutOutputsIsSilenced)
{
    MainProcessor p;
    juce::AudioProcessor::BusesLayout none;
    none.inputBuses.add(juce::AudioChannelSet::disabled());
    none.outputBuses.add(juce::AudioChannelSet::disabled());
    ASSERT_TRUE(p.setBusesLayout(none));
    ASSERT_EQ(p.getTotalNumOutputChannels(), 0);

    juce::AudioBuffer<float> buffer(2, 64);
    buffer.setSample(0, 3, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
    EXPECT_EQ(p.getSession().lastBlockTime.load(), 0); // the session was not called
}

//==============================================================================
namespace
{
juce::MemoryBlock saveState(MainProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

std::unique_ptr<juce::XmlElement> toXml(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
}

// A saved state's text without the time stamp that every save writes anew.
juce::String withoutTimestamp(const juce::MemoryBlock& block)
{
    auto xml = toXml(block);
    xml->getChildByName("settings")->removeAttribute("timestamp");
    return xml->toString();
}

juce::MemoryBlock toBlock(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

void addPosition(MainProcessor& p, const juce::String& tag)
{
    juce::ValueTree position("position");
    position.setProperty("tag", tag, nullptr);
    p.getValueTreeState().state.getChildWithName("rack").appendChild(position, nullptr);
}

juce::String rackTags(MainProcessor& p)
{
    juce::StringArray tags;
    const auto& state = p.getValueTreeState().state;
    int racks = 0;
    for (const auto& child : state)
        if (child.hasType("rack"))
        {
            ++racks;
            for (const auto& pos : child)
                tags.add(pos["tag"].toString());
        }
    return juce::String(racks) + ":" + tags.joinIntoString(",");
}
} // namespace

TEST(ProcessorState, SaveWritesSettingsAndOneRoutingChild)
{
    MainProcessor p;
    const auto before = juce::Time::currentTimeMillis();
    saveState(p);
    const auto xml = toXml(saveState(p)); // saved twice

    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("Patchwell"));
    const auto* settings = xml->getChildByName("settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->getIntAttribute("version"), 525069);
    EXPECT_EQ(settings->getStringAttribute("connected"), "0");
    const auto stamp = settings->getStringAttribute("timestamp").getLargeIntValue();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, juce::Time::currentTimeMillis());

    int routingChildren = 0;
    for (auto* child : xml->getChildIterator())
        if (child->hasTagName("twRouting"))
            ++routingChildren;
    EXPECT_EQ(routingChildren, 1);
    EXPECT_EQ(xml->getChildElement(xml->getNumChildElements() - 1)->getTagName(), "twRouting");

    // The default plug-in routing: DAW inputs 0 and 1 on server channels 0 and 1.
    const auto* routing = xml->getChildByName("twRouting");
    ASSERT_EQ(routing->getNumChildElements(), 2);
    EXPECT_EQ(routing->getChildElement(1)->getIntAttribute("serverChan"), 1);
    EXPECT_EQ(routing->getChildElement(1)->getStringAttribute("type"), "DAW_INPUT");
    EXPECT_EQ(routing->getChildElement(1)->getIntAttribute("dawIdx"), 1);

    // The save writes nothing into the live tree: hosts save from any thread while the
    // message thread writes parameter values into it, and its listener lists are not
    // thread-safe.
    struct Changes : juce::ValueTree::Listener
    {
        int count = 0;
        void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override { ++count; }
        void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override { ++count; }
        void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override { ++count; }
    } changes;
    auto live = p.getValueTreeState().state;
    live.addListener(&changes);
    saveState(p);
    live.removeListener(&changes);
    EXPECT_EQ(changes.count, 0);
}

TEST(ProcessorState, RestoreTakesParametersAndRoutingButKeepsTheRunningRack)
{
    MainProcessor source;
    auto* srcParam = someParameter(source);
    ASSERT_NE(srcParam, nullptr);
    srcParam->setValueNotifyingHost(0.75f);
    addPosition(source, "saved");
    RouteSlot drums;
    drums.type = RouteSlot::twSource;
    drums.twName = "Drums (2)";
    drums.twChanIdx = 1;
    source.getSession().getAudioSourceMgr()->setRoute(5, drums);
    const auto block = saveState(source);

    MainProcessor target;
    addPosition(target, "mine");
    target.setStateInformation(block.getData(), (int) block.getSize());

    EXPECT_NEAR(someParameter(target)->getValue(), someParameter(source)->getValue(), 1.0e-6);
    EXPECT_EQ(rackTags(target), "1:mine");
    EXPECT_EQ(target.getSession().getAudioSourceMgr()->getRoutes(), source.getSession().getAudioSourceMgr()->getRoutes());

    // A later save of the target still holds its own rack.
    const auto again = toXml(saveState(target));
    EXPECT_EQ(again->getChildByName("rack")->getChildElement(0)->getStringAttribute("tag"), "mine");

    // A saved state with a second rack drops both: the session and the tab see one rack.
    auto twice = toXml(block);
    ASSERT_NE(twice, nullptr);
    twice->addChildElement(new juce::XmlElement(*twice->getChildByName("rack")));
    const auto doubled = toBlock(*twice);
    target.setStateInformation(doubled.getData(), (int) doubled.getSize());
    EXPECT_EQ(rackTags(target), "1:mine");
    EXPECT_EQ(target.getSession().getRack().getChild(0)["tag"].toString(), "mine");
}

TEST(ProcessorState, RestoreOffTheMessageThreadLeavesTheTreeToTheMessageThread)
{
    MainProcessor source;
    someParameter(source)->setValueNotifyingHost(0.75f);
    const float restored = someParameter(source)->getValue();
    const float later = restored > 0.5f ? 0.0f : 1.0f;
    addPosition(source, "saved");
    const auto block = saveState(source);

    MainProcessor target;
    addPosition(target, "mine");
    auto* param = someParameter(target);
    ASSERT_NE(param, nullptr);

    // Every change of the live tree, and whether it came on the message thread.
    struct Writers : juce::ValueTree::Listener
    {
        std::atomic<int> elsewhere { 0 };
        void note()
        {
            if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++elsewhere;
        }
        void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override { note(); }
        void valueTreeChildAdded(juce::ValueTree&, juce::ValueTree&) override { note(); }
        void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override { note(); }
        void valueTreeRedirected(juce::ValueTree&) override { note(); }
    } writers;
    auto& live = target.getValueTreeState().state;
    live.addListener(&writers);

    // A host's own thread restores, then saves: the parameters hold the restored values
    // at once, and so does the save.
    std::unique_ptr<juce::XmlElement> savedThere;
    std::thread([&] {
        target.setStateInformation(block.getData(), (int) block.getSize());
        savedThere = toXml(saveState(target));
    }).join();
    EXPECT_NEAR(param->getValue(), restored, 1.0e-6);
    ASSERT_NE(savedThere, nullptr);
    const auto* savedParam = savedThere->getChildByAttribute("id", param->paramID);
    ASSERT_NE(savedParam, nullptr);
    EXPECT_NEAR(param->convertTo0to1((float) savedParam->getDoubleAttribute("value")), restored, 1.0e-6);
    EXPECT_EQ(savedThere->getChildByName("rack")->getChildElement(0)->getStringAttribute("tag"), "mine");

    // A change made after the restore is newer than the saved value and stays when the
    // message thread takes the restored tree in.
    param->setValueNotifyingHost(later);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return live.getChildWithName("settings").hasProperty("version"); }));
    live.removeListener(&writers);
    EXPECT_EQ(writers.elsewhere.load(), 0);
    EXPECT_NEAR(param->getValue(), later, 1.0e-6);
    EXPECT_EQ(rackTags(target), "1:mine");
}

TEST(ProcessorState, RestoreOnlyRoutesDawInputsTheTrackHas)
{
    MainProcessor source;
    auto* mgr = source.getSession().getAudioSourceMgr();
    RouteSlot third;
    third.type = RouteSlot::dawInput;
    third.dawIdx = 2; // a third input the target will not have
    mgr->setRoute(7, third);
    const auto block = saveState(source);

    MainProcessor target;
    target.prepareToPlay(48000.0, 512); // two inputs
    target.setStateInformation(block.getData(), (int) block.getSize());
    const auto routes = target.getSession().getAudioSourceMgr()->getRoutes();
    EXPECT_EQ(routes[0].dawIdx, 0);
    EXPECT_EQ(routes[1].dawIdx, 1);
    EXPECT_EQ(routes[7].type, RouteSlot::none);
}

TEST(ProcessorState, UnacceptableBlocksChangeNothing)
{
    MainProcessor source;
    someParameter(source)->setValueNotifyingHost(0.75f);
    const auto good = toXml(saveState(source));
    ASSERT_NE(good, nullptr);

    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> make;
    };
    const auto edited = [&](std::function<void(juce::XmlElement&)> edit) {
        auto copy = std::make_unique<juce::XmlElement>(*good);
        edit(*copy);
        return toBlock(*copy);
    };
    const Case cases[] = {
        { "version 6.0.7", [&] { return edited([](auto& x) { x.getChildByName("settings")->setAttribute("version", 393223); }); } },
        { "no version", [&] { return edited([](auto& x) { x.getChildByName("settings")->removeAttribute("version"); }); } },
        { "no settings", [&] { return edited([](auto& x) { x.removeChildElement(x.getChildByName("settings"), true); }); } },
        { "other tag", [&] { return edited([](auto& x) { x.setTagName("Tapwell"); }); } },
        { "not xml", [] { juce::MemoryBlock b; b.append("garbage bytes", 13); return b; } },
        { "empty", [] { return juce::MemoryBlock(); } },
    };

    for (const auto& c : cases)
    {
        MainProcessor target;
        addPosition(target, "mine");
        RouteSlot none;
        target.getSession().getAudioSourceMgr()->setRoute(0, none);
        const auto routesBefore = target.getSession().getAudioSourceMgr()->getRoutes();
        const float before = someParameter(target)->getValue();

        const auto block = c.make();
        target.setStateInformation(block.getData(), (int) block.getSize());

        EXPECT_EQ(someParameter(target)->getValue(), before) << c.name;
        EXPECT_EQ(rackTags(target), "1:mine") << c.name;
        EXPECT_EQ(target.getSession().getAudioSourceMgr()->getRoutes(), routesBefore) << c.name;
    }

    // The first version above the gate is accepted.
    MainProcessor target;
    const auto block = edited([](auto& x) { x.getChildByName("settings")->setAttribute("version", 393224); });
    target.setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_NEAR(someParameter(target)->getValue(), someParameter(source)->getValue(), 1.0e-6);
}

TEST(ProcessorState, StateWithoutRoutingLeavesTheRoutingAlone)
{
    MainProcessor source;
    auto saved = toXml(saveState(source));
    saved->removeChildElement(saved->getChildByName("twRouting"), true);
    const auto block = toBlock(*saved);

    MainProcessor target;
    auto* mgr = target.getSession().getAudioSourceMgr();
    mgr->setDefaultRouting(0);
    RouteSlot bass;
    bass.type = RouteSlot::twSource;
    bass.twName = "Bass";
    bass.twChanIdx = 0;
    mgr->setRoute(3, bass);
    const auto before = mgr->getRoutes();

    target.setStateInformation(block.getData(), (int) block.getSize());
    EXPECT_EQ(mgr->getRoutes(), before);
}

TEST(ProcessorState, RepeatedRestoresIntoOneProcessorKeepItsStateAtItsSize)
{
    // A host restores into a running instance again and again (presets, undo, project
    // snapshots): nothing of the state may pile up from one restore to the next.
    struct Counts
    {
        int nodes = 0, properties = 0;
        bool operator==(const Counts& o) const { return nodes == o.nodes && properties == o.properties; }
    };
    const std::function<void(const juce::ValueTree&, Counts&)> count = [&](const juce::ValueTree& t, Counts& c) {
        ++c.nodes;
        c.properties += t.getNumProperties();
        for (const auto& child : t)
            count(child, c);
    };
    const auto countsOf = [&](MainProcessor& p) {
        Counts c;
        count(p.getValueTreeState().state, c);
        return c;
    };
    MainProcessor p;
    p.prepareToPlay(48000.0, 512);
    addPosition(p, "mine");
    const auto plain = saveState(p);
    p.setStateInformation(plain.getData(), (int) plain.getSize());
    const auto base = countsOf(p);
    const auto baseText = withoutTimestamp(saveState(p));

    // A bigger state: unknown children, a saved rack and a companion route of its own.
    auto bigger = toXml(plain);
    for (int i = 0; i < 50; ++i)
        bigger->createNewChildElement("extra")->setAttribute("n", i);
    bigger->getChildByName("rack")->createNewChildElement("position")->setAttribute("tag", "saved");
    auto* route = bigger->getChildByName("twRouting")->createNewChildElement("slot");
    route->setAttribute("serverChan", 5);
    route->setAttribute("type", "TW_SOURCE");
    route->setAttribute("twName", "Drums");
    route->setAttribute("twChanIdx", 0);
    const auto biggerBlock = toBlock(*bigger);

    for (int round = 0; round < 200; ++round)
    {
        p.setStateInformation(biggerBlock.getData(), (int) biggerBlock.getSize());
        p.setStateInformation(plain.getData(), (int) plain.getSize());
        ASSERT_TRUE(countsOf(p) == base) << "round " << round << ": " << countsOf(p).nodes << " nodes";
    }
    EXPECT_EQ(rackTags(p), "1:mine");
    EXPECT_EQ(withoutTimestamp(saveState(p)), baseText);
}

// A state that holds two of a child (a cross-over of two saved states, which the parser
// takes) saves one of each, and that save loads and saves as itself.
TEST(ProcessorState, AStateWithTwoOfAChildSavesOneOfEach)
{
    MainProcessor source;
    RouteSlot drums;
    drums.type = RouteSlot::twSource;
    drums.twName = "Drums";
    drums.twChanIdx = 1;
    source.getSession().getAudioSourceMgr()->setRoute(5, drums);
    auto doubled = toXml(saveState(source));
    ASSERT_NE(doubled, nullptr);
    doubled->createNewChildElement("extra")->setAttribute("n", 1);
    auto* otherRouting = doubled->createNewChildElement("twRouting");
    otherRouting->createNewChildElement("slot")->setAttribute("serverChan", 9);
    for (const char* name : { "settings", "extra" })
        doubled->addChildElement(new juce::XmlElement(*doubled->getChildByName(name)));
    const auto block = toBlock(*doubled);

    MainProcessor target;
    target.setStateInformation(block.getData(), (int) block.getSize());
    const auto saved = saveState(target);
    const auto xml = toXml(saved);
    ASSERT_NE(xml, nullptr);
    for (const char* name : { "settings", "rack", "twRouting", "extra" })
    {
        int n = 0;
        for (auto* child : xml->getChildIterator())
            n += child->hasTagName(name) ? 1 : 0;
        EXPECT_EQ(n, 1) << name;
    }
    // The routing the restore took (the first) is the one saved.
    EXPECT_EQ(target.getSession().getAudioSourceMgr()->getRoute(5), drums);

    target.setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_TRUE(withoutTimestamp(saveState(target)) == withoutTimestamp(saved)) << "the save loads as another state";
}

namespace
{
// A saved rack of two devices' positions and the output position, with settings of its
// own, for the server and account given (none where empty).
juce::MemoryBlock stateWithRack(const juce::String& server, const juce::String& account)
{
    MainProcessor source;
    auto xml = toXml(saveState(source));
    auto* rack = xml->getChildByName("rack");
    if (server.isNotEmpty())
        rack->setAttribute("server", server);
    if (account.isNotEmpty())
        rack->setAttribute("account", account);
    for (const char* position : { R"(<position left="1" right="1" gain_left="5.9" gain_right="5.9" mix="0.5"/>)",
                                  R"(<position left="3" right="3" in="0"/>)", R"(<position left="200" right="200"/>)" })
        rack->addChildElement(juce::parseXML(position).release());
    return toBlock(*xml);
}
} // namespace

// A restored rack waits for the server's first configuration while the live rack stays
// empty: a save made meanwhile (a host's autosave, a project saved while the service is
// away) writes it, with its server and account, and so do the saves after a second
// load. The account is saved as a hash, never as the address (a state of an earlier
// build names it in the plain form, or not at all: the settings' account). A live rack
// with positions is saved as it is.
TEST(ProcessorState, ARestoredRackIsSavedUntilTheServerConfiguresTheRack)
{
    const juce::String email = "Jane.Doe@Example.org";
    juce::String settingsEmail;
    {
        UserSettings settings;
        settingsEmail = settings.getValue("email");
        settings.setValue("email", email);
    }
    const auto expectSavedRack = [&](const juce::MemoryBlock& saved) {
        const auto xml = toXml(saved);
        ASSERT_NE(xml, nullptr);
        const auto* rack = xml->getChildByName("rack");
        ASSERT_NE(rack, nullptr);
        ASSERT_EQ(rack->getNumChildElements(), 3) << rack->toString();
        EXPECT_DOUBLE_EQ(rack->getChildElement(0)->getDoubleAttribute("gain_left"), 5.9);
        EXPECT_DOUBLE_EQ(rack->getChildElement(0)->getDoubleAttribute("mix"), 0.5);
        EXPECT_EQ(rack->getChildElement(1)->getIntAttribute("left"), 3);
        EXPECT_FALSE(rack->getChildElement(1)->getBoolAttribute("in", true));
        EXPECT_EQ(rack->getChildElement(2)->getIntAttribute("left"), 200);
        EXPECT_EQ(rack->getStringAttribute("server"), "Equip Test Server");
        EXPECT_FALSE(rack->hasAttribute("kept_server"));
        EXPECT_TRUE(SavedAccount::matches(rack->getStringAttribute("account"), email)) << rack->toString();
        EXPECT_FALSE(xml->toString().containsIgnoreCase("doe@")) << rack->toString();
    };

    for (const auto& account : { email, juce::String() })
    {
        SCOPED_TRACE(account.isEmpty() ? "no account" : "the address in the plain form");
        const auto block = stateWithRack("Equip Test Server", account);
        MainProcessor target;
        target.setStateInformation(block.getData(), (int) block.getSize());
        ASSERT_EQ(target.getSession().getRack().getNumChildren(), 0);
        const auto saved = saveState(target);
        expectSavedRack(saved);
        {
            SCOPED_TRACE("saved again, and after a second load");
            expectSavedRack(saveState(target));
            MainProcessor next;
            next.setStateInformation(saved.getData(), (int) saved.getSize());
            const auto again = saveState(next);
            expectSavedRack(again);
            EXPECT_EQ(toXml(again)->getChildByName("rack")->getStringAttribute("account"),
                      toXml(saved)->getChildByName("rack")->getStringAttribute("account"));
        }
        {
            SCOPED_TRACE("then a state whose rack is empty");
            MainProcessor empty;
            const auto emptyState = saveState(empty);
            MainProcessor other;
            other.setStateInformation(block.getData(), (int) block.getSize());
            other.setStateInformation(emptyState.getData(), (int) emptyState.getSize());
            const auto xml = toXml(saveState(other));
            ASSERT_NE(xml, nullptr);
            ASSERT_NE(xml->getChildByName("rack"), nullptr);
            EXPECT_EQ(xml->getChildByName("rack")->getNumChildElements(), 0)
                << "the first state's rack was saved into the second";
        }
        {
            SCOPED_TRACE("a live rack with positions");
            addPosition(target, "mine");
            const auto xml = toXml(saveState(target));
            const auto* rack = xml->getChildByName("rack");
            ASSERT_EQ(rack->getNumChildElements(), 1);
            EXPECT_EQ(rack->getChildElement(0)->getStringAttribute("tag"), "mine");
        }
    }
    UserSettings settings;
    settings.setValue("email", settingsEmail);
}

// States of earlier builds, and damaged ones, load and save as themselves from the
// first save on: the rack kept from the state (the last one the state holds), its
// settings and its account, one settings and one routing child. The second save equals
// the first (but for its time stamp), in the instance that saved it and in a new one,
// and no save holds an address.
TEST(ProcessorState, AnEarlierBuildsStateSavesTheSameTwice)
{
    const auto withRack = [](const juce::String& server, const juce::String& account) {
        return toXml(stateWithRack(server, account));
    };
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<juce::XmlElement>()> make;
    };
    const Case cases[] = {
        { "plain account, server", [&] { return withRack("Equip Test Server", "Jane.Doe@Example.org"); } },
        { "plain account with blanks, no server", [&] { return withRack({}, "  JANE.DOE@example.org "); } },
        { "no account, no server", [&] { return withRack({}, {}); } },
        { "two racks of two accounts", [&] {
             auto xml = withRack("Equip Test Server", "john.roe@example.org");
             auto second = withRack("Other Server", "Jane.Doe@Example.org");
             xml->addChildElement(new juce::XmlElement(*second->getChildByName("rack")));
             return xml;
         } },
        { "two settings, two routings, two racks", [&] {
             auto xml = withRack("Equip Test Server", "Jane.Doe@Example.org");
             auto* routing = xml->createNewChildElement("twRouting");
             routing->createNewChildElement("slot")->setAttribute("serverChan", 9);
             for (const char* name : { "settings", "rack" })
                 xml->addChildElement(new juce::XmlElement(*xml->getChildByName(name)));
             return xml;
         } },
    };
    UserSettings settings;
    const auto settingsEmail = settings.getValue("email");
    settings.setValue("email", "Jane.Doe@Example.org");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto block = toBlock(*c.make());
        MainProcessor target;
        target.setStateInformation(block.getData(), (int) block.getSize());
        pwtest::runPendingMessages();
        const auto first = saveState(target);
        EXPECT_FALSE(withoutTimestamp(first).containsIgnoreCase("@example.org")) << withoutTimestamp(first);
        EXPECT_GT(toXml(first)->getChildByName("rack")->getNumChildElements(), 0) << withoutTimestamp(first);

        target.setStateInformation(first.getData(), (int) first.getSize());
        pwtest::runPendingMessages();
        EXPECT_EQ(withoutTimestamp(saveState(target)), withoutTimestamp(first)) << "saved again by the same instance";

        MainProcessor next;
        next.setStateInformation(first.getData(), (int) first.getSize());
        pwtest::runPendingMessages();
        EXPECT_EQ(withoutTimestamp(saveState(next)), withoutTimestamp(first)) << "saved again by another instance";
    }
    settings.setValue("email", settingsEmail);
}

// The account a saved rack names travels with the project: the state holds a salted
// hash of it, never the address, and the same address matches it whatever its case and
// blanks. An address in the plain form (a state of an earlier build) still matches.
TEST(SavedAccount, AnAddressMatchesItsTagAndItsPlainForm)
{
    const auto tag = SavedAccount::tagOf("  Jane.Doe@Example.org ");
    EXPECT_TRUE(SavedAccount::isTag(tag));
    EXPECT_FALSE(tag.containsIgnoreCase("jane")) << tag;
    EXPECT_NE(SavedAccount::tagOf("jane.doe@example.org"), tag) << "each tag has a salt of its own";
    EXPECT_FALSE(SavedAccount::isTag("jane.doe@example.org"));

    struct Case
    {
        juce::String saved;
        const char* email;
        bool same;
    };
    const Case cases[] = {
        { tag, "jane.doe@example.org", true },
        { tag, "JANE.DOE@EXAMPLE.ORG", true },
        { tag, "john.doe@example.org", false },
        { tag, "", false },
        { "Jane.Doe@Example.org", " jane.doe@example.org", true },
        { "jane.doe@example.org", "john.doe@example.org", false },
        { tag.replaceSection(40, 1, tag[40] == '0' ? "1" : "0"), "jane.doe@example.org", false },
        { tag.dropLastCharacters(2), "jane.doe@example.org", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SavedAccount::matches(c.saved, c.email), c.same) << c.saved << " / " << c.email;
}

//==============================================================================
#if PW_HAVE_FAKE_SHOP
namespace
{
using pwtest::ShopEnvironment;

bool hasServerOnPort(UserSettings& settings, int port)
{
    for (const auto& info : settings.getServerList())
        if (info.port == port)
            return true;
    return false;
}

// The account the sessions made while it lives log in with; the settings' own account
// comes back after.
class StoredLogIn
{
public:
    StoredLogIn(const juce::String& email, const juce::String& password)
    {
        UserSettings settings;
        keptEmail = settings.getValue("email");
        keptPassword = settings.getValue("password");
        settings.setValue("email", email);
        settings.setValue("password", password);
    }
    ~StoredLogIn()
    {
        UserSettings settings;
        settings.setValue("email", keptEmail);
        settings.setValue("password", keptPassword);
    }

private:
    juce::String keptEmail, keptPassword;
};

// Destroys the processor on this thread, as a host does; a watcher lifts the stall
// (lift) should the destruction still run after watchMs. True when the watcher had to.
bool destroyWatched(std::unique_ptr<MainProcessor>& p, int watchMs, const std::function<void()>& lift, double& ms)
{
    std::atomic<bool> destroyed { false }, lifted { false };
    std::mutex lock;
    std::condition_variable changed;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> l(lock);
        if (!changed.wait_for(l, std::chrono::milliseconds(watchMs), [&] { return destroyed.load(); }))
        {
            lifted = true;
            lift();
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    p.reset();
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    {
        const std::lock_guard<std::mutex> l(lock);
        destroyed = true;
    }
    changed.notify_all();
    watcher.join();
    return lifted.load();
}

// The descriptors the process has open (sockets among them).
int openDescriptors()
{
    return juce::File("/proc/self/fd").getNumberOfChildFiles(juce::File::findFilesAndDirectories);
}
} // namespace

TEST(SessionStartup, ServerListIsFetchedIntoTheSettings)
{
    pwtest::FakeWebShop shop;
    ASSERT_TRUE(shop.start());
    shop.pointAtAudioServer("127.0.0.1", 45123);
    ShopEnvironment env(shop);

    MainProcessor p;
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return hasServerOnPort(p.getSession().getUserSettings(), 45123); },
                                     15000));
    EXPECT_EQ(shop.requestsTo(pwtest::FakeWebShop::serversPath).size(), 1u);
}

// A web-shop request that a destruction finds in flight ends at once, as one the shop
// never answered: the host's thread waits on no shop, the job that asked still ends
// before the session's members go, and the last instance's pool has no thread left
// waiting on the shop either. The shop holds each request far longer than the test
// runs; a watcher stops the shop, marking the failure, if the destruction still runs
// after 10 s.
TEST(SessionTeardown, DestructionEndsWhileTheShopHoldsARequest)
{
    using Shop = pwtest::FakeWebShop;
    struct Case
    {
        const char* name;
        const char* heldPath;
        std::function<void(Session&)> start; // null: the construction's server-list fetch
        const char* jobsLine; // what the job logs for no answer, before the session goes
    };
    const Case cases[] = {
        { "server list at construction", Shop::serversPath, nullptr, "] session, server list, connection timeout" },
        { "log-in", Shop::logInPath, [](Session& s) { s.startLogIn(); },
          "] user, primary site return string (status 0, 0 bytes)" },
        { "account creation", Shop::addPath, [](Session& s) { s.startCreateAccount("new.player@example.com"); },
          "] user settings, unable to connect to website for user data" },
        // Not waited for by its session; the pool goes with this last instance.
        { "update check", Shop::versionPath, [](Session& s) { s.checkForUpdates(true); }, nullptr },
    };

    const StoredLogIn account("jane.doe@example.org", Shop::loginForm("secret"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Shop shop;
        ASSERT_TRUE(shop.start());
        shop.pointAtAudioServer("127.0.0.1", 45124);
        shop.setDelay(c.heldPath, 600000);
        ShopEnvironment env(shop);
        LogCapture capture(juce::String("held-shop-") + juce::String(&c - cases));

        auto p = std::make_unique<MainProcessor>();
        if (c.start != nullptr)
        {
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return hasServerOnPort(p->getSession().getUserSettings(), 45124); },
                                             15000));
            c.start(p->getSession());
        }
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return shop.requestsTo(c.heldPath).size() == 1u; }, 15000));

        double ms = 0.0;
        EXPECT_FALSE(destroyWatched(p, 10000, [&] { shop.stop(); }, ms))
            << "the destruction waited for the shop to answer (" << juce::roundToInt(ms) << " ms)";

        const auto text = capture.text();
        EXPECT_FALSE(text.contains("pool jobs still running")) << text;
        if (c.jobsLine != nullptr)
            EXPECT_TRUE(inOrder(text, { "] ~session started", c.jobsLine, "] session deleted" }));
        // A log-in cut short by the destruction reports no failure.
        EXPECT_FALSE(text.contains("] session, connect, ")) << text;
    }
}

// A log-in whose dial to the audio server waits ends at once when its session is
// destroyed: the server's accept queue is full, so the kernel drops its SYNs and the
// dial would run to its 6 s time-out. The shop answers the log-in; the destruction
// comes once the dial waits for the handshake. Cut short, the log-in reports no
// failure. Should the destruction still run after 3 s (half the dial's time-out), a
// watcher closes the listener, which fails the dial at its next SYN.
TEST(SessionTeardown, DestructionEndsWhileALogInDials)
{
    pwtest::UnansweredListener server;
    ASSERT_TRUE(server.start());
    pwtest::FakeWebShop shop;
    ASSERT_TRUE(shop.start());
    shop.addAccount("jane.doe@example.org", "secret", pwtest::FakeWebShop::accountReply());
    shop.pointAtAudioServer("127.0.0.1", server.port());
    ShopEnvironment env(shop);
    const StoredLogIn account("jane.doe@example.org", pwtest::FakeWebShop::loginForm("secret"));
    LogCapture capture("dialling-log-in");

    auto p = std::make_unique<MainProcessor>();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return hasServerOnPort(p->getSession().getUserSettings(), server.port()); },
                                     15000));
    // The server the shop lists, not one an earlier test set in the settings.
    p->getSession().getUserSettings().setValue("setServerAddr", "no");
    ASSERT_TRUE(p->getSession().startLogIn());
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return server.dialWaiting(); }, 15000)) << "the log-in never dialled";

    double ms = 0.0;
    EXPECT_FALSE(destroyWatched(p, 3000, [&] { server.stop(); }, ms)) << "the destruction waited for the dial (" << juce::roundToInt(ms) << " ms)";

    const auto text = capture.text();
    EXPECT_TRUE(inOrder(text, { "] connecting to audio server, addr: 127.0.0.1, port: " + juce::String(server.port()),
                                "] ~session started", "] session deleted" }));
    EXPECT_FALSE(text.contains("] session, connect, ")) << text;
    EXPECT_FALSE(text.contains("pool jobs still running")) << text;
}

// The "Session" thread's handling of a lost link looks at the size of the rack (it
// pauses while the editor's panels go) while the message thread restores states, which
// remove and insert children of the state tree: it reads a size the message thread
// keeps, never the tree. (ThreadSanitizer reads along: the server drops the link as a
// restore starts removing children, so the loss is handled while the restore changes
// the tree.) The rack keeps its positions across the restores, so every loss pauses.
TEST(SessionLinkLoss, RestoresWhileTheLinkGoesLeaveTheTreeToTheMessageThread)
{
    struct CountingClock : SessionClock
    {
        void pause(int ms) override
        {
            if (ms == 100)
                ++rackPauses;
        }
        std::atomic<int> rackPauses { 0 };
    };
    // Drops the link at the first change of the live tree's children once armed.
    struct DropInRestore : juce::ValueTree::Listener
    {
        explicit DropInRestore(pwtest::FakeAudioServer& s) : server(s) {}
        void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override
        {
            if (std::exchange(armed, false))
                dropped = server.dropConnection();
        }
        pwtest::FakeAudioServer& server;
        bool armed = false, dropped = false;
    };
    CountingClock clock; // outlives the rig's session
    pwtest::ConnectedSession rig;
    rig.session().setClock(clock);
    auto& live = rig.processor->getValueTreeState().state;
    auto rack = live.getChildWithName("rack");
    for (int left : { 1, 200 })
    {
        juce::ValueTree position("position");
        position.setProperty("left", left, nullptr);
        position.setProperty("right", left, nullptr);
        rack.appendChild(position, nullptr);
    }
    // A state with many children of its own: each restore removes and inserts them all.
    MainProcessor source;
    auto& saved = source.getValueTreeState().state;
    saved.getChildWithName("settings").setProperty("note", "restored", nullptr);
    for (int i = 0; i < 1000; ++i)
        saved.addChild(juce::ValueTree("extra" + juce::String(i)), 0, nullptr);
    const auto block = saveState(source);
    rig.processor->setStateInformation(block.getData(), (int) block.getSize());

    DropInRestore dropper(rig.server);
    live.addListener(&dropper);
    constexpr int rounds = 3;
    for (int round = 1; round <= rounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(rig.connect());
        dropper.armed = true;
        // Restores on the message thread until the loss was handled, and a few after it.
        const auto giveUp = juce::Time::getMillisecondCounter() + 30000;
        for (int after = 0; after < 3;)
        {
            rig.processor->setStateInformation(block.getData(), (int) block.getSize());
            ASSERT_TRUE(dropper.dropped);
            pwtest::runPendingMessages();
            if (clock.rackPauses.load() == round)
                ++after;
            ASSERT_LT(juce::Time::getMillisecondCounter(), giveUp) << "the loss was not handled";
        }
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.session().connectionState.load() == 0; }, 10000));
    }
    live.removeListener(&dropper);
    EXPECT_EQ(clock.rackPauses.load(), rounds);
    EXPECT_EQ(live.getChildWithName("settings")["note"].toString(), "restored");
    EXPECT_EQ(rig.session().getRack().getNumChildren(), 2);
}

// A destruction at any moment of a log-in ends at once and leaves no thread or socket
// behind: right after the log-in starts, while the shop has the log-in request, as the
// audio server accepts the dial (the server named, so the dial looks its name up), once
// the link is up, while the server holds the handshake, and once granted. Each moment
// a few times over (where in it the destruction falls differs each time). A watcher
// stops both peers should a destruction still run after 2 s; the longest destruction
// of each moment is printed.
TEST(SessionTeardown, DestructionAtAnyMomentOfALogInEndsAtOnce)
{
    using Shop = pwtest::FakeWebShop;
    struct Moment
    {
        const char* name;
        bool holdHandshake;
        std::function<bool(pwtest::ConnectedSession&)> reached;
    };
    const Moment moments[] = {
        { "log-in started", false, [](pwtest::ConnectedSession&) { return true; } },
        { "log-in request at the shop", false,
          [](pwtest::ConnectedSession& r) { return r.shop.requestsTo(Shop::logInPath).size() == 1u; } },
        { "dial accepted", false, [](pwtest::ConnectedSession& r) { return r.server.connectionsAccepted() >= 1; } },
        { "link up", false, [](pwtest::ConnectedSession& r) { return r.session().connectionState.load() >= 1; } },
        { "handshake held", true,
          [](pwtest::ConnectedSession& r) { return r.server.count(ClientAudio::msg_base::CONN_REQ) >= 1; } },
        { "granted", false, [](pwtest::ConnectedSession& r) { return r.session().connectionState.load() == 2; } },
    };
    constexpr int repeats = 8;

    MainProcessor keeper; // the shared pool outlives the rounds, as in a host with more instances
    // The framework's timer thread starts with the first timer and stays.
    const auto threadsOfOurs = [] {
        auto names = threadNames();
        names.removeString("JUCE Timer");
        return names.joinIntoString(" ");
    };
    const auto threadsBefore = threadsOfOurs();
    const int descriptorsBefore = openDescriptors();
    for (const auto& m : moments)
    {
        double longest = 0.0;
        for (int r = 0; r < repeats; ++r)
        {
            SCOPED_TRACE(std::string(m.name) + ", round " + std::to_string(r));
            pwtest::ConnectedSession rig;
            rig.session().getUserSettings().setValue("serverAddr", "localhost");
            if (m.holdHandshake)
                rig.server.setHandler(ClientAudio::msg_base::CONN_REQ,
                                      [](pwtest::FakeAudioServer::Connection&, const pwtest::ReceivedMessage&) {});
            ASSERT_TRUE(rig.session().startLogIn());
            ASSERT_TRUE(pwtest::runLoopUntil([&] { return m.reached(rig); }, 15000));
            double ms = 0.0;
            EXPECT_FALSE(destroyWatched(rig.processor, 2000, [&] { rig.server.stop(); rig.shop.stop(); }, ms))
                << "the destruction took " << juce::roundToInt(ms) << " ms";
            longest = juce::jmax(longest, ms);
        }
        std::cout << "destruction at \"" << m.name << "\": longest " << longest << " ms" << std::endl;
    }
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return threadsOfOurs() == threadsBefore; }, 5000))
        << "before: " << threadsBefore << "\nafter:  " << threadsOfOurs();
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return openDescriptors() == descriptorsBefore; }, 5000))
        << descriptorsBefore << " descriptors before, " << openDescriptors() << " after";
}

// A destruction that comes as the grant arrives: the "Session" thread sends the rack's
// configuration, which it builds on the message thread (changeRackOnMessageThread) and
// waits for, while the message thread is the host's, inside the destruction, which waits
// for the "Session" thread. The destruction comes while the link is granted and the
// message thread has not run the call. The destruction ends (the bench's
// destroy_as_grant_configures_rack has how soon) and leaves the call unrun.
TEST(SessionTeardown, DestructionAsTheGrantConfiguresTheRackEnds)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        pwtest::ConnectedSession rig;
        ASSERT_TRUE(rig.session().startLogIn());
        // Off the message loop: the call the grant posts waits for it.
        const auto giveUp = juce::Time::getMillisecondCounter() + 15000;
        while (rig.session().connectionState.load() != 2 && juce::Time::getMillisecondCounter() < giveUp)
            std::this_thread::yield();
        ASSERT_EQ(rig.session().connectionState.load(), 2);
        double ms = 0.0;
        EXPECT_FALSE(destroyWatched(rig.processor, 2000, [&] { rig.server.stop(); rig.shop.stop(); }, ms))
            << "the destruction took " << juce::roundToInt(ms) << " ms";
        // The cancelled call finds nothing of the session.
        pwtest::runPendingMessages();
    }
}

// The grant's rack call and a destruction on a host thread that is not the message
// thread. Either the destruction starts while the message thread runs the rack call (a
// rack listener holds the call 30 ms once the grant's CONFIGURE drops an unknown unit), or
// while the message thread is blocked and has not run it (it runs the cancelled call
// afterwards). Many rounds; a watcher stops both peers should a destruction still run
// after 10 s, and waits 20 s more for it.
TEST(SessionTeardown, DestructionOffTheMessageThreadAsTheRackCallRunsOrWaitsEnds)
{
    struct HoldingListener : juce::ValueTree::Listener
    {
        std::atomic<bool> inCall { false };
        void valueTreeChildRemoved(juce::ValueTree&, juce::ValueTree&, int) override
        {
            auto* mm = juce::MessageManager::getInstanceWithoutCreating();
            if (mm == nullptr || !mm->isThisTheMessageThread() || inCall.exchange(true))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    };
    constexpr int rounds = 12;
    int hangs = 0;
    double longest[2] = { 0.0, 0.0 };
    for (int round = 0; round < 2 * rounds; ++round)
    {
        const bool whileRunning = round % 2 == 0;
        SCOPED_TRACE(std::string(whileRunning ? "while the call runs" : "while the message thread is blocked")
                     + ", round " + std::to_string(round / 2));
        pwtest::ConnectedSession rig;
        auto rack = rig.processor->getValueTreeState().state.getChildWithName("rack");
        ASSERT_TRUE(rack.isValid());
        juce::ValueTree unknown("position");
        unknown.setProperty("left", 9999, nullptr);
        unknown.setProperty("right", 9999, nullptr);
        rack.appendChild(unknown, nullptr);
        rack.appendChild(juce::ValueTree("position"), nullptr); // the empty last position
        HoldingListener listener;
        rack.addListener(&listener);

        std::atomic<bool> destroyed { false };
        double ms = 0.0;
        std::thread host;
        auto destroyOnHost = [&] {
            host = std::thread([&] {
                const auto t0 = std::chrono::steady_clock::now();
                rig.processor.reset();
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                destroyed = true;
            });
        };
        ASSERT_TRUE(rig.session().startLogIn());
        if (whileRunning)
        {
            // The call runs on this thread; the host destroys from the moment it holds.
            std::thread starter([&] {
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
                while (!listener.inCall.load() && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::yield();
                destroyOnHost();
            });
            const bool held = pwtest::runLoopUntil([&] { return listener.inCall.load(); }, 15000);
            starter.join();
            if (!held)
                pwtest::runLoopUntil([&] { return destroyed.load(); }, 30000);
            if (host.joinable())
                host.join();
            ASSERT_TRUE(held) << "the grant's rack call did not run";
        }
        else
        {
            const auto giveUp = juce::Time::getMillisecondCounter() + 15000;
            while (rig.session().connectionState.load() != 2 && juce::Time::getMillisecondCounter() < giveUp)
                std::this_thread::yield();
            ASSERT_EQ(rig.session().connectionState.load(), 2);
            destroyOnHost();
            // Blocked: this thread runs no message until the destruction is over.
            const auto watch = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!destroyed.load() && std::chrono::steady_clock::now() < watch)
                std::this_thread::yield();
        }
        if (!pwtest::runLoopUntil([&] { return destroyed.load(); }, whileRunning ? 10000 : 1))
        {
            ++hangs;
            rig.server.stop();
            rig.shop.stop();
            pwtest::runLoopUntil([&] { return destroyed.load(); }, 20000);
        }
        EXPECT_TRUE(destroyed.load()) << "the destruction never ended";
        if (!destroyed.load())
            std::abort(); // the host thread still uses the rig
        if (host.joinable())
            host.join();
        pwtest::runPendingMessages();
        rack.removeListener(&listener);
        longest[whileRunning ? 0 : 1] = std::max(longest[whileRunning ? 0 : 1], ms);
    }
    EXPECT_EQ(hangs, 0) << hangs << " destructions needed the peers stopped";
    std::cout << "longest destruction while the call runs " << longest[0] << " ms, while blocked " << longest[1]
              << " ms" << std::endl;
}

// A host saves and restores on a thread of its own while the message thread takes the
// restores in and the "Session" thread handles grants and lost links: states whose
// racks are kept for this account, for another one, and empty ones. ThreadSanitizer
// reads along; every save stays a state that loads.
TEST(SessionLinkLoss, HostSavesAndRestoresWhileGrantsAndLossesComeAndGo)
{
    pwtest::ConnectedSession rig;
    const juce::MemoryBlock states[] = { stateWithRack("Equip Test Server", pwtest::ConnectedSession::email),
                                         stateWithRack({}, "someone.else@example.org"), saveState(*rig.processor) };
    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 }, unreadable { 0 };
    std::thread host([&] {
        for (int i = 0; !stop; ++i)
        {
            const auto& state = states[i % 3];
            rig.processor->setStateInformation(state.getData(), (int) state.getSize());
            juce::MemoryBlock saved;
            rig.processor->getStateInformation(saved);
            if (toXml(saved) == nullptr)
                ++unreadable;
            ++saves;
        }
    });
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(rig.connect());
        EXPECT_TRUE(rig.server.dropConnection());
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return rig.session().connectionState.load() == 0; }, 10000));
    }
    stop = true;
    host.join();
    EXPECT_GT(saves.load(), 0);
    EXPECT_EQ(unreadable.load(), 0);
}

// The update check holds nothing of its session: a destruction does not wait for a
// check that is still waiting on the shop (another instance keeps the pool, whose end
// waits for it).
TEST(SessionTeardown, UpdateCheckInFlightIsNotWaitedFor)
{
    pwtest::FakeWebShop shop;
    ASSERT_TRUE(shop.start());
    shop.pointAtAudioServer("127.0.0.1", 45125);
    shop.setDelay(pwtest::FakeWebShop::versionPath, 4500);
    ShopEnvironment env(shop);

    MainProcessor keeper;
    LogCapture capture("update-in-flight");
    {
        auto p = std::make_unique<MainProcessor>();
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return hasServerOnPort(p->getSession().getUserSettings(), 45125); },
                                         15000));
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return hasServerOnPort(keeper.getSession().getUserSettings(), 45125); },
                                         15000));
        p->getSession().checkForUpdates(true);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return shop.requestsTo(pwtest::FakeWebShop::versionPath).size() == 1u; },
                                         10000));
        p.reset();
    }
    const auto text = capture.text();
    EXPECT_TRUE(inOrder(text, { "] ~session started", "] session deleted" }));
    EXPECT_FALSE(text.contains("pool jobs still running")) << text;
}
#endif
