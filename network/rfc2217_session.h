// The client side of a Telnet COM port control session (RFC 2217) as plain
// code: BINARY both ways and COM-PORT-OPTION negotiated, the line set, the
// server's answers read against a deadline, everything else counted and
// ignored. The caller moves bytes and time; the session never blocks.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telnet_codec.h"
#include "telnet_options.h"

namespace telk::rfc2217 {

// Client-to-server commands; the server answers with the code plus
// kServerOffset.
inline constexpr std::uint8_t kSignature = 0;
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLineState = 6;
inline constexpr std::uint8_t kNotifyModemState = 7;
inline constexpr std::uint8_t kFlowControlSuspend = 8;
inline constexpr std::uint8_t kFlowControlResume = 9;
inline constexpr std::uint8_t kServerOffset = 100;

enum class Parity : std::uint8_t { kNone = 1, kOdd = 2, kEven = 3, kMark = 4, kSpace = 5 };
enum class StopBits : std::uint8_t { kOne = 1, kTwo = 2, kOneAndHalf = 3 };
// SET-CONTROL values.
enum class FlowControl : std::uint8_t { kNone = 1, kXonXoff = 2, kHardware = 3 };
inline constexpr std::uint8_t kControlDtrOn = 8;
inline constexpr std::uint8_t kControlDtrOff = 9;
inline constexpr std::uint8_t kControlRtsOn = 11;
inline constexpr std::uint8_t kControlRtsOff = 12;

struct LineSettings {
    std::uint32_t baud = 9600;
    std::uint8_t data_bits = 8;
    Parity parity = Parity::kNone;
    StopBits stop = StopBits::kOne;
    FlowControl flow = FlowControl::kNone;
};

struct SessionConfig {
    LineSettings line;
    // Modem lines to set; nothing leaves the server's. Servers in front of
    // a pseudo-terminal often never answer these, so they never make a
    // warning.
    std::optional<bool> dtr = false;
    std::optional<bool> rts = false;
    // How long each answer (option or setting) is waited for: a few
    // seconds, for a server still busy freeing the line from its previous
    // client.
    std::chrono::milliseconds answer_timeout{3000};
};

enum class Setting : std::uint8_t { kBaudRate, kDataSize, kParity, kStopSize, kFlowControl, kDtr, kRts };
inline constexpr std::size_t kSettingCount = 7;

enum class AnswerState : std::uint8_t {
    kNotAsked,
    kPending,
    kConfirmed,   // answered with the value asked
    kDiffers,     // answered with another value, which is what the line runs at
    kUnanswered,  // the deadline passed
};

struct SettingReport {
    AnswerState state = AnswerState::kNotAsked;
    std::uint32_t asked = 0;
    std::optional<std::uint32_t> answered;  // the server's latest, asked or not
};

enum class Negotiation : std::uint8_t { kPending, kAccepted, kRefused, kUnanswered };

struct SessionReport {
    Negotiation com_port = Negotiation::kPending;
    Negotiation binary_to_server = Negotiation::kPending;
    Negotiation binary_from_server = Negotiation::kPending;
    std::array<SettingReport, kSettingCount> settings{};
    std::chrono::milliseconds answer_timeout{0};

    // Counted and otherwise ignored.
    std::uint64_t line_state_notices = 0;
    std::uint64_t modem_state_notices = 0;
    std::optional<std::uint8_t> last_line_state;
    std::optional<std::uint8_t> last_modem_state;
    std::uint64_t flow_control_suspends = 0;
    std::uint64_t flow_control_resumes = 0;
    std::uint64_t ignored_commands = 0;         // NOP, GA, AYT, ...
    std::uint64_t declined_options = 0;         // the server's requests we said no to
    std::uint64_t protocol_errors = 0;          // RFC 1143's "DONT answered by WILL"
    std::uint64_t ignored_subnegotiations = 0;  // other options, unused codes
    std::uint64_t malformed_answers = 0;        // too short for their code
    std::uint64_t cut_subnegotiations = 0;
    std::uint64_t interrupted_subnegotiations = 0;
    std::uint64_t dropped_subnegotiation_bytes = 0;

    const SettingReport& operator[](Setting setting) const { return settings[static_cast<std::size_t>(setting)]; }
    SettingReport& operator[](Setting setting) { return settings[static_cast<std::size_t>(setting)]; }
};

class Rfc2217Session : private telnet::DecoderSink {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit Rfc2217Session(SessionConfig config = {});

    // Queues the option requests; the line is set once the server agrees
    // to COM-PORT-OPTION.
    void Start(TimePoint now);
    // Received bytes: data goes to TakeData, replies to TakeOutgoing.
    void Receive(std::span<const std::uint8_t> bytes, TimePoint now);
    // Gives up on answers whose deadline has passed.
    void Expire(TimePoint now);
    std::optional<TimePoint> NextDeadline() const;

    // Data for the line, escaped into the outgoing bytes.
    void SendData(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> TakeOutgoing();
    std::vector<std::uint8_t> TakeData();

    // True once every option and setting asked for has been answered, or
    // refused, or has run out of time.
    bool Settled() const;
    const SessionReport& Report() const { return report_; }
    // Grows whenever the negotiation or a setting's answer changes, so that
    // a caller reports each change once.
    std::uint64_t ReportVersion() const { return report_version_; }

private:
    void OnData(std::span<const std::uint8_t> bytes) override;
    void OnCommand(std::uint8_t command) override;
    void OnOptionVerb(std::uint8_t verb, std::uint8_t option) override;
    void OnSubnegotiation(std::span<const std::uint8_t> bytes, telnet::SubnegotiationEnd end) override;

    void SendLineSettings();
    void SendComPortCommand(std::uint8_t command, std::span<const std::uint8_t> value);
    void Ask(Setting setting, std::uint32_t value);
    void Answered(Setting setting, std::uint32_t value);
    void ReadAnswer(std::uint8_t code, std::span<const std::uint8_t> value);
    void SetNegotiation(Negotiation& field, Negotiation value);

    SessionConfig config_;
    telnet::TelnetDecoder decoder_;
    telnet::OptionNegotiator options_;
    SessionReport report_;
    std::uint64_t report_version_ = 0;
    std::optional<TimePoint> negotiation_deadline_;
    std::array<std::optional<TimePoint>, kSettingCount> setting_deadlines_{};
    TimePoint now_{};
    bool line_settings_sent_ = false;
    std::vector<std::uint8_t> outgoing_;
    std::vector<std::uint8_t> data_;
};

// What the line runs at when it is not what was asked, in one or two
// sentences for a status line or standard error; empty when every line
// setting was confirmed. Modem lines never make a warning.
std::string SettingsWarning(const SessionReport& report);

}  // namespace telk::rfc2217
