#pragma once
// Opens web pages in the user's browser. Only https links are opened, and they are
// handed to the desktop's opener as one argument of a direct process start, never
// through a shell, so a link can never become a command.
#include <juce_core/juce_core.h>

namespace LinkLauncher
{
// True for an absolute https link with a host and without whitespace or control
// characters anywhere in it.
bool isSafeWebLink(const juce::String& url);

// The program and arguments that open the link: {"xdg-open", url}; empty when the
// link is refused by isSafeWebLink.
juce::StringArray commandFor(const juce::String& url);

// Starts the opener for the link. False when the link is refused or no process
// could be started. Returns at once; the browser runs on its own. Any thread.
bool openWebLink(const juce::String& url);
}
