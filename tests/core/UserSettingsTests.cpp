// user.xml: defaults, tables, server and watch lists, protected account details,
// damaged files and several writers on one file.
#include "AppFolders.h"
#include "PathConstants.h"
#include "SecretStore.h"
#include "UserSettings.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace
{
// Collects log lines while installed.
struct CaptureLogger : juce::Logger
{
    // JUCE holds just the raw pointer and takes no ownership, so the destructor has to clear it;
    // otherwise the next log line would go through a pointer to a dead stack object.
    CaptureLogger() { juce::Logger::setCurrentLogger(this); }
    ~CaptureLogger() override { juce::Logger::setCurrentLogger(nullptr); }

    void logMessage(const juce::String& message) override
    {
        // Log lines may arrive from whichever thread writes them, so adding and joining take the
        // same lock.
        const juce::ScopedLock sl(lock);
        lines.add(message);
    }

    juce::String all() const
    {
        // CriticalSection can be entered through a const reference, so this const method needs no
        // mutable member to lock.
        const juce::ScopedLock sl(lock);
        return lines.joinIntoString("\n");
    }

    juce::CriticalSection lock;
    juce::StringArray lines;
};

// Needs no lock because action messages are delivered on the message thread, not inside the call
// that sends them. A test therefore has to run the message loop before it looks at the count.
struct MessageCounter : juce::ActionListener
{
    void actionListenerCallback(const juce::String& message) override { messages.add(message); }
    juce::StringArray messages;
};

std::unique_ptr<juce::XmlElement> parseFile(const juce::File& f)
{
    return juce::parseXML(f.loadFileAsString());
}

// Parses the file afresh and goes round UserSettings, so protected values come back in their
// stored form. Three different markers tell a failed parse, a missing settings element and a
// missing key apart. A key that is present but empty gives "", not "<absent>".
juce::String settingOnDisk(const juce::File& f, const juce::String& key)
{
    auto xml = parseFile(f);
    if (xml == nullptr)
        return "<unreadable>";
    auto* s = xml->getChildByName("settings");
    return s != nullptr ? s->getStringAttribute(key, "<absent>") : "<no settings>";
}

class UserSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The running test's name goes into the folder name, so tests do not find each other's
        // files. Both folder variables must be set before a UserSettings is built, because the
        // default file path and the default log path come from them.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = pwtest::scratchDir(juce::String("settings-") + info->name());
        userRoot = dir.getChildFile("user");
        ::setenv(AppFolders::userDirVariable, userRoot.getFullPathName().toRawUTF8(), 1);
        ::setenv(AppFolders::desktopDirVariable, dir.getChildFile("desktop").getFullPathName().toRawUTF8(), 1);
        // Only the path is set here. A test that opens it without writing it first starts from a
        // missing file, which the constructor then creates.
        file = dir.getChildFile("user.xml");
    }

    // Writes a user.xml of an earlier version.
    void writeFile(const juce::String& settingsAttributes, const juce::String& extra = {})
    {
        // The attributes are pasted in as raw XML, so a caller must escape them itself, for
        // example & as &amp;. Anything in extra lands beside the settings element, not inside it.
        file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<user><settings " + settingsAttributes
                             + "/>" + extra + "</user>\r\n");
    }

    juce::File dir, userRoot, file;
};
} // namespace

TEST_F(UserSettingsTest, FreshComputerGetsFoldersEveryKeyAndBuiltInServers)
{
    CaptureLogger log;
    MessageCounter listener;
    const auto expectedFile = userRoot.getChildFile("Application Support/Velmora/Patchwell/user.xml");
    ASSERT_FALSE(expectedFile.exists());
    {
        // The object lives in its own scope, so the checks further down read what is left on disk
        // once it is gone.
        UserSettings settings;
        settings.addActionListener(&listener);
        EXPECT_EQ(settings.getFile(), expectedFile);
        // Broadcasts are delivered later by the message loop; without running it, an empty message
        // list would prove nothing.
        pwtest::runLoopFor(50);
        settings.removeActionListener(&listener);
    }
    EXPECT_TRUE(listener.messages.isEmpty()) << "construction broadcasts nothing";
    ASSERT_TRUE(expectedFile.existsAsFile());

    const auto text = expectedFile.loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // With the CR LF pairs taken out, a line feed that remains must have stood alone.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n')) << "lines end in CR LF";

    auto xml = parseFile(expectedFile);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "user");
    auto* s = xml->getChildByName("settings");
    ASSERT_NE(s, nullptr);
    // The element for watch lists exists from the start, even with no server in it.
    ASSERT_NE(xml->getChildByName("serverData"), nullptr);

    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    // The order of this table is part of the test: entry i is compared with attribute i in the
    // file. A new default has to be added here at the same position as in the settings table.
    const std::pair<const char*, juce::String> expected[] = {
        { "batchWavDir", home },        { "sourceWavDir", home },        { "recorderWavDir", home },
        { "email", "" },                { "password", "" },              { "delaySize", "6" },
        { "format", "11" },             { "showReferralSurvey", "yes" }, { "referralSource", "" },
        { "referralSourceSent", "no" }, { "showWizard", "yes" },         { "setServerAddr", "no" },
        { "serverAddr", "" },           { "serverPort", "" },            { "timeLeftWarningSec", "300" },
        { "autoProcessAfterUpload", "no" }, { "offlineSampleRate", "48000" }, { "bounceChannelFormat", "1" },
        { "wavBitsPerSample", "24" },   { "dither", "1" },               { "rtdDelayMs", "40" },
        { "connDelayMs", "10" },        { "showTooltips", "yes" },       { "watchAudioAlert", "no" },
        { "bounceCompleteAudioAlert", "no" }, { "syncPlaybackToDaw", "no" }, { "enableIdleTimeout", "yes" },
        { "cacheSourcesOnServer", "yes" }, { "storeBouncesOnServer", "yes" }, { "autoDownloadBounces", "yes" },
        { "userTimeout", "3" },         { "uiSize", "2" },               { "cleanShutdown", "yes" },
        { "logToFile", "no" },
        { "logFileName", dir.getChildFile("desktop/Velmora.txt").getFullPathName() },
        { "fileTailSize", "1" },        { "route", "1" },                { "detectFTRT", "yes" },
        { "audioSourcePort", "47400" }, { "server", "0" },
        { "unitPageUrl", "https://www.velmora.example/equipment/" }, { "lgAr1MakerUrl", "https://lg-ar1.example/" },
        { "iaLh95MakerUrl", "https://ia-lh95.example/" },
    };
    // The equal count catches keys that the file has and the table lacks; the loop catches the
    // reverse.
    EXPECT_EQ(s->getNumAttributes(), (int) std::size(expected));
    for (int i = 0; i < (int) std::size(expected); ++i)
    {
        const auto& [key, value] = expected[i];
        EXPECT_TRUE(s->hasAttribute(key)) << key;
        EXPECT_EQ(s->getStringAttribute(key), value) << key;
        // When the file holds fewer keys than the table, the order check stops at its last
        // attribute, and the missing ones are reported by the checks above.
        if (i < s->getNumAttributes())
            EXPECT_EQ(s->getAttributeName(i), juce::String(key)) << "keys are added in table order";
    }

    auto* listings = xml->getChildByName("serverListings");
    ASSERT_NE(listings, nullptr);
    ASSERT_EQ(listings->getNumChildElements(), 3);
    // For the built-in servers both port attributes hold the same number. The addresses are only
    // required to be present, so they can change without touching this test.
    const char* names[] = { "Velmora", "Lowmark", "Fernhall" };
    const char* ports[] = { "47300", "47303", "47302" };
    for (int i = 0; i < 3; ++i)
    {
        auto* e = listings->getChildElement(i);
        EXPECT_EQ(e->getTagName(), "serverInfo");
        EXPECT_EQ(e->getStringAttribute("name"), names[i]);
        EXPECT_EQ(e->getStringAttribute("port"), ports[i]);
        EXPECT_EQ(e->getStringAttribute("awsPort"), ports[i]);
        EXPECT_TRUE(e->getStringAttribute("ipAddr").isNotEmpty());
        EXPECT_TRUE(e->getStringAttribute("awsAddr").isNotEmpty());
    }
}

TEST_F(UserSettingsTest, EarlierFileIsCompletedAndCorrected)
{
    struct Case
    {
        const char* attributes;
        const char* key;
        juce::String expected;
    };
    const auto desktopLog = dir.getChildFile("desktop/Velmora.txt").getFullPathName();
    // A file with showWizard "no" and no showReferralSurvey gets "no" for it, where a new file
    // gets "yes". Index 5 lies outside the three built-in servers and falls back to 0, while 2 is
    // the last valid one. A relative log path is replaced by the desktop default and an absolute
    // one stays. A key without a default, such as updateSkipVersion, survives.
    const Case cases[] = {
        { "showWizard=\"no\"", "showReferralSurvey", "no" },
        { "showWizard=\"no\"", "showWizard", "no" },
        { "server=\"5\"", "server", "0" },
        { "server=\"2\"", "server", "2" },
        { "logFileName=\"logs/mine.txt\"", "logFileName", desktopLog },
        { "logFileName=\"/var/log/mine.txt\"", "logFileName", "/var/log/mine.txt" },
        { "delaySize=\"3\" format=\"2\"", "delaySize", "3" },
        { "updateSkipVersion=\"525070\"", "updateSkipVersion", "525070" },
    };
    for (const auto& c : cases)
    {
        // Each case starts from a newly written file, so nothing the previous case completed can
        // leak into this one.
        writeFile(c.attributes);
        {
            UserSettings settings(file);
            EXPECT_EQ(settings.getValue(c.key), c.expected) << c.attributes;
        }
        EXPECT_EQ(settingOnDisk(file, c.key), c.expected) << c.attributes << " (on disk)";
    }

    // Any root element name is accepted; an existing list is kept.
    file.replaceWithText("<old><serverListings><serverInfo name=\"Solo\" port=\"1\"/></serverListings></old>");
    {
        // The list holds one server and stays at one: the built-in servers are added when the list
        // is missing, not merged into an existing one.
        UserSettings settings(file);
        ASSERT_EQ(settings.getServerList().size(), 1u);
        EXPECT_EQ(settings.getServerList()[0].name, "Solo");
    }
    EXPECT_EQ(parseFile(file)->getTagName(), "old");
}

TEST_F(UserSettingsTest, DamagedFileIsKeptAsideAndDefaultsTakeOver)
{
    CaptureLogger log;
    // The text breaks off inside a tag but still shows delaySize 3. Reading 6 later proves that
    // nothing is salvaged from a file that does not parse.
    const juce::String garbage = "<user><settings delaySize=\"3\"";
    file.replaceWithText(garbage);
    {
        UserSettings settings(file);
        EXPECT_EQ(settings.getValue("delaySize"), "6");
    }
    EXPECT_TRUE(log.all().contains("user settings, error, could not create or read file")) << log.all();
    // The damaged text is moved aside unchanged, and the log names the copy so that it can be
    // found.
    const auto kept = dir.getChildFile("user.xml.bad");
    ASSERT_TRUE(kept.existsAsFile());
    EXPECT_EQ(kept.loadFileAsString(), garbage);
    EXPECT_TRUE(log.all().contains(kept.getFullPathName())) << log.all();
    EXPECT_EQ(settingOnDisk(file, "delaySize"), "6");

    // An empty file is a new file, not a damaged one.
    kept.deleteFile();
    // The earlier copy was deleted first, so a user.xml.bad found after this point could only come
    // from the empty file.
    file.replaceWithText({});
    UserSettings fresh(file);
    EXPECT_FALSE(kept.exists());
    EXPECT_EQ(settingOnDisk(file, "format"), "11");
}

TEST_F(UserSettingsTest, TablesTurnSettingsIntoWorkingValues)
{
    UserSettings settings(file);

    // Values 2, 3, 4, 6 and 7 have their own delay; 1, 5 and text without a number fall back to
    // 1200 ms. Only the leading number counts, so " 7 steps" is read as 7 and gives 2500.
    const std::pair<const char*, double> delays[] = {
        { "2", 340 }, { "3", 600 }, { "4", 1000 }, { "6", 1800 }, { "7", 2500 },
        { "1", 1200 }, { "5", 1200 }, { "", 1200 }, { "x", 1200 }, { " 7 steps", 2500 },
    };
    for (const auto& [value, ms] : delays)
    {
        settings.setValue("delaySize", juce::String(value));
        EXPECT_DOUBLE_EQ(settings.delayMs(), ms) << "delaySize " << value;
    }

    // The valid entries come to 300 seconds per step: 1 gives 300, 3 gives 900, 6 gives 1800.
    // Outside that range, as with 0, 7, -2 or empty text, the result is 900, the same as for the
    // default of 3.
    const std::pair<const char*, int> idle[] = {
        { "0", 900 }, { "1", 300 }, { "3", 900 }, { "6", 1800 }, { "7", 900 }, { "-2", 900 }, { "", 900 },
    };
    for (const auto& [value, seconds] : idle)
    {
        settings.setValue("userTimeout", juce::String(value));
        EXPECT_EQ(settings.idleTimeoutSeconds(), seconds) << "userTimeout " << value;
    }

    // The first two fields go in, the stored format and the host's sample rate; the other four are
    // the expected result.
    struct FormatCase
    {
        int format;
        double hostRate;
        double rate;
        int codec, depth, bitrate;
    };
    // Formats 1 to 4 are 24 bit and 5 to 8 are 16 bit, each group rising through 44100, 48000,
    // 88200 and 96000. A format too fast for the host steps down within its own group: 8 at 44100
    // becomes 5, so 16 bit is kept. The Opus formats 9 to 11 give 48000 whatever the host runs at.
    // Numbers outside the table, 0 and 12, give 48000 at 24 bit here.
    const FormatCase formats[] = {
        { 3, 48000, 48000, 0, 24, 512001 },  // made valid: format 2
        { 8, 44100, 44100, 0, 16, 512001 },  // format 5
        { 2, 44100, 44100, 0, 24, 512001 },  // format 1
        { 10, 44100, 48000, 1, 24, 256000 }, // Opus is valid at any rate
        { 9, 96000, 48000, 1, 24, 512000 },
        { 11, 48000, 48000, 1, 24, 128000 },
        { 4, 0, 96000, 0, 24, 512001 },      // rate not known: unchanged
        { 7, 96000, 88200, 0, 16, 512001 },
        { 6, 22050, 44100, 0, 16, 512001 },  // rates below 44100 count as 44100: format 5
        { 0, 48000, 48000, 0, 24, 512001 },
        { 12, 48000, 48000, 0, 24, 512001 },
    };
    for (const auto& c : formats)
    {
        settings.setValue("format", c.format);
        auto f = settings.format(c.hostRate);
        EXPECT_DOUBLE_EQ(f.sampleRate, c.rate) << "format " << c.format << " at " << c.hostRate;
        EXPECT_EQ(f.codecType, c.codec) << "format " << c.format;
        EXPECT_EQ(f.bitDepth, c.depth) << "format " << c.format;
        EXPECT_EQ(f.bitrate, c.bitrate) << "format " << c.format;
        // The adjustment applies to the returned value only. Format 3 on a 48000 host works as
        // format 2 but stays stored as 3, so it takes effect again when the host rate goes up.
        EXPECT_EQ(settings.getIntValue("format"), c.format) << "the stored setting is kept";
    }

    struct BestCase
    {
        int format;
        double hostRate;
        int best;
    };
    // A rate of 0 or below means not known and leaves the format alone. A rate of 8000 counts as
    // 44100, so 3 becomes 1 and 7 becomes 5. Format 13 at 44100 ends at 1, and 0 is kept at 48000
    // but becomes 1 at 44100.
    const BestCase best[] = {
        { 3, 48000, 2 }, { 8, 44100, 5 }, { 2, 44100, 1 }, { 10, 44100, 10 }, { 4, 96000, 4 },
        { 4, 88200, 3 }, { 8, 0, 8 },     { 4, -1, 4 },     { 0, 48000, 0 },   { 13, 44100, 1 },
        { 0, 44100, 1 },  { 12, 96000, 12 },
        { 1, 8000, 1 },  { 3, 8000, 1 },  { 7, 8000, 5 },
    };
    for (const auto& c : best)
        EXPECT_EQ(bestFormatForRate(c.format, c.hostRate), c.best) << c.format << " at " << c.hostRate;
    // Format 2 needs 48000, so it fails at 44100 and at 22050, which counts as 44100. Format 1
    // passes at 22050 for the same reason.
    EXPECT_FALSE(isFormatValidForRate(2, 44100));
    EXPECT_FALSE(isFormatValidForRate(2, 22050));
    EXPECT_TRUE(isFormatValidForRate(1, 22050));
}

TEST(UserSettingsLeadingInt, ReadsOnlyTheLeadingNumber)
{
    // Leading spaces and one sign are accepted, and reading stops at the first character that is
    // not a digit: "3.9" gives 3, and "- 4" gives 0 because a space follows the sign. Numbers too
    // large for an int stop at its limits instead of wrapping. The lowest int is written as a
    // subtraction because 2147483648 by itself does not fit an int.
    const std::pair<const char*, int> cases[] = {
        { "42", 42 },      { "  7", 7 },   { "-3", -3 },          { "+5", 5 },   { "12abc", 12 },
        { "abc", 0 },      { "", 0 },      { "- 4", 0 },          { "3.9", 3 },  { "99999999999", 2147483647 },
        { "-99999999999", -2147483647 - 1 },
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(UserSettings::leadingInt(text), value) << "'" << text << "'";
}

TEST_F(UserSettingsTest, SetValueStoresTextSavesAndBroadcasts)
{
    MessageCounter listener;
    {
        UserSettings settings(file);
        settings.addActionListener(&listener);

        struct Case
        {
            const char* key;
            juce::var value;
            juce::String text;
        };
        // 12 is not a value the delay table knows, yet it is stored as given: setValue does not
        // check ranges. 5000000000 needs more than 32 bits and must not be cut. For 37.0 the
        // expected text comes from juce::String itself, so the test does not fix how a whole
        // double is written.
        const Case cases[] = {
            { "delaySize", juce::var(12), "12" },
            { "rtdDelayMs", juce::var(0.5), "0.5" },
            { "connDelayMs", juce::var(37.0), juce::String(37.0) },
            { "bounceExtension", juce::var((juce::int64) 5000000000), "5000000000" },
            { "serverAddr", juce::var("10.0.0.2"), "10.0.0.2" },
        };
        for (const auto& c : cases)
        {
            settings.setValue(c.key, c.value);
            EXPECT_EQ(settings.getValue(c.key), c.text) << c.key;
            // The object is still alive here, so the value must have been written by setValue and
            // not left for the destructor.
            EXPECT_EQ(settingOnDisk(file, c.key), c.text) << c.key << " saved at once";
        }
        // Five changes must arrive as five messages; they are not merged, even though they are
        // delivered later.
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return listener.messages.size() == (int) std::size(cases); }));
        for (auto& m : listener.messages)
            EXPECT_EQ(m, "settings updated");

        // A space and < cannot appear in an XML attribute name. Such a key is refused in memory as
        // well, so the object never holds something it could not save.
        settings.setValue("bad key<", "x");
        EXPECT_EQ(settings.getValue("bad key<"), "");
        EXPECT_NE(parseFile(file), nullptr) << "a refused key does not damage the file";
        settings.removeActionListener(&listener);
    }
    // A new object on the same path can only know these values from the file.
    UserSettings reread(file);
    EXPECT_EQ(reread.getValue("delaySize"), "12");
    EXPECT_EQ(reread.getIntValue("delaySize"), 12);
    EXPECT_EQ(reread.getValue("missingKey"), "");
    EXPECT_EQ(reread.getIntValue("missingKey"), 0);
}

TEST_F(UserSettingsTest, ServerListFromTheWebShop)
{
    MessageCounter listener;
    UserSettings settings(file);
    settings.addActionListener(&listener);
    // Index 2 is valid in the built-in list of three. Waiting for its message here leaves a known
    // count of one for the check at the end.
    settings.setValue("server", 2);
    pwtest::runLoopUntil([&] { return listener.messages.size() == 1; });

    // A port may come as a number or as text, and both forms must be read. The second entry leaves
    // out the port and both aws fields, which become 0 and empty.
    auto reply = juce::JSON::parse(R"([
        {"name": "North", "address": "10.1.0.1", "port": 47310, "aws_address": "52.0.0.1", "aws_port": "47311"},
        {"name": "Lowmark Studio", "address": "10.1.0.2"}
    ])");
    ASSERT_TRUE(settings.setServerList(reply));
    EXPECT_EQ(settings.getValue("server"), "0") << "index 2 is not below 2 entries";

    const auto list = settings.getServerList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "North");
    EXPECT_EQ(list[0].ipAddr, "10.1.0.1");
    EXPECT_EQ(list[0].port, 47310);
    EXPECT_EQ(list[0].awsAddr, "52.0.0.1");
    EXPECT_EQ(list[0].awsPort, 47311);
    EXPECT_EQ(list[1].awsAddr, "");
    EXPECT_EQ(list[1].port, 0);

    auto xml = parseFile(file);
    auto* listings = xml->getChildByName("serverListings");
    ASSERT_EQ(listings->getNumChildElements(), 2);
    // The missing port is written out as "0" rather than left off.
    EXPECT_EQ(listings->getChildElement(1)->getStringAttribute("port"), "0");
    EXPECT_EQ(listings->getChildElement(0)->getStringAttribute("awsPort"), "47311");

    UserSettings::ServerInfo info;
    // Valid indexes run from 0 to 1 with two entries; 2 and -1 are refused instead of being moved
    // into range.
    EXPECT_TRUE(settings.getServerInfo(1, info));
    EXPECT_EQ(info.name, "Lowmark Studio");
    EXPECT_FALSE(settings.getServerInfo(2, info));
    EXPECT_FALSE(settings.getServerInfo(-1, info));

    // Partner test on the chosen entry.
    EXPECT_FALSE(settings.isPartnerServerSelected());
    settings.setValue("server", 1);
    // Index 0 is "North", not a partner. Index 1 is "Lowmark Studio", which counts as one although
    // the built-in entry is just "Lowmark", so the name need not match in full.
    EXPECT_TRUE(settings.isPartnerServerSelected());

    // A reply that is not a list leaves the stored list alone.
    EXPECT_FALSE(settings.setServerList(juce::JSON::parse(R"({"code": "rest_forbidden"})")));
    EXPECT_EQ(settings.getServerList().size(), 2u);

    pwtest::runLoopFor(50);
    // The two messages come from the two changes of "server". Replacing the list sent none, even
    // though it reset the index to 0.
    EXPECT_EQ(listener.messages.size(), 2) << "only setValue broadcasts";
    settings.removeActionListener(&listener);
}

TEST_F(UserSettingsTest, PartnerServerFollowsTheBuiltInList)
{
    UserSettings settings(file);
    // The indexes refer to Velmora, Lowmark and Fernhall; only the last two are partners.
    const std::pair<int, bool> cases[] = { { 0, false }, { 1, true }, { 2, true } };
    for (const auto& [index, partner] : cases)
    {
        settings.setValue("server", index);
        EXPECT_EQ(settings.isPartnerServerSelected(), partner) << index;
    }
}

// The answer is kept between changes: every way the selection can change reaches it.
TEST_F(UserSettingsTest, PartnerServerFollowsANewListAndAnotherInstance)
{
    // Both objects read the file before either changes it, so each begins with the same selection
    // in memory.
    UserSettings settings(file), other(file);
    settings.setValue("server", 0);
    EXPECT_FALSE(settings.isPartnerServerSelected()) << "Velmora";

    // A new list with a partner at the chosen index.
    ASSERT_TRUE(settings.setServerList(juce::JSON::parse(R"([{"name": "Fernhall East", "address": "10.1.0.3"}])")));
    // The index is still 0 and only the name behind it has changed, so an answer remembered for
    // the index alone would be out of date.
    EXPECT_TRUE(settings.isPartnerServerSelected());
    ASSERT_TRUE(settings.setServerList(juce::JSON::parse(R"([{"name": "North"}, {"name": "Lowmark"}])")));
    EXPECT_FALSE(settings.isPartnerServerSelected());

    // Another instance chooses the partner; this one takes it with the file at its next write.
    other.setValue("server", 1);
    // The other object's choice reaches this one through the merge made while saving. No setValue
    // runs here, so the merge itself has to renew the remembered answer.
    settings.save();
    EXPECT_EQ(settings.getValue("server"), "1");
    EXPECT_TRUE(settings.isPartnerServerSelected());
}

TEST_F(UserSettingsTest, WatchListsPerServer)
{
    {
        UserSettings settings(file);
        EXPECT_TRUE(settings.getWatchList("Velmora").empty());
        // An id is listed once per server: the second 12 is ignored and the first name stays. The
        // same id under Lowmark is a separate entry.
        settings.addToWatchList("Velmora", 12, "LA-2A");
        settings.addToWatchList("Velmora", 7, "1176");
        settings.addToWatchList("Velmora", 12, "LA-2A again");
        settings.addToWatchList("Lowmark", 12, "Other");

        const auto list = settings.getWatchList("Velmora");
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0], std::make_pair(12, juce::String("LA-2A")));
        EXPECT_EQ(list[1], std::make_pair(7, juce::String("1176")));

        settings.removeFromWatchList("Velmora", 99); // not listed: nothing changes
        settings.removeFromWatchList("Nowhere", 12);
        // Both servers list id 12, so the removal must touch Velmora's entry and leave Lowmark's.
        settings.removeFromWatchList("Velmora", 12);
        ASSERT_EQ(settings.getWatchList("Velmora").size(), 1u);
        EXPECT_EQ(settings.getWatchList("Lowmark").size(), 1u);
    }

    auto xml = parseFile(file);
    auto* servers = xml->getChildByName("serverData");
    ASSERT_NE(servers, nullptr);
    // Two servers, not three: the removal for "Nowhere" did not create an entry for it.
    ASSERT_EQ(servers->getNumChildElements(), 2);
    auto* velmora = servers->getChildElement(0);
    EXPECT_EQ(velmora->getTagName(), "Server");
    EXPECT_EQ(velmora->getStringAttribute("name"), "Velmora");
    auto* ids = velmora->getChildByName("watchEquipIds");
    ASSERT_NE(ids, nullptr);
    ASSERT_EQ(ids->getNumChildElements(), 1);
    EXPECT_EQ(ids->getChildElement(0)->getTagName(), "Equip");
    EXPECT_EQ(ids->getChildElement(0)->getStringAttribute("equipId"), "7");
    EXPECT_EQ(ids->getChildElement(0)->getStringAttribute("name"), "1176");
}

//==============================================================================
// Account details at rest.

TEST_F(UserSettingsTest, ClearDetailsFromAnEarlierVersionAreStoredProtected)
{
    CaptureLogger log;
    // The password contains an ampersand to show that the escaped form in the file and the plain
    // form in memory are kept apart through protection and back.
    writeFile("email=\"jane@example.com\" password=\"s3cret&amp;pass\" delaySize=\"4\"");
    {
        UserSettings settings(file);
        EXPECT_EQ(settings.getValue("email"), "jane@example.com");
        EXPECT_EQ(settings.getValue("password"), "s3cret&pass");
    }

    const auto text = file.loadFileAsString();
    // Searching the whole text for fragments also finds a clear copy left in some other attribute
    // or element.
    EXPECT_FALSE(text.contains("jane")) << text;
    EXPECT_FALSE(text.contains("s3cret")) << text;
    EXPECT_TRUE(settingOnDisk(file, "email").startsWith(SecretStore::prefix));
    EXPECT_TRUE(settingOnDisk(file, "password").startsWith(SecretStore::prefix));
    // Only the account details are converted; an ordinary setting stays readable in the file.
    EXPECT_EQ(settingOnDisk(file, "delaySize"), "4");

    const auto keyFile = dir.getChildFile(SecretStore::defaultKeyFileName);
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.getFullPathName().toRawUTF8(), &st), 0);
    // Masking with 0777 drops the file type bits and leaves the permissions: 0600 lets the owner
    // read and write and nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);

    {
        // This object has to load the key made by the first one; a new key here would turn both
        // values into empty text.
        UserSettings again(file);
        EXPECT_EQ(again.getValue("email"), "jane@example.com");
        EXPECT_EQ(again.getValue("password"), "s3cret&pass");
        again.setValue("password", "n3w");
        EXPECT_EQ(again.getValue("password"), "n3w");
    }
    EXPECT_FALSE(file.loadFileAsString().contains("n3w"));
    EXPECT_EQ(UserSettings(file).getValue("password"), "n3w");

    const auto logged = log.all();
    EXPECT_FALSE(logged.contains("s3cret")) << logged;
    EXPECT_FALSE(logged.contains("n3w")) << logged;
    EXPECT_FALSE(logged.contains("jane@")) << logged;
    // The address is logged in masked form, with its first letter and its domain, so log lines
    // stay useful without showing the account.
    EXPECT_TRUE(logged.contains("j***@example.com")) << logged;
}

TEST_F(UserSettingsTest, ProtectedValuesUseAFreshNonceAndEmptyStaysEmpty)
{
    UserSettings settings(file);
    settings.setValue("email", "a@b.c");
    const auto first = settingOnDisk(file, "email");
    // The same text is stored twice on purpose. Without a new nonce both results would be equal,
    // and the file would show that the value had not changed.
    settings.setValue("email", "a@b.c");
    const auto second = settingOnDisk(file, "email");
    EXPECT_TRUE(first.startsWith("pw1:"));
    EXPECT_NE(first, second) << "each write uses its own nonce";
    settings.setValue("email", "");
    // Empty text is stored without the prefix, so clearing the field leaves nothing to decrypt.
    EXPECT_EQ(settingOnDisk(file, "email"), "");
}

TEST_F(UserSettingsTest, ValueMadeWithAnotherKeyReadsEmptyAndIsNotDestroyed)
{
    CaptureLogger log;
    {
        UserSettings settings(file);
        settings.setValue("password", "first-key-secret");
    }
    const auto stored = settingOnDisk(file, "password");
    ASSERT_TRUE(stored.startsWith("pw1:"));

    // Another computer's key.
    const auto keyFile = dir.getChildFile(SecretStore::defaultKeyFileName);
    ASSERT_TRUE(keyFile.deleteFile());
    {
        // Opening a store on a missing key file creates a new key there, and the value saved
        // earlier can no longer be decrypted with it.
        SecretStore other(keyFile);
        ASSERT_TRUE(other.available());
    }
    {
        UserSettings settings(file);
        EXPECT_EQ(settings.getValue("password"), "");
        // This write concerns another setting, but the whole file is written again. The object
        // sees an empty password and must still carry the stored text over unchanged; otherwise
        // restoring the right key would not bring it back.
        settings.setValue("delaySize", 2);
        EXPECT_EQ(settingOnDisk(file, "password"), stored) << "kept until the user enters a new one";
        settings.setValue("password", "second");
    }
    EXPECT_EQ(UserSettings(file).getValue("password"), "second");

    // A damaged protected value reads as empty too.
    auto xml = parseFile(file);
    // The prefix marks the text as protected and @ is not a base64 character, so decoding fails.
    // The value must then read as empty and not be handed out as if it were clear text.
    xml->getChildByName("settings")->setAttribute("email", "pw1:@@not-base64@@");
    ASSERT_TRUE(xml->writeTo(file));
    EXPECT_EQ(UserSettings(file).getValue("email"), "");
    EXPECT_FALSE(log.all().contains("second"));
}

TEST_F(UserSettingsTest, WithoutAKeyTheSecretIsNotStoredAtAll)
{
    CaptureLogger log;
    // The key's place is taken by a folder: no key can be made or read.
    ASSERT_TRUE(dir.getChildFile(SecretStore::defaultKeyFileName).createDirectory());
    writeFile("password=\"old-clear\"");
    {
        UserSettings settings(file);
        // The clear password is kept in memory before it is taken out of the file. It lasts as
        // long as this object, and the next session finds none.
        EXPECT_EQ(settings.getValue("password"), "old-clear") << "still usable in this session";
        settings.setValue("email", "kim@example.org");
        EXPECT_EQ(settings.getValue("email"), "kim@example.org");
    }
    const auto text = file.loadFileAsString();
    EXPECT_FALSE(text.contains("old-clear")) << text;
    EXPECT_FALSE(text.contains("kim@")) << text;
    EXPECT_TRUE(log.all().contains("account details not stored")) << log.all();
}

TEST_F(UserSettingsTest, KeyFileReadableByOthersIsRestricted)
{
    const auto keyFile = dir.getChildFile(SecretStore::defaultKeyFileName);
    {
        UserSettings settings(file);
        settings.setValue("password", "x");
    }
    // 0644 lets group and others read the key. Opening the settings again must restrict the file
    // and keep the same key, or the password would no longer decrypt.
    ASSERT_EQ(::chmod(keyFile.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ(UserSettings(file).getValue("password"), "x");
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

//==============================================================================
// Several writers on one file.

TEST_F(UserSettingsTest, TwoObjectsOnOneFileKeepEachOthersChanges)
{
    // Both objects load before either writes, so a plain save of one tree would wipe out the
    // other's changes. The writes below alternate to give each object stale data at some point.
    UserSettings a(file);
    UserSettings b(file);

    a.setValue("serverAddr", "10.0.0.9");
    b.setValue("serverPort", "47999");
    a.addToWatchList("Velmora", 3, "Pultec");
    b.addToWatchList("Velmora", 4, "Fairchild");
    b.setServerList(juce::JSON::parse(R"([{"name": "A"}, {"name": "B"}])"));
    a.setValue("email", "lee@example.com");
    a.setValue("delaySize", 7);

    // a never set serverPort and was not told about it; it has the value because its own later
    // writes read the file first.
    EXPECT_EQ(a.getValue("serverPort"), "47999") << "a writer takes over what the file holds";
    EXPECT_EQ(a.getServerList().size(), 2u);

    UserSettings c(file);
    EXPECT_EQ(c.getValue("serverAddr"), "10.0.0.9");
    EXPECT_EQ(c.getValue("serverPort"), "47999");
    EXPECT_EQ(c.getValue("email"), "lee@example.com");
    EXPECT_EQ(c.getValue("delaySize"), "7");
    EXPECT_EQ(c.getServerList().size(), 2u);
    const auto watch = c.getWatchList("Velmora");
    ASSERT_EQ(watch.size(), 2u);
    // The id added first stays first, although the two came from different objects.
    EXPECT_EQ(watch[0].first, 3);
    EXPECT_EQ(watch[1].first, 4);

    // A removal by one writer survives the other's later write.
    b.removeFromWatchList("Velmora", 3);
    // a still has id 3 in memory from its last write. Its next write must take the shorter list
    // from the file instead of putting the id back.
    a.setValue("uiSize", 3);
    EXPECT_EQ(UserSettings(file).getWatchList("Velmora").size(), 1u);
}

// Waits until the file on disk holds key >= value.
bool waitForCounter(const juce::File& f, const char* key, int value)
{
    // The limit of 60 seconds turns a stuck or crashed partner process into a failed test instead
    // of an endless wait.
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < end)
    {
        // The markers for an unreadable file or a missing key have no leading number, so they
        // count as 0 and the loop goes on. The comparison is >= because the writer may already
        // have moved past the awaited value between two looks.
        if (UserSettings::leadingInt(settingOnDisk(f, key)) >= value)
            return true;
        juce::Thread::sleep(2);
    }
    return false;
}

// Runs inside a second process started by the test below: both processes hold their
// settings object before the other one writes, so neither object's tree knows the
// other's key unless writes merge.
TEST(UserSettingsChild, DISABLED_WriteCounter)
{
    // Without the variable there is no shared file to work on, so a run that merely includes
    // disabled tests skips this one.
    const char* path = std::getenv("PW_TEST_SHARED_SETTINGS");
    if (path == nullptr)
        GTEST_SKIP() << "started by TwoProcessesOnOneFileKeepEachOthersChanges";
    const juce::File shared(path);
    UserSettings settings(shared);
    // The first value tells the parent that this process has loaded its settings. The parent
    // starts writing only after that, and this side waits for the parent's 1, so both then write
    // up to 40 at the same time.
    settings.setValue("childCounter", 1);
    ASSERT_TRUE(waitForCounter(shared, "parentCounter", 1));
    for (int i = 2; i <= 40; ++i)
        settings.setValue("childCounter", i);
}

TEST_F(UserSettingsTest, TwoProcessesOnOneFileKeepEachOthersChanges)
{
    { UserSettings create(file); }
    ::setenv("PW_TEST_SHARED_SETTINGS", file.getFullPathName().toRawUTF8(), 1);

    juce::ChildProcess child;
    const auto exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    {
        // Built before the child starts, so the tree in memory cannot already contain
        // childCounter.
        UserSettings settings(file);
        // The stream flags are 0, so no output is collected and the child cannot stall on a full
        // pipe that nobody reads. The shared path reaches it through the environment, which must
        // be set before this call.
        ASSERT_TRUE(child.start(juce::StringArray { exe, "--gtest_filter=UserSettingsChild.DISABLED_WriteCounter",
                                                    "--gtest_also_run_disabled_tests" },
                                0));
        ASSERT_TRUE(waitForCounter(file, "childCounter", 1));
        for (int i = 1; i <= 40; ++i)
            settings.setValue("parentCounter", i);
    }
    // Twice the limit of waitForCounter, so a child that waits in vain can still fail by itself
    // and report it through its exit code.
    ASSERT_TRUE(child.waitForProcessToFinish(120000));
    EXPECT_EQ(child.getExitCode(), 0u);
    ::unsetenv("PW_TEST_SHARED_SETTINGS");

    UserSettings after(file);
    EXPECT_EQ(after.getValue("parentCounter"), "40");
    EXPECT_EQ(after.getValue("childCounter"), "40");
    // Eighty or so competing writes must also leave the parts that neither side touched as they
    // were.
    EXPECT_EQ(after.getServerList().size(), 3u);
}

// Writers lock a file beside user.xml, one per folder and reused, never a file per
// settings path in a shared temporary folder.
TEST_F(UserSettingsTest, WritesLockAFileBesideTheSettingsFile)
{
    const auto tempLocks = [] {
        int n = 0;
        for (const auto& folder : { juce::File("/var/tmp"), juce::File("/tmp") })
            for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "Patchwell-*"))
                n += f.exists() ? 1 : 0;
        return n;
    };
    // Other programs or earlier runs may have left matching files, so the count is compared before
    // and after instead of with zero.
    const int before = tempLocks();
    {
        UserSettings settings(file);
        settings.setValue("delaySize", 4);
    }
    EXPECT_TRUE(file.getSiblingFile("user.xml.lock").existsAsFile());
    // Construction and setValue both write, yet one lock file remains. It stays after the object
    // is gone, ready for the next writer.
    EXPECT_EQ(dir.findChildFiles(juce::File::findFiles, false, "*.lock").size(), 1);
    EXPECT_EQ(tempLocks(), before);
    EXPECT_EQ(settingOnDisk(file, "delaySize"), "4");
}

TEST_F(UserSettingsTest, MissingFileAtSaveIsNotRecreated)
{
    UserSettings settings(file);
    // The constructor creates a missing file but a later save does not. The new value then lives
    // only in this object.
    ASSERT_TRUE(file.deleteFile());
    settings.setValue("delaySize", 3);
    EXPECT_FALSE(file.exists());
    EXPECT_EQ(settings.getValue("delaySize"), "3");
}

TEST_F(UserSettingsTest, ThreadsShareOneObject)
{
    UserSettings settings(file);
    std::vector<std::thread> threads;
    // Each thread gets its own copy of t, since the loop variable changes while the threads run.
    // Own keys and separate id ranges (1 to 25, 101 to 125, up to 325) make the final state
    // independent of the order in which they run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&settings, t] {
            const juce::String key = "threadKey" + juce::String(t);
            for (int i = 1; i <= 25; ++i)
            {
                settings.setValue(key, i);
                // No other thread writes this key, so the value must read back exactly even while
                // the others cause merges with the file.
                EXPECT_EQ(settings.getIntValue(key), i);
                settings.addToWatchList("Velmora", t * 100 + i, "unit");
                // These results do not matter; the calls put reads next to the writes of the other
                // threads.
                juce::ignoreUnused(settings.getWatchList("Velmora"), settings.format(44100.0));
            }
        });
    // The threads hold a reference to settings, and the checks need the last writes on disk, so
    // they must have ended before going on.
    for (auto& th : threads)
        th.join();

    UserSettings reread(file);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(reread.getValue("threadKey" + juce::String(t)), "25");
    // Four threads with 25 ids each, none shared, give 100; a smaller number would mean that an
    // addition was lost.
    EXPECT_EQ(reread.getWatchList("Velmora").size(), 100u);
}
