// Keeping a serial device to one program, whatever name it is opened by:
// the UUCP-style lock file (LCK..name in the first usable lock folder, as
// QSerialPort and other serial programs take it), named after the device a
// path leads to, and flock() on the open descriptor, as pyserial's
// exclusive mode takes it. Outcomes only; the programs word them.
#pragma once

#include <sys/types.h>

#include <string>

#include "line_outcome.h"

namespace telk::pty {

// The device a path leads to, every link followed (a /dev/serial/by-id/
// name leads to its /dev/ttyUSBn); the path as given when it leads nowhere.
std::string ResolvedDevice(const std::string& path);

struct LockFile {
    enum class Holder {
        kNone,     // no lock file
        kRunning,  // the process named in it runs
        kGone,     // the process named in it has ended
        kUnknown,  // no process can be read from it
    };
    std::string device;  // the device the lock is for, resolved
    std::string path;    // empty when no lock folder can be used
    Holder holder = Holder::kNone;
    long pid = 0;
    std::string program;  // the running holder's name, when it can be read
    uid_t owner = 0;      // the lock file's owner
};

// The lock file for the device device_path leads to: the resolved path
// without /dev/, slashes made underscores, in the first of the lock folders
// that can be read and either holds the file or can be written.
std::string LockFilePath(const std::string& device_path);

LockFile InspectLockFile(const std::string& device_path);

// Removes the lock file when its process has gone and the file is the
// calling user's, so that the next open takes the lock; true when removed.
// Another user's stale lock is left for its owner or an administrator.
bool TakeOverStaleLock(const LockFile& lock);

// The name of the user with this id, or the number when it has none.
std::string UserName(uid_t user);

// What came of claiming a device.
struct DeviceClaim {
    enum class Kind {
        kTaken,
        kLockFileHeld,      // lock: who holds the lock file (running, gone or unknown)
        kDescriptorLocked,  // another open descriptor holds flock(); pid 0 when unknown
        kFailed,            // error: the system's reason (no lock folder, cannot write)
    };
    Kind kind = Kind::kTaken;
    std::string path;  // the lock file, or the device for flock()
    int error = 0;
    LockFile lock;
    long pid = 0;  // the flock() holder
    std::string program;
    uid_t user = 0;
};

// The facts of what stands in the way of opening path: a lock file's
// holder (no refusal when there is no lock file), or, for a claim, the
// lock file's or flock()'s holder. A claim taken, or one the system
// refused (its error says why), is no refusal.
LineRefusal RefusalOf(const std::string& path, const LockFile& lock);
LineRefusal RefusalOf(const std::string& path, const DeviceClaim& claim);

// flock(LOCK_EX | LOCK_NB) on an open descriptor of the device; released
// when the last descriptor of that open file closes.
DeviceClaim LockDescriptor(int descriptor, const std::string& device_path);

// The lock file of a device for as long as the object lives, for programs
// that open a device themselves. A stale lock of this user's is
// taken over; the file is removed at the end only while it names us.
class DeviceLock {
public:
    explicit DeviceLock(const std::string& device_path);
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&&) = delete;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

    bool Held() const { return claim_.kind == DeviceClaim::Kind::kTaken; }
    const DeviceClaim& Claim() const { return claim_; }

private:
    DeviceClaim claim_;
    // Open and flock()ed while held, as QLockFile keeps its own: QLockFile
    // takes an old lock file over only when it can flock() it.
    int file_ = -1;
};

}  // namespace telk::pty
