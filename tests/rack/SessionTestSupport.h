#pragma once
// A real session logged in to the fake web shop and the fake audio server on loopback,
// for the panel tests that go the whole way: the shop points at the server, which
// grants the given units; the processor's session logs in and is connected when made.
#include "MainProcessor.h"
#include "WebShopConfig.h"

#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace racktest
{
class LoggedInSession
{
public:
    LoggedInSession(std::vector<ClientAudio::equip_info> units, const juce::String& serverName)
    {
        EXPECT_TRUE(shop.start());
        EXPECT_TRUE(server.start());
        shop.pointAtAudioServer("127.0.0.1", server.port());
        shop.addAccount(email, password, pwtest::FakeWebShop::accountReply());
        server.setGrant(std::move(units), {}, serverName);
        setenv(WebShopConfig::urlVariable, shop.baseUrl().toRawUTF8(), 1);
        setenv(WebShopConfig::userVariable, shop.serviceUser().toRawUTF8(), 1);
        setenv(WebShopConfig::passwordVariable, shop.servicePassword().toRawUTF8(), 1);

        processor = std::make_unique<MainProcessor>();
        processor->prepareToPlay(48000.0, 512);
        auto& settings = session().getUserSettings();
        settings.setValue("email", email);
        settings.setValue("password", pwtest::FakeWebShop::loginForm(password)); // the stored form
        settings.setValue("setServerAddr", "yes");
        settings.setValue("serverAddr", "127.0.0.1");
        settings.setValue("serverPort", server.port());
        session().startLogIn();
        connected = pwtest::runLoopUntil([&] { return session().connectionState.load() == 2; }, 20000);
    }

    ~LoggedInSession()
    {
        processor.reset();
        unsetenv(WebShopConfig::urlVariable);
        unsetenv(WebShopConfig::userVariable);
        unsetenv(WebShopConfig::passwordVariable);
        server.stop();
        shop.stop();
    }

    Session& session() { return processor->getSession(); }

    static constexpr const char* email = "panel@example.com";
    static constexpr const char* password = "panel pass";
    pwtest::FakeWebShop shop;
    pwtest::FakeAudioServer server;
    std::unique_ptr<MainProcessor> processor;
    bool connected = false;
};
}
