#pragma once
// The few Session calls of the editor that not every Session build offers yet
// (account message writes, the editor pointer). Each forwards to the Session when
// it has the call and otherwise does nothing, so the editor builds either way.
#include "Session.h"

class MainEditor;

namespace EditorSessionAccess
{
namespace detail
{
template <class S>
auto setAccountMessage(S& s, const juce::String& t, int) -> decltype(s.setAccountMessage(t), void())
{
    s.setAccountMessage(t);
}
template <class S>
void setAccountMessage(S&, const juce::String&, long)
{
}

template <class S, class E>
auto setEditor(S& s, E* e, int) -> decltype(s.setEditor(e), void())
{
    s.setEditor(e);
}
template <class S, class E>
void setEditor(S&, E*, long)
{
}
} // namespace detail

inline void setAccountMessage(Session& s, const juce::String& text) { detail::setAccountMessage(s, text, 0); }
inline void setEditor(Session& s, MainEditor* e) { detail::setEditor(s, e, 0); }
} // namespace EditorSessionAccess
