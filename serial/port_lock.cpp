// The console's wording of a device another program has claimed with
// flock(); the lock file's holder is worded where the open fails.
#include "port_lock.h"

#include <termios.h>

#include <cstring>

namespace telk {

QString OpenedDevicePath(const QString& path)
{
    return QString::fromLocal8Bit(pty::ResolvedDevice(path.toLocal8Bit().toStdString()));
}

std::optional<QString> ClaimOpenedLine(const QString& path, int descriptor)
{
    const pty::DeviceClaim claim = pty::LockDescriptor(descriptor, path.toLocal8Bit().toStdString());
    const QString head = QStringLiteral("Cannot open %1: ").arg(path);
    switch (claim.kind) {
    case pty::DeviceClaim::Kind::kTaken:
        break;
    case pty::DeviceClaim::Kind::kDescriptorLocked: {
        const QString holder =
            claim.pid == 0
                ? QStringLiteral("another process")
                : QStringLiteral("process %1 (%2)")
                      .arg(claim.pid)
                      .arg(claim.program.empty() ? QStringLiteral("unknown program")
                                                 : QString::fromStdString(claim.program));
        return head + QStringLiteral("it is in use by %1, which holds it locked; close that program first").arg(holder);
    }
    case pty::DeviceClaim::Kind::kLockFileHeld:
    case pty::DeviceClaim::Kind::kFailed:
        return head + QString::fromLocal8Bit(std::strerror(claim.error));
    }
    // What the far end sent before anyone listened is not for this program.
    ::tcflush(descriptor, TCIFLUSH);
    return std::nullopt;
}

}  // namespace telk
