#pragma once
// Opens web pages in the user's browser. Only https links are opened, and they are
// handed to the desktop's opener as one argument of a direct process start, never
// through a shell, so a link can never become a command.
#include <juce_core/juce_core.h>

#include <functional>

namespace juce
{
class Component;
}

namespace LinkLauncher
{
// True for an absolute https link with a host and without whitespace or control
// characters anywhere in it.
bool isSafeWebLink(const juce::String& url);

// The program and arguments that open the link: {"xdg-open", url}; empty when the
// link is refused by isSafeWebLink.
juce::StringArray commandFor(const juce::String& url);

// The opener program found on the PATH (an executable file), or a null File when
// this machine has none.
juce::File findOpener();

// Starts the opener for the link. False when the link is refused, no opener is
// installed or no process could be started. Returns at once; the opener is waited
// for from a message-thread timer, so it never stays behind as a defunct process. When it
// ends with a failure (it found no browser to hand the link to), onFailure runs on
// the message thread. Any thread.
bool openWebLink(const juce::String& url, std::function<void()> onFailure);
bool openWebLink(const juce::String& url);

// openWebLink for a link the user clicked in a window: when no browser could be
// opened for it, now or once the opener gave up, a message over `over` (while it
// exists) says so and shows the address. False when it could not be started.
// Message thread.
bool openOrTell(juce::Component& over, const juce::String& url);
}
