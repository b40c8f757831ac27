#pragma once
// The BOUNCE tab's tests: the tab in a window-sized parent (the dialogs' owner) over a
// processor's session, server trees handed to its file manager as the server's status
// would, lanes set as the SOURCE tab sets them, menus answered by item text, ticks.
#include "BounceComp.h"
#include "MainProcessor.h"
#include "OverlayDialog.h"
#include "Session.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <memory>

namespace bouncetest
{
using Msg = ClientAudio::msg_base;

// The tab inside a parent that stands for the editor.
class TabHost
{
public:
    explicit TabHost(Session& s) : session(s)
    {
        window.setSize(1330, 900);
        session.setEditorComponent(&window);
        tab = std::make_unique<BounceComp>(session);
        tab->setBounds(25, 51, 1280, 816);
        window.addAndMakeVisible(*tab);
        pwtest::runLoopFor(20); // the combo boxes' first change messages
    }

    ~TabHost()
    {
        BounceComp::menuShower() = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options,
                                      std::function<void(int)> done) { menu.showMenuAsync(options, std::move(done)); };
        for (auto* d : std::vector<OverlayDialog*>(openOverlayDialogs))
            d->dismiss();
        tab.reset();
        session.setEditorComponent(nullptr);
        pwtest::runLoopFor(20);
    }

    // The server's whole tree, as AUDIO_FILE_STATUS brings it.
    void serverTree(const juce::String& xml)
    {
        auto m = std::make_shared<Msg>();
        m->set_id(Msg::AUDIO_FILE_STATUS);
        m->mutable_audio_file_status()->set_status(xml.toStdString());
        session.getCFSMgr()->handleMessage(m);
    }

    // Lane i (0 to 15) holds the path; an empty path empties the lane.
    void setLanes(const juce::StringArray& paths)
    {
        for (int i = 0; i < 16; ++i)
        {
            session.channelFile[(size_t) i] = paths[i];
            session.channelHasFile[(size_t) i] = paths[i].isNotEmpty();
        }
    }

    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            tab->timerTick(1);
    }

    // Menus: the items offered (text and id) are kept, and the entry named by choice is
    // answered on a later turn (0 when there is none, as a dismissal).
    void answerMenusWith(const juce::String& choice)
    {
        BounceComp::menuShower() = [this, choice](juce::PopupMenu& menu, const juce::PopupMenu::Options&,
                                                  std::function<void(int)> done) {
            offered.clear();
            int id = 0;
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            {
                offered.add(it.getItem().text);
                if (it.getItem().text == choice)
                    id = it.getItem().itemID;
            }
            ++menusShown;
            juce::MessageManager::callAsync([done, id] { done(id); });
        };
    }

    // The unanswered dialog with this title, or null.
    static OverlayDialog* dialog(const juce::String& title)
    {
        for (auto* d : openOverlayDialogs)
            if (! d->isAnswered() && d->getTitleLabel().getText() == title)
                return d;
        return nullptr;
    }

    static void answer(OverlayDialog* d, int button)
    {
        ASSERT_NE(d, nullptr);
        d->getButton(button)->triggerClick();
        pwtest::runLoopFor(30);
    }

    Session& session;
    juce::Component window;
    std::unique_ptr<BounceComp> tab;
    juce::StringArray offered;
    int menusShown = 0;
};

// A right click on a row of the results list.
inline juce::MouseEvent rightClick(juce::Component& target)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent(source, {}, juce::ModifierKeys::rightButtonModifier, juce::MouseInputSource::defaultPressure,
                            0.0f, 0.0f, 0.0f, 0.0f, &target, &target, juce::Time::getCurrentTime(), {},
                            juce::Time::getCurrentTime(), 1, false);
}

inline juce::String row(const BounceComp& tab, int i)
{
    const auto& r = tab.resultRows[(size_t) i];
    return r.path + (r.isFolder ? "/" : "");
}

inline juce::StringArray rows(const BounceComp& tab)
{
    juce::StringArray out;
    for (int i = 0; i < (int) tab.resultRows.size(); ++i)
        out.add(row(tab, i));
    return out;
}
} // namespace bouncetest
