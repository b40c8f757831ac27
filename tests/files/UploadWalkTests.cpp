// Which local files a drop uploads and into which server folders: a real folder tree
// with nested folders, names in natural order, other files, a folder without audio,
// a symbolic link back to a parent and a tree deeper than the walk goes; and the server
// folders created top down, only where the tree lacks them.
#include "CFSMgr.h"
#include "FileLinkStub.h"
#include "TestEnv.h"
#include "UploadWalk.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
juce::StringArray describe(const std::vector<UploadWalk::Item>& items, const juce::File& base)
{
    juce::StringArray out;
    for (const auto& i : items)
        out.add(juce::File(i.localPath).getRelativePathFrom(base) + " -> " + i.serverFolder + (i.top ? " (top)" : ""));
    return out;
}

void touch(const juce::File& f)
{
    ASSERT_TRUE(f.getParentDirectory().createDirectory());
    ASSERT_TRUE(f.replaceWithText("x"));
}

TEST(UploadWalk, ADroppedFolderIsMirroredBelowTheTargetFolder)
{
    const auto base = pwtest::scratchDir("upload-walk");
    const auto drums = base.getChildFile("Drums");
    touch(drums.getChildFile("Kick.wav"));
    touch(drums.getChildFile("snare 10.WAV"));
    touch(drums.getChildFile("snare 9.aif"));
    touch(drums.getChildFile("notes.txt"));
    touch(drums.getChildFile("Loops/Fill 2.wav"));
    touch(drums.getChildFile("Loops/Fill 10.aiff"));
    touch(drums.getChildFile("Empty/readme.md"));
    touch(drums.getChildFile("a Sub/x.wav"));
    // A link back up the tree is not followed, nor is a linked file.
    ASSERT_EQ(0, symlink(drums.getFullPathName().toRawUTF8(), drums.getChildFile("Loops/again").getFullPathName().toRawUTF8()));
    ASSERT_EQ(0, symlink(base.getChildFile("outside.wav").getFullPathName().toRawUTF8(),
                         drums.getChildFile("linked.wav").getFullPathName().toRawUTF8()));
    touch(base.getChildFile("outside.wav"));
    touch(base.getChildFile("Loose.aiff"));
    touch(base.getChildFile("picture.png"));

    const auto items = UploadWalk::collect({ drums.getFullPathName(), base.getChildFile("Loose.aiff").getFullPathName(),
                                             base.getChildFile("picture.png").getFullPathName(), "relative/x.wav",
                                             base.getChildFile("missing.wav").getFullPathName() },
                                           "Songs");
    const juce::StringArray expected {
        "Drums/Kick.wav -> Songs/Drums (top)",
        "Drums/snare 9.aif -> Songs/Drums (top)",
        "Drums/snare 10.WAV -> Songs/Drums (top)",
        "Drums/a Sub/x.wav -> Songs/Drums/a Sub",
        "Drums/Loops/Fill 2.wav -> Songs/Drums/Loops",
        "Drums/Loops/Fill 10.aiff -> Songs/Drums/Loops",
        "Loose.aiff -> Songs (top)",
    };
    EXPECT_EQ(expected, describe(items, base));

    // Into the root the folder keeps its own name.
    const auto root = UploadWalk::collect({ drums.getChildFile("Loops").getFullPathName() }, {});
    EXPECT_EQ(juce::StringArray({ "Drums/Loops/Fill 2.wav -> Loops (top)", "Drums/Loops/Fill 10.aiff -> Loops (top)" }),
              describe(root, base));
}

TEST(UploadWalk, SixteenLevelsBelowTheDroppedFolderAndNoDeeper)
{
    const auto base = pwtest::scratchDir("upload-depth");
    auto folder = base.getChildFile("L0");
    for (int depth = 0; depth <= 17; ++depth)
    {
        touch(folder.getChildFile("d" + juce::String(depth) + ".wav"));
        folder = folder.getChildFile("L" + juce::String(depth + 1));
    }
    const auto items = UploadWalk::collect({ base.getChildFile("L0").getFullPathName() }, {});
    ASSERT_EQ(17u, items.size()); // depths 0 to 16
    EXPECT_TRUE(items.back().localPath.endsWith("d16.wav"));
    EXPECT_EQ(17, juce::StringArray::fromTokens(items.back().serverFolder, "/", {}).size());
}

TEST(UploadWalk, ServerFoldersAreCreatedTopDownWhereMissing)
{
    pwtest::FileLinkStub link;
    link.setConnected(true);
    CFSMgr files(link, link);
    auto status = std::make_shared<ClientAudio::msg_base>();
    status->set_id(ClientAudio::msg_base::AUDIO_FILE_STATUS);
    status->mutable_audio_file_status()->set_status("<root><dir name=\"Songs\"/></root>");
    files.handleMessage(status);

    UploadWalk::ensureServerFolder(files, "Songs/Drums/Loops");
    UploadWalk::ensureServerFolder(files, "Songs/Drums"); // exists now: nothing more
    UploadWalk::ensureServerFolder(files, "");

    juce::StringArray made;
    for (const auto& m : link.written())
        if (m.id() == ClientAudio::msg_base::AUDIO_FILE_NEW_DIR)
            made.add(juce::String(m.audio_file_new_dir().dir_name()) + " in '" + juce::String(m.audio_file_new_dir().parent_path()) + "'");
    EXPECT_EQ(juce::StringArray({ "Drums in 'Songs'", "Loops in 'Songs/Drums'" }), made);
    EXPECT_TRUE(files.getEntry("Songs/Drums/Loops").isValid());
}
} // namespace
