// Network line URLs: the forms accepted and each refusal's reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_url.h"

namespace telk {
namespace {

struct UrlCase {
    std::string text;
    LineScheme scheme;
    std::string host;
    int port;             // 0: refused
    std::string refusal;  // a part of the reason
    std::string address;  // LineAddress, for accepted ones
};

TEST(LineUrl, AcceptsTheTwoSchemesAndRefusesTheRestWithAReason)
{
    const std::vector<UrlCase> cases{
        {"rfc2217://localhost:2217", LineScheme::kRfc2217, "localhost", 2217, "", "localhost:2217"},
        {"socket://192.168.1.20:4001", LineScheme::kSocket, "192.168.1.20", 4001, "", "192.168.1.20:4001"},
        {"RFC2217://rack-3.lab:1", LineScheme::kRfc2217, "rack-3.lab", 1, "", "rack-3.lab:1"},
        {"rfc2217://[::1]:65535", LineScheme::kRfc2217, "::1", 65535, "", "[::1]:65535"},
        {"socket://[fe80::1:2]:0080", LineScheme::kSocket, "fe80::1:2", 80, "", "[fe80::1:2]:80"},
        {"rfc2217://host:0", {}, "", 0, "port 0 is not between 1 and 65535", ""},
        {"rfc2217://host:65536", {}, "", 0, "port 65536 is not between 1 and 65535", ""},
        {"rfc2217://host:99999999999999999999", {}, "", 0, "is not between 1 and 65535", ""},
        {"socket://host:-1", {}, "", 0, "port \"-1\" is not a number", ""},
        {"socket://host:20 ", {}, "", 0, "is not a number", ""},
        {"socket://host:", {}, "", 0, "no port", ""},
        {"socket://host", {}, "", 0, "no port", ""},
        {"socket://:2000", {}, "", 0, "no host", ""},
        {"socket://::1:2000", {}, "", 0, "goes in brackets", ""},
        {"socket://[::1:2000", {}, "", 0, "no closing", ""},
        {"socket://[::1]2000", {}, "", 0, "no port", ""},
        {"socket://[zz]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://ho st:2000", {}, "", 0, "is not a host name", ""},
        {"rfc2217://host:2000?logging=debug", {}, "", 0, "options are not supported", ""},
        {"rfc2217://host:2000/", {}, "", 0, "nothing may follow the port", ""},
        {"rfc2217://user@host:2000", {}, "", 0, "user name", ""},
        {"telnet://host:23", {}, "", 0, "unknown scheme \"telnet\"", ""},
        {"/dev/ttyUSB0", {}, "", 0, "not a URL", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        const LineUrlParse parsed = ParseLineUrl(test.text);
        if (test.port == 0) {
            EXPECT_FALSE(parsed.url);
            EXPECT_NE(parsed.refusal.find(test.refusal), std::string::npos) << parsed.refusal;
            continue;
        }
        ASSERT_TRUE(parsed.url) << parsed.refusal;
        EXPECT_EQ(parsed.url->scheme, test.scheme);
        EXPECT_EQ(parsed.url->host, test.host);
        EXPECT_EQ(parsed.url->port, test.port);
        EXPECT_EQ(LineAddress(*parsed.url), test.address);
    }
}

TEST(LineUrl, OnlyTheSchemeSeparatorMakesANetworkName)
{
    EXPECT_TRUE(NamesNetworkLine("socket://h:1"));
    EXPECT_TRUE(NamesNetworkLine("foo://x"));
    EXPECT_FALSE(NamesNetworkLine("/dev/serial/by-id/usb-FTDI:1"));
    EXPECT_FALSE(NamesNetworkLine("COM2"));
}

}  // namespace
}  // namespace telk
