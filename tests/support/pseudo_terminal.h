// A real pseudo-terminal pair for tests: the console side opens the slave
// path as its port; the test reads and writes the master.
#pragma once

#include <QByteArray>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

namespace telk::testing {

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            CloseMaster();
            throw std::runtime_error("no pseudo-terminal");
        }
        termios raw{};
        if (tcgetattr(master_, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(master_, TCSANOW, &raw);
        }
        slave_path_ = ptsname(master_);
    }
    ~PseudoTerminal() { CloseMaster(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Valid() const { return master_ >= 0; }
    const std::string& SlavePath() const { return slave_path_; }
    int MasterFd() const { return master_; }

    // Waits up to timeout_ms until a program has the slave open and has
    // claimed it with flock(): our programs discard what waited in the line
    // right after claiming it, so bytes written before that may be thrown
    // away as stale. True when it was claimed.
    bool WaitUntilClaimed(int timeout_ms = 5000) const
    {
        struct stat slave {};
        if (::stat(slave_path_.c_str(), &slave) != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (FlockedInProcLocks(slave)) {
                // The discard is the claiming program's next step.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void Write(const std::vector<std::uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    void Write(const QByteArray& bytes) { Write(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

    // Reads what is waiting, waiting up to timeout_ms for the first byte.
    std::vector<std::uint8_t> Read(int timeout_ms)
    {
        std::vector<std::uint8_t> bytes;
        pollfd wait{master_, POLLIN, 0};
        if (poll(&wait, 1, timeout_ms) <= 0) return bytes;
        std::uint8_t buffer[4096];
        for (;;) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

    // Reads until `count` bytes have come or the line stays silent for a second.
    QByteArray ReadCount(int count)
    {
        QByteArray bytes;
        char buffer[4096];
        while (bytes.size() < count) {
            pollfd wait{master_, POLLIN, 0};
            if (poll(&wait, 1, 1000) <= 0) break;
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got <= 0) break;
            bytes.append(buffer, got);
        }
        return bytes;
    }

    void CloseMaster()
    {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    // /proc/locks names a lock's file as MAJOR:MINOR:INODE, the first two in hex.
    static bool FlockedInProcLocks(const struct stat& file)
    {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            std::istringstream fields(line);
            std::string number, kind, advisory, mode, pid, where;
            if (!(fields >> number >> kind >> advisory >> mode >> pid >> where) || kind != "FLOCK") continue;
            unsigned major_number = 0, minor_number = 0;
            unsigned long inode = 0;
            if (std::sscanf(where.c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) != 3) continue;
            if (inode == file.st_ino && major_number == major(file.st_dev) && minor_number == minor(file.st_dev)) {
                return true;
            }
        }
        return false;
    }

    // A full line waits for the reader, however long the console is busy;
    // only a line that fails outright ends the write early.
    void Write(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const char*>(data);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t written = ::write(master_, bytes + done, size - done);
            if (written > 0) {
                done += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EINTR) return;
            pollfd wait{master_, POLLOUT, 0};
            poll(&wait, 1, 1000);
        }
    }

    int master_ = -1;
    std::string slave_path_;
};

}  // namespace telk::testing
