// Claiming an opened device for this program alone (flock, beside the lock
// file QSerialPort takes by the device's own name), as facts for the
// programs to word.
#include "port_lock.h"

#include <termios.h>

#include <cstring>

namespace telk {

QString OpenedDevicePath(const QString& path)
{
    return QString::fromLocal8Bit(pty::ResolvedDevice(path.toLocal8Bit().toStdString()));
}

LineRefusal ClaimOpenedLine(const QString& path, int descriptor)
{
    const pty::DeviceClaim claim = pty::LockDescriptor(descriptor, path.toLocal8Bit().toStdString());
    LineRefusal refusal;
    refusal.path = path.toStdString();
    switch (claim.kind) {
    case pty::DeviceClaim::Kind::kTaken:
        // What the far end sent before anyone listened is not for this program.
        ::tcflush(descriptor, TCIFLUSH);
        return {};
    case pty::DeviceClaim::Kind::kDescriptorLocked:
        refusal.kind = LineRefusal::Kind::kDeviceLocked;
        refusal.lock.pid = claim.pid;
        refusal.lock.program = claim.program;
        return refusal;
    case pty::DeviceClaim::Kind::kLockFileHeld:
    case pty::DeviceClaim::Kind::kFailed:
        break;
    }
    refusal.kind = LineRefusal::Kind::kCannotOpen;
    refusal.system_error = std::strerror(claim.error);
    return refusal;
}

}  // namespace telk
