#pragma once
// The account creation panel of the CONNECTION tab: an e-mail field, "Create" and
// "Close". The request runs as a job on the Session's pool; its progress and result
// come back as the Session's account message, which the tab copies into the
// message line. Create stays disabled while this panel's job runs, and a job that
// could not reach the web shop ends with an error text instead of leaving
// "Creating account..." standing.
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

class Session;

class CreateAccountDialog : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr const char* creatingText = "Creating account...";
    static constexpr const char* unreachableText = "Error - cannot reach the website.  Try again later.";

    std::function<void()> onClose;

    explicit CreateAccountDialog(Session& session);
    ~CreateAccountDialog() override;

    // The tab's refresh: the message line follows the account message, coloured
    // red for errors and green otherwise; Create follows the job state.
    void showAccountMessage(const juce::String& message);
    void updateCreateButton();
    bool isJobRunning() const noexcept { return jobRunning->load(); }

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

    juce::Label& getEmailField() noexcept { return emailField; }
    juce::Label& getMessageLine() noexcept { return messageLine; }
    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    juce::Label& getInstructionLabel() noexcept { return instructionLabel; }
    juce::TextButton& getCreateButton() noexcept { return createButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }

private:
    Session& session;
    juce::Label titleLabel, instructionLabel, emailField, emailCaption, messageLine;
    juce::TextButton createButton { "Create" }, closeButton { "Close" };
    juce::DropShadower shadower;
    std::shared_ptr<std::atomic<bool>> jobRunning = std::make_shared<std::atomic<bool>>(false);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CreateAccountDialog)
};
