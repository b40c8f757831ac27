#pragma once
// The PREFERENCES tab: the user's options on the left ("Settings") and the account's
// subscriptions and time bank from the last log-in on the right ("Account").
// Every option is a UserSettings value, read once when the tab is built and written
// whenever the user changes its control. A custom server address and port are
// checked before they are stored: a host name or IP address, and a port 1 to 65535;
// a rejected entry is shown in red and the stored value is kept.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class Session;

class PreferencesTab : public juce::Component,
                       public juce::Button::Listener,
                       public juce::Label::Listener,
                       public juce::ListBoxModel,
                       public juce::ComboBox::Listener
{
public:
    struct TimeBankRow
    {
        juce::String name, time;
    };

    explicit PreferencesTab(Session& session);
    ~PreferencesTab() override;

    // Rebuilds the account text and the time-bank rows from the Session.
    void refreshAccountInfo();

    // The account panel's texts, on their own.
    struct SubscriptionLine
    {
        juce::String name, level;
        int devices = 0;
    };
    static juce::String subscriptionsText(const std::vector<SubscriptionLine>& subscriptions);
    // Seconds of a time-bank entry as shown: "75.5 min", or "Unlimited" from 500000 on.
    static juce::String timeBankTime(int seconds);

    // A host name, an IPv4 address or an IPv6 address, without blanks or other
    // characters; the empty text (no custom address) is accepted too.
    static bool isValidServerAddress(const juce::String& text);
    // Decimal digits only, 1 to 65535; the empty text is accepted too.
    static bool isValidServerPort(const juce::String& text);

    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    void buttonClicked(juce::Button*) override;
    void labelTextChanged(juce::Label*) override;
    void comboBoxChanged(juce::ComboBox*) override;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;

    // Children, for tests.
    juce::ToggleButton& getToggle(const juce::String& settingKey);
    juce::ComboBox& getUiSizeBox() noexcept { return uiSizeBox; }
    juce::ComboBox& getIdleBox() noexcept { return idleBox; }
    juce::Label& getAddressField() noexcept { return addressField; }
    juce::Label& getPortField() noexcept { return portField; }
    juce::Label& getLogFileLine() noexcept { return logFileLine; }
    juce::TextEditor& getAccountText() noexcept { return accountText; }
    juce::ListBox& getTimeBankList() noexcept { return timeBankList; }
    const std::vector<TimeBankRow>& getTimeBankRows() const noexcept { return rows; }

private:
    struct Option
    {
        juce::String key;
        std::unique_ptr<juce::ToggleButton> button;
    };

    void enableServerFields();
    void chooseLogFile();
    void storeServerField(juce::Label& field, const juce::String& key, bool valid);

    Session& session;
    juce::TextEditor accountText;
    std::vector<Option> options;
    juce::ComboBox uiSizeBox, idleBox;
    juce::Label uiSizeCaption { {}, "UI size: " };
    juce::Label addressField, addressCaption { {}, "Address: " };
    juce::Label portField, portCaption { {}, "Port: " };
    juce::Label logFileLine, logFileCaption { {}, "File: " };
    juce::TextButton chooseButton { "..." };
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::vector<TimeBankRow> rows;
    juce::ListBox timeBankList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PreferencesTab)
};
