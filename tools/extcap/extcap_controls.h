// Wireshark's interface toolbar for telk-extcap: the control messages of its
// control pipes ('T', a 3-byte big-endian length that counts the control
// number, the command and the payload, then those) read from whatever
// chunks the pipe gives, and the toolbar's state: scan on and off, the node
// a request goes to, the row a row read reads. Every message comes from
// outside the program: a header that is not one, a length too short or too
// long, an unknown control or a payload it cannot hold is passed over.
// Plain C++, no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telk::tools {

// The commands of Wireshark's control messages.
enum class ControlCommand : std::uint8_t {
    kInitialized = 0,
    kSet = 1,
    kAdd = 2,
    kRemove = 3,
    kEnable = 4,
    kDisable = 5,
    kStatusbar = 6,
    kInformation = 7,
    kWarning = 8,
    kError = 9,
};

// The toolbar's controls, in their --extcap-interfaces order.
enum class Control : std::uint8_t {
    kScan = 0,
    kNode = 1,
    kRow = 2,
    kReadRow = 3,
};
// The number of messages about no control (the status bar, dialogs).
inline constexpr std::uint8_t kNoControl = 255;

// The most a message carries after its command; the toolbar's texts are
// far shorter, and a longer message is passed over whole.
inline constexpr std::size_t kMaxControlPayload = 256;

struct ControlMessage {
    std::uint8_t control = kNoControl;
    ControlCommand command = ControlCommand::kSet;
    std::string payload;
};

// A control message as it goes down the pipe.
std::string EncodeControlMessage(const ControlMessage& message);

// The control sentences of --extcap-interfaces.
std::string ControlSentences();

class ControlReader {
public:
    void Append(std::span<const std::uint8_t> bytes);
    // The next whole message; nothing until more bytes come.
    std::optional<ControlMessage> Next();

private:
    std::vector<std::uint8_t> pending_;
    // Bytes of a message too long to keep, still to pass over.
    std::size_t skipping_ = 0;
};

// What a message asks of the line.
struct ControlRequest {
    enum class Kind : std::uint8_t { kScanOn, kScanOff, kReadRow };
    Kind kind = Kind::kScanOn;
    long long node = 0;
    int row = 0;
};

// The toolbar's values as the program keeps them.
class Toolbar {
public:
    // Defaults as --extcap-interfaces gives them.
    static constexpr long long kDefaultNode = 4;

    // Takes a message from Wireshark: a request to send, or a value kept.
    // A value refused leaves its reason in refusal, for the status bar.
    std::optional<ControlRequest> Take(const ControlMessage& message, std::string& refusal);
    bool Initialized() const { return initialized_; }

private:
    long long node_ = kDefaultNode;
    int row_ = 0;
    bool initialized_ = false;
};

}  // namespace telk::tools
