#pragma once
// Session: the client's session with one audio server, one per plug-in instance, held
// by value inside MainProcessor. It is the server link itself, owns the settings, the
// stream channels, the preset store, the file-system and companion-source managers,
// the logger, a work queue run by its own thread "Session", its jobs on the process's
// shared "Pool" threads (JobPool), a multi-timer, a high-resolution timer (audio-stall
// watchdog) and the locks.
//
// Threads and posting: every framework callback of the session (link, multi-timer,
// action listener, watchdog) only posts a handler to the work queue with post() and
// returns; handlers run one at a time on the "Session" thread. The one exception is
// the stream's audio, which the link's reader thread decodes into the receive channels
// itself whenever nothing it received earlier still waits in the queue. A handler may throw a
// std::exception to abandon its work: the text is logged as "session - exception: ",
// the link is dropped and the queue carries on with the handlers still queued.
//
// Lock order (all re-entrant): resetLock before audioLock; resetLock before the
// receive channels' lock. mapLock, noticeLock, accountLock and updateInfoLock are
// taken alone; sessionLock briefly, also inside audioLock.
//
// Teardown (destructor): the companion-source manager goes first, then the timers, a
// log-in's dial to the audio server and the session's web-shop requests in flight
// (ended at once, as failed and as never answered), its own
// pool jobs (up to 4000 ms; other instances' jobs go on), the work queue
// and its thread (1000 ms, then logged and still joined: no member is destroyed under a
// running handler), the link, the logger.
#include "AudioSourceMgr.h"
#include "CFSMgr.h"
#include "CapturePlan.h"
#include "CaptureStream.h"
#include "ClientToServer.h"
#include "DebugOutput.h"
#include "ConnectBalance.h"
#include "Equip.h"
#include "EquipMeterSink.h"
#include "FramedConnection.h"
#include "JobPool.h"
#include "PanelSession.h"
#include "PresetStore.h"
#include "ProcessLogger.h"
#include "RackPositions.h"
#include "ServerToClient.h"
#include "SessionClock.h"
#include "TimestampLogger.h"
#include "UserSettings.h"
#include "WatchdogTimer.h"
#include "WebShopClient.h"

#include "AudioParameter.h"
#include "ClientAudioIntf.pb.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>

class MainProcessor;
class MainEditor;
class Sender;
class Ping;

class Session : public FramedConnection,
                public juce::ActionBroadcaster,
                public juce::ActionListener,
                public WatchdogTimer,
                public juce::MultiTimer,
                public juce::Thread,
                public AudioParameter,
                public PanelSession,
                private AudioSourceMgr::SessionLink
{
public:
    // Multi-timer ids.
    enum TimerId
    {
        queueReportTimer = 0,   // 33 ms while granted (on the "Session" thread's own clock)
        resetQuietTimer = 1,    // 1000 ms one shot after every reset
        stopMuteTimer = 2,      // 3 x delay one shot after playback stops
        pingTimer = 3,          // 10000 ms while granted
        connectBalanceTimer = 4 // 500 ms during the connect-balance rounds
    };

    static constexpr juce::uint32 linkMagic = 0xF2B49E2Cu;
    static constexpr int poolJobTimeoutMs = 4000;
    static constexpr int threadExitTimeoutMs = 1000;
    // The block watchdog's period while there are no blocks to watch (unconnected, or
    // the audio paused): the longest a resumed stream goes unwatched.
    static constexpr int idleWatchdogPeriodMs = 1000;

    Session(MainProcessor& processor, juce::AudioProcessorValueTreeState& store);
    ~Session() override;

    // The clock the link handling pauses on; the wall clock unless a harness sets its
    // own (before the link is used). The clock must outlive the session.
    void setClock(SessionClock& newClock) noexcept { clock = &newClock; }

    // Hands a handler to the work queue; it runs later on the "Session" thread.
    template <typename Handler>
    void post(Handler&& handler)
    {
        boost::asio::post(ioContext, std::forward<Handler>(handler));
    }

    // Audio path (audio thread; takes the audio lock).
    void processBlock(juce::AudioBuffer<float>& buffer, bool bypassed);
    // Rebuilds the stream for the current format; clearSendQueue drops queued audio.
    // With rebuildNow false the channels are rebuilt only once blocks come again (on the
    // "Session" thread), so that a host's deactivation before a destruction builds no
    // codecs nobody uses.
    void reset(bool clearSendQueue, bool rebuildNow = true);
    // Stores the host's channel totals (the standalone program keeps 2 inputs).
    void checkChannelLayout(int numInputs, int numOutputs);
    // The host, as found once at construction.
    bool hostIsCubase() const;

    // Opens or closes the log file from "logToFile" and "logFileName".
    void applyLogSettings();
    // Marks user activity for the idle report.
    void noteActivity();
    // Web-shop job (on the "Pool"): stores the list of audio servers in the settings.
    void fetchServerList();

    // --- Capture of live sources (SessionCapture.cpp) ---
    // The running capture streams by source name ("DAW" or a companion's registered
    // name), the files of ended captures the server has yet to list (path -> seen in
    // the tree), the sources whose file the server refused, and the data messages that
    // waited when the first capture of a batch ended. All under sessionLock; streams
    // are made before it is taken and released after it is left.
    struct CaptureSource
    {
        juce::String name;
        int channels = 0;
        int sampleRate = 0;
    };
    using CaptureMap = std::map<juce::String, std::shared_ptr<CaptureStream>>;

    // Message thread. One stream per source; their files get fresh server paths.
    void startCapture(const std::vector<CaptureSource>& sources);
    // Message thread: a stream ended by itself (its completion). With a transfer id,
    // only that stream (an earlier one of the same source finds nothing).
    void onCaptureFinished(const juce::String& name, int transferId = -1);
    // The server marked the running capture's file failed: that stream finishes.
    void onCaptureRejected(const juce::String& name);
    // Drops every capture and every file still awaited.
    void clearCaptures();
    bool isCapturing() const;
    CaptureMap getCaptures() const;
    std::shared_ptr<CaptureStream> findCaptureStream(const juce::String& sourceName) const;
    // The companion forwarding's lookup (SessionLink).
    std::shared_ptr<AudioSourceMgr::CaptureTarget> findCapture(const juce::String& sourceName) override;
    std::map<juce::String, bool> getFinishedCaptures() const;
    int getCaptureSendTotal() const;
    // The confirmation of ended captures against the server's tree, run by the
    // session's timer (and by the tab's tick): listed files that hold audio leave the
    // awaited list; files the server listed and then removed, or listed without audio
    // or as failed for longer than CapturePlan::takeConfirmTimeoutMs, leave it too and
    // are returned. nowMs on the CFSMgr::monotonicMs() clock.
    juce::StringArray confirmFinishedCaptures(juce::int64 nowMs = CFSMgr::monotonicMs());
    // Running captures whose file the server marked failed are rejected; returns their
    // server paths.
    juce::StringArray rejectFailedCaptures();
    // The paths of takes given up since the last call (the tab forgets their loads).
    juce::StringArray takeDroppedCaptures();

    // Takes the oldest notice, or an empty text when there is none.
    juce::String popNotice();

    // Parts the editor and the managers use.
    UserSettings& getUserSettings() noexcept { return userSettings; }
    PresetStore& getPresetStore() noexcept override { return presetStore; }
    CFSMgr* getCFSMgr() noexcept { return cfsMgr.get(); }
    // The way the file transfers (uploads, capture streams) reach the server link.
    FileOutbox& getFileOutbox() noexcept;
    AudioSourceMgr* getAudioSourceMgr() noexcept { return audioSourceMgr.get(); }
    std::shared_ptr<Sender> getSender() const { return sender; }
    PoolJobs& getPool() noexcept { return pool; }
    TimestampLogger& getLogger() noexcept { return logger; }
    ClientToServer& getClientToServer() noexcept { return clientToServer; }
    ServerToClient& getServerToClient() noexcept { return serverToClient; }
    juce::XmlElement& getEditorState() noexcept { return *editorState; }
    juce::String getStatusText() const;
    bool isStandalone() const noexcept { return standalone; }

    // The lanes' server files (source tab, message thread): whether channel i plays a
    // file (the audio path reads it, so atomic) and the file's server path.
    std::array<std::atomic<bool>, 16> channelHasFile {};
    std::array<juce::String, 16> channelFile;
    // Mirror of "syncPlaybackToDaw": START_PLAYBACK asks the server to follow the DAW.
    std::atomic<bool> syncToDaw { false };
    // The standalone program's playback start on the lanes' timeline (source tab).
    std::atomic<double> filePlayStartMs { 0.0 };
    // The host's play position in samples, as the last block read it.
    std::atomic<juce::int64> hostPosition { 0 };

    // Locks (see the order above).
    juce::CriticalSection resetLock, audioLock, mapLock, sessionLock, noticeLock, accountLock, updateInfoLock;
    // Messages the link's reader handed to the "Session" thread that it has not handled yet.
    int readerMessagesWaiting() const noexcept { return readerMessagesQueued.load(); }
    // The capture state for the audio thread, written with every change of the captures
    // (under sessionLock).
    std::atomic<bool> captureRunningMirror { false }, captureBusyMirror { false };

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
    // The stall pause: the watchdog sets audioPaused and posts the PAUSE; the first block
    // after it clears the flag and marks resumePending, which the watchdog turns into the
    // RESUME's handler (at once through a kick, else at its next tick). Both commands so
    // leave from the "Session" thread in the order the stall and its end happened, and
    // the audio thread neither sends, logs nor allocates for them.
    std::atomic<bool> audioPaused { false };
    std::atomic<bool> resumePending { false };
    std::atomic<bool> closing { false };
    // Milliseconds on the steady clock (BlockPace::nowUs() / 1000) of the last block.
    std::atomic<juce::int64> lastBlockTime { 0 };

    // --- Server link ---
    // The status text after a loss of the link that nobody asked for (the server went
    // away, a failed write); a link ended through endLink reads "Not Connected".
    static constexpr const char* connectionLostText = "Connection to the audio server was lost";
    // Ends the link on the user's request (the Connect button while connected): the
    // framework's disconnect, listeners notified; the loss handling then says "Not
    // Connected" instead of connectionLostText. Message thread or any other.
    void endLink();

    // Web-shop jobs, each posted to the "Pool" (the posting calls return at once).
    // startLogIn returns false, and posts nothing, while a log-in is still running.
    bool startLogIn();
    void logIn();
    void startCreateAccount(const juce::String& email);
    void createAccount(const juce::String& email);
    void startServerListFetch();
    void checkForUpdates(bool force = false);
    // The update check's answer (see updateAnswer).
    struct UpdateAnswer
    {
        juce::CriticalSection lock;
        UpdateInfo info;
    };
    static void fetchUpdateInfo(const std::shared_ptr<UpdateAnswer>& answer,
                                const std::shared_ptr<WebShopCanceller>& shopRequests);
    bool isLogInRunning() const noexcept { return logInRunning.load(); }

    AccountRecord getAccount() const;
    juce::String getAccountMessage() const;
    UpdateInfo getUpdateInfo() const;
    bool isUpdateRequired() const noexcept { return updateRequired.load(); }
    // Reads and clears the flag in one step (the editor shows the required update once).
    bool takeUpdateRequired() noexcept { return updateRequired.exchange(false); }
    juce::String getServerName() const;
    float getCredits() const noexcept { return credits.load(); }
    float getCostPerHour() const noexcept { return costPerHour.load(); }
    bool isUnderflow() const noexcept { return underflow.load(); }
    juce::int64 getServerResetTime() const noexcept { return serverResetTime.load(); }
    int getBounceCompletions() const noexcept { return bounceCompletions.load(); }
    int getConnectionDelayMs() const noexcept { return connectionDelayMs.load(); }
    int getRoundTripDelayMs() const noexcept { return roundTripDelayMs.load(); }
    juce::ValueTree getReceivedConfig() const { return receivedConfig; }
    // The rack kept for the server's first configuration, whose positions take back
    // their own settings where it hands back the same units at the same place: the rack
    // as the equipment tab kept it when the link went down, or the saved rack of a
    // restored state (keepSavedRack). It belongs to the account of the link that went
    // down (Disconnect included: it pauses, it does not log out), a saved one to the
    // account that saved it; a grant to another account forgets it, and so does a
    // grant of another server than the one it names. An invalid tree forgets it. Any
    // thread.
    void keepRackForReconnect(const juce::ValueTree& rack);
    juce::ValueTree getKeptRack() const;
    // The "rack" of a restored state (the running rack stays; this one is read back
    // from saved text), kept as above while this session waits for its grant, for the
    // server and account its attributes "server" and "account" name (a state of an
    // earlier build, without them: any server, the account of the settings; the account
    // as a SavedAccount tag, or the plain address an earlier build wrote). A saved rack
    // without positions keeps nothing: a rack kept before is forgotten. Any thread.
    void keepSavedRack(const juce::ValueTree& savedRack);
    // Completes a copy of the rack about to be saved. One with positions names the
    // server and the account of the last grant, whose configuration it holds. An empty
    // one (no grant since a restore, or the link down) becomes the kept rack, with the
    // server and the account it is kept for, so what a restore or a lost link kept is
    // not lost from the project. The account is written as a SavedAccount tag, the same
    // one for every save of one account. Any thread.
    void completeSavedRack(juce::ValueTree& savedRack) const;
    juce::String takeSplashText() const;

    // Handshake ("Session" thread).
    void sendConnReq();
    void handleConnRsp(const ClientAudio::msg_conn_rsp& rsp);

    // Equipment lookups. getEquip needs mapLock held; the others take it.
    std::shared_ptr<Equip> getEquip(int id) const;
    std::shared_ptr<Equip> findEquip(int id) const;
    EquipMap getEquipMap() const;
    std::vector<std::shared_ptr<Equip>> getEquipList() const;
    std::map<int, std::shared_ptr<Chain>> getChainMap() const;
    bool isEquipReserved(int id) const;
    int getRackChannelCount() const;

    // Incoming-message helpers.
    void useConnDelay(bool use);
    void releaseUnreservedPositions();
    int secondsUntilIdleRemoval() const;
    int secondsUntilServerRemoval() const;
    void sendErrorMessage(const juce::String& text);
    // Downloads every file below a server folder into "recorderWavDir"/<folder name>,
    // asking first (through the question presenter) when that local folder exists.
    // Message thread.
    void downloadServerFolder(const juce::String& serverPath);

    // How the open editor asks a yes/no question: title, message, confirming caption,
    // cancelling caption, and what to do on the confirming answer. Installed by the
    // editor (empty while none is open); message thread. The answer comes later, on the
    // message thread.
    using QuestionPresenter = std::function<void(const juce::String&, const juce::String&, const juce::String&,
                                                 const juce::String&, std::function<void()>)>;
    void setQuestionPresenter(QuestionPresenter presenter);
    QuestionPresenter questionPresenter; // message thread only
    // Expires when the session starts closing; late answers to its questions check it.
    std::shared_ptr<int> aliveToken = std::make_shared<int>(0);

    // The local folder a server folder downloads into: below root, named by the last
    // component of the server path. An invalid File when that component is not one
    // plain name (empty, ".", "..", separators, drive marks or control characters)
    // or the result would not lie inside root.
    static juce::File localFolderForDownload(const juce::String& serverPath, const juce::File& root);

    // Outgoing commands. sendMessage is the funnel; any thread.
    void sendMessage(std::shared_ptr<ClientAudio::msg_base> message) override;
    // The same funnel, telling whether the message was queued.
    bool queueMessage(std::shared_ptr<ClientAudio::msg_base> message);
    void sendModifyQueueSize(int channel, double deltaMs);
    void sendQueueSize();
    void sendSetCodec();
    void sendAudioCommand(int command);
    void sendClientInfo();
    void sendStartPlayback(double positionMs, bool sync);
    void sendStopPlayback();
    void sendPlaybackStatus(bool isPlaying);
    void sendStartBounce(int sampleRate, int bitsPerSample, int numChannels, int tailSecs, int fileType);
    void sendStartFileSetBounce(const juce::String& fileSetDir, int sampleRate, int bitsPerSample, int numChannels,
                                int tailSecs, int fileType);
    void sendCancelBounce();
    void sendControlChange(int equipId, int controlIndex, double value) override;
    bool sendMidi(int equipId, const void* data, size_t size) override;
    void sendBalanceCommand(int position, int previous, bool start, int request);
    void sendAudioLink(int position);
    void sendConfigure();
    void setBypassAll(bool on);
    void sendReservationCancel(int reservation, int calendarId, juce::int64 startSeconds, juce::int64 endSeconds,
                               const juce::String& email);

    struct ReservationPrice
    {
        int calendarId = 0;
        juce::int64 start = 0, end = 0;
        float credits = 0.0f;
        int freeSeconds = 0;
    };
    void sendReservations(const juce::String& email, const juce::String& timeZone,
                          const std::vector<ReservationPrice>& entries);

    // Queries (message thread).
    juce::String getCountdownText() const;
    float getCreditRate(std::vector<std::shared_ptr<Equip>> units) const;
    float getChainCreditRate(const std::vector<std::shared_ptr<Equip>>& chainUnits) const;
    std::vector<ReservationPrice> buildReservationRequest(std::vector<std::shared_ptr<Equip>> units,
                                                          juce::int64 startSeconds, juce::int64 endSeconds) const;
    bool isAudioActive() const;
    bool isTransferBusy() const;
    bool hasSourcesOnActiveChannels() const;
    AudioLinkState getLinkState(int position) const;
    // The live rack: the message thread's (its one writer), and no other thread's.
    juce::ValueTree getRack() const;
    // The live rack's number of positions, for threads that may not read the tree. Set
    // on the message thread whenever the rack changes; read anywhere.
    void noteRackSize(int positions) noexcept { rackSize.store(positions); }
    int getRackSize() const noexcept { return rackSize.load(); }

    // --- Audio path ---
    // Stream states of the audio path.
    enum StreamState
    {
        streamBuffering = 0, // after a reflow; the input fills the receive rings locally
        streamPriming = 1,   // the input is sent ahead, the output is silent
        streamStreaming = 2  // returned audio is played one queue size behind the input
    };

    // Restarts buffering (under the audio lock): empty rings, and ARM, client info and
    // codec posted to the "Session" thread (announceReflow), since this also runs on the
    // audio thread. The buffering sends nothing before they are queued.
    void reflowAudio();
    // "Session" thread: what the server and the log hear of a reflow; ends a running
    // mute after playback stops. Once ARM, client info and codec of that reflow are
    // queued, its stream may leave buffering.
    void announceReflow(int samplesToBuffer, juce::uint32 generation);
    // The reflow of a playback start, from the audio thread: it only flags the rebuild
    // and posts it; the "Session" thread rebuilds the channels under the reset lock and
    // then the audio lock, and the output stays silent (dry when bypassed) until then.
    void realTimeReflowAudio();
    // Samples collected before sending starts.
    int getPrimeSamples();
    // Follows the host's play head; calls the playback start and stop handling.
    void readPlayhead();
    // The block delayed by the input delay (companion sources routed). The block runs
    // through it in every connected block, so it always holds the input that came
    // last; after a reset's empty memory the input rises over a fade.
    const juce::AudioBuffer<float>& delayInput(const juce::AudioBuffer<float>& block);
    // Message thread: store the setting and post a stream reset.
    void setFormat(int format);
    void setDelaySize(int delaySize);
    // A rack position with its defaults; takes the map lock.
    juce::ValueTree createPosition(int leftEquipId, int rightEquipId);

    int getLatency() const noexcept { return latencySamples.load(); }
    int getQueueSize() const noexcept { return queueSize.load(); }
    int getStreamState() const noexcept { return streamState.load(); }
    int getAlignmentDelay() const noexcept { return alignmentDelay.load(); }
    int getInputDelay() const noexcept { return inputDelay.load(); }
    double getDelayMs() const noexcept { return delayMsShared.load(); }
    bool isOffline() const noexcept { return offlineCopy.load(); }
    bool isOfflineByHost() const noexcept { return offlineByHost.load(); }
    bool takeFtrtNotice() noexcept { return ftrtNotice.exchange(false); }
    bool isClientUnderflow() const noexcept { return clientUnderflow.load(); }
    bool isBounceFlagSet() const noexcept { return bouncing.load(); }
    bool hasPlayedOnce() const noexcept { return playedOnce.load(); }
    // Set by the audio thread whenever the host (or the standalone transport) starts
    // playing; the editor reads and clears it, so no start goes unseen between two of
    // its refreshes.
    bool takePlaybackStarted() noexcept { return playbackStarted.exchange(false); }
    bool isPlayingForBalance() const noexcept { return playingForBalance.load(); }
    float getPlayTimeMs() const noexcept { return playTime.load(); }
    void setPlayTimeMs(float ms) noexcept { playTime.store(ms); }
    AudioLinkTable& getAudioLinks() noexcept { return audioLinks; }

    // The standalone program's transport (the editor toggles it).
    std::atomic<bool> standaloneTransport { false };
    // Where in-band meter readings go when their audio plays: the units' meter values
    // (equipMeters), unless a test puts another sink here.
    std::atomic<MeterSink*> meterSink { nullptr };
    EquipMeterSink equipMeters;  // its table changes under the audio lock

    // --- Latency and balance ---
    void startConnectBalance();
    void connectBalanceTick();
    float measureBalanceDelta();
    float queueBalance(const juce::String& reason);
    // Playback start, audio thread (inside the block).
    void computeBackoff(juce::int64 newPlayhead);
    // Playback stop handling on the "Session" thread (the audio path posts it; the
    // audio-pause handler calls it directly).
    void onPlaybackStopped();
    const ConnectBalance& getConnectBalance() const noexcept { return connectBalance; }
    // One balance sample, counted by timer 0 while the host plays and streaming runs.
    void countBalanceSample() noexcept { balanceSamples.fetch_add(1); }
    int getBalanceSampleCount() const noexcept { return balanceSamples.load(); }

    // --- What the equipment panels see (PanelSession) ---
    juce::AudioProcessorValueTreeState& getValueTreeState() override { return *store; }
    juce::StringArray getChannelNames() const override { return channelNames; }
    juce::String getSetting(const juce::String& key) const override { return userSettings.getValue(key); }
    // One name per server input channel; the source tab replaces it (message thread).
    juce::StringArray channelNames;

    // --- Editor access ---
    // The account message line: the editor empties it and reports its own errors there.
    void setAccountMessage(const juce::String& text);
    // The component of the open editor, null while none exists; set and cleared by the
    // editor only (message thread). Dialogs of every part are shown over it.
    void setEditorComponent(juce::Component* component) noexcept { editorComponent = component; }
    juce::Component* getEditorComponent() const noexcept { return editorComponent; }
    juce::Component* editorComponent = nullptr;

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
    void onConnectionMade(const juce::String& socketBuffers);
    void onConnectionLost();
    void handleMessage(std::shared_ptr<ClientAudio::msg_base> message);
    void handleTimer(int timerId);
    void onAudioPause();
    void onAudioResume();
    void onSendQueueFull();

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    // The companion-source manager's forwarded audio goes out through the Sender.
    bool sendToServer(std::shared_ptr<ClientAudio::msg_base> message) noexcept override;

    void appendNotice(const juce::String& text);

    std::atomic<bool> updateRequired { false }, playing { false }, playedOnce { false };
    std::atomic<bool> playbackStarted { false };

    // Before the settings load (they log): lines of the first session go to the process
    // logger, never to the host's console.
    const bool processLoggerInstalled = ProcessLogger::install();
    // Protobuf's complaints go to this log while the session lives (and nothing of the
    // session that parses or builds messages outlives it).
    DebugOutput::ProtobufLogRoute protobufLogRoute;
    UserSettings userSettings;

    juce::AudioProcessorValueTreeState* store = nullptr;
    ClientAudio::msg_splash_screen splashScreen;
    std::atomic<bool> ftrtNotice { false };
    juce::ValueTree receivedConfig;
    // The kept rack and whose it is; the account of the current link (its CONN_REQ).
    mutable juce::CriticalSection keptLock;
    juce::ValueTree keptRack;    // keptLock
    juce::String keptAccount;    // keptLock: an address, or the tag a saved state named
    juce::String linkAccount;    // keptLock
    // The tag saves write for the address last saved (keptLock).
    mutable juce::String taggedAccount, accountTag;
    juce::String savedFormOf(const juce::String& account) const; // keptLock held
    void forgetKeptRackOfOtherLink(const juce::String& grantedServer);
    // The file manager's way to the server and to this session (FileOutbox, FileHost);
    // declared before the manager, which uses it until it is gone.
    class FilesLink;
    std::unique_ptr<FilesLink> filesLink;
    std::unique_ptr<CFSMgr> cfsMgr;
    std::unique_ptr<AudioSourceMgr> audioSourceMgr;
    std::unique_ptr<juce::XmlElement> editorState;
    CaptureMap captures;
    std::set<juce::String> rejectedCaptures;
    std::map<juce::String, CapturePlan::AwaitedTake> finishedCaptures;
    int captureSendTotal = 0;
    // Paths of takes the confirmation gave up (removed, timed out or rejected by the
    // server), newest last, until the tab takes them; a few at most.
    juce::StringArray droppedTakes;
    void noteDroppedTakes(const juce::StringArray& paths); // sessionLock held
    // The session's own timer: confirms the ended takes and rejects the running ones
    // the server failed, whether or not an editor is open.
    void checkCaptures();
    std::set<juce::String> capturePathsGiven; // paths handed out, never again
    std::shared_ptr<StreamGraveyard> streamGraveyard = std::make_shared<StreamGraveyard>();
    // The DAW capture for the audio thread: a plain pointer it uses only between
    // raising and lowering dawCaptureInUse. Whoever replaces it (under sessionLock)
    // waits for the flag to fall before the old stream may go.
    std::atomic<CaptureStream*> dawCapture { nullptr };
    std::atomic<bool> dawCaptureInUse { false };
    void publishDawCapture(); // sessionLock held
    void publishCaptureMirrors() noexcept; // sessionLock held
    CaptureStream* acquireDawCapture() noexcept;
    void releaseDawCapture() noexcept { dawCaptureInUse.store(false); }
    // Audio thread, while the audio lock is busy: the block still goes into the DAW
    // capture, which starts with it when it is the first playing block.
    void keepBlockForDawCapture(CaptureStream& capture, const juce::AudioBuffer<float>& buffer) noexcept;
    void failCapturesOnLinkLoss();
    juce::int64 lastUpdateCheck = 0;
    juce::String statusText, accountMessage;

    ClientToServer clientToServer;
    ServerToClient serverToClient;

    PresetStore presetStore;
    MainProcessor* processor = nullptr;

    boost::asio::io_context ioContext;
    std::shared_ptr<WorkGuard> workGuard;

    // The queue-size report's beat, kept by the work queue itself, so that it wakes the
    // "Session" thread alone (not the framework's timer and message threads as well).
    // "Session" thread only.
    static constexpr int queueReportMs = 33;
    boost::asio::steady_timer queueReportClock { ioContext };
    std::chrono::steady_clock::time_point nextQueueReport;
    unsigned queueReportBeat = 0; // a new number for every start and stop
    std::vector<double> queueReportFills;                           // reused by each report
    std::vector<std::shared_ptr<ClientAudio::msg_base>> queueReportOut; // the report on its way out
    // The last report, built again in place for the next one when it went out on this
    // thread (no other thread saw it); a report that was queued is left to the queue.
    std::shared_ptr<ClientAudio::msg_base> queueReport;
    bool queueReportReusable = false;
    void startQueueReports();
    void stopQueueReports();
    void scheduleQueueReport();

    std::atomic<int> idleSeconds { 0 };
    std::atomic<int> serverCountdownSeconds { 86400 };
    std::atomic<juce::int64> activityTime { 0 };

    // The web-shop requests of the pool jobs below (and of the update check), ended at
    // once when the session goes; declared first, so that it outlives any wait for them.
    const std::shared_ptr<WebShopCanceller> shopRequests = std::make_shared<WebShopCanceller>();
    PoolJobs pool; // this session's jobs on the process's "Pool" threads

    juce::String serverName;     // accountLock: the server of the last grant
    juce::String grantedAccount; // accountLock: the account of the last grant
    MainEditor* editor = nullptr;
    std::shared_ptr<Sender> sender;

    class BalanceOps; // the session's side of the connect-balance rounds
    ConnectBalance connectBalance;

    TimestampLogger logger;

    juce::PluginHostType::HostType hostType = juce::PluginHostType::UnknownHost;

    juce::AudioBuffer<float> inputDelayMemory, delayedInput;
    std::atomic<bool> bouncing { false };
    std::deque<juce::String> notices;

    bool standalone = false;
    bool hostIsLogic = false;
    std::atomic<float> playTime { 0.0f };
    std::atomic<bool> underflow { false };
    std::atomic<int> connectionDelayMs { 6 };
    double filteredRoundTripMs = 40.0;
    int serverResetCountdown = 0;
    std::atomic<bool> reseedFlag { false };

    // --- Server link ---
    void connectToServer();
    void finishPreviousLink();
    void setStatus(const juce::String& text);
    void failConnect(const juce::String& text);
    void chooseStreamFormatForServer();
    void handleStatusRsp(const ClientAudio::msg_status_rsp& rsp);
    void handleConfigure(const ClientAudio::msg_configure& config);
    void handleSetCodec(const ClientAudio::msg_set_codec& codec);
    void handleIndicator(const ClientAudio::msg_indicator& indicator);
    void handleAudio(const ClientAudio::msg_audio& audio);
    // The link's reader thread decodes the stream's audio and takes the server's queue
    // reports itself, so that they wake no other thread: false when the message must go
    // through the queue instead (a message the reader handed over earlier is still
    // waiting there or running, or a reset holds the reset lock), which keeps every
    // message in the order the server sent it.
    bool takeOnReader(const ClientAudio::msg_base& message);
    // The decode itself, with the reset lock held.
    void receiveAudio(const ClientAudio::msg_audio& audio);
    void handleQueueSize(const ClientAudio::msg_queue_size& report);
    void handlePingRsp();
    void handleAudioLinkInd(const ClientAudio::msg_audio_link_ind& ind);
    void handleSplashScreen(const ClientAudio::msg_splash_screen& splash);
    void handleCompleteBounce();
    void handleIdleStatus(const ClientAudio::msg_idle_status& idle);
    // Runs work on the processor's rack tree on the message thread (its listeners are
    // GUI components) and waits for it unless called there; false when it did not run
    // because the session closes.
    bool changeRackOnMessageThread(std::function<void(juce::ValueTree&)> work);
    // Wakes a wait of changeRackOnMessageThread when its call has run or the session
    // starts closing (the destruction, often on the very message thread the call waits
    // for, must not wait for the wait to look again).
    std::mutex rackCallLock;
    std::condition_variable rackCallWake;

    std::atomic<SessionClock*> clock { &SessionClock::wallClock() };
    std::atomic<bool> logInRunning { false };
    std::atomic<bool> lossPending { false }; // a connection loss is posted and not yet handled
    std::atomic<int> rackSize { 0 };         // noteRackSize
    std::atomic<bool> linkEndRequested { false }; // the coming loss was asked for (endLink)
    AccountRecord account;            // accountLock
    // The update check's answer. The check runs on the pool apart from this session's
    // jobs, holding only this: a destruction does not wait for it, and an answer that
    // comes after the session went lands here unread.
    const std::shared_ptr<UpdateAnswer> updateAnswer = std::make_shared<UpdateAnswer>();
    UpdateCheckThrottle updateThrottle; // message thread
    EquipMap equipMap;                // mapLock (written on the "Session" thread only)
    std::vector<std::shared_ptr<Equip>> equipList;
    std::map<int, std::shared_ptr<Chain>> chainMap;
    std::shared_ptr<Ping> ping;       // set on the "Session" thread; always through std::atomic_load/atomic_store
    std::atomic<int> roundTripDelayMs { 40 };
    std::atomic<float> credits { 0.0f }, costPerHour { 0.0f };
    std::atomic<juce::int64> serverResetTime { 0 };
    std::atomic<int> bounceCompletions { 0 };
    std::atomic<bool> firstPacket { false };
    std::atomic<int> readerMessagesQueued { 0 }; // handed to the queue by the reader, not yet handled
    // The reader thread's parse target, kept from frame to frame: a packet or queue
    // report taken there needs no envelope of its own; any other message is swapped
    // into a message of its own for the queue.
    ClientAudio::msg_base readerMessage;
    std::atomic<juce::uint32> firstPacketTime { 0 };
    std::atomic<bool> idleStatusReceived { false };

    // --- Audio path ---
    void processConnectedBlock(juce::AudioBuffer<float>& buffer, bool bypassed, int n);
    // t: the block's time in milliseconds on the steady clock.
    void detectOffline(int n, double t);
    void rebuildChannels();       // reset lock, then audio lock
    void notePlaybackStopped();   // audio thread: flags, then posts onPlaybackStopped
    std::shared_ptr<Ping> currentPing() const;
    bool isServerFileChannel(int channel) const noexcept;
    void clearServerFileChannels(juce::AudioBuffer<float>& buffer) noexcept;

    // Written under the audio lock; atomics where other threads read them.
    std::atomic<double> delayMsShared { 0.0 };
    std::atomic<int> latencySamples { 0 };
    std::atomic<int> alignmentDelay { 1024 };
    std::atomic<int> inputDelay { 0 };
    std::atomic<int> queueSize { 512 };
    std::atomic<int> streamState { streamBuffering };
    int counted = 0;
    juce::int64 locallyWritten = 0;  // samples the buffering state wrote into the rings
    int inputDelayPos = 0;
    int inputDelayZerosLeft = 0;                    // the emptied memory's zeros still to come out
    int inputDelayRisePos = FadeRamp::maxLength;    // samples of the rise after them; past the ramp when none runs
    // Every reflow's number, and the last one whose announcement (ARM, client info,
    // codec) the "Session" thread has queued: the stream leaves buffering only once the
    // two match, so none of its audio goes out before its ARM.
    juce::uint32 reflowGeneration = 0;              // audio lock
    std::atomic<juce::uint32> announcedGeneration { 0 };
    std::unique_ptr<DryDelay> dryDelay;
    AudioLinkTable audioLinks;
    juce::uint32 goTime = 0;
    bool reflowNeeded = false;
    bool channelsFresh = false;   // the channels were rebuilt since the last reflow
    // The last block played the receive rings: a reflow or reset that empties them keeps
    // their continuation to fade out (audio lock).
    bool ringsAudible = false;
    bool tailsKept = false;       // a kept continuation is still to be played
    void keepRingTails() noexcept;
    // Audio thread only: a block went silent without the lock, so a kept continuation
    // no longer joins what was played, and the next block fades in. Such a block has no
    // continuation to fade: it takes each channel's last sample down to silence instead.
    bool blockMissed = false;
    std::array<float, 16> lastOutput {};
    void fadeOutHeld(juce::AudioBuffer<float>& buffer) noexcept;
    void endBlock(juce::AudioBuffer<float>& buffer, bool resumed) noexcept;
    // The dry line's joins (audio lock). A restart refills the line with the delay's
    // zeros: the input after them rises over a fade, as the line does where the output
    // goes over to it from the stream (a lost link). What the line was playing when a
    // restart takes it away, or a log-in cuts it for the stream's silence, is kept and
    // fades out into the next block.
    bool dryAudible = false;           // the last block played the dry line
    bool lastBlockConnected = false;   // the last block was one of the connected states
    int dryZerosLeft = 0;              // the restart's zeros still to leave the line
    int dryRisePos = FadeRamp::maxLength; // samples of the rise done; past the ramp when none runs
    std::array<std::array<float, FadeRamp::maxLength>, 16> dryTail {}; // touched when built
    int dryTailChannels = 0, dryTailCount = 0, dryTailPos = 0;
    // The line's next samples into the block or away; shapeDry with null channels only
    // counts them.
    void pullDry(juce::AudioBuffer<float>& buffer) noexcept;
    void discardDry(int n) noexcept;
    void shapeDry(float* const* channels, int numChannels, int n) noexcept;
    void keepDryTail(int numChannels, int count) noexcept;
    void restartDry(int zeros) noexcept;
    // Add what is left of a kept continuation to a block that is heard; a block that is
    // not drops it.
    void mixRingTails(juce::AudioBuffer<float>& buffer, bool heard) noexcept;
    void mixDryTail(juce::AudioBuffer<float>& buffer, bool heard) noexcept;
    FadeRamp blockRamp { 48000.0 };   // at the host rate (reset, under the audio lock)
    // Message-thread hand-over of the reported latency; the token dies with the session.
    void reportLatency(int samples);
    std::shared_ptr<MainProcessor*> latencyTarget { std::make_shared<MainProcessor*>(processor) };
    bool latencyReportPending = false;
    bool lastQuiet = false;
    std::atomic<bool> clientUnderflow { false };
    std::atomic<bool> rebuildPending { false };   // a playback-start rebuild is posted
    std::atomic<bool> stopMutePending { false };  // silent until timer 2 has started
    // Mirrors of the one-shot timers 1 and 2 (set before a start, cleared after a stop),
    // which the audio thread, the block watchdog and the link's reader read instead of
    // taking the multi-timer's lock.
    std::atomic<bool> resetQuietRunning { false }, stopMuteRunning { false };
    void startOneShot(int timerId, int ms);
    void stopOneShot(int timerId);
    std::atomic<bool>* oneShotMirror(int timerId) noexcept;
    static constexpr juce::int64 noPendingStart = std::numeric_limits<juce::int64>::min();
    std::atomic<juce::int64> pendingPlaybackStart { noPendingStart }; // set again after a rebuild
    std::atomic<bool> playingForBalance { false };
    std::atomic<bool> offlineCopy { false }, offlineByHost { false };
    std::atomic<bool> wasPlaying { false };   // also cleared by the audio-pause handler
    juce::int64 playhead = 0;
    // Offline detection.
    double windowStartMs = 0.0;
    juce::int64 samplesInWindow = 0;
    int fastWindows = 0;
    bool fastFlag = false, offline = false;
    int nonRealtimeBlocks = 0;
    double nonRealtimeStartMs = 0.0;

    // --- Latency and balance ---
    std::atomic<float> balanceServerAvg { 0.0f }, balanceClientAvg { 0.0f };
    std::atomic<int> balanceSamples { 0 };

    JUCE_DECLARE_NON_COPYABLE(Session)
};
