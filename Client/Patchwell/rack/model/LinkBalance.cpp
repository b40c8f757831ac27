/*
 * Balances a link as a state machine that moves only when called, with the time passed in. Each
 * tick first feeds the sample window and then either runs a client round or checks the server
 * balance. A client balance ends up in the host's faders, a server balance in the rack tree, from
 * which the status line and the comparison with the server read it back. After a fader correction
 * the owner has to call settingsMayHaveChanged, or the next round would judge the old samples
 * again.
 */
#include "LinkBalance.h"

#include "RackPositions.h"

#include <cmath>

namespace
{
// Read on every 30 ms tick of a strip: made once, not looked up in the string pool each time.
const juce::Identifier analogId("analog"), balanceIdId("balance_id"), balanceLeftId("balance_left"),
    balanceRightId("balance_right");
} // namespace

LinkBalance::LinkBalance(Host& h, juce::ValueTree r, int p, bool isChain)
    : host(h), rack(std::move(r)), position(p), pre(isChain ? 0 : p - 1), chain(isChain)
{
}

juce::String LinkBalance::formatTrim(float trim)
{
    double rounded = std::round((double) trim * 10.0) / 10.0;
    // A trim of -0.04 rounds to negative zero; assigning 0.0 drops the sign, so it reads "0.0".
    // NaN and infinity end up the same.
    if (rounded == 0.0 || ! std::isfinite(rounded))
        rounded = 0.0;
    return (rounded > 0.0 ? "+" : "") + juce::String(rounded, 1);
}

float LinkBalance::getStoredTrim(const juce::Identifier& name) const
{
    if (! isBalanceTrimCurrent(rack, position))
        return 0.0f;
    return (float) (double) rack.getChild(position).getProperty(name, 0.0);
}

int LinkBalance::getStoredBalanceId() const
{
    // Read without the currency test of getStoredTrim, so request numbers keep rising even after
    // the units of the span have changed.
    return (int) rack.getChild(position).getProperty(balanceIdId, 0);
}

juce::String LinkBalance::makeSettingsSignature() const
{
    juce::String s;
    // A chain's span covers positions 1 to p, a single strip only its own. The separators keep
    // neighbouring values such as "1", "23" and "12", "3" apart.
    for (int i = chain ? 1 : position; i <= position; ++i)
    {
        const auto p = rack.getChild(i);
        for (const char* name : { "gain_left", "gain_right", "mix", "in", "mid_side", "analog", "bypass" })
            s << p.getProperty(name).toString() << "|";
    }
    return s;
}

bool LinkBalance::isDigitalLink() const
{
    auto analog = [this](int i) { return (bool) rack.getChild(i).getProperty(analogId, false); };
    return ! analog(position) && ! (position >= 1 && analog(position - 1));
}

void LinkBalance::settingsMayHaveChanged(double now)
{
    const auto s = makeSettingsSignature();
    // The signature starts out empty, so the first call restarts the window as well.
    if (s == signature)
        return;
    signature = s;
    restartWindow(now);
}

void LinkBalance::restartWindow(double now)
{
    samples.clear();
    // Samples taken before this time could still carry the old settings. With a delay of 200 ms
    // and now at 10000 sampling resumes at 11800. windowStart is not moved along, so the settling
    // time counts towards the client's timeout.
    settleUntil = now + host.delayMs() + 100.0 + 1500.0;
    windowStart = now;
}

void LinkBalance::tick(const Reading& here, double now)
{
    collect(now);
    if (clientBalancing)
        clientRound(now);
    checkServerBalance(here, now);
}

void LinkBalance::collect(double now)
{
    if (! host.isAudioActive())
    {
        // Makes the first tick after playback resumes restart the window, which drops the samples
        // from before the pause.
        collecting = false;
        return;
    }
    if (! collecting)
        restartWindow(now);
    collecting = true;
    if (now < settleUntil)
        return;

    const auto a = host.reading(pre), b = host.reading(position);
    // Written as a negated comparison so that NaN is refused too. All four levels must carry
    // signal, which also keeps zeros out of the divisions in clientRound.
    for (float v : { a.levelLeft, a.levelRight, b.levelLeft, b.levelRight })
        if (! (v > 0.001f))
            return;
    // Samples are gathered even when no balance runs, so a click often finds a full window and can
    // correct at once.
    samples.push_back({ (double) a.levelLeft * a.levelLeft, (double) a.levelRight * a.levelRight,
                        (double) b.levelLeft * b.levelLeft, (double) b.levelRight * b.levelRight });
    while (samples.size() > (size_t) maxSamples)
        samples.pop_front();
}

//==============================================================================
void LinkBalance::click(double now)
{
    if (serverBalancing)
        cancelServerBalance("cancelled", now);
    else if (clientBalancing)
        finishClient("cancelled");
    else if (host.isAudioActive())
    {
        if (host.reading(position).serverBalance)
            startServerBalance(now);
        else
            startClientBalance(now);
    }
    else
        showNotice("Play audio first", now);
}

void LinkBalance::startClientBalance(double now)
{
    clientBalancing = true;
    rounds = 0;
    // Restarts only the timeout; the samples already gathered stay valid.
    windowStart = now;
    host.log("balancing, start, window ticks: " + juce::String((int) samples.size()));
    clientRound(now);
}

void LinkBalance::clientRound(double now)
{
    if (! host.isAudioActive())
        return finishClient("playback stopped");
    if (! isDigitalLink() || ! host.canBalance())
        return finishClient("unavailable");
    if ((int) samples.size() < minSamples)
    {
        // With a delay of 200 ms the round gives up after 10200 ms without enough samples.
        if (now - windowStart > host.delayMs() + 10000.0)
            finishClient("not enough audio");
        return;
    }

    double preL = 0, preR = 0, hereL = 0, hereR = 0;
    for (const auto& s : samples)
    {
        preL += s[0];
        preR += s[1];
        hereL += s[2];
        hereR += s[3];
    }
    // The number of samples cancels out, so sums serve as well as means. With equal sums at pre
    // and twice as much left as right at p, e is about +3 dB: the left fader goes down 1.5 and the
    // right up 1.5.
    const double e = 10.0 * std::log10((preR / preL) / (hereR / hereL));
    host.log("balancing, round " + juce::String(rounds + 1) + ", ticks: " + juce::String((int) samples.size())
             + ", correction: " + juce::String(e, 2) + " dB");
    // Tested before the round limit, so the effect of the fifth correction is still measured and
    // can end as "balanced".
    if (! std::isfinite(e) || std::abs(e) < 0.15)
        return finishClient("balanced");
    if (rounds >= maxRounds)
        return finishClient("max rounds");

    const double left = host.getGain(false), right = host.getGain(true);
    ++rounds;
    // False means that neither fader moved, so further rounds would only repeat the same request.
    if (! host.setGains(left - e / 2.0, right + e / 2.0))
        finishClient("faders at limit");
}

void LinkBalance::finishClient(const juce::String& reason)
{
    if (! clientBalancing)
        return;
    clientBalancing = false;
    host.log("balancing, done (" + reason + ") after " + juce::String(rounds) + " correction(s)");
}

//==============================================================================
void LinkBalance::startServerBalance(double now)
{
    serverBalancing = true;
    // Goes above both the last request and the stored id: after request 3 with 7 stored, the next
    // is 8. The answer is matched by this number, and a late result is taken only if it is higher
    // than the stored id.
    requestNumber = juce::jmax(requestNumber, getStoredBalanceId()) + 1;
    serverStart = now;
    host.log("balancing (server), start, request: " + juce::String(requestNumber));
    host.sendBalanceCommand(position, pre, true, requestNumber);
}

void LinkBalance::checkServerBalance(const Reading& s, double now)
{
    if (serverBalancing)
    {
        if (! host.isAudioActive())
        {
            // Cancelling clears the notice by way of finishServerBalance, so the text has to be
            // shown after it.
            cancelServerBalance("playback stopped", now);
            showNotice("Playback stopped", now);
        }
        else if (! isDigitalLink() || ! host.canBalance())
        {
            cancelServerBalance("unavailable", now);
        }
        else if (s.balanceId != requestNumber || s.balanceState == measuring)
        {
            // Reports that still carry another request's number wait here too, so an old result is
            // not taken for the new one.
            if (now - serverStart > host.delayMs() + 30000.0)
            {
                cancelServerBalance("no response", now);
                showNotice("No response", now);
            }
        }
        else if (s.balanceState == done)
        {
            storeServerBalance(s);
            finishServerBalance("balanced, L " + juce::String(s.balanceLeft, 2) + " R " + juce::String(s.balanceRight, 2),
                                {}, now);
        }
        else if (s.balanceState == noAudio)
            finishServerBalance("not enough audio", "Not enough audio", now);
        else if (s.balanceState == unsupported)
            finishServerBalance("unsupported", "Not available here", now);
        else
            finishServerBalance("cancelled", {}, now);
        return;
    }

    if (! s.serverBalance)
        return;
    const int stored = getStoredBalanceId();
    // Storing raises the stored id to this one, so a late result is written only once.
    if (s.balanceState == done && requestNumber > 0 && s.balanceId == requestNumber && stored < s.balanceId)
    {
        storeServerBalance(s); // a result that came after the strip stopped waiting
        return;
    }
    // The tree is at least as new as the server's report, so a difference means the server has to
    // follow. This also carries out clearTrim: it zeroes the trims but leaves the id, and the link
    // is sent again. Trims of a changed span read as 0 and are levelled the same way.
    if (stored >= s.balanceId
        && (std::abs(s.balanceLeft - getStoredTrim(balanceLeftId)) > 0.01f
            || std::abs(s.balanceRight - getStoredTrim(balanceRightId)) > 0.01f))
    {
        if (now - lastResend > 2000.0)
        {
            lastResend = now;
            host.sendAudioLink(position);
        }
    }
}

void LinkBalance::storeServerBalance(const Reading& s)
{
    auto p = rack.getChild(position);
    // The null undo manager keeps these writes out of undo. Tree listeners are told of each
    // property separately; with the id last, whoever sees it finds the trims already in place.
    p.setProperty("balance_pre", pre, nullptr);
    p.setProperty("balance_equip", makeBalanceSignature(rack, pre, position), nullptr);
    p.setProperty("balance_left", (double) s.balanceLeft, nullptr);
    p.setProperty("balance_right", (double) s.balanceRight, nullptr);
    p.setProperty("balance_id", s.balanceId, nullptr);
}

void LinkBalance::cancelServerBalance(const juce::String& reason, double now)
{
    host.sendBalanceCommand(position, pre, false, requestNumber);
    finishServerBalance(reason, {}, now);
}

void LinkBalance::finishServerBalance(const juce::String& reason, const juce::String& text, double now)
{
    if (! serverBalancing)
        return;
    serverBalancing = false;
    showNotice(text, now);
    host.log("balancing (server), done (" + reason + "), request: " + juce::String(requestNumber));
}

void LinkBalance::showNotice(const juce::String& text, double now)
{
    notice = text;
    noticeUntil = now + 3000.0;
}

void LinkBalance::clearTrim()
{
    host.log("balancing (server), cleared");
    auto p = rack.getChild(position);
    p.setProperty("balance_left", 0.0, nullptr);
    p.setProperty("balance_right", 0.0, nullptr);
}

LinkBalance::StatusLine LinkBalance::statusLine(double now) const
{
    StatusLine line;
    if (! host.canBalance())
        return line;
    if (clientBalancing || serverBalancing)
    {
        line.text = "Balancing...";
        return line;
    }
    if (notice.isNotEmpty() && now < noticeUntil)
    {
        line.text = notice;
        return line;
    }
    const float l = getStoredTrim(balanceLeftId), r = getStoredTrim(balanceRightId);
    // Below 0.05 on both sides the line would read 0.0 twice, so it stays hidden. One larger side
    // brings up both halves, for example "L +0.3   R 0.0".
    if (std::abs(l) >= 0.05f || std::abs(r) >= 0.05f)
    {
        line.leftText = "L " + formatTrim(l);
        line.rightText = "R " + formatTrim(r);
        line.text = line.leftText + "   " + line.rightText;
        line.colour = 0xBFFFFFFF;
        line.trimShown = true;
    }
    return line;
}
