// The console's own status texts, short and full.
#include "status_texts.h"

#include <array>
#include <utility>

namespace telk {
namespace {

constexpr std::int32_t kLastAddress = 65535;

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kCaptions = {{
    {"TxtDAD", "Destination Address"},
    {"TxtSAD", "Source Address"},
    {"TxtData", "Data Byte Value"},
}};

std::string FaultWords(ConversionError::Fault fault)
{
    return fault == ConversionError::Fault::kOverflow ? "too large" : "not a number";
}

}  // namespace

std::string BoxCaption(std::string_view box)
{
    for (const auto& [name, caption] : kCaptions) {
        if (name == box) return std::string(caption);
    }
    return std::string(box);
}

StatusText NotSentUnreadable(std::string_view action, const ConversionError& error)
{
    const std::string caption = BoxCaption(error.box());
    return {"Not sent: " + caption + " " + FaultWords(error.fault()),
            std::string(action) + " not sent: " + caption + ": " + error.reason()};
}

StatusText NotSentPortClosed(std::string_view action, std::string_view device)
{
    return {"Not sent: serial port closed",
            std::string(action) + " not sent: the serial port " + std::string(device) + " is not open"};
}

StatusText NotSentRefused(std::string_view action, std::int32_t destination)
{
    if (destination < 0 || destination > kLastAddress) {
        return {"Not sent: destination out of range",
                std::string(action) + " not sent: the packet library refused destination " +
                    std::to_string(destination) + " (0 to " + std::to_string(kLastAddress) + ")"};
    }
    return {"Not sent: transmit queue full",
            std::string(action) + " not sent: the packet library's transmit queue is full"};
}

StatusText OwnAddressNotRegistered(const ConversionError& error)
{
    const std::string caption = BoxCaption(error.box());
    return {"Not registered: " + caption + " " + FaultWords(error.fault()),
            "Own address not registered, the last one stays: " + caption + ": " + error.reason()};
}

StatusText DemoNodeNotStarted(std::string_view reason)
{
    return {"Demo node not started", "Demo node not started: " + std::string(reason)};
}

StatusText LogNotWritten(std::string_view path, std::string_view system_error)
{
    return {"Log file not written", "Log file " + std::string(path) + " not written: " + std::string(system_error)};
}

StatusText CaptureNotWritten(std::string_view path, std::string_view system_error)
{
    return {"Capture file not written",
            "Capture file " + std::string(path) + " not written: " + std::string(system_error)};
}

StatusText CaptureWrittenAgain(std::string_view path, std::uint64_t packets_lost)
{
    return {"Capture file written again",
            "Capture file " + std::string(path) + " written again; " + std::to_string(packets_lost) +
                (packets_lost == 1 ? " packet" : " packets") + " could not be written",
            false};
}

StatusText LogWrittenAgain(std::string_view path, std::uint64_t lines_lost)
{
    return {"Log file written again",
            "Log file " + std::string(path) + " written again; " + std::to_string(lines_lost) +
                (lines_lost == 1 ? " line" : " lines") + " could not be written",
            false};
}

StatusText LogSaved(std::string_view path) { return {"Log saved", "Log saved to " + std::string(path), false}; }

StatusText LogNotSaved(std::string_view path, std::string_view system_error)
{
    return {"Log not saved", "Log not saved to " + std::string(path) + ": " + std::string(system_error)};
}

std::string FrameNotSentPortClosed() { return "Packet not sent: port not open"; }

std::string FrameNotSentPortRefused(int byte, int length)
{
    return "Packet not sent: byte " + std::to_string(byte) + "/" + std::to_string(length) + " refused";
}

std::string FrameNotSentPortLost(int written, int length)
{
    return "Packet not sent: port lost at " + std::to_string(written) + "/" + std::to_string(length);
}

std::string FrameRefusedTooLong(int length, int limit)
{
    return "Frame refused: " + std::to_string(length) + " bytes > " + std::to_string(limit);
}

}  // namespace telk
