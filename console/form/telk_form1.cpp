// The console's window: built from the layout table, started up, and wired
// to the packet library, the serial port and the three polling timers.
#include "telk_form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTextDocument>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "conversions.h"
#include "layout_table.h"
#include "serial_receive.h"
#include "stand_in_font.h"
#include "text_box.h"
#include "view_texts.h"

namespace telk {
namespace {

constexpr std::int16_t kConsolePort = 2;
constexpr const char* kPortSettings = "9600,N,8,1";
constexpr std::array<std::string_view, 4> kRowAnswers = {"16", "17", "18", "19"};

const QColor kLightGrey(192, 192, 192);
// The grey of the locked result and pointer boxes.
const QColor kInactiveBorder(212, 208, 200);

// A register grid control: prefix "T", "R", "TR" or "RE", row, column.
std::string RowControl(std::string_view prefix, int row, int column)
{
    return std::string(prefix) + std::to_string(row) + std::to_string(column);
}

double Screen(double pixels, double dpi) { return pixels * kTwipsPerInch / dpi; }

}  // namespace

TELK_Form1::TELK_Form1(PacketLibrary& library, SerialControl& serial, MessageBoxes& boxes,
                       QWidget* parent)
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
    for (QTimer* timer : {&tx_timer_, &rx_timer_, &spy_timer_}) timer->setInterval(kTimerIntervalMs);
}

TELK_Form1::~TELK_Form1() = default;

void TELK_Form1::setEndProgram(std::function<void()> end_program)
{
    end_program_ = std::move(end_program);
}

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
        case ControlKind::Label: {
            auto* label = new QLabel(text, this);
            label->setAlignment(horizontal | Qt::AlignTop);
            label->setFocusPolicy(Qt::NoFocus);
            widget = label;
            break;
        }
        case ControlKind::Button: {
            auto* button = new QPushButton(text, this);
            button->setFocusPolicy(Qt::StrongFocus);
            button->setAutoDefault(false);
            widget = button;
            break;
        }
        case ControlKind::TextBox:
            if (entry.flags & kMultiLine) {
                auto* box = new MultiLineBox(this);
                box->setText(std::string(entry.text));
                box->setTabChangesFocus(true);
                box->setReadOnly(entry.flags & kLocked);
                widget = box;
            } else {
                auto* box = new TextBox(this);
                box->setText(entry.text);
                box->setCentred(entry.flags & kCentred);
                box->setReadOnly(entry.flags & kLocked);
                box->setMaxCharacters(entry.max_length);
                widget = box;
            }
            widget->setFocusPolicy(Qt::StrongFocus);
            break;
        }
        widget->setObjectName(QString::fromUtf8(entry.name.data(), static_cast<int>(entry.name.size())));
        widget->setGeometry(px(entry.left), px(entry.top), px(entry.width), px(entry.height));
        widget->setFont(StandInFont(entry.font));
        if (entry.back != BackColour::Default) {
            QPalette colours = widget->palette();
            colours.setColor(QPalette::Base, entry.back == BackColour::LightGrey ? kLightGrey : kInactiveBorder);
            widget->setPalette(colours);
        }
        controls_.emplace(std::string(entry.name), widget);
    }

    const std::vector<const ControlEntry*> focus_order = FocusOrder();
    for (std::size_t i = 1; i < focus_order.size(); ++i) {
        QWidget::setTabOrder(Control(focus_order[i - 1]->name), Control(focus_order[i]->name));
    }
    if (!focus_order.empty()) Control(focus_order.front()->name)->setFocus();

    monitor_box_ = MultiLine("TxtSpy");
    statistics_box_ = MultiLine("TxtStat");
    monitor_box_->setLineCap(kMonitorLineCap);
    monitor_box_->setCharacterCap(kMonitorCharacterCap);
    connect(statistics_box_->document(), &QTextDocument::contentsChanged, this, [this] { statistics_shown_ = false; });
}

void TELK_Form1::ConnectHandlers()
{
    // Once the window is closed no handler runs, whatever is still queued.
    const auto guarded = [this](auto handler) {
        return [this, handler] {
            if (!ending_) handler();
        };
    };
    const auto on_click = [&](const std::string& name, auto handler) {
        connect(Button(name), &QPushButton::clicked, this, guarded(handler));
    };
    on_click("CMDsend", [this] { CMDsend_Click(); });
    on_click("DataSend", [this] { DataSend_Click(); });
    on_click("More", [this] { More_Click(); });
    on_click("Scan_on", [this] { Scan_on_Click(); });
    on_click("Scan_off", [this] { Scan_off_Click(); });
    for (int row = 0; row < 4; ++row) {
        on_click(RowControl("RE", row, 0), [this, row] { ReadRow_Click(row); });
        on_click(RowControl("TR", row, 0), [this, row] { WriteRow_Click(row); });
    }
    connect(Box("TxtSAD"), &QLineEdit::textChanged, this, guarded([this] { TxtSAD_Change(); }));
    connect(&tx_timer_, &QTimer::timeout, this, guarded([this] { TxTimer_Timer(); }));
    connect(&rx_timer_, &QTimer::timeout, this, guarded([this] { RxTimer_Timer(); }));
    connect(&spy_timer_, &QTimer::timeout, this, guarded([this] { SPYTimer_Timer(); }));
    connect(&serial_, &SerialControl::OnComm, this, guarded([this] { Serial_OnComm(); }));
}

QWidget* TELK_Form1::Control(std::string_view name) const
{
    const auto found = controls_.find(name);
    return found == controls_.end() ? nullptr : found->second;
}

QLineEdit* TELK_Form1::Box(std::string_view name) const { return qobject_cast<QLineEdit*>(Control(name)); }

MultiLineBox* TELK_Form1::MultiLine(std::string_view name) const
{
    return qobject_cast<MultiLineBox*>(Control(name));
}

QPushButton* TELK_Form1::Button(std::string_view name) const
{
    return qobject_cast<QPushButton*>(Control(name));
}

QLabel* TELK_Form1::Label(std::string_view name) const { return qobject_cast<QLabel*>(Control(name)); }

std::string TELK_Form1::Text(std::string_view name) const
{
    QWidget* widget = Control(name);
    if (auto* box = qobject_cast<QLineEdit*>(widget)) return box->text().toStdString();
    if (auto* box = qobject_cast<MultiLineBox*>(widget)) return box->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().toStdString();
    return {};
}

void TELK_Form1::SetBoxText(std::string_view name, const std::string& text)
{
    static_cast<TextBox*>(Box(name))->setText(text);
}

void TELK_Form1::SetStatus(const std::string& text)
{
    Label("LblStatus")->setText(QString::fromStdString(text));
}

void TELK_Form1::ReportAbandoned(std::string_view action, const std::exception& error)
{
    SetStatus(std::string(action) + " not sent: " + error.what());
}

void TELK_Form1::CentreWindow()
{
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96.0;
    const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
    const WindowPosition position =
        CentredPosition(Screen(area.width(), dpi), Screen(area.height(), dpi),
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

        serial_.setCommPort(kConsolePort);
        serial_.setSettings(kPortSettings);
        serial_.setHandshaking(0);
        serial_.setInputLen(1);
        serial_.setRThreshold(1);
        serial_.setDTREnable(false);
        serial_.setRTSEnable(false);
        serial_.setPortOpen(true);

        SetStatus(StatusPortOpened(serial_.CommPort()));
        library_.SetMyAddress(OwnAddress(Text("TxtSAD")));
    } catch (const NumberedError& error) {
        if (error.number() == kErrorDeviceUnavailable) {
            boxes_.Exclamation(NoContactText(serial_.CommPort()), error.what());
            StartTimers();
            return StartOutcome::RunningWithoutPort;
        }
        boxes_.Critical(UnexpectedErrorText(error.number(), error.what()), {});
        return StartOutcome::Ended;
    } catch (const ConversionError& error) {
        boxes_.Critical(UnexpectedErrorText(kErrorOverflow, error.what()), {});
        return StartOutcome::Ended;
    } catch (const std::exception& error) {
        boxes_.Critical(UnexpectedErrorText(kErrorInternal, error.what()), {});
        return StartOutcome::Ended;
    }
    StartTimers();
    return StartOutcome::Running;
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
    end_program_();
}

void TELK_Form1::TxtSAD_Change()
{
    try {
        library_.SetMyAddress(OwnAddress(Text("TxtSAD")));
    } catch (const ConversionError& error) {
        SetStatus(std::string("Own address not registered: TxtSAD: ") + error.what());
    }
}

void TELK_Form1::CMDsend_Click()
{
    TxRequest& request = module_.Request;
    try {
        request.DB[0] = NamedConversion("Command", [&] { return ToByte(LeadingNumber(Text("Command"))); });
        for (int column = 1; column <= 4; ++column) {
            const std::string box = "C" + std::to_string(column);
            request.DB[column] = NamedConversion(box, [&] { return ToByte(StrictNumber(Text(box))); });
        }
        request.DAD = NamedConversion("TxtDAD", [&] { return ToLong(LeadingNumber(Text("TxtDAD"))); });
    } catch (const ConversionError& error) {
        ReportAbandoned("Command", error);
        return;
    }
    SendFilledRequest(library_, request, kCommandPacket);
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
    SendFilledRequest(library_, request, kDataPacket);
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

void TELK_Form1::Scan_on_Click() { SendScanCommand(255, "Scan ON"); }

void TELK_Form1::Scan_off_Click() { SendScanCommand(254, "Scan OFF"); }

void TELK_Form1::SendScanCommand(std::uint8_t command, std::string_view action)
{
    try {
        SendCommand(library_, module_.Request, CommandArgument(Text("TxtDAD"), "TxtDAD"), command, 0, 0, 0, 0);
    } catch (const ConversionError& error) {
        ReportAbandoned(action, error);
    }
}

void TELK_Form1::ReadRow_Click(int row)
{
    SetBoxText("Command", PlainDecimal(16 + row));
    try {
        SendCommand(library_, module_.Request, CommandArgument(Text("TxtDAD"), "TxtDAD"),
                    CommandArgument(Text("Command"), "Command"), 0, 0, 0, 0);
    } catch (const ConversionError& error) {
        ReportAbandoned(RowControl("R", row, 0), error);
    }
}

void TELK_Form1::WriteRow_Click(int row)
{
    SetBoxText("Command", PlainDecimal(144 + row));
    auto& values = module_.WriteValues;
    try {
        for (int column = 1; column <= 4; ++column) {
            const std::string box = RowControl("T", row, column);
            values[static_cast<std::size_t>(column - 1)] =
                NamedConversion(box, [&] { return ToByte(StrictNumber(Text(box))); });
        }
        SendCommand(library_, module_.Request, CommandArgument(Text("TxtDAD"), "TxtDAD"),
                    CommandArgument(Text("Command"), "Command"), values[0], values[1], values[2],
                    values[3]);
    } catch (const ConversionError& error) {
        ReportAbandoned(RowControl("T", row, 0), error);
    }
}

void TELK_Form1::RxTimer_Timer()
{
    PacketRecord& packet = module_.RxPacket;
    bool received = false;
    while (library_.GetRXData(packet) != 0) {
        received = true;
        RouteRegisterReply(PlainDecimal(packet.DB[0]));
    }
    if (!received) return;
    // The tick never yields, so only the last packet's texts can ever be
    // seen; setting each box once per tick leaves the same texts.
    SetStatus(kStatusPacketReceived);
    const std::string first_byte = PlainDecimal(packet.DB[0]);
    SetBoxText("Value", first_byte);
    SetBoxText("Pointer", first_byte);
    MultiLine("TxtReceive")->setTextIfChanged(ReceivedPacketText(packet));
}

void TELK_Form1::RouteRegisterReply(const std::string& pointer)
{
    const PacketRecord& packet = module_.RxPacket;
    if (packet.ACK != 0) return;
    for (int row = 0; row < static_cast<int>(kRowAnswers.size()); ++row) {
        if (pointer != kRowAnswers[static_cast<std::size_t>(row)]) continue;
        for (int column = 1; column <= 4; ++column) {
            SetBoxText(RowControl("R", row, column), PlainDecimal(packet.DB[column]));
        }
        return;
    }
}

void TELK_Form1::SPYTimer_Timer()
{
    monitor_batch_.clear();
    while (library_.GetSPYData(module_.SpyPacket) != 0) {
        AppendMonitorLine(monitor_batch_, module_.SpyPacket);
    }
    // One append for the whole tick leaves the same text as one per packet.
    if (!monitor_batch_.empty()) monitor_box_->appendText(monitor_batch_);
    monitor_box_->moveCaretToEnd();
    library_.GetStatistics(module_.Statistics);
    // Equal figures give the same text; the box is rewritten when they change
    // or when something else changed the box.
    if (!statistics_shown_ || std::memcmp(&module_.Statistics, &shown_statistics_, sizeof shown_statistics_) != 0) {
        statistics_box_->setTextIfChanged(StatisticsText(module_.Statistics));
        shown_statistics_ = module_.Statistics;
        statistics_shown_ = true;
    }
}

void TELK_Form1::TxTimer_Timer() { telk::TxTimer_Timer(library_, module_.Frame, *this); }

void TELK_Form1::Serial_OnComm()
{
    telk::Serial_OnComm(serial_, library_, [this](const std::string& text) { SetStatus(text); });
}

void TELK_Form1::SetTxTimerEnabled(bool enabled)
{
    if (enabled) {
        if (!tx_timer_.isActive()) tx_timer_.start();
    } else {
        tx_timer_.stop();
    }
}

void TELK_Form1::YieldToEvents() { QCoreApplication::processEvents(); }

bool TELK_Form1::ProgramEnding() const { return ending_; }

bool TELK_Form1::PortOpen() const { return serial_.PortOpen(); }

bool TELK_Form1::OutputByte(std::uint8_t byte)
{
    return serial_.Output(QByteArray(1, static_cast<char>(byte)));
}

}  // namespace telk
