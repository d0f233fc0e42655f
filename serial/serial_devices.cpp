// Finds the serial devices and words the list --list-ports prints.
#include "serial_devices.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <cstdio>

namespace telk {

namespace {

std::string Hex4(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

}  // namespace

std::vector<SerialDeviceEntry> FindSerialDevices()
{
    std::vector<SerialDeviceEntry> devices;
    const QFileInfoList by_id = QDir(QStringLiteral("/dev/serial/by-id")).entryInfoList(QDir::System | QDir::Files);
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialDeviceEntry entry;
        entry.path = info.systemLocation().toStdString();
        entry.description = info.description().toStdString();
        entry.manufacturer = info.manufacturer().toStdString();
        if (info.hasVendorIdentifier()) entry.vendor_id = info.vendorIdentifier();
        if (info.hasProductIdentifier()) entry.product_id = info.productIdentifier();
        entry.serial_number = info.serialNumber().toStdString();
        for (const QFileInfo& link : by_id) {
            if (link.canonicalFilePath() == QFileInfo(info.systemLocation()).canonicalFilePath()) {
                entry.stable_names.push_back(link.absoluteFilePath().toStdString());
            }
        }
        devices.push_back(std::move(entry));
    }
    std::sort(devices.begin(), devices.end(),
              [](const SerialDeviceEntry& a, const SerialDeviceEntry& b) { return a.path < b.path; });
    return devices;
}

std::string SerialDeviceListText(const std::vector<SerialDeviceEntry>& devices)
{
    if (devices.empty()) return "No serial devices found.\n";
    std::string text;
    for (const SerialDeviceEntry& device : devices) {
        text += device.path;
        std::string description = device.description;
        if (!device.manufacturer.empty() && description.find(device.manufacturer) == std::string::npos) {
            description += description.empty() ? device.manufacturer : " (" + device.manufacturer + ")";
        }
        if (!description.empty()) text += "  " + description;
        if (device.vendor_id || device.product_id) {
            text += "  USB " + (device.vendor_id ? Hex4(*device.vendor_id) : std::string("????")) + ":" +
                    (device.product_id ? Hex4(*device.product_id) : std::string("????"));
        }
        if (!device.serial_number.empty()) text += "  serial " + device.serial_number;
        text += "\n";
        for (const std::string& name : device.stable_names) text += "    " + name + "\n";
    }
    return text;
}

}  // namespace telk
