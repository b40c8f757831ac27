// The standalone window in a real window under a virtual display: where it opens, what
// it stores, its title-bar button and device dialog, and its size under the "uiSize"
// scale factor; connected to the fake peers on loopback, clicks after each connect and
// the screen after a drag and drop. Run through xvfb-run on a 1600 × 1000 screen (the
// SmallScreen cases on a screen smaller than the window).
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "EquipTab.h"
#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "MainEditor.h"
#include "PatchwellApp.h"
#include "ShopEnvironment.h"
#include "TestEnv.h"
#include "UserSettings.h"
#include "WindowTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace
{
using juce::PatchwellPluginHolder;
using juce::PatchwellWindow;

std::unique_ptr<juce::PropertiesFile> properties()
{
    juce::PropertiesFile::Options o;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.millisecondsBeforeSaving = -1;
    auto file = pwtest::scratchDir("window").getChildFile("app.settings");
    return std::make_unique<juce::PropertiesFile>(file, o);
}

std::unique_ptr<PatchwellWindow> openWindow(juce::PropertySet* settings)
{
    auto window = std::make_unique<PatchwellWindow>("Patchwell", juce::Colours::black, settings, juce::String(),
                                                    juce::PatchwellApp::channelConfigurations());
    window->setVisible(true);
    pwtest::runLoopFor(200);
    return window;
}

MainEditor* editorOf(PatchwellWindow& window)
{
    auto* content = window.getMainContent();
    return content != nullptr ? dynamic_cast<MainEditor*>(content->getEditor()) : nullptr;
}

juce::Rectangle<int> userArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

// The window's size on the X server, in pixels.
juce::Rectangle<int> serverGeometry(juce::Component& c)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return {};
    auto* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    XWindowAttributes a {};
    XSync(display, False);
    XGetWindowAttributes(display, (::Window) peer->getNativeHandle(), &a);
    XCloseDisplay(display);
    return { a.x, a.y, a.width, a.height };
}

// The pixels the X server holds for an area of the window (in its coordinates, at scale 1).
juce::Image serverPixels(juce::Component& window, juce::Rectangle<int> area)
{
    juce::Image out(juce::Image::RGB, juce::jmax(1, area.getWidth()), juce::jmax(1, area.getHeight()), true);
    auto* peer = window.getPeer();
    auto* display = peer != nullptr ? XOpenDisplay(nullptr) : nullptr;
    if (display == nullptr)
        return out;
    XSync(display, False);
    if (auto* image = XGetImage(display, (::Window) peer->getNativeHandle(), area.getX(), area.getY(),
                                (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto p = XGetPixel(image, x, y);
                out.setPixelAt(x, y, juce::Colour((juce::uint8) (p >> 16), (juce::uint8) (p >> 8), (juce::uint8) p));
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return out;
}

// How many pixels of the area differ between the screen and what the window paints now.
int pixelsOffTheWindow(juce::Component& window, juce::Rectangle<int> area)
{
    const auto shown = serverPixels(window, area);
    const auto painted = window.createComponentSnapshot(area, true, 1.0f);
    int off = 0;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto a = shown.getPixelAt(x, y), b = painted.getPixelAt(x, y);
            if (std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen())
                    + std::abs(a.getBlue() - b.getBlue()) > 30)
                ++off;
        }
    return off;
}

// Each case: a display, fresh settings; openEditor() opens the window and finds its editor.
class StandaloneWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!wintest::hasDisplay())
            GTEST_SKIP() << "no display (run through xvfb-run)";
        wintest::installXErrorHandler();
        settings = properties();
        // Past the first run: no survey or tour among the modal components counted here.
        UserSettings user;
        user.setValue("showReferralSurvey", "no");
        user.setValue("showWizard", "no");
    }

    MainEditor* openEditor()
    {
        window = openWindow(settings.get());
        return editorOf(*window);
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<PatchwellWindow> window;
};
using StandaloneWindowSmallScreen = StandaloneWindow;

// The window against the fake web shop and audio server on loopback, the account typed
// into the CONNECTION tab's fields. The server keeps the account's rack across
// connections and hands it back to a client that connects with an empty one, as the
// service does.
class StandaloneWindowConnected : public StandaloneWindow
{
protected:
    void SetUp() override
    {
        StandaloneWindow::SetUp();
        if (IsSkipped())
            return;
        server.setRememberRack(true);
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(shop.start());
        shop.pointAtAudioServer("127.0.0.1", server.port());
        shop.addAccount("jo@example.com", "right horse", pwtest::FakeWebShop::accountReply());
        environment = std::make_unique<pwtest::ShopEnvironment>(shop.baseUrl());
        UserSettings user;
        user.setValue("email", juce::String());
        user.setValue("password", juce::String());

        editor = openEditor();
        ASSERT_NE(editor, nullptr);
        auto& session = processor().getSession();
        session.getAudioSourceMgr()->setListenPort(0);
        ASSERT_TRUE(edtest::chooseListedServer(session.getUserSettings(), server.port()));
        auto& tab = editor->getConnectionTab();
        edtest::typeInto(tab.getEmailField(), "jo@example.com");
        edtest::typeInto(tab.getPasswordField(), "right horse");
    }

    void TearDown() override
    {
        edtest::dismissDialogs();
        window.reset();
        environment.reset();
    }

    MainProcessor& processor() { return *dynamic_cast<MainProcessor*>(window->getPluginHolder()->getProcessor()); }

    // Clicks Connect through the window and waits until the editor shows the connection.
    ::testing::AssertionResult connectThroughTheWindow()
    {
        auto& session = processor().getSession();
        auto& button = editor->getConnectionTab().getConnectButton();
        // The server list may reach the tab after it opened; its rack buttons push Connect
        // down, so the click waits for the buttons of the list.
        if (!pwtest::runLoopUntil([&] {
                return button.isEnabled() && button.getButtonText() == "Connect" && tabFollowsTheServerList();
            }, 20000))
            return ::testing::AssertionFailure() << "Connect never offered";
        if (!wintest::click(button))
            return ::testing::AssertionFailure() << "Connect not on screen";
        if (pwtest::runLoopUntil([&] {
                return session.connectionState.load() == 2 && editor->getTabs().getCurrentTabName() == "SOURCE"
                       && button.isEnabled() && button.getButtonText() == "Disconnect";
            }, 30000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << session.getStatusText() << "; modal components: " << modalComponents();
    }

    bool tabFollowsTheServerList()
    {
        auto& tab = editor->getConnectionTab();
        auto& settings = processor().getSession().getUserSettings();
        const juce::ScopedLock sl(settings.getLock());
        const auto& list = settings.getServerList();
        if ((int) list.size() != tab.getNumServerButtons())
            return false;
        for (int i = 0; i < tab.getNumServerButtons(); ++i)
            if (tab.getServerButton(i)->getButtonText() != list[(size_t) i].name)
                return false;
        return true;
    }

    ::testing::AssertionResult disconnectThroughTheWindow()
    {
        auto& button = editor->getConnectionTab().getConnectButton();
        if (!wintest::click(button))
            return ::testing::AssertionFailure() << "Disconnect not on screen";
        if (pwtest::runLoopUntil([&] { return !processor().getSession().isConnected()
                                              && editor->getTabs().getCurrentTabName() == "CONNECTION"; }, 30000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "still connected";
    }

    // A click on a tab's button through the window's peer opens that tab.
    ::testing::AssertionResult clickTab(const juce::String& name)
    {
        auto& bar = editor->getTabs().getTabbedButtonBar();
        const int index = editor->getTabs().getTabNames().indexOf(name);
        auto* button = bar.getTabButton(index);
        if (button == nullptr || !wintest::click(*button))
            return ::testing::AssertionFailure() << name << " has no button on screen";
        if (pwtest::runLoopUntil([&] { return editor->getTabs().getCurrentTabName() == name; }, 20000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name << " did not open; modal components: " << modalComponents();
    }

    // The "Alert" of a rack the server sent: it shows over the window and its OK, clicked
    // through the window, closes it.
    ::testing::AssertionResult answerRackAlertThroughTheWindow()
    {
        const auto findAlert = [] {
            for (auto* d : openOverlayDialogs)
                if (!d->isAnswered() && d->getTitleLabel().getText() == "Alert")
                    return d;
            return (OverlayDialog*) nullptr;
        };
        if (!pwtest::runLoopUntil([&] { return findAlert() != nullptr; }, 30000))
            return ::testing::AssertionFailure() << "no alert about the rack the server sent";
        juce::Component::SafePointer<OverlayDialog> alert(findAlert());
        if (!alert->isShowing() || alert->getParentComponent() != window.get())
            return ::testing::AssertionFailure() << "the alert is not over the window; modal components: "
                                                 << modalComponents();
        if (auto* ok = alert->getButton(0); ok == nullptr || !wintest::click(*ok))
            return ::testing::AssertionFailure() << "the alert's OK is not on screen";
        if (pwtest::runLoopUntil([&] { return alert == nullptr; }, 20000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the alert stayed after its OK";
    }

    static std::string modalComponents()
    {
        std::string list;
        auto& modal = *juce::ModalComponentManager::getInstance();
        for (int i = 0; i < modal.getNumModalComponents(); ++i)
            if (auto* c = modal.getModalComponent(i))
                list += std::string(typeid(*c).name()) + " \"" + c->getName().toStdString() + "\" showing "
                        + std::to_string(c->isShowing()) + "; ";
        return list;
    }

    pwtest::FakeAudioServer server;
    pwtest::FakeWebShop shop;
    std::unique_ptr<pwtest::ShopEnvironment> environment;
    MainEditor* editor = nullptr;
};
} // namespace

TEST_F(StandaloneWindow, HoldsTheEditorAndOpensTheDeviceDialogFromItsTitleBar)
{
    auto* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isStandaloneBuild());
    EXPECT_EQ(editor->getWidth(), 1330);
    EXPECT_EQ(editor->getHeight(), 900);
    EXPECT_FALSE(window->isResizable());
    EXPECT_TRUE(pwtest::runLoopUntil([] { return SharedTick::isOnScreenFrames(); }))
        << "the editor's frames come from the window's vertical blank";

    const auto border = window->getContentComponentBorder();
    EXPECT_EQ(window->getWidth(), 1330 + border.getLeftAndRight());
    EXPECT_EQ(window->getHeight(), 900 + border.getTopAndBottom());
    EXPECT_GE(border.getTop(), window->getTitleBarHeight());

    auto& button = window->getOutputDeviceButton();
    EXPECT_EQ(button.getParentComponent(), window.get());
    EXPECT_EQ(button.getBounds(), juce::Rectangle<int>(window->getWidth() - 200, 3, 110,
                                                       juce::jmin(window->getTitleBarHeight(), window->getHeight() - 4) - 4));

    button.triggerClick();
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return window->getPluginHolder()->getSettingsDialog() != nullptr; }));
    auto* dialog = dynamic_cast<juce::DialogWindow*>(window->getPluginHolder()->getSettingsDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Audio Output Devices");
    EXPECT_TRUE(dialog->isCurrentlyModal());
    auto* content = dynamic_cast<PatchwellPluginHolder::SettingsComponent*>(dialog->getContentComponent());
    ASSERT_NE(content, nullptr);
    pwtest::runLoopFor(100);
    EXPECT_EQ(content->getSelector().getY(), 10);
    EXPECT_EQ(content->getHeight(), content->getSelector().getHeight() + 36);

    // A second press brings the open dialog forward instead of making another.
    button.triggerClick();
    pwtest::runLoopFor(50);
    EXPECT_EQ(window->getPluginHolder()->getSettingsDialog(), dialog);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);

    // The window goes with the dialog still open: the dialog goes first.
    window.reset();
    pwtest::runLoopFor(50);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F(StandaloneWindow, OpensWhereItWasAndStoresItsCorner)
{
    // Without a stored place: centred on the main display, and the corner is stored.
    int w = 0, h = 0;
    {
        auto window = openWindow(settings.get());
        w = window->getWidth();
        h = window->getHeight();
        const auto u = userArea();
        EXPECT_EQ(window->getX(), u.getX() + u.getWidth() / 2 - w / 2);
        EXPECT_EQ(window->getY(), u.getY() + u.getHeight() / 2 - h / 2);
    }
    {
        const auto u = userArea();
        EXPECT_EQ(settings->getIntValue(PatchwellWindow::windowXKey), u.getX() + u.getWidth() / 2 - w / 2);
        EXPECT_EQ(settings->getIntValue(PatchwellWindow::windowYKey), u.getY() + u.getHeight() / 2 - h / 2);
    }

    const auto u = userArea();
    ASSERT_GT(u.getWidth(), w) << "this case wants a screen larger than the window";
    ASSERT_GT(u.getHeight(), h);
    const int right = u.getRight() - w, bottom = u.getBottom() - h;
    const int cx = u.getX() + u.getWidth() / 2 - w / 2, cy = u.getY() + u.getHeight() / 2 - h / 2;

    struct Case
    {
        const char* x;
        const char* y;
        juce::Point<int> expected;
    };
    const Case cases[] = {
        { "10", "20", { 10, 20 } },
        { "5000", "20", { right, 20 } },       // beyond the right edge: pulled in
        { "10", "3000", { 10, bottom } },      // beyond the bottom: pulled up
        { "-40", "-30", { u.getX(), u.getY() } },
        { "-100", "40", { cx, cy } },          // -100 counts as unset
        { "40", "-100", { cx, cy } },
        { "junk", "7", { 0, 7 } },             // not a number reads as 0
    };
    for (const auto& c : cases)
    {
        settings->setValue(PatchwellWindow::windowXKey, juce::String(c.x));
        settings->setValue(PatchwellWindow::windowYKey, juce::String(c.y));
        auto window = openWindow(settings.get());
        EXPECT_EQ(window->getPosition().toString(), c.expected.toString()) << c.x << ", " << c.y;
        EXPECT_EQ(serverGeometry(*window).getPosition().toString(), c.expected.toString()) << c.x << ", " << c.y;

        // Moved by the user (as a window manager would): the new corner is what is stored.
        window->setTopLeftPosition(c.expected.translated(3, 4));
        pwtest::runLoopFor(50);
        window.reset();
        EXPECT_EQ(settings->getIntValue(PatchwellWindow::windowXKey), c.expected.x + 3) << c.x;
        EXPECT_EQ(settings->getIntValue(PatchwellWindow::windowYKey), c.expected.y + 4) << c.y;
    }
}

TEST_F(StandaloneWindow, FollowsTheInterfaceSizeOfThePreferencesTab)
{
    auto* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    auto& desktop = juce::Desktop::getInstance();
    const auto logicalSize = window->getBounds().getBottomRight() - window->getPosition();

    struct Case
    {
        int id;
        float scale;
    };
    for (const auto& c : { Case { 3, 1.2f }, Case { 1, 0.8f }, Case { 2, 1.0f } })
    {
        // The user picks the size on the PREFERENCES tab.
        editor->getPreferencesTab().getUiSizeBox().setSelectedId(c.id);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return desktop.getGlobalScaleFactor() == c.scale; }))
            << "uiSize " << c.id;
        pwtest::runLoopFor(300);

        // The editor keeps its size, the window fits around it at the new scale...
        EXPECT_EQ(editor->getWidth(), 1330) << "uiSize " << c.id;
        EXPECT_EQ(editor->getHeight(), 900) << "uiSize " << c.id;
        EXPECT_EQ((window->getBounds().getBottomRight() - window->getPosition()).toString(), logicalSize.toString())
            << "uiSize " << c.id;
        EXPECT_EQ(window->getMainContent()->getLocalBounds().getBottomRight().toString(), "1330, 900");

        // ...on the screen too, and stays inside the display where it can.
        const auto onServer = serverGeometry(*window);
        EXPECT_NEAR(onServer.getWidth(), logicalSize.x * c.scale, 2.0) << "uiSize " << c.id;
        EXPECT_NEAR(onServer.getHeight(), logicalSize.y * c.scale, 2.0) << "uiSize " << c.id;
        const auto u = desktop.getDisplays().getPrimaryDisplay()->userArea;
        EXPECT_TRUE(u.contains(window->getPosition())) << "uiSize " << c.id;
        if (window->getWidth() <= u.getWidth() && window->getHeight() <= u.getHeight())
            EXPECT_TRUE(u.contains(window->getBounds())) << "uiSize " << c.id;
    }

    // A size kept from an earlier run applies as the window opens.
    editor->getPreferencesTab().getUiSizeBox().setSelectedId(3);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return desktop.getGlobalScaleFactor() == 1.2f; }));
    window.reset();
    desktop.setGlobalScaleFactor(1.0f);
    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    pwtest::runLoopFor(300);
    EXPECT_EQ(desktop.getGlobalScaleFactor(), 1.2f);
    EXPECT_EQ(editor->getWidth(), 1330);
    EXPECT_EQ((window->getBounds().getBottomRight() - window->getPosition()).toString(), logicalSize.toString());
    EXPECT_NEAR(serverGeometry(*window).getWidth(), logicalSize.x * 1.2f, 2.0);

    editor->getPreferencesTab().getUiSizeBox().setSelectedId(2);
    EXPECT_TRUE(pwtest::runLoopUntil([&] { return desktop.getGlobalScaleFactor() == 1.0f; }));
}

// A new interface size paints the whole window at once, the part beyond the old size
// included, with no mouse movement to bring it about.
TEST_F(StandaloneWindow, RepaintsAllOfItselfAtANewInterfaceSize)
{
    auto* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    struct Probe : juce::Component
    {
        int paints = 0;
        void paint(juce::Graphics&) override { ++paints; }
    } corner;
    corner.setInterceptsMouseClicks(false, false);
    editor->addAndMakeVisible(corner);
    corner.setBounds(editor->getWidth() - 16, editor->getHeight() - 16, 16, 16);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return corner.paints > 0; }, 20000));
    pwtest::runLoopFor(300);

    auto& desktop = juce::Desktop::getInstance();
    for (const auto& [id, scale] : { std::pair<int, float>(3, 1.2f), { 1, 0.8f }, { 2, 1.0f } })
    {
        const int before = corner.paints;
        editor->getPreferencesTab().getUiSizeBox().setSelectedId(id);
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return desktop.getGlobalScaleFactor() == scale; })) << id;
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return corner.paints > before; }, 20000))
            << "the bottom-right corner was not painted again at uiSize " << id;
    }
    editor->removeChildComponent(&corner);
}

TEST_F(StandaloneWindow, DeviceProblemAtStartIsShownOverTheWindow)
{
    settings->setValue(PatchwellPluginHolder::audioSetupKey,
                       juce::String("<DEVICESETUP deviceType=\"Silent\" audioOutputDeviceName=\"Gone Box\"/>"));
    window = openWindow(settings.get());
    EXPECT_TRUE(window->getPluginHolder()->getDeviceProblem().contains("Gone Box"));
    window->getPluginHolder()->reportDeviceProblem();
    pwtest::runLoopFor(100);

    auto& modal = *juce::ModalComponentManager::getInstance();
    ASSERT_EQ(modal.getNumModalComponents(), 1);
    auto* box = dynamic_cast<juce::AlertWindow*>(modal.getModalComponent(0));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getName(), "Audio device");
    EXPECT_TRUE(window->getPluginHolder()->getDeviceProblem().isEmpty()) << "shown once";
    window->getPluginHolder()->reportDeviceProblem();
    EXPECT_EQ(modal.getNumModalComponents(), 1);

    // The box goes with the window.
    window.reset();
    pwtest::runLoopFor(50);
    EXPECT_EQ(modal.getNumModalComponents(), 0);
}

TEST_F(StandaloneWindowSmallScreen, StaysOnAScreenSmallerThanItself)
{
    const auto u = userArea();
    for (const auto& stored : { juce::Point<int>(300, 200), juce::Point<int>(-100, -100), juce::Point<int>(-20, 5) })
    {
        settings->setValue(PatchwellWindow::windowXKey, stored.x);
        settings->setValue(PatchwellWindow::windowYKey, stored.y);
        auto window = openWindow(settings.get());
        ASSERT_GT(window->getWidth(), u.getWidth()) << "this case wants a screen smaller than the window";
        ASSERT_GT(window->getHeight(), u.getHeight());
        EXPECT_EQ(window->getPosition().toString(), u.getPosition().toString())
            << "title bar on screen, stored " << stored.toString();
        EXPECT_EQ(serverGeometry(*window).getPosition().toString(), u.getPosition().toString());
    }
}

// Clicks reach the tabs after every connect: the first one, one after a disconnect and one
// right after a quick disconnect and connect. From the second connect on, the server
// hands back the unit put into the rack at the first, and the alert that announces it
// while SOURCE is shown must be over the window, not over the EQUIPMENT tab out of view.
TEST_F(StandaloneWindowConnected, TabsTakeClicksAfterEachConnect)
{
    ASSERT_TRUE(connectThroughTheWindow());
    EXPECT_TRUE(clickTab("EQUIPMENT"));
    editor->getEquipTab().handleMenuResult(RackModel::equipBase + 1, 0);
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return !server.configuredRack().empty(); }, 20000))
        << "the unit did not reach the server's rack";
    EXPECT_TRUE(clickTab("CONNECTION"));

    ASSERT_TRUE(disconnectThroughTheWindow());
    ASSERT_TRUE(connectThroughTheWindow());
    EXPECT_TRUE(answerRackAlertThroughTheWindow());
    EXPECT_TRUE(clickTab("PREFERENCES"));
    EXPECT_TRUE(clickTab("CONNECTION"));

    auto& button = editor->getConnectionTab().getConnectButton();
    ASSERT_TRUE(wintest::click(button));
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return button.isEnabled() && button.getButtonText() == "Connect"; }, 30000));
    ASSERT_TRUE(connectThroughTheWindow());
    EXPECT_TRUE(answerRackAlertThroughTheWindow());
    EXPECT_TRUE(clickTab("EQUIPMENT"));
    EXPECT_EQ(editor->getEquipTab().getNumSlots(), 1) << "the rack the server sent back";
    EXPECT_TRUE(clickTab("BOUNCE"));
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << modalComponents();
}

// A file of the FILES tree dragged onto a lane and a lane dragged onto another one: once
// each drop is done, the screen shows what the window paints, with no drag image left
// (the tree's image is a window of its own, the lane's a component over the tab).
TEST_F(StandaloneWindowConnected, DragImagesLeaveNothingOnScreenAfterADrop)
{
    pwtest::FakeFileStore::Audio take;
    take.channels = 2;
    take.bits = 16;
    take.sampleRate = 48000;
    take.words.assign(2 * 48000, 3000);
    server.files().setListOnGrant(true);
    ASSERT_TRUE(server.files().addFile("Take.wav", take));
    ASSERT_TRUE(connectThroughTheWindow());

    auto& source = editor->getSourceComp();
    auto& tree = source.fileTree.view;
    const auto fileRow = [&]() -> juce::TreeViewItem* {
        for (int i = 0; i < tree.getNumRowsInTree(); ++i)
            if (auto* item = tree.getItemOnRow(i); item != nullptr && item->getUniqueName().endsWith("Take.wav"))
                return item;
        return nullptr;
    };
    ASSERT_TRUE(pwtest::runLoopUntil([&] { return fileRow() != nullptr && tree.isShowing(); }, 20000))
        << "the file is not listed";
    pwtest::runLoopFor(300);

    // Each drag: from a point of a component to the centre of a lane; the area is the
    // window's around both.
    const auto dragAndCheck = [&](juce::Component& from, juce::Point<int> start, int toLane, const char* what) {
        auto& lane = *source.laneComps[(size_t) toLane];
        const auto end = from.getLocalPoint(&lane, lane.getLocalBounds().getCentre());
        const auto covered = window->getLocalArea(&from, juce::Rectangle<int>(start, end).expanded(160, 60))
                                 .getIntersection(window->getLocalBounds());
        ASSERT_TRUE(wintest::drag(from, start, end)) << what;
        ASSERT_TRUE(pwtest::runLoopUntil([&] { return !source.isDragAndDropActive(); }, 20000)) << what;
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return lane.hasContent(); }, 20000)) << what << ": nothing dropped";
        int off = 0;
        EXPECT_TRUE(pwtest::runLoopUntil([&] { return (off = pixelsOffTheWindow(*window, covered)) < 20; }, 20000))
            << what << ": " << off << " pixels of " << covered.toString()
            << " still differ from the window's painting";
    };

    auto* row = fileRow();
    ASSERT_NE(row, nullptr);
    const auto rowArea = tree.getLocalArea(tree.getViewport()->getViewedComponent(), row->getItemPosition(false));
    dragAndCheck(tree, rowArea.getCentre(), 4, "a file from the tree");
    auto& lane = *source.laneComps[4];
    dragAndCheck(lane, lane.getLocalBounds().getCentre(), 10, "a lane");
}
