// The station's line: port 2 at 9600,N,8,1, no handshaking, DTR and RTS off.
// The console and the line tools open it the same way, at start-up and at
// every reconnect.
#pragma once

#include <QString>

#include <cstdint>

#include "serial_control.h"

namespace telk {

inline constexpr std::int16_t kStationPort = 2;
inline constexpr const char* kStationLineSettings = "9600,N,8,1";

// Applies the line settings and opens the port; throws what setPortOpen and
// setSettings throw. The caller chooses how input is taken (InputLen,
// RThreshold) beforehand. settings replaces the station's "9600,N,8,1" for a
// program that only listens to a line of other settings.
void OpenStationLine(SerialControl& port, const QString& settings = QString::fromLatin1(kStationLineSettings));

}  // namespace telk
