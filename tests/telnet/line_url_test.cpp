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
        // Every IPv6 form: compressed anywhere, in full, with an IPv4 tail,
        // upper case, the unspecified address, a link-local one's interface.
        {"socket://[::]:1", LineScheme::kSocket, "::", 1, "", "[::]:1"},
        {"socket://[2001:db8::]:2", LineScheme::kSocket, "2001:db8::", 2, "", "[2001:db8::]:2"},
        {"socket://[2001:0db8:0000:0000:0000:ff00:0042:8329]:3", LineScheme::kSocket,
         "2001:0db8:0000:0000:0000:ff00:0042:8329", 3, "", "[2001:0db8:0000:0000:0000:ff00:0042:8329]:3"},
        {"socket://[::ffff:192.0.2.1]:4", LineScheme::kSocket, "::ffff:192.0.2.1", 4, "", "[::ffff:192.0.2.1]:4"},
        {"socket://[64:FF9B::C000:0201]:5", LineScheme::kSocket, "64:FF9B::C000:0201", 5, "", "[64:FF9B::C000:0201]:5"},
        {"rfc2217://[fe80::1%25eth0]:6", LineScheme::kRfc2217, "fe80::1%eth0", 6, "", "[fe80::1%eth0]:6"},
        {"socket://[:]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://[:::]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://[1::2::3]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://[1:2:3:4:5:6:7:8:9]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://[1:2:3:4:5:6:7]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://[12345::1]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://[::1.2.3]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://[::256.1.1.1]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://[192.0.2.1]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://[]:2000", {}, "", 0, "not an IPv6 address", ""},
        {"socket://[fe80::1%eth0]:2000", {}, "", 0, "write it as %25", ""},
        {"socket://[fe80::1%25]:2000", {}, "", 0, "is not an interface", ""},
        {"socket://[fe80::1%25e:0]:2000", {}, "", 0, "is not an interface", ""},
        {"rfc2217://host:0", {}, "", 0, "port 0 is not between 1 and 65535", ""},
        {"rfc2217://host:65536", {}, "", 0, "port 65536 is not between 1 and 65535", ""},
        {"rfc2217://host:99999999999999999999", {}, "", 0, "is not between 1 and 65535", ""},
        // Digit strings that wrap a 32-bit or 64-bit count to a valid port.
        {"rfc2217://host:4294967376", {}, "", 0, "port 4294967376 is not between 1 and 65535", ""},
        {"rfc2217://host:18446744073709551617", {}, "", 0, "is not between 1 and 65535", ""},
        {"rfc2217://host:18446744073709617152", {}, "", 0, "is not between 1 and 65535", ""},
        {"rfc2217://host:00000000000000000000000000002217", LineScheme::kRfc2217, "host", 2217, "", "host:2217"},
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
