// Both built plug-ins in one host process, sharing the system's protobuf library and so
// its one log handler: whichever instance goes last, protobuf's complaints keep going to
// the log of the plug-in that stays, and the handler never stays with a module whose
// last instance has gone.
//
// The modules cannot really be unmapped here (the toolchain marks modules with unique
// symbols as not unloadable), so the test looks at what decides the crash elsewhere:
// whose handler protobuf calls once the other module's last instance has gone.
#include "TapwellPlugin.h"
#include "TestEnv.h"
#include "Vst3Host.h"

#include "SourceAudioIntf.pb.h"

#include <google/protobuf/stubs/logging.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>

namespace
{
enum class Plugin
{
    patchwell,
    tapwell
};

const char* nameOf(Plugin p)
{
    return p == Plugin::patchwell ? "Patchwell" : "Tapwell";
}

juce::File bundleOf(Plugin p)
{
    return juce::File(p == Plugin::patchwell ? PW_VST3_BUNDLE : TAPWELL_VST3_BUNDLE);
}

// The module (by its file name, "Patchwell.so") whose code protobuf's handler is, empty
// for none or protobuf's own.
juce::String handlerOwner()
{
    auto* const handler = google::protobuf::SetLogHandler(nullptr);
    google::protobuf::SetLogHandler(handler);
    Dl_info info {};
    if (handler == nullptr || dladdr(reinterpret_cast<void*>(handler), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const auto file = juce::File(info.dli_fname).getFileName();
    return file.startsWith("Patchwell") || file.startsWith("Tapwell") ? file : juce::String();
}

// Standard error while work runs.
juce::String standardError(const std::function<void()>& work)
{
    const auto file = pwtest::scratchDir("protobuf-stderr").getChildFile("err.txt");
    std::cerr.flush();
    const int saved = ::dup(2);
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    work();
    std::cerr.flush();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    return file.loadFileAsString();
}

// A source name that is not UTF-8: parsing it makes protobuf log an error.
void parseBrokenName()
{
    SourceAudio::msg_base m;
    m.set_id(SourceAudio::msg_base::REG_RSP);
    m.mutable_register_rsp()->set_name("\x01");
    auto bytes = m.SerializeAsString();
    bytes[bytes.size() - 1] = '\xFF';
    SourceAudio::msg_base back;
    EXPECT_FALSE(back.ParseFromString(bytes));
}

int protobufLines(const juce::String& text)
{
    int n = 0;
    for (int i = text.indexOf(" protobuf ERROR ("); i >= 0; i = text.indexOf(i + 1, " protobuf ERROR ("))
        ++n;
    return n;
}

struct Folders
{
    Folders()
    {
        // Patchwell's own log is its log file; Tapwell's is the debug output, asked for
        // on standard error. No Tapwell reaches a listener.
        setenv("PATCHWELL_LOG_STDERR", "1", 1);
        setenv("PATCHWELL_COMPANION_PORT", "1", 1);
        const juce::File user(juce::SystemStats::getEnvironmentVariable("PATCHWELL_USER_DIR", {}));
        logFile = pwtest::scratchDir("protobuf-log").getChildFile("Patchwell.txt");
        auto settings = user.getChildFile("Application Support/Velmora/Patchwell/user.xml");
        settings.getParentDirectory().createDirectory();
        settings.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<user><settings logToFile=\"yes\" logFileName=\""
                                 + logFile.getFullPathName() + "\"/></user>\n");
    }
    juce::File logFile;
};
} // namespace

TEST(ProtobufLogHost, TheStayingPluginKeepsProtobufsLinesWhicheverGoesFirst)
{
    ASSERT_TRUE(bundleOf(Plugin::patchwell).isDirectory());
    ASSERT_TRUE(bundleOf(Plugin::tapwell).isDirectory());
    Folders folders;
    pwtest::Vst3Host host;
    const juce::PluginDescription descriptions[] = { host.describe(bundleOf(Plugin::patchwell)),
                                                     host.describe(bundleOf(Plugin::tapwell)) };
    auto load = [&](Plugin p) { return host.load(descriptions[p == Plugin::patchwell ? 0 : 1]); };

    struct Case
    {
        Plugin first, second, goesFirst;
    };
    const Case cases[] = {
        { Plugin::tapwell, Plugin::patchwell, Plugin::patchwell },
        { Plugin::patchwell, Plugin::tapwell, Plugin::tapwell },
        { Plugin::patchwell, Plugin::tapwell, Plugin::patchwell },
        { Plugin::tapwell, Plugin::patchwell, Plugin::tapwell },
    };
    for (const auto& c : cases)
    {
        const Plugin stays = c.goesFirst == Plugin::patchwell ? Plugin::tapwell : Plugin::patchwell;
        SCOPED_TRACE(juce::String(nameOf(c.first)) + " made first, " + nameOf(c.second) + " second, "
                     + nameOf(c.goesFirst) + " goes first");
        std::unique_ptr<juce::AudioPluginInstance> instances[2];
        instances[0] = load(c.first);
        instances[1] = load(c.second);
        ASSERT_NE(instances[0], nullptr);
        ASSERT_NE(instances[1], nullptr);
        EXPECT_TRUE(handlerOwner().startsWith(nameOf(c.second))) << handlerOwner();

        auto& leaving = c.first == c.goesFirst ? instances[0] : instances[1];
        auto& staying = c.first == c.goesFirst ? instances[1] : instances[0];
        leaving.reset();
        EXPECT_TRUE(handlerOwner().startsWith(nameOf(stays))) << "handler in " << handlerOwner();

        const int inFileBefore = protobufLines(folders.logFile.loadFileAsString());
        const auto console = standardError(parseBrokenName);
        if (stays == Plugin::tapwell)
        {
            EXPECT_EQ(protobufLines(console), 1) << console;
        }
        else
        {
            EXPECT_EQ(protobufLines(console), 0) << console;
            // The log file is flushed twice a second.
            EXPECT_TRUE(pwtest::runLoopUntil(
                [&] { return protobufLines(folders.logFile.loadFileAsString()) == inFileBefore + 1; }, 20000))
                << folders.logFile.loadFileAsString();
        }

        // The last instance goes too. The handler in place is then protobuf's own or that
        // of a module still loaded, which may take a line without an instance.
        staying.reset();
        standardError(parseBrokenName);
    }
}
