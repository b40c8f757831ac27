// The fake server's model of a client's rack: the rows of its CONFIGURE, the settings of
// each link from SET_AUDIO_LINK, the periodic AUDIO_LINK_IND of every position while the
// client streams, and the balance requests checked against that rack.
#include "FakeAudioServer.h"

#include <cmath>

namespace pwtest
{
using ClientAudio::msg_base;
using Ind = ClientAudio::msg_audio_link_ind;

namespace
{
double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

float fromDb(float db)
{
    return std::pow(10.0f, db / 20.0f);
}
} // namespace

void FakeAudioServer::setLinkReports(const LinkReports& reports)
{
    std::lock_guard<std::mutex> lock(configLock);
    linkReports = reports;
}

void FakeAudioServer::setRememberRack(bool remember)
{
    std::lock_guard<std::mutex> lock(configLock);
    rememberRack = remember;
}

std::vector<std::pair<int, int>> FakeAudioServer::configuredRack() const
{
    std::lock_guard<std::mutex> lock(configLock);
    return lastRack;
}

std::vector<std::pair<int, int>> FakeAudioServer::configuredRack(const juce::String& email) const
{
    std::lock_guard<std::mutex> lock(configLock);
    const auto it = accountRacks.find(email.toLowerCase());
    return it != accountRacks.end() ? it->second : std::vector<std::pair<int, int>>();
}

void FakeAudioServer::answerConfigure(Connection& connection, const ClientAudio::msg_configure& configure)
{
    std::vector<std::pair<int, int>> rows;
    for (const auto& r : configure.rows())
        rows.emplace_back(r.left(), r.right());

    const auto account = accountOf(connection);
    msg_base reply;
    bool sendBack = false;
    {
        std::lock_guard<std::mutex> lock(configLock);
        auto& rack = rackLinks[connection.index()];
        const bool first = ! rack.configured;
        rack.configured = true;

        // The account's units come back to a client that starts with an empty rack.
        auto& kept = accountRacks[account];
        if (rememberRack && first && rows.empty() && ! kept.empty())
        {
            rows = kept;
            sendBack = true;
            reply.set_id(msg_base::CONFIGURE);
            for (const auto& [l, r] : rows)
            {
                auto* row = reply.mutable_configure()->add_rows();
                row->set_left(l);
                row->set_right(r);
            }
        }
        kept = rows;
        lastRack = rows;
        rack.rows = rows;
        rack.links.resize(rows.size() + 1);
    }
    if (sendBack)
        connection.send(reply);
}

void FakeAudioServer::applyAudioLink(Connection& connection, const ClientAudio::msg_set_audio_link& link)
{
    std::lock_guard<std::mutex> lock(configLock);
    auto& rack = rackLinks[connection.index()];
    if (link.position() < 0 || link.position() >= (int) rack.links.size())
        return;
    auto& l = rack.links[(size_t) link.position()];
    l.gainLeft = link.gain_left();
    l.gainRight = link.gain_right();
    // Trims apply when they belong to the last request or a later one.
    if (link.balance_id() >= l.balanceId)
    {
        l.trimLeft = link.balance_left();
        l.trimRight = link.balance_right();
    }
}

bool FakeAudioServer::answerBalanceOnRack(Connection& connection, const ClientAudio::msg_balance_cmd& cmd)
{
    msg_base report;
    {
        std::lock_guard<std::mutex> lock(configLock);
        if (linkReports.periodMs <= 0)
            return false; // no rack model: the plain answers of answerBalance

        auto& rack = rackLinks[connection.index()];
        const int p = cmd.position();
        if (p < 0 || p >= (int) rack.links.size())
            return true; // no such link: nothing to report on
        auto& l = rack.links[(size_t) p];

        if (cmd.cmd() == ClientAudio::msg_balance_cmd::CANCEL)
        {
            if (cmd.balance_id() == l.balanceId && l.balanceState == Ind::BALANCE_MEASURING)
                l.balanceState = Ind::BALANCE_CANCELLED;
        }
        else
        {
            l.balanceId = cmd.balance_id();
            if (p < 1 || cmd.pre_position() < 0 || cmd.pre_position() >= p || ! linkReports.serverBalance)
                l.balanceState = Ind::BALANCE_UNSUPPORTED;
            else if (! connection.isStreaming())
                l.balanceState = Ind::BALANCE_NO_AUDIO;
            else if (! balance.answer)
                return true; // silence: the client runs into its time-out
            else
            {
                l.balanceState = Ind::BALANCE_MEASURING;
                l.resultDueMs = now() + balance.resultDelayMs;
                l.resultState = balance.resultState;
                l.resultLeft = balance.left;
                l.resultRight = balance.right;
            }
        }
        rack.lastReportMs = 0.0; // report at the next tick
    }
    return true;
}

void FakeAudioServer::sendLinkReports(Connection& connection, double t)
{
    std::vector<msg_base> reports;
    {
        std::lock_guard<std::mutex> lock(configLock);
        if (linkReports.periodMs <= 0)
            return;
        auto it = rackLinks.find(connection.index());
        if (it == rackLinks.end() || it->second.rows.empty())
            return;
        auto& rack = it->second;
        if (t - rack.lastReportMs < linkReports.periodMs)
            return;
        rack.lastReportMs = t;

        float unitsRightDb = 0.0f;
        for (size_t p = 0; p < rack.links.size(); ++p)
        {
            auto& l = rack.links[p];
            if (l.balanceState == Ind::BALANCE_MEASURING && t >= l.resultDueMs)
            {
                l.balanceState = l.resultState;
                if (l.resultState == Ind::BALANCE_DONE)
                {
                    l.trimLeft = l.resultLeft;
                    l.trimRight = l.resultRight;
                }
            }
            const float left = linkReports.level * l.gainLeft * fromDb(l.trimLeft);
            const float right = linkReports.level * l.gainRight * fromDb(l.trimRight + unitsRightDb);

            msg_base m;
            m.set_id(msg_base::AUDIO_LINK_IND);
            auto* ind = m.mutable_audio_link_ind();
            ind->set_position((int) p);
            ind->set_level_left(left);
            ind->set_level_right(right);
            ind->set_peak_left(left * 1.4142135f);
            ind->set_peak_right(right * 1.4142135f);
            ind->set_power_left(left * left);
            ind->set_power_right(right * right);
            ind->set_loudness_valid(true);
            ind->set_analog_option(linkReports.analogOption);
            ind->set_balance_available(linkReports.serverBalance);
            ind->set_balance_state((Ind::balance_state_e) l.balanceState);
            ind->set_balance_id(l.balanceId);
            ind->set_balance_left(l.trimLeft);
            ind->set_balance_right(l.trimRight);
            reports.push_back(m);

            // The unit after this link lowers its right channel.
            if (p < rack.rows.size())
                unitsRightDb -= linkReports.imbalanceDb;
        }
    }
    for (const auto& m : reports)
        connection.send(m);
}
}
