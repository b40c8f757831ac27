// The Session calls that only the editor uses.
#include "Session.h"

void Session::setAccountMessage(const juce::String& text)
{
    const juce::ScopedLock sl(accountLock);
    accountMessage = text;
}
