// The one wording of the facts of a refused line.
#include "line_texts.h"

namespace telk {

std::string LineRefusalText(const LineRefusal& refusal)
{
    const std::string open = "Cannot open " + refusal.path + ": ";
    const std::string use = "Cannot use " + refusal.path + ": ";
    const LockHolder& lock = refusal.lock;
    switch (refusal.kind) {
    case LineRefusal::Kind::kCannotOpen:
        return open + refusal.system_error;
    case LineRefusal::Kind::kNotSerialDevice:
        return use + "it is not a serial device";
    case LineRefusal::Kind::kMultiplexer:
        return use +
               "it is the pseudo-terminal multiplexer, not a line; use the far end of a pseudo-terminal (/dev/pts/N)";
    case LineRefusal::Kind::kNotSerialLine:
        return use + "it is not a serial line";
    case LineRefusal::Kind::kPseudoTerminalNearEnd:
        return use + "it is the near end of a pseudo-terminal, not a line";
    case LineRefusal::Kind::kNoPermission:
        return open + "permission denied. Add your user to the dialout group (sudo usermod -aG dialout $USER) and log "
                      "in again.";
    case LineRefusal::Kind::kLockHeld:
        return open + "it is in use by process " + std::to_string(lock.pid) + " (" +
               (lock.program.empty() ? std::string("unknown program") : lock.program) + "), which holds its lock file " +
               lock.lock_file + "; close that program first";
    case LineRefusal::Kind::kLockLeft: {
        const std::string who =
            lock.user_is_administrator ? std::string("an administrator") : lock.user + " or an administrator";
        return open + "its lock file " + lock.lock_file + " was left by process " + std::to_string(lock.pid) +
               ", which is gone; the file belongs to " + lock.user + ", so only " + who + " can remove it (sudo rm " +
               lock.lock_file + ")";
    }
    case LineRefusal::Kind::kLockUnreadable:
        return open + "its lock file " + lock.lock_file + " names no process; remove it if no program uses the device (rm " +
               lock.lock_file + ")";
    case LineRefusal::Kind::kDeviceLocked:
        return open + "it is in use by " +
               (lock.pid == 0 ? std::string("another process")
                              : "process " + std::to_string(lock.pid) + " (" +
                                    (lock.program.empty() ? std::string("unknown program") : lock.program) + ")") +
               ", which holds it locked; close that program first";
    case LineRefusal::Kind::kBusy:
        return open + "the device is busy or locked by another program (" + refusal.system_error + ")";
    case LineRefusal::Kind::kNetwork:
        return NetworkFailureText(refusal.network);
    case LineRefusal::Kind::kSettingsRefused:
    case LineRefusal::Kind::kNone:
        break;
    }
    return refusal.system_error;
}

std::string NetworkFailureText(const NetworkFailure& failure)
{
    using Cause = NetworkFailure::Cause;
    using Step = NetworkFailure::Step;
    const std::string& address = failure.address;
    switch (failure.cause) {
    case Cause::kNone:
        return {};
    case Cause::kMalformedUrl:
        return "Cannot use " + failure.url + ": " + failure.detail;
    case Cause::kAlreadyOpen:
        return "Cannot open " + failure.url + ": the line is already open";
    case Cause::kNoAnswer:
        return "Cannot connect to " + address + ": no answer within " + std::to_string(failure.waited.count()) + " ms";
    case Cause::kSystem:
        if (failure.step == Step::kConnect) return "Cannot connect to " + address + ": " + failure.detail;
        if (failure.step == Step::kNegotiate) {
            return "Connected to " + address + ", but the connection failed before the server answered the COM port option: " +
                   failure.detail;
        }
        return address + " failed: " + failure.detail;
    case Cause::kServerClosed:
        if (failure.step == Step::kNegotiate) return address + " closed the connection before answering the COM port option";
        return address + " closed the connection";
    case Cause::kServerNotReading:
        return address + " does not take what is sent: " + std::to_string(failure.backlog) + " bytes wait";
    }
    return {};
}

std::string LineLossText(const LineLoss& loss)
{
    switch (loss.kind) {
    case LineLoss::Kind::kDisconnected:
        return loss.path + " was disconnected";
    case LineLoss::Kind::kFailed:
        return loss.path + " failed: " + loss.system_error;
    case LineLoss::Kind::kNetwork:
        return NetworkFailureText(loss.network);
    case LineLoss::Kind::kNone:
        break;
    }
    return {};
}

std::string PortLostText(int port, const LineLoss& loss)
{
    std::string text = "Port " + std::to_string(port) + " lost";
    const std::string reason = LineLossText(loss);
    if (!reason.empty()) text += ": " + reason;
    return text;
}

std::string DemoNodeMissingText(bool avr, const std::string& folder)
{
    if (avr) return "--demo=avr needs telk-avr and its firmware: install the telk-firmware package";
    return "--demo needs telk-node beside the program, and " + folder + " has none: build or install the telk package";
}

std::string PortReconnectedText(int port, const std::string& device, const std::string& resolved)
{
    const std::string text = "Port " + std::to_string(port) + " reconnected: " + device;
    if (resolved.empty() || resolved == device) return text;
    return text + " (" + resolved + ")";
}

}  // namespace telk
