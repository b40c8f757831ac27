#pragma once
// A stand-in for the remote audio server on loopback. It speaks the real framing and
// envelope, answers the handshake, echoes the audio stream through an identity "unit",
// reports queues and status, answers balance requests, records everything it receives
// and can misbehave on request.
//
// Replies are chosen per message id: the built-in reply of an id can be replaced with
// setHandler(), and a replacement can still call replyByDefault().
#include "FakeBounce.h"
#include "FakeFileStore.h"
#include "FakeLaneState.h"
#include "FakeUnits.h"
#include "FrameLink.h"

#include "ClientAudioIntf.pb.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pwtest
{
// One message as the server received it.
struct ReceivedMessage
{
    int connection = 0;           // index of the connection it came on, from 1
    double receivedMs = 0.0;      // juce::Time::getMillisecondCounterHiRes() at receipt
    size_t payloadBytes = 0;
    bool parsed = true;           // ParseFromArray's result
    std::shared_ptr<const ClientAudio::msg_base> message;
    // The payload exactly as it arrived (shared: records are copied cheaply).
    std::shared_ptr<const juce::MemoryBlock> payload;

    int id() const { return (int) message->id(); }
    // The payload's bytes as upper-case hex pairs separated by blanks ("08 0E").
    juce::String payloadHex() const;
};

class FakeAudioServer
{
public:
    // One accepted client connection and its stream state.
    class Connection
    {
    public:
        int index() const { return connectionIndex; }
        bool isOpen() const;

        bool send(const ClientAudio::msg_base& envelope);
        // Sends the envelope after delayMs from the server's timer thread.
        void sendLater(const ClientAudio::msg_base& envelope, int delayMs);
        bool sendFrame(const void* payload, size_t size);
        bool sendRaw(const void* data, size_t size);
        void close();
        void setStalled(bool shouldStall);
        void waitForReader();

        bool isGranted() const { return granted.load(); }
        bool isStreaming() const { return streaming.load(); }
        // Whether the client's last PAUSE or RESUME was a PAUSE: the stream holds its
        // playout until a RESUME.
        bool isPaused() const { return paused.load(); }

    private:
        friend class FakeAudioServer;
        Connection(FakeAudioServer& owner, int index, int fd);

        FakeAudioServer& server;
        const int connectionIndex;
        std::unique_ptr<FrameLink> link;
        std::atomic<bool> granted { false }, armed { false }, streaming { false }, paused { false };
        std::mutex audioLock;                                 // guards heldAudio
        std::vector<std::shared_ptr<const ClientAudio::msg_base>> heldAudio;
        std::vector<double> queueLevels;                      // guarded by the server's config lock
        std::atomic<double> lastStatusMs { 0.0 }, lastQueueMs { 0.0 };
    };

    using Handler = std::function<void(Connection&, const ReceivedMessage&)>;

    // What the balance measurement answers to BALANCE_CMD START.
    struct BalanceBehaviour
    {
        bool answer = true;         // false: BALANCE_CMD gets no AUDIO_LINK_IND at all
        int resultDelayMs = 50;     // time between the MEASURING report and the result
        int resultState = ClientAudio::msg_audio_link_ind::BALANCE_DONE;
        float left = 1.0f, right = 1.0f;
    };

    // The fields of the periodic STATUS_RSP.
    struct StatusReport
    {
        float credits = 100.0f;
        // Below 0: the hourly price of the configured rack, each of its units once (what a
        // server with no subscription slots for the account charges).
        float costPerHour = -1.0f;
        bool hasStorage = false;
        juce::int64 storageUsed = 0, storageLimit = 0, bounceLimit = -1;
        bool storageEnforced = false;
        // One record per unit; empty means an AVAILABLE, NOT_USED record for every
        // granted unit, priced at its hourly price (minutes per credit = 60 / price).
        std::vector<ClientAudio::equip_status> units;
    };

    FakeAudioServer();
    ~FakeAudioServer();

    // Listens on bindAddress:port (port 0 = a free port). False when the bind fails.
    bool start(int port = 0, const juce::String& bindAddress = "127.0.0.1");
    void stop();
    int port() const { return listener.port(); }

    //==========================================================================
    // Configuration (thread-safe; takes effect for the next message).

    // Grants every CONN_REQ with these units, chains and server name.
    void setGrant(std::vector<ClientAudio::equip_info> units,
                  std::vector<ClientAudio::chain_info> chains,
                  const juce::String& serverName);
    // Refuses every CONN_REQ with this reason; an empty text reverts to granting.
    void setRefusal(const juce::String& info);

    // The units and the server name of the grant.
    std::vector<ClientAudio::equip_info> grantedUnits() const;
    juce::String grantedServerName() const;

    // A small rack: a stereo compressor, a mono equaliser and a parameterless unit,
    // plus one chain of the first two.
    static std::vector<ClientAudio::equip_info> demoUnits();
    static std::vector<ClientAudio::chain_info> demoChains();
    static juce::String demoServerName() { return "Fake Audio Server"; }
    // One unit of every equipment type id (ids from 1 in the factory's order), the rack
    // the fake_audio_server program offers without --units; each offers the meters its
    // type reads (metersOfType).
    static std::vector<ClientAudio::equip_info> fullRack();
    // One chain of two of those units ("Demo Mastering Chain", chain id 1).
    static std::vector<ClientAudio::chain_info> fullRackChains();
    // What the fake_audio_server program offers without --units: the full rack and a
    // second UA_1176 after it (short name UA_1176_2, the next id), the two a dual-mono pair.
    static std::vector<ClientAudio::equip_info> demoRack();
    // The dual-mono pairs of a list of units: two units of one model, in list order (a
    // model's first and second unit, its third and fourth, ...), as (left id, right id).
    static std::vector<std::pair<int, int>> dualMonoPairs(const std::vector<ClientAudio::equip_info>& units);
    // A factory presets tree (presets.xml) for the named server that offers those pairs
    // in its "DualMono" element, with no chain presets.
    static std::unique_ptr<juce::XmlElement> factoryPresets(const std::vector<ClientAudio::equip_info>& units,
                                                            const juce::String& serverName);

    // Reads units, chains and server name from a JSON file:
    // { "server_name": "...", "units": [ { "model": "...", "equip_id": 1, ... } ],
    //   "chains": [ { "chain_id": 1, "name": "...", "rows": [ { "left": 1, "right": 1 } ] } ] }
    // Unit keys are the equip_info field names. On failure returns false with a reason.
    bool loadRackFile(const juce::File& file, juce::String& error);

    void setStatusReport(const StatusReport& report);
    // STATUS_RSP period after the grant; 0 stops the periodic reports.
    void setStatusPeriodMs(int ms);
    // QUEUE_SIZE period while streaming; 0 stops the periodic reports.
    void setQueuePeriodMs(int ms);
    // The levels a new report starts from (one value per channel) and the underflow flag.
    // MODIFY_QUEUE_SIZE from the client moves the level of its channel.
    void setQueueLevels(std::vector<double> levelsMs, bool underflow = false);

    //==========================================================================
    // Reservation calendar (FakeAudioServerCalendar.cpp). Each unit's reservations go
    // out in every STATUS_RSP. CALENDAR_INFO books, RESERVATION_CANCEL cancels, as the
    // service checks them: the account of the connection (the CONN_REQ e-mail, compared
    // without case), a known unit (prod_id), quarter-hour times in the future, no
    // overlap, a cancel of an own reservation whose times carry one local shift of
    // whole quarter hours. An accepted change is answered with a STATUS_RSP at once, a
    // refused one with an ERROR_MESSAGE "Reservation refused: <reason>".
    struct CalendarEntry
    {
        int reservation = 0;
        int calendarId = 0;        // the unit's prod_id
        juce::int64 startMs = 0, endMs = 0;
        juce::String email;
        juce::String timeZone;
    };
    // Adds a reservation directly (another account's, for instance); returns its number.
    int addReservation(int calendarId, juce::int64 startMs, juce::int64 endMs, const juce::String& email);
    std::vector<CalendarEntry> reservations() const;
    // The reasons of the calendar requests refused so far, in order.
    juce::StringArray calendarRefusals() const;

    //==========================================================================
    // The units' controls (FakeAudioServerUnits.cpp). SET_CONTROL, CONTROLS and MIDI_CMD
    // are checked as the units would check them: a CONTROLS for a unit the grant does
    // not hold, an entry whose index is beyond the unit's control list or repeats an
    // earlier entry's, a MIDI_CMD that the unit does not take (midiRefusal) are refused.
    // Each message goes to the control log as one line (describeControls), each
    // refusal as a line "refused <message> equip <id>: <reason>".
    void setControlLog(std::function<void(const juce::String&)> log);
    // The reasons of the refusals so far ("CONTROLS equip 99: unknown unit"), in order.
    juce::StringArray unitRefusals() const;
    int refusedCount() const;
    // The meter values of a TELE_M15 unit's tape machine (FakeTape::readings) at this
    // moment; empty for a unit that is no tape machine. Its transport controls (0 to 2)
    // move it.
    std::vector<double> tapeReadings(int equipId);

    void setEchoAudio(bool shouldEcho);
    // An Opus stream's echo decoded and encoded again by an encoder of the server's own
    // that runs on from one stream of the connection to the next, as a server's output
    // does (FakeAudioServerReturn.cpp); its decoder starts again at every ARM. Off: the
    // client's packets come back as they are. FLAC is echoed as it is either way.
    void setReturnEncoder(bool runsOn);
    // How the echo comes back (FakeAudioServerReturn.cpp). Paced (the default): as a
    // server's hardware plays it, from GO at the stream's rate on every channel, the audio
    // held since ARM first, each unit once its last sample has played. Not paced: the
    // held audio in one burst at GO and every later packet at once.
    void setPacedReturn(bool paced);
    bool isPacedReturn() const;
    // Paced: each channel's first unit after GO comes back this much later than its time
    // (a hiccup of the server's output or of the link); the units that became due
    // meanwhile follow it at once, the rest on their time. 0 by default.
    void setFirstReturnLateMs(int ms);
    void setBalanceBehaviour(const BalanceBehaviour& behaviour);

    // The rack's links as the service reports them while a client streams (off by
    // default; FakeAudioServerLinks.cpp). Every periodMs the server sends one
    // AUDIO_LINK_IND per position of the rack the client configured: levels from the
    // client's gains and trims (each unit lowers its right channel by imbalanceDb), peaks
    // and loudness powers, and the position's balance state. BALANCE_CMD is then checked
    // against that rack (a position with a unit before it, while audio streams) and
    // answered through the same reports; a result's trims stay reported until the client
    // sends others with SET_AUDIO_LINK.
    struct LinkReports
    {
        int periodMs = 0;
        float level = 0.25f;
        float imbalanceDb = 0.0f;
        bool serverBalance = true;  // balance_available
        bool analogOption = false;
    };
    void setLinkReports(const LinkReports& reports);
    // Keeps each account's rack (the rows of its last CONFIGURE, the account being the
    // CONN_REQ e-mail, compared without case) and sends it back (CONFIGURE) when a
    // connection of that account starts with an empty CONFIGURE after its grant, as the
    // service keeps an account's units across a reconnect. Another account's rack never
    // comes back.
    void setRememberRack(bool remember);
    // The rack of the last CONFIGURE of any connection (left, right per row).
    std::vector<std::pair<int, int>> configuredRack() const;
    // The rack of one account's last CONFIGURE (empty when it configured none).
    std::vector<std::pair<int, int>> configuredRack(const juce::String& email) const;

    // Replaces the built-in reply to one message id (an empty handler restores it).
    // Handlers run on the connection's reader thread.
    void setHandler(int id, Handler handler);
    // The built-in reply, for handlers that add to it.
    void replyByDefault(Connection& connection, const ReceivedMessage& message);

    // The account's file store: uploads, captures, listings, downloads and edits
    // (FakeFileStore.h). Each granted connection gets its tree at once.
    FakeFileStore& files() { return fileStore; }
    // Bounces into the store's "Bounces" folder (FakeBounce.h, FakeAudioServerBounce.cpp).
    FakeBounce& bounces() { return bounce; }
    // What the channels play, as the client's lane messages set it (FakeLaneState.h).
    FakeLaneState& lanes() { return laneState; }

    //==========================================================================
    // Records (thread-safe).

    std::vector<ReceivedMessage> received() const;
    std::vector<ReceivedMessage> received(int id) const;
    int count(int id) const;
    void clearReceived();

    // Waits until at least count messages of this id have arrived.
    bool waitFor(int id, int count, int timeoutMs);
    // Waits until pred holds for the records so far.
    bool waitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& pred, int timeoutMs);

    int connectionsAccepted() const;
    int openConnections() const;
    bool waitForConnections(int total, int timeoutMs);
    bool waitForNoOpenConnections(int timeoutMs);
    // Headers from the client that the reader refused, in order ("wrong magic", ...).
    juce::StringArray framingErrors() const;

    // The newest connection, or null.
    std::shared_ptr<Connection> latestConnection() const;

    //==========================================================================
    // Sending and faults, on the newest connection. Each returns false when there is
    // no open connection or the write fails.

    bool send(const ClientAudio::msg_base& envelope);
    bool sendRaw(const void* data, size_t size);
    bool sendStatusNow();
    bool sendQueueSizeNow();
    bool sendIndicator(int equipId, int index, double value, const juce::String& display = {});
    bool sendAudioLinkInd(const ClientAudio::msg_audio_link_ind& report);

    bool dropConnection();
    // An envelope with this id and no member (e.g. 72, or a type the client never handles).
    bool sendUnknownId(int id);
    // A frame header whose magic is wrong, followed by a small payload.
    bool sendWrongMagic();
    bool sendZeroLengthFrame();
    // A header announcing length bytes that never follow (default: just above the cap).
    bool sendOversizeHeader(juce::uint32 length = (juce::uint32) peerMaxPayloadBytes + 1);
    // numBytes of pseudo-random bytes without any framing.
    bool sendGarbage(int numBytes, juce::int64 seed = 1);
    // Stops (or resumes) reading every connection, so the client's writes back up.
    void setStallReading(bool shouldStall);

    //==========================================================================
    // Envelope builders shared with tests.
    static ClientAudio::msg_base makeGrant(const std::vector<ClientAudio::equip_info>& units,
                                           const std::vector<ClientAudio::chain_info>& chains,
                                           const juce::String& serverName);
    static ClientAudio::msg_base makeRefusal(const juce::String& info);

private:
    void accept(int fd);
    void frameReceived(Connection& connection, juce::MemoryBlock&& block);
    void dispatch(Connection& connection, const ReceivedMessage& message);
    void answerConnReq(Connection& connection);
    void answerAudioCmd(Connection& connection, const ClientAudio::msg_audio_cmd& cmd);
    void answerAudio(Connection& connection, const ReceivedMessage& message);
    void answerBalance(Connection& connection, const ClientAudio::msg_balance_cmd& cmd);
    void applyQueueModify(Connection& connection, const ClientAudio::msg_modify_queue_size& modify);
    void noteAccount(Connection& connection, const ClientAudio::msg_conn_req& request);
    void answerCalendar(Connection& connection, const ClientAudio::msg_calendar_info& info);
    void answerReservationCancel(Connection& connection, const ClientAudio::msg_reservation_cancel& cancel);
    void answerCalendarChange(Connection& connection, const juce::String& refusal);
    void addCalendarTo(ClientAudio::msg_status_rsp& status) const; // configLock held
    void answerConfigure(Connection& connection, const ClientAudio::msg_configure& configure);
    void answerControl(const ClientAudio::msg_base& message);
    void refuse(const juce::String& what, int equipId, const juce::String& reason);
    void logControl(const juce::String& line);
    // The granted unit of this id, if any (configLock held).
    const ClientAudio::equip_info* grantedUnit(int equipId) const;
    void answerBounce(Connection& connection, const ReceivedMessage& message);
    void applyAudioLink(Connection& connection, const ClientAudio::msg_set_audio_link& link);
    bool answerBalanceOnRack(Connection& connection, const ClientAudio::msg_balance_cmd& cmd);
    void sendLinkReports(Connection& connection, double now);
    // The output stream of a client that streams no live channel (FakeAudioServerPlayout.cpp).
    void notePlayoutClient(Connection& connection);
    void notePlayoutCodec(Connection& connection, const ClientAudio::msg_set_codec& codec);
    void startPlayout(Connection& connection, bool start);
    void sendPlayout(Connection& connection, double now);
    // The status as one connection's account sees it (its rack's price and units).
    ClientAudio::msg_base makeStatus(const Connection& connection) const;
    // The account of a connection: its CONN_REQ e-mail in lower case (empty before one).
    juce::String accountOf(const Connection& connection) const;
    ClientAudio::msg_base makeQueueSize(Connection& connection) const;
    void timerLoop();
    void schedule(const std::shared_ptr<Connection>& connection, const ClientAudio::msg_base& envelope,
                  int delayMs, juce::int64 cancelKey = 0);
    void cancelScheduled(int connection, juce::int64 cancelKey);
    std::shared_ptr<Connection> findConnection(const Connection& connection) const;

    FakeFileStore fileStore; // before the listener: connections use it until they end
    FakeBounce bounce { fileStore };
    FakeLaneState laneState { [this](const juce::String& path) {
        return fileStore.file(path).has_value() && fileStore.property(path, "state").isEmpty();
    } };
    TcpListener listener;

    mutable std::mutex configLock;
    std::vector<ClientAudio::equip_info> units;
    std::vector<ClientAudio::chain_info> chains;
    juce::String serverName;
    juce::String refusal;
    StatusReport status;
    int statusPeriodMs = 1000, queuePeriodMs = 100;
    std::vector<double> queueLevels { 100.0 };
    bool queueUnderflow = false;
    bool echoAudio = true;
    BalanceBehaviour balance;
    std::map<int, Handler> handlers;

    struct Calendar;
    static std::shared_ptr<Calendar> makeCalendar();
    std::shared_ptr<Calendar> calendar = makeCalendar();
    // The links of each connection's rack (configLock), see setLinkReports.
    struct Link
    {
        float gainLeft = 1.0f, gainRight = 1.0f;
        float trimLeft = 0.0f, trimRight = 0.0f;
        int balanceState = 0, balanceId = 0;
        double resultDueMs = 0.0;
        int resultState = 0;
        float resultLeft = 0.0f, resultRight = 0.0f;
    };
    struct RackLinks
    {
        std::vector<std::pair<int, int>> rows;
        std::vector<Link> links; // rows + 1 positions
        bool configured = false;
        double lastReportMs = 0.0;
    };
    LinkReports linkReports;
    bool rememberRack = false;
    std::vector<std::pair<int, int>> lastRack;
    std::map<juce::String, std::vector<std::pair<int, int>>> accountRacks; // by accountOf
    std::map<int, RackLinks> rackLinks; // by connection index
    // The echo's payloads of one received AUDIO message (FakeAudioServerReturn.cpp).
    std::vector<std::string> echoPayloads(Connection& connection, const ClientAudio::msg_audio& audio);
    void noteReturnCodec(Connection& connection, const ClientAudio::msg_set_codec& codec);
    void restartReturnDecoders(Connection& connection);
    void echo(Connection& connection, const ClientAudio::msg_audio& audio);
    // Paced return: the server's clock starts at GO; the timer sends what has played.
    void startPacing(Connection& connection);
    void sendPaced(Connection& connection, double now);
    struct ReturnCodecs;
    mutable std::mutex returnLock;
    bool returnEncoder = false;                                  // returnLock
    bool pacedReturn = true;                                     // returnLock
    int firstReturnLateMs = 0;                                   // returnLock
    std::map<int, std::shared_ptr<ReturnCodecs>> returnCodecs;   // by connection index, returnLock
    struct Playout;
    std::mutex playoutLock;
    std::map<int, std::shared_ptr<Playout>> playouts; // by connection index

    std::function<void(const juce::String&)> controlLog; // configLock
    mutable std::mutex unitLock;                          // guards refusals and tapes
    juce::StringArray refusals;
    std::map<int, FakeTape> tapes;                        // by equipment id

    mutable std::mutex connectionsLock;
    std::vector<std::shared_ptr<Connection>> connections;
    juce::StringArray badFrames;
    bool stallAll = false;

    mutable std::mutex recordLock;
    std::vector<ReceivedMessage> records;

    struct Scheduled
    {
        double dueMs;
        std::weak_ptr<Connection> connection;
        int connectionIndex;
        juce::int64 cancelKey;
        ClientAudio::msg_base envelope;
    };
    std::mutex timerLock;
    std::condition_variable timerWake;
    std::vector<Scheduled> scheduled;
    bool timerStop = false;
    std::thread timer;
};
}
