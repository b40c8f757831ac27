/*
 * Gathers the shop's address and its service log-in, and hands them out only after they pass a
 * check. The two load functions end in validate, which judges the address through splitUrl and
 * isLoopbackHost. The result carries either a complete configuration or a status text with a log
 * detail that never quotes a value. Once accepted, the configuration forms the authorization
 * header and the request addresses, and both rely on what validate has established.
 */
#include "WebShopConfig.h"
#include "MessageUtils.h"

#include "PathConstants.h"

namespace
{
juce::String processEnv(const juce::String& name)
{
    return juce::SystemStats::getEnvironmentVariable(name, {});
}

bool isDottedLoopback(const juce::String& host)
{
    juce::StringArray parts;
    parts.addTokens(host, ".", {});
    if (parts.size() != 4)
        return false;

    for (const auto& p : parts)
    {
        if (p.isEmpty() || p.length() > 3 || !p.containsOnly("0123456789") || p.getIntValue() > 255)
            return false;
    }
    return parts[0].getIntValue() == 127;
}

// A failed split can leave scheme and host partly filled, so test ok before using either.
struct UrlParts
{
    juce::String scheme, host;
    bool ok = false;
};

// Splits "scheme://host[:port][/path]" far enough to judge the scheme and host.
UrlParts splitUrl(const juce::String& url)
{
    UrlParts parts;
    const int schemeEnd = url.indexOf("://");
    // Covers both a missing "://" (-1) and an empty scheme (0).
    if (schemeEnd <= 0)
        return parts;

    parts.scheme = url.substring(0, schemeEnd).toLowerCase();
    auto authority = url.substring(schemeEnd + 3);
    const int pathStart = authority.indexOfAnyOf("/?#");
    if (pathStart >= 0)
        authority = authority.substring(0, pathStart);

    // A user name or password inside the address is never accepted.
    if (authority.containsChar('@') || authority.isEmpty())
        return parts;

    // An IPv6 address has colons of its own, so the port is looked for only behind the bracket:
    // "[::1]:8080" gives host "::1" and rest ":8080".
    if (authority.startsWithChar('['))
    {
        const int close = authority.indexOfChar(']');
        if (close < 0)
            return parts;
        parts.host = authority.substring(1, close);
        const auto rest = authority.substring(close + 1);
        if (rest.isNotEmpty() && !(rest.startsWithChar(':') && rest.substring(1).containsOnly("0123456789")))
            return parts;
    }
    else
    {
        parts.host = authority.upToFirstOccurrenceOf(":", false, false);
        // Without a colon this is empty and passes. An IPv6 address without brackets fails here,
        // since "::1" leaves ":1" as its port.
        const auto port = authority.fromFirstOccurrenceOf(":", false, false);
        if (!port.containsOnly("0123456789"))
            return parts;
    }

    parts.host = parts.host.toLowerCase();
    parts.ok = parts.host.isNotEmpty() && !parts.host.containsAnyOf(" \t\r\n");
    return parts;
}
} // namespace

juce::String WebShopConfig::basicCredential() const
{
    // Base64 can be reversed by anyone, so the result is as secret as the password itself.
    return juce::Base64::toBase64(serviceUser + ":" + servicePassword);
}

juce::String WebShopConfig::authorizationHeader() const
{
    return "Authorization:Basic " + basicCredential();
}

juce::URL WebShopConfig::urlFor(const juce::String& path) const
{
    // Plain joining: without the trailing "/" that validate adds, the path would run into the host
    // name.
    return juce::URL(baseUrl + path);
}

juce::File WebShopConfig::defaultServiceFile()
{
    return commonDataFolder().getChildFile(serviceFileName);
}

bool WebShopConfig::isLoopbackHost(const juce::String& hostIn)
{
    auto host = hostIn.trim().toLowerCase();
    if (host.startsWithChar('[') && host.endsWithChar(']'))
        host = host.substring(1, host.length() - 1);

    // Compares text only and looks no name up, so other spellings of the IPv6 loopback, such as
    // "0::1", count as remote.
    return host == "localhost" || host == "::1" || host == "0:0:0:0:0:0:0:1" || isDottedLoopback(host);
}

WebShopConfigResult WebShopConfig::validate(WebShopConfig candidate)
{
    WebShopConfigResult result;

    // Collects every gap before failing, so one log line can read "missing: url, password".
    juce::StringArray missing;
    if (candidate.baseUrl.trim().isEmpty())
        missing.add("url");
    if (candidate.serviceUser.isEmpty())
        missing.add("user");
    if (candidate.servicePassword.isEmpty())
        missing.add("password");

    if (!missing.isEmpty())
    {
        result.error = notConfiguredText;
        result.detail = "web shop configuration, missing: " + missing.joinIntoString(", ");
        return result;
    }

    // A colon in the account name would make the Basic credential ambiguous.
    if (candidate.serviceUser.containsChar(':'))
    {
        result.error = notConfiguredText;
        result.detail = "web shop configuration, invalid user";
        return result;
    }

    candidate.baseUrl = candidate.baseUrl.trim();
    const auto parts = splitUrl(candidate.baseUrl);
    if (!parts.ok || (parts.scheme != "https" && parts.scheme != "http"))
    {
        result.error = notConfiguredText;
        result.detail = "web shop configuration, invalid url";
        return result;
    }

    if (parts.scheme == "http" && !isLoopbackHost(parts.host))
    {
        result.error = insecureUrlText;
        result.detail = "web shop configuration, plain http is refused for a remote host";
        return result;
    }

    if (!candidate.baseUrl.endsWithChar('/'))
        candidate.baseUrl << "/";

    // The only place that fills config; each early return above leaves it empty.
    result.config = std::move(candidate);
    return result;
}

WebShopConfigResult WebShopConfig::load(const juce::File& serviceFile, const EnvLookup& env)
{
    WebShopConfig candidate;

    if (serviceFile.existsAsFile())
    {
        juce::MemoryBlock bytes;
        serviceFile.loadFileAsData(bytes);
        // With no usable XML the three values stay empty, and validate reports them as missing
        // unless the environment supplies them.
        if (auto xml = parseXmlFromOutside(textFromWire(bytes.getData(), bytes.getSize())))
        {
            candidate.baseUrl = xml->getStringAttribute("shopUrl");
            candidate.serviceUser = xml->getStringAttribute("shopUser");
            candidate.servicePassword = xml->getStringAttribute("shopPassword");
        }
    }

    // Calling an empty std::function would throw, so a caller may pass one to use the file alone.
    if (env)
    {
        const auto apply = [&env](const char* name, juce::String& target)
        {
            // Each value is replaced on its own, so an address from the environment can go with
            // the user and password of the file. An empty variable does not erase a file value.
            const auto value = env(name);
            if (value.isNotEmpty())
                target = value;
        };
        apply(urlVariable, candidate.baseUrl);
        apply(userVariable, candidate.serviceUser);
        apply(passwordVariable, candidate.servicePassword);
    }

    return validate(std::move(candidate));
}

WebShopConfigResult WebShopConfig::load()
{
    return load(defaultServiceFile(), processEnv);
}
