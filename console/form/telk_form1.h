// The console's one window: its controls built from the layout table, the
// start-up and shutdown, and every handler of the panels, the timers and the
// serial port.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "message_boxes.h"
#include "multi_line_box.h"
#include "repaint_pacer.h"
#include "serial_control.h"
#include "telk_binding.h"
#include "telk_module1.h"
#include "transmit_pump.h"

namespace telk {

inline constexpr int kMonitorLineCap = 1'000'000;
// Full 512-byte packets make lines of some 2,100 characters.
inline constexpr int kMonitorCharacterCap = 100'000'000;
inline constexpr int kTimerIntervalMs = 10;

class TELK_Form1 : public QWidget, private FrameWriterHost {
    Q_OBJECT
public:
    enum class StartOutcome { Running, RunningWithoutPort, Ended };

    TELK_Form1(PacketLibrary& library, SerialControl& serial, MessageBoxes& boxes,
               QWidget* parent = nullptr);
    ~TELK_Form1() override;

    // Start-up; the window is shown by the caller unless the outcome is Ended.
    StartOutcome Form_Load();
    // What ending the program does; by default it quits the event loop.
    void setEndProgram(std::function<void()> end_program);
    bool Ending() const { return ending_; }

    void Form_Unload();
    void TxtSAD_Change();
    void CMDsend_Click();
    void DataSend_Click();
    void More_Click();
    void Scan_on_Click();
    void Scan_off_Click();
    void ReadRow_Click(int row);
    void WriteRow_Click(int row);
    void TxTimer_Timer();
    void RxTimer_Timer();
    void SPYTimer_Timer();
    void Serial_OnComm();

    // Controls by their names, for the handlers and for tests.
    QWidget* Control(std::string_view name) const;
    QLineEdit* Box(std::string_view name) const;
    MultiLineBox* MultiLine(std::string_view name) const;
    QPushButton* Button(std::string_view name) const;
    QLabel* Label(std::string_view name) const;
    // The text of a box or the caption of a label or button; multi-line
    // boxes give "\r\n" line breaks.
    std::string Text(std::string_view name) const;

    TELK_Module1& Module() { return module_; }
    QTimer& TxTimer() { return tx_timer_; }
    QTimer& RxTimer() { return rx_timer_; }
    QTimer& SPYTimer() { return spy_timer_; }
    const RepaintPacer& Repaints() const { return repaint_pacer_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void CentreWindow();
    void SetStatus(const std::string& text) override;
    void SetBoxText(std::string_view name, const std::string& text);
    // Copies a register answer into its row; pointer is the text Pointer
    // shows for this packet.
    void RouteRegisterReply(const std::string& pointer);
    void ReportAbandoned(std::string_view action, const std::exception& error);
    void SendDataValue(std::string_view action);
    void SendScanCommand(std::uint8_t command, std::string_view action);
    void StartTimers();

    void SetTxTimerEnabled(bool enabled) override;
    void YieldToEvents() override;
    bool ProgramEnding() const override;
    bool PortOpen() const override;
    bool OutputByte(std::uint8_t byte) override;

    PacketLibrary& library_;
    SerialControl& serial_;
    MessageBoxes& boxes_;
    TELK_Module1 module_;
    std::map<std::string, QWidget*, std::less<>> controls_;
    QTimer tx_timer_;
    QTimer rx_timer_;
    QTimer spy_timer_;
    std::string monitor_batch_;
    // The boxes every SPYTimer tick writes, looked up once.
    MultiLineBox* monitor_box_ = nullptr;
    MultiLineBox* statistics_box_ = nullptr;
    // The figures TxtStat shows, while nothing else has changed its text.
    LinkStatistics shown_statistics_{};
    bool statistics_shown_ = false;
    std::function<void()> end_program_;
    bool ending_ = false;
    RepaintPacer repaint_pacer_{*this, kRepaintInterval};
};

}  // namespace telk
