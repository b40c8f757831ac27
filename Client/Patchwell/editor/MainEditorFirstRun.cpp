// MainEditor: the first-run survey, the guided tour's start and the update notice.
#include "MainEditor.h"

#include "FirstRunDialogs.h"
#include "Session.h"
#include "WebShopConfig.h"

// While the survey is due the tour waits: the survey's handlers call showTourIfWanted after an
// answer or a skip, so the tour does not appear along with the question.
void MainEditor::startSurveyOrTour()
{
    if (session.getUserSettings().getValue("showReferralSurvey") == "yes")
    {
        // The survey opens from a later turn of the message loop, after the caller has returned.
        // The editor can be deleted in between, and the SafePointer then yields null instead of a
        // dangling pointer.
        juce::Component::SafePointer<MainEditor> safe(this);
        juce::MessageManager::callAsync([safe] {
            if (auto* editor = safe.getComponent())
                editor->showReferralSurvey();
        });
        return;
    }
    showTourIfWanted();
}

void MainEditor::showTourIfWanted()
{
    tour.setVisible(session.getUserSettings().getValue("showWizard") == "yes");
}

void MainEditor::showReferralSurvey()
{
    const auto& rows = referralSources();
    juce::StringArray labels;
    for (const auto& row : rows)
        labels.add(row.label);

    juce::Component::SafePointer<MainEditor> safe(this);
    OverlayDialog::showChoice(session.getEditorComponent(), "Welcome to Velmora!", "Where did you first hear about us?",
                              labels, "Next", "Skip", [safe](int answer) {
                                  auto* editor = safe.getComponent();
                                  if (editor == nullptr || answer == -2)
                                      return; // dismissed: asked again by the next editor
                                  // The answer is an index into this table, so the labels must be
                                  // added in table order or the wrong key is stored. Negative
                                  // answers other than -2 count as skipped.
                                  const auto& table = referralSources();
                                  if (answer >= 0 && answer < (int) table.size())
                                  {
                                      if (!table[(size_t) answer].followUps.empty())
                                      {
                                          // Nothing is stored and no tour starts here, because the
                                          // follow-up's own handler does both.
                                          editor->showReferralFollowUp(answer);
                                          return;
                                      }
                                      storeReferralSource(editor->session, table[(size_t) answer].key);
                                  }
                                  else
                                      storeReferralSource(editor->session, "skipped");
                                  editor->showTourIfWanted();
                              });
}

void MainEditor::showReferralFollowUp(int rowIndex)
{
    const auto& row = referralSources().at((size_t) rowIndex);
    juce::StringArray labels;
    for (const auto& option : row.followUps)
        labels.add(option.second);

    juce::Component::SafePointer<MainEditor> safe(this);
    // The editor may be gone when the dialog is dismissed, yet the chosen row must still be
    // stored. The handler therefore keeps the session's address together with a weak token, and
    // uses the address only while the token can be locked.
    Session* heldSession = &session;
    std::weak_ptr<int> sessionAlive = session.aliveToken;
    OverlayDialog::showChoice(session.getEditorComponent(), "Welcome to Velmora!", row.question, labels, "Submit", "Skip",
                              [safe, heldSession, sessionAlive, rowIndex](int answer) {
                                  const auto& r = referralSources()[(size_t) rowIndex];
                                  // With three follow-ups, answers 0 to 2 pick an option's key; 3
                                  // or a negative answer falls back to the key of the row chosen
                                  // before.
                                  const auto key = answer >= 0 && answer < (int) r.followUps.size()
                                                       ? r.followUps[(size_t) answer].first
                                                       : r.key;
                                  if (answer == -2)
                                  {
                                      // Dismissed (a disconnect, the window closing): the row
                                      // itself was chosen, so it is kept; no tour now.
                                      if (sessionAlive.lock() != nullptr)
                                          storeReferralSource(*heldSession, r.key);
                                      return;
                                  }
                                  if (auto* editor = safe.getComponent())
                                  {
                                      storeReferralSource(editor->session, key);
                                      editor->showTourIfWanted();
                                  }
                              });
}

void MainEditor::showUpdateDialog(bool required)
{
    // One notice at a time: the flag is cleared by the dialog's handler, or at the end of this
    // method when no dialog could be shown.
    if (updateDialogOpen)
        return;

    const auto info = session.getUpdateInfo();
    const auto shop = WebShopConfig::load();
    const auto content = UpdateNotice::make(info, required, shop.config ? shop.config->baseUrl : juce::String());
    // An update is required but the information at hand offers nothing newer, so a fresh check is
    // requested. The dialog below still shows the content made before that check.
    if (required && !content.newer)
        session.checkForUpdates(true);

    updateDialogOpen = true;
    juce::Component::SafePointer<MainEditor> safe(this);
    // Content, version and link opener are captured by value, so the download button works even
    // after the editor is gone. Only the flag and the skipped version need the editor.
    auto* dialog = OverlayDialog::show(
        session.getEditorComponent(), content.title, content.message, content.buttons, {},
        [safe, content, version = info.version, open = linkOpener](int button, int) {
            if (button == 0 && open)
                open(content.downloadPage);
            if (auto* editor = safe.getComponent())
            {
                editor->updateDialogOpen = false;
                if (button == 1 && content.skipOffered)
                    editor->session.getUserSettings().setValue("updateSkipVersion", version);
            }
        },
        460, 0);
    if (dialog == nullptr)
        updateDialogOpen = false; // nothing to show it over
}
