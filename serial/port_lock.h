// The console's side of keeping a device to one program: the lock file goes
// by the device the path leads to (one lock file whatever the name), and
// the opened descriptor is claimed with flock() and emptied of what waited
// in it. The lock itself is pty/device_lock.h's.
#pragma once

#include <QString>

#include <optional>
#include <string>

#include "device_lock.h"
#include "line_outcome.h"

namespace telk {

using PortLock = pty::LockFile;
using pty::TakeOverStaleLock;
using pty::UserName;

inline std::string PortLockPath(const std::string& device_path) { return pty::LockFilePath(device_path); }
inline PortLock InspectPortLock(const std::string& device_path) { return pty::InspectLockFile(device_path); }

// Claims the descriptor opened for path and discards the bytes
// that were waiting in it; why it cannot be had, or no refusal.
LineRefusal ClaimOpenedLine(const QString& path, int descriptor);

}  // namespace telk
