#pragma once
// A processor whose session logs in to the fake web shop and connects to the fake
// audio server on loopback, for integration tests that need a granted link.
#include "MainProcessor.h"
#include "TestEnv.h"
#include "WebShopConfig.h"

#include "FakeAudioServer.h"
#include "FakeWebShop.h"
#include "ShopEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace pwtest
{
class ConnectedSession
{
public:
    static constexpr const char* email = "files@example.com";
    static constexpr const char* password = "files pass";
    static constexpr int waitMs = 30000;

    ConnectedSession()
    {
        EXPECT_TRUE(shop.start());
        EXPECT_TRUE(server.start());
        server.files().setListOnGrant(true);
        shop.pointAtAudioServer("127.0.0.1", server.port());
        shop.addAccount(email, password, FakeWebShop::accountReply());
        env = std::make_unique<ShopEnvironment>(shop);

        processor = std::make_unique<MainProcessor>();
        processor->prepareToPlay(48000.0, 512);
        auto& settings = session().getUserSettings();
        settings.setValue("email", email);
        settings.setValue("password", FakeWebShop::loginForm(password)); // the stored form
        settings.setValue("setServerAddr", "yes");
        settings.setValue("serverAddr", "127.0.0.1");
        settings.setValue("serverPort", server.port());
    }

    ~ConnectedSession()
    {
        processor.reset();
        server.stop();
        shop.stop();
    }

    Session& session() { return processor->getSession(); }
    CFSMgr& files() { return *session().getCFSMgr(); }

    // Logs in and waits for the grant and the server's first tree.
    bool connect()
    {
        session().startLogIn();
        return runLoopUntil([this] { return session().connectionState.load() == 2 && files().getTree().isValid(); },
                           waitMs);
    }

    FakeWebShop shop;
    FakeAudioServer server;
    std::unique_ptr<ShopEnvironment> env;
    std::unique_ptr<MainProcessor> processor;
};
} // namespace pwtest
