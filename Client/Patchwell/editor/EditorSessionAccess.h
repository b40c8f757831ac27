#pragma once
// The few Session calls of the editor that not every Session build offers yet
// (account message writes, the editor pointer). Each forwards to the Session when
// it has the call and otherwise does nothing, so the editor builds either way.
#include "Session.h"

#include <type_traits>
#include <utility>

class MainEditor;

namespace EditorSessionAccess
{
namespace detail
{
template <class S, class = void>
struct HasSetAccountMessage : std::false_type
{
};
template <class S>
struct HasSetAccountMessage<S, std::void_t<decltype(std::declval<S&>().setAccountMessage(juce::String()))>>
    : std::true_type
{
};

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

// Whether account message writes reach the Session.
inline constexpr bool canSetAccountMessage = detail::HasSetAccountMessage<Session>::value;

inline void setAccountMessage(Session& s, const juce::String& text) { detail::setAccountMessage(s, text, 0); }
inline void setEditor(Session& s, MainEditor* e) { detail::setEditor(s, e, 0); }
} // namespace EditorSessionAccess
