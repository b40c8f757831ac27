#pragma once
// The texts and rules of the editor's first-run survey and of its update notice; the
// editor shows them as OverlayDialogs (MainEditor::showReferralSurvey,
// MainEditor::showUpdateDialog).
#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

class Session;
struct UpdateInfo;

// One row of the referral survey: the key stored, the label offered and, for some
// rows, a follow-up question with its options (key, label).
struct ReferralSource
{
    juce::String key, label, question;
    std::vector<std::pair<juce::String, juce::String>> followUps;
};

// The survey's ten rows in the order offered; built once and kept.
const std::vector<ReferralSource>& referralSources();

// Stores an answer: "referralSource" = key, "referralSourceSent" = "no",
// "showReferralSurvey" = "no" (each store saves user.xml and broadcasts).
void storeReferralSource(Session& session, const juce::String& key);

namespace UpdateNotice
{
// The product's downloads page, opened when no newer version is known or when the
// version file's address is not one the editor opens.
inline constexpr const char* downloadsPage = "https://www.velmora.example/downloads/";

// True for an https address on the web shop's own host (serviceBaseUrl: the shop's
// base URL); such an address from the version file is opened as it is.
bool isServiceDownload(const juce::String& url, const juce::String& serviceBaseUrl);

struct Content
{
    juce::String title, message;
    juce::StringArray buttons;  // "Download", ["Skip This Version"], "Close" or "Later"
    juce::String downloadPage;  // what "Download" opens
    bool skipOffered = false;
    bool newer = false;         // the UpdateInfo describes a newer version
};

// The update dialog for an UpdateInfo: "Update Required" when required, else
// "Update Available".
Content make(const UpdateInfo& info, bool required, const juce::String& serviceBaseUrl);
}
