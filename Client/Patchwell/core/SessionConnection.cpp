// The session's server link: the web-shop jobs, the choice of the server address, the
// handshake, the grant that builds the equipment records, and the loss of the link.
#include "Session.h"
#include "MessageUtils.h"

#include "MainProcessor.h"
#include "PathConstants.h"
#include "RackPositions.h"
#include "SavedAccount.h"
#include "Ping.h"
#include "Sender.h"
#include "WebShopClient.h"
#include "WebShopConfig.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

constexpr int connectTimeoutMs = 6000;
constexpr int pluginVersion = 525069;
constexpr int protocolVersion = 913;
constexpr const char* unavailableText = "Audio server is currently unavailable";

// The attributes of the saved rack that name the server and the account it was built
// for (unit ids are unique on one server only).
const juce::Identifier savedRackServer("server");
const juce::Identifier savedRackAccount("account");

std::unique_ptr<WebShopClient> makeShopClient(juce::String& error, std::shared_ptr<WebShopCanceller> canceller)
{
    const auto loaded = WebShopConfig::load();
    error = loaded.error;
    if (!loaded.config)
    {
        if (loaded.detail.isNotEmpty())
            log("web shop, " + loaded.detail);
        return nullptr;
    }
    return std::make_unique<WebShopClient>(*loaded.config, WebShopClient::defaultTimeoutMs, std::move(canceller));
}

juce::String text(const std::string& s)
{
    return textFromWire(s);
}

// The short names with a parameter list (hasList) that several units of a grant carry,
// each with those units' ids ("UA_1176_1 (units 15, 102)"; "; " between names), or
// empty. The parameter lists go by short name, so such units share one list and move
// together: a units list made by hand that names UA_1176_1 twice, where a dual-mono
// pair needs UA_1176_1 and UA_1176_2.
juce::String sharedShortNames(const std::vector<std::shared_ptr<Equip>>& units,
                              const std::function<bool(const juce::String&)>& hasList)
{
    std::map<juce::String, std::vector<int>> idsByName;
    for (const auto& unit : units)
    {
        if (! hasList(unit->shortName))
            continue;
        auto& ids = idsByName[unit->shortName];
        if (std::find(ids.begin(), ids.end(), unit->id) == ids.end())
            ids.push_back(unit->id);
    }
    juce::StringArray shared;
    for (auto& [name, ids] : idsByName)
    {
        if (ids.size() < 2)
            continue;
        std::sort(ids.begin(), ids.end());
        juce::StringArray idTexts;
        for (int id : ids)
            idTexts.add(juce::String(id));
        shared.add(name + " (units " + idTexts.joinIntoString(", ") + ")");
    }
    return shared.joinIntoString("; ");
}

std::string utf8(const juce::String& s)
{
    return s.toStdString();
}
} // namespace

//==============================================================================
// Web shop.

bool Session::startLogIn()
{
    if (logInRunning.load())
    {
        log("session, connect, a log-in is already running");
        return false;
    }
    pool.addJob([this] { logIn(); });
    return true;
}

void Session::logIn()
{
    // One log-in at a time: a second job would race the first on the same socket.
    bool expected = false;
    if (!logInRunning.compare_exchange_strong(expected, true))
    {
        log("session, connect, a log-in is already running");
        return;
    }
    struct Release
    {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release { logInRunning };

    try
    {
        juce::String configError;
        const auto client = makeShopClient(configError, shopRequests);

        WebShop::LogInHooks hooks;
        hooks.log = [](const juce::String& t) { log(t); };
        hooks.setStatus = [this](const juce::String& t) { setStatus(t); };
        hooks.withAccount = [this](const std::function<void(AccountRecord&)>& fn) {
            const juce::ScopedLock sl(accountLock);
            fn(account);
        };

        const auto outcome = WebShop::runLogIn(client.get(), configError, userSettings, hooks);
        // A session being destroyed cancelled the request: it shows no failure and dials
        // no server.
        if (closing.load())
            return;
        if (!outcome.accepted)
        {
            failConnect(outcome.failure);
            return;
        }
        connectToServer();
    }
    catch (const std::exception& e)
    {
        failConnect(e.what());
    }
    catch (...)
    {
        failConnect(unavailableText);
    }
}

void Session::failConnect(const juce::String& reason)
{
    log("session, connect, " + reason);
    setStatus(reason);
    sendActionMessage("connect failed");
}

void Session::setStatus(const juce::String& newText)
{
    const juce::ScopedLock sl(accountLock);
    statusText = newText;
}

void Session::startCreateAccount(const juce::String& email)
{
    pool.addJob([this, email] { createAccount(email); });
}

void Session::createAccount(const juce::String& email)
{
    try
    {
        juce::String configError;
        const auto client = makeShopClient(configError, shopRequests);

        WebShop::AccountCreationHooks hooks;
        hooks.log = [](const juce::String& t) { log(t); };
        hooks.setAccountMessage = [this](const juce::String& t) {
            const juce::ScopedLock sl(accountLock);
            accountMessage = t;
        };
        hooks.broadcast = [this](const juce::String& t) { sendActionMessage(t); };
        WebShop::runCreateAccount(client.get(), email, userSettings, hooks);
    }
    catch (const std::exception& e)
    {
        log("session, create account, " + juce::String(e.what()));
    }
}

void Session::startServerListFetch()
{
    pool.addJob([this] { fetchServerList(); });
}

void Session::fetchServerList()
{
    try
    {
        juce::String configError;
        const auto client = makeShopClient(configError, shopRequests);
        WebShop::runServerListFetch(client.get(), userSettings, [](const juce::String& t) { log(t); });
    }
    catch (const std::exception& e)
    {
        log("session, server list, " + juce::String(e.what()));
    }
}

void Session::checkForUpdates(bool force)
{
    bool post;
    {
        const juce::ScopedLock sl(updateInfoLock);
        post = updateThrottle.shouldPost(juce::Time::currentTimeMillis(), force);
    }
    if (post)
        pool.addDetachedJob([answer = updateAnswer, requests = shopRequests] { fetchUpdateInfo(answer, requests); });
}

void Session::fetchUpdateInfo(const std::shared_ptr<UpdateAnswer>& answer,
                              const std::shared_ptr<WebShopCanceller>& shopRequests)
{
    try
    {
        juce::String configError;
        const auto client = makeShopClient(configError, shopRequests);
        auto outcome = WebShop::runUpdateCheck(client.get(), [](const juce::String& t) { log(t); });
        if (outcome.ok)
        {
            const juce::ScopedLock sl(answer->lock);
            answer->info = outcome.info;
        }
    }
    catch (const std::exception& e)
    {
        log("update check, " + juce::String(e.what()));
    }
}

AccountRecord Session::getAccount() const
{
    const juce::ScopedLock sl(accountLock);
    return account;
}

juce::String Session::getAccountMessage() const
{
    const juce::ScopedLock sl(accountLock);
    return accountMessage;
}

UpdateInfo Session::getUpdateInfo() const
{
    const juce::ScopedLock sl(updateAnswer->lock);
    return updateAnswer->info;
}

juce::String Session::getServerName() const
{
    const juce::ScopedLock sl(accountLock);
    return serverName;
}

//==============================================================================
// Opening the link (the log-in job's "Pool" thread).

void Session::connectToServer()
{
    juce::String address;
    int port = 0;

    if (userSettings.getValue("setServerAddr") == "yes")
    {
        address = userSettings.getValue("serverAddr").trim();
        port = userSettings.getIntValue("serverPort");
    }
    else
    {
        UserSettings::ServerInfo info;
        if (!userSettings.getServerInfo(userSettings.getIntValue("server"), info))
        {
            log("session, connect, no server list entry to dial");
            throw std::runtime_error(unavailableText);
        }
        const bool alternate = userSettings.getIntValue("route") == 2;
        address = (alternate ? info.awsAddr : info.ipAddr).trim();
        port = alternate ? info.awsPort : info.port;
    }

    log("connecting to audio server, addr: " + address + ", port: " + juce::String(port));

    if (address.isEmpty() || port <= 0 || port > 65535)
        throw std::runtime_error(unavailableText);

    finishPreviousLink();

    // A session being destroyed dials no server; a destruction that comes during the dial
    // ends it (stopDialling), and nothing is reported.
    if (closing.load())
        return;
    if (!connectToSocket(address, port, connectTimeoutMs) && !closing.load())
        throw std::runtime_error(unavailableText);
}

void Session::connectionMade()
{
    // Runs on the thread that opened the socket; everything else happens in order on
    // the "Session" thread.
    const auto buffers = describeSocketBuffers(getRawSocketHandle());
    post([this, buffers] { onConnectionMade(buffers); });
}

void Session::onConnectionMade(const juce::String& socketBuffers)
{
    // Shown here rather than by the log-in job: this runs after the loss handler of a
    // link the new connection replaced (which would turn it into "Not Connected") and
    // before any reply of the server (whose refusal text must stay).
    setStatus("Connected");
    log("connection made");
    log("socket buffers, " + socketBuffers);

    connectionState = 1;
    serverResetTime = 0;
    linkEndRequested = false;

    sender->clearQueue();
    sender->setConnected(true);
    sender->startThread();

    sendConnReq();
}

void Session::sendConnReq()
{
    if (!isConnected())
        return;

    const juce::String email = userSettings.getValue("email");
    {
        const juce::ScopedLock sl(keptLock);
        linkAccount = email;
    }
    log("sending conn req, email " + UserSettings::maskEmail(email) + ", num input: "
        + juce::String(numInputChannels.load()) + ", num output: " + juce::String(numOutputChannels.load()));

    auto message = std::make_shared<ClientAudio::msg_base>();
    message->set_id(ClientAudio::msg_base::CONN_REQ);
    auto* req = message->mutable_conn_req();
    req->set_email(utf8(email));
    req->set_num_input(numInputChannels.load());
    req->set_num_output(numOutputChannels.load());
    req->set_api(utf8(juce::AudioProcessor::getWrapperTypeDescription(processor->wrapperType)));
    req->set_host(utf8(juce::PluginHostType().getHostDescription()));
    req->set_plugin_version(pluginVersion);
    req->set_plugin_name("Patchwell");
    req->set_protocol_version(protocolVersion);
    if (userSettings.getValue("referralSourceSent") != "yes")
        req->set_referral_source(utf8(userSettings.getValue("referralSource")));

    const auto record = getAccount();
    auto* info = req->mutable_user_info();
    info->set_auth(record.auth);
    info->set_subscriber(record.subscriber);
    info->set_recently_registered(record.recentlyRegistered);
    info->set_recent_order(record.recentOrder);
    info->set_has_credits(record.hasCredits);
    info->set_banned(record.banned);
    info->set_ip_addr(utf8(record.ipAddress));
    info->set_register_date(utf8(record.registerDate));
    info->set_last_order_date(utf8(record.lastOrderDate));
    info->set_credits(record.credits);
    for (const auto& s : record.subscriptions)
    {
        auto* sub = info->add_subscriptions();
        sub->set_name(utf8(s.name));
        sub->set_prod_id(s.productId);
        sub->set_var_id(s.variationId);
        for (const auto& o : s.options)
            sub->add_options(utf8(o));
    }
    for (const auto& t : record.timeBank)
    {
        auto* entry = info->add_time_bank();
        entry->set_prod_id(t.productId);
        entry->set_time(t.time);
    }

    sendMessage(std::move(message));
}

//==============================================================================
// The server's answer ("Session" thread).

void Session::handleConnRsp(const ClientAudio::msg_conn_rsp& rsp)
{
    log("conn rsp, granted: " + juce::String(rsp.granted() ? 1 : 0) + ", num equip: " + juce::String(rsp.equip_size()));

    if (!rsp.granted())
    {
        const auto info = text(rsp.info());
        juce::String status;
        if (info == "invalid plugin version")
        {
            status = "Plugin update required - see website download page";
            updateRequired.exchange(true);
        }
        else if (info == "invalid channel count")
            status = "Invalid number of audio channels";
        else if (info == "banned")
            status = "Account blocked, temporary or banned email address";
        else if (info == "blocked")
            status = "Account blocked";

        if (status.isNotEmpty())
            setStatus(status);
        linkEndRequested = true; // refused, not lost: an unknown reason reads "Not Connected"
        disconnect(-1);
        return;
    }

    // A rack kept for another account's or another server's configuration has nothing
    // to give this one.
    forgetKeptRackOfOtherLink(text(rsp.server_name()));

    // 1. Delays.
    connectionDelayMs = userSettings.getIntValue("connDelayMs");
    roundTripDelayMs = juce::jmin(userSettings.getIntValue("rtdDelayMs"), (int) (delayMs * 0.5));
    log("conn rsp, restore rtdDelayMs: " + juce::String(roundTripDelayMs.load())
        + " connDelayMs: " + juce::String(connectionDelayMs.load()));

    // 2. The reply burst of the round-trip probe.
    std::atomic_store(&ping, std::make_shared<Ping>(sender)); // the audio thread reads it with atomic_load
    {
        const juce::ScopedLock al(audioLock);
        ping->resetHistory(roundTripDelayMs.load());
    }

    // 3. Equipment and chains, built aside and published under the map lock.
    EquipMap newMap;
    std::vector<std::shared_ptr<Equip>> newList;
    if (rsp.equip_size() > maxListedUnits || rsp.chains_size() > maxListedChains)
        log("conn rsp, list too long, taking the first " + juce::String(maxListedUnits) + " units and "
            + juce::String(maxListedChains) + " chains of " + juce::String(rsp.equip_size()) + " and "
            + juce::String(rsp.chains_size()));
    for (const auto& info : rsp.equip())
    {
        if ((int) newList.size() >= maxListedUnits)
            break;
        const auto shortName = text(info.short_name());
        const auto model = text(info.model());
        const bool needsUpdate = (parameterLists.count(shortName) == 0 && typesWithoutParameters.count(model) == 0)
                                 || ! Equip::hasPanelFor(model);
        auto unit = std::make_shared<Equip>(info, needsUpdate);
        newMap[unit->id] = unit;
        auto at = std::find_if(newList.begin(), newList.end(),
                               [&](const std::shared_ptr<Equip>& e) { return !(e->longName < unit->longName); });
        newList.insert(at, unit);
    }
    if (const auto shared = sharedShortNames(newList, [this](const juce::String& name) { return parameterLists.count(name) > 0; });
        shared.isNotEmpty())
        log("conn rsp, one short name for several units, which share its parameters and move together: " + shared);
    std::map<int, std::shared_ptr<Chain>> newChains;
    for (int i = 0; i < std::min(rsp.chains_size(), maxListedChains); ++i)
        newChains[rsp.chains(i).chain_id()] = std::make_shared<Chain>(rsp.chains(i), newMap);

    {
        // The in-band meter readings reach these units from now on.
        std::vector<std::pair<int, std::shared_ptr<Equip>>> previous;
        {
            const juce::ScopedLock al(audioLock);
            previous = equipMeters.setUnits(newMap);
        }
        const juce::ScopedLock sl(mapLock);
        equipMap = std::move(newMap);
        equipList = std::move(newList);
        chainMap = std::move(newChains);
    }

    // 4, 5.
    sendActionMessage("server equip list updated");
    connectionState = 2;

    // 6. Referral source.
    const auto referral = userSettings.getValue("referralSource");
    if (referral.isNotEmpty() && userSettings.getValue("referralSourceSent") != "yes")
    {
        log("conn rsp, referral source delivered: " + referral);
        userSettings.setValue("referralSourceSent", "yes");
    }

    // 7. Timers.
    startQueueReports();
    juce::MultiTimer::startTimer(pingTimer, 10000);
    startConnectBalance();

    // 8.
    {
        const juce::ScopedLock kl(keptLock);
        const juce::ScopedLock sl(accountLock);
        serverName = text(rsp.server_name());
        grantedAccount = linkAccount;
    }

    // 9.
    sendConfigure();
    sendPlaybackStatus(playing.load());
    clock.load()->pause(10);

    // 10, 11, 12.
    chooseStreamFormatForServer();
    presetStore.setServer(getServerName());
    sendActionMessage("server connected");
}

void Session::chooseStreamFormatForServer()
{
    const auto name = getServerName();
    const double rate = hostRate.load();
    const bool partner = name == "Lowmark Mastering" || name == "Fernhall";

    if (!partner || rate > 96000.0)
    {
        reset(false);
        return;
    }

    int wanted = userSettings.getIntValue("format");
    if (rate == 44100.0)
        wanted = 1;
    else if (rate == 48000.0)
        wanted = 2;
    else if (rate == 88200.0)
        wanted = 3;
    else if (rate == 96000.0)
        wanted = 4;

    if (wanted == userSettings.getIntValue("format"))
    {
        reset(false);
        return;
    }

    setFormat(wanted);
}

//==============================================================================
// Loss of the link ("Session" thread).

void Session::connectionLost()
{
    lossPending = true;
    post([this] {
        onConnectionLost();
        lossPending = false;
    });
}

void Session::endLink()
{
    // A pause, not a log-out: the rack the equipment tab keeps when the link goes down
    // serves the next grant of the same account on the same server, as after a loss.
    linkEndRequested = true;
    disconnect();
}

//==============================================================================
// The rack kept for the server's first configuration.

void Session::keepRackForReconnect(const juce::ValueTree& rack)
{
    const juce::ScopedLock sl(keptLock);
    keptRack = rack;
    keptAccount = rack.isValid() ? linkAccount : juce::String();
}

juce::ValueTree Session::getKeptRack() const
{
    const juce::ScopedLock sl(keptLock);
    return keptRack;
}

void Session::keepSavedRack(const juce::ValueTree& savedRack)
{
    // A granted session has had its server's configuration.
    if (connectionState.load() == 2)
        return;
    auto rack = rackpos::rackFromSavedText(savedRack);
    if (rack.getNumChildren() == 0)
    {
        // A state whose rack has no positions: what an earlier restore or a Disconnect
        // kept belongs to another state, and a save would write it into this one.
        const juce::ScopedLock sl(keptLock);
        keptRack = {};
        keptAccount = {};
        return;
    }
    // A state saved by an earlier build names neither: its rack serves any server, for
    // the account of the settings.
    const auto server = savedRack.getProperty(savedRackServer).toString();
    auto account = savedRack.getProperty(savedRackAccount).toString();
    if (server.isNotEmpty())
        rack.setProperty(rackpos::keptServer, server, nullptr);
    if (account.isEmpty())
        account = userSettings.getValue("email");
    const juce::ScopedLock sl(keptLock);
    keptRack = rack;
    keptAccount = account;
    log("restore, rack settings of " + juce::String(rack.getNumChildren()) + " positions kept for the configuration");
}

void Session::completeSavedRack(juce::ValueTree& savedRack) const
{
    if (!savedRack.isValid())
        return;
    const juce::ScopedLock kl(keptLock);
    if (savedRack.getNumChildren() > 0)
    {
        juce::String server, account;
        {
            const juce::ScopedLock sl(accountLock);
            server = serverName;
            account = grantedAccount;
        }
        if (server.isNotEmpty())
            savedRack.setProperty(savedRackServer, server, nullptr);
        if (account.isNotEmpty())
            savedRack.setProperty(savedRackAccount, savedFormOf(account), nullptr);
        return;
    }

    // The kept rack is never changed once kept: it is read here as the tab reads it.
    if (keptRack.getNumChildren() == 0)
        return;
    savedRack.copyPropertiesAndChildrenFrom(keptRack, nullptr);
    savedRack.removeProperty(rackpos::keptServer, nullptr);
    if (const auto server = keptRack.getProperty(rackpos::keptServer).toString(); server.isNotEmpty())
        savedRack.setProperty(savedRackServer, server, nullptr);
    if (keptAccount.isNotEmpty())
        savedRack.setProperty(savedRackAccount, savedFormOf(keptAccount), nullptr);
}

juce::String Session::savedFormOf(const juce::String& account) const
{
    if (SavedAccount::isTag(account))
        return account;
    // One tag for one address: saves of an unchanged instance stay alike.
    if (accountTag.isEmpty() || account != taggedAccount)
    {
        taggedAccount = account;
        accountTag = SavedAccount::tagOf(account);
    }
    return accountTag;
}

void Session::forgetKeptRackOfOtherLink(const juce::String& grantedServer)
{
    const juce::ScopedLock sl(keptLock);
    if (!keptRack.isValid())
        return;
    const bool otherAccount = !SavedAccount::matches(keptAccount, linkAccount);
    const bool otherServer = keptRack.hasProperty(rackpos::keptServer)
                             && keptRack.getProperty(rackpos::keptServer).toString() != grantedServer;
    if (!otherAccount && !otherServer)
        return;
    keptRack = {};
    keptAccount = {};
    log(juce::String("conn rsp, kept rack settings forgotten, another ") + (otherAccount ? "account" : "server"));
}

void Session::finishPreviousLink()
{
    // A link still open is closed first, and its loss handled (which stops the
    // Sender) before the new socket exists, so nothing of the old link's tear-down
    // can reach the new one.
    if (isConnected())
    {
        linkEndRequested = true;
        disconnect(-1);
    }

    const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
    while (lossPending.load() && !closing.load() && juce::Time::getMillisecondCounter() < giveUp)
        juce::Thread::sleep(5);
}

void Session::onConnectionLost()
{
    log("connection lost start");

    credits = 0.0f;
    costPerHour = 0.0f;
    {
        const juce::ScopedLock sl(noticeLock);
        splashScreen.set_msg("");
    }

    connectionState = 0;
    {
        // A link that went away by itself says so where the user looks (the editor
        // shows the CONNECTION tab on the loss); one ended on request is just down.
        const bool requested = linkEndRequested.exchange(false);
        const juce::ScopedLock sl(accountLock);
        if (statusText == "Connected")
            statusText = requested || closing.load() ? "Not Connected" : connectionLostText;
    }

    stopOneShot(stopMuteTimer);
    stopQueueReports();
    juce::MultiTimer::stopTimer(pingTimer);
    juce::MultiTimer::stopTimer(connectBalanceTimer);

    if (!closing.load())
        reset(true);

    if (cfsMgr != nullptr)
        cfsMgr->clear();
    failCapturesOnLinkLoss();

    {
        const juce::ScopedLock al(audioLock);
        const auto format = userSettings.format(hostRate.load());
        clientToServer.configure({}, audioSourceMgr.get(), numInputChannels.load(), hostRate.load(), format.sampleRate,
                                 format.codecType, format.bitDepth, format.bitrate);
    }

    sendActionMessage("server disconnected");

    // The rack's size as the message thread last saw it: the tree is not ours to read
    // here (a restore or the tab may change it right now).
    if (getRackSize() > 0)
        clock.load()->pause(100);

    {
        std::vector<std::pair<int, std::shared_ptr<Equip>>> previous;
        {
            const juce::ScopedLock al(audioLock);
            previous = equipMeters.setUnits({});
        }
        const juce::ScopedLock sl(mapLock);
        equipMap.clear();
        equipList.clear(); // the long-name list too: it is empty while not connected
        chainMap.clear();
    }
    std::atomic_store(&ping, std::shared_ptr<Ping>());
    sender->setConnected(false);
    sender->stop();
    log("connection lost complete");
}

//==============================================================================
// Equipment lookups.

std::shared_ptr<Equip> Session::getEquip(int id) const
{
    if (id < 0 || id == Equip::noDevice)
        return nullptr;
    const auto it = equipMap.find(id);
    return it != equipMap.end() ? it->second : nullptr;
}

std::shared_ptr<Equip> Session::findEquip(int id) const
{
    const juce::ScopedLock sl(mapLock);
    return getEquip(id);
}

EquipMap Session::getEquipMap() const
{
    const juce::ScopedLock sl(mapLock);
    return equipMap;
}

std::vector<std::shared_ptr<Equip>> Session::getEquipList() const
{
    const juce::ScopedLock sl(mapLock);
    return equipList;
}

std::map<int, std::shared_ptr<Chain>> Session::getChainMap() const
{
    const juce::ScopedLock sl(mapLock);
    return chainMap;
}

bool Session::isEquipReserved(int id) const
{
    const auto unit = findEquip(id);
    return unit != nullptr && unit->status.load() == ClientAudio::equip_status::RESERVED;
}

juce::ValueTree Session::getRack() const
{
    // Asked for several times a second. The state holds a child for each of its 1,895
    // parameters before the rack, which is appended after them (and again by a state
    // load), so it is looked for from the end.
    static const juce::Identifier rackId("rack");
    if (store == nullptr)
        return {};
    const auto& state = store->state;
    for (int i = state.getNumChildren(); --i >= 0;)
        if (auto child = state.getChild(i); child.hasType(rackId))
            return child;
    return {};
}

int Session::getRackChannelCount() const
{
    const auto rack = getRack();
    const int inputs = numInputChannels.load();
    if (rack.getNumChildren() < 2)
        return inputs;

    const auto first = rack.getChild(0);
    const int left = first.getProperty("left", Equip::noDevice);
    const int right = first.getProperty("right", Equip::noDevice);

    int m = 0, o = 0;
    {
        const juce::ScopedLock sl(mapLock);
        if (auto unit = getEquip(left))
            m = unit->numChannels;
        if (auto unit = getEquip(right))
            o = unit->numChannels;
    }
    const int sum = left == right ? m : m + o;
    return sum <= 2 ? inputs : sum;
}
