/*
 * Lets the user enter the login, choose server, routing, buffer and format, and start or end the
 * connection, while showing the link's state. User input goes through the widget listener
 * callbacks into the user settings or the session. State comes back in two ways: action messages
 * switch the connected look and the timer, while refresh() and timerCallback() read current values
 * from the session. The clear password is held in a member and the label shows a mask of equal
 * length, so code that changes one has to update the other. Server buttons are matched to settings
 * entries by index and are rebuilt when the list of names changes.
 */
#include "ConnectionTab.h"
#include "EntryField.h"

#include "EditorImages.h"
#include "MessageUtils.h"
#include "Session.h"
#include "WizardComp.h"

#include <cmath>

namespace
{
const juce::String routingHelp =
    "The internet routing to use when connecting.  You can connect via the (Standard) public internet, or you can "
    "connect through the Amazon Web Services (AWS) global network. The AWS connection may provide better "
    "performance depending on your location. Note, AWS connection is free to new users, subscribers, or anyone "
    "with a recent paid order.";
const juce::String bufferHelp = "The amount of buffering/delay through the entire system.  Higher buffer sizes "
                                "improve streaming while lower sizes reduce latency.";
const juce::String formatHelp =
    "The audio streaming format.  Set this to the DAW sample rate for best quality.  If connection problems occur, "
    "use lower bit depths or compressed formats.  Lossless rates above the DAW sample rate are not available.  "
    "This does not affect your final bounce.";
const juce::String graphHelp = "One or more overlayed plots of the buffer size at the plugin and the server. Click "
                               "graph to clear the history and underflow.";

void log(const juce::String& text)
{
    juce::Logger::writeToLog(" " + text);
}

// Attaching the caption to the left of its control makes it follow that control, which is why
// resized() never positions the captions.
void styleCaption(juce::Label& caption, juce::Component& owner)
{
    caption.setFont(juce::Font(14.0f));
    caption.setColour(juce::Label::textColourId, juce::Colours::white);
    caption.setJustificationType(juce::Justification::centredRight);
    caption.attachToComponent(&owner, true);
}

// The lossless formats' rates; 0 for the compressed ones.
double losslessRate(int id)
{
    // These ids are the combo box ids given out in the constructor: 1 to 4 are the 24 bit formats
    // and 5 to 8 repeat the same rates at 16 bit. Reordering the format names there means changing
    // this table too.
    switch (id)
    {
        case 1: case 5: return 44100.0;
        case 2: case 6: return 48000.0;
        case 3: case 7: return 88200.0;
        case 4: case 8: return 96000.0;
        default: return 0.0;
    }
}

// Gives the 6-bit value of one Base64 character, or -1 for anything else. The padding sign '='
// also gives -1, which is how decodeStoredPassword() finds the end of the data.
int base64Value(juce::juce_wchar c)
{
    if (c >= 'A' && c <= 'Z') return (int) (c - 'A');
    if (c >= 'a' && c <= 'z') return (int) (c - 'a') + 26;
    if (c >= '0' && c <= '9') return (int) (c - '0') + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
} // namespace

//==============================================================================
void RadioButton::paintButton(juce::Graphics& g, bool, bool)
{
    // The mark grows with the button up to a limit. At a height of 20, c is 15 * 1.1 = 16.5, the
    // mark is 14.5 wide and its top is at 2.75; a taller button only centres the same mark.
    const float h = (float) getHeight();
    const float c = juce::jmin(0.75f * h, 15.0f) * 1.1f;
    const float s = juce::jmax(c - 2.0f, 0.0f);
    const juce::Rectangle<float> mark(5.0f, (h - c) / 2.0f + 1.0f, s, s);

    // When the image cannot be drawn, the mark is drawn as a plain circle instead, with an inner
    // disc for the selected state, so the choice stays visible.
    const auto image = EditorImages::get(getToggleState() ? EditorImages::radioOn : EditorImages::radioOff);
    if (!EditorImages::drawStretched(g, image, mark, isEnabled() ? 1.0f : 0.5f))
    {
        g.setColour(juce::Colours::white.withAlpha(isEnabled() ? 1.0f : 0.5f));
        g.drawEllipse(mark.reduced(1.0f), 1.2f);
        if (getToggleState())
            g.fillEllipse(mark.reduced(s * 0.3f));
    }

    const int textX = juce::roundToInt(c) + 12;
    g.setColour(findColour(juce::ToggleButton::textColourId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    g.setFont(juce::Font(14.0f));
    g.drawFittedText(getButtonText(), textX, 0, juce::jmax(0, getWidth() - textX - 2), getHeight(),
                     juce::Justification::centredLeft, 10);
}

//==============================================================================
ConnectionTab::ConnectionTab(Session& s)
    : session(s), accountDialog(s), uplinkGraph("Uplink", juce::Font(10.0f)),
      downlinkGraph("Downlink", juce::Font(10.0f))
{
    // Registers with both broadcasters, so actionListenerCallback() receives the messages of the
    // session and of the settings alike and has to ignore those it does not know.
    auto& settings = session.getUserSettings();
    session.addActionListener(this);
    settings.addActionListener(this);

    // The controls the guided tour points at.
    emailField.setComponentID(WizardComp::emailTarget);
    passwordField.setComponentID(WizardComp::passwordTarget);
    routingBox.setComponentID(WizardComp::routingTarget);
    bufferBox.setComponentID(WizardComp::bufferTarget);
    formatBox.setComponentID(WizardComp::formatTarget);
    connectButton.setComponentID(WizardComp::connectTarget);
    statusLine.setComponentID(WizardComp::statusLineId);

    styleEntryField(emailField);
    emailField.setText(settings.getValue("email"), juce::dontSendNotification);
    emailField.addListener(this);
    addAndMakeVisible(emailField);
    styleCaption(emailCaption, emailField);
    addAndMakeVisible(emailCaption);

    styleEntryField(passwordField);
    passwordField.addListener(this);
    addAndMakeVisible(passwordField);
    styleCaption(passwordCaption, passwordField);
    addAndMakeVisible(passwordCaption);
    const auto stored = settings.getValue("password");
    if (stored.isNotEmpty())
    {
        // The order matters here. The listener is already attached and the member is filled before
        // setText(), so the synchronous notification runs labelTextChanged(), which replaces the
        // clear text with a mask built from the member. Setting the text first would produce a
        // mask for an empty password.
        password = decodeStoredPassword(stored);
        passwordLength = password.length();
        passwordField.setText(password, juce::sendNotificationSync); // masked by labelTextChanged
    }

    statusLine.setFont(juce::Font(14.0f));
    statusLine.setJustificationType(juce::Justification::centredTop);
    statusLine.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(statusLine);

    rackLabel.setJustificationType(juce::Justification::centredRight);
    rackLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(rackLabel);
    buildServerButtons();

    routingBox.addItem("Standard Routing", 1);
    routingBox.addItem("AWS Routing", 2);
    routingBox.setTooltip(routingHelp);
    routingBox.addListener(this);
    addAndMakeVisible(routingBox);
    styleCaption(routingCaption, routingBox);
    addAndMakeVisible(routingCaption);
    // The asynchronous notification brings the restored id to comboBoxChanged() later, from the
    // message loop, once construction is over. An id that matches no item leaves nothing selected,
    // and comboBoxChanged() ignores that.
    routingBox.setSelectedId(settings.getIntValue("route"), juce::sendNotificationAsync);

    connectButton.setColour(juce::TextButton::textColourOffId, juce::Colour(goodColour));
    connectButton.setColour(juce::TextButton::textColourOnId, juce::Colour(goodColour));
    connectButton.addListener(this);
    connectButton.setExplicitFocusOrder(4);
    addAndMakeVisible(connectButton);

    createAccountButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    createAccountButton.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    createAccountButton.addListener(this);
    addAndMakeVisible(createAccountButton);
    addChildComponent(accountDialog);
    accountDialog.onClose = [this] { accountDialog.setVisible(false); };

    const char* bufferNames[] = { "340ms", "600ms", "1000ms", "1200ms", "1800ms", "2500ms" };
    // Buffer ids start at 2, so id 2 is "340ms" and id 7 is "2500ms". updateBufferItems() relies
    // on the same numbering for its limits.
    for (int id = 2; id <= 7; ++id)
        bufferBox.addItem(bufferNames[id - 2], id);
    bufferBox.setTooltip(bufferHelp);
    bufferBox.setExplicitFocusOrder(1);
    bufferBox.addListener(this);
    addAndMakeVisible(bufferBox);
    styleCaption(bufferCaption, bufferBox);
    addAndMakeVisible(bufferCaption);
    // As with the routing, the notification arrives later; here it makes comboBoxChanged() pass
    // the stored size to session.setDelaySize().
    bufferBox.setSelectedId(settings.getIntValue("delaySize"), juce::sendNotificationAsync);

    const char* formatNames[] = { "Lossless, 44.1kHz, 24bit",   "Lossless, 48kHz, 24bit",
                                  "Lossless, 88.2kHz, 24bit",   "Lossless, 96kHz, 24bit",
                                  "Lossless, 44.1kHz, 16bit",   "Lossless, 48kHz, 16bit",
                                  "Lossless, 88.2kHz, 16bit",   "Lossless, 96kHz, 16bit",
                                  "Compressed, 48kHz, 512kBit", "Compressed, 48kHz, 256kBit",
                                  "Compressed, 48kHz, 128kBit" };
    for (int id = 1; id <= 11; ++id)
        formatBox.addItem(formatNames[id - 1], id);
    formatBox.setTooltip(formatHelp);
    formatBox.addListener(this);
    addAndMakeVisible(formatBox);
    styleCaption(formatCaption, formatBox);
    addAndMakeVisible(formatCaption);
    updateFormatItems();

    resetButton.setTooltip("Reset audio stream to clear streaming issues");
    resetButton.setExplicitFocusOrder(4);
    resetButton.addListener(this);
    addAndMakeVisible(resetButton);

    uplinkGraph.setTooltip(graphHelp);
    downlinkGraph.setTooltip(graphHelp);
    addAndMakeVisible(uplinkGraph);
    addAndMakeVisible(downlinkGraph);

    roundTripLine.setFont(juce::Font(14.0f));
    roundTripLine.setJustificationType(juce::Justification::centredTop);
    roundTripLine.setColour(juce::Label::textColourId, juce::Colour(0x66FFFFFF));
    addAndMakeVisible(roundTripLine);

    // The tab can be built while a connection is already up. No "server connected" message will
    // follow in that case, so the button text and the timer are set here.
    if (session.isConnected())
    {
        connectButton.setButtonText("Disconnect");
        startTimer();
    }
    else
    {
        connectButton.setButtonText("Connect");
    }
}

ConnectionTab::~ConnectionTab()
{
    // The session and its settings are not owned by the tab, so a registration left behind would
    // have them calling a destroyed object.
    stopTimer();
    session.removeActionListener(this);
    session.getUserSettings().removeActionListener(this);
    routingBox.removeListener(this);
    bufferBox.removeListener(this);
    formatBox.removeListener(this);
    emailField.removeListener(this);
    passwordField.removeListener(this);
    connectButton.removeListener(this);
    createAccountButton.removeListener(this);
    resetButton.removeListener(this);
    for (auto& b : serverButtons)
        b->removeListener(this);
}

// Returns null for an index out of range. The pointer stays valid only until buildServerButtons()
// next replaces the buttons.
RadioButton* ConnectionTab::getServerButton(int i) const noexcept
{
    return i >= 0 && i < (int) serverButtons.size() ? serverButtons[(size_t) i].get() : nullptr;
}

//==============================================================================
juce::String ConnectionTab::decodeStoredPassword(const juce::String& base64)
{
    juce::MemoryOutputStream bytes;
    int bits = 0;
    juce::uint32 buffer = 0; // the bits not yet written (never more than 14)
    for (auto p = base64.getCharPointer(); !p.isEmpty(); ++p)
    {
        const int v = base64Value(*p);
        if (v < 0)
            break; // keep what was decoded so far
        buffer = ((buffer << 6) | (juce::uint32) v) & 0x3FFFu;
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            bytes.writeByte((char) ((buffer >> bits) & 0xFF));
        }
    }
    // Reached with no bytes when the text is empty or its first character is not Base64; both
    // count as no password.
    if (bytes.getDataSize() == 0)
        return {};
    // UTF-16 with its byte-order mark as JUCE reads it; anything else as UTF-8 that may
    // be malformed (user.xml is edited by hand).
    const auto* b = static_cast<const juce::uint8*>(bytes.getData());
    if (bytes.getDataSize() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
        return juce::String::createStringFromData(bytes.getData(), (int) bytes.getDataSize());
    return textFromWire(bytes.getData(), bytes.getDataSize());
}

// Encodes the UTF-8 bytes without a byte-order mark. The bytes 0xFF and 0xFE never occur in UTF-8,
// so decodeStoredPassword() cannot take the result for UTF-16. The length has to be counted in
// bytes, because String::length() counts characters and would cut off text with accented letters.
juce::String ConnectionTab::encodePassword(const juce::String& clear)
{
    const auto utf8 = clear.toRawUTF8();
    return juce::Base64::toBase64(utf8, std::strlen(utf8));
}

juce::String ConnectionTab::maskFor(const juce::String& clear)
{
    return juce::String::repeatedString("*", clear.length());
}

juce::Colour ConnectionTab::statusColourFor(const juce::String& text)
{
    // The comparison is exact, and every text not listed here is coloured as an error. A new
    // harmless status therefore has to be added to this list, spelled just as the session reports
    // it.
    if (text == "Not Connected" || text == "Authorizing..." || text == "Connecting to audio server..."
        || text == "Connected")
        return juce::Colour(neutralColour);
    return juce::Colour(errorColour);
}

//==============================================================================
juce::StringArray ConnectionTab::serverNames() const
{
    juce::StringArray names;
    auto& settings = session.getUserSettings();
    // The names are copied while the settings lock is held, so callers can build or compare
    // buttons without keeping it.
    const juce::ScopedLock sl(settings.getLock());
    for (const auto& info : settings.getServerList())
        names.add(info.name);
    return names;
}

void ConnectionTab::buildServerButtons()
{
    const auto names = serverNames();
    const int selected = session.getUserSettings().getIntValue("server");

    // Replaces all buttons, so any pointer to an old one becomes invalid. The new ones have no
    // bounds until resized() runs.
    for (auto& b : serverButtons)
        b->removeListener(this);
    serverButtons.clear();

    // JUCE applies a radio group to siblings with the same non-zero id. A large random id keeps
    // these buttons from sharing a group with other buttons under the same parent.
    const int groupId = juce::Random::getSystemRandom().nextInt({ 1000, 1 << 30 });
    for (int i = 0; i < names.size(); ++i)
    {
        auto button = std::make_unique<RadioButton>(names[i]);
        button->setRadioGroupId(groupId);
        button->setComponentID(WizardComp::rackChoiceTarget);
        button->setColour(juce::ToggleButton::textColourId, juce::Colours::white);
        button->addListener(this);
        // The button is not in serverButtons yet, so a click notification sent from here matches
        // no entry in buttonClicked() and nothing is written back to the settings.
        if (i == selected)
            button->setToggleState(true, juce::sendNotificationSync);
        button->setEnabled(!session.isConnected());
        addAndMakeVisible(*button);
        serverButtons.push_back(std::move(button));
    }
}

void ConnectionTab::followServerList()
{
    // The web shop's list may arrive after the tab was built (the first start shows the
    // built-in entries until then): the buttons follow it, so each button stays the
    // entry whose index it stores.
    const auto names = serverNames();
    // The sizes are compared first, and the loop stops at the first difference, so serverButtons
    // is never indexed past its end.
    bool same = names.size() == (int) serverButtons.size();
    for (int i = 0; same && i < names.size(); ++i)
        same = serverButtons[(size_t) i]->getButtonText() == names[i];
    if (same)
        return;
    // Rebuilding only on a real change keeps the existing buttons in place. The layout has to
    // follow, because the number of buttons also moves everything below them.
    buildServerButtons();
    resized();
}

void ConnectionTab::updateFormatItems()
{
    const double r = session.hostRate.load();
    for (int id = 1; id <= 11; ++id)
    {
        // Compressed formats are always offered, and so is everything while the host rate is
        // unknown. The floor of 44100 keeps the lowest lossless rate available on slower hosts. At
        // 48000, for example, the 44.1 and 48 kHz entries are enabled and the 88.2 and 96 kHz ones
        // are not.
        const double rate = losslessRate(id);
        formatBox.setItemEnabled(id, rate == 0.0 || r <= 0.0 || rate <= juce::jmax(r, 44100.0));
    }
    // No notification is sent, so an id adjusted to the host rate is only displayed:
    // comboBoxChanged() does not run and the session is not told of a new format.
    formatBox.setSelectedId(bestFormatForRate(session.getUserSettings().getIntValue("format"), r),
                            juce::dontSendNotification);
}

void ConnectionTab::updateBufferItems()
{
    const float b = lastBlockMs;
    const float limits[] = { 340.0f, 600.0f, 1000.0f, 1200.0f };
    // A buffer size is offered only if it is longer than one host audio block. A block of 400 ms
    // disables "340ms" but leaves "600ms" and up; a block of exactly 340 ms disables "340ms" as
    // well.
    for (int id = 2; id <= 5; ++id)
        bufferBox.setItemEnabled(id, b < limits[id - 2]);
    bufferBox.setItemEnabled(6, true);
    bufferBox.setItemEnabled(7, true);

    // Ids 6 and 7 are never disabled, so the largest size is always there to fall back on when
    // nothing is selected or the selection has just been ruled out. The notification carries the
    // new size to the session through comboBoxChanged().
    const int selected = bufferBox.getSelectedId();
    if (selected == 0 || !bufferBox.isItemEnabled(selected))
        bufferBox.setSelectedId(7, juce::sendNotificationAsync);
}

void ConnectionTab::setConnectedLook(bool connected)
{
    // Ends the waiting state that buttonClicked() began by disabling the button. The server choice
    // stays locked for as long as the connection lasts.
    connectButton.setEnabled(true);
    connectButton.setButtonText(connected ? "Disconnect" : "Connect");
    for (auto& b : serverButtons)
        b->setEnabled(!connected);
}

//==============================================================================
void ConnectionTab::refresh()
{
    followServerList();

    // The uplink graph is in use only when the audio source is 1, which is also assumed when the
    // attribute is missing. While disconnected this is left alone, since the "server disconnected"
    // branch enables the graph again.
    if (session.isConnected())
        uplinkGraph.setEnabled(session.getEditorState().getIntAttribute("audio_source", 1) == 1);

    // The marks are only set here, never cleared, so a short underflow stays visible after the
    // session stops reporting it. A click on the graph, a reset or a disconnect removes them.
    if (session.isClientUnderflow())
        downlinkGraph.setUnderflow(true);
    if (session.isUnderflow())
        uplinkGraph.setUnderflow(true);

    const auto status = session.getStatusText();
    // Comparing with the text on display avoids setting text and colour again when nothing
    // changed.
    if (status != statusLine.getText())
    {
        statusLine.setText(status, juce::dontSendNotification);
        statusLine.setColour(juce::Label::textColourId, statusColourFor(status));
    }

    accountDialog.showAccountMessage(session.getAccountMessage());
    accountDialog.updateCreateButton();

    const int block = session.blockSize.load();
    const double rate = session.hostRate.load();
    // Length of one host block in milliseconds: 512 samples at 48000 Hz are about 10.67. An
    // unknown rate gives 0, which leaves every buffer size enabled.
    const float blockMs = rate > 0.0 ? (float) ((double) block / rate * 1000.0) : 0.0f;
    // An exact float comparison is enough, because the same block size and rate always compute to
    // the same value. It limits the log line and the item update to real changes.
    if (blockMs != lastBlockMs)
    {
        lastBlockMs = blockMs;
        log("audio buffer (ms): " + juce::String(blockMs));
        updateBufferItems();
    }
}

void ConnectionTab::timerCallback()
{
    const float d = (float) session.getDelayMs();
    // The graphs take fractions of the configured delay: a queue value of 300 against a delay of
    // 600 plots as 0.5, and anything above 1 is clamped by addValue(). Without a positive delay no
    // sample is added, which avoids a division by zero.
    if (d > 0.0f)
    {
        const float up = (float) session.getClientToServer().getServerQueueHistory().getLast() / d;
        std::vector<double> fills;
        session.getServerToClient().collectFill(fills);
        const float down = fills.empty() ? 0.0f : (float) fills.front() / d;
        uplinkGraph.addValue(up);
        downlinkGraph.addValue(down);
    }
    roundTripLine.setText("Round Trip: " + juce::String(session.getRoundTripDelayMs()) + " ms",
                          juce::dontSendNotification);
}

void ConnectionTab::actionListenerCallback(const juce::String& message)
{
    if (message == "session reset")
    {
        uplinkGraph.setUnderflow(false);
        downlinkGraph.setUnderflow(false);
        updateFormatItems();
    }
    else if (message == "server connected")
    {
        setConnectedLook(true);
        startTimer();
        updateFormatItems();
    }
    else if (message == "server disconnected")
    {
        // Also runs when no connection had been established, so it has to work from any state.
        // Stopping the timer and emptying the graphs is needed only if samples were being
        // collected.
        setConnectedLook(false);
        roundTripLine.setText({}, juce::dontSendNotification);
        if (isTimerRunning())
        {
            stopTimer();
            uplinkGraph.clear();
            downlinkGraph.clear();
        }
        // refresh() changes the enabled state only while connected, so without this line a graph
        // disabled by the audio source would go on showing "Not Used" after the disconnect.
        uplinkGraph.setEnabled(true);
        uplinkGraph.setUnderflow(false);
        downlinkGraph.setUnderflow(false);
    }
    else if (message == "connect failed")
    {
        // Only the button needs restoring, since the server buttons are not locked until a
        // connection is reported.
        connectButton.setEnabled(true);
    }
    else if (message == "account created")
    {
        // The new login is read back from the settings. The label receives the mask directly and
        // silently, so the clear password is never put on display.
        auto& settings = session.getUserSettings();
        emailField.setText(settings.getValue("email"), juce::dontSendNotification);
        password = decodeStoredPassword(settings.getValue("password"));
        passwordLength = password.length();
        passwordField.setText(maskFor(password), juce::dontSendNotification);
    }
}

//==============================================================================
void ConnectionTab::buttonClicked(juce::Button* b)
{
    if (b == &connectButton)
    {
        const bool connected = session.isConnected();
        log("connect button pressed, isConnected: " + juce::String(connected ? 1 : 0));
        // Disabled until the outcome is known, so a second click cannot start another attempt. The
        // "server connected", "server disconnected" and "connect failed" messages enable it again.
        connectButton.setEnabled(false);
        if (connected)
            session.endLink();
        else if (!session.startLogIn())
            connectButton.setEnabled(true); // one is still running; its answer comes anyway
        return;
    }
    if (b == &resetButton)
    {
        session.reset(true);
        uplinkGraph.setUnderflow(false);
        downlinkGraph.setUnderflow(false);
        return;
    }
    if (b == &createAccountButton)
    {
        // The session's message is cleared along with the dialog's; otherwise the next refresh()
        // would bring the old text back.
        session.setAccountMessage({});
        accountDialog.showAccountMessage({});
        accountDialog.setVisible(true);
        accountDialog.toFront(true);
        return;
    }
    for (int i = 0; i < (int) serverButtons.size(); ++i)
    {
        // Selecting one radio button switches another off, and that one may notify as well, so
        // only the button that is now on counts. Its position in the list is what gets stored.
        if (b == serverButtons[(size_t) i].get() && b->getToggleState())
        {
            if (session.getUserSettings().getIntValue("server") != i)
                session.getUserSettings().setValue("server", i);
            if (auto* p = getParentComponent())
                p->repaint();
        }
    }
}

void ConnectionTab::comboBoxChanged(juce::ComboBox* box)
{
    // Id 0 means that nothing is selected and must not reach the settings or the session.
    const int id = box->getSelectedId();
    if (id == 0)
        return;
    if (box == &routingBox)
        session.getUserSettings().setValue("route", id);
    else if (box == &bufferBox)
        session.setDelaySize(id);
    else if (box == &formatBox)
        session.setFormat(id);
}

void ConnectionTab::labelTextChanged(juce::Label* label)
{
    // Puts the mask back after any notified text change, both for the stored password set at
    // construction and for text committed by the editor. The silent setText() keeps this from
    // calling itself again.
    if (label == &passwordField)
        passwordField.setText(maskFor(password), juce::dontSendNotification);
}

void ConnectionTab::editorShown(juce::Label* label, juce::TextEditor& editor)
{
    if (label != &passwordField)
        return;
    if (editor.getPasswordCharacter() != '*')
        editor.setPasswordCharacter('*');
    // Starts each edit as untouched; any change of the editor's text sets the flag, which
    // editorHidden() uses to tell a typed password from the mask.
    passwordTyped = false;
    editor.onTextChange = [this] { passwordTyped = true; };
}

void ConnectionTab::editorHidden(juce::Label* label, juce::TextEditor& editor)
{
    // Both tests below are needed. Typing "***" over the mask of a three-letter password looks
    // unchanged, but the flag shows it was typed. Conversely, a different text counts even if the
    // change callback has not arrived yet.
    if (label == &passwordField)
    {
        // The editor opens holding the mask: closing it untouched keeps the stored
        // password instead of storing the asterisks.
        if (!passwordTyped && editor.getText() == maskFor(password))
            return;
        passwordTyped = false;
        // The member is updated first because the mask and the stored value are both derived from
        // it. An empty password is stored as an empty string, which the constructor treats as none
        // saved.
        password = editor.getText();
        passwordLength = password.length();
        session.getUserSettings().setValue("password", password.isEmpty() ? juce::String() : encodePassword(password));
        passwordField.setText(maskFor(password), juce::dontSendNotification);
    }
    else if (label == &emailField)
    {
        session.getUserSettings().setValue("email", editor.getText().toLowerCase().trim());
    }
}

//==============================================================================
void ConnectionTab::paint(juce::Graphics&) {}

void ConnectionTab::resized()
{
    // Each control is placed from the bounds of an earlier one, so the order of these calls
    // matters. The positions are fixed and do not depend on the tab's own size: the email field
    // starts at y = 90 and the format box ends at 275.
    const int left = 140;
    emailField.setBounds(left, 90, 210, 25);
    createAccountButton.setBounds(left, emailField.getY() - 45, 150, 30);
    passwordField.setBounds(left, emailField.getBottom() + 10, 210, 25);
    routingBox.setBounds(left, passwordField.getBottom() + 15, 205, 30);
    bufferBox.setBounds(left, routingBox.getBottom() + 10, 205, 30);
    formatBox.setBounds(left, bufferBox.getBottom() + 10, 205, 30);

    // The first server button sits at 275 + 29 = 304 and each further one 22 lower. With two
    // buttons the last ends at 346 and the connect button starts at 371; with none, lastBottom
    // stays at 275 and it starts at 300.
    int y = formatBox.getBottom() + 29;
    int lastBottom = formatBox.getBottom();
    for (auto& b : serverButtons)
    {
        b->setBounds(left + 10, y, 120, 20);
        lastBottom = b->getBottom();
        y += 22;
    }
    const int firstY = serverButtons.empty() ? formatBox.getBottom() + 29 : serverButtons.front()->getY();
    rackLabel.setBounds(left + 10 - 100, firstY - 3, 100, 25);
    rackLabel.setVisible(!serverButtons.empty());

    connectButton.setBounds(left, lastBottom + 25, 150, 30);
    statusLine.setBounds(left - 70, connectButton.getBottom() + 7, 300, 25);
    uplinkGraph.setBounds(left - 55, statusLine.getBottom() + 30, 130, 90);
    downlinkGraph.setBounds(uplinkGraph.getRight() + 10, uplinkGraph.getY(), 130, 90);
    resetButton.setBounds(uplinkGraph.getX() + 73, uplinkGraph.getBottom() + 20, 120, 30);
    roundTripLine.setBounds(resetButton.getX() - 10, resetButton.getBottom() + 10, 140, 25);
    // The dialog is given a fixed area overlapping the controls, which is why buttonClicked()
    // brings it to the front when opening it.
    accountDialog.setBounds(20, 40, 400, 240);
}
