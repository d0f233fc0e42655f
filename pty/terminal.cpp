// Opening the far end of a line and naming it.
#include "terminal.h"

#include "device_lock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace telk::pty {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Raw 8N1 at 9600 bit/s, no flow control, modem lines ignored. A
// pseudo-terminal ignores the speed; its raw mode matters, since the line
// discipline would otherwise rewrite carriage returns and eat control bytes.
void MakeRaw(int descriptor, const std::string& path)
{
    termios settings{};
    if (tcgetattr(descriptor, &settings) != 0) {
        ThrowErrno("cannot read the line settings of " + path);
    }
    cfmakeraw(&settings);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(descriptor, TCSANOW, &settings) != 0) {
        ThrowErrno("cannot set raw mode on " + path);
    }
}

// A device another program holds is refused with the facts, for the program
// to word; a claim the system refused is its error.
void ThrowUnlessClaimed(const std::string& path, const DeviceClaim& claim)
{
    if (claim.kind == DeviceClaim::Kind::kTaken) return;
    if (claim.kind == DeviceClaim::Kind::kFailed) {
        errno = claim.error;
        ThrowErrno("cannot take the lock file " + claim.path + " for " + path);
    }
    throw LineRefused(RefusalOf(path, claim));
}

}  // namespace

Terminal::Terminal(int descriptor, Kind kind, std::string path)
    : descriptor_(descriptor), kind_(kind), path_(std::move(path))
{
}

Terminal::Terminal(Terminal&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      kind_(other.kind_),
      path_(std::move(other.path_)),
      lock_(std::move(other.lock_))
{
}

Terminal::~Terminal()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

Terminal Terminal::ConnectTcp(const std::string& host, std::uint16_t port, int timeout_ms, std::string name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int failure = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failure != 0) {
        // The resolver's reasons are not errno values.
        throw std::system_error(std::make_error_code(std::errc::host_unreachable),
                                "cannot connect to " + name + ": " + gai_strerror(failure));
    }
    int last_error = ECONNREFUSED;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const int descriptor =
            ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (descriptor < 0) {
            last_error = errno;
            continue;
        }
        Terminal terminal(descriptor, Kind::kNetwork, name);
        if (::connect(descriptor, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
            last_error = errno;
            continue;
        }
        pollfd waiting{descriptor, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, timeout_ms);
        int error = 0;
        socklen_t length = sizeof error;
        if (ready == 0) {
            error = ETIMEDOUT;
        } else if (ready < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        if (error != 0) {
            last_error = error;
            continue;
        }
        // Frames are small and should leave at once.
        const int on = 1;
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        freeaddrinfo(found);
        return terminal;
    }
    freeaddrinfo(found);
    errno = last_error;
    ThrowErrno("cannot connect to " + name);
}

Terminal Terminal::CreatePseudoTerminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0) {
        ThrowErrno("cannot create a pseudo-terminal");
    }
    Terminal terminal(master, Kind::kPseudoTerminalMaster, {});
    fcntl(master, F_SETFD, FD_CLOEXEC);
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        ThrowErrno("cannot unlock the pseudo-terminal");
    }
    const char* slave = ptsname(master);
    if (slave == nullptr) {
        ThrowErrno("cannot name the pseudo-terminal");
    }
    terminal.path_ = slave;
    // Settings made on the master are the slave's: the console finds the
    // line raw even before it sets it up itself.
    MakeRaw(master, terminal.path_);
    // A far end opened and closed once: the master then reports a hang-up
    // until a console opens the line, instead of looking attached from the
    // start and sending into a line that the console empties when it opens.
    const int far_end = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (far_end >= 0) {
        ::close(far_end);
    }
    return terminal;
}

Terminal Terminal::OpenDevice(const std::string& path)
{
    // A path that leads nowhere fails as the open would, with no lock file
    // named after it.
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        ThrowErrno("cannot open " + path);
    }
    auto lock = std::make_shared<const DeviceLock>(path);
    ThrowUnlessClaimed(path, lock->Claim());
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        ThrowErrno("cannot open " + path);
    }
    Terminal terminal(descriptor, Kind::kDevice, path);
    terminal.lock_ = std::move(lock);
    ThrowUnlessClaimed(path, LockDescriptor(descriptor, path));
    if (isatty(descriptor)) {
        MakeRaw(descriptor, path);
        // What the far end sent before anyone listened is not for us.
        tcflush(descriptor, TCIFLUSH);
    }
    return terminal;
}

SymbolicLink::SymbolicLink(std::string target, std::string link_path)
    : target_(std::move(target)), link_path_(std::move(link_path))
{
    struct stat existing {};
    if (lstat(link_path_.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            errno = EEXIST;
            ThrowErrno("will not replace " + link_path_ + ", which is not a symbolic link");
        }
        ::unlink(link_path_.c_str());
    }
    if (::symlink(target_.c_str(), link_path_.c_str()) != 0) {
        ThrowErrno("cannot make the link " + link_path_);
    }
}

SymbolicLink::~SymbolicLink()
{
    // Only our own link: another run may have taken the name over since.
    char pointed_at[4096];
    const ssize_t length = ::readlink(link_path_.c_str(), pointed_at, sizeof pointed_at);
    if (length >= 0 && std::string(pointed_at, static_cast<std::size_t>(length)) == target_) {
        ::unlink(link_path_.c_str());
    }
}

bool WriteWaitingBytes(int descriptor, std::vector<std::uint8_t>& bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.erase(bytes.begin(), bytes.begin() + written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        } else {
            return false;
        }
    }
    return true;
}

bool ReadWaitingBytes(int descriptor, const std::function<void(std::span<const std::uint8_t>)>& take,
                      std::size_t at_most)
{
    constexpr std::size_t kChunkBytes = 4096;
    std::uint8_t buffer[kChunkBytes];
    std::size_t taken = 0;
    for (;;) {
        if (taken >= at_most) {
            return true;
        }
        const ssize_t got = ::read(descriptor, buffer, std::min(sizeof buffer, at_most - taken));
        if (got > 0) {
            take(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
            taken += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return true;
        }
        return false;
    }
}

}  // namespace telk::pty
