// Claiming an opened device for this program alone (flock, beside the lock
// file taken by the device's own name), as facts for the
// programs to word.
#include "port_lock.h"

#include <termios.h>

#include <cstring>

namespace telk {

LineRefusal ClaimOpenedLine(const QString& path, int descriptor)
{
    const std::string device = path.toLocal8Bit().toStdString();
    const pty::DeviceClaim claim = pty::LockDescriptor(descriptor, device);
    switch (claim.kind) {
    case pty::DeviceClaim::Kind::kTaken:
        // What the far end sent before anyone listened is not for this program.
        ::tcflush(descriptor, TCIFLUSH);
        return {};
    case pty::DeviceClaim::Kind::kFailed:
        return LineRefusal{LineRefusal::Kind::kCannotOpen, device, std::strerror(claim.error), {}};
    case pty::DeviceClaim::Kind::kLockFileHeld:
    case pty::DeviceClaim::Kind::kDescriptorLocked:
        break;
    }
    return pty::RefusalOf(device, claim);
}

}  // namespace telk
