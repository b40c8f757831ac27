/*
 * Reads and writes parameters as whole numbers in their own range, and opens menus whose answer is
 * dropped if the owner has gone. Both parameter functions accept a bad position or a null entry
 * quietly.
 */
#include "ReverbPanelSupport.h"

#include "SharedLook.h"

namespace reverb
{
int readParameter(const ControlMgr::ParameterList& list, int k)
{
    if (! juce::isPositiveAndBelow(k, (int) list.size()) || list[(size_t) k] == nullptr)
        return 0;
    const auto* p = list[(size_t) k];
    const auto& range = p->getNormalisableRange();
    // The clamp keeps the stored value within 0 to 1 before conversion; the cast drops any
    // fraction left after snapping.
    return (int) range.snapToLegalValue(range.convertFrom0to1(juce::jlimit(0.0f, 1.0f, p->getValue())));
}

void writeParameter(const ControlMgr::ParameterList& list, int k, int v)
{
    if (! juce::isPositiveAndBelow(k, (int) list.size()) || list[(size_t) k] == nullptr)
        return;
    auto* p = list[(size_t) k];
    const auto& range = p->getNormalisableRange();
    // Hosts take 0 to 1, so v is snapped first and then normalised.
    const float normalised = range.convertTo0to1(range.snapToLegalValue((float) v));
    p->beginChangeGesture();
    p->setValueNotifyingHost(normalised);
    p->endChangeGesture();
}

MenuShower& menuShower()
{
    // Returned by reference, so assigning to menuShower() replaces it for all later menus.
    static MenuShower shower = [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void(int)> done) {
        menu.showMenuAsync(options, std::move(done));
    };
    return shower;
}

void showMenu(juce::Component& owner, juce::PopupMenu menu, std::function<void(int)> done)
{
    juce::Component::SafePointer<juce::Component> safe(&owner);
    menuShower()(menu, juce::PopupMenu::Options().withParentComponent(sharedlook::popupParentFor(&owner)).withMousePosition(),
                 [safe, done = std::move(done)](int result) {
                     if (safe != nullptr && done)
                         done(result);
                 });
}
} // namespace reverb
