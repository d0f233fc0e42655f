// The console's one window: its controls built from the layout table, the
// start-up and shutdown, and every handler of the panels, the timers and the
// serial port.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "control_name.h"
#include "line_capture.h"
#include "line_keeper.h"
#include "message_boxes.h"
#include "monitor_log.h"
#include "multi_line_box.h"
#include "receive_feed.h"
#include "repaint_pacer.h"
#include "serial_control.h"
#include "shared_tick.h"
#include "status_texts.h"
#include "telk_binding.h"
#include "telk_module1.h"
#include "text_box.h"
#include "transmit_pump.h"

namespace telk {

inline constexpr int kMonitorLineCap = 1'000'000;
// Full 512-byte packets make lines of some 2,100 characters.
inline constexpr int kMonitorCharacterCap = 100'000'000;
inline constexpr int kTimerIntervalMs = 10;
// Where the receive and monitor ticks stand in each period.
inline constexpr int kReceivePhaseMs = kTimerIntervalMs / 2;

class TELK_Form1 : public QWidget, private FrameWriterHost {
    Q_OBJECT
public:
    enum class StartOutcome { kRunning, kRunningWithoutPort, kEnded };

    TELK_Form1(PacketLibrary& library, SerialControl& serial, MessageBoxes& boxes, QWidget* parent = nullptr);
    ~TELK_Form1() override;

    // Start-up; the window is shown by the caller unless the outcome is Ended.
    StartOutcome Form_Load();
    // Every line the monitor appends from now on also goes to this file; a
    // failure to open or write it is reported once in the status line.
    void OpenLogFile(const std::string& path);
    // Reports in the status line how the capture to path goes: recorder is
    // behind the tap the window's library calls pass through, or null when
    // the file could not be created (for reason). Failures and writing
    // again are reported once each, on the monitor's tick.
    void WatchCapture(const std::string& path, capture::CaptureRecorder* recorder, const std::string& reason);
    // The monitor's context menu: the box's own entries, then "Copy log"
    // and "Save log as…", which take the whole log whatever is selected.
    std::unique_ptr<QMenu> MonitorMenu();
    void CopyLog();
    void SaveLogAs();

    // Added to the warning when the port's device cannot be reached.
    void SetNoContactHint(std::string hint) { no_contact_hint_ = std::move(hint); }
    // There is no device to open, for this reason (a demo whose node did
    // not start): start-up warns as for an unreachable device, the status
    // line says why, and nothing is reopened.
    void SetNoDevice(std::string reason) { no_device_reason_ = std::move(reason); }
    // What ending the program does; by default it quits the event loop.
    void SetEndProgram(std::function<void()> end_program);
    bool Ending() const { return ending_; }
    // Whether a lost or unavailable port is reopened by itself; by default
    // the port is opened once, at start-up.
    void SetReconnect(bool reconnect) { keeper_.SetReconnect(reconnect); }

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
    // One attempt to reopen the port, as the reconnect timer makes it.
    void ReconnectTimer_Timer();

    // Controls by their names, for the handlers and for tests. A name is
    // checked against the layout table (control_name.h), so none of these
    // can miss.
    QWidget* Control(AnyControlName name) const;
    QLineEdit* Box(BoxName name) const;
    MultiLineBox* MultiLine(MultiLineBoxName name) const;
    QPushButton* Button(ButtonName name) const;
    QLabel* Label(LabelName name) const;
    // The text of a box or the caption of a label or button; multi-line
    // boxes give "\r\n" line breaks.
    std::string Text(AnyControlName name) const;

    TELK_Module1& Module() { return module_; }
    TickTimer& TxTimer() { return tx_timer_; }
    TickTimer& RxTimer() { return rx_timer_; }
    TickTimer& SPYTimer() { return spy_timer_; }
    // The one timer event behind the three, for measuring a whole tick.
    const SharedTick& Ticks() const { return ticks_; }
    QTimer& ReconnectTimer() { return keeper_.Timer(); }
    const RepaintPacer& Repaints() const { return repaint_pacer_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    QWidget* ControlOf(const ControlEntry& entry) const;
    void ConnectHandlers();
    void CentreWindow();
    void SetStatus(const std::string& text);
    void ShowStatus(const StatusText& status);
    // Every request a click has filled passes here: withheld while the port
    // is closed, and on a refusal, with the reason in the status line.
    std::int16_t SendRequest(std::string_view action, TxRequest& request);
    RequestSender SenderFor(std::string_view action);
    void SetBoxText(BoxName name, const std::string& text);
    // Copies a register answer into its row; pointer is the text Pointer
    // shows for this packet.
    void RouteRegisterReply(const std::string& pointer);
    void ReportAbandoned(std::string_view action, const ConversionError& error);
    void SendDataValue(std::string_view action);
    void SendScanCommand(std::uint8_t command, std::string_view action);
    void StartTimers();
    void KeepInLogFile(const std::string& lines);
    void ReportCaptureNews();
    // A start-up failure that ends the program: standard error and the box.
    void EndStartUp(const std::string& message);
    void OpenConsolePort();
    // The warning box, and retrying where the keeper may.
    void WarnNoContact(const std::string& reason);
    // The status line's and standard error's words for what the keeper did.
    void TellLineOutcome(const LineOutcome& outcome);
    void Reconnected(const LineOutcome& outcome);
    // The server's answer to a network line's settings.
    void ReportLineSettings();
    void WritingFrame(std::optional<std::uint64_t> monitor_entry) override;
    void FrameWritten(const FrameOutcome& outcome) override;
    void FrameNotSentInFull(std::uint64_t monitor_entry, const FrameOutcome& outcome) override;

    void SetTxTimerEnabled(bool enabled) override;
    void YieldToEvents() override;
    bool ProgramEnding() const override;
    bool PortOpen() const override;
    bool OutputByte(std::uint8_t byte) override;

    PacketLibrary& library_;
    SerialControl& serial_;
    MessageBoxes& boxes_;
    TELK_Module1 module_;
    std::array<QWidget*, kFormControls.size()> controls_{};  // in layout table order
    // Each period runs the timers in the order they are made here. The
    // receive and monitor ticks come half a period after the transmit tick:
    // right after it, they would find a node's answer to the frame just
    // written not yet there and show it a whole period later.
    SharedTick ticks_{kTimerIntervalMs};
    TickTimer& tx_timer_ = ticks_.Add();
    TickTimer& rx_timer_ = ticks_.Add(kReceivePhaseMs);
    TickTimer& spy_timer_ = ticks_.Add(kReceivePhaseMs);
    LineKeeper keeper_{serial_, [this] { OpenConsolePort(); }};
    // Set after the start-up warning: the first failed attempt says in the
    // status line that the console keeps trying.
    bool announce_retrying_ = false;
    ReceiveFeed receive_feed_;
    // Frames cut short, by their place among the monitor's entries, for the
    // note after their monitor line.
    struct CutFrame {
        std::uint64_t monitor_entry;
        int written;
        int length;
    };
    std::deque<CutFrame> cut_frames_;
    std::optional<std::uint64_t> frame_in_writing_;
    std::string monitor_batch_;
    // The boxes every SPYTimer tick writes, looked up once.
    MultiLineBox* monitor_box_ = nullptr;
    MultiLineBox* statistics_box_ = nullptr;
    // The figures TxtStat shows, while nothing else has changed its text.
    LinkStatistics shown_statistics_{};
    bool statistics_shown_ = false;
    // The monitor tick, or the paint that shows its work, is writing the
    // boxes: what changes there is no news for the ticks.
    bool writing_boxes_ = false;
    std::function<void()> end_program_;
    std::string no_contact_hint_;
    std::string no_device_reason_;
    MonitorLog log_file_;
    capture::CaptureRecorder* capture_ = nullptr;
    std::string capture_path_;
    bool ending_ = false;
    RepaintPacer repaint_pacer_{*this, kRepaintInterval};
};

}  // namespace telk
