/*
 * Checks which strings LinkLauncher takes as web links, and what a caller learns when the opener
 * is absent, fails or succeeds. The first two tests judge strings: a refused link must give an
 * empty command and a false return. The last one swaps PATH for scratch folders, so that the only
 * xdg-open to be found is a script the test wrote itself. A failed opener is reported through a
 * callback, so that test runs the message loop before it reads the flag.
 */
#include <gtest/gtest.h>
#include "LinkLauncher.h"
#include "OverlayDialog.h"
#include "TestEnv.h"

#include <unistd.h>

TEST(LinkLauncher, AcceptsOnlyPlainHttpsLinks)
{
    struct Case { const char* url; bool accepted; };
    const Case cases[] = {
        { "https://www.velmora.com", true },
        { "https://www.velmora.com/tutorials/connect?x=1&y=2#top", true },
        { "HTTPS://WWW.VELMORA.COM/", true },
        { "https://shop.example.com:8443/path", true },
        { "http://www.velmora.com", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "ftp://example.com", false },
        { "www.velmora.com", false },
        { "https:www.velmora.com", false },
        { "https://", false },
        { "https:///path-only", false },
        { "https://?q=1", false },
        { "https://:443/", false },
        { "", false },
        { " https://www.velmora.com", false },
        { "https://www.velmora.com/a b", false },
        { "https://www.velmora.com/\tx", false },
        { "https://www.velmora.com/\nrm -rf ~", false },
        { "https://www.velmora.com/\r", false },
        { "https://www.velmora.com/\x7f", false },
        { "https://www.velmora.com/\x01", false },
        { "https://www.velmora.com/;rm$IFS-rf~", true }, // harmless: no shell ever sees it
        { "https://www.velmora.com/$(reboot)", true },
    };
    for (const auto& c : cases)
    {
        const juce::String url(c.url);
        EXPECT_EQ(LinkLauncher::isSafeWebLink(url), c.accepted) << c.url;
        const auto command = LinkLauncher::commandFor(url);
        if (c.accepted)
        {
            ASSERT_EQ(command.size(), 2) << c.url;
            EXPECT_EQ(command[0], "xdg-open");
            EXPECT_EQ(command[1], url) << "the link is passed as one untouched argument";
        }
        else
        {
            EXPECT_TRUE(command.isEmpty()) << c.url;
            // Only refused links go to openWebLink here; an accepted one would start whatever
            // opener the machine has.
            EXPECT_FALSE(LinkLauncher::openWebLink(url)) << c.url;
        }
    }
}

TEST(LinkLauncher, RefusesUnicodeSpacesAndControls)
{
    // All but the last, a tab, lie outside ASCII, so a check that looks only at codes up to 0x7f
    // would let them through.
    const juce::juce_wchar bad[] = { 0x00a0, 0x0085, 0x2028, 0x2029, 0x3000, 0x2003, 0x0009 };
    for (auto c : bad)
    {
        // The character sits inside the link with an "x" after it, so trimming the ends could not
        // remove it.
        const auto url = juce::String("https://www.velmora.com/") + juce::String::charToString(c) + "x";
        EXPECT_FALSE(LinkLauncher::isSafeWebLink(url)) << "U+" << juce::String::toHexString((int) c);
    }
    // Non-ASCII letters in a path are fine.
    EXPECT_TRUE(LinkLauncher::isSafeWebLink(juce::String::fromUTF8("https://www.velmora.com/caf\xc3\xa9")));
}

namespace
{
// Children of this process that have ended but were not waited for.
int defunctChildren()
{
    int n = 0;
    const auto self = juce::String((int) getpid());
    for (const auto& dir : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        // A process may end between the listing and this read; the text is then empty, gives no
        // fields and is skipped.
        const auto stat = dir.getChildFile("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), " ", {});
        if (fields.size() > 2 && fields[0] == "Z" && fields[1] == self)
            ++n;
    }
    return n;
}

// PATH set to one folder for a while; the folder can hold a stand-in opener.
struct OnlyPath
{
    // The initialiser runs before the body, so the old value is kept before it is overwritten.
    explicit OnlyPath(const juce::File& dir) : saved(juce::SystemStats::getEnvironmentVariable("PATH", {}))
    {
        setenv("PATH", dir.getFullPathName().toRawUTF8(), 1);
    }
    // PATH belongs to the whole process, so these objects must nest: the inner one puts back the
    // outer one's folder, the outer one the original value.
    ~OnlyPath() { setenv("PATH", saved.toRawUTF8(), 1); }
    juce::String saved;
};
}

// Without an opener nothing is started and the caller hears so at once; an opener that
// ends, well or badly, is reaped, and one that found no browser is reported.
TEST(LinkLauncher, ReapsTheOpenerAndReportsWhenNoBrowserOpened)
{
    const auto dir = pwtest::scratchDir("link-launcher");
    // A script left by an earlier run would be found as the opener, and the checks for "no opener"
    // would fail.
    dir.deleteRecursively();
    ASSERT_TRUE(dir.createDirectory());
    const OnlyPath path(dir);
    const juce::String url("https://www.velmora.com/help");

    // Declared outside the loop below because the callbacks hold a reference to it; each case sets
    // it back to false.
    bool failed = false;
    EXPECT_EQ(LinkLauncher::findOpener(), juce::File());
    EXPECT_FALSE(LinkLauncher::openWebLink(url, [&] { failed = true; })) << "no xdg-open on the PATH";
    pwtest::runLoopFor(200);
    EXPECT_EQ(defunctChildren(), 0);

    // A click in a window: the user is told over it, with the address.
    {
        juce::Component window;
        window.setSize(800, 600);
        EXPECT_FALSE(LinkLauncher::openOrTell(window, url));
        // Stops the test if no dialog is open, since front() on an empty container is undefined.
        ASSERT_EQ(openOverlayDialogs.size(), 1u);
        EXPECT_EQ(openOverlayDialogs.front()->getTitleLabel().getText(), "No Browser");
        EXPECT_TRUE(openOverlayDialogs.front()->getMessageLabel().getText().contains(url));
        // The dialog was raised over the window, so it is dismissed while that still exists.
        openOverlayDialogs.front()->dismiss();
        pwtest::runLoopFor(50);
    }

    struct Case { const char* name; const char* script; bool reported; };
    // Both scripts name /bin/sh by its full path and use only the built-in exit, so they run
    // although PATH holds just their own folder.
    for (const auto& c : { Case { "fails", "#!/bin/sh\nexit 3\n", true }, Case { "opens", "#!/bin/sh\nexit 0\n", false } })
    {
        SCOPED_TRACE(c.script);
        const auto caseDir = dir.getChildFile(c.name);
        ASSERT_TRUE(caseDir.createDirectory());
        const OnlyPath casePath(caseDir);
        const auto opener = caseDir.getChildFile("xdg-open");
        {
            // The inner scope closes the stream first: the text must be on disk, and Linux refuses
            // to run a file that is still open for writing.
            juce::FileOutputStream out(opener);
            ASSERT_TRUE(out.openedOk());
            out.writeText(c.script, false, false, nullptr);
        }
        ASSERT_TRUE(opener.setExecutePermission(true));
        EXPECT_EQ(LinkLauncher::findOpener(), opener);

        failed = false;
        bool ended = false;
        ASSERT_TRUE(LinkLauncher::openWebLink(url, [&] { failed = true; }));
        // The opener has ended and was waited for: no defunct child is left behind.
        EXPECT_TRUE(pwtest::runLoopUntil([&] {
            ended = defunctChildren() == 0 && (failed || !c.reported);
            return ended;
        }, 20000));
        // A callback that must not come cannot be waited for, so a wrong one gets this time to
        // arrive before the flag is compared.
        pwtest::runLoopFor(200);
        EXPECT_EQ(defunctChildren(), 0);
        EXPECT_EQ(failed, c.reported);
    }
}
