// Reading the lock file QLockFile writes: the holder's process id on its
// first line, the program's name on the second.
#include "port_lock.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace telk {
namespace {

std::string TemporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool ProcessRuns(long pid)
{
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string ProgramName(long pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::string PortLockPath(const std::string& device_path)
{
    std::string name = device_path.rfind("/dev/", 0) == 0 ? device_path.substr(5) : device_path;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const std::array<std::string, 5> folders = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                                TemporaryFolder()};
    for (const std::string& folder : folders) {
        const std::string path = folder + "/LCK.." + name;
        if (::access(folder.c_str(), R_OK) != 0) continue;
        if (::access(path.c_str(), F_OK) == 0 || ::access(folder.c_str(), W_OK) == 0) return path;
    }
    return {};
}

PortLock InspectPortLock(const std::string& device_path)
{
    PortLock lock;
    lock.device = device_path;
    lock.path = PortLockPath(device_path);
    struct stat info {};
    if (lock.path.empty() || ::stat(lock.path.c_str(), &info) != 0) return lock;
    lock.owner = info.st_uid;
    lock.holder = PortLock::Holder::kUnknown;
    std::ifstream file(lock.path);
    std::string first_line;
    std::getline(file, first_line);
    std::istringstream number(first_line);
    long pid = 0;
    if (!(number >> pid) || pid <= 0) return lock;
    lock.pid = pid;
    if (ProcessRuns(pid)) {
        lock.holder = PortLock::Holder::kRunning;
        lock.program = ProgramName(pid);
    } else {
        lock.holder = PortLock::Holder::kGone;
    }
    return lock;
}

bool TakeOverStaleLock(const PortLock& lock)
{
    if (lock.holder != PortLock::Holder::kGone || lock.owner != ::geteuid()) return false;
    // Read again just before: another program may have taken the device
    // since, through a lock of its own under the same name.
    const PortLock now = InspectPortLock(lock.device);
    if (now.holder != PortLock::Holder::kGone || now.pid != lock.pid) return false;
    return ::unlink(lock.path.c_str()) == 0;
}

std::string UserName(uid_t user)
{
    const passwd* entry = ::getpwuid(user);
    return entry != nullptr ? std::string(entry->pw_name) : std::to_string(user);
}

}  // namespace telk
