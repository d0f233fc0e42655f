// The device list that --list-ports prints.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "serial_devices.h"

namespace telk {
namespace {

struct ListRow {
    const char* name;
    std::vector<SerialDeviceEntry> devices;
    const char* text;
};

void PrintTo(const ListRow& row, std::ostream* out) { *out << row.name; }

class DeviceList : public ::testing::TestWithParam<ListRow> {};

TEST_P(DeviceList, ShowsWhatIsKnownOfEachDevice)
{
    EXPECT_EQ(SerialDeviceListText(GetParam().devices), GetParam().text);
}

SerialDeviceEntry UsbAdapter()
{
    SerialDeviceEntry entry;
    entry.path = "/dev/ttyUSB0";
    entry.description = "USB-Serial Controller";
    entry.manufacturer = "Prolific";
    entry.vendor_id = 0x067b;
    entry.product_id = 0x2303;
    entry.serial_number = "A9X01";
    entry.stable_names = {"/dev/serial/by-id/usb-Prolific_USB-Serial_Controller_A9X01-if00-port0"};
    return entry;
}

SerialDeviceEntry BoardPort()
{
    SerialDeviceEntry entry;
    entry.path = "/dev/ttyS0";
    return entry;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceList,
    ::testing::Values(ListRow{"None", {}, "No serial devices found.\n"},
                      ListRow{"UsbAdapter",
                              {UsbAdapter()},
                              "/dev/ttyUSB0  USB-Serial Controller (Prolific)  USB 067b:2303  serial A9X01\n"
                              "    /dev/serial/by-id/usb-Prolific_USB-Serial_Controller_A9X01-if00-port0\n"},
                      ListRow{"NothingKnownBeyondThePath",
                              {BoardPort(), UsbAdapter()},
                              "/dev/ttyS0\n"
                              "/dev/ttyUSB0  USB-Serial Controller (Prolific)  USB 067b:2303  serial A9X01\n"
                              "    /dev/serial/by-id/usb-Prolific_USB-Serial_Controller_A9X01-if00-port0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telk
