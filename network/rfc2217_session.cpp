// The RFC 2217 client session: negotiation, line settings, answers and the
// wording of what the line runs at.
#include "rfc2217_session.h"

#include <algorithm>
#include <utility>

namespace telk::rfc2217 {

namespace {

using telnet::kIac;
using telnet::kOptionBinary;
using telnet::kOptionComPort;
using telnet::kOptionSuppressGoAhead;
using telnet::OptionChange;
using telnet::OptionSide;

std::string ParityText(std::uint32_t code)
{
    switch (code) {
    case static_cast<std::uint32_t>(Parity::kNone):
        return "no parity";
    case static_cast<std::uint32_t>(Parity::kOdd):
        return "odd parity";
    case static_cast<std::uint32_t>(Parity::kEven):
        return "even parity";
    case static_cast<std::uint32_t>(Parity::kMark):
        return "mark parity";
    case static_cast<std::uint32_t>(Parity::kSpace):
        return "space parity";
    default:
        return "parity code " + std::to_string(code);
    }
}

std::string StopText(std::uint32_t code)
{
    switch (code) {
    case static_cast<std::uint32_t>(StopBits::kOne):
        return "1 stop bit";
    case static_cast<std::uint32_t>(StopBits::kTwo):
        return "2 stop bits";
    case static_cast<std::uint32_t>(StopBits::kOneAndHalf):
        return "1.5 stop bits";
    default:
        return "stop-bit code " + std::to_string(code);
    }
}

std::string FlowText(std::uint32_t code)
{
    switch (code) {
    case static_cast<std::uint32_t>(FlowControl::kNone):
        return "no flow control";
    case static_cast<std::uint32_t>(FlowControl::kXonXoff):
        return "XON/XOFF flow control";
    case static_cast<std::uint32_t>(FlowControl::kHardware):
        return "RTS/CTS flow control";
    default:
        return "flow-control code " + std::to_string(code);
    }
}

std::string SettingText(Setting setting, std::uint32_t value)
{
    switch (setting) {
    case Setting::kBaudRate:
        return std::to_string(value) + " bit/s";
    case Setting::kDataSize:
        return std::to_string(value) + " data bits";
    case Setting::kParity:
        return ParityText(value);
    case Setting::kStopSize:
        return StopText(value);
    case Setting::kFlowControl:
        return FlowText(value);
    default:
        return {};
    }
}

std::string UnconfirmedText(Setting setting)
{
    switch (setting) {
    case Setting::kBaudRate:
        return "an unconfirmed speed";
    case Setting::kDataSize:
        return "unconfirmed data bits";
    case Setting::kParity:
        return "unconfirmed parity";
    case Setting::kStopSize:
        return "unconfirmed stop bits";
    default:
        return "unconfirmed flow control";
    }
}

constexpr std::array kLineSettings{Setting::kBaudRate, Setting::kDataSize, Setting::kParity, Setting::kStopSize,
                                   Setting::kFlowControl};

std::string Join(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

std::string AskedLine(const SessionReport& report)
{
    std::vector<std::string> parts;
    for (const Setting setting : kLineSettings) parts.push_back(SettingText(setting, report[setting].asked));
    return Join(parts);
}

// Which setting a SET-CONTROL value belongs to: the one code answers flow
// control, DTR, RTS and more.
std::optional<Setting> ControlSetting(std::uint8_t value)
{
    if (value <= 3 || (value >= 17 && value <= 19)) return Setting::kFlowControl;
    if (value >= 7 && value <= 9) return Setting::kDtr;
    if (value >= 10 && value <= 12) return Setting::kRts;
    return std::nullopt;
}

}  // namespace

std::string SettingsWarning(const SessionReport& report)
{
    std::vector<std::string> sentences;
    const std::string asked = AskedLine(report);
    if (report.com_port == Negotiation::kRefused) {
        sentences.push_back("The server refused the COM port option: the line runs at the server's own settings, not " +
                            asked + ".");
    } else if (report.com_port == Negotiation::kUnanswered) {
        sentences.push_back("The server did not answer the COM port option within " +
                            std::to_string(report.answer_timeout.count()) +
                            " ms: the line runs at the server's own settings, not " + asked + ".");
    } else if (report.com_port == Negotiation::kAccepted) {
        const bool as_asked = std::all_of(kLineSettings.begin(), kLineSettings.end(), [&](Setting setting) {
            return report[setting].state == AnswerState::kConfirmed;
        });
        if (!as_asked) {
            std::vector<std::string> parts;
            for (const Setting setting : kLineSettings) {
                const SettingReport& answer = report[setting];
                parts.push_back(answer.answered ? SettingText(setting, *answer.answered) : UnconfirmedText(setting));
            }
            sentences.push_back("The server runs the line at " + Join(parts) + ", not " + asked + " as asked.");
        }
    }
    const auto not_binary = [](Negotiation negotiation) {
        return negotiation == Negotiation::kRefused || negotiation == Negotiation::kUnanswered;
    };
    const bool to = not_binary(report.binary_to_server);
    const bool from = not_binary(report.binary_from_server);
    if (to || from) {
        const char* which = to && from ? "either way" : (to ? "towards the server" : "from the server");
        sentences.push_back(std::string("The server did not agree to 8-bit transmission ") + which +
                            ": bytes may arrive altered.");
    }
    std::string text;
    for (const auto& sentence : sentences) {
        if (!text.empty()) text += ' ';
        text += sentence;
    }
    return text;
}

Rfc2217Session::Rfc2217Session(SessionConfig config) : config_(std::move(config))
{
    report_.answer_timeout = config_.answer_timeout;
    // What is asked is known before anything is sent, for a warning about a
    // server that never lets it be sent.
    const LineSettings& line = config_.line;
    report_[Setting::kBaudRate].asked = line.baud;
    report_[Setting::kDataSize].asked = line.data_bits;
    report_[Setting::kParity].asked = static_cast<std::uint32_t>(line.parity);
    report_[Setting::kStopSize].asked = static_cast<std::uint32_t>(line.stop);
    report_[Setting::kFlowControl].asked = static_cast<std::uint32_t>(line.flow);
    options_.Support(OptionSide::kLocal, kOptionBinary);
    options_.Support(OptionSide::kRemote, kOptionBinary);
    options_.Support(OptionSide::kLocal, kOptionComPort);
    // Without go-ahead signals on either side; servers commonly offer it.
    options_.Support(OptionSide::kLocal, kOptionSuppressGoAhead);
    options_.Support(OptionSide::kRemote, kOptionSuppressGoAhead);
}

void Rfc2217Session::Start(TimePoint now)
{
    now_ = now;
    negotiation_deadline_ = now + config_.answer_timeout;
    options_.Request(OptionSide::kLocal, kOptionBinary, true, outgoing_);
    options_.Request(OptionSide::kRemote, kOptionBinary, true, outgoing_);
    options_.Request(OptionSide::kLocal, kOptionComPort, true, outgoing_);
}

void Rfc2217Session::Receive(std::span<const std::uint8_t> bytes, TimePoint now)
{
    now_ = now;
    decoder_.Feed(bytes, *this);
    report_.dropped_subnegotiation_bytes = decoder_.DroppedSubnegotiationBytes();
    Expire(now);
}

void Rfc2217Session::Expire(TimePoint now)
{
    now_ = now;
    if (negotiation_deadline_ && now >= *negotiation_deadline_) {
        negotiation_deadline_.reset();
        for (Negotiation* field : {&report_.com_port, &report_.binary_to_server, &report_.binary_from_server}) {
            if (*field == Negotiation::kPending) SetNegotiation(*field, Negotiation::kUnanswered);
        }
    }
    for (std::size_t index = 0; index < kSettingCount; ++index) {
        auto& deadline = setting_deadlines_[index];
        if (!deadline || now < *deadline) continue;
        deadline.reset();
        if (report_.settings[index].state == AnswerState::kPending) {
            report_.settings[index].state = AnswerState::kUnanswered;
            ++report_version_;
        }
    }
}

std::optional<Rfc2217Session::TimePoint> Rfc2217Session::NextDeadline() const
{
    std::optional<TimePoint> next = negotiation_deadline_;
    for (const auto& deadline : setting_deadlines_) {
        if (deadline && (!next || *deadline < *next)) next = deadline;
    }
    return next;
}

void Rfc2217Session::SendData(std::span<const std::uint8_t> bytes) { telnet::AppendEscaped(bytes, outgoing_); }

std::vector<std::uint8_t> Rfc2217Session::TakeOutgoing() { return std::exchange(outgoing_, {}); }

std::vector<std::uint8_t> Rfc2217Session::TakeData() { return std::exchange(data_, {}); }

bool Rfc2217Session::Settled() const
{
    if (report_.com_port == Negotiation::kPending || report_.binary_to_server == Negotiation::kPending ||
        report_.binary_from_server == Negotiation::kPending) {
        return false;
    }
    return std::none_of(report_.settings.begin(), report_.settings.end(),
                        [](const SettingReport& setting) { return setting.state == AnswerState::kPending; });
}

void Rfc2217Session::OnData(std::span<const std::uint8_t> bytes)
{
    data_.insert(data_.end(), bytes.begin(), bytes.end());
}

void Rfc2217Session::OnCommand(std::uint8_t) { ++report_.ignored_commands; }

void Rfc2217Session::OnOptionVerb(std::uint8_t verb, std::uint8_t option)
{
    const telnet::OptionOutcome outcome = options_.Receive(verb, option, outgoing_);
    if (outcome.protocol_error) ++report_.protocol_errors;
    if (outcome.change == OptionChange::kDeclined) ++report_.declined_options;
    if (outcome.change == OptionChange::kNone || outcome.change == OptionChange::kDeclined) return;

    const bool enabled = outcome.change == OptionChange::kEnabled;
    const Negotiation result = enabled ? Negotiation::kAccepted : Negotiation::kRefused;
    if (option == kOptionBinary) {
        SetNegotiation(outcome.side == OptionSide::kLocal ? report_.binary_to_server : report_.binary_from_server,
                       result);
    } else if (option == kOptionComPort && outcome.side == OptionSide::kLocal) {
        SetNegotiation(report_.com_port, result);
        if (enabled) SendLineSettings();
    }
    if (report_.com_port != Negotiation::kPending && report_.binary_to_server != Negotiation::kPending &&
        report_.binary_from_server != Negotiation::kPending) {
        negotiation_deadline_.reset();
    }
}

void Rfc2217Session::OnSubnegotiation(std::span<const std::uint8_t> bytes, telnet::SubnegotiationEnd end)
{
    if (end == telnet::SubnegotiationEnd::kCut) {
        ++report_.cut_subnegotiations;
        return;
    }
    if (end == telnet::SubnegotiationEnd::kInterrupted) {
        ++report_.interrupted_subnegotiations;
        return;
    }
    if (bytes.size() < 2 || bytes[0] != kOptionComPort || bytes[1] < kServerOffset) {
        ++report_.ignored_subnegotiations;
        return;
    }
    ReadAnswer(static_cast<std::uint8_t>(bytes[1] - kServerOffset), bytes.subspan(2));
}

void Rfc2217Session::ReadAnswer(std::uint8_t code, std::span<const std::uint8_t> value)
{
    const auto need = [&](std::size_t length) {
        if (value.size() >= length) return true;
        ++report_.malformed_answers;
        return false;
    };
    switch (code) {
    case kSetBaudRate:
        // Some servers add bytes after the four of the rate; the rate comes first.
        if (need(4)) {
            Answered(Setting::kBaudRate, (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                                             (std::uint32_t{value[2]} << 8) | std::uint32_t{value[3]});
        }
        break;
    case kSetDataSize:
        if (need(1)) Answered(Setting::kDataSize, value[0]);
        break;
    case kSetParity:
        if (need(1)) Answered(Setting::kParity, value[0]);
        break;
    case kSetStopSize:
        if (need(1)) Answered(Setting::kStopSize, value[0]);
        break;
    case kSetControl:
        if (!need(1)) break;
        if (const auto setting = ControlSetting(value[0])) {
            Answered(*setting, value[0]);
        } else {
            ++report_.ignored_subnegotiations;
        }
        break;
    case kNotifyLineState:
        ++report_.line_state_notices;
        if (need(1)) report_.last_line_state = value[0];
        break;
    case kNotifyModemState:
        ++report_.modem_state_notices;
        if (need(1)) report_.last_modem_state = value[0];
        break;
    case kFlowControlSuspend:
        ++report_.flow_control_suspends;
        break;
    case kFlowControlResume:
        ++report_.flow_control_resumes;
        break;
    default:
        ++report_.ignored_subnegotiations;
        break;
    }
}

void Rfc2217Session::Answered(Setting setting, std::uint32_t value)
{
    SettingReport& answer = report_[setting];
    const SettingReport before = answer;
    answer.answered = value;
    if (answer.state != AnswerState::kNotAsked) {
        answer.state = value == answer.asked ? AnswerState::kConfirmed : AnswerState::kDiffers;
    }
    setting_deadlines_[static_cast<std::size_t>(setting)].reset();
    if (before.state != answer.state || before.answered != answer.answered) ++report_version_;
}

void Rfc2217Session::SendLineSettings()
{
    // A server may disable and enable the option again; the line is set once.
    if (line_settings_sent_) return;
    line_settings_sent_ = true;
    const LineSettings& line = config_.line;
    const std::array<std::uint8_t, 4> baud{
        static_cast<std::uint8_t>(line.baud >> 24), static_cast<std::uint8_t>(line.baud >> 16),
        static_cast<std::uint8_t>(line.baud >> 8), static_cast<std::uint8_t>(line.baud)};
    SendComPortCommand(kSetBaudRate, baud);
    Ask(Setting::kBaudRate, line.baud);
    const auto send_one = [this](std::uint8_t command, Setting setting, std::uint8_t value) {
        SendComPortCommand(command, std::span(&value, 1));
        Ask(setting, value);
    };
    send_one(kSetDataSize, Setting::kDataSize, line.data_bits);
    send_one(kSetParity, Setting::kParity, static_cast<std::uint8_t>(line.parity));
    send_one(kSetStopSize, Setting::kStopSize, static_cast<std::uint8_t>(line.stop));
    send_one(kSetControl, Setting::kFlowControl, static_cast<std::uint8_t>(line.flow));
    if (config_.dtr) send_one(kSetControl, Setting::kDtr, *config_.dtr ? kControlDtrOn : kControlDtrOff);
    if (config_.rts) send_one(kSetControl, Setting::kRts, *config_.rts ? kControlRtsOn : kControlRtsOff);
}

void Rfc2217Session::SendComPortCommand(std::uint8_t command, std::span<const std::uint8_t> value)
{
    outgoing_.insert(outgoing_.end(), {kIac, telnet::kSb, kOptionComPort, command});
    telnet::AppendEscaped(value, outgoing_);
    outgoing_.insert(outgoing_.end(), {kIac, telnet::kSe});
}

void Rfc2217Session::Ask(Setting setting, std::uint32_t value)
{
    SettingReport& answer = report_[setting];
    answer.state = AnswerState::kPending;
    answer.asked = value;
    setting_deadlines_[static_cast<std::size_t>(setting)] = now_ + config_.answer_timeout;
    ++report_version_;
}

void Rfc2217Session::SetNegotiation(Negotiation& field, Negotiation value)
{
    if (field == value) return;
    field = value;
    ++report_version_;
}

}  // namespace telk::rfc2217
