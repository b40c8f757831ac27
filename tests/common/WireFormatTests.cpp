// Exact bytes of the server-link and source-link messages. The expected bytes are
// built by hand (hex) or by the tiny encoder below from field numbers and wire
// types, never by the generated code, so a wrong field number or type shows.
#include <gtest/gtest.h>

#include "MessageUtils.h"

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
using Bytes = std::string;
using Env = ClientAudio::msg_base;

Bytes hex (const char* text)
{
    Bytes out;
    int nibbles = 0, value = 0;

    for (const char* p = text; *p != 0; ++p)
    {
        const char c = *p;
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        value = value * 16 + v;
        if (++nibbles == 2) { out.push_back ((char) value); nibbles = 0; value = 0; }
    }

    return out;
}

std::string toHex (const Bytes& b)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) { if (! s.empty()) s += ' '; s += digits[c >> 4]; s += digits[c & 15]; }
    return s;
}

// --- a minimal independent wire encoder -------------------------------------
Bytes varint (uint64_t v)
{
    Bytes out;
    while (v >= 0x80) { out.push_back ((char) ((v & 0x7f) | 0x80)); v >>= 7; }
    out.push_back ((char) v);
    return out;
}

Bytes key (int field, int wireType) { return varint (((uint64_t) field << 3) | (uint64_t) wireType); }
Bytes lenDelim (int field, const Bytes& body) { return key (field, 2) + varint (body.size()) + body; }

Bytes fixed32 (float f) { uint32_t u; std::memcpy (&u, &f, 4); Bytes b; for (int i = 0; i < 4; ++i) b.push_back ((char) ((u >> (8 * i)) & 0xff)); return b; }
Bytes fixed64 (double d) { uint64_t u; std::memcpy (&u, &d, 8); Bytes b; for (int i = 0; i < 8; ++i) b.push_back ((char) ((u >> (8 * i)) & 0xff)); return b; }

// Values chosen so a wrong type changes the bytes on re-serialisation:
// int32 -2 (ten bytes; a bool, uint32 or sint32 would re-encode differently),
// int64 above 32 bits (an int32 would truncate), bytes that are not UTF-8.
Bytes I32 (int f, int32_t v = -2)               { return key (f, 0) + varint ((uint64_t) (int64_t) v); }
Bytes I64 (int f, int64_t v = 0x100000005LL)    { return key (f, 0) + varint ((uint64_t) v); }
Bytes B (int f)                                 { return key (f, 0) + varint (1); }
Bytes E (int f, int v)                          { return key (f, 0) + varint ((uint64_t) v); }
Bytes F (int f, float v = 1.5f)                 { return key (f, 5) + fixed32 (v); }
Bytes D (int f, double v = 2.25)                { return key (f, 1) + fixed64 (v); }
Bytes S (int f)                                 { return lenDelim (f, "s" + std::to_string (f)); }
Bytes Y (int f)                                 { return lenDelim (f, hex ("FF 00 FE 80")); }
Bytes M (int f, const Bytes& body)              { return lenDelim (f, body); }
Bytes PF (int f)                                { return lenDelim (f, fixed32 (0.5f) + fixed32 (-1.0f)); }
Bytes PD (int f)                                { return lenDelim (f, fixed64 (10.0) + fixed64 (-20.0)); }
Bytes PI (int f)                                { return lenDelim (f, varint (3) + varint ((uint64_t) (int64_t) -4)); }

// Nested records, every field filled.
Bytes rowBody()          { return I32 (1) + I32 (2) + I32 (3) + I32 (4) + B (5); }
Bytes subscriptionBody() { return S (1) + I32 (2) + I32 (3) + S (4) + S (4); }
Bytes timeBankBody()     { return I32 (1) + I32 (2); }
Bytes userInfoBody()
{
    return B (1) + B (2) + B (3) + B (4) + B (5) + B (6) + S (9) + S (10) + S (11) + D (12)
         + M (13, subscriptionBody()) + M (13, subscriptionBody()) + M (14, timeBankBody()) + M (14, timeBankBody());
}
Bytes equipInfoBody()
{
    return S (1) + S (2) + S (3) + S (4) + S (5) + S (6) + I32 (7) + I32 (8) + I32 (9) + I32 (10)
         + S (11) + B (12) + I32 (13) + B (14) + D (15) + D (16);
}
Bytes chainInfoBody()    { return I32 (1) + S (2) + S (3) + M (4, rowBody()) + M (4, rowBody()); }
Bytes equipResBody()     { return I64 (1) + I64 (2) + S (3) + I32 (4); }
Bytes equipStatusBody()
{
    return E (1, 7) + I32 (2) + B (3) + D (4) + M (5, equipResBody()) + M (5, equipResBody()) + E (6, 2)
         + I32 (7) + I32 (8) + D (9) + B (10) + B (11) + S (12);
}
Bytes setControlBody()   { return I32 (1) + I32 (2) + F (3); }
Bytes setAudioLinkBody()
{
    return I32 (1) + F (2) + F (3) + F (4) + F (5) + B (6) + B (7) + B (8) + B (9) + F (10) + F (11) + I32 (12);
}
Bytes channelSourceBody()   { return E (1, 2) + I32 (2) + S (3); }
Bytes reservationInfoBody() { return I32 (1) + I64 (2) + I64 (3) + S (4) + S (5) + D (6) + I32 (7); }

// The lite runtime keeps unknown fields without a public accessor; read them
// through the base class so a field the schema lacks shows up by name.
struct UnknownFields : google::protobuf::MessageLite
{
    static std::string of (const google::protobuf::MessageLite& m)
    {
        const auto& metadata = m.*(&UnknownFields::_internal_metadata_);
        return metadata.have_unknown_fields()
                 ? metadata.unknown_fields<std::string> (&google::protobuf::internal::GetEmptyString)
                 : std::string();
    }
};

struct MemberRow
{
    int id;
    const char* member;
    std::function<bool (const Env&)> has;
    std::function<std::string (const Env&)> unknown;
    Bytes body;
};

#define MEMBER(ID, name) Env::ID, #name, [] (const Env& e) { return e.has_##name(); }, \
                         [] (const Env& e) { return UnknownFields::of (e.name()); }

std::vector<MemberRow> memberRows()
{
    return {
        { MEMBER (CONN_REQ, conn_req), S (1) + S (2) + I32 (3) + I32 (4) + S (5) + S (6) + S (7) + I32 (8) + S (9)
                                       + M (11, userInfoBody()) + I32 (12) + S (13) },
        { MEMBER (CONN_RSP, conn_rsp), B (1) + S (2) + M (3, equipInfoBody()) + M (3, equipInfoBody()) + B (4) + B (5)
                                       + S (6) + M (7, chainInfoBody()) + M (7, chainInfoBody()) + S (8) },
        { MEMBER (STATUS_REQ, status_req), S (1) + S (2) },
        { MEMBER (STATUS_RSP, status_rsp), M (1, equipStatusBody()) + M (1, equipStatusBody()) + F (2) + F (3) + B (4)
                                           + I64 (5) + I64 (6) + I64 (7) + B (8) },
        { MEMBER (CONFIGURE, configure), M (1, rowBody()) + M (1, rowBody()) },
        { MEMBER (SET_CODEC, set_codec), I32 (1) + I32 (2) + I32 (3) + D (4) },
        { MEMBER (AUDIO_CMD, audio_cmd), E (1, 4) + D (2) + D (3) },
        { MEMBER (SET_CONTROL, set_control), setControlBody() },
        { MEMBER (INDICATOR, indicator), I32 (1) + I32 (2) + F (3) + D (4) + S (5) },
        { MEMBER (AUDIO, audio), B (1) + I32 (2) + Y (3) + PF (4) },
        { MEMBER (QUEUE_SIZE, queue_size), PD (1) + B (2) },
        { MEMBER (MODIFY_QUEUE_SIZE, modify_queue_size), I32 (1) + D (2) },
        { MEMBER (ERROR_MESSAGE, error_message), S (1) },
        { MEMBER (CAPTURE_CMD, capture_cmd), E (1, 8) + I32 (2) },
        { MEMBER (PING_REQ, ping_req), {} },
        { MEMBER (PING_RSP, ping_rsp), {} },
        { MEMBER (CLIENT_INFO, client_info), D (1) + I32 (2) },
        { MEMBER (SET_AUDIO_LINK, set_audio_link), setAudioLinkBody() },
        { MEMBER (AUDIO_LINK_IND, audio_link_ind), I32 (1) + F (2) + F (3) + B (4) + B (5) + B (6) + F (7) + F (8) + F (9)
                                                   + F (10) + B (11) + B (12) + E (13, 5) + F (14) + F (15) + I32 (16) },
        { MEMBER (OFFLINE, offline), E (1, 8) + I32 (2) + I32 (3) + M (4, M (1, rowBody())) + E (7, 3) + B (8) },
        { MEMBER (OFFLINE, offline), E (1, 7) + I32 (2) + I32 (3) + M (5, setControlBody()) + E (7, 3) + B (8) },
        { MEMBER (OFFLINE, offline), E (1, 6) + I32 (2) + I32 (3) + M (6, setAudioLinkBody()) + E (7, 3) + B (8) },
        { MEMBER (OFFLINE_AUDIO, offline_audio), I32 (1) + Y (2) + PF (3) + I64 (4) },
        { MEMBER (CRASH_INFO, crash_info), S (1) + I32 (2) + I32 (3) + S (4) + PI (5) + PF (6) },
        { MEMBER (MIDI_CMD, midi_cmd), I32 (1) + I32 (2) + I32 (3) + Y (4) },
        { MEMBER (CONTROLS, controls), I32 (1) + M (2, setControlBody()) + M (2, setControlBody()) },
        { MEMBER (CONTROLS_ACK, controls_ack), I32 (1) },
        { MEMBER (CONTROLS_REQ, controls_req), {} },
        { MEMBER (SPLASH_SCREEN, splash_screen), B (1) + B (2) + S (3) + I32 (4) },
        { MEMBER (CFS_OPEN, cfs_open), {} },
        { MEMBER (CFS_DISPLAY_INFO, cfs_display_info), S (1) },
        { MEMBER (CFS_CMD, cfs_cmd), E (1, 7) },
        { MEMBER (CFS_DELETE_ENTITY, cfs_delete_entity), S (1) },
        { MEMBER (CFS_RENAME_ENTITY, cfs_rename_entity), S (1) + S (2) },
        { MEMBER (CFS_ADD_SUBDIR, cfs_add_subdir), S (1) + S (2) },
        { MEMBER (CFS_CLEAR_CTS, cfs_clear_cts), I32 (1) },
        { MEMBER (CFS_ADD_AUDIO_FROM_FILE, cfs_add_audio_from_file), E (1, 3) + S (2) + I32 (3) + S (4) + S (5) + S (6)
                                                                     + I64 (7) + S (8) + I32 (9) + I32 (10) + I32 (11) + I32 (12) },
        { MEMBER (CFS_ADD_AUDIO_FROM_PLAYBACK, cfs_add_audio_from_playback), E (1, 3) + S (2) + S (3) + I32 (4) + I64 (5) + I32 (6) },
        { MEMBER (CFS_UPLOAD_AUDIO, cfs_upload_audio), I32 (1) + Y (2) + PF (3) },
        { MEMBER (CFS_LOAD_START, cfs_load_start), S (1) + I32 (2) + E (3, 2) },
        { MEMBER (CFS_DISK_LOAD_COMPLETE, cfs_disk_load_complete), S (1) },
        { MEMBER (CFS_REQUEST_PEAK_INFO, cfs_request_peak_info), S (1) },
        { MEMBER (CFS_CURR_PEAK_INFO, cfs_curr_peak_info), PF (1) + PF (2) + S (3) },
        { MEMBER (CFS_DOWNLOAD_FILE, cfs_download_file), E (1, 2) + S (2) },
        { MEMBER (CFS_DOWNLOAD_AUDIO, cfs_download_audio), S (1) + I32 (2) + I32 (3) + I32 (4) + I64 (5) + I64 (6) + Y (7) + PF (8) },
        { MEMBER (CFS_PROCESS_COMPLETE, cfs_process_complete), I32 (1) },
        { MEMBER (CFS_PLACEHOLDER_FILE, cfs_placeholder_file), S (1) + I32 (2) + I32 (3) + S (4) + I32 (5) + I32 (6) },
        { MEMBER (CFS_DL_PLAYBACK, cfs_dl_playback), E (1, 2) + I64 (2) },
        { MEMBER (SEND_STATE, send_state), B (1) + B (2) + B (3) + B (4) },
        { MEMBER (CALENDAR_INFO, calendar_info), M (1, reservationInfoBody()) + M (1, reservationInfoBody()) },
        { MEMBER (RESERVATION_CANCEL, reservation_cancel), I32 (1) + I32 (2) + I64 (3) + I64 (4) + S (5) },
        { MEMBER (PLAYBACK_STATUS, playback_status), B (1) },
        { MEMBER (SERVER_RESET, server_reset), I64 (1) },
        { MEMBER (AUDIO_FILE_CMD, audio_file_cmd), I32 (1) + S (2) + E (3, 3) + I64 (4) + I64 (5) },
        { MEMBER (AUDIO_FILE_DATA, audio_file_data), I32 (1) + Y (2) },
        { MEMBER (AUDIO_FILE_STATUS, audio_file_status), S (1) },
        { MEMBER (AUDIO_FILE_PROPERTY, audio_file_property), S (1) + S (2) + S (3) },
        { MEMBER (AUDIO_FILE_PEAKS, audio_file_peaks), S (1) + I32 (2) + I32 (3) + PF (4) },
        { MEMBER (AUDIO_FILE_MOVE, audio_file_move), S (1) + S (2) },
        { MEMBER (AUDIO_FILE_DELETE, audio_file_delete), S (1) },
        { MEMBER (AUDIO_FILE_RENAME, audio_file_rename), S (1) + S (2) },
        { MEMBER (AUDIO_FILE_NEW_DIR, audio_file_new_dir), S (1) + S (2) },
        { MEMBER (CHANNEL_CONFIG, channel_config), M (1, channelSourceBody()) + M (1, channelSourceBody()) },
        { MEMBER (START_PLAYBACK, start_playback), D (1) + B (2) },
        { MEMBER (STOP_PLAYBACK, stop_playback), {} },
        { MEMBER (SET_LOOP, set_loop), D (1) + D (2) },
        { MEMBER (START_BOUNCE, start_bounce), I32 (1) + I32 (2) + I32 (3) + I32 (4) + I32 (5) },
        { MEMBER (CANCEL_BOUNCE, cancel_bounce), {} },
        { MEMBER (COMPLETE_BOUNCE, complete_bounce), {} },
        { MEMBER (START_FILE_SET_BOUNCE, start_file_set_bounce), S (1) + I32 (2) + I32 (3) + I32 (4) + I32 (5) + I32 (6) },
        { MEMBER (AUDIO_FILE_DUPLICATE, audio_file_duplicate), S (1) },
        { MEMBER (CHANNEL_GAINS, channel_gains), PF (1) },
        { MEMBER (IDLE_STATUS, idle_status), I32 (1) + I32 (2) },
        { MEMBER (BALANCE_CMD, balance_cmd), I32 (1) + I32 (2) + E (3, 1) + I32 (4) },
    };
}
#undef MEMBER

Bytes serialise (const google::protobuf::MessageLite& m)
{
    std::string s;
    EXPECT_TRUE (serialiseMessage (m, s));
    return s;
}
} // namespace

// Every member of the envelope, with every field filled: the member sits on field
// id + 2, each field is known with its wire type, and the bytes survive unchanged.
TEST (WireFormat, EveryMessageTypeRoundTripsThroughTheEnvelope)
{
    std::set<int> idsSeen;

    for (const auto& row : memberRows())
    {
        SCOPED_TRACE (row.member);
        idsSeen.insert (row.id);

        const Bytes wire = (row.id != 0 ? key (1, 0) + varint ((uint64_t) row.id) : Bytes())
                         + lenDelim (row.id + 2, row.body);

        bool clean = false;
        auto parsed = parseMessage (wire.data(), wire.size(), &clean);
        ASSERT_TRUE (clean);
        EXPECT_EQ ((int) parsed->id(), row.id);
        EXPECT_EQ ((int) parsed->sub_msg_case(), row.id + 2);
        EXPECT_TRUE (row.has (*parsed));
        EXPECT_EQ (toHex (row.unknown (*parsed)), "") << "fields the schema does not know";
        EXPECT_EQ (toHex (UnknownFields::of (*parsed)), "");
        EXPECT_EQ (toHex (serialise (*parsed)), toHex (wire));

        // and through a copy, as the sender hands messages on
        Env copy;
        copy.CopyFrom (*parsed);
        EXPECT_EQ (toHex (serialise (copy)), toHex (wire));
    }

    for (int id = 0; id <= 71; ++id)
        EXPECT_EQ (idsSeen.count (id), 1u) << "no row for id " << id;
}

template <typename T>
static void expectKnownAndStable (const char* name, const Bytes& body)
{
    SCOPED_TRACE (name);
    T m;
    ASSERT_TRUE (m.ParseFromArray (body.data(), (int) body.size()));
    EXPECT_EQ (toHex (UnknownFields::of (m)), "");
    EXPECT_EQ (toHex (serialise (m)), toHex (body));
}

TEST (WireFormat, NestedRecordsKnowEveryField)
{
    expectKnownAndStable<ClientAudio::msg_user_info> ("msg_user_info", userInfoBody());
    expectKnownAndStable<ClientAudio::msg_subscription> ("msg_subscription", subscriptionBody());
    expectKnownAndStable<ClientAudio::msg_time_bank> ("msg_time_bank", timeBankBody());
    expectKnownAndStable<ClientAudio::equip_info> ("equip_info", equipInfoBody());
    expectKnownAndStable<ClientAudio::chain_info> ("chain_info", chainInfoBody());
    expectKnownAndStable<ClientAudio::row> ("row", rowBody());
    expectKnownAndStable<ClientAudio::equip_status> ("equip_status", equipStatusBody());
    expectKnownAndStable<ClientAudio::equip_res> ("equip_res", equipResBody());
    expectKnownAndStable<ClientAudio::msg_channel_source> ("msg_channel_source", channelSourceBody());
    expectKnownAndStable<ClientAudio::msg_reservation_info> ("msg_reservation_info", reservationInfoBody());
    expectKnownAndStable<ClientAudio::msg_set_control> ("msg_set_control", setControlBody());
    expectKnownAndStable<ClientAudio::msg_set_audio_link> ("msg_set_audio_link", setAudioLinkBody());
}

TEST (WireFormat, SourceLinkMessagesKnowEveryField)
{
    struct SourceRow { int id; Bytes body; };
    const std::vector<SourceRow> rows {
        { SourceAudio::msg_base::REG_REQ, S (1) + I32 (2) + D (3) },
        { SourceAudio::msg_base::REG_RSP, S (1) + I32 (2) },
        { SourceAudio::msg_base::AUDIO, I32 (1) + PF (2) + I64 (3) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const Bytes wire = (row.id != 0 ? key (1, 0) + varint ((uint64_t) row.id) : Bytes()) + lenDelim (row.id + 2, row.body);
        auto parsed = parseSourceMessage (wire.data(), wire.size());
        ASSERT_NE (parsed, nullptr);
        EXPECT_EQ ((int) parsed->id(), row.id);
        EXPECT_EQ ((int) parsed->sub_msg_case(), row.id + 2);
        EXPECT_EQ (toHex (serialise (*parsed)), toHex (wire));

        switch (row.id)
        {
            case SourceAudio::msg_base::REG_REQ: EXPECT_EQ (toHex (UnknownFields::of (parsed->register_req())), ""); break;
            case SourceAudio::msg_base::REG_RSP: EXPECT_EQ (toHex (UnknownFields::of (parsed->register_rsp())), ""); break;
            default:                             EXPECT_EQ (toHex (UnknownFields::of (parsed->audio())), ""); break;
        }
    }
}

// The schema's encodings of single messages and records, against bytes computed by
// hand. The envelopes the session sends are compared where they leave it, at the fake
// audio server (the session command tests).
TEST (WireFormat, GoldenBytes)
{
    struct Golden { const char* what; std::function<Bytes()> build; const char* expected; };

    const std::vector<Golden> cases {
        { "COMPLETE_BOUNCE empty member",
          [] { auto m = makeMessage (Env::COMPLETE_BOUNCE); m->mutable_complete_bounce(); return serialise (*m); }, "08 42 A2 04 00" },
        { "CFS_OPEN empty member",
          [] { auto m = makeMessage (Env::CFS_OPEN); m->mutable_cfs_open(); return serialise (*m); }, "08 1B EA 01 00" },
        { "CFS_CMD DELETE_ALL_FILES_NOW",
          [] { auto m = makeMessage (Env::CFS_CMD); m->mutable_cfs_cmd()->set_cmd (ClientAudio::DELETE_ALL_FILES_NOW); return serialise (*m); },
          "08 1D FA 01 00" },
        { "cfs_curr_peak_info packed floats",
          [] { ClientAudio::msg_cfs_curr_peak_info p; p.add_values_1 (1.0f); p.add_values_2 (-1.0f); return serialise (p); },
          "0A 04 00 00 80 3F 12 04 00 00 80 BF" },
        { "CONN_REQ of the standalone program: no field 1, empty user_info, version and protocol",
          [] { auto m = makeMessage (Env::CONN_REQ); auto* c = m->mutable_conn_req();
               c->set_email ("a@b"); c->set_num_input (2); c->set_num_output (2); c->set_api ("Standalone");
               c->set_plugin_version (525069); c->set_plugin_name ("Patchwell"); c->mutable_user_info(); c->set_protocol_version (913);
               return serialise (*m); },
          "12 29 0A 03 61 40 62 18 02 20 02 2A 0A 53 74 61 6E 64 61 6C 6F 6E 65 40 8D 86 20"
          " 4A 09 50 61 74 63 68 77 65 6C 6C 5A 00 60 91 07" },
        { "equip_info field 16 has a two-byte key",
          [] { ClientAudio::equip_info e; e.set_quarter_rate (1.0); return serialise (e); }, "81 01 00 00 00 00 00 00 F0 3F" },
        { "SET_CODEC for FLAC carries 512001",
          [] { ClientAudio::msg_set_codec c; c.set_codec_type (0); c.set_bit_depth (24); c.set_bitrate (512001); c.set_sample_rate (48000.0); return serialise (c); },
          "10 18 18 81 A0 1F 21 00 00 00 00 00 70 E7 40" },
        { "AUDIO_CMD GO with 1200 ms",
          [] { ClientAudio::msg_audio_cmd c; c.set_cmd (ClientAudio::msg_audio_cmd::GO); c.set_delay_ms (1200.0); return serialise (c); },
          "08 04 11 00 00 00 00 00 C0 92 40" },
        { "CONFIGURE of an empty rack",
          [] { auto m = makeMessage (Env::CONFIGURE); m->mutable_configure(); return serialise (*m); }, "08 04 32 00" },
        { "row with one unit on both sides",
          [] { ClientAudio::row r; r.set_left (7); r.set_right (7); return serialise (r); }, "08 07 10 07" },
        { "row with a negative id takes ten bytes",
          [] { ClientAudio::row r; r.set_left (-1); return serialise (r); }, "08 FF FF FF FF FF FF FF FF FF 01" },
        { "CONTROLS elements carry no equipment id",
          [] { ClientAudio::msg_controls c; c.set_equip_id (7); auto* s = c.add_controls(); s->set_index (2); s->set_value (1.0f); return serialise (c); },
          "08 07 12 07 10 02 1D 00 00 80 3F" },
        { "SET_CONTROL 0.1",
          [] { ClientAudio::msg_set_control s; s.set_equip_id (3); s.set_index (1); s.set_value (0.1f); return serialise (s); },
          "08 03 10 01 1D CD CC CC 3D" },
        { "AUDIO for server channel 0",
          [] { ClientAudio::msg_audio a; a.set_channel (0); a.set_data ("ab"); return serialise (a); }, "1A 02 61 62" },
        { "SET_AUDIO_LINK with the position switched out",
          [] { ClientAudio::msg_set_audio_link l; l.set_position (1); l.set_mix (0.0f); l.set_gain_left (1.0f); l.set_gain_right (1.0f);
               l.set_enabled (true); return serialise (l); },
          "08 01 25 00 00 80 3F 2D 00 00 80 3F 48 01" },
        { "BALANCE_CMD START for position 1",
          [] { ClientAudio::msg_balance_cmd b; b.set_position (1); b.set_pre_position (0); b.set_cmd (ClientAudio::msg_balance_cmd::START);
               b.set_balance_id (3); return serialise (b); },
          "08 01 20 03" },
        { "AUDIO_LINK_IND with every value zero",
          [] { auto m = makeMessage (Env::AUDIO_LINK_IND); m->mutable_audio_link_ind(); return serialise (*m); }, "08 12 A2 01 00" },
        { "QUEUE_SIZE of four channels: one packed entry of 32 bytes",
          [] { ClientAudio::msg_queue_size q; for (double v : { 10.0, 20.0, 30.0, 40.0 }) q.add_queue_ms (v); return serialise (q); },
          "0A 20 00 00 00 00 00 00 24 40 00 00 00 00 00 00 34 40 00 00 00 00 00 00 3E 40 00 00 00 00 00 00 44 40" },
        { "IDLE_STATUS with both fields zero",
          [] { auto m = makeMessage (Env::IDLE_STATUS); m->mutable_idle_status(); return serialise (*m); }, "08 46 C2 04 00" },
        { "channel sources NONE and DAW on stream channel 3",
          [] { ClientAudio::msg_channel_config c;
               c.add_channels()->set_type (ClientAudio::msg_channel_source::NONE);
               auto* d = c.add_channels(); d->set_type (ClientAudio::msg_channel_source::DAW); d->set_stream_channel (3);
               auto* f = c.add_channels(); f->set_type (ClientAudio::msg_channel_source::FILE); f->set_file_name ("a");
               return serialise (c); },
          "0A 02 08 02 0A 02 10 03 0A 05 08 01 1A 01 61" },
        { "CHANNEL_GAINS: 16 packed floats",
          [] { ClientAudio::msg_channel_gains g; for (int i = 0; i < 16; ++i) g.add_gains (1.0f); return serialise (g); },
          "0A 40 00 00 80 3F 00 00 80 3F 00 00 80 3F 00 00 80 3F 00 00 80 3F 00 00 80 3F 00 00 80 3F 00 00 80 3F"
          " 00 00 80 3F 00 00 80 3F 00 00 80 3F 00 00 80 3F 00 00 80 3F 00 00 80 3F 00 00 80 3F 00 00 80 3F" },
        { "SET_LOOP without a loop",
          [] { ClientAudio::msg_set_loop l; l.set_loop_start_ms (-1.0); l.set_loop_end_ms (-1.0); return serialise (l); },
          "09 00 00 00 00 00 00 F0 BF 11 00 00 00 00 00 00 F0 BF" },
        { "START_PLAYBACK at 500 ms",
          [] { ClientAudio::msg_start_playback p; p.set_position_ms (500.0); return serialise (p); }, "09 00 00 00 00 00 40 7F 40" },
        { "REQUEST_DOWNLOAD: path and command only",
          [] { ClientAudio::msg_audio_file_cmd c; c.set_file_name ("Takes/a.wav"); c.set_cmd (ClientAudio::msg_audio_file_cmd::REQUEST_DOWNLOAD);
               return serialise (c); },
          "12 0B 54 61 6B 65 73 2F 61 2E 77 61 76 18 02" },
        { "first upload's START_TRANSFER: id 0 absent",
          [] { ClientAudio::msg_audio_file_cmd c; c.set_transfer_id (0); c.set_file_name ("a.wav");
               c.set_cmd (ClientAudio::msg_audio_file_cmd::START_TRANSFER); c.set_total_frames (1000); return serialise (c); },
          "12 05 61 2E 77 61 76 20 E8 07" },
        { "capture END_TRANSFER: fields 1 to 3 only",
          [] { ClientAudio::msg_audio_file_cmd c; c.set_transfer_id (5); c.set_file_name ("x.wav");
               c.set_cmd (ClientAudio::msg_audio_file_cmd::END_TRANSFER); return serialise (c); },
          "08 05 12 05 78 2E 77 61 76 18 01" },
        { "RESERVATION_CANCEL",
          [] { ClientAudio::msg_reservation_cancel r; r.set_reservation_id (5); r.set_calendar_id (300); r.set_start_time (3600);
               r.set_end_time (7200); r.set_email ("x"); return serialise (r); },
          "08 05 10 AC 02 18 90 1C 20 A0 38 2A 01 78" },
        { "reservation request element",
          [] { ClientAudio::msg_reservation_info r; r.set_calendar_id (1); r.set_start_time (3600); r.set_tz ("CET");
               r.set_cost (2.25); r.set_free_secs (7); return serialise (r); },
          "08 01 10 90 1C 22 03 43 45 54 31 00 00 00 00 00 00 02 40 38 07" },
        { "INDICATOR text marker",
          [] { ClientAudio::msg_indicator i; i.set_equip_id (2); i.set_index (0); i.set_value (1.99); i.set_display ("x"); return serialise (i); },
          "08 02 21 D7 A3 70 3D 0A D7 FF 3F 2A 01 78" },
        { "equip_status out for repair, in my rack",
          [] { ClientAudio::equip_status s; s.set_status (ClientAudio::equip_status::OUT_FOR_REPAIR);
               s.set_usage (ClientAudio::equip_status::USED_BY_ME); s.set_time_bank (500000); return serialise (s); },
          "08 07 30 02 40 A0 C2 1E" },
        { "REG_REQ: no field 1, begins with the member tag",
          [] { auto m = makeSourceMessage (SourceAudio::msg_base::REG_REQ); auto* r = m->mutable_register_req();
               r->set_name ("Source"); r->set_num_channels (2); r->set_sample_rate (48000.0); return serialise (*m); },
          "12 13 0A 06 53 6F 75 72 63 65 10 02 19 00 00 00 00 00 70 E7 40" },
        { "REG_RSP",
          [] { auto m = makeSourceMessage (SourceAudio::msg_base::REG_RSP); auto* r = m->mutable_register_rsp();
               r->set_name ("S"); r->set_source_id (1); return serialise (*m); },
          "08 01 1A 05 0A 01 53 10 01" },
        { "source AUDIO batch",
          [] { auto m = makeSourceMessage (SourceAudio::msg_base::AUDIO); auto* a = m->mutable_audio();
               a->set_chan (1); a->add_samples (0.5f); a->set_daw_sample_number (16380); return serialise (*m); },
          "08 02 22 0B 08 01 12 04 00 00 00 3F 18 FC 7F" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (toHex (c.build()), toHex (hex (c.expected))) << c.what;
}

TEST (WireFormat, ParsingRules)
{
    {
        SCOPED_TRACE ("member 3 then member 5: only the last stays");
        auto m = parseMessage (hex ("08 03 1A 02 08 01 2A 00").data(), 8);
        EXPECT_FALSE (m->has_conn_rsp());
        EXPECT_TRUE (m->has_status_rsp());
        EXPECT_EQ (m->sub_msg_case(), Env::kStatusRsp);
    }
    {
        SCOPED_TRACE ("a repeated member merges");
        const auto b = hex ("2A 05 15 00 00 80 3F 2A 02 20 01");
        auto m = parseMessage (b.data(), b.size());
        EXPECT_FLOAT_EQ (m->status_rsp().credits(), 1.0f);
        EXPECT_TRUE (m->status_rsp().has_storage());
    }
    {
        SCOPED_TRACE ("CONN_REQ reads back with id 0");
        const auto b = hex ("12 02 0A 00");
        auto m = parseMessage (b.data(), b.size());
        EXPECT_EQ (m->id(), Env::CONN_REQ);
        EXPECT_TRUE (m->has_conn_req());
    }
    {
        SCOPED_TRACE ("id alone: the member reads as the empty default");
        const auto b = hex ("08 0F");
        auto m = parseMessage (b.data(), b.size());
        EXPECT_EQ (m->id(), Env::PING_RSP);
        EXPECT_FALSE (m->has_ping_rsp());
        EXPECT_EQ (m->sub_msg_case(), Env::SUB_MSG_NOT_SET);
        EXPECT_EQ (m->splash_screen().msg(), "");
        EXPECT_EQ (m->server_reset().reset_time(), 0);
    }
    {
        SCOPED_TRACE ("ids outside the table pass through");
        const auto b = hex ("08 48");
        auto m = parseMessage (b.data(), b.size());
        EXPECT_EQ ((int) m->id(), 72);
        const auto neg = hex ("08 FF FF FF FF FF FF FF FF FF 01");
        EXPECT_EQ ((int) parseMessage (neg.data(), neg.size())->id(), -1);
    }
    {
        SCOPED_TRACE ("unpacked floats are accepted");
        const auto b = hex ("0D 00 00 80 3F 0D 00 00 00 3F");
        ClientAudio::msg_channel_gains g;
        ASSERT_TRUE (g.ParseFromArray (b.data(), (int) b.size()));
        ASSERT_EQ (g.gains_size(), 2);
        EXPECT_FLOAT_EQ (g.gains (1), 0.5f);
    }
    {
        SCOPED_TRACE ("unknown fields are kept and written back");
        const auto b = hex ("08 0F 98 06 05");
        auto m = parseMessage (b.data(), b.size());
        EXPECT_EQ (toHex (serialise (*m)), toHex (b));
    }
    {
        SCOPED_TRACE ("a payload cut short keeps what was read");
        const auto b = hex ("08 31 9A 03 02 08");
        bool clean = true;
        auto m = parseMessage (b.data(), b.size(), &clean);
        ASSERT_NE (m, nullptr);
        EXPECT_FALSE (clean);
        EXPECT_EQ (m->id(), Env::PLAYBACK_STATUS);
    }
    {
        SCOPED_TRACE ("a string that is not UTF-8 ends the parse; the id survives");
        const auto b = hex ("08 0C 72 03 0A 01 FF");
        bool clean = true;
        auto m = parseMessage (b.data(), b.size(), &clean);
        EXPECT_FALSE (clean);
        EXPECT_EQ (m->id(), Env::ERROR_MESSAGE);
    }
    {
        SCOPED_TRACE ("an empty payload is an envelope with id 0 and no member");
        bool clean = false;
        auto m = parseMessage (nullptr, 0, &clean);
        EXPECT_TRUE (clean);
        EXPECT_EQ (m->id(), Env::CONN_REQ);
        EXPECT_EQ (m->sub_msg_case(), Env::SUB_MSG_NOT_SET);
    }
    {
        SCOPED_TRACE ("source link: garbage is refused");
        const auto b = hex ("12 7F 0A");
        EXPECT_EQ (parseSourceMessage (b.data(), b.size()), nullptr);
    }
}

TEST (WireFormat, MutableAccessorReplacesTheSetMember)
{
    Env e;
    e.mutable_conn_req()->set_email ("x");
    e.mutable_audio()->set_channel (3);
    EXPECT_FALSE (e.has_conn_req());
    EXPECT_EQ (e.conn_req().email(), "");
    EXPECT_EQ (e.sub_msg_case(), Env::kAudio);

    SourceAudio::msg_base s;
    s.mutable_register_req()->set_name ("a");
    s.mutable_audio()->set_chan (1);
    EXPECT_FALSE (s.has_register_req());
    EXPECT_TRUE (s.has_audio());
}

TEST (WireFormat, SerialiseHelpers)
{
    auto m = makeMessage (Env::ERROR_MESSAGE);
    m->mutable_error_message()->set_error_message ("hello");

    juce::MemoryBlock block;
    ASSERT_TRUE (serialiseMessage (*m, block));
    EXPECT_EQ (toHex (Bytes ((const char*) block.getData(), block.getSize())), "08 0C 72 07 0A 05 68 65 6C 6C 6F");
    EXPECT_EQ (serialiseMessage (*m).getSize(), block.getSize());

    // a reused buffer shrinks to each message's size
    std::string buffer;
    ASSERT_TRUE (serialiseMessage (*m, buffer));
    ASSERT_TRUE (serialiseMessage (*makeMessage (Env::PING_REQ), buffer));
    EXPECT_EQ (toHex (buffer), "08 0E");

    auto back = parseMessage (block);
    EXPECT_EQ (back->error_message().error_message(), "hello");
}
