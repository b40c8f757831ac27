#pragma once
// SavedAccount: the account a saved rack was built for, as a saved state names it. A
// project file travels (host presets, templates, projects shared with others), so it
// holds no address: only a salted hash of the address, trimmed and in lower case, which
// is all a restore needs to tell whether a grant is the same account's.
//
//   tagOf(email)           "salt$hash": 16 random bytes of salt, then the 32-byte BLAKE2b
//                          of the address keyed with the salt, both in lower-case hex; a
//                          new salt every call.
//   isTag(saved)           whether a saved text has that form (an address never has: it
//                          holds an "@").
//   matches(saved, email)  whether a saved account names this address: a tag by its
//                          hash, the plain address an earlier build saved by the address
//                          itself, case and surrounding blanks aside either way.
//
// Pure functions; any thread.
#include <juce_core/juce_core.h>

namespace SavedAccount
{
juce::String tagOf(const juce::String& email);
bool isTag(const juce::String& saved);
bool matches(const juce::String& saved, const juce::String& email);
} // namespace SavedAccount
