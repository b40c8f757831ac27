/*
 * Shows a dialog as a child component laid over the whole top-level component of its owner, and
 * reports the chosen button and option through a callback. The static show functions all end in
 * show(), which builds the dialog, hides the web browsers below it and makes it modal. A dialog
 * ends once, by a button click, by dismiss() or by the deletion of its host; the answered flag
 * lets only the first of these deliver the answer. Each way out posts the deletion to the message
 * loop, and the destructor then brings the hidden browsers back.
 */
#include "OverlayDialog.h"

#include "EditorImages.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cmath>

// The dialogs now alive, oldest first. The constructor adds and the destructor removes, so no
// pointer here outlives its dialog, but one already answered stays listed until its posted
// deletion runs.
std::vector<OverlayDialog*> openOverlayDialogs;

namespace
{
// The first byte is alpha: 0x8c is 140 of 255, so the backdrop darkens what lies behind it by
// about 55 percent instead of hiding it.
const juce::Colour backdropColour(0x8c000000);
const juce::Colour panelFallbackColour(0xff555555);
const juce::Colour outlineColour(0x99fdc714);
const juce::Colour titleColour(0xfffdc714);
const juce::Colour textColour(0xd9ffffff);

// In a build without JUCE_WEB_BROWSER the class can't be named, so nothing counts as a browser and
// the dialog has none to hide.
bool isWebBrowser(juce::Component* c)
{
#if JUCE_WEB_BROWSER
    return dynamic_cast<juce::WebBrowserComponent*>(c) != nullptr;
#else
    juce::ignoreUnused(c);
    return false;
#endif
}

// Depth first; a browser's own children are not searched.
void collectBrowsers(juce::Component& parent, std::vector<juce::Component*>& found)
{
    for (auto* child : parent.getChildren())
    {
        if (isWebBrowser(child))
            found.push_back(child);
        else
            collectBrowsers(*child, found);
    }
}

// Runs an answer callback; nothing it throws may escape into the message loop.
template <typename Fn>
void runCallback(Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog("overlay dialog, exception in answer: " + juce::String(e.what()));
    }
    catch (...)
    {
        juce::Logger::writeToLog("overlay dialog, exception in answer");
    }
}
}

//==============================================================================
OverlayDialog* OverlayDialog::show(juce::Component* ownerComp, const juce::String& title,
                                   const juce::String& message, const juce::StringArray& buttonCaptions,
                                   const juce::StringArray& optionCaptions, AnswerCallback callback, int width,
                                   int height)
{
    if (ownerComp == nullptr)
        return nullptr; // the callback is dropped with this frame

    // Climbs to the outermost parent, so that the dialog covers the whole window and not just the
    // owner's area.
    auto* top = ownerComp;
    while (auto* parent = top->getParentComponent())
        top = parent;

    auto* dialog = new OverlayDialog(*ownerComp, title, message, buttonCaptions, optionCaptions,
                                     std::move(callback), width, height);

    dialog->setVisible(true);
    top->addAndMakeVisible(dialog);
    dialog->setBounds(0, 0, top->getWidth(), top->getHeight());
    dialog->toFront(true);

    // A browser is a native view that would sit on top of anything JUCE paints, the dialog
    // included. Browsers that are invisible now are watched too, as they may be shown while the
    // dialog is open, but they are not listed as hidden and so are not shown at the end.
    std::vector<juce::Component*> browsers;
    collectBrowsers(*top, browsers);
    for (auto* browser : browsers)
    {
        browser->addComponentListener(dialog);
        dialog->watchedBrowsers.emplace_back(browser);
        if (browser->isVisible())
            dialog->hideBrowser(*browser);
    }

    dialog->host = top;
    top->addComponentListener(dialog);

    // Takes no focus here and leaves deletion to the dialog's own posted steps, hence the two
    // false arguments.
    dialog->enterModalState(false, nullptr, false);

    // Focus is taken one message later, and only if the dialog still exists and can be seen by
    // then.
    juce::Component::SafePointer<OverlayDialog> safe(dialog);
    juce::MessageManager::callAsync([safe] {
        if (auto* d = safe.getComponent())
            if (d->isShowing() || d->isOnDesktop())
                d->grabKeyboardFocus();
    });

    return dialog;
}

OverlayDialog* OverlayDialog::showMessage(juce::Component* ownerComp, const juce::String& title,
                                          const juce::String& message, std::function<void()> onClose, int height)
{
    // An empty onClose leaves cb empty too. Wrapping it regardless would give a callback that
    // looks callable but throws when run.
    AnswerCallback cb;
    if (onClose)
        cb = [onClose = std::move(onClose)](int, int) { onClose(); };
    return show(ownerComp, title, message, { "OK" }, {}, std::move(cb), 400, height);
}

// Answers true for the first button only; the second button and a dismissal (button -1) both give
// false.
OverlayDialog* OverlayDialog::showQuestion(juce::Component* ownerComp, const juce::String& title,
                                           const juce::String& message, const juce::String& firstCaption,
                                           const juce::String& secondCaption, std::function<void(bool)> onAnswer,
                                           int width, int height)
{
    AnswerCallback cb;
    if (onAnswer)
        cb = [onAnswer = std::move(onAnswer)](int button, int) { onAnswer(button == 0); };
    return show(ownerComp, title, message, { firstCaption, secondCaption }, {}, std::move(cb), width, height);
}

// Passes on the option's index for the first button, -1 for the second and -2 when the dialog went
// away without a click.
OverlayDialog* OverlayDialog::showChoice(juce::Component* ownerComp, const juce::String& title,
                                         const juce::String& message, const juce::StringArray& optionCaptions,
                                         const juce::String& firstCaption, const juce::String& secondCaption,
                                         std::function<void(int)> onChoice)
{
    AnswerCallback cb;
    if (onChoice)
        cb = [onChoice = std::move(onChoice)](int button, int option) {
            onChoice(button < 0 ? -2 : button == 0 ? option : -1);
        };
    return show(ownerComp, title, message, { firstCaption, secondCaption }, optionCaptions, std::move(cb), 580,
                choiceHeight(optionCaptions.size()));
}

// Up to five options stand in one column, more are split over two with the odd one in the first: 5
// options take 5 rows, 6 take 3 and 7 take 4.
int OverlayDialog::optionRows(int numOptions) noexcept
{
    return numOptions <= 5 ? numOptions : (numOptions + 1) / 2;
}

// The 164 covers what resized() places around the options: margins 36, title 28 and 4, message 40
// and 6, buttons 10 and 30, which makes 154, plus 10 to spare. Seven options give 4 * 28 + 164 =
// 276. Change both places together.
int OverlayDialog::choiceHeight(int numOptions) noexcept
{
    return optionRows(numOptions) * 28 + 164;
}

//==============================================================================
OverlayDialog::OverlayDialog(juce::Component& ownerComp, const juce::String& title, const juce::String& message,
                             const juce::StringArray& buttonCaptions, const juce::StringArray& optionCaptions,
                             AnswerCallback callback, int width, int height)
    : answerCallback(std::move(callback)), owner(&ownerComp), panelWidth(width), panelHeight(height)
{
    titleLabel.setText(title, juce::dontSendNotification);
    titleLabel.setFont(juce::Font(16.0f));
    titleLabel.setColour(juce::Label::textColourId, titleColour);
    titleLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(titleLabel);

    messageLabel.setText(message, juce::dontSendNotification);
    messageLabel.setFont(juce::Font(14.0f));
    messageLabel.setColour(juce::Label::textColourId, textColour);
    messageLabel.setJustificationType(juce::Justification::topLeft);
    // Keeps the label from squeezing the text sideways, so that it wraps as in the measurement
    // below.
    messageLabel.setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(messageLabel);

    setInterceptsMouseClicks(true, true);
    setWantsKeyboardFocus(true);

    panelImage = EditorImages::get(EditorImages::dialogPanel);

    // Without options the message gets all the space left, so the panel grows until the wrapped
    // text fits; the height passed in is only a minimum. The 36 is the two side margins of 18. The
    // 70 covers the margins, title and gap of resized() (36 + 28 + 4) with 2 to spare, and the 40
    // is the button row with its gap.
    if (optionCaptions.isEmpty())
    {
        const auto font = messageLabel.getFont();
        const auto border = messageLabel.getBorderSize();
        juce::GlyphArrangement layout;
        layout.addFittedText(font, message, 0.0f, 0.0f,
                             (float) (panelWidth - border.getLeftAndRight() - 36), 100000.0f,
                             juce::Justification::topLeft, 1000, 1.0f);
        const auto textHeight = layout.getBoundingBox(0, -1, true).getHeight();
        // Counts whole lines from the measured height; an empty message still counts as one.
        const auto lines = juce::jmax(1, juce::roundToInt(textHeight / font.getHeight()));
        const auto needed = border.getTopAndBottom() + (int) std::ceil((float) lines * font.getHeight()) + 70
                            + (buttonCaptions.isEmpty() ? 0 : 40);
        panelHeight = juce::jmax(panelHeight, needed);
    }

    for (const auto& caption : buttonCaptions)
    {
        auto button = std::make_unique<juce::TextButton>(caption);
        // Buttons and options leave the keyboard focus to the dialog, so that Return and Escape
        // reach keyPressed().
        button->setWantsKeyboardFocus(false);
        button->addListener(this);
        addAndMakeVisible(*button);
        buttons.push_back(std::move(button));
    }

    for (const auto& caption : optionCaptions)
    {
        auto option = std::make_unique<juce::ToggleButton>(caption);
        // The shared group id makes the options exclusive: switching one on switches the others
        // off.
        option->setRadioGroupId(1);
        option->setWantsKeyboardFocus(false);
        option->setColour(juce::ToggleButton::textColourId, textColour);
        option->setColour(juce::ToggleButton::tickColourId, titleColour);
        option->onClick = [this] { updateFirstButton(); };
        addAndMakeVisible(*option);
        options.push_back(std::move(option));
    }

    // No option is selected yet, so a dialog with options starts with its first button disabled.
    updateFirstButton();
    openOverlayDialogs.push_back(this);
}

OverlayDialog::~OverlayDialog()
{
    // The listeners must go before the browsers are shown again, or componentVisibilityChanged()
    // would hide them once more. Browsers or a host deleted in the meantime read as null and are
    // skipped.
    for (auto& browser : watchedBrowsers)
        if (auto* b = browser.getComponent())
            b->removeComponentListener(this);
    if (auto* h = host.getComponent())
        h->removeComponentListener(this);

    for (auto& browser : hiddenBrowsers)
        if (auto* b = browser.getComponent())
            b->setVisible(true);

    openOverlayDialogs.erase(std::remove(openOverlayDialogs.begin(), openOverlayDialogs.end(), this),
                             openOverlayDialogs.end());
}

// With options present, the first button works only once one is selected, so its answer always
// carries a valid option index. Dialogs without options are left alone.
void OverlayDialog::updateFirstButton()
{
    if (! options.empty() && ! buttons.empty())
        buttons.front()->setEnabled(getSelectedOption() >= 0);
}

// Hiding calls back into componentVisibilityChanged(), which returns at once because the browser
// is no longer visible. Each browser is listed once, however often it is hidden.
void OverlayDialog::hideBrowser(juce::Component& browser)
{
    browser.setVisible(false);
    const auto listed = std::any_of(hiddenBrowsers.begin(), hiddenBrowsers.end(),
                                    [&](const auto& p) { return p.getComponent() == &browser; });
    if (! listed)
        hiddenBrowsers.emplace_back(&browser);
}

int OverlayDialog::getSelectedOption() const
{
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i]->getToggleState())
            return (int) i;
    return -1;
}

juce::TextButton* OverlayDialog::getButton(int index) const noexcept
{
    // The range check comes before the cast, as a negative index would turn into a huge size_t.
    return juce::isPositiveAndBelow(index, (int) buttons.size()) ? buttons[(size_t) index].get() : nullptr;
}

juce::ToggleButton* OverlayDialog::getOption(int index) const noexcept
{
    return juce::isPositiveAndBelow(index, (int) options.size()) ? options[(size_t) index].get() : nullptr;
}

//==============================================================================
juce::Rectangle<int> OverlayDialog::getPanelBounds() const noexcept
{
    // Keeps 18 pixels free above and below in a low window: at a height of 300, a panel of 400
    // shrinks to 264 and starts at 18. Before the dialog has a size, the full panel height is
    // used.
    const int h = getHeight() > 0 ? juce::jmin(panelHeight, getHeight() - 36) : panelHeight;
    return { getWidth() / 2 - panelWidth / 2, getHeight() / 2 - h / 2, panelWidth, h };
}

void OverlayDialog::resized()
{
    auto content = getPanelBounds().reduced(18);
    content.setSize(juce::jmax(0, content.getWidth()), juce::jmax(0, content.getHeight()));

    // Never hands out more than is left, nor a negative amount. Title and buttons are served
    // before the message, so in a low panel the message loses its space first.
    const auto take = [](int wanted, int left) { return juce::jmin(wanted, juce::jmax(0, left)); };

    titleLabel.setBounds(content.removeFromTop(take(28, content.getHeight())));
    content.removeFromTop(take(4, content.getHeight()));

    juce::Rectangle<int> buttonRow;
    if (! buttons.empty())
    {
        buttonRow = content.removeFromBottom(take(30, content.getHeight()));
        content.removeFromBottom(take(10, content.getHeight()));
    }

    if (options.empty())
        messageLabel.setBounds(content);
    else
    {
        messageLabel.setBounds(content.removeFromTop(take(40, content.getHeight())));
        content.removeFromTop(take(6, content.getHeight()));

        const int n = (int) options.size();
        const int rows = optionRows(n);
        const int columns = rows < n ? 2 : 1;
        const int columnWidth = content.getWidth() / columns;
        // Fills column by column: with 7 options in 4 rows, option 4 opens the second column at
        // row 0.
        for (int i = 0; i < n; ++i)
            options[(size_t) i]->setBounds(content.getX() + (i / rows) * columnWidth,
                                           content.getY() + (i % rows) * 28, columnWidth, 28);
    }

    if (! buttons.empty())
    {
        std::vector<int> widths;
        int total = 0;
        for (auto& button : buttons)
        {
            const auto font = getLookAndFeel().getTextButtonFont(*button, 30);
            const int w = juce::jmax(90, (int) std::ceil(font.getStringWidthFloat(button->getButtonText())) + 24);
            widths.push_back(w);
            total += w;
        }
        total += 10 * ((int) buttons.size() - 1);

        // The row is aligned to the right edge. Two buttons at the minimum width of 90 make a
        // total of 190 with their gap, so the first starts 190 left of that edge.
        int x = buttonRow.getRight() - total;
        for (size_t i = 0; i < buttons.size(); ++i)
        {
            buttons[i]->setBounds(x, buttonRow.getY(), widths[i], 30);
            x += widths[i] + 10;
        }
    }
}

void OverlayDialog::paint(juce::Graphics& g)
{
    g.fillAll(backdropColour);

    const auto panel = getPanelBounds();
    juce::DropShadow(juce::Colour(0xff000000), 16, { 0, 10 }).drawForRectangle(g, panel);

    // The plain fill stands in when the picture could not be drawn.
    if (! EditorImages::drawStretched(g, panelImage, panel.toFloat()))
    {
        g.setColour(panelFallbackColour);
        g.fillRect(panel);
    }

    g.setColour(outlineColour);
    g.drawRect(panel, 1);
}

//==============================================================================
bool OverlayDialog::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());

    // Return presses the first button and Escape the last; with a single button both press it. The
    // key counts as handled even if that button is disabled.
    if (plain && ! buttons.empty())
    {
        if (key.getKeyCode() == juce::KeyPress::returnKey)
        {
            buttons.front()->triggerClick();
            return true;
        }
        if (key.getKeyCode() == juce::KeyPress::escapeKey)
        {
            buttons.back()->triggerClick();
            return true;
        }
    }

    // Other keys are offered to the owner and then to its parents, so shortcuts there keep working
    // while the dialog has the focus. Skipping the dialog itself prevents endless recursion should
    // it be in that chain.
    for (auto* c = owner.getComponent(); c != nullptr; c = c->getParentComponent())
        if (c != this && c->keyPressed(key))
            return true;
    return false;
}

void OverlayDialog::buttonClicked(juce::Button* clicked)
{
    const auto it = std::find_if(buttons.begin(), buttons.end(), [&](const auto& b) { return b.get() == clicked; });
    if (it == buttons.end() || answered)
        return;

    // Set before anything is posted, so a second click or a later dismiss() can't answer again.
    // The option is read now, since the dialog may be gone when the posted step runs.
    answered = true;
    const int buttonIndex = (int) std::distance(buttons.begin(), it);
    const int optionIndex = getSelectedOption();
    auto callback = std::move(answerCallback);
    answerCallback = nullptr;

    juce::Component::SafePointer<OverlayDialog> safe(this);
    // Posted because the clicked button is still on the call stack and is deleted along with the
    // dialog. The callback travels with the step and runs even if the dialog dies first; the
    // pointer is checked after it, as the callback may itself lead to the deletion.
    juce::MessageManager::callAsync([safe, buttonIndex, optionIndex, callback = std::move(callback)] {
        if (callback)
            runCallback([&] { callback(buttonIndex, optionIndex); });
        if (auto* d = safe.getComponent())
        {
            d->exitModalState(buttonIndex);
            delete d;
        }
    });
}

// Ends the dialog without a click: the callback runs at once, inside this call, with button -1 and
// the option selected so far. Only the deletion is posted.
void OverlayDialog::dismiss()
{
    if (answered)
        return;
    answered = true;

    if (auto callback = std::move(answerCallback))
    {
        // A moved-from std::function has no defined content, so it is emptied explicitly.
        answerCallback = nullptr;
        const int optionIndex = getSelectedOption();
        runCallback([&] { callback(-1, optionIndex); });
    }

    if (juce::Component::getCurrentlyModalComponent() == this)
        exitModalState(0);

    juce::Component::SafePointer<OverlayDialog> safe(this);
    juce::MessageManager::callAsync([safe] { delete safe.getComponent(); });
}

void OverlayDialog::componentBeingDeleted(juce::Component& deleted)
{
    // Deleted browsers are reported here as well, but need no work, because the pointers to them
    // turn null by themselves.
    if (&deleted != host.getComponent())
        return;

    deleted.removeComponentListener(this);
    host = nullptr;

    if (answered)
        return; // the step posted by the answer deletes the dialog
    answered = true;

    if (auto callback = std::move(answerCallback))
    {
        answerCallback = nullptr;
        const int optionIndex = getSelectedOption();
        runCallback([&] { callback(-1, optionIndex); });
    }

    // A JUCE parent doesn't delete its children, so the dialog has to delete itself after its host
    // is gone.
    juce::Component::SafePointer<OverlayDialog> safe(this);
    juce::MessageManager::callAsync([safe] { delete safe.getComponent(); });
}

// Hides a watched browser again when other code shows it while the dialog is open. It is then
// listed as hidden, so the destructor shows it at the end, even if it was invisible when the
// dialog opened.
void OverlayDialog::componentVisibilityChanged(juce::Component& component)
{
    if (&component == host.getComponent() || ! component.isVisible())
        return;
    const auto watched = std::any_of(watchedBrowsers.begin(), watchedBrowsers.end(),
                                     [&](const auto& p) { return p.getComponent() == &component; });
    if (watched)
        hideBrowser(component);
}
