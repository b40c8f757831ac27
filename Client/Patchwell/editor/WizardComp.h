#pragma once
// The guided tour: a 350 x 180 box inside the editor that walks through fourteen
// steps. Each step selects the tab it explains, moves the box to a fixed place next
// to the control it describes, shows its text with an arrow on the side that faces
// that control and, for some steps, a link to the support page or a tutorial video
// (opened through the https-only link launcher).
//
// A step names its tab and, when it points at a control, the control's component ID
// inside that tab. Only steps whose tab is built and whose control is there (and not
// hidden) at that moment are walked (looked up again at every move, so steps of a tab that appears
// later join in); the counter numbers the steps that can be walked.
//
// The box sits beside the step's controls: on the side its arrow faces when the box fits
// there without covering any of them or a status line, else on another side (the arrow
// turns to face them). It shows only while its step's tab is in front: when the user
// picks another tab the box hides and the tour waits, and the step's tab brings it back.
//
// Showing the tour starts it at the first step and listens to the session; hiding it
// (close, "Done") stores "showWizard" = "no". Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

class Session;

class WizardComp : public juce::Component,
                   public juce::Button::Listener,
                   public juce::ChangeListener,
                   public juce::ChangeBroadcaster,
                   public juce::ActionListener
{
public:
    static constexpr int numSteps = 14;

    enum Arrow
    {
        noArrow = 0,
        arrowUp = 1,
        arrowDown = 2,
        arrowLeft = 3,
        arrowRight = 4
    };

    struct TourStep
    {
        int x = 0, y = 0; // the box's top-left corner in the editor's coordinates when no control is found
        int tab = 0;      // 0 CONNECTION, 1 SOURCE, 2 EQUIPMENT, 3 BOUNCE, 4 SCHEDULE
        int arrow = noArrow; // the side the box prefers: the arrow faces the control
        juce::String text;
        juce::String target;   // component ID of the control inside the tab; empty: none
        juce::StringArray others; // component IDs of the other controls the step explains
    };

    // The fourteen steps.
    static const std::map<int, TourStep>& tourSteps();
    // The name of a step's tab ("CONNECTION" ... "SCHEDULE").
    static juce::String tabNameOf(const TourStep& step);
    // The visible control a component ID names below root (depth first, not inside
    // hidden components), or null.
    static juce::Component* findTarget(juce::Component& root, const juce::String& componentId);
    // Every visible component with that ID below root.
    static juce::Array<juce::Component*> findAll(juce::Component& root, const juce::String& componentId);

    // Component IDs of the controls the tour points at (the tabs give their controls
    // these IDs: the CONNECTION tab's fields, the EQUIPMENT tab's buttons, its selected
    // slot's view and that view's link selector).
    static constexpr const char* emailTarget = "emailField";
    static constexpr const char* passwordTarget = "passwordField";
    static constexpr const char* routingTarget = "routingBox";
    static constexpr const char* bufferTarget = "bufferBox";
    static constexpr const char* formatTarget = "formatBox";
    static constexpr const char* rackChoiceTarget = "rackChoice";
    static constexpr const char* connectTarget = "connectButton";
    static constexpr const char* insertTarget = "insertButton";
    static constexpr const char* rackSwitchTarget = "rackSelector";
    static constexpr const char* chainPresetTarget = "chainPresetsButton";
    static constexpr const char* panelTarget = "slotView";
    static constexpr const char* linkTarget = "linkSelector";
    static constexpr const char* favouritesTarget = "favourites";
    // A status line no box may cover (the editor's and the CONNECTION tab's, where a
    // refused log-in is told).
    static constexpr const char* statusLineId = "statusLine";

    WizardComp(Session& session, juce::TabbedComponent& editorTabs);
    ~WizardComp() override;

    // Shows the current step.
    void showStep();

    // Whether a step can be walked now: its tab is built and its control exists.
    bool isAvailable(int step) const;
    // The control a step points at (null for a step without one or when missing).
    juce::Component* getTarget(int step) const;

    struct Placement
    {
        juce::Point<int> topLeft;
        int arrow = noArrow;
    };
    // Where the box goes for a step, in its parent's coordinates, and the arrow it shows:
    // beside the step's controls, so the arrow's tip points at its control and the box,
    // kept inside the parent, covers neither the step's controls nor a status line; the
    // step's own side first, then the opposite one, then the other two. A step without
    // a control, or one whose control is not laid out, uses its fixed place.
    Placement placementFor(int step) const;
    // The arrow the box shows now, and its tip in the box's own coordinates (none: the centre).
    int getArrow() const noexcept { return shownArrow; }
    juce::Point<int> arrowTip() const;

    // Whether the tour is open: its box shown, or waiting for its step's tab.
    bool isOpen() const noexcept { return isVisible() || awayFromTab; }
    // Opens (at the first step) or ends the tour, also while its box waits for its tab.
    void setVisible(bool shouldBeVisible) override;

    int getCurrentStep() const noexcept { return currentStep; }
    juce::Label& getTextLabel() noexcept { return textLabel; }
    juce::Label& getCounterLabel() noexcept { return counterLabel; }
    juce::HyperlinkButton& getLink() noexcept { return link; }
    juce::Button& getCloseButton() noexcept { return closeButton; }
    juce::TextButton& getBackButton() noexcept { return backButton; }
    juce::TextButton& getForwardButton() noexcept { return forwardButton; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void buttonClicked(juce::Button*) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void actionListenerCallback(const juce::String& message) override;

private:
    // A link that opens its address through the https-only launcher. The address is kept
    // here as text: the button's own URL is never set (JUCE 7 copies a URL's empty post
    // data with memcpy from a null pointer, which is undefined behaviour).
    class SafeLink : public juce::HyperlinkButton
    {
    public:
        void setAddress(const juce::String& a) { address = a; }
        const juce::String& getAddress() const noexcept { return address; }
        void clicked() override;

    private:
        juce::String address;
    };

    int nextAvailable(int from) const;     // the first available step after from, or -1
    int previousAvailable(int from) const; // the last available step before from, or -1
    int firstAvailable() const;
    juce::Component* tabContent(const TourStep& step) const;
    void place();
    void followTab();         // hides the box away from its step's tab, shows it back there
    void showBox(bool shown); // the box's visibility without starting or ending the tour
    void endTour();

    int currentStep = 0;
    juce::Label textLabel, counterLabel;
    SafeLink link;
    juce::ImageButton closeButton;
    juce::TextButton backButton { "<<" }, forwardButton { ">>" };
    juce::DropShadowEffect shadow;
    std::map<int, TourStep> steps;
    Session& session;
    juce::TabbedComponent& tabs;
    bool listening = false;
    int shownArrow = noArrow;
    bool awayFromTab = false;  // open, the box hidden while another tab is in front
    bool showingBox = false;   // inside showBox: not a start or end of the tour

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WizardComp)
};
