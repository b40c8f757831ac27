#pragma once
// Session: the client's session with one audio server, one per plug-in instance, held
// by value inside MainProcessor. It is the server link itself, owns the settings, the
// stream channels, the preset store, the file-system and companion-source managers,
// the logger, a work queue run by its own thread "Session", the thread pool "Pool",
// a multi-timer, a high-resolution timer (audio-stall watchdog) and the locks.
//
// Threads and posting: every framework callback of the session (link, multi-timer,
// action listener, watchdog) only posts a handler to the work queue with post() and
// returns; handlers run one at a time on the "Session" thread. A handler may throw a
// std::exception to abandon its work: the text is logged as "session - exception: ",
// the link is dropped and the queue carries on with the handlers still queued.
//
// Lock order (all re-entrant): resetLock before audioLock; resetLock before the
// receive channels' lock. mapLock, noticeLock, accountLock and updateInfoLock are
// taken alone; sessionLock briefly, also inside audioLock.
//
// Teardown (destructor): the companion-source manager goes first, then the timers, the
// pool's jobs (up to 4000 ms), the work queue and its thread (1000 ms, then logged and
// still joined: no member is destroyed under a running handler), the link, the logger.
#include "AudioSourceMgr.h"
#include "CFSMgr.h"
#include "ClientToServer.h"
#include "FramedConnection.h"
#include "PresetStore.h"
#include "ServerToClient.h"
#include "TimestampLogger.h"
#include "UserSettings.h"

#include "AudioParameter.h"
#include "ClientAudioIntf.pb.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <set>

class MainProcessor;
class MainEditor;
class Sender;

class Session : public FramedConnection,
                public juce::ActionBroadcaster,
                public juce::ActionListener,
                public juce::HighResolutionTimer,
                public juce::MultiTimer,
                public juce::Thread,
                public AudioParameter
{
public:
    // Multi-timer ids.
    enum TimerId
    {
        queueReportTimer = 0,   // 33 ms while granted
        resetQuietTimer = 1,    // 1000 ms one shot after every reset
        stopMuteTimer = 2,      // 3 x delay one shot after playback stops
        pingTimer = 3,          // 10000 ms while granted
        connectBalanceTimer = 4 // 500 ms during the connect-balance rounds
    };

    static constexpr juce::uint32 linkMagic = 0xF2B49E2Cu;
    static constexpr int poolJobTimeoutMs = 4000;
    static constexpr int threadExitTimeoutMs = 1000;

    Session(MainProcessor& processor, juce::AudioProcessorValueTreeState& store);
    ~Session() override;

    // Hands a handler to the work queue; it runs later on the "Session" thread.
    template <typename Handler>
    void post(Handler&& handler)
    {
        boost::asio::post(ioContext, std::forward<Handler>(handler));
    }

    // Audio path (audio thread; takes the audio lock).
    void processBlock(juce::AudioBuffer<float>& buffer, bool bypassed);
    // Rebuilds the stream for the current format; clearSendQueue drops queued audio.
    void reset(bool clearSendQueue);
    // Stores the host's channel totals (the standalone program keeps 2 inputs).
    void checkChannelLayout(int numInputs, int numOutputs);

    // Opens or closes the log file from "logToFile" and "logFileName".
    void applyLogSettings();
    // Marks user activity for the idle report.
    void noteActivity();
    // Web-shop job (on the "Pool"): stores the list of audio servers in the settings.
    void fetchServerList();

    // Capture bookkeeping (session lock).
    std::shared_ptr<AudioStreamSend> findCapture(const juce::String& sourceName);
    std::map<juce::String, std::shared_ptr<AudioStreamSend>> getCaptures();

    // Takes the oldest notice, or an empty text when there is none.
    juce::String popNotice();

    // Parts the editor and the managers use.
    UserSettings& getUserSettings() noexcept { return userSettings; }
    PresetStore& getPresetStore() noexcept { return presetStore; }
    CFSMgr* getCFSMgr() noexcept { return cfsMgr.get(); }
    AudioSourceMgr* getAudioSourceMgr() noexcept { return audioSourceMgr.get(); }
    std::shared_ptr<Sender> getSender() const { return sender; }
    juce::ThreadPool& getPool() noexcept { return pool; }
    TimestampLogger& getLogger() noexcept { return logger; }
    ClientToServer& getClientToServer() noexcept { return clientToServer; }
    ServerToClient& getServerToClient() noexcept { return serverToClient; }
    juce::XmlElement& getEditorState() noexcept { return *editorState; }
    juce::String getStatusText() const;
    bool isStandalone() const noexcept { return standalone; }

    // Locks (see the order above).
    juce::CriticalSection resetLock, audioLock, mapLock, sessionLock, noticeLock, accountLock, updateInfoLock;

    // Host format, written by the processor before it calls reset().
    // Atomics: the host may call from its own thread while the watchdog reads them.
    std::atomic<double> hostRate { 48000.0 };
    std::atomic<int> blockSize { 512 };
    std::atomic<float> blockLengthMs { 512.0f * 1000.0f / 48000.0f };
    std::atomic<int> numInputChannels { 2 };
    std::atomic<int> numOutputChannels { 2 };
    std::atomic<bool> nonRealtimeAtPrepare { false };

    // Stream format and delay (from the settings).
    double delayMs = 0.0;
    UserSettings::StreamFormat streamFormat;

    // Link and stream state.
    std::atomic<int> connectionState { 0 }; // 0 down, 1 socket up and CONN_REQ sent, 2 granted
    std::atomic<bool> codecAcknowledged { false };
    std::atomic<bool> audioPaused { false };
    std::atomic<bool> closing { false };
    std::atomic<juce::int64> lastBlockTime { 0 };

protected:
    // Framework callbacks: each only posts.
    void connectionMade() override;
    void connectionLost() override;
    void messageReceived(const juce::MemoryBlock& message) override;
    void actionListenerCallback(const juce::String& message) override;
    void hiResTimerCallback() override;
    void timerCallback(int timerId) override;
    void run() override;

    // Handlers on the "Session" thread.
    void onConnectionMade();
    void onConnectionLost();
    void handleMessage(std::shared_ptr<ClientAudio::msg_base> message);
    void handleTimer(int timerId);
    void onAudioPause();
    void onSendQueueFull();

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    void appendNotice(const juce::String& text);
    bool hostIsCubase() const;

    std::atomic<bool> updateRequired { false }, playing { false }, playedOnce { false };

    UserSettings userSettings;

    juce::AudioProcessorValueTreeState* store = nullptr;
    ClientAudio::msg_splash_screen splashScreen;
    std::atomic<bool> ftrtNotice { false };
    juce::ValueTree receivedConfig;
    std::unique_ptr<CFSMgr> cfsMgr;
    std::unique_ptr<AudioSourceMgr> audioSourceMgr;
    std::unique_ptr<juce::XmlElement> editorState;
    std::map<juce::String, std::shared_ptr<AudioStreamSend>> captures;
    std::set<juce::String> finishedCaptures;
    juce::int64 lastUpdateCheck = 0;
    juce::String statusText, accountMessage;
    std::array<bool, 16> serverFileChannel {};
    std::array<juce::String, 16> serverFileName;
    double standaloneStartMs = 0.0;
    bool syncToDaw = false;

    ClientToServer clientToServer;
    ServerToClient serverToClient;

    PresetStore presetStore;
    MainProcessor* processor = nullptr;

    boost::asio::io_context ioContext;
    std::shared_ptr<WorkGuard> workGuard;

    int idleSeconds = 0;
    int serverCountdownSeconds = 86400;
    juce::int64 activityTime = 0;

    juce::ThreadPool pool;

    juce::String serverName;
    double credits = 0.0;
    MainEditor* editor = nullptr;
    std::shared_ptr<Sender> sender;

    int balanceRounds = 0;
    double lastBalanceTotal = -1.0;
    juce::int64 balanceStableTime = 0;

    TimestampLogger logger;

    juce::PluginHostType::HostType hostType = juce::PluginHostType::UnknownHost;

    juce::AudioBuffer<float> inputDelayMemory, delayedInput;
    std::atomic<bool> bouncing { false };
    std::deque<juce::String> notices;

    bool standalone = false;
    bool hostIsLogic = false;
    std::atomic<float> playTime { 0.0f };
    bool underflow = false;
    int connectionDelayMs = 6;
    double filteredRoundTripMs = 40.0;
    int serverResetCountdown = 0;
    std::atomic<bool> reseedFlag { false };

    JUCE_DECLARE_NON_COPYABLE(Session)
};
