// Helpers for the network tests: moving bytes through a NetworkLine and
// data heavy with Telnet's escape byte.
#pragma once

#include <QByteArray>

#include <random>

#include "event_wait.h"
#include "network_line.h"
#include "ser2net_process.h"

namespace telk::testing {

// Reads from the line until count bytes have come or ten seconds pass.
inline QByteArray ReadFromLine(NetworkLine& line, qsizetype count)
{
    QByteArray got;
    WaitFor([&] {
        got += line.Read();
        return got.size() >= count || !line.IsOpen();
    });
    return got;
}

// Every byte value, then runs of IAC, then IAC-heavy noise.
inline QByteArray IacHeavyData(int noise_bytes)
{
    QByteArray data;
    for (int value = 0; value < 256; ++value) data.append(static_cast<char>(value));
    data.append(QByteArray(1000, '\xFF'));
    data.append("\xFF\xF0\xFF\xFA\x2C\xFF\xFB\x00", 8);
    std::mt19937 random(854);
    for (int i = 0; i < noise_bytes; ++i) {
        data.append(random() % 2 == 0 ? '\xFF' : static_cast<char>(random() & 0xFF));
    }
    return data;
}

}  // namespace telk::testing
