// The control pipes' messages and the toolbar's values, see extcap_controls.h.
#include "extcap_controls.h"

#include "command_line.h"

namespace telk::tools {

namespace {

constexpr std::uint8_t kSync = 'T';
// 'T' and the length.
constexpr std::size_t kHeaderBytes = 4;
// The control number and the command, which the length counts.
constexpr std::size_t kCountedHeader = 2;
constexpr int kRows = 4;
constexpr long long kHighestNode = 65535;

}  // namespace

std::string EncodeControlMessage(const ControlMessage& message)
{
    const std::size_t length = message.payload.size() + kCountedHeader;
    std::string bytes;
    bytes += static_cast<char>(kSync);
    bytes += static_cast<char>((length >> 16) & 0xFF);
    bytes += static_cast<char>((length >> 8) & 0xFF);
    bytes += static_cast<char>(length & 0xFF);
    bytes += static_cast<char>(message.control);
    bytes += static_cast<char>(message.command);
    bytes += message.payload;
    return bytes;
}

std::string ControlSentences()
{
    std::string text = "control {number=0}{type=boolean}{display=Scan}"
                       "{tooltip=Scanning on (command 255) or off (254) at the node}\n"
                       "control {number=1}{type=string}{display=Node}"
                       "{tooltip=The address the requests go to, 0..65535}{default=" +
                       std::to_string(Toolbar::kDefaultNode) +
                       "}\n"
                       "control {number=2}{type=selector}{display=Row}{tooltip=The register row Read row reads}\n";
    for (int row = 0; row < kRows; ++row) {
        text += "value {control=2}{value=" + std::to_string(row) + "}{display=" + std::to_string(row) + "}" +
                (row == 0 ? "{default=true}" : "") + "\n";
    }
    text += "control {number=3}{type=button}{display=Read row}"
            "{tooltip=Read the row from the node (command 16..19)}\n";
    return text;
}

void ControlReader::Append(std::span<const std::uint8_t> bytes)
{
    std::size_t from = 0;
    if (skipping_ > 0) {
        from = std::min(skipping_, bytes.size());
        skipping_ -= from;
    }
    pending_.insert(pending_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

std::optional<ControlMessage> ControlReader::Next()
{
    for (;;) {
        // A byte that starts no message is dropped until one that may.
        std::size_t start = 0;
        while (start < pending_.size() && pending_[start] != kSync) ++start;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
        if (pending_.size() < kHeaderBytes) return std::nullopt;
        const std::size_t length = (std::size_t{pending_[1]} << 16) | (std::size_t{pending_[2]} << 8) | pending_[3];
        if (length < kCountedHeader) {
            pending_.erase(pending_.begin(), pending_.begin() + kHeaderBytes);
            continue;
        }
        if (length - kCountedHeader > kMaxControlPayload) {
            // Passed over without being kept, however long it is.
            const std::size_t here = std::min(pending_.size() - kHeaderBytes, length);
            skipping_ = length - here;
            pending_.erase(pending_.begin(),
                           pending_.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + here));
            if (skipping_ > 0) return std::nullopt;
            continue;
        }
        if (pending_.size() < kHeaderBytes + length) return std::nullopt;
        ControlMessage message;
        message.control = pending_[4];
        message.command = static_cast<ControlCommand>(pending_[5]);
        message.payload.assign(pending_.begin() + kHeaderBytes + kCountedHeader,
                               pending_.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + length));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + length));
        return message;
    }
}

std::optional<ControlRequest> Toolbar::Take(const ControlMessage& message, std::string& refusal)
{
    if (message.command == ControlCommand::kInitialized) {
        initialized_ = true;
        return std::nullopt;
    }
    if (message.command != ControlCommand::kSet) return std::nullopt;
    switch (static_cast<Control>(message.control)) {
    case Control::kScan:
        // A boolean is one byte, 1 checked, 0 not.
        if (message.payload.size() != 1) return std::nullopt;
        return ControlRequest{.kind = message.payload[0] != 0 ? ControlRequest::Kind::kScanOn
                                                              : ControlRequest::Kind::kScanOff,
                              .node = node_,
                              .row = row_};
    case Control::kNode:
        if (const auto node = command_line::ReadNumber("Node", message.payload, 0, kHighestNode, refusal)) {
            node_ = *node;
        }
        return std::nullopt;
    case Control::kRow:
        if (const auto row = command_line::ReadNumber("Row", message.payload, 0, kRows - 1, refusal)) {
            row_ = static_cast<int>(*row);
        }
        return std::nullopt;
    case Control::kReadRow:
        return ControlRequest{.kind = ControlRequest::Kind::kReadRow, .node = node_, .row = row_};
    }
    return std::nullopt;
}

}  // namespace telk::tools
