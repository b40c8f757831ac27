#pragma once
// Points the web-shop configuration of the sessions made while it lives at a shop (the
// PATCHWELL_SHOP_* overrides), and clears it again. For tests that link the core.
#include "FakeWebShop.h"
#include "WebShopConfig.h"

#include <cstdlib>

namespace pwtest
{
class ShopEnvironment
{
public:
    explicit ShopEnvironment(const FakeWebShop& shop)
        : ShopEnvironment(shop.baseUrl(), shop.serviceUser(), shop.servicePassword())
    {
    }
    // A shop at url with the fake shop's default service account unless named.
    explicit ShopEnvironment(const juce::String& url, const juce::String& user = "shop-service",
                             const juce::String& password = "Ab12 Cd34 Ef56 Gh78 Ij90 Kl12")
    {
        setenv(WebShopConfig::urlVariable, url.toRawUTF8(), 1);
        setenv(WebShopConfig::userVariable, user.toRawUTF8(), 1);
        setenv(WebShopConfig::passwordVariable, password.toRawUTF8(), 1);
    }
    ~ShopEnvironment()
    {
        unsetenv(WebShopConfig::urlVariable);
        unsetenv(WebShopConfig::userVariable);
        unsetenv(WebShopConfig::passwordVariable);
    }

    ShopEnvironment(const ShopEnvironment&) = delete;
    ShopEnvironment& operator=(const ShopEnvironment&) = delete;
};
}
