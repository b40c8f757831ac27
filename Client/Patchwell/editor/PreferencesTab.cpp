/*
 * Edits the user's settings and lists the account's subscriptions and time bank. The constructor
 * fills the controls from the session's settings and registers the tab as their listener; after
 * that a change arrives in buttonClicked, labelTextChanged or comboBoxChanged, which write it back
 * and update what depends on it. Account data flows the other way: becoming visible triggers
 * refreshAccountInfo, which copies it from the session into the text box and into rows. The list
 * box reads rows through getNumRows and paintListBoxItem, so it has to be told whenever rows
 * changes. The positions in paint and resized are fixed numbers that must agree.
 */
#include "PreferencesTab.h"
#include "EntryField.h"
#include "MyLookAndFeel.h"

#include "PathConstants.h"
#include "QuietTextEditor.h"
#include "Session.h"

#include <algorithm>

namespace
{
const juce::Colour fieldText(juce::Colours::black);
const juce::Colour errorText(MyLookAndFeel::errorTextColour);

// One row of the table from which the constructor builds the toggles: key names the setting and
// text is the caption. The keys with extra controls are compared by name in buttonClicked and
// resized, so a renamed key must change there too.
struct OptionSpec
{
    const char* key;
    const char* text;
};

// In the order they are laid out.
const OptionSpec optionSpecs[] = {
    { "bounceCompleteAudioAlert", " Play system alert when bounce completes" },
    { "watchAudioAlert", " Play system alert when favorites become available" },
    { "detectFTRT", " Warn when the DAW processes audio faster than real time" },
    { "showTooltips", " Show tool tips" },
    { "enableIdleTimeout", " Auto-remove equipment when idle longer than " },
    { "setServerAddr", " Use custom server IP address" },
    { "logToFile", " Enable logging" },
};

// Attaches a caption to its owner, after which JUCE moves the caption along with the owner. That
// is why resized never positions a caption. On the left the text is right-aligned to end next to
// the field; otherwise the caption sits above and is left-aligned.
void styleCaption(juce::Label& caption, juce::Component& owner, bool onLeft = true)
{
    caption.setFont(juce::Font(14.0f));
    caption.setColour(juce::Label::textColourId, juce::Colours::white);
    caption.setJustificationType(onLeft ? juce::Justification::centredRight : juce::Justification::centredLeft);
    caption.attachToComponent(&owner, onLeft);
}

// Checks one dot-separated part of a host name: 1 to 63 letters, digits or hyphens, with no hyphen
// at either end. "my-host" passes, "-host" and the empty part in "a..b" do not.
bool isHostLabel(const juce::String& label)
{
    if (label.isEmpty() || label.length() > 63 || label.startsWithChar('-') || label.endsWithChar('-'))
        return false;
    return label.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-");
}

bool isIPv4(const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens(text, ".", {});
    if (parts.size() != 4)
        return false;
    // Empty parts are kept by addTokens, so "1..2.3" has four parts and fails on the empty one.
    // The length limit comes before getIntValue, which therefore sees at most 999.
    for (const auto& p : parts)
        if (p.isEmpty() || p.length() > 3 || !p.containsOnly("0123456789") || p.getIntValue() > 255)
            return false;
    return true;
}

bool isIPv6(const juce::String& text)
{
    if (!text.containsChar(':') || !text.containsOnly("0123456789abcdefABCDEF:."))
        return false;
    juce::StringArray groups;
    groups.addTokens(text, ":", {});
    // A "::" next to the text's start or end yields two empty groups, so "::1" splits into three
    // groups and even the shortest forms reach the minimum. "1:2" has two groups and is refused.
    if (groups.size() < 3 || groups.size() > 8)
        return false;
    // The double colon stands for a run of zero groups and may occur once, because with two of
    // them the length of each run would be ambiguous. Equal first and last positions prove that
    // there is just one.
    const int doubleColons = text.indexOf("::") >= 0 ? 1 : 0;
    if (text.indexOf("::") != text.lastIndexOf("::") || text.contains(":::"))
        return false;
    int filled = 0;
    for (int i = 0; i < groups.size(); ++i)
    {
        const auto& g = groups[i];
        if (g.isEmpty())
            continue;
        if (g.containsChar('.'))
        {
            if (i != groups.size() - 1 || !isIPv4(g))
                return false;
            filled += 2;
            continue;
        }
        if (g.length() > 4)
            return false;
        ++filled;
    }
    // Without "::" all eight groups must be written out. With it at least one must be left for the
    // zeros, so seven written groups are the most.
    return doubleColons ? filled < 8 : filled == 8;
}
} // namespace

//==============================================================================
bool PreferencesTab::isValidServerAddress(const juce::String& text)
{
    if (text.isEmpty())
        return true;
    if (text.length() > 253)
        return false;
    if (text.containsChar(':'))
        return isIPv6(text);
    if (text.containsOnly("0123456789."))
        return isIPv4(text);
    juce::StringArray labels;
    // One trailing dot, the fully qualified form of a host name, is dropped first; otherwise it
    // would leave an empty last label and fail the check.
    labels.addTokens(text.endsWithChar('.') ? text.dropLastCharacters(1) : text, ".", {});
    if (labels.isEmpty())
        return false;
    for (const auto& l : labels)
        if (!isHostLabel(l))
            return false;
    return true;
}

bool PreferencesTab::isValidServerPort(const juce::String& text)
{
    if (text.isEmpty())
        return true;
    // At most five digits keep getIntValue far from overflow: the largest value it can see is
    // 99999, which the range check then refuses.
    if (text.length() > 5 || !text.containsOnly("0123456789"))
        return false;
    const int port = text.getIntValue();
    return port >= 1 && port <= 65535;
}

juce::String PreferencesTab::subscriptionsText(const std::vector<SubscriptionLine>& subscriptions)
{
    if (subscriptions.empty())
        return "No Subscriptions\n";
    juce::String text;
    for (const auto& s : subscriptions)
    {
        text << "\nSubscription:  " << s.name << "\n";
        // Level and device count are shown together or not at all: a subscription with an empty
        // level gets its name line only.
        if (s.level.isNotEmpty())
            text << "  Level:  " << s.level << "\n" << "  Devices:  " << s.devices << "\n";
    }
    return text;
}

juce::String PreferencesTab::timeBankTime(int seconds)
{
    // Dividing as float keeps the fraction for the one decimal shown: 90 seconds become "1.5 min",
    // where integer division would give 1.
    if (seconds < 500000)
        return juce::String((float) seconds / 60.0f, 1) + " min";
    return "Unlimited";
}

//==============================================================================
PreferencesTab::PreferencesTab(Session& s) : session(s)
{
    auto& settings = session.getUserSettings();

    accountText.setMultiLine(true, false);
    accountText.setReadOnly(true);
    accountText.setCaretVisible(false);
    accountText.setFont(juce::Font(14.0f));
    accountText.setColour(juce::TextEditor::textColourId, juce::Colours::white);
    accountText.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    accountText.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    accountText.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(accountText);
    stopGlobalMouseListening(accountText);

    for (const auto& spec : optionSpecs)
    {
        auto button = std::make_unique<juce::ToggleButton>(spec.text);
        // The state is set without a notification and before the listener is added, so building
        // the tab writes nothing back to the settings.
        button->setToggleState(settings.getValue(spec.key) == "yes", juce::dontSendNotification);
        button->setColour(juce::ToggleButton::textColourId, juce::Colours::white);
        button->addListener(this);
        addAndMakeVisible(*button);
        options.push_back({ spec.key, std::move(button) });
    }

    uiSizeBox.addSectionHeading("Interface Size");
    uiSizeBox.addItem("Small", 1);
    uiSizeBox.addItem("Medium", 2);
    uiSizeBox.addItem("Large", 3);
    uiSizeBox.addListener(this);
    addAndMakeVisible(uiSizeBox);
    styleCaption(uiSizeCaption, uiSizeBox, false);
    addAndMakeVisible(uiSizeCaption);

    idleBox.addSectionHeading("Idle Timeout");
    for (int id = 1; id <= 6; ++id)
    {
        if (id > 1)
            idleBox.addSeparator();
        // Ids 1 to 6 stand for 5 to 30 minutes, and the id is what gets stored: "20 min" is saved
        // as 4. Ids start at 1 because a ComboBox uses 0 for no selection.
        idleBox.addItem(juce::String(5 * id) + " min", id);
    }
    idleBox.addListener(this);
    addAndMakeVisible(idleBox);

    styleEntryField(addressField);
    addressField.setText(settings.getValue("serverAddr"), juce::dontSendNotification);
    addressField.addListener(this);
    addAndMakeVisible(addressField);
    styleCaption(addressCaption, addressField);
    addAndMakeVisible(addressCaption);

    styleEntryField(portField);
    portField.setText(settings.getValue("serverPort"), juce::dontSendNotification);
    portField.addListener(this);
    addAndMakeVisible(portField);
    styleCaption(portCaption, portField);
    addAndMakeVisible(portCaption);

    styleEntryField(logFileLine, false);
    logFileLine.setText(settings.getValue("logFileName"), juce::dontSendNotification);
    addAndMakeVisible(logFileLine);
    styleCaption(logFileCaption, logFileLine);
    addAndMakeVisible(logFileCaption);
    chooseButton.addListener(this);
    addAndMakeVisible(chooseButton);

    enableServerFields();
    const bool logging = settings.getValue("logToFile") == "yes";
    logFileLine.setEnabled(logging);

    // These selections do notify, later from the message loop. comboBoxChanged then stores the id
    // just read, or returns early when the setting matched no item.
    idleBox.setSelectedId(settings.getIntValue("userTimeout"), juce::sendNotificationAsync);
    uiSizeBox.setSelectedId(settings.getIntValue("uiSize"), juce::sendNotificationAsync);

    timeBankList.setModel(this);
    timeBankList.setRowHeight(18);
    timeBankList.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    timeBankList.setColour(juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(timeBankList);
}

PreferencesTab::~PreferencesTab()
{
    // The list's model and the controls' listener are this object, so the links are cut before the
    // members are destroyed and none of them can call back into a half-destroyed tab.
    timeBankList.setModel(nullptr);
    for (auto& o : options)
        o.button->removeListener(this);
    chooseButton.removeListener(this);
    addressField.removeListener(this);
    portField.removeListener(this);
    uiSizeBox.removeListener(this);
    idleBox.removeListener(this);
}

juce::ToggleButton& PreferencesTab::getToggle(const juce::String& key)
{
    for (auto& o : options)
        if (o.key == key)
            return *o.button;
    // An unknown key stops a debug build here. In a release build the first toggle is returned,
    // because the reference result has to refer to something.
    jassertfalse;
    return *options.front().button;
}

// Reads the stored setting, not the toggle, so buttonClicked has to write the value before calling
// this. The constructor calls it once for the initial state.
void PreferencesTab::enableServerFields()
{
    const bool on = session.getUserSettings().getValue("setServerAddr") == "yes";
    for (auto* c : { (juce::Component*) &addressField, (juce::Component*) &addressCaption,
                     (juce::Component*) &portField, (juce::Component*) &portCaption })
        c->setEnabled(on);
}

//==============================================================================
void PreferencesTab::buttonClicked(juce::Button* b)
{
    if (b == &chooseButton)
    {
        chooseLogFile();
        return;
    }
    auto& settings = session.getUserSettings();
    for (auto& o : options)
    {
        if (o.button.get() != b)
            continue;
        settings.setValue(o.key, b->getToggleState() ? "yes" : "no");
        if (o.key == "setServerAddr")
        {
            enableServerFields();
        }
        else if (o.key == "logToFile")
        {
            logFileLine.setEnabled(b->getToggleState());
            // Runs after the new value has been stored. chooseLogFile keeps the same order:
            // setting first, then applyLogSettings.
            session.applyLogSettings();
        }
        else if (o.key == "enableIdleTimeout")
        {
            if (auto* p = getParentComponent())
                p->repaint();
        }
        return;
    }
}

void PreferencesTab::comboBoxChanged(juce::ComboBox* box)
{
    const int id = box->getSelectedId();
    if (id == 0)
        return;
    if (box == &idleBox)
        session.getUserSettings().setValue("userTimeout", id);
    else if (box == &uiSizeBox)
        session.getUserSettings().setValue("uiSize", id);
}

// A rejected entry stays in the field in the error colour so that the user can correct it; the
// next valid entry restores the normal colour and is stored. Callers check the trimmed text, and
// the same trimmed text is what gets saved.
void PreferencesTab::storeServerField(juce::Label& field, const juce::String& key, bool valid)
{
    field.setColour(juce::Label::textColourId, valid ? fieldText : errorText);
    if (valid)
        session.getUserSettings().setValue(key, field.getText().trim());
}

void PreferencesTab::labelTextChanged(juce::Label* label)
{
    if (label == &addressField)
        storeServerField(addressField, "serverAddr", isValidServerAddress(addressField.getText().trim()));
    else if (label == &portField)
        storeServerField(portField, "serverPort", isValidServerPort(portField.getText().trim()));
}

void PreferencesTab::chooseLogFile()
{
    // The chooser is a member because launchAsync returns at once and the FileChooser has to
    // outlive the open dialog; a local one would be destroyed here.
    fileChooser = std::make_unique<juce::FileChooser>("Select File", defaultLogFile());
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
    juce::Component::SafePointer<PreferencesTab> safe(this);
    fileChooser->launchAsync(flags, [safe](const juce::FileChooser& chooser) {
        if (safe == nullptr)
            return;
        const auto file = chooser.getResult();
        if (file == juce::File())
            return; // cancelled
        safe->session.getUserSettings().setValue("logFileName", file.getFullPathName());
        safe->logFileLine.setText(file.getFullPathName(), juce::dontSendNotification);
        safe->session.applyLogSettings();
    });
}

//==============================================================================
void PreferencesTab::visibilityChanged()
{
    // Also called when the tab is hidden, hence the check. Each showing rereads the account, so
    // changes since the last visit appear then.
    if (isVisible())
        refreshAccountInfo();
}

void PreferencesTab::refreshAccountInfo()
{
    const auto account = session.getAccount();

    std::vector<SubscriptionLine> lines;
    for (const auto& s : account.subscriptions)
        lines.push_back({ s.name, s.level, s.numDevices });

    rows.clear();
    if (!account.timeBank.empty())
    {
        const auto chains = session.getChainMap();
        for (const auto& entry : account.timeBank)
        {
            // Fallback for a product that no chain in the map describes; product 12 would be
            // listed as "Product 12".
            juce::String name = "Product " + juce::String(entry.productId);
            for (const auto& [id, chain] : chains)
            {
                if (chain != nullptr && chain->id == entry.productId)
                {
                    name = chain->name;
                    break;
                }
            }
            // These two ids have fixed names, which win over whatever the chain map supplied.
            if (entry.productId == 14195)
                name = "Lowmark Chain";
            else if (entry.productId == 44907)
                name = "Fernhall Chain";
            rows.push_back({ name, timeBankTime(entry.time) });
        }
        std::sort(rows.begin(), rows.end(),
                  [](const TimeBankRow& a, const TimeBankRow& b) { return a.name.compare(b.name) < 0; });
    }

    accountText.setText(subscriptionsText(lines), false);
    // The list box keeps its own idea of the row count, so it must be told after rows has been
    // refilled. The repaint that follows is needed for the "Time Bank:" caption, which paint draws
    // only when rows is not empty.
    timeBankList.updateContent();
    repaint();
}

int PreferencesTab::getNumRows()
{
    return (int) rows.size();
}

void PreferencesTab::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool)
{
    // JUCE may ask a ListBoxModel to paint a row past the end after the data has shrunk, so the
    // index is checked before it is used.
    if (row < 0 || row >= (int) rows.size())
        return;
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(14.0f));
    g.drawText(rows[(size_t) row].name, 6, 0, width - 16, height, juce::Justification::centredLeft, true);
    g.drawText(rows[(size_t) row].time, 0, 0, width - 10, height, juce::Justification::centredRight, true);
}

//==============================================================================
void PreferencesTab::paint(juce::Graphics& g)
{
    const juce::Rectangle<int> panels[] = { { 80, 50, 520, 690 }, { 700, 50, 450, 600 } };
    for (const auto& p : panels)
    {
        g.setColour(juce::Colour(0x66000000));
        g.fillRect(p);
        g.setColour(juce::Colour(0x33FFFFFF));
        g.drawRect(p, 1);
    }
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(17.0f));
    g.drawText("Settings", 80, 65, 520, 30, juce::Justification::centredTop);
    g.drawText("Account", 700, 65, 450, 30, juce::Justification::centredTop);
    if (!rows.empty())
    {
        g.setFont(juce::Font(14.0f));
        const auto list = timeBankList.getBounds();
        g.drawText("Time Bank:", list.getX(), list.getY() - 22, list.getWidth(), 22,
                   juce::Justification::centredLeft);
    }
}

void PreferencesTab::resized()
{
    accountText.setBounds(750, 110, 380, 120);
    timeBankList.setBounds(750, 260, 380, 370);

    // The left margin shrinks with the window: at width 1280 it is 135, at 600 it is 100, and at
    // 500 or less it is 0. fit then limits a control to the space right of that margin.
    const int x = juce::jmin(juce::jmax(getWidth() - 500, 0), 135);
    const int y = juce::jmin(getHeight(), 135);
    const int w = juce::jmax(0, getWidth() - x);
    auto fit = [&](int width) { return juce::jmin(width, w); };

    uiSizeBox.setBounds(x, y, fit(120), 30);
    int rowY = y + 70;
    for (auto& o : options)
    {
        auto& b = *o.button;
        if (o.key == "enableIdleTimeout")
        {
            b.setBounds(x, rowY, fit(310), 30);
            idleBox.setBounds(b.getRight() + 4, rowY + 2, 90, 30);
        }
        else if (o.key == "setServerAddr")
        {
            b.setBounds(x, rowY, fit(300), 30);
            addressField.setBounds(x + 90, rowY + 40, 120, 20);
            portField.setBounds(x + 90, rowY + 70, 120, 20);
            // The two fields take extra height, so the row position moves on to the port field.
            // With the server toggle at 405, address and port lie at 445 and 475 and the next
            // option starts at 515.
            rowY = portField.getY();
        }
        else if (o.key == "logToFile")
        {
            b.setBounds(x, rowY, fit(300), 20);
            logFileLine.setBounds(x + 90, rowY + 35, 245, 25);
            chooseButton.setBounds(logFileLine.getRight() + 10, logFileLine.getY(), 25, 25);
        }
        else
        {
            b.setBounds(x, rowY, fit(370), 30);
        }
        rowY += 40;
    }
}
