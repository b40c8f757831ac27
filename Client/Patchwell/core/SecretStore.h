#pragma once
// SecretStore: protects short secrets (account e-mail and password) at rest.
//
//   SecretStore(keyFile)    keyFile: a 32-byte per-user key, created on first use
//                           with mode 0600 (atomically: written to a private
//                           temporary file, then moved into place without
//                           replacing a key another process made meanwhile).
//   protect(clear)          "pw1:" + base64(nonce | XSalsa20-Poly1305 box), a new
//                           random nonce every time; "" for ""; false when no key
//                           can be made or read (the caller must then not store
//                           the secret).
//   unprotect(stored, out)  the clear text of a protected value; false when the
//                           value is protected but cannot be opened (other key,
//                           damaged text). A value without the prefix is not
//                           protected: isProtected() tells them apart.
//   available()             whether a key is (or can be) in hand.
//
// Failures are logged once per kind, never with the secret. Not thread-safe on its
// own: UserSettings calls it under its lock.
#include <juce_core/juce_core.h>

#include <array>

class SecretStore
{
public:
    static constexpr const char* prefix = "pw1:";
    static constexpr const char* defaultKeyFileName = "user.key";

    explicit SecretStore(juce::File keyFile);
    ~SecretStore();

    static bool isProtected(const juce::String& stored);

    bool protect(const juce::String& clear, juce::String& stored);
    bool unprotect(const juce::String& stored, juce::String& clear);
    bool available();

    const juce::File& getKeyFile() const { return keyFile; }

private:
    enum class KeyState
    {
        unknown,
        loaded,
        failed
    };

    bool ensureKey(bool mayCreate);
    bool readKey();
    bool createKey();
    void logOnce(const juce::String& text);

    const juce::File keyFile;
    std::array<unsigned char, 32> key {};
    KeyState state = KeyState::unknown;
    juce::String lastLogged;

    JUCE_DECLARE_NON_COPYABLE(SecretStore)
};
