// Every built-in table, whatever its family: setting host parameter k moves the widgets
// of control k and no other widget (the members of k's radio groups aside, which the
// group switches off), and the widgets it moves are the ones its rows put on the face:
// named after parameter k, at their rows' places. So a row that binds the wrong entry
// of the unit's list shows up as a parameter that moves a widget of another name, in
// any table, also in a list whose order is not the face's (CHAND_CB).
#include "PanelTables.h"
#include "RackTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using racktest::RecordingSession;

namespace
{
// Every widget bound to a parameter, also inside the panel's pages.
void collectBound(juce::Component& c, std::vector<BoundControl*>& out)
{
    for (auto* child : c.getChildren())
    {
        if (auto* b = dynamic_cast<BoundControl*>(child))
            out.push_back(b);
        collectBound(*child, out);
    }
}
} // namespace

class ParameterMovesItsWidget : public ::testing::TestWithParam<std::string>
{
};

TEST_P(ParameterMovesItsWidget, AndNoOther)
{
    const auto& table = *builtInPanelTables().find(juce::String(GetParam()));
    RecordingSession s;
    const auto& create = racktest::creatorOf(table.type);
    ASSERT_NE(create, nullptr);
    const auto list = racktest::listFor(s, table.type, table.requiredParameters());
    auto panel = create(s, racktest::makeUnit(table.type, racktest::shortNameOf(table.type)), list, {});
    ASSERT_NE(panel, nullptr);
    panel->setSize(juce::jmax(1, panel->getNaturalWidth()), juce::jmax(1, panel->getNaturalHeight()));

    std::map<juce::String, int> indexOf;
    for (size_t k = 0; k < list.size(); ++k)
        indexOf[list[k]->paramID] = (int) k;
    std::vector<BoundControl*> widgets;
    collectBound(*panel, widgets);
    std::map<BoundControl*, int> controlOf;
    for (auto* w : widgets)
    {
        const auto it = indexOf.find(w->getParameterID());
        ASSERT_NE(it, indexOf.end()) << "a widget bound outside the unit's list: " << w->getParameterID();
        controlOf[w] = it->second;
    }
    std::map<int, std::set<int>> radioPartners;
    for (const auto& group : table.radioGroups)
        for (int a : group.controls)
            radioPartners[a].insert(group.controls.begin(), group.controls.end());

    std::set<int> moved;
    for (const auto& [w, k] : controlOf)
    {
        if (! moved.insert(k).second)
            continue;
        SCOPED_TRACE("control " + juce::String(k) + " (" + list[(size_t) k]->getName(100) + ")");
        std::map<BoundControl*, float> before;
        for (auto* other : widgets)
            before[other] = other->getNormalisedValue();
        std::vector<float> parametersBefore;
        for (auto* q : list)
            parametersBefore.push_back(q->getValue());
        auto* p = list[(size_t) k];
        const float start = p->getValue();
        p->setValueNotifyingHost(start >= 0.5f ? 0.0f : 1.0f);
        const float target = p->getValue();
        auto mine = [&, k = k] {
            for (auto* other : widgets)
                if (controlOf[other] == k && std::abs(other->getNormalisedValue() - target) > 1e-3f)
                    return false;
            return true;
        };
        EXPECT_TRUE(pwtest::runLoopUntil(mine, 20000)) << "its widgets show the parameter";
        // The widgets it moved are the ones its rows put on the face: named after it, at
        // their rows' places.
        const auto name = p->getName(100).fromFirstOccurrenceOf(": ", false, false);
        for (auto* other : widgets)
            if (const auto* row = other->getRow(); row != nullptr && controlOf[other] == k)
            {
                if (row->name.isNotEmpty())
                    EXPECT_EQ(row->name, name) << "line " << row->line;
                // Places given as numbers on the panel (those from pictures and other
                // widgets, and a tab bar's pages, are the art layout test's).
                if (row->x.has_value() && row->xAt.isEmpty() && row->yAt.isEmpty() && (! table.tabs.has_value() || row->page.isEmpty()))
                    EXPECT_EQ(other->getComponent().getPosition(), juce::Point<int>(*row->x, *row->y)) << "line " << row->line;
            }
        for (auto* other : widgets)
        {
            const int j = controlOf[other];
            // A radio partner, or a control the panel's own code set in reaction (a
            // mirrored twin): its widget follows its own parameter.
            if (j == k || radioPartners[k].count(j) != 0 || list[(size_t) j]->getValue() != parametersBefore[(size_t) j])
                continue;
            EXPECT_FLOAT_EQ(other->getNormalisedValue(), before[other])
                << "the widget of control " << j << " (" << list[(size_t) j]->getName(100) << ") moved too";
        }
        // Back where it was, so each control is tried from the unit's defaults (a switch
        // that changes how a panel reacts, a link for one, is on only while it is tried).
        p->setValueNotifyingHost(start);
    }
    EXPECT_FALSE(moved.empty());
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, ParameterMovesItsWidget, ::testing::ValuesIn(racktest::tableTypes()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
