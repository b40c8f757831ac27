// Protection of account details with the per-user key file.
#include "SecretStore.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(SecretStore, RoundTripAndSharedKey)
{
    const auto dir = pwtest::scratchDir("secret-roundtrip");
    // The nested folder is not created here, so the first protect has to make it along with the
    // key.
    const auto keyFile = dir.getChildFile("nested/user.key");
    SecretStore first(keyFile);
    SecretStore second(keyFile);

    // One character, then non-ASCII text with characters special to XML, then 2000 characters (500
    // times 4).
    const juce::String samples[] = { "p", "pässwörd with blanks & <xml> \"quotes\"",
                                     juce::String::repeatedString("long", 500) };
    for (const auto& clear : samples)
    {
        juce::String stored, back;
        ASSERT_TRUE(first.protect(clear, stored));
        EXPECT_TRUE(SecretStore::isProtected(stored));
        // Short samples are left out, since a single letter may well turn up in the stored text by
        // chance.
        EXPECT_FALSE(clear.length() > 3 && stored.contains(clear));
        // A second object on the same file uses the key the first one made.
        ASSERT_TRUE(second.unprotect(stored, back));
        EXPECT_EQ(back, clear);
    }

    // The mask drops the file type bits; 0600 lets only the owner read and write the key.
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(keyFile.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories
                                                                      | juce::File::ignoreHiddenFiles),
              1)
        << "no temporary files left behind";
}

TEST(SecretStore, ClearEmptyDamagedAndForeignValues)
{
    const auto dir = pwtest::scratchDir("secret-values");
    SecretStore store(dir.getChildFile("a.key"));
    // A second key file gives this store a different key from the first.
    SecretStore foreign(dir.getChildFile("b.key"));

    juce::String stored, clear;
    ASSERT_TRUE(store.protect({}, stored));
    EXPECT_EQ(stored, "");

    // Not protected: taken as it is.
    ASSERT_TRUE(store.unprotect("plain old password", clear));
    EXPECT_EQ(clear, "plain old password");

    // Protected under b.key, so the store that uses a.key must refuse it.
    ASSERT_TRUE(foreign.protect("elsewhere", stored));
    EXPECT_FALSE(store.unprotect(stored, clear));
    EXPECT_EQ(clear, "");

    const char* damaged[] = { "pw1:", "pw1:!!!!", "pw1:AAAA", "pw1:" };
    for (auto* text : damaged)
    {
        // Set anew for each text, so the check sees what this call did and not what the previous
        // one left.
        clear = "unchanged";
        EXPECT_FALSE(store.unprotect(text, clear)) << text;
        EXPECT_EQ(clear, "") << text;
    }

    // A tampered box does not open.
    ASSERT_TRUE(store.protect("intact", stored));
    auto chars = stored.toStdString();
    // The replacement always differs from what was there: 'A' becomes 'B' and anything else
    // becomes 'A'. The length stays the same.
    chars[chars.size() - 3] = chars[chars.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(store.unprotect(juce::String(chars), clear));
}

TEST(SecretStore, NoKeyMeansNothingIsProtected)
{
    const auto dir = pwtest::scratchDir("secret-nokey");
    const auto keyFile = dir.getChildFile("user.key");

    // Reading alone never makes a key.
    SecretStore reader(keyFile);
    juce::String clear;
    // The text has the protected form, but there is no key to open it with.
    EXPECT_FALSE(reader.unprotect("pw1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", clear));
    EXPECT_FALSE(keyFile.exists());

    // A key of the wrong size is refused, not replaced.
    ASSERT_TRUE(keyFile.replaceWithText("short"));
    SecretStore store(keyFile);
    juce::String stored = "untouched";
    // Writing a new key over the old file would make everything protected with the old one
    // unreadable, so protect fails instead.
    EXPECT_FALSE(store.protect("secret", stored));
    // A failed protect leaves the caller's output as it was.
    EXPECT_EQ(stored, "untouched");
    EXPECT_EQ(keyFile.loadFileAsString(), "short");
}
