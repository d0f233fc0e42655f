// The console's window: built from the layout table, started up, and wired
// to the packet library, the serial port and the three polling timers.
#include "telk_form1.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <array>
#include <cstring>
#include <vector>

#include "command_button.h"
#include "conversions.h"
#include "frame_report.h"
#include "layout_table.h"
#include "line_texts.h"
#include "line_settings.h"
#include "serial_receive.h"
#include "stand_in_font.h"
#include "text_box.h"
#include "view_texts.h"

namespace telk {
namespace {

constexpr std::array<std::string_view, 4> kRowAnswers = {"16", "17", "18", "19"};

const QColor kLightGrey(192, 192, 192);
// The grey of the locked result and pointer boxes.
const QColor kInactiveBorder(212, 208, 200);

// A register row's name in the status texts: "R0".."R3" or "T0".."T3".
std::string RowAction(std::string_view prefix, int row) { return std::string(prefix) + std::to_string(row) + "0"; }

constexpr std::array<BoxName, 4> kParameterBoxes = {"C1", "C2", "C3", "C4"};
constexpr std::array<ButtonName, 4> kReadButtons = {"RE00", "RE10", "RE20", "RE30"};
constexpr std::array<ButtonName, 4> kWriteButtons = {"TR00", "TR10", "TR20", "TR30"};
constexpr std::array<std::array<BoxName, 4>, 4> kWriteBoxes = {{{"T01", "T02", "T03", "T04"},
                                                                {"T11", "T12", "T13", "T14"},
                                                                {"T21", "T22", "T23", "T24"},
                                                                {"T31", "T32", "T33", "T34"}}};
constexpr std::array<std::array<BoxName, 4>, 4> kResultBoxes = {{{"R01", "R02", "R03", "R04"},
                                                                 {"R11", "R12", "R13", "R14"},
                                                                 {"R21", "R22", "R23", "R24"},
                                                                 {"R31", "R32", "R33", "R34"}}};

double Screen(double pixels, double dpi) { return pixels * kTwipsPerInch / dpi; }

}  // namespace

TELK_Form1::TELK_Form1(PacketLibrary& library, SerialControl& serial, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), library_(library), serial_(serial), boxes_(boxes),
      end_program_([] { QCoreApplication::exit(0); })
{
    setWindowTitle(QString::fromUtf8(kFormCaption.data(), static_cast<int>(kFormCaption.size())));
    QPalette form_palette = palette();
    form_palette.setColor(QPalette::Window, kLightGrey);
    form_palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(form_palette);
    setAutoFillBackground(true);
    QFont form_font = StandInFont(FontChoice{"Arial", 12, true});
    setFont(form_font);

    BuildControls();
    ConnectHandlers();
    keeper_.SetHoldOff([this] { return frame_in_writing_.has_value(); });
}

TELK_Form1::~TELK_Form1() = default;

void TELK_Form1::SetEndProgram(std::function<void()> end_program) { end_program_ = std::move(end_program); }

void TELK_Form1::BuildControls()
{
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    const auto px = [dpi](int twips) { return TwipsToPixels(twips, dpi); };
    setFixedSize(px(kInnerWidthTwips), px(kInnerHeightTwips));

    for (const ControlEntry& entry : FormControls()) {
        QWidget* widget = nullptr;
        const QString text = QString::fromUtf8(entry.text.data(), static_cast<int>(entry.text.size()));
        const Qt::Alignment horizontal = (entry.flags & kCentred) ? Qt::AlignHCenter : Qt::AlignLeft;
        switch (entry.kind) {
        case ControlKind::kLabel: {
            auto* label = new QLabel(text, this);
            label->setAlignment(horizontal | Qt::AlignTop);
            label->setFocusPolicy(Qt::NoFocus);
            // Labels stand on the button face, not on the form's grey.
            QPalette face = label->palette();
            face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
            label->setPalette(face);
            label->setAutoFillBackground(true);
            widget = label;
            break;
        }
        case ControlKind::kButton: {
            auto* button = new CommandButton(text, this);
            button->setFocusPolicy(Qt::StrongFocus);
            button->setAutoDefault(false);
            widget = button;
            break;
        }
        case ControlKind::kTextBox:
            if (entry.flags & kMultiLine) {
                auto* box = new MultiLineBox(this);
                box->setText(std::string(entry.text));
                box->setTabChangesFocus(true);
                box->setReadOnly(entry.flags & kLocked);
                widget = box;
            } else {
                auto* box = new TextBox(this);
                box->ShowText(entry.text);
                box->SetCentred(entry.flags & kCentred);
                box->setReadOnly(entry.flags & kLocked);
                box->SetMaxCharacters(entry.max_length);
                // Filled with the form's own grey, the box is opaque: a new
                // text repaints the box alone, not the form and the labels
                // beneath its corners.
                box->setAutoFillBackground(true);
                widget = box;
            }
            widget->setFocusPolicy(Qt::StrongFocus);
            break;
        }
        widget->setObjectName(QString::fromUtf8(entry.name.data(), static_cast<int>(entry.name.size())));
        widget->setGeometry(px(entry.left), px(entry.top), px(entry.width), px(entry.height));
        widget->setFont(StandInFont(entry.font));
        if (entry.back != BackColour::kDefault) {
            QPalette colours = widget->palette();
            colours.setColor(QPalette::Base, entry.back == BackColour::kLightGrey ? kLightGrey : kInactiveBorder);
            widget->setPalette(colours);
        }
        controls_[static_cast<std::size_t>(&entry - kFormControls.data())] = widget;
    }

    const std::vector<const ControlEntry*> focus_order = FocusOrder();
    for (std::size_t i = 1; i < focus_order.size(); ++i) {
        QWidget::setTabOrder(ControlOf(*focus_order[i - 1]), ControlOf(*focus_order[i]));
    }
    if (!focus_order.empty()) ControlOf(*focus_order.front())->setFocus();

    monitor_box_ = MultiLine("TxtSpy");
    statistics_box_ = MultiLine("TxtStat");
    monitor_box_->SetLineCap(kMonitorLineCap);
    monitor_box_->SetCharacterCap(kMonitorCharacterCap);
    // The view shows a few dozen lines; the rest of a long log is kept as
    // its characters.
    monitor_box_->SetLinesInDocument(1'000);
    // The ticks come three times as often as the paints, and between two
    // paints a busy line logs more lines than the monitor shows: laid out
    // only when painted, the texts overwritten and the lines scrolled past
    // cost nothing.
    const auto shown_at_paint = [this](auto* box) {
        box->SetChangesWaitForPaint(true);
        repaint_pacer_.BeforeEachPaint([this, box] {
            const bool was_writing = writing_boxes_;
            writing_boxes_ = true;
            box->ShowWaitingChanges();
            writing_boxes_ = was_writing;
        });
    };
    for (const MultiLineBoxName name :
         {MultiLineBoxName("TxtSpy"), MultiLineBoxName("TxtStat"), MultiLineBoxName("TxtReceive")}) {
        shown_at_paint(MultiLine(name));
    }
    // Every received packet sets both, up to ten times a paint.
    for (const BoxName name : {BoxName("Value"), BoxName("Pointer")}) {
        auto* box = static_cast<TextBox*>(controls_[name.Index()]);
        box->SetTextWaitsForPaint(true);
        repaint_pacer_.BeforeEachPaint([box] { box->ShowWaitingText(); });
    }
    monitor_box_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(monitor_box_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { MonitorMenu()->exec(monitor_box_->mapToGlobal(at)); });
    // The ticks take back an edit of the statistics and a caret or a
    // selection the operator put in the log, also while the line is quiet;
    // their own writes wake nothing.
    const auto operator_touched = [this] {
        if (!writing_boxes_) ticks_.WakeFrom(kReceivePhaseMs);
    };
    connect(statistics_box_->document(), &QTextDocument::contentsChanged, this, [this, operator_touched] {
        statistics_shown_ = false;
        operator_touched();
    });
    connect(monitor_box_, &QPlainTextEdit::cursorPositionChanged, this, operator_touched);
    connect(monitor_box_, &QPlainTextEdit::selectionChanged, this, operator_touched);
}

void TELK_Form1::ConnectHandlers()
{
    // Once the window is closed no handler runs, whatever is still queued.
    const auto guarded = [this](auto handler) {
        return [this, handler] {
            if (!ending_) handler();
        };
    };
    const auto on_click = [&](ButtonName name, auto handler) {
        connect(Button(name), &QPushButton::clicked, this, guarded(handler));
    };
    on_click("CMDsend", [this] { CMDsend_Click(); });
    on_click("DataSend", [this] { DataSend_Click(); });
    on_click("More", [this] { More_Click(); });
    on_click("Scan_on", [this] { Scan_on_Click(); });
    on_click("Scan_off", [this] { Scan_off_Click(); });
    for (int row = 0; row < 4; ++row) {
        on_click(kReadButtons[static_cast<std::size_t>(row)], [this, row] { ReadRow_Click(row); });
        on_click(kWriteButtons[static_cast<std::size_t>(row)], [this, row] { WriteRow_Click(row); });
    }
    connect(Box("TxtSAD"), &QLineEdit::textChanged, this, guarded([this] { TxtSAD_Change(); }));
    tx_timer_.SetHandler(guarded([this] { TxTimer_Timer(); }));
    rx_timer_.SetHandler(guarded([this] { RxTimer_Timer(); }));
    spy_timer_.SetHandler(guarded([this] {
        writing_boxes_ = true;
        SPYTimer_Timer();
        writing_boxes_ = false;
    }));
    connect(&serial_, &SerialControl::OnComm, this, guarded([this] { Serial_OnComm(); }));
    // Decoded packets leave the library only on the ticks: bytes that
    // arrive between two are fed at the start of the receive tick, and the
    // line wakes the program at most once between two reads. Without a
    // receive tick to come they are fed at once.
    serial_.SetReceiveHeldForTick(true);
    connect(&serial_, &SerialControl::ReceiveWaiting, this, [this] {
        if (rx_timer_.isActive()) {
            ticks_.WakeFrom(kReceivePhaseMs);
        } else {
            serial_.DeliverHeldReceive();
        }
    });
    keeper_.OnOutcome([this](const LineOutcome& outcome) {
        if (!ending_) TellLineOutcome(outcome);
    });
    // Between the events that give the library or the boxes something new
    // the ticks would find nothing: they rest until the next one.
    ticks_.SetRestsWhenIdle(true);
}

QWidget* TELK_Form1::ControlOf(const ControlEntry& entry) const
{
    return controls_[static_cast<std::size_t>(&entry - kFormControls.data())];
}

QWidget* TELK_Form1::Control(AnyControlName name) const { return controls_[name.Index()]; }

// Each cast below matches the widget that BuildControls makes for the role
// the name was checked for.
QLineEdit* TELK_Form1::Box(BoxName name) const
{
    auto* box = static_cast<TextBox*>(controls_[name.Index()]);
    // Whoever holds the box reads and acts on the text last set.
    box->ShowWaitingText();
    return box;
}

MultiLineBox* TELK_Form1::MultiLine(MultiLineBoxName name) const
{
    return static_cast<MultiLineBox*>(controls_[name.Index()]);
}

QPushButton* TELK_Form1::Button(ButtonName name) const { return static_cast<QPushButton*>(controls_[name.Index()]); }

QLabel* TELK_Form1::Label(LabelName name) const { return static_cast<QLabel*>(controls_[name.Index()]); }

std::string TELK_Form1::Text(AnyControlName name) const
{
    QWidget* widget = Control(name);
    if (auto* box = qobject_cast<TextBox*>(widget)) {
        box->ShowWaitingText();
        return box->text().toStdString();
    }
    if (auto* box = qobject_cast<MultiLineBox*>(widget)) return box->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    return static_cast<QPushButton*>(widget)->text().toStdString();
}

void TELK_Form1::SetBoxText(BoxName name, const std::string& text)
{
    static_cast<TextBox*>(controls_[name.Index()])->ShowText(text);
}

void TELK_Form1::SetStatus(const std::string& text) { ShowStatus(StatusText{text, {}}); }

void TELK_Form1::ShowStatus(const StatusText& status)
{
    QLabel* label = Label("LblStatus");
    label->setText(QString::fromStdString(status.shown));
    // The label is narrow: the whole story goes to its tooltip and, for the
    // console's own failure reports, to standard error.
    const std::string& full = status.detail.empty() ? status.shown : status.detail;
    const QString tip = QString::fromStdString(full);
    if (label->toolTip() != tip) label->setToolTip(tip);
    if (!status.detail.empty() && status.failure) std::fprintf(stderr, "telk-console: %s\n", full.c_str());
}

void TELK_Form1::ReportAbandoned(std::string_view action, const ConversionError& error)
{
    ShowStatus(NotSentUnreadable(action, error));
}

std::int16_t TELK_Form1::SendRequest(std::string_view action, TxRequest& request)
{
    ticks_.Wake();
    // Queued, the request would show in the monitor and the counters as
    // sent while the pump could only drop its frame.
    if (!serial_.PortOpen()) {
        ShowStatus(NotSentPortClosed(action, serial_.DevicePath().toStdString()));
        return 0;
    }
    const std::int16_t result = library_.SendData(request);
    if (result == 0) ShowStatus(NotSentRefused(action, request.DAD));
    return result;
}

RequestSender TELK_Form1::SenderFor(std::string_view action)
{
    return [this, action](TxRequest& request) { return SendRequest(action, request); };
}

void TELK_Form1::CentreWindow()
{
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
    const WindowPosition position = CentredPosition(Screen(area.width(), dpi), Screen(area.height(), dpi),
                                                    Screen(width(), dpi), Screen(height(), dpi));
    move(area.x() + TwipsToPixels(position.left, dpi), area.y() + TwipsToPixels(position.top, dpi));
}

TELK_Form1::StartOutcome TELK_Form1::Form_Load()
{
    CentreWindow();
    try {
        const std::int16_t version = library_.DLLVersion();
        module_.Version = SplitVersion(version);
        setWindowTitle(QString::fromStdString(VersionCaption(windowTitle().toStdString(), version)));

        if (!no_device_reason_.empty()) throw NumberedError(kErrorDeviceUnavailable, no_device_reason_);
        const LineOutcome outcome = keeper_.Open();
        if (outcome.kind == LineOutcome::Kind::kRefused) {
            WarnNoContact(LineRefusalText(outcome.refusal));
            return StartOutcome::kRunningWithoutPort;
        }
        SetStatus(outcome.kind == LineOutcome::Kind::kConnecting
                      ? StatusPortConnecting(serial_.CommPort(), serial_.DevicePath().toStdString())
                      : StatusPortOpened(serial_.CommPort()));
        library_.SetMyAddress(OwnAddress(Text("TxtSAD")));
    } catch (const NumberedError& error) {
        if (error.number() == kErrorDeviceUnavailable) {
            WarnNoContact(error.what());
            return StartOutcome::kRunningWithoutPort;
        }
        EndStartUp(UnexpectedErrorText(error.number(), error.what()));
        return StartOutcome::kEnded;
    } catch (const ConversionError& error) {
        EndStartUp(UnexpectedErrorText(kErrorOverflow, error.what()));
        return StartOutcome::kEnded;
    } catch (const std::exception& error) {
        EndStartUp(UnexpectedErrorText(kErrorInternal, error.what()));
        return StartOutcome::kEnded;
    }
    StartTimers();
    return StartOutcome::kRunning;
}

void TELK_Form1::WarnNoContact(const std::string& reason)
{
    const std::string detail = no_contact_hint_.empty() ? reason : reason + "\n\n" + no_contact_hint_;
    // Scripts read standard error, not the box.
    if (no_device_reason_.empty()) {
        std::fprintf(stderr, "telk-console: %s: %s\n", NoContactText(serial_.CommPort()).c_str(), reason.c_str());
    }
    boxes_.Exclamation(NoContactText(serial_.CommPort()), detail);
    StartTimers();
    if (!no_device_reason_.empty()) {
        ShowStatus(DemoNodeNotStarted(no_device_reason_));
        return;
    }
    announce_retrying_ = true;
    if (!ending_) keeper_.StartRetrying();
}

void TELK_Form1::EndStartUp(const std::string& message)
{
    std::fprintf(stderr, "telk-console: %s\n", message.c_str());
    boxes_.Critical(message, {});
}

void TELK_Form1::OpenConsolePort()
{
    serial_.setInputLen(1);
    serial_.setRThreshold(1);
    // The window goes on while a network line connects.
    serial_.SetOpenInBackground(true);
    OpenStationLine(serial_);
}

void TELK_Form1::ReconnectTimer_Timer() { TellLineOutcome(keeper_.Retry()); }

void TELK_Form1::TellLineOutcome(const LineOutcome& outcome)
{
    ticks_.Wake();
    switch (outcome.kind) {
    case LineOutcome::Kind::kOpened:
        SetStatus(StatusPortOpened(serial_.CommPort()));
        break;
    case LineOutcome::Kind::kRefused: {
        // As the warning box would say it, without a box over a window that
        // is already in use; the status line keeps the reason while retrying.
        const std::string reason = LineRefusalText(outcome.refusal);
        std::fprintf(stderr, "telk-console: %s: %s\n", NoContactText(serial_.CommPort()).c_str(), reason.c_str());
        SetStatus(StatusNoContact(serial_.CommPort(), reason, outcome.retrying));
        announce_retrying_ = false;
        break;
    }
    case LineOutcome::Kind::kStillRefused:
        if (outcome.new_reason) {
            std::fprintf(stderr, "telk-console: port %d: %s; retrying every second\n", serial_.CommPort(),
                         LineRefusalText(outcome.refusal).c_str());
        }
        if (announce_retrying_) SetStatus(StatusPortRetrying(serial_.CommPort()));
        announce_retrying_ = false;
        break;
    case LineOutcome::Kind::kLost:
        std::fprintf(stderr, "telk-console: %s\n", PortLostText(serial_.CommPort(), serial_.PortLoss()).c_str());
        SetStatus(StatusPortLost(serial_.CommPort(), outcome.retrying));
        break;
    case LineOutcome::Kind::kReconnected:
        Reconnected(outcome);
        break;
    case LineOutcome::Kind::kConnecting:
    case LineOutcome::Kind::kNone:
        break;
    }
}

void TELK_Form1::Reconnected(const LineOutcome& outcome)
{
    announce_retrying_ = false;
    // A by-id or other link name rarely fits the status line; the device it
    // now leads to is short and says which adapter came back.
    std::fprintf(stderr, "telk-console: %s\n",
                 PortReconnectedText(serial_.CommPort(), outcome.device, outcome.shown).c_str());
    SetStatus(StatusPortReconnected(serial_.CommPort(), outcome.shown));
    // Start-up may never have registered the address.
    try {
        library_.SetMyAddress(OwnAddress(Text("TxtSAD")));
    } catch (const ConversionError&) {
        // The box's last registered address stays, as after a bad edit.
    }
}

void TELK_Form1::ReportLineSettings()
{
    const QString warning = serial_.LineSettingsWarning();
    if (warning.isEmpty()) return;
    const std::string text = warning.toStdString();
    std::fprintf(stderr, "telk-console: port %d: %s\n", serial_.CommPort(), text.c_str());
    SetStatus(StatusLineSettings(serial_.CommPort(), text));
}

void TELK_Form1::StartTimers()
{
    tx_timer_.start();
    rx_timer_.start();
    spy_timer_.start();
}

void TELK_Form1::closeEvent(QCloseEvent* event)
{
    event->accept();
    Form_Unload();
}

void TELK_Form1::Form_Unload()
{
    if (ending_) return;
    serial_.setPortOpen(false);
    ending_ = true;
    tx_timer_.stop();
    rx_timer_.stop();
    spy_timer_.stop();
    keeper_.Stop();
    end_program_();
}

void TELK_Form1::TxtSAD_Change()
{
    ticks_.Wake();
    try {
        library_.SetMyAddress(NamedConversion("TxtSAD", [&] { return OwnAddress(Text("TxtSAD")); }));
    } catch (const ConversionError& error) {
        ShowStatus(OwnAddressNotRegistered(error));
    }
}

void TELK_Form1::CMDsend_Click()
{
    TxRequest& request = module_.Request;
    try {
        request.DB[0] = NamedConversion("Command", [&] { return ToByte(LeadingNumber(Text("Command"))); });
        for (int column = 1; column <= 4; ++column) {
            const BoxName box = kParameterBoxes[static_cast<std::size_t>(column - 1)];
            request.DB[column] = NamedConversion(box.Name(), [&] { return ToByte(StrictNumber(Text(box))); });
        }
        request.DAD = NamedConversion("TxtDAD", [&] { return ToLong(LeadingNumber(Text("TxtDAD"))); });
    } catch (const ConversionError& error) {
        ReportAbandoned("Command", error);
        return;
    }
    SendFilledRequest(SenderFor("Command"), request, kCommandPacket);
}

void TELK_Form1::DataSend_Click() { SendDataValue("Send"); }

void TELK_Form1::SendDataValue(std::string_view action)
{
    TxRequest& request = module_.Request;
    try {
        request.DB[0] = NamedConversion("TxtData", [&] { return ToByte(LeadingNumber(Text("TxtData"))); });
        std::fill(request.DB + 1, request.DB + 5, std::uint8_t{0});
        request.DAD = NamedConversion("TxtDAD", [&] { return ToLong(LeadingNumber(Text("TxtDAD"))); });
    } catch (const ConversionError& error) {
        ReportAbandoned(action, error);
        return;
    }
    SendFilledRequest(SenderFor(action), request, kDataPacket);
}

void TELK_Form1::More_Click()
{
    try {
        const double raised = NamedConversion("TxtData", [&] { return StrictNumber(Text("TxtData")) + 1; });
        SetBoxText("TxtData", PlainDecimal(raised));
    } catch (const ConversionError& error) {
        ReportAbandoned("+1", error);
        return;
    }
    SendDataValue("+1");
}

void TELK_Form1::Scan_on_Click() { SendScanCommand(kScanOnCommand, "Scan ON"); }

void TELK_Form1::Scan_off_Click() { SendScanCommand(kScanOffCommand, "Scan OFF"); }

void TELK_Form1::SendScanCommand(std::uint8_t command, std::string_view action)
{
    try {
        SendCommand(SenderFor(action), module_.Request, CommandArgument(Text("TxtDAD"), "TxtDAD"), command, 0, 0, 0, 0);
    } catch (const ConversionError& error) {
        ReportAbandoned(action, error);
    }
}

void TELK_Form1::ReadRow_Click(int row)
{
    const std::string action = RowAction("R", row);
    SetBoxText("Command", PlainDecimal(kReadRowCommand + row));
    try {
        SendCommand(SenderFor(action), module_.Request, CommandArgument(Text("TxtDAD"), "TxtDAD"),
                    CommandArgument(Text("Command"), "Command"), 0, 0, 0, 0);
    } catch (const ConversionError& error) {
        ReportAbandoned(action, error);
    }
}

void TELK_Form1::WriteRow_Click(int row)
{
    const std::string action = RowAction("T", row);
    SetBoxText("Command", PlainDecimal(kWriteRowCommand + row));
    auto& values = module_.WriteValues;
    try {
        for (int column = 1; column <= 4; ++column) {
            const BoxName box = kWriteBoxes[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - 1)];
            values[static_cast<std::size_t>(column - 1)] =
                NamedConversion(box.Name(), [&] { return ToByte(StrictNumber(Text(box))); });
        }
        SendCommand(SenderFor(action), module_.Request, CommandArgument(Text("TxtDAD"), "TxtDAD"),
                    CommandArgument(Text("Command"), "Command"), values[0], values[1], values[2], values[3]);
    } catch (const ConversionError& error) {
        ReportAbandoned(action, error);
    }
}

void TELK_Form1::RxTimer_Timer()
{
    serial_.DeliverHeldReceive();
    PacketRecord& packet = module_.RxPacket;
    bool received = false;
    while (library_.GetRXData(packet) != 0) {
        received = true;
        RouteRegisterReply(PlainDecimal(packet.DB[0]));
    }
    // The monitor tick that follows feeds what the emptied queue has room for.
    receive_feed_.Room().ReceiveQueueEmptied();
    if (!received) return;
    ticks_.WakeFrom(kReceivePhaseMs);
    // The tick never yields, so only the last packet's texts can ever be
    // seen; setting each box once per tick leaves the same texts.
    SetStatus(kStatusPacketReceived);
    const std::string first_byte = PlainDecimal(packet.DB[0]);
    SetBoxText("Value", first_byte);
    SetBoxText("Pointer", first_byte);
    MultiLine("TxtReceive")->SetTextIfChanged(ReceivedPacketText(packet));
}

void TELK_Form1::RouteRegisterReply(const std::string& pointer)
{
    const PacketRecord& packet = module_.RxPacket;
    if (packet.ACK != 0) return;
    for (int row = 0; row < static_cast<int>(kRowAnswers.size()); ++row) {
        if (pointer != kRowAnswers[static_cast<std::size_t>(row)]) continue;
        for (int column = 1; column <= 4; ++column) {
            SetBoxText(kResultBoxes[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - 1)],
                       PlainDecimal(packet.DB[column]));
        }
        return;
    }
}

void TELK_Form1::SPYTimer_Timer()
{
    LibraryQueueRoom& room = receive_feed_.Room();
    monitor_batch_.clear();
    bool emptied = false;
    // The line of a frame still being written waits, and the lines after it,
    // until the writer knows whether the frame went out whole.
    while (!emptied && !(frame_in_writing_ && room.NextMonitorEntry() == *frame_in_writing_)) {
        if (library_.GetSPYData(module_.SpyPacket) == 0) {
            emptied = true;
            break;
        }
        AppendMonitorLine(monitor_batch_, module_.SpyPacket);
        const std::uint64_t entry = room.TakeMonitorEntry();
        while (!cut_frames_.empty() && cut_frames_.front().monitor_entry <= entry) {
            const CutFrame cut = cut_frames_.front();
            cut_frames_.pop_front();
            if (cut.monitor_entry == entry) monitor_batch_ += MonitorNotSentLine(cut.written, cut.length);
        }
    }
    if (emptied) room.MonitorQueueEmptied();
    receive_feed_.FeedHeldBack(serial_, library_);
    // Lines still to come, bytes still to feed, or a frame under way.
    if (!emptied || receive_feed_.HeldBack()) ticks_.WakeFrom(kReceivePhaseMs);
    if (!cut_frames_.empty() || frame_in_writing_) ticks_.Wake();
    // One append for the whole tick leaves the same text as one per packet.
    if (!monitor_batch_.empty()) {
        ticks_.WakeFrom(kReceivePhaseMs);
        monitor_box_->AppendText(monitor_batch_);
        KeepInLogFile(monitor_batch_);
    }
    monitor_box_->MoveCaretToEnd();
    log_file_.Pump();
    if (capture_ != nullptr) {
        capture_->Pump();
        ReportCaptureNews();
    }
    library_.GetStatistics(module_.Statistics);
    // Equal figures give the same text; the box is rewritten when they change
    // or when something else changed the box.
    if (!statistics_shown_ || std::memcmp(&module_.Statistics, &shown_statistics_, sizeof shown_statistics_) != 0) {
        statistics_box_->SetTextIfChanged(StatisticsText(module_.Statistics));
        shown_statistics_ = module_.Statistics;
        statistics_shown_ = true;
        ticks_.WakeFrom(kReceivePhaseMs);
    }
}

void TELK_Form1::OpenLogFile(const std::string& path)
{
    if (!log_file_.Open(path)) ShowStatus(LogNotWritten(path, log_file_.Failure()));
}

void TELK_Form1::KeepInLogFile(const std::string& lines)
{
    if (!log_file_.IsOpen()) return;
    switch (log_file_.Append(lines)) {
    case MonitorLog::Outcome::kFailed:
        ShowStatus(LogNotWritten(log_file_.Path(), log_file_.Failure()));
        break;
    case MonitorLog::Outcome::kResumed:
        ShowStatus(LogWrittenAgain(log_file_.Path(), log_file_.ResumedAfter()));
        break;
    case MonitorLog::Outcome::kWritten:
    case MonitorLog::Outcome::kStillFailing:
        break;
    }
}

void TELK_Form1::WatchCapture(const std::string& path, capture::CaptureRecorder* recorder, const std::string& reason)
{
    capture_path_ = path;
    capture_ = recorder;
    if (capture_ == nullptr) {
        ShowStatus(CaptureNotWritten(path, reason));
        return;
    }
    capture_->Start();
    ReportCaptureNews();
    ticks_.Wake();
}

void TELK_Form1::ReportCaptureNews()
{
    switch (capture_->TakeNews()) {
    case capture::CaptureRecorder::News::kFailed:
        ShowStatus(CaptureNotWritten(capture_path_, capture_->Writer().failure()));
        break;
    case capture::CaptureRecorder::News::kResumed:
        ShowStatus(CaptureWrittenAgain(capture_path_, capture_->Writer().packets_lost()));
        break;
    case capture::CaptureRecorder::News::kNone:
        break;
    }
}

std::unique_ptr<QMenu> TELK_Form1::MonitorMenu()
{
    std::unique_ptr<QMenu> menu(MultiLine("TxtSpy")->createStandardContextMenu());
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Copy log")), &QAction::triggered, this, [this] { CopyLog(); });
    connect(menu->addAction(QStringLiteral("Save log as\u2026")), &QAction::triggered, this, [this] { SaveLogAs(); });
    return menu;
}

void TELK_Form1::CopyLog() { QGuiApplication::clipboard()->setText(QString::fromStdString(Text("TxtSpy"))); }

void TELK_Form1::SaveLogAs()
{
    // Taken before the dialog: ticks go on while it is open.
    const std::string log = Text("TxtSpy");
    const std::string path = boxes_.SaveFileName("Save log as");
    if (path.empty()) return;
    const std::string failure = SaveText(path, log);
    ShowStatus(failure.empty() ? LogSaved(path) : LogNotSaved(path, failure));
}

void TELK_Form1::TxTimer_Timer() { telk::TxTimer_Timer(library_, module_.Frame, *this, receive_feed_.Room()); }

void TELK_Form1::Serial_OnComm()
{
    // Bytes and line events; frames come only from requests.
    ticks_.WakeFrom(kReceivePhaseMs);
    switch (serial_.CommEvent()) {
    case kCommEventConnected:
        TellLineOutcome(keeper_.Connected());
        return;
    case kCommEventConnectFailed:
        TellLineOutcome(keeper_.ConnectFailed());
        return;
    case kCommEventLineSettings:
        ReportLineSettings();
        return;
    default:
        break;
    }
    if (telk::Serial_OnComm(serial_, library_, receive_feed_) != ReceiveOutcome::kPortLost) return;
    TellLineOutcome(keeper_.Lost());
}

void TELK_Form1::WritingFrame(std::optional<std::uint64_t> monitor_entry)
{
    frame_in_writing_ = monitor_entry;
    ticks_.Wake();
}

void TELK_Form1::FrameWritten(const FrameOutcome& outcome)
{
    SetStatus(FrameStatusText(outcome));
    ticks_.Wake();
}

void TELK_Form1::FrameNotSentInFull(std::uint64_t monitor_entry, const FrameOutcome& outcome)
{
    std::fprintf(stderr, "telk-console: frame not sent in full, %d of %d bytes written: %s\n", outcome.written,
                 outcome.length, FrameFailureReason(outcome).c_str());
    cut_frames_.push_back(CutFrame{monitor_entry, outcome.written, outcome.length});
}

void TELK_Form1::SetTxTimerEnabled(bool enabled)
{
    if (enabled) {
        if (!tx_timer_.isActive()) tx_timer_.start();
    } else {
        tx_timer_.stop();
    }
}

void TELK_Form1::YieldToEvents()
{
    QCoreApplication::processEvents();
    // The tick that is writing a frame holds the shared timer's event back;
    // the receive and monitor ticks still run at their pace meanwhile.
    ticks_.RunIfDue();
}

bool TELK_Form1::ProgramEnding() const { return ending_; }

bool TELK_Form1::PortOpen() const { return serial_.PortOpen(); }

bool TELK_Form1::OutputByte(std::uint8_t byte) { return serial_.Output(QByteArray(1, static_cast<char>(byte))); }

}  // namespace telk
