// The lock file is written as QLockFile writes it (the holder's process id,
// its program's name, the host's name, a line each), so that QSerialPort
// reads ours as held and we read its own; the flock() holder is found in
// /proc/locks.
#include "device_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace telk::pty {
namespace {

// Claims a serial device in two ways: by a lock file named after it, and by flock() on its open
// descriptor. DeviceLock clears a lock left by a process that has ended, looks at the lock file
// again and creates its own exclusively; its destructor removes that file while it is still its
// own. LockDescriptor takes the flock() and, when another holds it, searches /proc for the holder.
// Both record the outcome in a DeviceClaim, which RefusalOf turns into a LineRefusal.
std::string TemporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Signal 0 is never delivered; kill() only checks that the process could be signalled.
bool ProcessRuns(long pid)
{
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Empty if the process has ended; the kernel cuts longer names to 15 characters.
std::string ProgramName(long pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The name QLockFile compares with the holder's /proc/PID/exe.
std::string OwnProgramFile()
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (length <= 0) return ProgramName(::getpid());
    const std::string path(target, static_cast<std::size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// Gives 0 for a missing or empty file and for a first line without a positive number. Callers take
// 0 as unknown; passed to kill(), 0 or a negative number would mean a process group.
long FirstLinePid(const std::string& path)
{
    std::ifstream file(path);
    std::string first_line;
    std::getline(file, first_line);
    std::istringstream number(first_line);
    long pid = 0;
    return number >> pid && pid > 0 ? pid : 0;
}

// The process holding a flock() on the file described by info: /proc/locks
// names it by the file system's device and the inode ("FLOCK ADVISORY
// WRITE 1234 00:1a:3 0 EOF"); lines of waiters ("->") are skipped.
long FlockHolder(const struct stat& info)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    std::ostringstream wanted;
    // Major and minor are at least two hex digits, the inode decimal: device 0:26, inode 3 becomes
    // 00:1a:3. The width holds for one output only and is set twice; the fill stays.
    wanted << std::hex;
    wanted.width(2);
    wanted.fill('0');
    wanted << major(info.st_dev) << ':';
    wanted.width(2);
    wanted << minor(info.st_dev) << ':' << std::dec << info.st_ino;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        // A waiter's line has -> as its second field, which shifts the rest: the pid is then read
        // from a word and fails.
        if (!(fields >> number >> kind >> mode >> access >> pid >> file)) continue;
        if (kind == "FLOCK" && file == wanted.str() && pid > 0) return pid;
    }
    return 0;
}

}  // namespace

// Follows links, so that a device reached by two names gets one lock file name; a path that cannot
// be resolved stays as given.
std::string ResolvedDevice(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string device(resolved);
    std::free(resolved);
    return device;
}

// /dev/pts/3 becomes LCK..pts_3 in the first folder that fits. Empty if none does.
std::string LockFilePath(const std::string& device_path)
{
    const std::string device = ResolvedDevice(device_path);
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const std::array<std::string, 5> folders = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                                TemporaryFolder()};
    for (const std::string& folder : folders) {
        const std::string path = folder + "/LCK.." + name;
        if (::access(folder.c_str(), R_OK) != 0) continue;
        // An existing lock file counts even in a folder we cannot write to; a new one needs a
        // writable folder.
        if (::access(path.c_str(), F_OK) == 0 || ::access(folder.c_str(), W_OK) == 0) return path;
    }
    return {};
}

LockFile InspectLockFile(const std::string& device_path)
{
    LockFile lock;
    lock.device = ResolvedDevice(device_path);
    lock.path = LockFilePath(device_path);
    struct stat info {};
    if (lock.path.empty() || ::stat(lock.path.c_str(), &info) != 0) return lock;
    lock.owner = info.st_uid;
    // The file exists from here on, so without a readable pid the holder is unknown, not absent.
    lock.holder = LockFile::Holder::kUnknown;
    lock.pid = FirstLinePid(lock.path);
    if (lock.pid == 0) return lock;
    if (ProcessRuns(lock.pid)) {
        lock.holder = LockFile::Holder::kRunning;
        lock.program = ProgramName(lock.pid);
    } else {
        lock.holder = LockFile::Holder::kGone;
    }
    return lock;
}

bool TakeOverStaleLock(const LockFile& lock)
{
    // A lock goes only if its process has ended and the file belongs to our own user.
    if (lock.holder != LockFile::Holder::kGone || lock.owner != ::geteuid()) return false;
    // Read again just before: another program may have taken the device
    // since, through a lock of its own under the same name.
    const LockFile now = InspectLockFile(lock.device);
    if (now.holder != LockFile::Holder::kGone || now.pid != lock.pid) return false;
    return ::unlink(lock.path.c_str()) == 0;
}

std::string UserName(uid_t user)
{
    const passwd* entry = ::getpwuid(user);
    return entry != nullptr ? std::string(entry->pw_name) : std::to_string(user);
}

DeviceClaim LockDescriptor(int descriptor, const std::string& device_path)
{
    DeviceClaim claim;
    claim.path = ResolvedDevice(device_path);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return claim;
    // Saved at once, before later calls can change errno. EWOULDBLOCK means the lock is held
    // through another open of the device; the details after that are best effort, and a missing
    // pid leaves the kind as it is.
    claim.error = errno;
    if (claim.error != EWOULDBLOCK) {
        claim.kind = DeviceClaim::Kind::kFailed;
        return claim;
    }
    claim.kind = DeviceClaim::Kind::kDescriptorLocked;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return claim;
    claim.pid = FlockHolder(info);
    if (claim.pid == 0) return claim;
    claim.program = ProgramName(claim.pid);
    struct stat process {};
    if (::stat(("/proc/" + std::to_string(claim.pid)).c_str(), &process) == 0) claim.user = process.st_uid;
    return claim;
}

DeviceLock::DeviceLock(const std::string& device_path)
{
    // The result is not needed: a lock left in place makes the exclusive open below fail with
    // EEXIST.
    TakeOverStaleLock(InspectLockFile(device_path));
    claim_.lock = InspectLockFile(device_path);
    claim_.path = claim_.lock.path;
    if (claim_.path.empty()) {
        claim_.kind = DeviceClaim::Kind::kFailed;
        claim_.error = EACCES;
        return;
    }
    // O_EXCL decides between two programs that both saw no lock: one creates the file, the other
    // gets EEXIST.
    const int file = ::open(claim_.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) {
        claim_.error = errno;
        claim_.kind = claim_.error == EEXIST ? DeviceClaim::Kind::kLockFileHeld : DeviceClaim::Kind::kFailed;
        if (claim_.error == EEXIST) claim_.lock = InspectLockFile(device_path);
        return;
    }
    const std::string content = std::to_string(::getpid()) + '\n' + OwnProgramFile() + '\n' + HostName() + '\n';
    const bool written = ::write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // Kept before close() and unlink() can overwrite it.
    claim_.error = errno;
    if (!written) {
        ::close(file);
        ::unlink(claim_.path.c_str());
        claim_.kind = DeviceClaim::Kind::kFailed;
        return;
    }
    ::flock(file, LOCK_EX | LOCK_NB);
    file_ = file;
    claim_.error = 0;
    claim_.lock.holder = LockFile::Holder::kNone;
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : claim_(std::exchange(other.claim_, DeviceClaim{})), file_(std::exchange(other.file_, -1))
{
    other.claim_.kind = DeviceClaim::Kind::kFailed;
}

DeviceLock::~DeviceLock()
{
    // Only while the file is still ours: an administrator may have removed
    // it and another program taken the device since.
    if (Held() && FirstLinePid(claim_.path) == ::getpid()) ::unlink(claim_.path.c_str());
    // Closed after the unlink, so a flock() taken in the constructor lasts until the file is gone.
    if (file_ >= 0) ::close(file_);
}

LineRefusal RefusalOf(const std::string& path, const LockFile& lock)
{
    LineRefusal refusal;
    refusal.path = path;
    refusal.lock = LockHolder{lock.path, lock.pid, lock.program, UserName(lock.owner), lock.owner == 0};
    switch (lock.holder) {
    case LockFile::Holder::kRunning:
        refusal.kind = LineRefusal::Kind::kLockHeld;
        return refusal;
    case LockFile::Holder::kGone:
        refusal.kind = LineRefusal::Kind::kLockLeft;
        return refusal;
    case LockFile::Holder::kUnknown:
        refusal.kind = LineRefusal::Kind::kLockUnreadable;
        return refusal;
    // With no holder, the refusal filled in above is dropped for an empty one.
    case LockFile::Holder::kNone:
        break;
    }
    return {};
}

LineRefusal RefusalOf(const std::string& path, const DeviceClaim& claim)
{
    switch (claim.kind) {
    case DeviceClaim::Kind::kLockFileHeld:
        return RefusalOf(path, claim.lock);
    case DeviceClaim::Kind::kDescriptorLocked: {
        LineRefusal refusal;
        refusal.kind = LineRefusal::Kind::kDeviceLocked;
        refusal.path = path;
        refusal.lock.pid = claim.pid;
        refusal.lock.program = claim.program;
        return refusal;
    }
    // Both give an empty refusal, so a caller must tell failure from success by claim.kind.
    case DeviceClaim::Kind::kTaken:
    case DeviceClaim::Kind::kFailed:
        break;
    }
    return {};
}

}  // namespace telk::pty
