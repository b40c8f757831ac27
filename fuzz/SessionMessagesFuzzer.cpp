// The session's handling of what an audio server sends: every piece of the input is
// one payload, parsed and dispatched by the session as if its link had read it (no
// socket: the Sender drops what the handlers answer). After the payloads a few audio
// blocks run, then the link is lost, so each input starts from a session without a
// grant. The session's pauses go through a clock of the target's that lets them pass
// at once. The seeds hold a grant followed by every message kind the client handles.
#include "FuzzSupport.h"

#include "FakeAudioServer.h"
#include "MainProcessor.h"
#include "MessageUtils.h"

#include <atomic>
#include <cmath>

namespace
{
using Msg = ClientAudio::msg_base;

std::string payload(const Msg& m)
{
    return pwfuzz::piece(pwfuzz::serialised(m));
}

std::string grant()
{
    return payload(pwtest::FakeAudioServer::makeGrant(pwtest::FakeAudioServer::demoUnits(),
                                                      pwtest::FakeAudioServer::demoChains(),
                                                      pwtest::FakeAudioServer::demoServerName()));
}

// One envelope of every kind the session handles, with plausible fields.
std::vector<std::pair<std::string, Msg>> everyKind()
{
    const auto units = pwtest::FakeAudioServer::demoUnits();
    const int unit = units.front().equip_id();
    std::vector<std::pair<std::string, Msg>> out;
    auto add = [&out](const char* name, Msg::id_e id) -> Msg& {
        out.emplace_back(name, Msg());
        out.back().second.set_id(id);
        return out.back().second;
    };

    auto* status = add("status", Msg::STATUS_RSP).mutable_status_rsp();
    status->set_credits(12.5f);
    status->set_has_storage(true);
    status->set_storage_used(100);
    status->set_storage_limit(1000);
    auto* record = status->add_equip_status();
    record->set_equip_id(unit);
    auto* row = add("configure", Msg::CONFIGURE).mutable_configure()->add_rows();
    row->set_left(unit);
    row->set_right(unit);
    add("set-codec", Msg::SET_CODEC).mutable_set_codec()->set_bit_depth(24);
    auto* indicator = add("indicator", Msg::INDICATOR).mutable_indicator();
    indicator->set_equip_id(unit);
    indicator->set_index(1);
    indicator->set_value(0.5);
    auto* text = add("indicator-text", Msg::INDICATOR).mutable_indicator();
    text->set_equip_id(unit);
    text->set_value(1.99);
    text->set_display("-12 dB");
    auto* audio = add("audio", Msg::AUDIO).mutable_audio();
    audio->set_channel(0);
    audio->set_data(std::string("fLaC\0\0\0\"", 8) + std::string(40, '\x10'));
    auto* queue = add("queue-size", Msg::QUEUE_SIZE).mutable_queue_size();
    queue->add_queue_ms(80.0);
    queue->set_underflow(true);
    add("error-message", Msg::ERROR_MESSAGE).mutable_error_message()->set_error_message("Server notice");
    add("ping-rsp", Msg::PING_RSP);
    auto* link = add("audio-link-ind", Msg::AUDIO_LINK_IND).mutable_audio_link_ind();
    link->set_position(1);
    link->set_level_left(0.7f);
    add("controls-ack", Msg::CONTROLS_ACK);
    auto* splash = add("splash", Msg::SPLASH_SCREEN).mutable_splash_screen();
    splash->set_show(true);
    splash->set_msg("Welcome");
    add("send-state", Msg::SEND_STATE);
    add("server-reset", Msg::SERVER_RESET).mutable_server_reset()->set_reset_time(1700000000);
    auto* cmd = add("file-cmd", Msg::AUDIO_FILE_CMD).mutable_audio_file_cmd();
    cmd->set_file_name("Bounces/mix.wav");
    cmd->set_transfer_id(2);
    auto* data = add("file-data", Msg::AUDIO_FILE_DATA).mutable_audio_file_data();
    data->set_transfer_id(2);
    data->set_data("wvpk");
    add("file-status", Msg::AUDIO_FILE_STATUS).mutable_audio_file_status()->set_status(
        R"(<root><dir name="Bounces"><file name="mix.wav" size="10"/></dir></root>)");
    auto* property = add("file-property", Msg::AUDIO_FILE_PROPERTY).mutable_audio_file_property();
    property->set_file_name("Bounces/mix.wav");
    property->set_property("size");
    property->set_value("20");
    auto* peaks = add("file-peaks", Msg::AUDIO_FILE_PEAKS).mutable_audio_file_peaks();
    peaks->set_file_name("Bounces/mix.wav");
    peaks->set_num_points(2);
    peaks->set_num_channels(1);
    for (float p : { 0.1f, 0.2f, 0.3f, 0.4f })
        peaks->add_peaks(p);
    // No channels and a point count near 2^31: the size check alone let this build a
    // vector of the point count (16 GB).
    auto* channelless = add("file-peaks-without-channels", Msg::AUDIO_FILE_PEAKS).mutable_audio_file_peaks();
    channelless->set_file_name("Bounces/mix.wav");
    channelless->set_num_points(0x7ffffff0);
    channelless->set_num_channels(0);
    add("complete-bounce", Msg::COMPLETE_BOUNCE);
    auto* idle = add("idle-status", Msg::IDLE_STATUS).mutable_idle_status();
    idle->set_idle_secs(100);
    idle->set_remaining_secs(20);
    return out;
}

// The session's pauses (after a grant, at a loss) pass at once: the time they ask for
// only adds up, so an input costs what its handling costs, not the waits.
class FuzzClock final : public SessionClock
{
public:
    void pause(int ms) override { passed += ms; }
    std::atomic<long long> passed { 0 };
};

MainProcessor& processor()
{
    static FuzzClock clock;
    static MainProcessor* p = []
    {
        auto* made = new MainProcessor();
        made->getSession().setClock(clock);
        made->prepareToPlay(48000.0, 256);
        return made;
    }();
    return *p;
}

// Waits until the session's queue has run everything posted before. The wait only
// catches a queue that never empties: a long run below the machine's other work can
// leave the target without a core for tens of seconds.
void drain(Session& session)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    session.post([done] { *done = true; });
    pwfuzz::check(pwfuzz::runLoopUntil([&] { return done->load(); }, 300000), "the session's queue keeps running");
}
} // namespace

std::vector<pwfuzz::Seed> pwfuzz::seeds()
{
    std::vector<Seed> out;
    std::string all = grant();
    for (const auto& kind : everyKind())
    {
        out.push_back({ "grant-then-" + kind.first, grant() + payload(kind.second) });
        all += payload(kind.second);
    }
    out.push_back({ "grant-then-every-kind", all });
    out.push_back({ "refusal", payload(pwtest::FakeAudioServer::makeRefusal("banned")) });
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& p = processor();
    auto& session = p.getSession();

    pwfuzz::Pieces in(data, size);
    std::string piece;
    while (in.next(piece))
        pwfuzz::deliver(session, juce::MemoryBlock(piece.data(), piece.size()));
    drain(session);

    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 3; ++i)
    {
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 256; ++s)
                block.setSample(c, s, 0.25f);
        p.processBlock(block, midi);
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 256; ++s)
                pwfuzz::check(std::isfinite(block.getSample(c, s)), "the output stays finite");
    }

    pwfuzz::deliverLoss(session);
    drain(session);
    while (session.popNotice().isNotEmpty()) {}
    return 0;
}
