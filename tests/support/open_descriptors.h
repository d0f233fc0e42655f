// Whether this process still holds a device open, read from /proc: a port
// that is reported closed must also have let go of its descriptor.
#pragma once

#include <QDir>
#include <QFileInfo>

#include <string>

namespace telk::testing {

inline bool DescriptorOpenOn(const std::string& path)
{
    const QFileInfoList entries = QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.symLinkTarget().toStdString() == path) return true;
    }
    return false;
}

}  // namespace telk::testing
