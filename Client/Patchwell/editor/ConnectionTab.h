#pragma once
// The CONNECTION tab: account log-in (e-mail and a masked password), the server
// choice, routing, buffer and streaming format, Connect/Disconnect, the status line,
// account creation, "Reset Stream" and the two buffer-fill graphs with the round
// trip below them. It keeps no connection state of its own: it shows what the
// Session reports (polled by refresh() every 250 ms and, while connected, by its own
// 150 ms timer, five of the frames SharedTick shares) and hands what the user changes
// to the settings or the Session.
#include "BufferGraph.h"
#include "CreateAccountDialog.h"
#include "MyLookAndFeel.h"
#include "SharedTick.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class Session;

// The toggle button of the server choice: a radio mark and the entry's name.
class RadioButton : public juce::ToggleButton
{
public:
    using juce::ToggleButton::ToggleButton;
    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

class ConnectionTab : public juce::Component,
                      public juce::Label::Listener,
                      public juce::ActionListener,
                      public juce::Button::Listener,
                      public juce::ComboBox::Listener
{
public:
    static constexpr int graphPeriodMs = 150;
    static constexpr juce::uint32 errorColour = MyLookAndFeel::errorTextColour;
    static constexpr juce::uint32 neutralColour = 0x80FFFFFF;
    static constexpr juce::uint32 goodColour = 0xFF90EE90;

    explicit ConnectionTab(Session& session);
    ~ConnectionTab() override;

    // The 250 ms refresh (message thread), connected or not.
    void refresh();
    // Enables the lossless formats the host rate allows and selects the best one.
    void updateFormatItems();

    // The password as clear text from a stored setting: Base64 decoded up to the
    // first character outside the alphabet, then read as UTF-8 (or UTF-16 with a
    // byte-order mark).
    static juce::String decodeStoredPassword(const juce::String& base64);
    // The stored form of a password: the Base64 text of its UTF-8 bytes.
    static juce::String encodePassword(const juce::String& password);
    // "*" once per character (code point).
    static juce::String maskFor(const juce::String& password);
    // The status line colour of a status text.
    static juce::Colour statusColourFor(const juce::String& text);

    // Component
    void resized() override;
    void paint(juce::Graphics&) override;

    // Listeners
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void labelTextChanged(juce::Label*) override;
    void editorShown(juce::Label*, juce::TextEditor&) override;
    void editorHidden(juce::Label*, juce::TextEditor&) override;
    void actionListenerCallback(const juce::String& message) override;
    // The graphs' and the round trip's 150 ms step, while connected.
    void timerCallback();
    void startTimer() { graphTick.start(); }
    void stopTimer() { graphTick.stop(); }
    bool isTimerRunning() const noexcept { return graphTick.isRunning(); }

    // Children, for the editor's tests and its tour.
    juce::Label& getEmailField() noexcept { return emailField; }
    juce::Label& getPasswordField() noexcept { return passwordField; }
    juce::ComboBox& getRoutingBox() noexcept { return routingBox; }
    juce::ComboBox& getBufferBox() noexcept { return bufferBox; }
    juce::ComboBox& getFormatBox() noexcept { return formatBox; }
    juce::TextButton& getConnectButton() noexcept { return connectButton; }
    juce::TextButton& getCreateAccountButton() noexcept { return createAccountButton; }
    juce::TextButton& getResetButton() noexcept { return resetButton; }
    juce::Label& getStatusLine() noexcept { return statusLine; }
    juce::Label& getRoundTripLine() noexcept { return roundTripLine; }
    juce::Label& getRackLabel() noexcept { return rackLabel; }
    BufferGraph& getUplinkGraph() noexcept { return uplinkGraph; }
    BufferGraph& getDownlinkGraph() noexcept { return downlinkGraph; }
    CreateAccountDialog& getAccountDialog() noexcept { return accountDialog; }
    int getNumServerButtons() const noexcept { return (int) serverButtons.size(); }
    RadioButton* getServerButton(int i) const noexcept;
    int getPasswordLength() const noexcept { return passwordLength; }

private:
    juce::StringArray serverNames() const;
    void buildServerButtons();
    void followServerList();
    void updateBufferItems();
    void setConnectedLook(bool connected);

    Session& session;
    juce::String password;
    int passwordLength = 0;
    bool passwordTyped = false;

    juce::Label emailField, emailCaption { {}, "Email: " };
    juce::Label passwordField, passwordCaption { {}, "Password: " };
    juce::ComboBox routingBox, bufferBox, formatBox;
    juce::Label routingCaption { {}, "Routing:" }, bufferCaption { {}, "Buffer:" }, formatCaption { {}, "Format:" };
    juce::Label rackLabel { {}, "Rack: " };
    std::vector<std::unique_ptr<RadioButton>> serverButtons;
    juce::TextButton connectButton { "Connect" };
    juce::TextButton createAccountButton { "Create Account..." };
    juce::Label statusLine;
    CreateAccountDialog accountDialog;
    BufferGraph uplinkGraph, downlinkGraph;
    juce::TextButton resetButton { "Reset Stream" };
    juce::Label roundTripLine;
    float lastBlockMs = 0.0f;
    SharedTick graphTick { graphPeriodMs, [this] { timerCallback(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ConnectionTab)
};
