// The node's end of the line: a pseudo-terminal it creates (its master side)
// or a serial device it is given, opened non-blocking in raw mode, or a TCP
// connection out to a server that shares a line; the
// symbolic link that names a created pseudo-terminal. Shared by every program that plays or
// watches the far end of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace telk::pty {

class DeviceLock;

class Terminal {
public:
    enum class Kind { kPseudoTerminalMaster, kDevice, kNetwork };

    // All throw std::system_error on failure.
    static Terminal CreatePseudoTerminal();
    // Keeps the device to this program (its lock file and flock(), see
    // device_lock.h; another program's hold throws LineRefused) and
    // discards what was waiting in it before.
    static Terminal OpenDevice(const std::string& path);
    // A TCP connection out to host:port (a name or an address), made within
    // timeout_ms, non-blocking afterwards; name is what Path() says.
    static Terminal ConnectTcp(const std::string& host, std::uint16_t port, int timeout_ms, std::string name);

    Terminal(Terminal&& other) noexcept;
    Terminal& operator=(Terminal&&) = delete;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal();

    int Descriptor() const { return descriptor_; }
    Kind TerminalKind() const { return kind_; }
    // The path the console opens: the slave side, or the device itself.
    const std::string& Path() const { return path_; }

private:
    Terminal(int descriptor, Kind kind, std::string path);

    int descriptor_;
    Kind kind_;
    std::string path_;
    std::shared_ptr<const DeviceLock> lock_;
};

// A symbolic link from link_path to target for as long as the object lives.
// An existing symbolic link at link_path (left by an earlier run) is
// replaced; any other file there is an error (std::system_error).
class SymbolicLink {
public:
    SymbolicLink(std::string target, std::string link_path);
    SymbolicLink(const SymbolicLink&) = delete;
    SymbolicLink& operator=(const SymbolicLink&) = delete;
    ~SymbolicLink();

private:
    std::string target_;
    std::string link_path_;
};

// Writes as much of bytes to a non-blocking descriptor as it takes now and
// removes that from bytes. False when the far end is gone.
bool WriteWaitingBytes(int descriptor, std::vector<std::uint8_t>& bytes);

// Hands everything a non-blocking descriptor has now to take, chunk by
// chunk, or at most at_most bytes of it (a writer as fast as the reader
// would otherwise keep it reading). False when the far end is gone.
bool ReadWaitingBytes(int descriptor, const std::function<void(std::span<const std::uint8_t>)>& take,
                      std::size_t at_most = SIZE_MAX);

}  // namespace telk::pty
