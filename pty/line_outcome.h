// What became of an attempt to open a line, and of an open line that went:
// plain facts (a kind, the device, the system's own error, the holder of a
// lock) for the programs above to word. Plain C++, no Qt.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace telk {

// The process named in a device's lock file and the file's owner.
struct LockHolder {
    std::string lock_file;
    long pid = 0;
    std::string program;  // empty when it cannot be read
    std::string user;     // the lock file's owner, by name
    bool user_is_administrator = false;

    bool operator==(const LockHolder&) const = default;
};

// Where a network line's opening or life ended, and why.
struct NetworkFailure {
    enum class Step : std::uint8_t {
        kNone,
        kUrl,        // the URL was refused before anything was tried
        kConnect,    // the TCP connection was not made
        kNegotiate,  // connected, then gone before the COM port option was answered
        kOpen,       // gone while in use
    };
    enum class Cause : std::uint8_t {
        kNone,
        kMalformedUrl,      // detail: why the URL was refused
        kAlreadyOpen,
        kSystem,            // detail: the system's reason
        kNoAnswer,          // the connection did not complete within waited
        kServerClosed,      // the server ended the connection
        kServerNotReading,  // backlog bytes waited for the server
    };
    Step step = Step::kNone;
    Cause cause = Cause::kNone;
    std::string detail;
    std::chrono::milliseconds waited{0};
    std::int64_t backlog = 0;
    std::string url{};      // as given, for a URL refused
    std::string address{};  // HOST:PORT once the URL was read

    bool operator==(const NetworkFailure&) const = default;
};

struct LineRefusal {
    enum class Kind {
        kNone,
        kCannotOpen,        // the system refused; system_error says why
        kNotSerialDevice,   // not a character device of the tty class
        kMultiplexer,       // the pseudo-terminal multiplexer, /dev/ptmx
        kNotSerialLine,     // opened, but no terminal
        kPseudoTerminalNearEnd,
        kNoPermission,      // this user may not open the device
        kLockHeld,          // a running process holds the lock file
        kLockLeft,          // the lock's process has gone, and the file is not this user's
        kLockUnreadable,    // the lock file names no process
        kDeviceLocked,      // another program holds the device with flock(); lock.pid 0 when unknown
        kBusy,              // refused for another reason, system_error says which
        kNetwork,           // a network line; network says where and why
        kSettingsRefused,   // the device refused the line settings; system_error says how
    };
    Kind kind = Kind::kNone;
    std::string path;
    std::string system_error;
    LockHolder lock;
    NetworkFailure network{};

    explicit operator bool() const { return kind != Kind::kNone; }
    bool operator==(const LineRefusal&) const = default;
};

struct LineLoss {
    enum class Kind {
        kNone,
        kDisconnected,  // the device hung up: unplugged, or the far end closed
        kFailed,        // a read or write failed; system_error says why
        kNetwork,       // network says where and why
    };
    Kind kind = Kind::kNone;
    std::string path;
    std::string system_error;
    NetworkFailure network{};

    bool operator==(const LineLoss&) const = default;
};

// Thrown where a refusal cannot be returned (a program's start), for the
// program to word; what() is a short account for a log.
class LineRefused : public std::runtime_error {
public:
    explicit LineRefused(LineRefusal refusal)
        : std::runtime_error(refusal.path + ": refused"), refusal_(std::move(refusal))
    {
    }
    const LineRefusal& refusal() const { return refusal_; }

private:
    LineRefusal refusal_;
};

}  // namespace telk
