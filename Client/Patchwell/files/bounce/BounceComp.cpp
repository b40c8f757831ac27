// BounceComp: construction with every control, the fixed layout, the settings box and
// the settings the tab reads and writes.
#include "BounceComp.h"

#include "MyLookAndFeel.h"
#include "OverlayDialog.h"
#include "PathConstants.h"
#include "Session.h"

namespace
{
// The two radio pairs; no other button of the tab has a group.
constexpr int fileTypeGroup = 2201;
constexpr int channelFormatGroup = 2202;

const juce::Colour offText(0xFF808080);
const juce::Colour onText(BounceComp::lightGreen);

void styleLabel(juce::Label& label, const juce::String& text, float height, juce::Justification justification)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(height));
    label.setJustificationType(justification);
}

void styleList(juce::ListBox& list)
{
    list.setColour(juce::ListBox::backgroundColourId, juce::Colours::black.withAlpha(0.4f));
    list.setColour(juce::ListBox::outlineColourId, juce::Colours::white.withAlpha(0.2f));
    list.setOutlineThickness(1);
    list.setRowHeight(24);
}
} // namespace

BounceComp::MenuShower& BounceComp::menuShower()
{
    static MenuShower shower = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                  std::function<void(int)> done) { menu.showMenuAsync(options, std::move(done)); };
    return shower;
}

//==============================================================================
BounceComp::BounceComp(Session& s) : session(s)
{
    auto& settings = session.getUserSettings();
    if (auto* files = session.getCFSMgr())
        fileSetModel.treeLock = &files->getLock();

    styleLabel(fileTypeLabel, "File Type:", 14.0f, juce::Justification::right);
    addAndMakeVisible(fileTypeLabel);

    auto makePair = [this](juce::TextButton& left, juce::TextButton& right, int group) {
        for (auto* b : { &left, &right })
        {
            b->setClickingTogglesState(true);
            b->setRadioGroupId(group, juce::dontSendNotification);
            b->setColour(juce::TextButton::textColourOffId, offText);
            b->setColour(juce::TextButton::textColourOnId, onText);
            b->addListener(this);
            addAndMakeVisible(*b);
        }
        left.setConnectedEdges(juce::Button::ConnectedOnRight);
        right.setConnectedEdges(juce::Button::ConnectedOnLeft);
    };
    makePair(wavButton, aifButton, fileTypeGroup);
    (settings.getIntValue("bounceFileType") == 2 ? aifButton : wavButton)
        .setToggleState(true, juce::dontSendNotification);

    auto makeBox = [this](juce::ComboBox& box, juce::Label& label, const juce::String& caption,
                          std::initializer_list<std::pair<const char*, int>> items) {
        for (const auto& [text, id] : items)
            box.addItem(text, id);
        styleLabel(label, caption, 14.0f, juce::Justification::left);
        label.attachToComponent(&box, true);
        box.addListener(this);
        addAndMakeVisible(box);
    };
    makeBox(sampleRateBox, sampleRateLabel, "Sample Rate:",
            { { "44100 Hz", 44100 }, { "48000 Hz", 48000 }, { "88200 Hz", 88200 }, { "96000 Hz", 96000 } });
    sampleRateBox.setSelectedId(settings.getIntValue("offlineSampleRate"), juce::sendNotificationAsync);
    makeBox(bitDepthBox, bitDepthLabel, "Bit Depth:", { { "16 Bit", 16 }, { "24 Bit", 24 }, { "32 Bit", 32 } });
    bitDepthBox.setSelectedId(settings.getIntValue("wavBitsPerSample"), juce::sendNotificationAsync);

    styleLabel(formatLabel, "Format:", 14.0f, juce::Justification::right);
    addAndMakeVisible(formatLabel);
    makePair(monoButton, stereoButton, channelFormatGroup);
    (settings.getIntValue("bounceChannelFormat") == 1 ? monoButton : stereoButton)
        .setToggleState(true, juce::dontSendNotification);

    makeBox(extendBox, extendLabel, "Extend:",
            { { "0 Secs", 1 }, { "2 Secs", 3 }, { "4 Secs", 5 }, { "8 Secs", 9 } });
    int extension = settings.getIntValue("bounceExtension");
    if (extension == 0)
    {
        extension = migratedExtension(settings.getIntValue("fileTailSize"));
        settings.setValue("bounceExtension", extension);
    }
    extendBox.setSelectedId(extension, juce::sendNotificationAsync);

    styleLabel(sourceLabel, "Bounce source:", 14.0f, juce::Justification::left);
    addAndMakeVisible(sourceLabel);
    sourceBox.addListener(this);
    addAndMakeVisible(sourceBox);

    fileSetList.setModel(&fileSetModel);
    styleList(fileSetList);
    addAndMakeVisible(fileSetList);

    styleLabel(maxLabel, "Max: " + juce::String(maxBounceMinutes) + " min", 12.0f, juce::Justification::right);
    maxLabel.setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(0.5f));
    addAndMakeVisible(maxLabel);

    styleLabel(durationLabel, "Duration:", 14.0f, juce::Justification::left);
    styleLabel(costLabel, "Cost:", 14.0f, juce::Justification::left);
    styleLabel(durationValueLabel, {}, 14.0f, juce::Justification::right);
    styleLabel(costValueLabel, {}, 14.0f, juce::Justification::right);
    for (auto* l : { &durationLabel, &durationValueLabel, &costLabel, &costValueLabel })
        addAndMakeVisible(*l);

    const auto red = juce::Colour(MyLookAndFeel::errorTextColour);
    bounceButton.setColour(juce::TextButton::textColourOffId, red);
    bounceButton.setColour(juce::TextButton::textColourOnId, red);
    bounceButton.addListener(this);
    addAndMakeVisible(bounceButton);

    styleLabel(statusLabel, {}, 13.0f, juce::Justification::centred);
    statusLabel.setColour(juce::Label::textColourId, juce::Colour(amber));
    addAndMakeVisible(statusLabel);

    styleLabel(resultsLabel, "Bounce Files:", 14.0f, juce::Justification::left);
    addAndMakeVisible(resultsLabel);

    styleLabel(progressLabel, {}, 14.0f, juce::Justification::centred);
    progressLabel.setColour(juce::Label::textColourId, juce::Colour(amber));
    addChildComponent(progressLabel);

    resultsList.setModel(this);
    styleList(resultsList);
    resultsList.setMultipleSelectionEnabled(true);
    addAndMakeVisible(resultsList);
    addAndMakeVisible(waveform);

    for (auto id : { juce::Label::textColourId, juce::Label::textWhenEditingColourId })
        downloadFolderLabel.setColour(id, juce::Colours::black);
    downloadFolderLabel.setColour(juce::Label::backgroundColourId, juce::Colours::white);
    downloadFolderLabel.setColour(juce::Label::outlineColourId, juce::Colours::white);
    downloadFolderLabel.setColour(juce::TextEditor::highlightColourId, juce::Colour(0xFF555555));
    styleLabel(downloadFolderLabel, settings.getValue("recorderWavDir"), 14.0f, juce::Justification::left);
    downloadFolderLabel.addListener(this);
    downloadFolderLabel.setEditable(true, false);
    styleLabel(downloadFolderCaption, "Download folder: ", 14.0f, juce::Justification::left);
    downloadFolderCaption.attachToComponent(&downloadFolderLabel, false);
    addAndMakeVisible(downloadFolderLabel);
    addAndMakeVisible(downloadFolderCaption);

    browseButton.addListener(this);
    addAndMakeVisible(browseButton);

    folderBrowser.folderMode = true;
    folderBrowser.selectFolderButton.setVisible(true);
    folderBrowser.listBox.setRowSelectedOnMouseDown(false);
    folderBrowser.resized();
    folderBrowser.onFolderChosen = [this](const juce::String& path) { setDownloadFolder(path); };
    addChildComponent(folderBrowser);

    autoDownloadToggle.setToggleState(settings.getValue("autoDownloadBounces") == "yes", juce::dontSendNotification);
    autoDownloadToggle.addListener(this);
    addAndMakeVisible(autoDownloadToggle);
    autoClearToggle.setToggleState(settings.getValue("autoClearRackOnBounce") == "yes", juce::dontSendNotification);
    autoClearToggle.addListener(this);
    addAndMakeVisible(autoClearToggle);

    bounceActive = 0;
    rowsDirty = false;
    rowsNeedRepaint = false;
    renameClosing = false;
}

BounceComp::~BounceComp()
{
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
    listenTo({});
    renameEditor.reset();
    resultsList.setModel(nullptr);
    fileSetList.setModel(nullptr);
}

void BounceComp::listenTo(const juce::ValueTree& folder)
{
    // The tree's listener list is walked on the "Session" thread inside CFSMgr's lock.
    auto* files = session.getCFSMgr();
    if (files == nullptr)
    {
        bouncesFolder = folder;
        return;
    }
    const juce::ScopedLock sl(files->getLock());
    if (bouncesFolder.isValid())
        bouncesFolder.removeListener(this);
    bouncesFolder = folder;
    if (bouncesFolder.isValid())
        bouncesFolder.addListener(this);
}

//==============================================================================
int BounceComp::migratedExtension(int t)
{
    if (t > 9)
        return (t - 1) / 1000 + 1;
    return t >= 1 ? t : 1;
}

juce::String BounceComp::durationText(juce::int64 ms)
{
    const auto s = ms / 1000;
    return juce::String::formatted("%02d:%02d:%02d", (int) (s / 3600), (int) ((s % 3600) / 60), (int) (s % 60));
}

juce::int64 BounceComp::bytesNeeded(int sampleRate, juce::int64 totalMs, int channels, int bitDepth)
{
    const juce::int64 frames = ((juce::int64) sampleRate * totalMs + 999) / 1000;
    return frames * channels * (bitDepth / 8);
}

juce::String BounceComp::daySuffix(int day)
{
    switch (day)
    {
        case 1: case 21: case 31: return "st";
        case 2: case 22: return "nd";
        case 3: case 23: return "rd";
        default: return "th";
    }
}

juce::String BounceComp::dateText(juce::int64 msSince1970)
{
    static const char* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const juce::Time t(msSince1970);
    const int day = t.getDayOfMonth();
    return juce::String(months[t.getMonth()]) + " " + juce::String(day) + daySuffix(day) + ", "
           + juce::String(t.getYear()) + " "
           + juce::String::formatted("%02d:%02d:%02d", t.getHours(), t.getMinutes(), t.getSeconds());
}

//==============================================================================
void BounceComp::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::black.withAlpha((juce::uint8) 0x66));
    g.fillRect(settingsBox);
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x33));
    g.drawRect(settingsBox, 1);
}

void BounceComp::resized()
{
    const auto& b = settingsBox;
    fileTypeLabel.setBounds(b.getX() + 24, b.getY() + 30, 80, 30);
    wavButton.setBounds(b.getX() + 105, b.getY() + 30, 60, 30);
    aifButton.setBounds(wavButton.getRight(), wavButton.getY(), 60, 30);
    sampleRateBox.setBounds(b.getX() + 105, wavButton.getBottom() + 10, 120, 30);
    bitDepthBox.setBounds(b.getX() + 105, sampleRateBox.getBottom() + 10, 120, 30);
    formatLabel.setBounds(aifButton.getRight() + 14, b.getY() + 30, 80, 30);
    monoButton.setBounds(aifButton.getRight() + 95, b.getY() + 30, 60, 30);
    stereoButton.setBounds(monoButton.getRight(), monoButton.getY(), 60, 30);
    extendBox.setBounds(aifButton.getRight() + 95, monoButton.getBottom() + 10, 120, 30);

    sourceLabel.setBounds(110, bitDepthBox.getBottom() + 75, 110, 30);
    sourceBox.setBounds(sourceLabel.getRight() + 4, bitDepthBox.getBottom() + 75, 200, 30);
    fileSetList.setBounds(b.getX(), bitDepthBox.getBottom() + 115, b.getWidth(), 242);
    maxLabel.setBounds(fileSetList.getRight() - 80, bitDepthBox.getBottom() + 80, 80, 20);
    durationLabel.setBounds(fileSetList.getX() + 330, fileSetList.getBottom() + 10, 70, 20);
    durationValueLabel.setBounds(durationLabel.getRight(), fileSetList.getBottom() + 10, 70, 20);
    costLabel.setBounds(fileSetList.getX() + 330, durationLabel.getBottom() + 5, 40, 20);
    costValueLabel.setBounds(costLabel.getRight() + 20, costLabel.getY(), 80, 20);
    bounceButton.setBounds(fileSetList.getX() + (fileSetList.getWidth() - 130) / 2, fileSetList.getBottom() + 26, 120,
                           30);
    statusLabel.setBounds(bounceButton.getX() + bounceButton.getWidth() / 2 - 150, bounceButton.getBottom() + 10, 300,
                          20);

    resultsLabel.setBounds(stereoButton.getRight() + 120, b.getY() - 25, 120, 20);
    resultsList.setBounds(stereoButton.getRight() + 120, b.getY(), 470, 435);
    progressLabel.setBounds(resultsList.getX(), resultsList.getBottom() + 5, resultsList.getWidth(), 20);
    waveform.setBounds(resultsList.getX(), progressLabel.getBottom() + 5, resultsList.getWidth(), 80);
    downloadFolderLabel.setBounds(resultsList.getX(), waveform.getBottom() + 40, resultsList.getWidth() - 35, 25);
    browseButton.setBounds(downloadFolderLabel.getRight() + 10, downloadFolderLabel.getY(), 25, 25);
    autoDownloadToggle.setBounds(resultsList.getX(), downloadFolderLabel.getBottom() + 10, 300, 25);
    autoClearToggle.setBounds(resultsList.getX(), autoDownloadToggle.getBottom() + 6, 400, 25);

    const int browserTop = resultsList.getY() + 100;
    folderBrowser.setBounds(resultsList.getX() - 100, browserTop, resultsList.getWidth() + 100,
                            juce::jmax(downloadFolderLabel.getY() - browserTop - 6, 160));
}

//==============================================================================
juce::String BounceComp::setting(const juce::String& key) const
{
    return session.getUserSettings().getValue(key);
}

juce::Component* BounceComp::dialogParent() const
{
    return session.getEditorComponent();
}

void BounceComp::comboBoxChanged(juce::ComboBox* box)
{
    // A stored value that matches no item leaves its box without a selection (id 0);
    // the change that reports it must not store 0 over the value.
    auto& settings = session.getUserSettings();
    const int id = box->getSelectedId();
    if (box == &sampleRateBox && id != 0)
        settings.setValue("offlineSampleRate", id);
    else if (box == &bitDepthBox && id != 0)
        settings.setValue("wavBitsPerSample", id);
    else if (box == &extendBox)
    {
        if (id != 0)
            settings.setValue("bounceExtension", id);
        updateBounceSource();
    }
    else if (box == &sourceBox)
        updateBounceSource();
}

void BounceComp::buttonClicked(juce::Button* button)
{
    auto& settings = session.getUserSettings();
    if (button == &bounceButton)
        clickBounceButton();
    else if (button == &wavButton || button == &aifButton)
        settings.setValue("bounceFileType", wavButton.getToggleState() ? 1 : 2);
    else if (button == &monoButton || button == &stereoButton)
        settings.setValue("bounceChannelFormat", monoButton.getToggleState() ? 1 : 2);
    else if (button == &autoDownloadToggle)
        settings.setValue("autoDownloadBounces", autoDownloadToggle.getToggleState() ? "yes" : "no");
    else if (button == &autoClearToggle)
        settings.setValue("autoClearRackOnBounce", autoClearToggle.getToggleState() ? "yes" : "no");
    else if (button == &browseButton)
    {
        const auto folder = setting("recorderWavDir");
        folderBrowser.showFolder(juce::File::isAbsolutePath(folder) ? juce::File(folder) : juce::File());
        folderBrowser.toFront(false);
    }
}

void BounceComp::labelTextChanged(juce::Label* label)
{
    if (label != &downloadFolderLabel)
        return;
    const auto folder = downloadFolderLabel.getText().trim();
    if (! juce::File::isAbsolutePath(folder))
    {
        // Downloads go below this folder: a relative text would name a place that
        // depends on the host's working folder. The stored folder stays.
        showCheckFailure("Download folder must be a full path");
        downloadFolderLabel.setText(setting("recorderWavDir"), juce::dontSendNotification);
        return;
    }
    session.getUserSettings().setValue("recorderWavDir", folder);
}

void BounceComp::setDownloadFolder(const juce::String& path)
{
    session.getUserSettings().setValue("recorderWavDir", path);
    downloadFolderLabel.setText(path, juce::dontSendNotification);
}

void BounceComp::showCheckFailure(const juce::String& text)
{
    statusLabel.setText(text, juce::dontSendNotification);
    statusHoldTicks = checkHoldTicks;
}
