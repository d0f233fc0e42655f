// Opens the station's line with its fixed settings.
#include "line_settings.h"

namespace telk {

void OpenStationLine(SerialControl& port, const QString& settings)
{
    port.setCommPort(kStationPort);
    port.setSettings(settings);
    port.setHandshaking(0);
    port.setDTREnable(false);
    port.setRTSEnable(false);
    port.setPortOpen(true);
}

}  // namespace telk
