/*
 * Runs the guided tour: a fixed table of steps drives one small box that moves around the editor,
 * switches tabs and points at controls. Button clicks, session messages and tab changes alter
 * currentStep or the box's visibility, and showStep then refreshes the text, counter, tab,
 * position, buttons and link. Which steps can be walked is worked out afresh from the component
 * tree on each query, so nothing has to be told when a control comes or goes. The flags listening,
 * awayFromTab and showingBox separate a tour that starts or ends from a box that is hidden for a
 * while.
 */
#include "WizardComp.h"

#include "LinkLauncher.h"
#include "Session.h"

namespace
{
const juce::Colour boxColour(0xFFFFFFE0);
const juce::Colour linkColour(0xFF69509C);

constexpr const char* supportPage = "https://www.velmora.example/support/";
constexpr const char* bufferVideo = "https://www.velmora.example/tutorials/buffer-and-format/";
constexpr const char* connectVideo = "https://www.velmora.example/tutorials/connecting/";
constexpr const char* sourceVideo = "https://www.velmora.example/tutorials/source-tab/";
constexpr const char* bounceVideo = "https://www.velmora.example/tutorials/bounce/";

// The close cross: a dark diagonal cross on a transparent ground, 27 x 27.
juce::Image makeCloseImage()
{
    // The last argument clears the pixels, which gives the cross its transparent ground; without
    // it their contents would be undefined.
    juce::Image image(juce::Image::ARGB, 27, 27, true);
    juce::Graphics g(image);
    g.setColour(juce::Colour(0xFF505050));
    g.drawLine(7.0f, 7.0f, 20.0f, 20.0f, 2.5f);
    g.drawLine(7.0f, 20.0f, 20.0f, 7.0f, 2.5f);
    return image;
}
} // namespace

// Keys must run from 0 to numSteps - 1 without a gap, because the code looks steps up with
// steps.at(). Some keys also appear as plain numbers elsewhere: 4 as the connect step in showStep
// and actionListenerCallback, and 0, 3, 4, 11 and 12 in showStep's choice of link. Renumbering the
// steps means changing those places too. An entry reads x, y, tab, preferred arrow, text, target
// and other controls; steps 0, 11, 12 and 13 have no target and so use their x and y.
const std::map<int, WizardComp::TourStep>& WizardComp::tourSteps()
{
    static const std::map<int, TourStep> table {
        { 0, { 200, 140, 0, noArrow,
               "Welcome to Velmora - your connection to real analog gear in the cloud.  This tour will explore the "
               "main aspects of the plugin.  The tour can be started at any time by clicking on the tour button at "
               "the bottom left corner.", {} } },
        { 1, { 255, 295, 0, arrowLeft,
               "The connection tab is used to configure and establish the connection between the plugin and the "
               "cloud server.  Enter your account email and password here, or create an account above.",
               emailTarget, { passwordTarget } } },
        { 2, { 255, 340, 0, arrowLeft,
               "Standard routing uses the public internet for streaming your audio.  AWS routing uses the global "
               "Amazon private network. Those in North America should start with standard routing while others "
               "should start with AWS.", routingTarget } },
        { 3, { 255, 422, 0, arrowLeft,
               "Pick a larger buffer size for if your connection has limited bandwidth.  Pick a smaller size for "
               "lower latency.  Set the transmit format to lossless format at your DAW sample rate.  Use compressed "
               "format if you experience connection interruptions.", bufferTarget, { formatTarget } } },
        { 4, { 255, 570, 0, arrowLeft,
               "Choose the physical rack of gear you will connect to.  The 'Velmora' rack has the largest selection "
               "of equipment, but you can also change this to connect to mastering chains.  Connect now to "
               "establish your streaming connection to the server.", connectTarget, { rackChoiceTarget } } },
        { 5, { 370, 185, 2, arrowLeft,
               "This is the main tab for using the analog devices.  Insert a device here. You can continue to add "
               "more devices to create a chain.  Right click on a device to remove it or insert a device before it.",
               insertTarget } },
        { 6, { 665, 206, 2, arrowUp,
               "Use this to switch between two active chains of equipment that you can build up independently.  "
               "Easily copy the chains back and forth to create two versions and then switch between them for easy "
               "A/B comparison.", rackSwitchTarget } },
        { 7, { 875, 206, 2, arrowUp,
               "You can save and recall your own presets in this menu, or use the factory presets.  These 'chain' "
               "presets save all devices and all controls on each device, as well as robotic linking, mix, mid side, "
               "input and output faders, etc.", chainPresetTarget } },
        { 8, { 665, 250, 2, arrowDown,
               "With your device now inserted, use the controls in the equipment panel below to remotely control "
               "the device. The faders at the far left and right control the audio level before and after the "
               "device.", panelTarget } },
        { 9, { 310, 195, 2, arrowDown,
               "Set 'Link L/R' to 'Absolute' to physically link the physical left/right controls of the device if "
               "any exist. Using 'Relative' will preserve any delta between the contols while still linking them.",
               linkTarget } },
        { 10, { 665, 640, 2, arrowDown,
                "You can add your favorite devices here.  You can monitor the status when you are not using them, "
                "and you can double click to quickly add them to the active rack.  Adding devices here does not "
                "cost anything.", favouritesTarget } },
        { 11, { 390, 600, 1, noArrow,
                "Use this source tab to configure the audio source into the analog gear.  In the plugin, it can be "
                "a DAW audio track streaming to the server (default) or a file on the server. You can upload your "
                "DAW track audio to create a file on the server.", {} } },
        { 12, { 860, 340, 3, noArrow,
                "Use this bounce tab to set your bounce settings and previously bounced files that are stored on "
                "the server. After loading a server file in the source panel, use bounce button to start your "
                "bounce.  Your completed bounces can be saved on the server and also downloaded to your local "
                "machine.", {} } },
        { 13, { 900, 300, 4, noArrow,
                "If you are a subscriber, this schedule tab allows you to view, create, and cancel reservations for "
                "one or more devices. Pick one or more devices on the left, or a preset, and then drag in the "
                "schedule to create the reservation. ", {} } },
    };
    return table;
}

juce::String WizardComp::tabNameOf(const TourStep& step)
{
    // The order here gives the tab numbers in the table their meaning: tab 2 is "EQUIPMENT". The
    // tabs are then found by this text, so their position in the editor does not matter, but a
    // renamed tab makes its steps unavailable.
    static const juce::StringArray names { "CONNECTION", "SOURCE", "EQUIPMENT", "BOUNCE", "SCHEDULE" };
    return names[step.tab];
}

// Only the descendants are tested, not root itself. A tab's content that is not in front can
// therefore still be searched, which lets the counter and the next/previous lookups include steps
// on other tabs.
juce::Component* WizardComp::findTarget(juce::Component& root, const juce::String& componentId)
{
    for (auto* child : root.getChildren())
    {
        if (!child->isVisible())
            continue; // a hidden slot view's controls are not the ones shown
        if (child->getComponentID() == componentId)
            return child;
        if (auto* found = findTarget(*child, componentId))
            return found;
    }
    return nullptr;
}

juce::Array<juce::Component*> WizardComp::findAll(juce::Component& root, const juce::String& componentId)
{
    juce::Array<juce::Component*> found;
    for (auto* child : root.getChildren())
    {
        if (!child->isVisible())
            continue;
        if (child->getComponentID() == componentId)
            found.add(child);
        // The search goes on below a component that matched, so nested components sharing an ID
        // are all returned, parents before children.
        found.addArray(findAll(*child, componentId));
    }
    return found;
}

//==============================================================================
void WizardComp::SafeLink::clicked()
{
    // Takes the place of the base class's click handling, which would open the button's own URL.
    LinkLauncher::openOrTell(*this, address);
}

// Takes its own copy of the step table and keeps references to the session and the tabs, so both
// must outlive the box. The session listeners are not added here but when the tour is first shown.
WizardComp::WizardComp(Session& s, juce::TabbedComponent& editorTabs)
    : shadow(), steps(tourSteps()), session(s), tabs(editorTabs)
{
    counterLabel.setFont(juce::Font(12.0f));
    counterLabel.setJustificationType(juce::Justification::centredLeft);
    counterLabel.setColour(juce::Label::textColourId, juce::Colours::black);
    addAndMakeVisible(counterLabel);

    textLabel.setFont(juce::Font(14.0f));
    textLabel.setJustificationType(juce::Justification::centred);
    textLabel.setColour(juce::Label::textColourId, juce::Colours::black);
    // A scale of 1 keeps the letters at full width, so a long text wraps over more lines instead
    // of being squeezed.
    textLabel.setMinimumHorizontalScale(1.0f);
    textLabel.setText(steps.at(0).text, juce::dontSendNotification);
    addAndMakeVisible(textLabel);

    const auto cross = makeCloseImage();
    // The first flag keeps the button from taking the image's size, as resized() sets it to 20 x
    // 20; the next two scale the 27 x 27 cross to fit and keep its proportions.
    closeButton.setImages(false, true, true, cross, 1.0f, juce::Colours::transparentBlack, cross, 0.7f,
                          juce::Colour(0x12FAF0E6), cross, 1.0f, juce::Colours::transparentBlack);
    closeButton.addListener(this);
    addAndMakeVisible(closeButton);

    for (auto* b : { &backButton, &forwardButton })
    {
        b->addListener(this);
        addAndMakeVisible(*b);
    }

    link.setColour(juce::HyperlinkButton::textColourId, linkColour);
    link.setButtonText("Online Support");
    link.setAddress(supportPage);
    // Added without being made visible, since showStep decides for each step whether there is a
    // link.
    addChildComponent(link);

    setAlwaysOnTop(true);
    shadow.setShadowProperties(juce::DropShadow(juce::Colour(0xCC000000), 8, { 8, 8 }));
    setComponentEffect(&shadow);

    // The box listens to its own broadcaster as well: a change message sent through it refreshes
    // the current step while the box is visible.
    addChangeListener(this);
    tabs.getTabbedButtonBar().addChangeListener(this);
    currentStep = 0;
}

// Detaches from everything that could still call back. It does not go through endTour, so
// destroying an open tour leaves the "showWizard" setting as it was.
WizardComp::~WizardComp()
{
    removeChangeListener(this);
    tabs.getTabbedButtonBar().removeChangeListener(this);
    if (listening)
    {
        session.removeActionListener(this);
        session.getUserSettings().removeActionListener(this);
    }
    // The component keeps only a pointer to the effect, and the shadow member is destroyed before
    // the Component base, so the pointer is dropped first.
    setComponentEffect(nullptr);
}

//==============================================================================
juce::Component* WizardComp::tabContent(const TourStep& step) const
{
    // indexOf gives -1 for a tab that does not exist at present, which becomes a null content and
    // makes the step unavailable.
    const int index = tabs.getTabNames().indexOf(tabNameOf(step));
    return index >= 0 ? tabs.getTabContentComponent(index) : nullptr;
}

juce::Component* WizardComp::getTarget(int step) const
{
    const auto it = steps.find(step);
    if (it == steps.end() || it->second.target.isEmpty())
        return nullptr;
    auto* content = tabContent(it->second);
    return content != nullptr ? findTarget(*content, it->second.target) : nullptr;
}

bool WizardComp::isAvailable(int step) const
{
    const auto it = steps.find(step);
    if (it == steps.end() || tabContent(it->second) == nullptr)
        return false;
    // A step without a target needs only its tab; one with a target also needs that control to be
    // found. Step 9, for instance, drops out while no visible link selector exists in the
    // EQUIPMENT tab.
    return it->second.target.isEmpty() || getTarget(step) != nullptr;
}

int WizardComp::nextAvailable(int from) const
{
    // Starts after from, so -1 searches the whole table. If steps 5 to 10 have no controls, the
    // step after 4 is 11.
    for (int i = from + 1; i < numSteps; ++i)
        if (isAvailable(i))
            return i;
    return -1;
}

int WizardComp::previousAvailable(int from) const
{
    for (int i = from - 1; i >= 0; --i)
        if (isAvailable(i))
            return i;
    return -1;
}

int WizardComp::firstAvailable() const
{
    const int first = nextAvailable(-1);
    // With no step available this falls back to 0, which showStep can still display at its fixed
    // place.
    return first >= 0 ? first : 0;
}

// These points must match the triangles in paint and the tipOf lambda in placementFor; a change to
// one needs the same change in the others, or the box lines up with a spot where no arrow is
// drawn.
juce::Point<int> WizardComp::arrowTip() const
{
    const int w = getWidth(), h = getHeight();
    switch (shownArrow)
    {
        case arrowUp: return { w / 2, 4 };
        case arrowDown: return { w / 3, h - 12 };
        case arrowLeft: return { 4, h / 2 };
        case arrowRight: return { w - 12, h / 2 };
        default: return { w / 2, h / 2 };
    }
}

// Tries up to four sides twice, first strictly and then loosely, and takes the first that fits. It
// depends on the box's current size and on the target's tab being laid out, which is why showStep
// selects the tab before it calls place.
WizardComp::Placement WizardComp::placementFor(int step) const
{
    const auto& spec = steps.at(step);
    const Placement fixed { { spec.x, spec.y }, spec.arrow };
    auto* parent = getParentComponent();
    auto* target = getTarget(step);
    // An empty target rectangle means the control has not been laid out yet, so there is nothing
    // to measure against.
    if (parent == nullptr || target == nullptr || spec.arrow == noArrow || target->getBounds().isEmpty())
        return fixed;

    // Controls sit at different depths in the tree, so every rectangle is converted to the
    // parent's coordinates, the ones the box is positioned in.
    const auto areaOf = [parent](juce::Component* c) { return parent->getLocalArea(c, c->getLocalBounds()); };
    const auto t = areaOf(target);
    // The box stays clear of all the step's controls (it sits beside them together) and
    // of every status line.
    auto controls = t;
    // The target is in the list from the start, so covers and the loop in at always test the
    // control itself too.
    juce::Array<juce::Rectangle<int>> keepClear { t };
    if (auto* content = tabContent(spec))
        for (const auto& id : spec.others)
            for (auto* c : findAll(*content, id))
            {
                keepClear.add(areaOf(c));
                // Example for step 3, with the target at x 20 to 120 and y 400 to 424, and the
                // format box at x 130 to 230 in the same row: the union ends at x 230, so a 350 x
                // 180 box with a left arrow goes to x 234. Its y is 412 - 90 = 322, which puts the
                // tip at (238, 412), level with the target.
                controls = controls.getUnion(keepClear.getLast());
            }
    // Searched from the parent, so status lines outside the tab count too; those inside hidden
    // components are skipped.
    for (auto* c : findAll(*parent, statusLineId))
        keepClear.add(areaOf(c));

    // The gap between the controls and the whole box, its shadow margin included; how
    // far the arrow's tip may be from its control (after moving past a status line).
    constexpr int gap = 4, reach = 120;
    const int w = getWidth(), h = getHeight();
    const auto inside = parent->getLocalBounds();
    // The returned pointer refers into keepClear, which must not change from here on.
    const auto covers = [&](const juce::Rectangle<int>& box) -> const juce::Rectangle<int>* {
        for (const auto& r : keepClear)
            if (box.intersects(r))
                return &r;
        return nullptr;
    };
    const auto tipOf = [w, h](int arrow) -> juce::Point<int> {
        switch (arrow)
        {
            case arrowUp: return { w / 2, 4 };
            case arrowDown: return { w / 3, h - 12 };
            case arrowLeft: return { 4, h / 2 };
            default: return { w - 12, h / 2 };
        }
    };
    // The box on one side: its arrow's tip in line with the step's own control, the box
    // kept inside along that line and moved outwards past whatever it would cover.
    const auto at = [&](int arrow) -> juce::Point<int> {
        const bool vertical = arrow == arrowUp || arrow == arrowDown;
        const auto tip = tipOf(arrow);
        juce::Point<int> p;
        switch (arrow)
        {
            case arrowUp: p = { t.getCentreX() - tip.x, controls.getBottom() + gap }; break;
            case arrowDown: p = { t.getCentreX() - tip.x, controls.getY() - h - gap }; break;
            case arrowLeft: p = { controls.getRight() + gap, t.getCentreY() - tip.y }; break;
            default: p = { controls.getX() - w - gap, t.getCentreY() - tip.y }; break;
        }
        // Clamped only along the control's edge; the distance from the control is left alone, and
        // fits later rejects a box that sticks out that way. The inner jmax keeps the upper limit
        // from going below 0 when the parent is smaller than the box.
        if (vertical)
            p.x = juce::jlimit(0, juce::jmax(0, inside.getWidth() - w), p.x);
        else
            p.y = juce::jlimit(0, juce::jmax(0, inside.getHeight() - h), p.y);
        // Each pass pushes the box outwards, past the rectangle it hit, and never back. No
        // rectangle can be hit twice, so as many passes as there are rectangles are enough.
        for (int moves = 0; moves < keepClear.size(); ++moves)
        {
            const auto* r = covers({ p.x, p.y, w, h });
            if (r == nullptr)
                break;
            switch (arrow)
            {
                case arrowUp: p.y = r->getBottom() + gap; break;
                case arrowDown: p.y = r->getY() - h - gap; break;
                case arrowLeft: p.x = r->getRight() + gap; break;
                default: p.x = r->getX() - w - gap; break;
            }
        }
        return p;
    };
    // In the strict round the tip must also be in line with the target and within reach of it. In
    // the step 3 example, a status line that pushed the box to x 404 would put the tip at 408,
    // beyond 120 + 120 = 240, so that side is refused and the next one is tried.
    const auto fits = [&](int arrow, juce::Point<int> p, bool near) {
        const juce::Rectangle<int> box(p.x, p.y, w, h);
        if (!inside.contains(box) || covers(box) != nullptr)
            return false;
        const auto tip = p + tipOf(arrow);
        const bool vertical = arrow == arrowUp || arrow == arrowDown;
        // Clamping can move the tip off the control: for a target centred at x 10 with an up
        // arrow, a 350 wide box would start at -165, is held at 0, and its tip lands at 175.
        const bool inLine = vertical ? tip.x >= t.getX() && tip.x < t.getRight()
                                     : tip.y >= t.getY() && tip.y < t.getBottom();
        return !near || (inLine && t.expanded(reach).contains(tip));
    };

    // Indexed by the Arrow values, so the entries must stay in the order of that enum.
    static const int opposite[] = { noArrow, arrowDown, arrowUp, arrowRight, arrowLeft };
    const bool vertical = spec.arrow == arrowUp || spec.arrow == arrowDown;
    // For a step that prefers arrowLeft this gives left, right, up, down.
    const int order[] = { spec.arrow, opposite[spec.arrow], vertical ? arrowLeft : arrowUp,
                          vertical ? arrowRight : arrowDown };
    // The second round accepts a box whose arrow misses the control, as long as it lies inside the
    // parent and covers nothing.
    for (bool near : { true, false })
        for (int arrow : order)
            if (const auto p = at(arrow); fits(arrow, p, near))
                return { p, arrow };
    return { at(spec.arrow), spec.arrow }; // nowhere free: the step's own side
}

void WizardComp::place()
{
    const auto placement = placementFor(currentStep);
    // Stored separately from the step's preferred arrow, because paint and arrowTip need the side
    // that was really chosen.
    shownArrow = placement.arrow;
    setTopLeftPosition(placement.topLeft);
}

// Brings every visible part into line with currentStep, so callers set currentStep first and then
// call this. It can be repeated at any time, and it may itself move currentStep to a step that is
// available.
void WizardComp::showStep()
{
    // A step whose tab or control went away gives way to the next one that is there.
    if (!isAvailable(currentStep))
    {
        const int next = nextAvailable(currentStep);
        // If neither direction has a step, previousAvailable gives -1 and the tour rests on step
        // 0.
        currentStep = next >= 0 ? next : juce::jmax(0, previousAvailable(currentStep));
    }

    // Counts only the steps that can be walked. With just steps 0 to 4 available and step 4
    // current, position is 4 and count is 5, so the label reads "Step 5 of 5". With none
    // available, jmax makes it "Step 1 of 1".
    int position = 0, count = 0;
    for (int i = 0; i < numSteps; ++i)
        if (isAvailable(i))
        {
            ++count;
            if (i < currentStep)
                ++position;
        }
    const auto& step = steps.at(currentStep);

    counterLabel.setText("Step " + juce::String(position + 1) + " of " + juce::String(juce::jmax(1, count)),
                         juce::dontSendNotification);
    textLabel.setText(step.text, juce::dontSendNotification);

    // The tab first: its controls are laid out once it is shown.
    const int tabIndex = tabs.getTabNames().indexOf(tabNameOf(step));
    // The bar's change message for this switch leads to followTab, which finds the tab matching
    // currentStep and leaves the box visible. That works only because currentStep is set before
    // the tab is changed.
    if (tabIndex >= 0)
        tabs.setCurrentTabIndex(tabIndex);
    place();

    const bool last = nextAvailable(currentStep) < 0;
    backButton.setEnabled(previousAvailable(currentStep) >= 0);
    // The connect step holds the tour until there is a connection; the "server connected" message
    // then moves it on.
    forwardButton.setEnabled(currentStep != 4 || session.isConnected());
    forwardButton.setButtonText(last ? "Done" : ">>");

    const char* address = nullptr;
    const char* caption = "Video Tutorial";
    switch (currentStep)
    {
        case 0: address = supportPage; caption = "Online Support"; break;
        case 3: address = bufferVideo; break;
        case 4: address = connectVideo; break;
        case 11: address = sourceVideo; break;
        case 12: address = bounceVideo; break;
        default: break;
    }
    // Without an address the link keeps its old one and is merely hidden.
    if (address != nullptr)
    {
        link.setButtonText(caption);
        link.setAddress(address);
    }
    link.setVisible(address != nullptr);
    repaint();
}

//==============================================================================
void WizardComp::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(boxColour);
    // The 8 pixels left free at the right and bottom give the drop shadow, offset by 8 and 8, room
    // inside the component's bounds.
    g.fillRoundedRectangle(0.0f, 0.0f, (float) (w - 8), (float) (h - 8), 8.0f);

    juce::Path arrow;
    switch (shownArrow)
    {
        case arrowUp:
            arrow.addTriangle((float) (w / 2), 4.0f, (float) (w / 2 - 10), 14.0f, (float) (w / 2 + 10), 14.0f);
            break;
        case arrowDown:
            arrow.addTriangle((float) (w / 3), (float) (h - 12), (float) (w / 3 - 10), (float) (h - 22),
                              (float) (w / 3 + 10), (float) (h - 22));
            break;
        case arrowLeft:
            arrow.addTriangle(4.0f, (float) (h / 2), 14.0f, (float) (h / 2 + 10), 14.0f, (float) (h / 2 - 10));
            break;
        case arrowRight:
            arrow.addTriangle((float) (w - 12), (float) (h / 2), (float) (w - 22), (float) (h / 2 - 10),
                              (float) (w - 22), (float) (h / 2 + 10));
            break;
        default:
            break;
    }
    g.setColour(juce::Colours::black);
    g.fillPath(arrow);
}

void WizardComp::resized()
{
    // The position depends on the box's size, so it is worked out again here. Moving the box does
    // not change its size, so this does not call itself.
    place();
    const int w = getWidth(), h = getHeight();
    counterLabel.setBounds(20, 5, 120, 20);
    textLabel.setBounds(20, 20, w - 40, h - 80);
    closeButton.setBounds(w - 37, 5, 20, 20);
    backButton.setBounds(w / 2, h - 40, 60, 20);
    forwardButton.setBounds(backButton.getRight() + 10, h - 40, 60, 20);
    link.setBounds(7, h - 40, 130, 20);
}

// Component::setVisible calls this when the visible flag really changes, and that is what starts
// or ends the tour. Changes made through showBox are ignored, or returning to a step's tab would
// restart the tour at the first step.
void WizardComp::visibilityChanged()
{
    if (showingBox)
        return;
    awayFromTab = false;
    if (isVisible())
    {
        currentStep = firstAvailable();
        showStep();
        // Guards against registering twice; endTour and the destructor use the same flag to remove
        // the listeners.
        if (!listening)
        {
            listening = true;
            session.addActionListener(this);
            session.getUserSettings().addActionListener(this);
        }
    }
    else
    {
        endTour();
    }
}

void WizardComp::setVisible(bool shouldBeVisible)
{
    // While the box waits for its tab it is already hidden, so the base class would see no change
    // and visibilityChanged would not run. The tour is therefore ended directly.
    if (!shouldBeVisible && awayFromTab)
    {
        awayFromTab = false; // the box is hidden already
        endTour();
        return;
    }
    juce::Component::setVisible(shouldBeVisible);
}

// Reached from visibilityChanged or from setVisible while waiting. The setting is written even
// when no listeners were registered.
void WizardComp::endTour()
{
    if (listening)
    {
        listening = false;
        session.removeActionListener(this);
        session.getUserSettings().removeActionListener(this);
    }
    session.getUserSettings().setValue("showWizard", "no");
}

void WizardComp::showBox(bool shown)
{
    // The previous value comes back when the function returns, so later visibility changes count
    // as a start or end again.
    const juce::ScopedValueSetter<bool> inside(showingBox, true);
    // Calls the base version on purpose: followTab sets awayFromTab before hiding the box, and the
    // override would take that as a request to end the tour.
    juce::Component::setVisible(shown);
}

// Compares tab names and acts only on a difference between the box's state and the tab in front,
// so repeated calls do no harm. A closed tour is left alone.
void WizardComp::followTab()
{
    if (!isOpen())
        return;
    const bool stepsTab = tabs.getCurrentTabName() == tabNameOf(steps.at(currentStep));
    if (isVisible() && !stepsTab)
    {
        awayFromTab = true;
        showBox(false);
    }
    else if (awayFromTab && stepsTab)
    {
        awayFromTab = false;
        showBox(true);
        // Refreshes after the wait, because controls, the connection or currentStep may have
        // changed while the box was hidden.
        showStep();
    }
}

void WizardComp::buttonClicked(juce::Button* b)
{
    if (b == &backButton)
    {
        const int previous = previousAvailable(currentStep);
        if (previous >= 0)
            currentStep = previous;
        showStep();
    }
    else if (b == &forwardButton)
    {
        const int next = nextAvailable(currentStep);
        if (next < 0)
        {
            // Past the last step the button reads "Done"; hiding the box goes through
            // visibilityChanged to endTour.
            setVisible(false);
            return;
        }
        currentStep = next;
        showStep();
    }
    else if (b == &closeButton)
    {
        setVisible(false);
    }
}

void WizardComp::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source == &tabs.getTabbedButtonBar())
        followTab();
    else if (isVisible())
        showStep();
}

void WizardComp::actionListenerCallback(const juce::String& message)
{
    if (awayFromTab)
    {
        // The user is on another tab: the tour only moves on, and its box shows once
        // its step's tab is in front.
        if (message == "server connected" && currentStep == 4)
        {
            const int next = nextAvailable(currentStep);
            if (next >= 0)
                currentStep = next;
            // The next step's tab may already be in front, in which case no tab change would
            // follow to bring the box back.
            followTab();
        }
        return;
    }
    if (message == "server connected")
    {
        if (currentStep == 4)
        {
            const int next = nextAvailable(currentStep);
            if (next >= 0)
                currentStep = next;
        }
        // Refreshes on every step, not just step 4, since a new connection can make more steps
        // available and so change the counter and buttons.
        showStep();
    }
    else if (message == "server disconnected")
    {
        // Turns the forward button off again on step 4 and moves on from a step whose control has
        // gone. While the box waits on another tab this message is ignored, as showStep checks
        // again on return.
        showStep();
    }
}
