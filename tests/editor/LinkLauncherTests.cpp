#include <gtest/gtest.h>
#include "LinkLauncher.h"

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
            EXPECT_FALSE(LinkLauncher::openWebLink(url)) << c.url;
        }
    }
}

TEST(LinkLauncher, RefusesUnicodeSpacesAndControls)
{
    const juce::juce_wchar bad[] = { 0x00a0, 0x0085, 0x2028, 0x2029, 0x3000, 0x2003, 0x0009 };
    for (auto c : bad)
    {
        const auto url = juce::String("https://www.velmora.com/") + juce::String::charToString(c) + "x";
        EXPECT_FALSE(LinkLauncher::isSafeWebLink(url)) << "U+" << juce::String::toHexString((int) c);
    }
    // Non-ASCII letters in a path are fine.
    EXPECT_TRUE(LinkLauncher::isSafeWebLink(juce::String::fromUTF8("https://www.velmora.com/caf\xc3\xa9")));
}
