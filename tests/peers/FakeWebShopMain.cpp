// fake_web_shop: runs the fake web shop on 127.0.0.1 until killed.
//
//   fake_web_shop [--port N] [--email E] [--password P]
//                 [--service-user U] [--service-password P | --service-password-file FILE]
//                 [--audio-host H] [--audio-port N] [--release X.Y.Z]
//                 [--critical yes|no] [--note TEXT]... [--download-url URL]
//
// One account (default demo@patchwell.test / demo-password) logs in; the server list
// points at the given audio server (none without --audio-port); the version file
// announces the given release (default 0.0.1, never newer than the running program),
// critical or not, with its release notes (one --note per line) and its download
// address ("downloads" / "win" / "url"; none without --download-url).
// The REST calls accept only the given service account. A password file keeps the
// service password off the command line (first line of the file).
//
// Prints the bound port on the first line of standard output.
#include "FakeWebShop.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace
{
std::atomic<bool> quit { false };

void onSignal(int)
{
    quit = true;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: fake_web_shop [--port N] [--email E] [--password P]\n"
                 "                     [--service-user U] [--service-password P | --service-password-file FILE]\n"
                 "                     [--audio-host H] [--audio-port N] [--release X.Y.Z]\n"
                 "                     [--critical yes|no] [--note TEXT]... [--download-url URL]\n"
                 "  defaults: --email demo@patchwell.test --password demo-password\n"
                 "            --service-user shop-service, --audio-host 127.0.0.1, --release 0.0.1\n");
    return 2;
}

bool parsePort(const juce::String& text, int lowest, int& port)
{
    if (text.isEmpty() || ! text.containsOnly("0123456789") || text.length() > 5)
        return false;
    port = text.getIntValue();
    return port >= lowest && port <= 65535;
}

// "X.Y.Z" packed as major * 65536 + minor * 256 + patch; 0 when malformed.
int packRelease(const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens(text, ".", "");
    if (parts.size() != 3)
        return 0;

    int packed = 0;
    for (const auto& part : parts)
    {
        if (part.isEmpty() || ! part.containsOnly("0123456789") || part.length() > 3 || part.getIntValue() > 255)
            return 0;
        packed = packed * 256 + part.getIntValue();
    }
    return packed;
}
}

int main(int argc, char** argv)
{
    int port = 0, audioPort = 0;
    juce::String email = "demo@patchwell.test", password = "demo-password";
    juce::String serviceUser = "shop-service", servicePassword;
    juce::String audioHost = "127.0.0.1", release = "0.0.1", downloadUrl;
    bool critical = false;
    juce::Array<juce::var> notes;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg(argv[i]);
        if (arg == "--help" || arg == "-h" || i + 1 >= argc)
            return usage();

        const juce::String value(argv[++i]);
        if (arg == "--port")
        {
            if (! parsePort(value, 0, port))
                return usage();
        }
        else if (arg == "--audio-port")
        {
            if (! parsePort(value, 1, audioPort))
                return usage();
        }
        else if (arg == "--email")
            email = value;
        else if (arg == "--password")
            password = value;
        else if (arg == "--service-user")
            serviceUser = value;
        else if (arg == "--service-password")
            servicePassword = value;
        else if (arg == "--service-password-file")
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(value);
            if (! file.existsAsFile())
            {
                std::fprintf(stderr, "fake_web_shop: cannot read the service password file\n");
                return 1;
            }
            servicePassword = juce::StringArray::fromLines(file.loadFileAsString())[0];
        }
        else if (arg == "--audio-host")
            audioHost = value;
        else if (arg == "--release")
            release = value;
        else if (arg == "--critical" && (value == "yes" || value == "no"))
            critical = value == "yes";
        else if (arg == "--note")
            notes.add(value);
        else if (arg == "--download-url")
            downloadUrl = value;
        else
            return usage();
    }

    if (email.isEmpty() || password.isEmpty() || serviceUser.isEmpty() || audioHost.isEmpty())
        return usage();
    if (servicePassword.isEmpty())
    {
        std::fprintf(stderr, "fake_web_shop: a service password is required "
                             "(--service-password or --service-password-file)\n");
        return 2;
    }

    const int packedRelease = packRelease(release);
    if (packedRelease == 0)
    {
        std::fprintf(stderr, "fake_web_shop: --release wants X.Y.Z with parts up to 255\n");
        return 2;
    }

    pwtest::FakeWebShop shop(serviceUser, servicePassword);
    shop.addAccount(email, password, pwtest::FakeWebShop::accountReply(true, false));
    if (audioPort > 0)
        shop.pointAtAudioServer(audioHost, audioPort);

    auto* versionFile = new juce::DynamicObject();
    versionFile->setProperty("version", release);
    versionFile->setProperty("version_number", packedRelease);
    versionFile->setProperty("critical", critical);
    versionFile->setProperty("notes", notes);
    if (downloadUrl.isNotEmpty())
    {
        auto* win = new juce::DynamicObject();
        win->setProperty("url", downloadUrl);
        auto* downloads = new juce::DynamicObject();
        downloads->setProperty("win", juce::var(win));
        versionFile->setProperty("downloads", juce::var(downloads));
    }
    shop.setVersionFile(juce::var(versionFile));

    if (! shop.start(port))
    {
        std::fprintf(stderr, "fake_web_shop: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("%d\n", shop.port());
    std::fflush(stdout);

    while (! quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    shop.stop();
    return 0;
}
