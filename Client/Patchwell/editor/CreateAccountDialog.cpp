#include "CreateAccountDialog.h"
#include "EntryField.h"
#include "MyLookAndFeel.h"

#include "EditorImages.h"
#include "Session.h"

namespace
{
const juce::Colour titleColour(0xFFFDC714);
const juce::Colour softWhite(0xD9FFFFFF);

} // namespace

CreateAccountDialog::CreateAccountDialog(Session& s)
    : session(s), shadower(juce::DropShadow(juce::Colours::black, 16, { 0, 10 }))
{
    titleLabel.setText("Create Account", juce::dontSendNotification);
    titleLabel.setFont(juce::Font(16.0f));
    titleLabel.setColour(juce::Label::textColourId, titleColour);
    titleLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(titleLabel);

    instructionLabel.setText("Enter your email address below to create your account.  You will receive an email "
                             "that allows you to set your password.",
                             juce::dontSendNotification);
    instructionLabel.setFont(juce::Font(14.0f));
    instructionLabel.setColour(juce::Label::textColourId, softWhite);
    instructionLabel.setJustificationType(juce::Justification::centred);
    instructionLabel.setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(instructionLabel);

    styleEntryField(emailField);
    addAndMakeVisible(emailField);

    emailCaption.setText("Email: ", juce::dontSendNotification);
    emailCaption.setFont(juce::Font(14.0f));
    emailCaption.setColour(juce::Label::textColourId, softWhite);
    emailCaption.setJustificationType(juce::Justification::centredRight);
    emailCaption.attachToComponent(&emailField, true);
    addAndMakeVisible(emailCaption);

    messageLine.setFont(juce::Font(14.0f));
    messageLine.setColour(juce::Label::textColourId, juce::Colours::white);
    messageLine.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(messageLine);

    createButton.addListener(this);
    closeButton.addListener(this);
    addAndMakeVisible(createButton);
    addAndMakeVisible(closeButton);

    shadower.setOwner(this);
}

CreateAccountDialog::~CreateAccountDialog()
{
    createButton.removeListener(this);
    closeButton.removeListener(this);
}

void CreateAccountDialog::showAccountMessage(const juce::String& message)
{
    if (message == messageLine.getText())
        return;
    messageLine.setText(message, juce::dontSendNotification);
    messageLine.setColour(juce::Label::textColourId,
                          juce::Colour(message.contains("Error") ? MyLookAndFeel::errorTextColour : 0xFF90EE90));
}

void CreateAccountDialog::updateCreateButton()
{
    createButton.setEnabled(!jobRunning->load());
}

void CreateAccountDialog::buttonClicked(juce::Button* b)
{
    if (b == &createButton)
    {
        const auto typed = emailField.getText();
        if (!typed.containsChar('@'))
        {
            session.setAccountMessage("Error - invalid email");
            return;
        }
        if (jobRunning->exchange(true))
            return; // one request at a time
        createButton.setEnabled(false);

        const auto email = typed.toLowerCase().trim();
        auto running = jobRunning;
        auto* s = &session;
        session.getPool().addJob([s, email, running] {
            try
            {
                s->createAccount(email);
                // An unreachable web shop leaves the progress text standing.
                if (s->getAccountMessage() == creatingText)
                    s->setAccountMessage(unreachableText);
            }
            catch (...)
            {
                s->setAccountMessage(unreachableText);
            }
            running->store(false);
        });
    }
    else if (b == &closeButton)
    {
        session.setAccountMessage({});
        emailField.setText({}, juce::dontSendNotification);
        messageLine.setText({}, juce::dontSendNotification);
        if (onClose)
            onClose();
    }
}

void CreateAccountDialog::paint(juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    if (!EditorImages::drawStretched(g, EditorImages::get(EditorImages::dialogPanel), area))
    {
        g.setColour(juce::Colour(0xFF555555));
        g.fillRect(area);
    }
    g.setColour(juce::Colour(0x99FDC714));
    g.drawRect(getLocalBounds(), 1);
}

void CreateAccountDialog::resized()
{
    const int w = getWidth();
    titleLabel.setBounds(16, 12, w - 32, 26);
    instructionLabel.setBounds(juce::Rectangle<int>(w - 40, 50).withCentre({ w / 2, titleLabel.getBottom() + 34 }));
    emailField.setBounds(juce::Rectangle<int>(210, 22).withCentre({ w / 2 - 30, instructionLabel.getBottom() + 30 }));
    createButton.setBounds(emailField.getRight() + 8, emailField.getY() - 2, 90, 26);
    messageLine.setBounds(juce::Rectangle<int>(w, 20).withCentre({ w / 2, emailField.getBottom() + 28 }));
    closeButton.setBounds(juce::Rectangle<int>(90, 26).withCentre({ w / 2, messageLine.getBottom() + 30 }));
}
