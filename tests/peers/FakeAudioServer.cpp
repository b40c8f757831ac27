/*
 * Plays the server end of a framed protobuf connection for tests: it accepts clients, records the
 * frames they send and answers by message id. accept() makes a Connection whose link hands frames
 * to frameReceived(), which records them and passes them to a handler set by the test or else to
 * replyByDefault(). Delayed and periodic sends come from one timer thread, launched by start() and
 * joined by stop(). Settings are guarded by configLock, the connection list and framing errors by
 * connectionsLock, the record by recordLock and the delayed sends by timerLock.
 */
#include "FakeAudioServer.h"

#include <algorithm>

namespace pwtest
{
using ClientAudio::msg_base;

namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

// Packs both numbers into one key, position in the upper 32 bits and id in the lower. The unsigned
// cast keeps a negative id from spreading its sign bits over the position. Position 2 with id 5
// gives 2 * 4294967296 + 5 = 8589934597.
juce::int64 balanceKey(int position, int balanceId)
{
    return ((juce::int64) position << 32) | (juce::uint32) balanceId;
}

std::string toStd(const juce::var& v)
{
    return v.toString().toStdString();
}
}

//==============================================================================
juce::String ReceivedMessage::payloadHex() const
{
    juce::StringArray bytes;
    // The cast to an unsigned byte comes before the widening to int; otherwise a byte such as F0
    // could be sign-extended and print as FFFFFFF0. Bytes 0A and F0 give "0A F0", and a missing
    // payload gives an empty string.
    if (payload != nullptr)
        for (size_t i = 0; i < payload->getSize(); ++i)
            bytes.add(juce::String::toHexString((int) (juce::uint8) (*payload)[i]).paddedLeft('0', 2).toUpperCase());
    return bytes.joinIntoString(" ");
}

//==============================================================================
FakeAudioServer::Connection::Connection(FakeAudioServer& owner, int index, int fd)
    : server(owner), connectionIndex(index)
{
    FrameLink::Callbacks cb;
    cb.onFrame = [this](FrameLink&, juce::MemoryBlock&& block) { server.frameReceived(*this, std::move(block)); };
    // Framing errors are kept under connectionsLock, the lock framingErrors() reads them with.
    cb.onBadFrame = [this](FrameLink&, const juce::String& why)
    {
        std::lock_guard<std::mutex> lock(server.connectionsLock);
        server.badFrames.add(why);
    };
    // Bounce and file state know a client by its index, not by pointer. The Connection itself
    // stays in the server's list after closing, until stop().
    cb.onClosed = [this](FrameLink&) {
        server.bounce.connectionClosed(connectionIndex);
        server.fileStore.connectionClosed(connectionIndex);
    };
    link = std::make_unique<FrameLink>(fd, std::move(cb));
}

bool FakeAudioServer::Connection::isOpen() const
{
    return link->isOpen();
}

// Returns false without sending anything if protobuf cannot serialise the envelope, for example
// because a required field is unset.
bool FakeAudioServer::Connection::send(const msg_base& envelope)
{
    std::string bytes;
    if (! envelope.SerializeToString(&bytes))
        return false;
    return link->sendFrame(bytes.data(), bytes.size());
}

// Looks up the owning shared pointer, since the timer needs one to check later whether the
// connection still exists. Once stop() has emptied the list the lookup fails and the message is
// dropped silently.
void FakeAudioServer::Connection::sendLater(const msg_base& envelope, int delayMs)
{
    if (auto self = server.findConnection(*this))
        server.schedule(self, envelope, delayMs);
}

bool FakeAudioServer::Connection::sendFrame(const void* payload, size_t size)
{
    return link->sendFrame(payload, size);
}

// Sends the bytes as they are, so the caller supplies any frame header, as sendWrongMagic() and
// sendOversizeHeader() do through makeFrame().
bool FakeAudioServer::Connection::sendRaw(const void* data, size_t size)
{
    return link->sendRaw(data, size);
}

void FakeAudioServer::Connection::close()
{
    link->close();
}

void FakeAudioServer::Connection::waitForReader()
{
    link->waitForReader();
}

void FakeAudioServer::Connection::setStalled(bool shouldStall)
{
    link->setStalled(shouldStall);
}

//==============================================================================
FakeAudioServer::FakeAudioServer()
    : units(demoUnits()), chains(demoChains()), serverName(demoServerName())
{
}

// The timer thread must be joined before its std::thread member is destroyed, or the program
// terminates.
FakeAudioServer::~FakeAudioServer()
{
    stop();
}

// Can be called again on a running server, as it stops the old run first. The timer thread is
// created after the listener has started, so a failed start returns false with no thread left
// behind.
bool FakeAudioServer::start(int portToUse, const juce::String& bindAddress)
{
    stop();
    {
        std::lock_guard<std::mutex> lock(timerLock);
        timerStop = false;
    }
    if (! listener.start(portToUse, bindAddress, [this](int fd) { accept(fd); }))
        return false;
    timer = std::thread([this] { timerLoop(); });
    return true;
}

// The order matters: no new clients, sockets closed, timer joined, readers ended, list emptied.
// Recorded messages and framing errors are left alone, so a test can still read them afterwards.
void FakeAudioServer::stop()
{
    // With the listener stopped first, the copy of the list below is meant to hold every
    // connection of this run.
    listener.stop();

    // Shutting the sockets down first also frees a timer send that a stalled client
    // has blocked.
    std::vector<std::shared_ptr<Connection>> old;
    {
        std::lock_guard<std::mutex> lock(connectionsLock);
        old = connections;
    }
    for (auto& c : old)
        c->close();

    {
        std::lock_guard<std::mutex> lock(timerLock);
        // Set in the same locked step as the clearing. schedule() tests the flag under this lock,
        // so nothing can be queued again after the list was emptied.
        timerStop = true;
        scheduled.clear();
    }
    timerWake.notify_all();
    if (timer.joinable())
        timer.join();

    // The readers end before any reference is let go, so no connection is ever
    // destroyed on its own reader thread.
    for (auto& c : old)
        c->waitForReader();

    {
        std::lock_guard<std::mutex> lock(connectionsLock);
        connections.clear();
    }
    old.clear();
}

//==============================================================================
void FakeAudioServer::setGrant(std::vector<ClientAudio::equip_info> newUnits,
                               std::vector<ClientAudio::chain_info> newChains,
                               const juce::String& name)
{
    // A connected client is not told of the new rack by this call; the next CONN_REQ is answered
    // from it. Clearing the refusal makes a grant and a refusal exclude each other, the later call
    // winning.
    std::lock_guard<std::mutex> lock(configLock);
    units = std::move(newUnits);
    chains = std::move(newChains);
    serverName = name;
    refusal.clear();
}

// While the text is not empty, each default answer to CONN_REQ is a refusal carrying it. An empty
// text goes back to granting the units and chains still stored.
void FakeAudioServer::setRefusal(const juce::String& info)
{
    std::lock_guard<std::mutex> lock(configLock);
    refusal = info;
}

std::vector<ClientAudio::equip_info> FakeAudioServer::demoUnits()
{
    std::vector<ClientAudio::equip_info> list;

    auto add = [&list](const char* model, const char* shortName, const char* longName, const char* category,
                       int id, int channels, int layout, int meters, int prodId, double hourly)
    {
        ClientAudio::equip_info u;
        u.set_model(model);
        u.set_short_name(shortName);
        u.set_long_name(longName);
        u.set_category(category);
        u.set_converter("Fake AD/DA");
        u.set_format("2ch");
        u.set_equip_id(id);
        u.set_num_channels(channels);
        u.set_channel_layout(layout);
        u.set_num_meters(meters);
        u.set_manufacturer("Fake Audio");
        u.set_enabled(true);
        u.set_prod_id(prodId);
        u.set_hourly_rate(hourly);
        // An eighth of the hourly rate keeps the demo prices easy to check: 4.0 gives a quarter
        // rate of 0.5, which makeStatus() turns into 4.0 + 4 * 0.5 = 6 credits an hour.
        u.set_quarter_rate(hourly / 8.0);
        list.push_back(u);
    };

    add("SSL_4000", "SSL_4000_1", "Bus Compressor", "Compressor", 1, 2, 2, 2, 101, 4.0);
    add("PULTEC_EQ", "PULTEC_EQ_1", "Program Equaliser", "Equalizer", 2, 1, 1, 1, 102, 2.0);
    add("AA_LOOP", "AA_LOOP_1", "Analog Loop", "Utility", 3, 2, 2, 0, 103, 0.0);
    return list;
}

std::vector<ClientAudio::chain_info> FakeAudioServer::demoChains()
{
    ClientAudio::chain_info c;
    c.set_chain_id(1);
    c.set_name("Mix Bus");
    c.set_category("Mastering");
    auto* r1 = c.add_rows();
    r1->set_left(1);
    r1->set_right(1);
    auto* r2 = c.add_rows();
    r2->set_left(2);
    r2->set_right(2);
    return { c };
}

// Everything is read into local lists and installed by setGrant() at the end, so a file that fails
// half way leaves the current rack as it was. On failure the reason is in error; on success error
// is not touched and an earlier refusal is lifted.
bool FakeAudioServer::loadRackFile(const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no such file: " + file.getFullPathName();
        return false;
    }

    juce::var root;
    const auto result = juce::JSON::parse(file.loadFileAsString(), root);
    // A file whose top level is an array parses without error but is still turned down here; the
    // message then has no parser text after the colon.
    if (result.failed() || ! root.isObject())
    {
        error = "not a JSON object: " + result.getErrorMessage();
        return false;
    }

    std::vector<ClientAudio::equip_info> newUnits;
    // getArray() gives null both for a missing entry and for one that is not a list. An empty list
    // is accepted and yields a rack without units.
    const auto* unitList = root["units"].getArray();
    if (unitList == nullptr)
    {
        error = "missing \"units\" list";
        return false;
    }

    for (const auto& v : *unitList)
    {
        if (! v.isObject() || ! v.hasProperty("equip_id") || ! v.hasProperty("model"))
        {
            error = "each unit needs \"model\" and \"equip_id\"";
            return false;
        }

        ClientAudio::equip_info u;
        u.set_model(toStd(v["model"]));
        // Just the model and the id are required. Without a short name the model plus "_1" is
        // used, so "SSL_4000" becomes "SSL_4000_1"; the long name falls back to the plain model.
        u.set_short_name(toStd(v.getProperty("short_name", v["model"].toString() + "_1")));
        u.set_long_name(toStd(v.getProperty("long_name", v["model"])));
        u.set_category(toStd(v.getProperty("category", {})));
        u.set_converter(toStd(v.getProperty("converter", {})));
        u.set_format(toStd(v.getProperty("format", {})));
        u.set_equip_id((int) v["equip_id"]);
        u.set_num_channels((int) v.getProperty("num_channels", 2));
        u.set_channel_layout((int) v.getProperty("channel_layout", 2));
        u.set_num_meters((int) v.getProperty("num_meters", 0));
        u.set_manufacturer(toStd(v.getProperty("manufacturer", {})));
        u.set_enabled((bool) v.getProperty("enabled", true));
        u.set_prod_id((int) v.getProperty("prod_id", 0));
        u.set_new_user_free((bool) v.getProperty("new_user_free", false));
        u.set_hourly_rate((double) v.getProperty("hourly_rate", 0.0));
        u.set_quarter_rate((double) v.getProperty("quarter_rate", 0.0));

        // Ids have to be unique because rack rows and status entries refer to a unit by its id
        // alone.
        for (const auto& other : newUnits)
        {
            if (other.equip_id() == u.equip_id())
            {
                error = "equip_id " + juce::String(u.equip_id()) + " listed twice";
                return false;
            }
        }
        newUnits.push_back(u);
    }

    std::vector<ClientAudio::chain_info> newChains;
    // Chains are optional, unlike units: without the list the grant carries none.
    if (const auto* chainList = root["chains"].getArray())
    {
        for (const auto& v : *chainList)
        {
            ClientAudio::chain_info c;
            c.set_chain_id((int) v["chain_id"]);
            c.set_name(toStd(v["name"]));
            c.set_category(toStd(v.getProperty("category", {})));
            if (const auto* rows = v["rows"].getArray())
            {
                for (const auto& r : *rows)
                {
                    auto* row = c.add_rows();
                    row->set_left((int) r.getProperty("left", 200));
                    // A missing right side follows the left one, so a row with just left 2 becomes
                    // 2/2, and a row with neither becomes 200/200.
                    row->set_right((int) r.getProperty("right", r.getProperty("left", 200)));
                    row->set_analog((bool) r.getProperty("analog", false));
                }
            }
            newChains.push_back(c);
        }
    }

    setGrant(std::move(newUnits), std::move(newChains),
             root.getProperty("server_name", demoServerName()).toString());
    return true;
}

// Replaces the whole report and sends nothing by itself; the values appear in the next status that
// makeStatus() builds.
void FakeAudioServer::setStatusReport(const StatusReport& report)
{
    std::lock_guard<std::mutex> lock(configLock);
    status = report;
}

// Zero, which negative values are raised to, turns off the periodic status and also the one sent
// straight after a grant. The timer reads the value on each pass, so a change needs no restart.
void FakeAudioServer::setStatusPeriodMs(int ms)
{
    std::lock_guard<std::mutex> lock(configLock);
    statusPeriodMs = juce::jmax(0, ms);
}

void FakeAudioServer::setQueuePeriodMs(int ms)
{
    std::lock_guard<std::mutex> lock(configLock);
    queuePeriodMs = juce::jmax(0, ms);
}

// Overwrites the levels of each listed connection, including changes made there by
// MODIFY_QUEUE_SIZE, and keeps a copy for clients that connect later. The list is copied and
// connectionsLock released before configLock is taken, so the two are not held together.
void FakeAudioServer::setQueueLevels(std::vector<double> levelsMs, bool underflow)
{
    std::vector<std::shared_ptr<Connection>> current;
    {
        std::lock_guard<std::mutex> lock(connectionsLock);
        current = connections;
    }
    std::lock_guard<std::mutex> lock(configLock);
    queueLevels = std::move(levelsMs);
    queueUnderflow = underflow;
    for (auto& c : current)
        c->queueLevels = queueLevels;
}

void FakeAudioServer::setEchoAudio(bool shouldEcho)
{
    std::lock_guard<std::mutex> lock(configLock);
    echoAudio = shouldEcho;
}

// answerBalance() copies these settings for each command, so a result that is already scheduled
// keeps its old values and delay.
void FakeAudioServer::setBalanceBehaviour(const BalanceBehaviour& behaviour)
{
    std::lock_guard<std::mutex> lock(configLock);
    balance = behaviour;
}

// A handler takes the place of the default reply for its id, so it must send whatever answer the
// client needs. Passing an empty function removes it and brings the default reply back.
void FakeAudioServer::setHandler(int id, Handler handler)
{
    std::lock_guard<std::mutex> lock(configLock);
    if (handler)
        handlers[id] = std::move(handler);
    else
        handlers.erase(id);
}

//==============================================================================
std::vector<ReceivedMessage> FakeAudioServer::received() const
{
    std::lock_guard<std::mutex> lock(recordLock);
    return records;
}

// Returns copies of the records, but the parsed message and payload behind them are shared, not
// duplicated.
std::vector<ReceivedMessage> FakeAudioServer::received(int id) const
{
    std::lock_guard<std::mutex> lock(recordLock);
    std::vector<ReceivedMessage> out;
    for (const auto& r : records)
        if (r.id() == id)
            out.push_back(r);
    return out;
}

int FakeAudioServer::count(int id) const
{
    std::lock_guard<std::mutex> lock(recordLock);
    return (int) std::count_if(records.begin(), records.end(), [id](const ReceivedMessage& r) { return r.id() == id; });
}

void FakeAudioServer::clearReceived()
{
    std::lock_guard<std::mutex> lock(recordLock);
    records.clear();
}

// Counts all messages recorded since the last clearReceived(), not since this call. If two have
// already arrived, waiting for two succeeds at once, so clear first or ask for a higher total.
bool FakeAudioServer::waitFor(int id, int wanted, int timeoutMs)
{
    return waitUntil([&] { return count(id) >= wanted; }, timeoutMs);
}

// The predicate runs with recordLock held. It must look at the vector it is given and not call
// received() or count(), which would lock the same mutex again.
bool FakeAudioServer::waitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& pred, int timeoutMs)
{
    return waitUntil([&]
                     {
                         std::lock_guard<std::mutex> lock(recordLock);
                         return pred(records);
                     },
                     timeoutMs);
}

// Closed connections are counted too, because entries stay in the list until stop().
int FakeAudioServer::connectionsAccepted() const
{
    std::lock_guard<std::mutex> lock(connectionsLock);
    return (int) connections.size();
}

int FakeAudioServer::openConnections() const
{
    std::lock_guard<std::mutex> lock(connectionsLock);
    return (int) std::count_if(connections.begin(), connections.end(),
                               [](const std::shared_ptr<Connection>& c) { return c->isOpen(); });
}

bool FakeAudioServer::waitForConnections(int total, int timeoutMs)
{
    return waitUntil([&] { return connectionsAccepted() >= total; }, timeoutMs);
}

// Also true when no client has connected yet, so a test that expects a disconnect should wait for
// the connection first.
bool FakeAudioServer::waitForNoOpenConnections(int timeoutMs)
{
    return waitUntil([&] { return openConnections() == 0; }, timeoutMs);
}

juce::StringArray FakeAudioServer::framingErrors() const
{
    std::lock_guard<std::mutex> lock(connectionsLock);
    return badFrames;
}

std::shared_ptr<FakeAudioServer::Connection> FakeAudioServer::latestConnection() const
{
    std::lock_guard<std::mutex> lock(connectionsLock);
    return connections.empty() ? nullptr : connections.back();
}

// Turns a plain reference into shared ownership by comparing addresses. Gives null once stop() has
// emptied the list.
std::shared_ptr<FakeAudioServer::Connection> FakeAudioServer::findConnection(const Connection& connection) const
{
    std::lock_guard<std::mutex> lock(connectionsLock);
    for (auto& c : connections)
        if (c.get() == &connection)
            return c;
    return nullptr;
}

//==============================================================================
namespace
{
// Gives false when there is no connection or the newest one is closed; it does not fall back to an
// older one that is still open. The shared pointer argument keeps the connection alive while fn
// runs.
template <typename Fn>
bool onLatestOpen(const std::shared_ptr<FakeAudioServer::Connection>& c, Fn&& fn)
{
    return c != nullptr && c->isOpen() && fn(*c);
}
}

bool FakeAudioServer::send(const msg_base& envelope)
{
    return onLatestOpen(latestConnection(), [&](Connection& c) { return c.send(envelope); });
}

bool FakeAudioServer::sendRaw(const void* data, size_t size)
{
    return onLatestOpen(latestConnection(), [&](Connection& c) { return c.sendRaw(data, size); });
}

bool FakeAudioServer::sendStatusNow()
{
    return onLatestOpen(latestConnection(), [&](Connection& c) { return c.send(makeStatus(c)); });
}

bool FakeAudioServer::sendQueueSizeNow()
{
    return onLatestOpen(latestConnection(), [&](Connection& c) { return c.send(makeQueueSize(c)); });
}

bool FakeAudioServer::sendIndicator(int equipId, int index, double value, const juce::String& display)
{
    msg_base m;
    m.set_id(msg_base::INDICATOR);
    auto* ind = m.mutable_indicator();
    ind->set_equip_id(equipId);
    ind->set_index(index);
    ind->set_value(value);
    ind->set_display(display.toStdString());
    return send(m);
}

bool FakeAudioServer::sendAudioLinkInd(const ClientAudio::msg_audio_link_ind& report)
{
    msg_base m;
    m.set_id(msg_base::AUDIO_LINK_IND);
    *m.mutable_audio_link_ind() = report;
    return send(m);
}

// close() gives no result, so true here means that an open connection was there to be closed. The
// entry stays listed, and connectionsAccepted() does not go down.
bool FakeAudioServer::dropConnection()
{
    return onLatestOpen(latestConnection(), [](Connection& c) { c.close(); return true; });
}

bool FakeAudioServer::sendUnknownId(int id)
{
    msg_base m;
    m.set_id((msg_base::id_e) id);
    return send(m);
}

// The payload is a valid PING_RSP and just the magic number differs, so a client that rejects the
// frame does so for its header. It goes through sendRaw() because send() would wrap the message in
// a frame of its own.
bool FakeAudioServer::sendWrongMagic()
{
    msg_base m;
    m.set_id(msg_base::PING_RSP);
    m.mutable_ping_rsp();
    const auto bytes = m.SerializeAsString();
    const auto frame = makeFrame(bytes.data(), bytes.size(), 0xDEADBEEFu);
    return sendRaw(frame.data(), frame.size());
}

bool FakeAudioServer::sendZeroLengthFrame()
{
    const auto frame = makeFrame(nullptr, 0);
    return sendRaw(frame.data(), frame.size());
}

// Builds an empty frame and overwrites its length at bytes 4 to 7, lowest byte first: 0x01020304
// is stored as 04 03 02 01. No payload follows, so the client sees an announced length and nothing
// more.
bool FakeAudioServer::sendOversizeHeader(juce::uint32 length)
{
    auto frame = makeFrame(nullptr, 0);
    for (int i = 0; i < 4; ++i)
        frame[(size_t) (4 + i)] = (juce::uint8) ((length >> (8 * i)) & 0xff);
    return sendRaw(frame.data(), frame.size());
}

// The same seed gives the same bytes, so a failing run can be repeated. A negative count is
// treated as zero.
bool FakeAudioServer::sendGarbage(int numBytes, juce::int64 seed)
{
    juce::Random random(seed);
    std::vector<juce::uint8> bytes((size_t) juce::jmax(0, numBytes));
    for (auto& b : bytes)
        b = (juce::uint8) random.nextInt(256);
    return sendRaw(bytes.data(), bytes.size());
}

// The flag and the loop share the lock under which accept() reads the flag and adds its
// connection, so a client arriving at the same moment is covered by one or the other.
void FakeAudioServer::setStallReading(bool shouldStall)
{
    std::lock_guard<std::mutex> lock(connectionsLock);
    stallAll = shouldStall;
    for (auto& c : connections)
        c->setStalled(shouldStall);
}

//==============================================================================
msg_base FakeAudioServer::makeGrant(const std::vector<ClientAudio::equip_info>& grantUnits,
                                    const std::vector<ClientAudio::chain_info>& grantChains,
                                    const juce::String& name)
{
    // Works from its arguments and takes no lock, which lets answerConnReq() call it while holding
    // configLock.
    msg_base m;
    m.set_id(msg_base::CONN_RSP);
    auto* rsp = m.mutable_conn_rsp();
    rsp->set_granted(true);
    for (const auto& u : grantUnits)
        *rsp->add_equip() = u;
    for (const auto& c : grantChains)
        *rsp->add_chains() = c;
    rsp->set_server_name(name.toStdString());
    return m;
}

msg_base FakeAudioServer::makeRefusal(const juce::String& info)
{
    msg_base m;
    m.set_id(msg_base::CONN_RSP);
    auto* rsp = m.mutable_conn_rsp();
    rsp->set_granted(false);
    rsp->set_info(info.toStdString());
    return m;
}

// Takes configLock itself, so a caller must not hold it; the mutex is not recursive.
msg_base FakeAudioServer::makeStatus(const Connection& connection) const
{
    const auto account = accountOf(connection);
    std::lock_guard<std::mutex> lock(configLock);
    // The units and the price are those of this account's rack.
    static const std::vector<std::pair<int, int>> noRack;
    // Uses find() because the method is const and operator[] would insert an entry. An account
    // without a rack gets the empty one, and so a rack price of 0.
    const auto kept = accountRacks.find(account);
    const auto& rack = kept != accountRacks.end() ? kept->second : noRack;
    msg_base m;
    m.set_id(msg_base::STATUS_RSP);
    auto* s = m.mutable_status_rsp();
    // One price per unit throughout: an hour of a unit costs hourly_rate + 4 quarter_rate
    // credits, so one credit buys 60 / that many minutes, and the rack costs the sum of
    // its units' prices.
    auto hourlyPrice = [](const ClientAudio::equip_info& u) { return u.hourly_rate() + 4.0 * u.quarter_rate(); };
    // Each unit is priced once, however many rows or sides it stands on. With demo units 1 and 2
    // in the rack the sum is (4 + 4 * 0.5) + (2 + 4 * 0.25) = 9 credits an hour.
    double rackPrice = 0.0;
    for (const auto& u : units)
        if (std::any_of(rack.begin(), rack.end(),
                        [&u](const auto& row) { return row.first == u.equip_id() || row.second == u.equip_id(); }))
            rackPrice += hourlyPrice(u);

    s->set_credits(status.credits);
    // A negative cost in the report means that the computed rack price is sent; zero or more is
    // sent as given.
    s->set_cost_per_hour(status.costPerHour >= 0.0f ? status.costPerHour : (float) rackPrice);
    s->set_has_storage(status.hasStorage);
    s->set_storage_used(status.storageUsed);
    s->set_storage_limit(status.storageLimit);
    s->set_bounce_limit(status.bounceLimit);
    s->set_storage_enforced(status.storageEnforced);

    // A list supplied by the test replaces the computed entries completely; nothing is merged.
    if (! status.units.empty())
    {
        for (const auto& u : status.units)
            *s->add_equip_status() = u;
    }
    else
    {
        // With the rack model on, the units of the configured rack are the client's.
        const bool rackModel = rememberRack || linkReports.periodMs > 0;
        for (const auto& u : units)
        {
            auto* e = s->add_equip_status();
            e->set_equip_id(u.equip_id());
            e->set_status(ClientAudio::equip_status::AVAILABLE);
            const bool inRack = rackModel && std::any_of(rack.begin(), rack.end(), [&u](const auto& row) {
                return row.first == u.equip_id() || row.second == u.equip_id();
            });
            e->set_usage(inRack ? ClientAudio::equip_status::USED_BY_ME : ClientAudio::equip_status::NOT_USED);
            const double price = hourlyPrice(u);
            // A unit at 6 credits an hour gets 60 / 6 = 10 minutes per credit. A free unit reports
            // 0, which avoids dividing by zero.
            e->set_minutes_per_credit(price > 0.0 ? 60.0 / price : 0.0);
        }
    }
    addCalendarTo(*s);
    return m;
}

// The levels belong to the connection but are guarded by the server's configLock, since
// setQueueLevels() and applyQueueModify() change them while the timer thread may be reading.
msg_base FakeAudioServer::makeQueueSize(Connection& connection) const
{
    std::lock_guard<std::mutex> lock(configLock);
    msg_base m;
    m.set_id(msg_base::QUEUE_SIZE);
    auto* q = m.mutable_queue_size();
    for (auto v : connection.queueLevels)
        q->add_queue_ms(v);
    q->set_underflow(queueUnderflow);
    return m;
}

//==============================================================================
void FakeAudioServer::accept(int fd)
{
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> lock(connectionsLock);
        // The index is the place in the list counted from 1. It stays unique during a run because
        // entries are not removed before stop(), and making and adding the connection under one
        // lock keeps two clients from getting the same number.
        c.reset(new Connection(*this, (int) connections.size() + 1, fd));
        c->setStalled(stallAll);
        connections.push_back(c);
    }
    {
        std::lock_guard<std::mutex> lock(configLock);
        c->queueLevels = queueLevels;
    }
    // Started last, so that by the first frame the connection is in the list, where
    // findConnection() must find it, and has its queue levels.
    c->link->start();
}

void FakeAudioServer::frameReceived(Connection& connection, juce::MemoryBlock&& block)
{
    auto message = std::make_shared<msg_base>();
    ReceivedMessage r;
    r.connection = connection.index();
    r.receivedMs = nowMs();
    r.payloadBytes = block.getSize();
    // A payload that does not parse is still recorded and dispatched, with parsed set to false.
    // Size and parsing come before the block is moved away below.
    r.parsed = message->ParseFromArray(block.getData(), (int) block.getSize());
    r.message = message;
    r.payload = std::make_shared<const juce::MemoryBlock>(std::move(block));

    {
        // Recording comes before the reply, so waitFor() may return while the answer is still on
        // its way; a test that depends on the answer has to wait for that as well.
        std::lock_guard<std::mutex> lock(recordLock);
        records.push_back(r);
    }
    dispatch(connection, r);
}

void FakeAudioServer::dispatch(Connection& connection, const ReceivedMessage& message)
{
    // The handler is copied and called after the lock is released. It can therefore call the
    // server's setters, even to replace itself, and the default replies can take configLock
    // themselves.
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(configLock);
        auto it = handlers.find(message.id());
        if (it != handlers.end())
            handler = it->second;
    }

    // An exception that left this function would end up in the thread that reads the socket and
    // could end the whole test program, so it is logged instead.
    try
    {
        if (handler)
            handler(connection, message);
        else
            replyByDefault(connection, message);
    }
    catch (const std::exception& e)
    {
        DBG("fake audio server handler: " << e.what());
    }
}

void FakeAudioServer::replyByDefault(Connection& connection, const ReceivedMessage& message)
{
    const auto& m = *message.message;
    switch (message.id())
    {
        case msg_base::CONN_REQ:
            // The account is noted before the answer, because the status that may follow the grant
            // is built from that account's rack.
            noteAccount(connection, m.conn_req());
            notePlayoutClient(connection);
            answerConnReq(connection);
            break;

        case msg_base::CALENDAR_INFO:
            answerCalendar(connection, m.calendar_info());
            break;

        case msg_base::RESERVATION_CANCEL:
            answerReservationCancel(connection, m.reservation_cancel());
            break;

        case msg_base::SET_CODEC:
        {
            msg_base reply;
            reply.set_id(msg_base::SET_CODEC);
            *reply.mutable_set_codec() = m.set_codec();
            notePlayoutCodec(connection, m.set_codec());
            noteReturnCodec(connection, m.set_codec());
            connection.send(reply);
            break;
        }

        case msg_base::PING_REQ:
        {
            msg_base reply;
            reply.set_id(msg_base::PING_RSP);
            // Called for its side effect: it marks the empty sub-message as present in the
            // envelope, which would otherwise carry the id alone.
            reply.mutable_ping_rsp();
            connection.send(reply);
            break;
        }

        case msg_base::AUDIO_CMD:
            answerAudioCmd(connection, m.audio_cmd());
            break;

        case msg_base::AUDIO:
            answerAudio(connection, message);
            break;

        case msg_base::BALANCE_CMD:
            // The rack gets the command first; the scripted BalanceBehaviour answers when the rack
            // returns false.
            if (! answerBalanceOnRack(connection, m.balance_cmd()))
                answerBalance(connection, m.balance_cmd());
            break;

        case msg_base::CONFIGURE:
            answerConfigure(connection, m.configure());
            break;

        case msg_base::SET_AUDIO_LINK:
            applyAudioLink(connection, m.set_audio_link());
            break;

        case msg_base::MODIFY_QUEUE_SIZE:
            applyQueueModify(connection, m.modify_queue_size());
            break;

        case msg_base::SET_CONTROL:
        case msg_base::CONTROLS:
        case msg_base::MIDI_CMD:
            answerControl(m);
            break;

        case msg_base::START_BOUNCE:
        case msg_base::START_FILE_SET_BOUNCE:
        case msg_base::CANCEL_BOUNCE:
            answerBounce(connection, message);
            break;

        default:
            // Lane and file messages go to their state; anything else is only recorded.
            if (! laneState.handle(connection.index(), m))
                fileStore.handle(connection.index(), m, [&connection](const msg_base& e) { return connection.send(e); });
            break;
    }
}

// Sends the grant or refusal first, then for a grant a status, if periodic status is on, and
// whatever the file store has to say. A refused connection is left open and gets nothing more from
// here.
void FakeAudioServer::answerConnReq(Connection& connection)
{
    msg_base reply;
    bool sendStatus = false;
    {
        // The block ends before makeStatus() is called further down, as that takes the same lock.
        std::lock_guard<std::mutex> lock(configLock);
        reply = refusal.isNotEmpty() ? makeRefusal(refusal) : makeGrant(units, chains, serverName);
        sendStatus = statusPeriodMs > 0;
    }

    const bool grant = reply.conn_rsp().granted();
    connection.send(reply);

    if (grant)
    {
        // The time is set before granted, which timerLoop() tests first, so the periodic status
        // counts from now. Both follow the reply, so that the timer does not send a status ahead
        // of the grant.
        connection.lastStatusMs = nowMs();
        connection.granted = true;
        if (sendStatus)
            connection.send(makeStatus(connection));
        fileStore.connectionGranted([&connection](const msg_base& e) { return connection.send(e); });
    }
}

// ARM resets the stream and starts holding audio, GO releases it. Sending ARM again drops audio
// held so far and stops streaming until the next GO.
void FakeAudioServer::answerAudioCmd(Connection& connection, const ClientAudio::msg_audio_cmd& cmd)
{
    switch (cmd.cmd())
    {
        case ClientAudio::msg_audio_cmd::ARM:
        {
            std::lock_guard<std::mutex> lock(connection.audioLock);
            connection.streaming = false;
            connection.armed = true;
            connection.heldAudio.clear();
            startPlayout(connection, false);
            restartReturnDecoders(connection);
            break;
        }

        case ClientAudio::msg_audio_cmd::GO:
        {
            std::vector<std::shared_ptr<const msg_base>> held;
            {
                std::lock_guard<std::mutex> lock(connection.audioLock);
                // The swap empties the list in the same locked step that sets streaming, so a
                // block is either held before GO or echoed directly after it. The echoes are sent
                // once the lock is released.
                held.swap(connection.heldAudio);
                connection.armed = false;
                // Makes the first periodic QUEUE_SIZE come a full period after GO instead of at
                // once.
                connection.lastQueueMs = nowMs();
                connection.streaming = true;
            }
            startPlayout(connection, true);
            startPacing(connection);
            bool echoing;
            {
                std::lock_guard<std::mutex> lock(configLock);
                echoing = echoAudio;
            }
            if (echoing)
                for (const auto& h : held)
                    echo(connection, h->audio());
            break;
        }

        case ClientAudio::msg_audio_cmd::PAUSE:
            // Streaming stays set during a pause, so the timer's queue reports go on.
            connection.paused = true;
            break;

        case ClientAudio::msg_audio_cmd::RESUME:
            connection.paused = false;
            break;

        default:
            break; // START only recorded
    }
}

// With echo off the audio is in the record and nowhere else. With echo on, blocks that arrive
// before GO are kept by shared pointer, without copying the samples, and sent back when GO comes.
void FakeAudioServer::answerAudio(Connection& connection, const ReceivedMessage& message)
{
    {
        std::lock_guard<std::mutex> lock(configLock);
        if (! echoAudio)
            return;
    }

    {
        std::lock_guard<std::mutex> lock(connection.audioLock);
        if (! connection.streaming)
        {
            connection.heldAudio.push_back(message.message);
            return;
        }
    }

    echo(connection, message.message->audio());
}

// A start is answered twice: MEASURING at once and the scripted result after resultDelayMs, sent
// by the timer thread. With answer off, both start and cancel stay unanswered.
void FakeAudioServer::answerBalance(Connection& connection, const ClientAudio::msg_balance_cmd& cmd)
{
    BalanceBehaviour b;
    {
        std::lock_guard<std::mutex> lock(configLock);
        b = balance;
    }
    if (! b.answer)
        return;

    auto report = [&cmd](int state)
    {
        msg_base m;
        m.set_id(msg_base::AUDIO_LINK_IND);
        auto* ind = m.mutable_audio_link_ind();
        ind->set_position(cmd.position());
        ind->set_balance_available(true);
        ind->set_balance_state((ClientAudio::msg_audio_link_ind::balance_state_e) state);
        ind->set_balance_id(cmd.balance_id());
        return m;
    };

    const auto key = balanceKey(cmd.position(), cmd.balance_id());

    if (cmd.cmd() == ClientAudio::msg_balance_cmd::CANCEL)
    {
        // Drops the pending result for this position and id on this connection before confirming.
        // The confirmation is sent even if nothing was pending.
        cancelScheduled(connection.index(), key);
        connection.send(report(ClientAudio::msg_audio_link_ind::BALANCE_CANCELLED));
        return;
    }

    connection.send(report(ClientAudio::msg_audio_link_ind::BALANCE_MEASURING));

    auto result = report(b.resultState);
    // The left and right values are filled in just for a finished measurement; another result
    // state leaves them unset.
    if (b.resultState == ClientAudio::msg_audio_link_ind::BALANCE_DONE)
    {
        result.mutable_audio_link_ind()->set_balance_left(b.left);
        result.mutable_audio_link_ind()->set_balance_right(b.right);
    }
    if (auto self = findConnection(connection))
        schedule(self, result, b.resultDelayMs, key);
}

// Changes the level of one channel for this connection alone and sends no reply; the next
// QUEUE_SIZE shows it. Channels outside 0 to 255 are ignored, which also bounds how far the list
// can grow.
void FakeAudioServer::applyQueueModify(Connection& connection, const ClientAudio::msg_modify_queue_size& modify)
{
    const int channel = modify.channel();
    if (channel < 0 || channel > 255)
        return;

    std::lock_guard<std::mutex> lock(configLock);
    auto& levels = connection.queueLevels;
    // Channels in between are filled with 0: levels 20 and 30 with a change of 5 on channel 3
    // become 20, 30, 0, 5. A level does not go below 0, so 20 changed by -50 gives 0.
    if ((int) levels.size() <= channel)
        levels.resize((size_t) channel + 1, 0.0);
    levels[(size_t) channel] = juce::jmax(0.0, levels[(size_t) channel] + modify.delta_ms());
}

//==============================================================================
void FakeAudioServer::schedule(const std::shared_ptr<Connection>& connection, const msg_base& envelope,
                               int delayMs, juce::int64 cancelKey)
{
    {
        std::lock_guard<std::mutex> lock(timerLock);
        if (timerStop)
            return;
        // The due time is absolute, and a negative delay means now. The index is stored beside the
        // connection so that cancelScheduled() can compare it without locking the weak pointer.
        scheduled.push_back({ nowMs() + juce::jmax(0, delayMs), connection, connection->index(), cancelKey, envelope });
    }
    timerWake.notify_all();
}

// Both key and connection must match, as two clients may use the same position and balance id.
// Entries with key 0 are never removed here.
void FakeAudioServer::cancelScheduled(int connection, juce::int64 cancelKey)
{
    std::lock_guard<std::mutex> lock(timerLock);
    scheduled.erase(std::remove_if(scheduled.begin(), scheduled.end(),
                                   [&](const Scheduled& s)
                                   { return s.cancelKey != 0 && s.cancelKey == cancelKey && s.connectionIndex == connection; }),
                    scheduled.end());
}

// Each pass sends what is due and then looks after the periodic messages of the open connections.
// Sending happens without timerLock, connectionsLock or configLock held, so a client that blocks a
// send does not also block the test's calls into the server.
void FakeAudioServer::timerLoop()
{
    for (;;)
    {
        std::vector<Scheduled> due;
        {
            std::unique_lock<std::mutex> lock(timerLock);
            // Wakes on schedule() or stop(), and after 5 ms at the latest. That bounds how late a
            // due or periodic message is noticed, and an early wake does no harm because due times
            // are checked below.
            timerWake.wait_for(lock, std::chrono::milliseconds(5));
            if (timerStop)
                return;

            const auto now = nowMs();
            // Keep the order in which sends were scheduled among those that are due.
            auto it = std::stable_partition(scheduled.begin(), scheduled.end(),
                                            [now](const Scheduled& s) { return s.dueMs > now; });
            // The partition moved the entries still waiting to the front, so everything from it
            // onwards is due and can be moved out in one go.
            due.assign(std::make_move_iterator(it), std::make_move_iterator(scheduled.end()));
            scheduled.erase(it, scheduled.end());
        }

        // Puts the earlier due time first when one pass picks up several. If A was scheduled with
        // 20 ms and then B with 5 ms, B goes out first; equal times keep the order of scheduling.
        std::stable_sort(due.begin(), due.end(), [](const Scheduled& a, const Scheduled& b) { return a.dueMs < b.dueMs; });
        for (auto& s : due)
            if (auto c = s.connection.lock())
                if (c->isOpen())
                    c->send(s.envelope);

        int statusEvery, queueEvery;
        {
            std::lock_guard<std::mutex> lock(configLock);
            statusEvery = statusPeriodMs;
            queueEvery = queuePeriodMs;
        }

        std::vector<std::shared_ptr<Connection>> current;
        {
            std::lock_guard<std::mutex> lock(connectionsLock);
            current = connections;
        }

        const auto now = nowMs();
        for (auto& c : current)
        {
            if (! c->isOpen())
                continue;

            if (c->granted && statusEvery > 0 && now - c->lastStatusMs >= statusEvery)
            {
                // The next period counts from this pass, not from when the status was due. With a
                // period of 50 ms and a pass at 53, the next comes at 103 or later, so delays add
                // up but are never made good by a burst.
                c->lastStatusMs = now;
                c->send(makeStatus(*c));
            }

            if (c->streaming && queueEvery > 0 && now - c->lastQueueMs >= queueEvery)
            {
                c->lastQueueMs = now;
                c->send(makeQueueSize(*c));
            }

            // These three depend on streaming alone; the same time is handed to each, so one pass
            // works from a single clock reading.
            if (c->streaming)
            {
                sendLinkReports(*c, now);
                sendPlayout(*c, now);
                sendPaced(*c, now);
            }
        }
    }
}
}
