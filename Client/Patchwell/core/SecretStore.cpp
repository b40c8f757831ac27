/*
 * Encrypts short texts with a key kept in a per-user file and decrypts them again. protect() and
 * unprotect() obtain the key through ensureKey(), which loads it on first need and then keeps it
 * in memory until destruction. Only protect() and available() may cause a key file to be made.
 * Creation always ends with reading the file back, so instances that race to create it end up with
 * the same key.
 */
#include "SecretStore.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static_assert(crypto_secretbox_KEYBYTES == 32, "key size");

namespace
{
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool writeAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0)
    {
        // write() may take only part of the data, so the loop moves on by what was taken and
        // retries when a signal interrupts it.
        const auto n = ::write(fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= (size_t) n;
    }
    return true;
}

juce::String errnoText()
{
    return juce::String::fromUTF8(std::strerror(errno));
}
} // namespace

SecretStore::SecretStore(juce::File file) : keyFile(std::move(file))
{
    sodiumReady();
}

SecretStore::~SecretStore()
{
    // A plain fill just before destruction could be optimised away; sodium_memzero() is not.
    sodium_memzero(key.data(), key.size());
}

bool SecretStore::isProtected(const juce::String& stored)
{
    return stored.startsWith(prefix);
}

bool SecretStore::available()
{
    return ensureKey(true);
}

void SecretStore::logOnce(const juce::String& text)
{
    if (text == lastLogged)
        return;
    lastLogged = text;
    juce::Logger::writeToLog(text);
}

bool SecretStore::ensureKey(bool mayCreate)
{
    // Only the loaded state ends the search. After a failure the file is tried again on the next
    // call, so a key that becomes readable later is picked up.
    if (state == KeyState::loaded)
        return true;
    if (!sodiumReady())
    {
        logOnce(" user settings, error, crypto library did not start; account details are not stored");
        return false;
    }
    if (readKey())
        return true;
    // A key file that exists but cannot be used is never replaced: values already encrypted with
    // it would be lost for good.
    if (!mayCreate || keyFile.exists())
        return false;
    // The key is taken from disk, not from createKey(), because another process may have put its
    // own file in place first.
    return createKey() && readKey();
}

bool SecretStore::readKey()
{
    const auto path = keyFile.getFullPathName();
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; O_CLOEXEC
    // keeps the descriptor out of programs the host starts.
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        // A missing file is normal before first use and is not logged.
        if (errno != ENOENT)
            logOnce(" user settings, error, cannot read key file " + path + ": " + errnoText());
        state = KeyState::failed;
        return false;
    }

    bool ok = false;
    struct stat st {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        logOnce(" user settings, error, key file is not a regular file: " + path);
    else if (st.st_uid != ::geteuid())
        logOnce(" user settings, error, key file belongs to another user: " + path);
    else if (st.st_size != (off_t) key.size())
        logOnce(" user settings, error, key file has the wrong size: " + path);
    else
    {
        // 077 covers all group and other permission bits: mode 0644 leaves 044, so the file is set
        // back to 0600 and its key is still used.
        if ((st.st_mode & 077) != 0)
        {
            logOnce("WARNING: user settings, key file was readable by others, restricted: " + path);
            ::fchmod(fd, S_IRUSR | S_IWUSR);
        }

        // Read into a local buffer first, so a short read never leaves a partly overwritten key.
        std::array<unsigned char, 32> buffer {};
        size_t got = 0;
        while (got < buffer.size())
        {
            const auto n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += (size_t) n;
        }
        if (got == buffer.size())
        {
            key = buffer;
            ok = true;
        }
        else
            logOnce(" user settings, error, cannot read key file " + path);
        sodium_memzero(buffer.data(), buffer.size());
    }
    ::close(fd);
    state = ok ? KeyState::loaded : KeyState::failed;
    return ok;
}

bool SecretStore::createKey()
{
    const auto folder = keyFile.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
    {
        logOnce(" user settings, error, cannot create folder for key file: " + folder.getFullPathName());
        return false;
    }

    std::array<unsigned char, 32> fresh {};
    randombytes_buf(fresh.data(), fresh.size());

    // The temporary file sits in the key's own folder because a rename or hard link cannot cross
    // file systems. Process id and random number keep concurrent creators apart, and O_EXCL
    // refuses a name already taken.
    const auto tempPath = keyFile.getFullPathName() + ".tmp-" + juce::String((int) ::getpid()) + "-"
                          + juce::String::toHexString((juce::int64) randombytes_random());
    const int fd = ::open(tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
    {
        logOnce(" user settings, error, cannot create key file " + tempPath + ": " + errnoText());
        sodium_memzero(fresh.data(), fresh.size());
        return false;
    }

    // fchmod() sets 0600 whatever the umask removed. fsync() comes before the move, so the final
    // name does not appear ahead of the key's bytes.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, fresh.data(), fresh.size())
              && ::fsync(fd) == 0;
    // close() stands first so that it runs even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    sodium_memzero(fresh.data(), fresh.size());

    if (ok)
    {
        // Move into place without replacing a key that another instance made first.
        if (::renameat2(AT_FDCWD, tempPath.toRawUTF8(), AT_FDCWD, keyFile.getFullPathName().toRawUTF8(),
                        RENAME_NOREPLACE)
            != 0)
        {
            // Where renameat2() fails for another reason, such as a file system without
            // RENAME_NOREPLACE, link() is tried: it too refuses an existing name. The temporary
            // name is then removed below and the key stays under its final one.
            if (errno == EEXIST)
                ok = true; // someone else won; their key is read next
            else if (::link(tempPath.toRawUTF8(), keyFile.getFullPathName().toRawUTF8()) == 0 || errno == EEXIST)
                ok = true;
            else
            {
                logOnce(" user settings, error, cannot create key file " + keyFile.getFullPathName() + ": "
                        + errnoText());
                ok = false;
            }
        }
    }
    else
        logOnce(" user settings, error, cannot write key file " + tempPath);

    ::unlink(tempPath.toRawUTF8()); // gone already after a successful rename
    return ok;
}

bool SecretStore::protect(const juce::String& clear, juce::String& stored)
{
    // An empty text needs no key, so this succeeds even when none can be made.
    if (clear.isEmpty())
    {
        stored = {};
        return true;
    }
    if (!ensureKey(true))
        return false;

    const char* plain = clear.toRawUTF8();
    const size_t plainSize = std::strlen(plain);
    // Layout: 24-byte nonce, 16-byte authentication tag, then the ciphertext. A 10-byte text gives
    // 50 bytes, which become 68 base64 characters, or 72 with the prefix.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plainSize);
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, (const unsigned char*) plain, plainSize, nonce,
                          key.data());

    std::vector<char> text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    stored = juce::String(prefix) + juce::String::fromUTF8(text.data());
    return true;
}

bool SecretStore::unprotect(const juce::String& stored, juce::String& clear)
{
    if (!isProtected(stored))
    {
        clear = stored;
        return true;
    }
    // Emptied up front, so each failure below leaves the caller an empty text.
    clear = {};
    const auto encoded = stored.substring((int) std::strlen(prefix));
    const char* b64 = encoded.toRawUTF8();
    const size_t b64Size = std::strlen(b64);

    std::vector<unsigned char> box(b64Size); // decoded is never longer
    size_t boxSize = 0;
    if (sodium_base642bin(box.data(), box.size(), b64, b64Size, nullptr, &boxSize, nullptr,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || boxSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    {
        logOnce(" user settings, a protected value is damaged and reads as empty");
        return false;
    }
    // No key is created here, since a fresh one could not open an existing value.
    if (!ensureKey(false))
    {
        logOnce(" user settings, no key for a protected value; it reads as empty");
        return false;
    }

    const unsigned char* nonce = box.data();
    const size_t cipherSize = boxSize - crypto_secretbox_NONCEBYTES;
    // The size check above keeps these subtractions from wrapping below zero. A 50-byte box has
    // cipherSize 26 and 10 bytes of text; the extra byte keeps the buffer non-empty when the text
    // has no bytes.
    std::vector<unsigned char> plain(cipherSize - crypto_secretbox_MACBYTES + 1, 0);
    if (crypto_secretbox_open_easy(plain.data(), nonce + crypto_secretbox_NONCEBYTES, cipherSize, nonce, key.data())
        != 0)
    {
        logOnce(" user settings, a protected value was made with another key and reads as empty");
        return false;
    }
    clear = juce::String::fromUTF8((const char*) plain.data(), (int) (cipherSize - crypto_secretbox_MACBYTES));
    // Wipes this working copy; the caller's string still holds the clear text.
    sodium_memzero(plain.data(), plain.size());
    return true;
}
