// Parsing of network line URLs, strict so that a typo is told, not guessed.
#include "line_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace telk {

namespace {

bool IsHostNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

bool IsZoneChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Every form RFC 4291 allows, the system's parser deciding.
bool IsIpv6Address(std::string_view text)
{
    in6_addr parsed{};
    return inet_pton(AF_INET6, std::string(text).c_str(), &parsed) == 1;
}

std::string Lowered(std::string_view text)
{
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

LineUrlParse Refuse(std::string reason) { return {std::nullopt, std::move(reason)}; }

}  // namespace

bool NamesNetworkLine(std::string_view device) { return device.find("://") != std::string_view::npos; }

LineUrlParse ParseLineUrl(std::string_view text)
{
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos)
        return Refuse("not a URL: expected rfc2217://HOST:PORT or socket://HOST:PORT");
    LineUrl url;
    const std::string scheme = Lowered(text.substr(0, separator));
    if (scheme == "rfc2217") {
        url.scheme = LineScheme::kRfc2217;
    } else if (scheme == "socket") {
        url.scheme = LineScheme::kSocket;
    } else {
        return Refuse("unknown scheme \"" + std::string(text.substr(0, separator)) +
                      "\": use rfc2217://HOST:PORT or socket://HOST:PORT");
    }

    std::string_view rest = text.substr(separator + 3);
    if (const std::size_t extra = rest.find_first_of("/?#"); extra != std::string_view::npos) {
        return Refuse("nothing may follow the port (\"" + std::string(rest.substr(extra)) +
                      "\"): options are not supported");
    }
    if (rest.find('@') != std::string_view::npos) return Refuse("a user name is not supported");

    std::string_view port_text;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return Refuse("the IPv6 address has no closing \"]\"");
        const std::string_view bracketed = rest.substr(1, close - 1);
        // A link-local address names its interface after "%25", RFC 6874's
        // escaped "%".
        const std::size_t percent = bracketed.find('%');
        const std::string_view address = bracketed.substr(0, percent);
        if (!IsIpv6Address(address)) {
            return Refuse("\"" + std::string(bracketed) + "\" in brackets is not an IPv6 address");
        }
        url.host = std::string(address);
        if (percent != std::string_view::npos) {
            const std::string_view zone = bracketed.substr(percent);
            if (zone.substr(0, 3) != "%25" || zone.size() == 3 || !std::all_of(zone.begin() + 3, zone.end(), IsZoneChar)) {
                return Refuse("\"" + std::string(zone) +
                              "\" is not an interface: write it as %25 and its name, as in [fe80::1%25eth0]");
            }
            url.host += "%" + std::string(zone.substr(3));
        }
        rest.remove_prefix(close + 1);
        if (rest.empty() || rest.front() != ':') return Refuse("no port: expected [ADDRESS]:PORT");
        port_text = rest.substr(1);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) return Refuse("no port: expected HOST:PORT");
        const std::string_view host = rest.substr(0, colon);
        if (host.find(':') != std::string_view::npos) {
            return Refuse("an IPv6 address goes in brackets, as in [::1]:PORT");
        }
        if (host.empty()) return Refuse("no host: expected HOST:PORT");
        if (!std::all_of(host.begin(), host.end(), IsHostNameChar)) {
            return Refuse("\"" + std::string(host) + "\" is not a host name or address");
        }
        url.host = std::string(host);
        port_text = rest.substr(colon + 1);
    }

    if (port_text.empty()) return Refuse("no port: expected a number from 1 to 65535 after the \":\"");
    const bool digits = std::all_of(port_text.begin(), port_text.end(),
                                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
    if (!digits) return Refuse("port \"" + std::string(port_text) + "\" is not a number");
    // Leading zeros are fine; a long string of digits is out of range anyway.
    unsigned long port = 0;
    for (const char digit : port_text) {
        port = port * 10 + static_cast<unsigned long>(digit - '0');
        if (port > 65535) break;
    }
    if (port < 1 || port > 65535) return Refuse("port " + std::string(port_text) + " is not between 1 and 65535");
    url.port = static_cast<std::uint16_t>(port);
    return {url, {}};
}

std::string LineAddress(const LineUrl& url)
{
    const bool ipv6 = url.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

}  // namespace telk
