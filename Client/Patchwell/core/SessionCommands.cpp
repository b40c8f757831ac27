// Commands to the audio server: the one send funnel and the operations that build
// each command, with the gates that decide whether it goes out at all.
#include "Session.h"

#include "MainProcessor.h"
#include "MessageUtils.h"
#include "Ping.h"
#include "Sender.h"

#include <cmath>

namespace
{
void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

// A missing value and a non-finite one both count as 0 dB, which is gain 1, so no NaN reaches the
// server. For example, -6 dB gives 10^(-0.3), about 0.5, and 20 dB gives 10.
float dbToGain(const juce::var& db)
{
    const double value = db.isVoid() ? 0.0 : (double) db;
    return (float) std::pow(10.0, (std::isfinite(value) ? value : 0.0) / 20.0);
}
} // namespace

//==============================================================================
void Session::sendMessage(std::shared_ptr<ClientAudio::msg_base> message)
{
    // The result is dropped here; a caller that has to know whether the message was taken uses
    // queueMessage(), as sendMidi() does.
    queueMessage(std::move(message));
}

bool Session::queueMessage(std::shared_ptr<ClientAudio::msg_base> message)
{
    if (message == nullptr || sender == nullptr)
        return false;

    // While a transfer is busy these five kinds are refused, not held back: the message is gone,
    // and whoever needs it must build it again later. Other kinds, such as START_PLAYBACK or
    // CONFIGURE, still pass.
    switch (message->id())
    {
        case ClientAudio::msg_base::SET_CODEC:
        case ClientAudio::msg_base::AUDIO_CMD:
        case ClientAudio::msg_base::QUEUE_SIZE:
        case ClientAudio::msg_base::MODIFY_QUEUE_SIZE:
        case ClientAudio::msg_base::CLIENT_INFO:
            if (isTransferBusy())
                return false;
            break;
        default:
            break;
    }
    return sender->send(std::move(message));
}

void Session::sendModifyQueueSize(int channel, double deltaMs)
{
    // State 2 is the one connectBalanceTick() takes as granted; below it the command is dropped
    // without a log line.
    if (connectionState.load() < 2)
        return;
    log("sending modify queue size, chan: " + juce::String(channel) + ", deltaMs: " + juce::String(deltaMs));
    auto m = makeMessage(ClientAudio::msg_base::MODIFY_QUEUE_SIZE);
    m->mutable_modify_queue_size()->set_channel(channel);
    // The sign is the caller's: for a measured delta of 20 ms, queueBalance() passes -10, half the
    // difference, and corrects the other half on the client's side.
    m->mutable_modify_queue_size()->set_delta_ms(deltaMs);
    sendMessage(std::move(m));
}

void Session::sendQueueSize()
{
    // The gate of queueMessage, checked before the report is built.
    if (connectionState.load() < 2 || sender == nullptr || isTransferBusy())
        return;
    queueReportFills.clear();
    serverToClient.collectFill(queueReportFills);
    // The last report is refilled while it is marked reusable. Otherwise it may still be waiting
    // in the send queue, and refilling it would change a message that has not been written yet, so
    // a new one is made.
    if (queueReport == nullptr || !queueReportReusable)
        queueReport = makeMessage(ClientAudio::msg_base::QUEUE_SIZE);
    auto* fills = queueReport->mutable_queue_size()->mutable_queue_ms();
    fills->Clear();
    // AddAlreadyReserved() does not grow the field, so the room for all fills has to be reserved
    // first.
    fills->Reserve((int) queueReportFills.size());
    for (double f : queueReportFills)
        fills->AddAlreadyReserved(f);
    // Written on this thread while nothing waits in the send queue and the socket has
    // room, so that the "Sender" thread is not woken thirty times a second for it;
    // otherwise queued behind what waits, as any message.
    queueReportOut.push_back(queueReport);
    sender->sendNowOrQueue(queueReportOut, &queueReportReusable);
    // Without this the next call would hand over the previous entry along with the new one.
    queueReportOut.clear();
}

void Session::sendSetCodec()
{
    if (connectionState.load() < 2)
        return;
    // The format is worked out again at each send, so a changed setting or host rate goes along,
    // and streamFormat holds the values the message was built from.
    streamFormat = userSettings.format(hostRate.load());
    log("sending set codec, type: " + juce::String(streamFormat.codecType) + ", depth: "
        + juce::String(streamFormat.bitDepth) + ", rate: " + juce::String(streamFormat.bitrate));
    auto m = makeMessage(ClientAudio::msg_base::SET_CODEC);
    auto* c = m->mutable_set_codec();
    c->set_codec_type(streamFormat.codecType);
    c->set_bit_depth(streamFormat.bitDepth);
    c->set_bitrate(streamFormat.bitrate);
    c->set_sample_rate(streamFormat.sampleRate);
    sendMessage(std::move(m));
}

void Session::sendAudioCommand(int command)
{
    if (connectionState.load() < 2)
        return;
    auto m = makeMessage(ClientAudio::msg_base::AUDIO_CMD);
    auto* c = m->mutable_audio_cmd();
    // The command is clamped to the range 0 to 4 before the cast: 7 goes out as 4 and -1 as 0. The
    // log line below shows the number as it was passed in.
    c->set_cmd((ClientAudio::msg_audio_cmd::cmd_e) juce::jlimit(0, 4, command));
    c->set_delay_ms(delayMs);
    c->set_value_3(0.0);
    sendMessage(std::move(m));
    log("sending audio cmd, cmd: " + juce::String(command) + ", delayMs: " + juce::String(delayMs));
}

void Session::sendClientInfo()
{
    if (connectionState.load() < 2)
        return;
    auto m = makeMessage(ClientAudio::msg_base::CLIENT_INFO);
    m->mutable_client_info()->set_sample_rate(hostRate.load());
    m->mutable_client_info()->set_block_size(blockSize.load());
    sendMessage(std::move(m));
}

void Session::sendStartPlayback(double positionMs, bool sync)
{
    // There is no connection gate here; computeBackoff() returns before posting this when the
    // state is 0. Its position includes the prime samples: at 48000 Hz, a playhead of 48000 with
    // 480 prime samples gives 1010 ms.
    auto m = makeMessage(ClientAudio::msg_base::START_PLAYBACK);
    m->mutable_start_playback()->set_position_ms(positionMs);
    m->mutable_start_playback()->set_sync_to_daw(sync);
    sendMessage(std::move(m));
}

void Session::sendStopPlayback()
{
    sendMessage(makeMessage(ClientAudio::msg_base::STOP_PLAYBACK)); // the id alone
}

void Session::sendPlaybackStatus(bool isPlaying)
{
    // The playback handlers send this ahead of the start or stop command, from the same thread, so
    // that the two are queued in that order.
    auto m = makeMessage(ClientAudio::msg_base::PLAYBACK_STATUS);
    m->mutable_playback_status()->set_playing(isPlaying);
    sendMessage(std::move(m));
}

void Session::sendStartBounce(int sampleRate, int bitsPerSample, int numChannels, int tailSecs, int fileType)
{
    auto m = makeMessage(ClientAudio::msg_base::START_BOUNCE);
    auto* b = m->mutable_start_bounce();
    b->set_sample_rate(sampleRate);
    b->set_bits_per_sample(bitsPerSample);
    b->set_num_channels(numChannels);
    b->set_tail_secs(tailSecs);
    b->set_file_type(fileType);
    if (cfsMgr != nullptr)
    {
        // The request is noted before the message is queued, so the flag is already up when the
        // server reacts. The answers are refreshed after the flag is set, under the same lock, and
        // the lock is released before sending.
        const juce::ScopedLock sl(cfsMgr->getLock());
        cfsMgr->bounceRequested = true;
        cfsMgr->refreshAudioAnswers();
    }
    sendMessage(std::move(m));
}

void Session::sendStartFileSetBounce(const juce::String& fileSetDir, int sampleRate, int bitsPerSample,
                                     int numChannels, int tailSecs, int fileType)
{
    auto m = makeMessage(ClientAudio::msg_base::START_FILE_SET_BOUNCE);
    auto* b = m->mutable_start_file_set_bounce();
    b->set_file_set_dir(fileSetDir.toStdString());
    b->set_sample_rate(sampleRate);
    b->set_bits_per_sample(bitsPerSample);
    b->set_num_channels(numChannels);
    b->set_tail_secs(tailSecs);
    b->set_file_type(fileType);
    if (cfsMgr != nullptr)
    {
        // Same order as in sendStartBounce(): flag, then answers, both under the manager's lock,
        // and the message last.
        const juce::ScopedLock sl(cfsMgr->getLock());
        cfsMgr->bounceRequested = true;
        cfsMgr->refreshAudioAnswers();
    }
    sendMessage(std::move(m));
}

void Session::sendCancelBounce()
{
    sendMessage(makeMessage(ClientAudio::msg_base::CANCEL_BOUNCE)); // the id alone
}

void Session::sendControlChange(int equipId, int controlIndex, double value)
{
    if (connectionState.load() < 2)
        return;
    // Comes after the gate, so moving a control without a grant does not count as activity.
    noteActivity();
    auto m = makeMessage(ClientAudio::msg_base::SET_CONTROL);
    auto* c = m->mutable_set_control();
    c->set_equip_id(equipId);
    c->set_index(controlIndex);
    c->set_value((float) value);
    sendMessage(std::move(m));
}

// True means that the sender took the message, not that the server has received it. False covers a
// missing grant, a refusal by queueMessage() and an exception while building or queueing.
bool Session::sendMidi(int equipId, const void* data, size_t size)
{
    if (connectionState.load() < 2)
        return false;
    noteActivity();
    // Panels call this from their timers: nothing may leave it (the sender logs a full
    // queue itself and refuses the message).
    try
    {
        log("send midi, equipId: " + juce::String(equipId) + ", channel: 0");
        auto m = makeMessage(ClientAudio::msg_base::MIDI_CMD);
        auto* c = m->mutable_midi_cmd();
        c->set_equip_id(equipId);
        c->set_channel(0);
        c->set_value_3(0);
        // With no data the field stays unset and the message still goes out.
        if (data != nullptr && size > 0)
            c->set_data(data, size);
        return queueMessage(std::move(m));
    }
    catch (const std::exception& e)
    {
        log("send midi, dropped: " + juce::String(e.what()));
        return false;
    }
}

void Session::sendBalanceCommand(int position, int previous, bool start, int request)
{
    if (connectionState.load() < 2)
        return;
    noteActivity();
    auto m = makeMessage(ClientAudio::msg_base::BALANCE_CMD);
    auto* c = m->mutable_balance_cmd();
    c->set_position(position);
    c->set_pre_position(previous);
    c->set_cmd(start ? ClientAudio::msg_balance_cmd::START : ClientAudio::msg_balance_cmd::CANCEL);
    // The request number travels as balance_id, the same field name sendAudioLink() fills from the
    // rack.
    c->set_balance_id(request);
    sendMessage(std::move(m));
}

void Session::sendAudioLink(int position)
{
    if (connectionState.load() < 2)
        return;
    noteActivity();

    const auto rack = getRack();
    // A position without a child gives an invalid tree whose properties fall back to their
    // defaults: mix 0, both gains 1, no bypass.
    const auto p = rack.getChild(position);

    auto m = makeMessage(ClientAudio::msg_base::SET_AUDIO_LINK);
    auto* l = m->mutable_set_audio_link();
    l->set_position(position);
    // A link that is not in is sent with mix 0, while the rack keeps its own value: with "in"
    // false and a mix of 0.8, the server gets 0 and the 0.8 is there when the link is switched in
    // again.
    l->set_mix((bool) p.getProperty("in", false) ? (float) p.getProperty("mix", 0.0f) : 0.0f);
    // No default is passed, so a missing gain arrives as void and dbToGain() turns it into unity.
    l->set_gain_left(dbToGain(p.getProperty("gain_left")));
    l->set_gain_right(dbToGain(p.getProperty("gain_right")));
    l->set_mid_side((int) p.getProperty("mid_side", 0) == 2);
    l->set_analog((bool) p.getProperty("analog", false));
    l->set_bypass(p.hasProperty("bypass") && (bool) p.getProperty("bypass"));
    l->set_enabled(true);
    // A trim is sent only while it still fits the devices it was measured across; otherwise both
    // balance fields stay unset.
    if (isBalanceTrimCurrent(rack, position))
    {
        l->set_balance_left((float) p.getProperty("balance_left", 0.0f));
        l->set_balance_right((float) p.getProperty("balance_right", 0.0f));
    }
    l->set_balance_id((int) p.getProperty("balance_id", 0));
    sendMessage(std::move(m));
}

void Session::sendConfigure()
{
    log("sending config");
    if (connectionState.load() < 2)
        return;
    noteActivity();

    // Held by a shared pointer because the lambda runs on another thread: what it writes to does
    // not depend on this call's stack frame.
    struct Built
    {
        MessagePtr message = makeMessage(ClientAudio::msg_base::CONFIGURE);
        juce::StringArray dropped;
        int offset = 0;
    };
    auto built = std::make_shared<Built>();

    // The message leaves from where the rack lives, as soon as it is built: a rack
    // change made there meanwhile (a unit inserted right after the grant) sends its
    // own CONFIGURE behind this one, so the server always ends with the current rack.
    // Built on the message thread and sent from the calling thread, this one could
    // overtake the newer message and leave the server with a stale rack.
    const bool ran = changeRackOnMessageThread([this, built](juce::ValueTree& rack) {
        // The server hears only of units it offers: positions of others leave the rack.
        rackpos::dropUnknownDevices(
            rack, [this](int id) { return findEquip(id) != nullptr; },
            [built](const juce::String& line) { built->dropped.add(line); });

        // Trims measured across devices that have changed since no longer fit.
        for (int i = 0; i < rack.getNumChildren(); ++i)
        {
            // Runs after the unknown devices have left the rack, so a trim measured across one of
            // them is caught in the same pass.
            auto p = rack.getChild(i);
            if (p.hasProperty("balance_equip") && !isBalanceTrimCurrent(rack, i))
            {
                built->dropped.add("balance trim at link " + juce::String(i) + " dropped, its device changed");
                // Without balance_equip the check above skips this link next time, so a dropped
                // trim is logged once.
                p.removeProperty("balance_equip", nullptr);
                p.removeProperty("balance_pre", nullptr);
                p.setProperty("balance_left", 0.0f, nullptr);
                p.setProperty("balance_right", 0.0f, nullptr);
            }
        }

        auto* c = built->message->mutable_configure();
        // The last child gets no row: 4 children give 3 rows. A rack with one child or none gives
        // no rows, and the empty configuration is still sent.
        for (int i = 0; i < rack.getNumChildren() - 1; ++i)
        {
            const auto p = rack.getChild(i);
            auto* row = c->add_rows();
            row->set_left((int) p.getProperty("left", Equip::noDevice));
            row->set_right((int) p.getProperty("right", Equip::noDevice));
            row->set_analog((bool) p.getProperty("analog", false));
        }

        if (rack.getNumChildren() > 0)
        {
            const auto first = findEquip((int) rack.getChild(0).getProperty("left", Equip::noDevice));
            // The offset grows by 12 per row, so 4 children give 36 and a single child gives 0. If
            // the first device is of category "chain" it is 12 whatever the length; a device that
            // findEquip() does not know falls under the general rule.
            built->offset = first != nullptr && first->category == "chain" ? 12 : 12 * (rack.getNumChildren() - 1);
        }

        // The atomic load takes a reference of its own, so the probe outlives this call even if
        // the member is replaced meanwhile. Its offset is set before the new configuration goes
        // out.
        if (auto probe = std::atomic_load(&ping))
            probe->setOffset(built->offset);
        sendMessage(built->message);
    });
    // If the rack change did not run, nothing was sent from here and there are no collected lines
    // to write.
    if (!ran)
        return;

    for (const auto& line : built->dropped)
        log(line);
}

void Session::setBypassAll(bool on)
{
    const auto rack = getRack();
    const int n = rack.getNumChildren();
    if (n <= 1)
        return;
    // The rack has to change first, because sendAudioLink() reads the bypass back from it. Links
    // are one fewer than children, so for 4 children the flag is set on, and sent for, positions 0
    // to 2.
    changeRackOnMessageThread([on](juce::ValueTree& r) {
        for (int i = 0; i < r.getNumChildren() - 1; ++i)
            r.getChild(i).setProperty("bypass", on, nullptr);
    });
    for (int i = 0; i < n - 1; ++i)
        sendAudioLink(i);
}

void Session::sendReservationCancel(int reservation, int calendarId, juce::int64 startSeconds, juce::int64 endSeconds,
                                    const juce::String& email)
{
    // Unlike the audio commands, this one and sendReservations() do not check the connection
    // state; they go out whenever queueMessage() accepts them.
    auto m = makeMessage(ClientAudio::msg_base::RESERVATION_CANCEL);
    auto* c = m->mutable_reservation_cancel();
    c->set_reservation_id(reservation);
    c->set_calendar_id(calendarId);
    c->set_start_time(startSeconds);
    c->set_end_time(endSeconds);
    c->set_email(email.toStdString());
    sendMessage(std::move(m));
}

void Session::sendReservations(const juce::String& email, const juce::String& timeZone,
                               const std::vector<ReservationPrice>& entries)
{
    auto m = makeMessage(ClientAudio::msg_base::CALENDAR_INFO);
    auto* c = m->mutable_calendar_info();
    // All entries share one message, with the same time zone and e-mail repeated in each. An empty
    // list still sends a message, without reservations.
    for (const auto& e : entries)
    {
        auto* r = c->add_reservations();
        r->set_calendar_id(e.calendarId);
        r->set_start_time(e.start);
        r->set_end_time(e.end);
        r->set_tz(timeZone.toStdString());
        r->set_email(email.toStdString());
        r->set_cost((double) e.credits);
        r->set_free_secs(e.freeSeconds);
    }
    sendMessage(std::move(m));
}
