/*
 * Turns an account address into a salted hash text and checks addresses against such texts.
 * tagOf() and matches() both hash through hashOf(), which normalises the address first, so case
 * and outer blanks cannot change the result. split() is the one parser of the saved form, behind
 * both isTag() and matches(). Nothing is kept between calls except the result of starting
 * libsodium.
 */
#include "SavedAccount.h"

#include <sodium.h>

#include <array>

namespace
{
constexpr size_t saltBytes = 16;
constexpr size_t hashBytes = 32;
static_assert(saltBytes >= crypto_generichash_KEYBYTES_MIN && hashBytes >= crypto_generichash_BYTES_MIN, "sizes");

bool sodiumReady()
{
    // sodium_init() returns 0 the first time, 1 when already started and -1 on failure. The static
    // makes it run once, even with several threads arriving together.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

juce::String normalised(const juce::String& email)
{
    return email.trim().toLowerCase();
}

std::array<unsigned char, hashBytes> hashOf(const juce::String& email, const unsigned char* salt)
{
    const auto text = normalised(email).toStdString(); // UTF-8
    std::array<unsigned char, hashBytes> hash {};
    // The salt goes in as the BLAKE2b key, so the same address gives a different hash under each
    // salt.
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), salt,
                       saltBytes);
    return hash;
}

juce::String hexOf(const unsigned char* data, size_t size)
{
    return juce::String::toHexString(data, (int) size, 0).toLowerCase();
}

// Lower-case hex of exactly size bytes into out.
bool bytesOfHex(const juce::String& text, unsigned char* out, size_t size)
{
    // The length is checked first, so the loop never indexes past the text and out is filled
    // completely on success.
    if ((size_t) text.length() != 2 * size)
        return false;
    for (size_t i = 0; i < size; ++i)
    {
        const int high = juce::CharacterFunctions::getHexDigitValue(text[(int) (2 * i)]);
        const int low = juce::CharacterFunctions::getHexDigitValue(text[(int) (2 * i + 1)]);
        if (high < 0 || low < 0)
            return false;
        // Two digits make one byte: "3f" gives 3 * 16 + 15 = 63.
        out[i] = (unsigned char) (high * 16 + low);
    }
    return true;
}

bool split(const juce::String& saved, std::array<unsigned char, saltBytes>& salt, std::array<unsigned char, hashBytes>& hash)
{
    const int mark = saved.indexOfChar('$');
    // The first "$" must sit at index 32, after 16 salt bytes in hex; a missing one gives -1 and
    // fails. With 64 hash digits a tag is exactly 97 characters.
    return mark == (int) (2 * saltBytes) && bytesOfHex(saved.substring(0, mark), salt.data(), salt.size())
           && bytesOfHex(saved.substring(mark + 1), hash.data(), hash.size());
}
} // namespace

namespace SavedAccount
{
juce::String tagOf(const juce::String& email)
{
    sodiumReady();
    std::array<unsigned char, saltBytes> salt {};
    randombytes_buf(salt.data(), salt.size());
    const auto hash = hashOf(email, salt.data());
    return hexOf(salt.data(), salt.size()) + "$" + hexOf(hash.data(), hash.size());
}

bool isTag(const juce::String& saved)
{
    std::array<unsigned char, saltBytes> salt {};
    std::array<unsigned char, hashBytes> hash {};
    return split(saved, salt, hash);
}

bool matches(const juce::String& saved, const juce::String& email)
{
    std::array<unsigned char, saltBytes> salt {};
    std::array<unsigned char, hashBytes> hash {};
    // Text that does not parse as a tag is compared as a plain address.
    if (!split(saved, salt, hash))
        return normalised(saved) == normalised(email);
    sodiumReady();
    const auto given = hashOf(email, salt.data());
    // sodium_memcmp() takes the same time wherever the bytes differ.
    return sodium_memcmp(given.data(), hash.data(), hash.size()) == 0;
}
} // namespace SavedAccount
