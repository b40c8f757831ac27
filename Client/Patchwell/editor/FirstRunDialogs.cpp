#include "FirstRunDialogs.h"

#include "PathConstants.h"
#include "Session.h"

const std::vector<ReferralSource>& referralSources()
{
    static const std::vector<ReferralSource> rows {
        { "search", "Google / web search", {}, {} },
        { "youtube", "YouTube", "Where on YouTube?",
          { { "youtube_ad", "An Velmora ad" },
            { "youtube_ours", "The Velmora channel" },
            { "youtube_creator", "Someone else's video" } } },
        { "reddit", "Reddit", {}, {} },
        { "gearspace", "Gearspace", {}, {} },
        { "magazine", "Magazine (print or online)", "Which magazine?",
          { { "magazine_sos", "Sound On Sound" },
            { "magazine_tapeop", "Tape Op" },
            { "magazine_other", "Other magazine" } } },
        { "course", "Online course or video series", "Which course or series?",
          { { "course_mwtm", "Mix with the Masters" },
            { "course_plap", "Produce Like a Pro" },
            { "course_other", "Other course or series" } } },
        { "meta", "Facebook / Instagram", {}, {} },
        { "word_of_mouth", "Friend or colleague", {}, {} },
        { "manufacturer", "Gear maker (Ardent Audio, Northline)", {}, {} },
        { "other", "Other", {}, {} },
    };
    return rows;
}

void storeReferralSource(Session& session, const juce::String& key)
{
    auto& settings = session.getUserSettings();
    settings.setValue("referralSource", key);
    settings.setValue("referralSourceSent", "no");
    settings.setValue("showReferralSurvey", "no");
}

//==============================================================================
bool UpdateNotice::isServiceDownload(const juce::String& url, const juce::String& serviceBaseUrl)
{
    if (!url.startsWith("https://") || serviceBaseUrl.isEmpty())
        return false;
    const auto host = juce::URL(url).getDomain();
    return host.isNotEmpty() && host.equalsIgnoreCase(juce::URL(serviceBaseUrl).getDomain());
}

UpdateNotice::Content UpdateNotice::make(const UpdateInfo& info, bool required, const juce::String& serviceBaseUrl)
{
    Content c;
    c.newer = info.isNewerThan(packedVersion);
    c.downloadPage = c.newer && isServiceDownload(info.downloadUrl, serviceBaseUrl) ? info.downloadUrl
                                                                                    : juce::String(downloadsPage);
    const juce::String running(versionText);

    c.title = required ? "Update Required" : "Update Available";
    if (required)
        c.message = "This version of Velmora (" + running
                    + ") is no longer supported by the server. Please install the latest version to connect.";
    else
        c.message = "Velmora " + info.version + " is available. You have " + running + ".";

    if (c.newer && !info.notes.isEmpty())
    {
        c.message << "\n\nWhat's new:";
        for (const auto& line : info.notes)
            c.message << "\n" << juce::String::charToString((juce::juce_wchar) 0x2022) << " " << line;
    }
    c.message << "\n\nDownload saves the installer through your browser. Quit your DAW before you run it.";

    c.skipOffered = !required && !info.critical;
    c.buttons.add("Download");
    if (c.skipOffered)
        c.buttons.add("Skip This Version");
    c.buttons.add(required ? "Close" : "Later");
    return c;
}
