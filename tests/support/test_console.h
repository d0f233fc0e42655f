// The console window opened as the program opens it, on a device and a
// packet library the test chooses, with its message boxes answered by the
// test. Fixtures derive from it; single tests and benchmarks hold one.
#pragma once

#include <QString>

#include <memory>

#include "telk_binding.h"
#include "serial_control.h"
#include "telk_form1.h"
#include "test_boxes.h"

namespace telk::testing {

template <class Boxes>
class ConsoleWith {
public:
    // The window on this library; ending the program is left to the test.
    // The library outlives every call the test makes on the window.
    TELK_Form1& Build(PacketLibrary& library)
    {
        form = std::make_unique<TELK_Form1>(library, serial, boxes);
        form->SetEndProgram([] {});
        form->SetReconnect(reconnect);
        return *form;
    }

    // Built with port 2 mapped to device, then started as the program starts it.
    TELK_Form1::StartOutcome Open(PacketLibrary& library, const QString& device)
    {
        serial.SetDeviceOverride(device);
        Build(library);
        return form->Form_Load();
    }

    // For tests that drive the handlers themselves.
    void StopTimers()
    {
        form->TxTimer().stop();
        form->RxTimer().stop();
        form->SPYTimer().stop();
    }

    SerialControl serial;
    Boxes boxes;
    // As --reconnect: set before the window is built.
    bool reconnect = false;
    std::unique_ptr<TELK_Form1> form;
};

using TestConsole = ConsoleWith<RecordingBoxes>;

}  // namespace telk::testing
