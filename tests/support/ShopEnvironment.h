#pragma once
// Points the web-shop configuration of this process at a fake web shop for the life of
// the object.
#include "FakeWebShop.h"
#include "WebShopConfig.h"

#include <cstdlib>

namespace pwtest
{
class ShopEnvironment
{
public:
    explicit ShopEnvironment(const FakeWebShop& shop)
    {
        setenv(WebShopConfig::urlVariable, shop.baseUrl().toRawUTF8(), 1);
        setenv(WebShopConfig::userVariable, shop.serviceUser().toRawUTF8(), 1);
        setenv(WebShopConfig::passwordVariable, shop.servicePassword().toRawUTF8(), 1);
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
