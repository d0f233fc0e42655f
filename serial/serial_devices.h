// The serial devices of this machine, as --list-ports shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telk {

struct SerialDeviceEntry {
    std::string path;         // /dev/ttyUSB0
    std::string description;  // what the device says it is, may be empty
    std::string manufacturer;
    std::optional<std::uint16_t> vendor_id;  // USB devices only
    std::optional<std::uint16_t> product_id;
    std::string serial_number;
    // Names under /dev/serial/by-id that lead to path; they survive replugging.
    std::vector<std::string> stable_names;
};

std::vector<SerialDeviceEntry> FindSerialDevices();

// One line per device: path, description, USB ids as vvvv:pppp in hex and
// serial number where known, then one indented line per stable name.
std::string SerialDeviceListText(const std::vector<SerialDeviceEntry>& devices);

}  // namespace telk
