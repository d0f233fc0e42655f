// The lock file that QSerialPort takes beside every device it opens (a
// UUCP-style LCK..name in the first usable lock folder), as seen from
// outside: who holds it, whether that process still runs, and taking over
// one that its own user's process left behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace telk {

struct PortLock {
    enum class Holder {
        kNone,     // no lock file
        kRunning,  // the process named in it runs
        kGone,     // the process named in it has ended
        kUnknown,  // no process can be read from it
    };
    std::string device;  // the device path the lock is for
    std::string path;    // empty when no lock folder can be used
    Holder holder = Holder::kNone;
    long pid = 0;
    std::string program;  // the running holder's name, when it can be read
    uid_t owner = 0;      // the lock file's owner
};

// The lock file QSerialPort uses for the device at device_path: the path as
// given, without /dev/, slashes made underscores, in the first of its lock
// folders that can be read and either holds the file or can be written.
std::string PortLockPath(const std::string& device_path);

PortLock InspectPortLock(const std::string& device_path);

// Removes the lock file when its process has gone and the file is the
// calling user's, so that the next open takes the lock; true when removed.
// Another user's stale lock is left for its owner or an administrator.
bool TakeOverStaleLock(const PortLock& lock);

// The name of the user with this id, or the number when it has none.
std::string UserName(uid_t user);

}  // namespace telk
