// telk-extcap: Wireshark's extcap interface to the T.E.L.K line. Wireshark
// asks it for its interfaces (one per serial device, as --list-ports finds
// them, and the simulated node), their link type and settings, then starts
// it with --capture to stream pcapng into a fifo until it sends SIGTERM or
// closes the fifo. A capture filter in telk-dump's words keeps only the
// frames it names; Wireshark has it checked first. The interface toolbar's
// controls, through the control pipes, send the console's scan and row-read
// requests; what is sent and answered shows in the capture.
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "extcap_controls.h"
#include "line_capture.h"
#include "line_session.h"
#include "serial_devices.h"
#include "station_requests.h"
#include "tool_clock.h"
#include "tool_options.h"

namespace {

using namespace telk;
using namespace telk::tools;

constexpr const char* kProgram = "telk-extcap";
constexpr const char* kInterfacePrefix = "telk-";
constexpr const char* kDemoInterface = "telk-demo";
constexpr int kExitFailed = 1;
constexpr int kFifoCheckMs = 500;
constexpr long long kDefaultOwnAddress = 1;
constexpr long long kHighestOwnAddress = 65534;

struct ExtcapOptions {
    bool interfaces = false;
    bool dlts = false;
    bool config = false;
    bool capture = false;
    bool debug = false;  // accepted; the program says what it does anyway
    std::string interface;
    std::string fifo;
    std::string device;
    std::string baud = "9600";
    std::string parity = "N";
    std::string data_bits = "8";
    std::string stop_bits = "1";
    std::string capture_filter;
    std::string control_in;
    std::string control_out;
    long long from = kDefaultOwnAddress;
};

std::string Usage()
{
    return "Usage: telk-extcap --extcap-interfaces [--extcap-version=VERSION]\n"
           "       telk-extcap --extcap-interface IFACE --extcap-dlts | --extcap-config\n"
           "       telk-extcap --extcap-interface IFACE --capture --fifo PATH [SETTINGS]\n"
           "       telk-extcap --help | --version\n"
           "\n"
           "Wireshark's live capture of a T.E.L.K line. Wireshark runs this program from its\n"
           "extcap folder; its interfaces are telk-NAME for each serial device /dev/NAME that\n"
           "--list-ports shows, and telk-demo, the simulated node telk-node scanning.\n"
           "\n"
           "  --extcap-interfaces\n"
           "                   list the interfaces\n"
           "  --extcap-version=VERSION\n"
           "                   Wireshark's version (accepted, not needed)\n"
           "  --extcap-interface=IFACE\n"
           "                   the interface the other options are about\n"
           "  --extcap-dlts    list the interface's link type: 147, USER0\n"
           "  --extcap-config  list the interface's settings below\n"
           "  --capture        write a pcapng capture of the line to the fifo until SIGTERM,\n"
           "                   SIGINT or SIGHUP comes or the fifo's reader closes it\n"
           "  --fifo=PATH      where --capture writes\n"
           "  --extcap-control-in=PATH\n"
           "  --extcap-control-out=PATH\n"
           "                   the control pipes of Wireshark's interface toolbar: Scan\n"
           "                   sends scanning on (command 255) or off (254) to Node, Read\n"
           "                   row reads Row (command 16..19) from Node; the status bar\n"
           "                   says what was sent or why not\n"
           "  --from=SAD       the station's own address, the requests' SAD (default 1)\n"
           "  --extcap-capture-filter=FILTER\n"
           "                   capture only what telk-dump's filter options in FILTER keep,\n"
           "                   e.g. \"--sad 4 --command 16-19\"; without --capture, check\n"
           "                   FILTER: print why it is refused, nothing when it is good\n"
           "  --device=PATH    the serial device, instead of the one the interface names\n"
           "  --baud=RATE      bit rate, 9600 by default as the console's line\n"
           "  --parity=N|E|O   parity, N by default\n"
           "  --data-bits=BITS 7 or 8, 8 by default\n"
           "  --stop-bits=BITS 1 or 2, 1 by default\n"
           "  --help           show this text and exit\n"
           "  --version        show the version and exit\n";
}

ExtcapOptions ParseExtcapOptions(std::vector<std::string> arguments, ToolCommandLine& told)
{
    using namespace command_line;
    ExtcapOptions options;
    std::string ignored;
    std::optional<std::string> ignored_version;
    std::string from;
    // Wireshark's own options; it may pass any of their values empty.
    const auto value = [](std::string_view name, std::string_view what, std::string& place) {
        return Option{.name = name, .takes = Takes::kValue, .what = what, .may_be_empty = true, .text = &place};
    };
    Reader reader(std::move(arguments),
                  {{.name = "--extcap-interfaces", .flag = &options.interfaces},
                   {.name = "--extcap-dlts", .flag = &options.dlts},
                   {.name = "--extcap-config", .flag = &options.config},
                   {.name = "--capture", .flag = &options.capture},
                   {.name = "--debug", .flag = &options.debug},
                   {.name = "--extcap-version", .takes = Takes::kOptionalValue, .maybe_text = &ignored_version},
                   value("--extcap-interface", "an interface", options.interface),
                   value("--fifo", "a path", options.fifo),
                   value("--device", kDeviceOption.what, options.device),
                   value("--baud", "a bit rate", options.baud),
                   value("--parity", "N, E or O", options.parity),
                   value("--data-bits", "7 or 8", options.data_bits),
                   value("--stop-bits", "1 or 2", options.stop_bits),
                   value("--extcap-capture-filter", "a filter", options.capture_filter),
                   value("--extcap-control-in", "a path", options.control_in),
                   value("--extcap-control-out", "a path", options.control_out),
                   value("--from", "an address", from),
                   value("--debug-file", "a value", ignored)});
    reader.Add(CommonOptions(told.common));
    while (const auto item = reader.Next()) reader.Fail(UnexpectedArgument(*item->value));
    std::string& error = told.error;
    error = reader.Error();
    if (error.empty() && !from.empty()) {
        options.from = command_line::ReadNumber("--from", from, 0, kHighestOwnAddress, error).value_or(0);
    }
    if (error.empty() && (options.dlts || options.config || options.capture) && options.interface.empty()) {
        error = command_line::Missing("--extcap-interface");
    }
    if (error.empty() && options.capture && options.fifo.empty())
        error = command_line::NeedsValue("--capture", "--fifo PATH");
    return options;
}

// The capture filter: telk-dump's filter options, read as telk-dump reads
// them. Nothing and error set when it is refused.
std::optional<PacketFilter> ReadCaptureFilter(const std::string& text, std::string& error)
{
    std::vector<std::string> words;
    std::istringstream split(text);
    for (std::string word; split >> word;) words.push_back(word);
    command_line::Reader reader(std::move(words), {});
    reader.Add(FilterOptions());
    PacketFilter filter;
    while (const auto item = reader.Next()) {
        if (!ApplyFilterOption(*item, filter, reader)) reader.Fail(command_line::UnexpectedArgument(*item->value));
    }
    error = reader.Error();
    if (!error.empty()) return std::nullopt;
    return filter;
}

// Wireshark's interface names carry no slashes: telk-ttyUSB0 is /dev/ttyUSB0.
std::string InterfaceOf(const std::string& device)
{
    const std::string folder = "/dev/";
    std::string name = device.starts_with(folder) ? device.substr(folder.size()) : device;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return kInterfacePrefix + name;
}

std::optional<std::string> DeviceOf(const std::string& interface)
{
    if (!interface.starts_with(kInterfacePrefix) || interface == kDemoInterface) return std::nullopt;
    for (const SerialDeviceEntry& device : FindSerialDevices()) {
        if (InterfaceOf(device.path) == interface) return device.path;
    }
    return "/dev/" + interface.substr(std::string(kInterfacePrefix).size());
}

void PrintInterfaces()
{
    std::printf("extcap {version=%s}{display=T.E.L.K serial line}\n", TELK_TOOLS_VERSION);
    for (const SerialDeviceEntry& device : FindSerialDevices()) {
        std::string display = "T.E.L.K line on " + device.path;
        if (!device.description.empty()) display += " (" + device.description + ")";
        std::printf("interface {value=%s}{display=%s}\n", InterfaceOf(device.path).c_str(), display.c_str());
    }
    std::printf("interface {value=%s}{display=T.E.L.K simulated node (telk-node, scanning)}\n", kDemoInterface);
    std::fputs(ControlSentences().c_str(), stdout);
}

void PrintConfig(const std::string& interface)
{
    int number = 0;
    if (interface != kDemoInterface) {
        std::printf("arg {number=%d}{call=--device}{display=Device}{type=string}"
                    "{tooltip=The serial device, for example a /dev/serial/by-id/ name}{default=%s}\n",
                    number++, DeviceOf(interface).value_or("").c_str());
    }
    struct Choice {
        const char* call;
        const char* display;
        const char* tooltip;
        std::vector<std::string> values;
        std::string preset;
    };
    const std::vector<Choice> choices = {
        {"--baud", "Bit rate", "The console's line runs at 9600 bit/s",
         {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}, "9600"},
        {"--parity", "Parity", "N none, E even, O odd", {"N", "E", "O"}, "N"},
        {"--data-bits", "Data bits", "Bits per character", {"7", "8"}, "8"},
        {"--stop-bits", "Stop bits", "Stop bits per character", {"1", "2"}, "1"},
    };
    for (const Choice& choice : choices) {
        const int arg = number++;
        std::printf("arg {number=%d}{call=%s}{display=%s}{type=selector}{tooltip=%s}\n", arg, choice.call,
                    choice.display, choice.tooltip);
        for (const std::string& value : choice.values) {
            std::printf("value {arg=%d}{value=%s}{display=%s}{default=%s}\n", arg, value.c_str(), value.c_str(),
                        value == choice.preset ? "true" : "false");
        }
    }
    std::printf("arg {number=%d}{call=--from}{display=Own address}{type=integer}{range=0,%lld}{default=%lld}"
                "{tooltip=The station's address, the SAD of the toolbar's requests}\n",
                number, kHighestOwnAddress, kDefaultOwnAddress);
}

// A capture refused before it starts still opens and closes the fifo, for
// a little while at most, so that a reader waiting to open it sees the end
// of the capture instead of waiting for ever.
void ReleaseFifoReader(const std::string& path)
{
    for (int attempt = 0; attempt < 40; ++attempt) {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor >= 0) {
            ::close(descriptor);
            return;
        }
        if (errno != ENXIO) return;
        ::usleep(50'000);
    }
}

// The pipe Wireshark writes the toolbar's messages into. A writer of our
// own holds it open, so that it never reads as ended while Wireshark has
// not opened it yet or between its writes.
class ControlInput {
public:
    explicit ControlInput(const std::string& path)
    {
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor_ >= 0) keep_open_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~ControlInput()
    {
        if (keep_open_ >= 0) ::close(keep_open_);
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    ControlInput(const ControlInput&) = delete;
    ControlInput& operator=(const ControlInput&) = delete;

    int Descriptor() const { return descriptor_; }
    // Reads what waits into reader.
    void ReadInto(ControlReader& reader) const
    {
        std::uint8_t bytes[512];
        for (;;) {
            const ssize_t got = ::read(descriptor_, bytes, sizeof bytes);
            if (got <= 0) return;
            reader.Append(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(got)));
        }
    }

private:
    int descriptor_ = -1;
    int keep_open_ = -1;
};

std::string RequestName(const ControlRequest& request)
{
    switch (request.kind) {
    case ControlRequest::Kind::kScanOn:
        return "scan on";
    case ControlRequest::Kind::kScanOff:
        return "scan off";
    case ControlRequest::Kind::kReadRow:
        break;
    }
    return "row " + std::to_string(request.row) + " read";
}

std::uint8_t RequestCommand(const ControlRequest& request)
{
    switch (request.kind) {
    case ControlRequest::Kind::kScanOn:
        return kScanOnCommand;
    case ControlRequest::Kind::kScanOff:
        return kScanOffCommand;
    case ControlRequest::Kind::kReadRow:
        break;
    }
    return static_cast<std::uint8_t>(kReadRowCommand + request.row);
}

// Sends a toolbar's request as the console sends it; the status bar's text.
std::string SendRequest(LineSession& session, const ControlRequest& request)
{
    const std::string what = RequestName(request) + " to " + std::to_string(request.node);
    if (!session.LineOpen()) return what + " not sent: the line is closed";
    TxRequest filled{};
    filled.DAD = static_cast<std::int32_t>(request.node);
    filled.DB[0] = RequestCommand(request);
    const RequestSender send = [&session](TxRequest& ready) { return session.Library().SendData(ready); };
    if (SendFilledRequest(send, filled, kCommandPacket) == 0) return what + " not sent: the library refused it";
    const std::optional<FrameOutcome> outcome = session.WriteQueuedFrames();
    if (!outcome || outcome->result != FrameOutcome::Result::kSent) {
        return what + " not sent in full: " + session.UnsentReason();
    }
    return what + " sent";
}

int Capture(const ExtcapOptions& options)
{
    std::string filter_error;
    const std::optional<PacketFilter> filter = ReadCaptureFilter(options.capture_filter, filter_error);
    if (!filter) {
        std::fprintf(stderr, "%s: capture filter: %s\n", kProgram, filter_error.c_str());
        ReleaseFifoReader(options.fifo);
        return kExitUsage;
    }
    LineOptions line;
    if (options.interface == kDemoInterface) {
        line.demo = true;
        line.demo_listens = true;
    } else if (!options.device.empty()) {
        line.device = options.device;
    } else if (const std::optional<std::string> device = DeviceOf(options.interface)) {
        line.device = *device;
    } else {
        std::fprintf(stderr, "%s: no interface %s: see --extcap-interfaces\n", kProgram, options.interface.c_str());
        return kExitUsage;
    }
    line.settings = options.baud + "," + options.parity + "," + options.data_bits + "," + options.stop_bits;

    TerminationNotifier termination;
    // Wireshark opens the fifo for reading before it starts the program;
    // until a reader is there, nothing waits for one.
    std::error_code open_error;
    std::optional<capture::OutputStream> fifo =
        capture::OutputStream::Open(options.fifo, capture::OutputStream::Mode::kAppend, open_error);
    if (!fifo) {
        std::fprintf(stderr, "%s: cannot open the fifo %s: %s\n", kProgram, options.fifo.c_str(),
                     open_error.message().c_str());
        return kExitFailed;
    }
    LineSession session(kProgram, termination);
    if (const auto failure = session.Start(line)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
        return kExitLine;
    }
    session.Library().SetMyAddress(static_cast<std::int16_t>(options.from));
    const std::string settings = options.baud + " " + options.data_bits + options.parity + options.stop_bits;
    capture::CaptureRecorder recorder(
        capture::PcapngWriter(
            std::move(*fifo), capture::LineCaptureHeader(std::string(kProgram) + " " + TELK_TOOLS_VERSION, session.DevicePath(),
                                             settings)),
        [] { return ToolClockNow(); });
    recorder.Start();
    bool stopped = false;
    // A reader that is slow costs packets; one that has gone ends the capture.
    session.OnEvent([&](const capture::LineEvent& event) {
        if (stopped || !filter->Passes(event)) return;
        recorder.Record(event.time, event.kind, event.bytes,
                        event.transmitted ? capture::Direction::kOutbound : capture::Direction::kInbound);
        stopped = recorder.Writer().reader_gone();
    });
    std::string line_failure;
    session.OnLineEnded([&](const std::string& reason) { line_failure = reason; });

    // The toolbar: messages taken one at a time, as sending one lets the
    // event loop run and more may come meanwhile.
    std::optional<capture::OutputStream> control_out;
    if (!options.control_out.empty()) {
        control_out = capture::OutputStream::Open(options.control_out, capture::OutputStream::Mode::kAppend, open_error);
        if (!control_out) {
            std::fprintf(stderr, "%s: cannot open the control pipe %s: %s\n", kProgram, options.control_out.c_str(),
                         open_error.message().c_str());
        }
    }
    const auto tell = [&](std::uint8_t control, ControlCommand command, const std::string& payload) {
        if (control_out) control_out->Write(EncodeControlMessage({control, command, payload}));
    };
    Toolbar toolbar;
    std::optional<bool> shown_open;
    // The controls that send are usable only while the line is open.
    const auto show_line_state = [&] {
        const bool open = session.LineOpen();
        if (!toolbar.Initialized() || shown_open == open) return;
        shown_open = open;
        for (const Control control : {Control::kScan, Control::kReadRow}) {
            tell(static_cast<std::uint8_t>(control), open ? ControlCommand::kEnable : ControlCommand::kDisable, "");
        }
    };
    std::optional<ControlInput> control_in;
    std::optional<QSocketNotifier> control_notifier;
    ControlReader control_reader;
    std::deque<ControlMessage> control_queue;
    bool taking = false;
    const auto take_controls = [&] {
        control_in->ReadInto(control_reader);
        while (const auto message = control_reader.Next()) control_queue.push_back(*message);
        if (taking) return;
        taking = true;
        while (!control_queue.empty() && !session.Ending()) {
            const ControlMessage message = control_queue.front();
            control_queue.pop_front();
            std::string refusal;
            const std::optional<ControlRequest> request = toolbar.Take(message, refusal);
            if (!refusal.empty()) tell(kNoControl, ControlCommand::kStatusbar, refusal);
            if (request) tell(kNoControl, ControlCommand::kStatusbar, SendRequest(session, *request));
            show_line_state();
        }
        taking = false;
    };
    if (!options.control_in.empty()) {
        control_in.emplace(options.control_in);
        if (control_in->Descriptor() < 0) {
            std::fprintf(stderr, "%s: cannot open the control pipe %s: %s\n", kProgram, options.control_in.c_str(),
                         std::strerror(errno));
        } else {
            control_notifier.emplace(control_in->Descriptor(), QSocketNotifier::Read);
            QObject::connect(&*control_notifier, &QSocketNotifier::activated, take_controls);
        }
    }

    QTimer fifo_check;
    fifo_check.setInterval(kFifoCheckMs);
    QObject::connect(&fifo_check, &QTimer::timeout, [&] {
        recorder.Pump();
        if (control_out) control_out->Pump();
        show_line_state();
        stopped = stopped || recorder.Writer().reader_gone();
    });
    fifo_check.start();
    session.RunUntil([&] { return stopped; });
    show_line_state();
    if (control_out) control_out->Drain(std::chrono::milliseconds{0});
    if (!stopped) session.FlushReceived();
    recorder.Drain(std::chrono::milliseconds{0});
    if (!line_failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, line_failure.c_str());
        return kExitLine;
    }
    return kExitDone;
}

// What Wireshark asked for.
int Answer(const ExtcapOptions& options)
{
    if (options.interfaces) {
        PrintInterfaces();
        return kExitDone;
    }
    if (options.dlts) {
        std::printf("dlt {number=%u}{name=USER0}{display=T.E.L.K line}\n", unsigned{capture::kLinkTypeUser0});
        return kExitDone;
    }
    if (options.config) {
        PrintConfig(options.interface);
        return kExitDone;
    }
    if (options.capture) return Capture(options);
    if (!options.capture_filter.empty()) {
        // Wireshark's check of a filter: a refusal is the first line on
        // standard output, a good filter prints nothing.
        std::string error;
        if (!ReadCaptureFilter(options.capture_filter, error)) std::printf("%s\n", error.c_str());
        return kExitDone;
    }
    std::fprintf(stderr, "%s: nothing to do: give --extcap-interfaces, --extcap-dlts, --extcap-config or --capture\n"
                         "Try 'telk-extcap --help'.\n", kProgram);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) { return RunTool(kProgram, argc, argv, ParseExtcapOptions, Usage(), Answer); }
