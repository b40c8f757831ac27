#include "RND_SUM.h"

#include <algorithm>
#include <stdexcept>

namespace
{
// Control indices: the list holds channels c and c + 8 in fours (Level c, Level c + 8,
// Pan c, Pan c + 8).
int levelIndex(int channel)
{
    return 4 * (channel % 8) + channel / 8;
}
int panIndex(int channel)
{
    return levelIndex(channel) + 2;
}
} // namespace

RND_SUM::RND_SUM(PanelSession& session, std::shared_ptr<Equip> equip, juce::ComboBox* link,
                 juce::ComboBox* midSide, const ParameterList& parameters)
    : EquipComp(session, std::move(equip), panelTable("RND_SUM").background, parameters),
      engine(*this, panelTable("RND_SUM"), parameters),
      linkSelector(link)
{
    engine.keepHidden(midSide);
    for (int c = 0; c < channels; ++c)
    {
        levels.push_back(&engine.requireControl<SliderCustom>(levelIndex(c)));
        pans.push_back(&engine.requireControl<SliderCustom>(panIndex(c)));
        labels.push_back(&engine.require<juce::Label>("name" + juce::String(c + 1)));
        lastNames.add({});
    }
    startTimer(namesTimer, namesMs);
}

RND_SUM::~RND_SUM()
{
    stopTimer(namesTimer);
    removeLinkListeners();
}

void RND_SUM::resized()
{
    engine.layout();
}

juce::String RND_SUM::displayText(const juce::String& name)
{
    auto text = name;
    const int slash = name.lastIndexOfChar('/');
    if (slash >= 0 && slash + 1 < name.length())
        text = name.substring(slash + 1);
    return text.length() > 10 ? text.substring(0, 10) + "..." : text;
}

std::vector<int> RND_SUM::pairStarts(const juce::StringArray& names)
{
    std::vector<int> starts;
    for (int j = 0; j + 1 < channels;)
    {
        if (names[j].isNotEmpty() && names[j] == names[j + 1])
        {
            starts.push_back(j);
            j += 2;
        }
        else
            ++j;
    }
    return starts;
}

void RND_SUM::updateNames()
{
    const auto names = getSession().getChannelNames();
    bool changed = false;
    juce::StringArray now;
    for (int c = 0; c < channels; ++c)
    {
        const auto name = c < names.size() ? names[c] : juce::String();
        now.add(name);
        if (name != lastNames[c])
        {
            changed = true;
            lastNames.set(c, name);
        }
        labels[(size_t) c]->setTooltip(name);
        labels[(size_t) c]->setText(displayText(name), juce::dontSendNotification);
    }
    const bool baseline = firstTick;
    firstTick = false;
    if (! changed)
        return;

    clearLinkPairs();
    if (linkSelector != nullptr)
        linkSelector->setVisible(false);
    const auto starts = pairStarts(now);
    for (int j : starts)
    {
        addSliderPair(levels[(size_t) j], levels[(size_t) j + 1]);
        // Only a pair that was not there before takes the ends of the pan range; the
        // pans of the pairs found at the first tick are the user's, the session's or the
        // preset's (a new slot's first tick pans them too).
        if (! baseline && std::find(pairs.begin(), pairs.end(), j) == pairs.end())
        {
            auto& left = *pans[(size_t) j];
            auto& right = *pans[(size_t) j + 1];
            left.setValue(left.getMinimum(), juce::sendNotificationAsync);
            right.setValue(right.getMaximum(), juce::sendNotificationAsync);
        }
        if (linkSelector != nullptr)
        {
            linkSelector->setVisible(true);
            linkSelector->setEnabled(true);
        }
    }
    pairs = starts;
    addLinkListeners();
    // The new pairs take the link mode as a choice of it would give them: under Relative
    // each keeps the offset its sides have now.
    setLinkMode(getLinkMode());
    repaint();
}

void RND_SUM::loadState(const juce::XmlElement* state)
{
    EquipComp::loadState(state);
    // Without a state the slot is new: the pairs its first tick finds are panned as
    // pairs that appear later are.
    firstTick = state != nullptr;
}

void RND_SUM::timerCallback(int timerId)
{
    if (timerId == namesTimer)
        updateNames();
    ControlMgr::timerCallback(timerId);
}
