#pragma once
// Where the web shop lives and how the plug-in authenticates against its REST
// interface. The three values are supplied at run time by the installation (a
// service file in the common application-data folder, overridable by environment
// variables); none of them is compiled in, written to user.xml, logged or shown.
#include <juce_core/juce_core.h>
#include <functional>
#include <optional>

struct WebShopConfigResult;

struct WebShopConfig
{
    juce::String baseUrl;         // https URL ending in "/" (http only for loopback hosts)
    juce::String serviceUser;     // service account name of the REST interface
    juce::String servicePassword; // its application password

    // Base64 (standard alphabet, padded) of "<user>:<password>".
    juce::String basicCredential() const;

    // "Authorization:Basic " followed by the credential.
    juce::String authorizationHeader() const;

    // The base URL with a path appended ("wp-json/vmc/v1/user", ...).
    juce::URL urlFor(const juce::String& path) const;

    // Looks a variable up by name; an empty text counts as unset.
    using EnvLookup = std::function<juce::String(const juce::String& name)>;

    // Environment variables that override the service file, one value each.
    static constexpr const char* urlVariable = "PATCHWELL_SHOP_URL";
    static constexpr const char* userVariable = "PATCHWELL_SHOP_USER";
    static constexpr const char* passwordVariable = "PATCHWELL_SHOP_PASSWORD";

    // Root element "service" with the attributes "shopUrl", "shopUser" and
    // "shopPassword".
    static constexpr const char* serviceFileName = "service.xml";

    // The service file of this installation: <common application data>/
    // "Application Support/Velmora/Patchwell/service.xml" (the common folder
    // comes from PATCHWELL_COMMON_DIR when that is set).
    static juce::File defaultServiceFile();

    // Reads the service file (missing or unreadable counts as empty), applies the
    // environment overrides and checks the result.
    static WebShopConfigResult load(const juce::File& serviceFile, const EnvLookup& env);

    // load(defaultServiceFile(), process environment).
    static WebShopConfigResult load();

    // Checks the three values: all present, a well-formed http(s) URL with a host
    // and no user info; plain http only towards a loopback host. Adds the
    // trailing "/" to the base URL when missing.
    static WebShopConfigResult validate(WebShopConfig candidate);

    // "localhost", 127.0.0.0/8 or ::1 (with or without brackets).
    static bool isLoopbackHost(const juce::String& host);

    // Status texts.
    static constexpr const char* notConfiguredText = "Cannot connect to website, web shop not configured";
    static constexpr const char* insecureUrlText = "Cannot connect to website, web shop address refused";
};

struct WebShopConfigResult
{
    std::optional<WebShopConfig> config;
    juce::String error;  // status text when config is empty
    juce::String detail; // for the log: which value is missing or refused (never a value)
};
