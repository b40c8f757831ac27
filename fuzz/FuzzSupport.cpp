#include "FuzzSupport.h"

#include "FramedConnection.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

namespace juce
{
// JUCE's Linux message loop step (juce_linux_Messaging.cpp); the product keeps modal
// loops off, so runDispatchLoopUntil does not exist.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
// Log lines of the code under test would only slow the runs down.
class QuietLogger : public juce::Logger
{
    void logMessage(const juce::String&) override {}
};

juce::File& scratchFolder()
{
    static juce::File folder;
    return folder;
}

// The framed connection's callbacks are protected; a pointer to them through a
// derived class calls them as the reader thread does.
struct Callbacks : FramedConnection
{
    static void received(FramedConnection& c, const juce::MemoryBlock& payload)
    {
        (c.*(&Callbacks::messageReceived))(payload);
    }
    static void lost(FramedConnection& c) { (c.*(&Callbacks::connectionLost))(); }
};

void writeSeeds(const juce::File& folder)
{
    folder.createDirectory();
    for (const auto& seed : pwfuzz::seeds())
        if (! folder.getChildFile(seed.name).replaceWithData(seed.bytes.data(), seed.bytes.size()))
            std::fprintf(stderr, "cannot write %s\n", folder.getChildFile(seed.name).getFullPathName().toRawUTF8());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every folder the product reads or writes moves below a folder of this process,
    // in memory where the system has a memory file system: the product syncs every file
    // it writes to the disk (user.xml, presets.xml), which on a disk cost the targets
    // that write them most of an input's time, and nothing of what they check.
    auto& folder = scratchFolder();
    const juce::File inMemory("/dev/shm");
    const auto base = inMemory.isDirectory() && inMemory.hasWriteAccess()
                          ? inMemory
                          : juce::File::getSpecialLocation(juce::File::tempDirectory);
    folder = base.getChildFile("patchwell-fuzz").getChildFile(juce::String((int) getpid()));
    // The folders of processes that crashed (atexit never ran) go now.
    for (const auto& stale : folder.getParentDirectory().findChildFiles(juce::File::findDirectories, false))
        if (const int pid = stale.getFileName().getIntValue(); pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            stale.deleteRecursively();
    folder.deleteRecursively();
    std::atexit([] { scratchFolder().deleteRecursively(); });
    for (const char* sub : { "user", "common", "desktop" })
        folder.getChildFile(sub).createDirectory();
    setenv("PATCHWELL_USER_DIR", folder.getChildFile("user").getFullPathName().toRawUTF8(), 1);
    setenv("PATCHWELL_COMMON_DIR", folder.getChildFile("common").getFullPathName().toRawUTF8(), 1);
    setenv("PATCHWELL_DESKTOP_DIR", folder.getChildFile("desktop").getFullPathName().toRawUTF8(), 1);
    setenv("PATCHWELL_TEST_ROOT", folder.getFullPathName().toRawUTF8(), 1);
    setenv("PATCHWELL_COMPANION_PORT", "1", 1); // never the real companion port

    // Never destroyed: threads of the code under test may outlive the last input.
    static auto* juceRunning = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused(juceRunning);
    static QuietLogger quiet;
    juce::Logger::setCurrentLogger(&quiet);

    if (const char* dir = std::getenv("PW_FUZZ_WRITE_SEEDS"))
    {
        writeSeeds(juce::File(juce::String::fromUTF8(dir)));
        std::_Exit(0);
    }
    return 0;
}

namespace pwfuzz
{
juce::File scratch()
{
    return scratchFolder();
}

bool runLoopUntil(const std::function<bool()>& pred, int timeoutMs)
{
    // Every input waits here at least once: the message queue is emptied and pred()
    // asked again every 50 microseconds, never after a sleep of whole milliseconds.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(0, timeoutMs);
    for (;;)
    {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {}
        if (pred())
            return true;
        if (juce::Time::getMillisecondCounter() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void check(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

bool Pieces::next(std::string& out)
{
    if (p >= end)
        return false;
    size_t length = *p++;
    if (p < end)
        length |= (size_t) *p++ << 8;
    length = std::min(length, (size_t) (end - p));
    out.assign(reinterpret_cast<const char*>(p), length);
    p += length;
    return true;
}

uint8_t Pieces::byte()
{
    return p < end ? *p++ : 0;
}

std::string piece(const std::string& bytes)
{
    const auto n = std::min(bytes.size(), (size_t) 0xffff);
    std::string out;
    out += (char) (n & 0xff);
    out += (char) (n >> 8);
    out.append(bytes, 0, n);
    return out;
}

std::string frame(const std::string& payload)
{
    std::string out;
    for (uint32_t v : { FramedConnection::frameMagic, (uint32_t) payload.size() })
        for (int i = 0; i < 4; ++i)
            out += (char) ((v >> (8 * i)) & 0xff);
    return out + payload;
}

bool sendAll(int fd, const void* data, size_t size)
{
    size_t sent = 0;
    while (sent < size)
    {
        const auto r = ::send(fd, static_cast<const char*>(data) + sent, size - sent, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        sent += (size_t) r;
    }
    return true;
}

std::string serialised(const google::protobuf::MessageLite& message)
{
    return message.SerializeAsString();
}

void deliver(FramedConnection& connection, const juce::MemoryBlock& payload)
{
    Callbacks::received(connection, payload);
}

void deliverLoss(FramedConnection& connection)
{
    Callbacks::lost(connection);
}
} // namespace pwfuzz
