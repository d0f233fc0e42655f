// Helpers for the network tests: waiting on the event loop, moving bytes
// through a NetworkLine, a free loopback port.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <random>

#include "network_line.h"

namespace telk::testing {

// Runs the event loop until condition holds; false after timeout_ms. Never
// sleeps past an event, so that bulk transfers run at the loop's pace.
inline bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(5);
    while (!condition()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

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

// A port on 127.0.0.1 that was free a moment ago.
inline quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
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
