#include "QuietTextEditor.h"

namespace
{
// The listener is a private member of a private type. An explicit instantiation may name
// it (access is not checked in its arguments), and hands out the pointer to that member
// through a friend function declared here.
struct GlobalListenerTag
{
    friend auto globalListenerOf(GlobalListenerTag);
};

template <auto Member>
struct GlobalListenerAccess
{
    friend auto globalListenerOf(GlobalListenerTag) { return Member; }
};

template struct GlobalListenerAccess<&juce::TextEditor::globalMouseListener>;
}

void stopGlobalMouseListening(juce::TextEditor& editor)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto& listener = editor.*globalListenerOf(GlobalListenerTag {});
    // MouseListener is a private base of that type: a C-style cast is the one conversion
    // the language allows to it. The member's own destructor removes it again, which the
    // desktop's list ignores once it is gone.
    juce::Desktop::getInstance().removeGlobalMouseListener((juce::MouseListener*) &listener);
}
