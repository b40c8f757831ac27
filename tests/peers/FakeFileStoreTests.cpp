// The fake server's file store refuses what a real server must refuse, so that the
// client's faults show: uploads into folders that do not exist, data that is not
// whole blocks, streams shorter than announced, edits that would break the tree.
#include "FakeFileStore.h"
#include "WavPackTestStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Msg = ClientAudio::msg_base;
using Cmd = ClientAudio::msg_audio_file_cmd;
using pwtest::FakeFileStore;

// Each test gets its own store, reply list and encoded stream. The helpers build protocol messages
// and pass them through the store's public handle(), so the tests cover the same path a client's
// messages take.
class StoreTest : public ::testing::Test
{
protected:
    // Everything goes out as connection 1. Uploads are keyed by connection and transfer id, so a
    // test has to give each upload an id of its own. Replies are kept in sending order, which the
    // download test relies on.
    bool handle(const Msg& m) { return store.handle(1, m, [this](const Msg& r) { replies.push_back(r); return true; }); }

    void command(int id, const juce::String& path, Cmd::cmd_e cmd, juce::int64 total = 0)
    {
        Msg m;
        m.set_id(Msg::AUDIO_FILE_CMD);
        auto* c = m.mutable_audio_file_cmd();
        c->set_transfer_id(id);
        c->set_file_name(path.toStdString());
        c->set_cmd(cmd);
        c->set_total_frames(total);
        handle(m);
    }

    void data(int id, const std::string& bytes)
    {
        Msg m;
        m.set_id(Msg::AUDIO_FILE_DATA);
        m.mutable_audio_file_data()->set_transfer_id(id);
        m.mutable_audio_file_data()->set_data(bytes);
        handle(m);
    }

    // The blocks of a stream, one string each.
    static std::vector<std::string> blocks(const std::string& bytes)
    {
        std::vector<std::string> out;
        for (size_t at = 0; at + 8 <= bytes.size();)
        {
            // A WavPack block header holds its size as a little-endian word at offset 4, and that
            // size leaves out the first 8 bytes. A stored 992 therefore means a block of 1000
            // bytes. The loop condition ensures that these 8 bytes are there to read.
            const auto size = juce::ByteOrder::littleEndianInt(bytes.data() + at + 4) + 8;
            out.push_back(bytes.substr(at, size));
            at += size;
        }
        return out;
    }

    // Sends a whole transfer: start, data, end. With whole set, each data message carries exactly
    // one block. Without it the stream is cut every 1000 bytes regardless of the block bounds,
    // which the store has to refuse.
    void upload(int id, const juce::String& path, const std::string& stream, juce::int64 total, bool whole = true)
    {
        command(id, path, Cmd::START_TRANSFER, total);
        if (whole)
            for (const auto& b : blocks(stream))
                data(id, b);
        else
            for (size_t at = 0; at < stream.size(); at += 1000)
                data(id, stream.substr(at, 1000));
        command(id, path, Cmd::END_TRANSFER, total);
    }

    FakeFileStore store;
    std::vector<Msg> replies;
    // The order of these three members matters: samples are made from spec, and stream from both,
    // and members are initialised in the order they are declared.
    pwtest::StreamSpec spec { 2, 16, false, 48000, 5000, 1000 };
    std::vector<int32_t> samples = pwtest::makeSamples(spec, 3);
    std::string stream = pwtest::encode(spec, samples);
};

TEST_F(StoreTest, UploadsAreCheckedBeforeTheyAreStored)
{
    // Only "In" exists, so the upload into "Missing" has no folder to land in. Each of the four
    // bad uploads breaks one rule, and the count of 1 below shows that none of them was stored.
    ASSERT_TRUE(store.addFolder("In"));
    upload(1, "In/good.wav", stream, spec.frames);
    upload(2, "Missing/a.wav", stream, spec.frames);
    upload(3, "In/cut.wav", stream, spec.frames, false);
    // Announces 5001 frames for a stream of 5000, so the fault can only show once the stream has
    // ended.
    upload(4, "In/short.wav", stream, spec.frames + 1);
    upload(5, "In/..", stream, spec.frames);

    const auto good = store.file("In/good.wav");
    ASSERT_TRUE(good.has_value());
    EXPECT_TRUE(good->words == samples);
    EXPECT_EQ(1, store.uploadsStored());
    // An upload that fails after its start was accepted stays listed, with the state "failed".
    EXPECT_EQ(juce::String("failed"), store.property("In/cut.wav", "state"));
    EXPECT_EQ(juce::String("failed"), store.property("In/short.wav", "state"));
    const auto problems = store.problems().joinIntoString("\n");
    EXPECT_TRUE(problems.contains("upload refused, no such folder or not a plain name: Missing/a.wav"));
    EXPECT_TRUE(problems.contains("not whole blocks): In/cut.wav"));
    EXPECT_TRUE(problems.contains("holds 5000 frames of 5001 announced): In/short.wav"));
    EXPECT_TRUE(problems.contains("not a plain name: In/.."));
    // The start of transfer 2 was refused, so no upload was opened under that id and its end
    // message finds none.
    EXPECT_TRUE(problems.contains("end of an unknown transfer: 2"));

    // A cancel undoes what the start listed.
    command(6, "In/gone.wav", Cmd::START_TRANSFER, spec.frames);
    EXPECT_TRUE(store.listing().contains("In/gone.wav"));
    command(6, "In/gone.wav", Cmd::CANCEL_TRANSFER);
    EXPECT_FALSE(store.listing().contains("In/gone.wav"));
}

TEST_F(StoreTest, DownloadsArePackedAnewAndCutAnywhere)
{
    ASSERT_TRUE(store.addFile("a.wav", { 2, 16, false, 48000, samples }, 4800));
    command(0, "a.wav", Cmd::REQUEST_DOWNLOAD);
    // The least a download can be is a start, one data piece and an end.
    ASSERT_GE(replies.size(), 3u);
    EXPECT_EQ(Cmd::START_TRANSFER, replies.front().audio_file_cmd().cmd());
    EXPECT_EQ(spec.frames, replies.front().audio_file_cmd().total_frames());
    // The start sample given to addFile comes back as the time reference of the start message.
    EXPECT_EQ(4800, replies.front().audio_file_cmd().time_reference());
    EXPECT_EQ(Cmd::END_TRANSFER, replies.back().audio_file_cmd().cmd());
    std::string joined;
    bool cutInsideABlock = false;
    // Skips the first and the last reply, which are the start and end commands; those between
    // carry the data.
    for (size_t i = 1; i + 1 < replies.size(); ++i)
    {
        const auto& piece = replies[i].audio_file_data().data();
        // Each block begins with "wvpk", so a piece with other leading bytes starts in the middle
        // of a block.
        cutInsideABlock |= piece.compare(0, 4, "wvpk") != 0;
        joined += piece;
    }
    EXPECT_TRUE(cutInsideABlock);
    EXPECT_NE(joined, stream) << "packed with the server's own block size";

    // The served stream stores back as the same audio.
    ASSERT_TRUE(store.addFolder("back"));
    // The joined pieces are cut again at the block headers, as an upload must carry whole blocks.
    // This works only if the download lost or reordered no byte.
    upload(9, "back/a.wav", joined, spec.frames);
    ASSERT_TRUE(store.file("back/a.wav").has_value());
    EXPECT_TRUE(store.file("back/a.wav")->words == samples);
}

TEST_F(StoreTest, EditsThatWouldBreakTheTreeAreRefused)
{
    ASSERT_TRUE(store.addFolder("A"));
    ASSERT_TRUE(store.addFolder("A/B"));
    ASSERT_TRUE(store.addFile("A/x.wav", { 1, 16, false, 48000, { 1, 2, 3 } }));
    ASSERT_TRUE(store.addFile("y.wav", { 1, 16, false, 48000, { 1 } }));

    // The destination is the folder to move into, not the new path: moving "y.wav" to "A/B" gives
    // "A/B/y.wav". Rename differs in that it takes a full path and a bare new name.
    const auto move = [&](const char* from, const char* to) {
        Msg m;
        m.set_id(Msg::AUDIO_FILE_MOVE);
        m.mutable_audio_file_move()->set_source(from);
        m.mutable_audio_file_move()->set_destination(to);
        handle(m);
    };
    const auto rename = [&](const char* path, const char* name) {
        Msg m;
        m.set_id(Msg::AUDIO_FILE_RENAME);
        m.mutable_audio_file_rename()->set_file_name(path);
        m.mutable_audio_file_rename()->set_new_name(name);
        handle(m);
    };
    const auto duplicate = [&](const char* path) {
        Msg m;
        m.set_id(Msg::AUDIO_FILE_DUPLICATE);
        m.mutable_audio_file_duplicate()->set_file_name(path);
        handle(m);
    };

    const auto before = store.listing();
    // The five refused edits are a folder moved into its own child, a folder moved into itself, a
    // name already taken by a folder, a name with a path separator, and an empty name.
    move("A", "A/B");
    move("A", "A");
    rename("y.wav", "A");
    rename("y.wav", "a/b");
    rename("y.wav", "");
    EXPECT_EQ(before, store.listing());
    // One problem line for each refused edit, so an edit that was ignored without a report would
    // fail here too.
    EXPECT_EQ(5, store.problems().size());

    move("y.wav", "A/B");
    rename("A/x.wav", "z.wav");
    // The first copy takes the name "z copy.wav". The second finds that name in use and becomes "z
    // copy 2.wav".
    duplicate("A/z.wav");
    duplicate("A/z.wav");
    EXPECT_EQ(juce::StringArray({ "A/", "A/B/", "A/B/y.wav", "A/z.wav", "A/z copy.wav", "A/z copy 2.wav" }),
              store.listing());
}
} // namespace
