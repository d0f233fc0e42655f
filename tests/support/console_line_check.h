// What the console's line must look like once open: raw, 9600 bit/s, 8 data
// bits, no parity, one stop bit, no handshaking either way, and DTR and RTS
// asked off. Read back from the system and from the control's requests.
#pragma once

#include <gtest/gtest.h>

#include <termios.h>

#include "serial_control.h"

namespace telk::testing {

inline void ExpectConsoleLineSettings(const termios& line)
{
    EXPECT_EQ(::cfgetispeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B9600));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & PARENB, 0u) << "parity";
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u) << "two stop bits";
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u) << "RTS/CTS handshaking";
    EXPECT_NE(line.c_cflag & CREAD, 0u) << "receiver off";
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), 0u) << "XON/XOFF handshaking";
    // Raw: every byte passes as it came, nothing translated, echoed or
    // taken as a signal.
    EXPECT_EQ(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK), 0u) << "input processing";
    EXPECT_EQ(line.c_oflag & OPOST, 0u) << "output processing";
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u) << "line discipline processing";
}

inline void ExpectModemLinesOff(const SerialControl& port)
{
    const SerialControl::ModemLineRequests requests = port.ModemLinesRequested();
    ASSERT_TRUE(requests.dtr.has_value()) << "DTR never set";
    ASSERT_TRUE(requests.rts.has_value()) << "RTS never set";
    EXPECT_FALSE(*requests.dtr) << "DTR on";
    EXPECT_FALSE(*requests.rts) << "RTS on";
}

}  // namespace telk::testing
