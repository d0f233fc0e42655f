// The port set up on a test device as the console sets up its own.
#pragma once

#include <QString>

#include "serial_control.h"

namespace telk::testing {

// Port 2 on the given device, with the console's line settings.
inline void SetUpConsolePort(SerialControl& port, const QString& device)
{
    port.setCommPort(2);
    port.SetDeviceOverride(device);
    port.setSettings("9600,N,8,1");
    port.setHandshaking(0);
    port.setInputLen(1);
    port.setRThreshold(1);
    port.setDTREnable(false);
    port.setRTSEnable(false);
}

}  // namespace telk::testing
