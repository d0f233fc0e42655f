// Devices named as network URLs, the forms pyserial reads too:
// rfc2217://HOST:PORT and socket://HOST:PORT, with an IPv6 address in
// brackets (and its interface after "%25"). Plain code; the reasons for a refusal are for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telk {

enum class LineScheme : std::uint8_t {
    kRfc2217,  // Telnet with the COM port option: the line settings travel too
    kSocket,   // raw TCP: bytes only, the server's settings
};

struct LineUrl {
    LineScheme scheme = LineScheme::kSocket;
    // An IPv6 address without its brackets, with "%" and the interface for
    // a link-local one.
    std::string host;
    std::uint16_t port = 0;
};

struct LineUrlParse {
    std::optional<LineUrl> url;
    std::string refusal;  // why not, when url is empty
};

// True when a device is given as SCHEME://..., so that it is not a path.
bool NamesNetworkLine(std::string_view device);
LineUrlParse ParseLineUrl(std::string_view text);
// HOST:PORT, with brackets around an IPv6 host, for messages.
std::string LineAddress(const LineUrl& url);

}  // namespace telk
