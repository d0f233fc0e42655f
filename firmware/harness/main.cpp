// telk-avr: runs the node firmware on a simulated ATmega328P and connects its
// UART to a pseudo-terminal, at the board's speed or unpaced. Reports a crash
// with the program counter, and on request the deepest stack and the time
// from a request's last byte to the answer's first, in simulated cycles.
extern "C" {
#include <avr_eeprom.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_interrupts.h>
#include <sim_io.h>
#include <sim_irq.h>
}

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "harness_options.h"
#include "terminal.h"
#include "termination_signals.h"

namespace telk::avr {
namespace {

constexpr const char* kDefaultMcu = "atmega328p";
constexpr std::uint32_t kDefaultFrequency = 16'000'000;
// The line's byte time until the firmware has set up its UART: 9600 bit/s,
// ten bits a byte (start, 8 data, stop).
constexpr std::uint32_t kLineBitsPerSecond = 9600;
constexpr std::uint32_t kBitsPerByte = 10;
// The USART receive-complete vector of the ATmega328P.
constexpr std::uint8_t kReceiveVector = 18;
// Unused RAM is filled with this before the run; the first byte above the
// data that no longer holds it is the deepest the stack reached.
constexpr std::uint8_t kStackPaint = 0xC5;
// Instructions between the two halves of a stack pointer write.
constexpr int kStackPointerWriteSteps = 2;
// The simulation runs in slices this long between looks at the line.
constexpr std::uint32_t kSlicesPerSecond = 1000;
constexpr int kReattachCheckMs = 50;
constexpr std::size_t kMaxUnwrittenBytes = 64 * 1024;

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string ExecutableDirectory()
{
    std::vector<char> path(4096);
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return ".";
    std::string text(path.data(), static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

// Beside this program in a build tree; installed, in the firmware folder
// relative to it, so that any install prefix works.
std::string DefaultFirmware()
{
    const std::string directory = ExecutableDirectory();
    const std::string beside = directory + "/telk-firmware.elf";
    if (::access(beside.c_str(), F_OK) == 0) return beside;
    return (std::filesystem::path(directory) / TELK_BIN_TO_FIRMWARE_DIR / "telk-firmware.elf").lexically_normal();
}

int log_level = LOG_ERROR;

// The library's messages go to standard error: standard output carries the
// terminal's path alone.
void LogToStandardError(avr_t* avr, const int level, const char* format, va_list arguments)
{
    const int wanted = avr != nullptr ? avr->log : log_level;
    if (level <= wanted) std::vfprintf(stderr, format, arguments);
}

struct Crash {
    std::string reason;
    std::uint32_t pc;
};

class Simulation {
public:
    Simulation(const HarnessOptions& options, const std::string& firmware_path) : options_(options)
    {
        log_level = options.verbose ? LOG_WARNING : LOG_ERROR;
        avr_global_logger_set(LogToStandardError);
        elf_firmware_t firmware{};
        if (elf_read_firmware(firmware_path.c_str(), &firmware) != 0) {
            throw std::runtime_error("cannot read the firmware " + firmware_path);
        }
        if (firmware.mmcu[0] == '\0') std::strcpy(firmware.mmcu, kDefaultMcu);
        if (firmware.frequency == 0) firmware.frequency = kDefaultFrequency;
        avr_ = avr_make_mcu_by_name(firmware.mmcu);
        if (avr_ == nullptr) throw std::runtime_error(std::string("unknown microcontroller ") + firmware.mmcu);
        avr_init(avr_);
        avr_->log = static_cast<std::uint8_t>(log_level);
        avr_load_firmware(avr_, &firmware);
        // The core holds its own copies of these now.
        std::free(firmware.flash);
        std::free(firmware.eeprom);
        std::free(firmware.fuse);
        std::free(firmware.lockbits);
        // The harness paces the run itself; the library's own sleeping would
        // pace only the firmware's idle time.
        avr_->sleep = [](avr_t*, avr_cycle_count_t) {};

        frequency_ = avr_->frequency;
        program_end_ = firmware.flashbase + firmware.flashsize;
        data_end_ = static_cast<std::uint32_t>(avr_->ioend) + 1 + firmware.datasize + firmware.bsssize;
        byte_cycles_ = static_cast<avr_cycle_count_t>(frequency_) * kBitsPerByte / kLineBitsPerSecond;
        uart_ = FindUart(avr_, '0');
        if (uart_ == nullptr) throw std::runtime_error(std::string("no USART0 on ") + firmware.mmcu);
        for (std::uint32_t address = data_end_; address <= avr_->ramend; ++address) {
            avr_->data[address] = kStackPaint;
        }

        // No line printing and no polling naps: the bytes go to the terminal.
        std::uint32_t flags = 0;
        avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
        flags &= ~static_cast<std::uint32_t>(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
        avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
        uart_input_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
        avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT), ByteOut, this);
        avr_irq_register_notify(avr_get_interrupt_irq(avr_, kReceiveVector) + AVR_INT_IRQ_PENDING, ByteLanded, this);
        avr_cycle_timer_register(avr_, byte_cycles_, FeedLine, this);
    }
    ~Simulation() { avr_terminate(avr_); }
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Runs until the simulated clock reaches cycle; a crash stops it early.
    std::optional<Crash> RunUntil(avr_cycle_count_t cycle)
    {
        while (avr_->cycle < cycle) {
            const int state = avr_run(avr_);
            if (state == cpu_Crashed || state == cpu_Done) {
                return Crash{"the simulator stopped the core", avr_->pc};
            }
            if (avr_->pc >= program_end_) {
                return Crash{"jump to an unprogrammed address", avr_->pc};
            }
            const std::uint32_t sp = avr_->data[R_SPL] | (avr_->data[R_SPH] << 8);
            // The stack pointer names the next free byte: below the last
            // byte of data, a push has already overwritten it. A frame set-up
            // writes the high byte first and the low byte two instructions
            // later, so a pointer below for only that long is no overflow.
            stack_below_data_ = sp + 1 < data_end_ ? stack_below_data_ + 1 : 0;
            if (stack_below_data_ > kStackPointerWriteSteps) {
                return Crash{"stack overflow into data (SP " + Hex(sp) + ")", avr_->pc};
            }
        }
        return std::nullopt;
    }

    // A missing file leaves the EEPROM erased, as on a new chip.
    void LoadEeprom(const std::string& path)
    {
        std::vector<std::uint8_t> image(EepromBytes(), 0xFF);
        std::ifstream file(path, std::ios::binary);
        if (!file) return;
        file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
        avr_eeprom_desc_t description{image.data(), 0, static_cast<std::uint32_t>(image.size())};
        avr_ioctl(avr_, AVR_IOCTL_EEPROM_SET, &description);
    }

    void SaveEeprom(const std::string& path) const
    {
        std::vector<std::uint8_t> image(EepromBytes());
        avr_eeprom_desc_t description{image.data(), 0, static_cast<std::uint32_t>(image.size())};
        avr_ioctl(avr_, AVR_IOCTL_EEPROM_GET, &description);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!file) throw std::runtime_error("cannot save the EEPROM to " + path);
    }

    avr_cycle_count_t Cycle() const { return avr_->cycle; }
    std::uint32_t Frequency() const { return frequency_; }

    void Receive(const std::uint8_t* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const bool ends_frame = bytes[i] == 0 && in_frame_;
            in_frame_ = bytes[i] != 0;
            waiting_.push_back({bytes[i], ends_frame});
        }
    }

    std::vector<std::uint8_t> TakeOutput() { return std::exchange(output_, {}); }

    void Report(std::ostream& out, double wall_seconds) const
    {
        std::uint32_t deepest = data_end_;
        while (deepest <= avr_->ramend && avr_->data[deepest] == kStackPaint) ++deepest;
        out << "telk-avr: data and bss: " << (data_end_ - avr_->ioend - 1)
            << " bytes; deepest stack: " << (avr_->ramend + 1 - deepest) << " bytes (down to " << Hex(deepest)
            << "); free between: " << (deepest - data_end_) << " bytes\n";
        if (latencies_ == 0) {
            out << "telk-avr: answer latency: no answered request\n";
        } else {
            out << "telk-avr: answer latency (last request byte to first answer byte) over " << latencies_
                << " requests: min " << latency_min_ << ", max " << latency_max_ << " cycles ("
                << static_cast<double>(latency_max_) * 1e6 / frequency_ << " us at most)\n";
        }
        const double simulated = static_cast<double>(avr_->cycle) / frequency_;
        out << "telk-avr: simulated " << simulated << " s in " << wall_seconds << " s of wall time ("
            << (wall_seconds > 0 ? 100.0 * simulated / wall_seconds : 0.0) << " % of real time)\n";
    }

private:
    std::size_t EepromBytes() const { return static_cast<std::size_t>(avr_->e2end) + 1; }

    static avr_uart_t* FindUart(avr_t* avr, char name)
    {
        for (avr_io_t* module = avr->io_port; module != nullptr; module = module->next) {
            // The module is the first member of the UART's state.
            if (module->irq_ioctl_get == static_cast<std::uint32_t>(AVR_IOCTL_UART_GETIRQ(name))) return reinterpret_cast<avr_uart_t*>(module);
        }
        return nullptr;
    }

    // The simulator times each byte as start, data, a parity bit and stop
    // bits whether parity is on or not: 11 bits for 8N1, so the firmware
    // would send and take bytes a tenth slower than a board. The byte time
    // here counts the parity bit only when the firmware enabled it, and the
    // line's input follows the same time. Called before each byte enters or
    // leaves the UART, so a set-up in any register order is seen before it
    // matters.
    void MatchByteTime()
    {
        const std::uint32_t divisor = avr_regbit_get(avr_, uart_->ubrrl) | (avr_regbit_get(avr_, uart_->ubrrh) << 8);
        const std::uint32_t cycles_per_bit = (divisor + 1) * (avr_regbit_get(avr_, uart_->u2x) ? 8 : 16);
        static constexpr int kDataBits[] = {5, 6, 7, 8, 8, 8, 8, 9};
        const int data_bits = kDataBits[avr_regbit_get(avr_, uart_->ucsz) | (avr_regbit_get(avr_, uart_->ucsz2) << 2)];
        const int stop_bits = 1 + avr_regbit_get(avr_, uart_->usbs);
        // UPMn1:0 sit just above USBSn in UCSRnC; any value but 0 adds a parity bit.
        const int parity_bits = (avr_->data[uart_->r_ucsrc] >> (uart_->usbs.bit + 1)) & 3 ? 1 : 0;
        const std::uint32_t bits = 1 + data_bits + parity_bits + stop_bits;
        // The receiver is enabled last; until then the nominal line time stands.
        if (!avr_regbit_get(avr_, uart_->rxen)) return;
        byte_cycles_ = static_cast<avr_cycle_count_t>(cycles_per_bit) * bits;
        uart_->cycles_per_byte = byte_cycles_;
    }

    struct LineByte {
        std::uint8_t value;
        bool ends_frame;
    };

    // One byte a byte time onto the receiver, as the line would.
    static avr_cycle_count_t FeedLine(avr_t*, avr_cycle_count_t when, void* param)
    {
        auto* self = static_cast<Simulation*>(param);
        self->MatchByteTime();
        if (!self->waiting_.empty()) {
            const LineByte byte = self->waiting_.front();
            self->waiting_.pop_front();
            self->in_receiver_.push_back(byte.ends_frame);
            avr_raise_irq(self->uart_input_, byte.value);
        }
        return when + self->byte_cycles_;
    }

    // The receiver holds a whole byte: for the last byte of a frame, the
    // answer's latency starts counting.
    static void ByteLanded(avr_irq_t*, std::uint32_t value, void* param)
    {
        auto* self = static_cast<Simulation*>(param);
        if (value == 0 || self->in_receiver_.empty()) return;
        if (self->in_receiver_.front()) self->request_end_ = self->avr_->cycle;
        self->in_receiver_.pop_front();
    }

    static void ByteOut(avr_irq_t*, std::uint32_t value, void* param)
    {
        auto* self = static_cast<Simulation*>(param);
        self->MatchByteTime();
        auto byte = static_cast<std::uint8_t>(value);
        if (self->request_end_) {
            const avr_cycle_count_t latency = self->avr_->cycle - *self->request_end_;
            self->latency_min_ = std::min(self->latency_min_, latency);
            self->latency_max_ = std::max(self->latency_max_, latency);
            ++self->latencies_;
            self->request_end_.reset();
        }
        if (byte != 0 && self->options_.corrupt_every != 0 && ++self->sent_ % self->options_.corrupt_every == 0) {
            // Never the delimiter, so the frame keeps its shape.
            byte = byte == 0xFF ? 0xFE : static_cast<std::uint8_t>(byte + 1);
        }
        self->output_.push_back(byte);
    }

    const HarnessOptions& options_;
    avr_t* avr_ = nullptr;
    avr_uart_t* uart_ = nullptr;
    avr_irq_t* uart_input_ = nullptr;
    std::uint32_t frequency_ = 0;
    std::uint32_t program_end_ = 0;
    std::uint32_t data_end_ = 0;
    avr_cycle_count_t byte_cycles_ = 0;
    int stack_below_data_ = 0;

    std::deque<LineByte> waiting_;
    std::deque<bool> in_receiver_;
    bool in_frame_ = false;
    std::vector<std::uint8_t> output_;
    std::uint64_t sent_ = 0;

    std::optional<avr_cycle_count_t> request_end_;
    avr_cycle_count_t latency_min_ = std::numeric_limits<avr_cycle_count_t>::max();
    avr_cycle_count_t latency_max_ = 0;
    std::uint64_t latencies_ = 0;
};

class HarnessLoop {
public:
    HarnessLoop(const HarnessOptions& options, Simulation& simulation, const pty::Terminal& terminal)
        : options_(options), simulation_(simulation), terminal_(terminal)
    {
    }

    int Run(int signal_descriptor)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        const avr_cycle_count_t slice = simulation_.Frequency() / kSlicesPerSecond;
        int status = 0;
        for (;;) {
            if (const auto crash = simulation_.RunUntil(simulation_.Cycle() + slice)) {
                std::cerr << "telk-avr: firmware crashed: " << crash->reason << " at PC " << Hex(crash->pc)
                          << " (cycle " << simulation_.Cycle() << ")\n";
                status = 3;
                break;
            }
            Collect(simulation_.TakeOutput());
            WriteWaiting();

            int timeout = 0;
            if (!options_.fast) {
                const auto simulated =
                    std::chrono::duration<double>(static_cast<double>(simulation_.Cycle()) / simulation_.Frequency());
                const auto ahead = simulated - (Clock::now() - start);
                timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ahead).count());
                timeout = std::max(timeout, 0);
            }
            if (detached_) timeout = std::max(timeout, 0);
            pollfd watched[2] = {{signal_descriptor, POLLIN, 0}, {terminal_.Descriptor(), POLLIN, 0}};
            const nfds_t count = detached_ ? 1 : 2;
            if (::poll(watched, count, timeout) < 0 && errno != EINTR) {
                std::cerr << "telk-avr: poll failed: " << std::strerror(errno) << '\n';
                status = 1;
                break;
            }
            if (watched[0].revents != 0) {
                Log("signal received, ending");
                break;
            }
            if (detached_) {
                CheckReattached(Clock::now());
            } else if ((watched[1].revents & POLLIN) != 0) {
                ReadWaiting();
            } else if ((watched[1].revents & (POLLHUP | POLLERR)) != 0) {
                Detach();
            }
        }
        if (options_.report) {
            simulation_.Report(std::cerr, std::chrono::duration<double>(Clock::now() - start).count());
        }
        return status;
    }

private:
    void Log(const std::string& text) const
    {
        if (options_.verbose) std::cerr << "telk-avr: " << text << '\n';
    }

    void Collect(const std::vector<std::uint8_t>& bytes)
    {
        if (detached_) return;
        if (unwritten_.size() + bytes.size() > kMaxUnwrittenBytes) unwritten_.clear();
        unwritten_.insert(unwritten_.end(), bytes.begin(), bytes.end());
    }

    void WriteWaiting()
    {
        if (!pty::WriteWaitingBytes(terminal_.Descriptor(), unwritten_)) Detach();
    }

    void ReadWaiting()
    {
        const bool open = pty::ReadWaitingBytes(terminal_.Descriptor(), [&](std::span<const std::uint8_t> bytes) {
            simulation_.Receive(bytes.data(), bytes.size());
        });
        if (!open) Detach();
    }

    // With no console on the slave side, the master hangs up; what the
    // firmware sends meanwhile is lost, as on an unplugged line.
    void Detach()
    {
        if (!detached_) Log("the console closed " + terminal_.Path());
        detached_ = true;
        unwritten_.clear();
    }

    void CheckReattached(std::chrono::steady_clock::time_point now)
    {
        if (now - last_check_ < std::chrono::milliseconds(kReattachCheckMs)) return;
        last_check_ = now;
        pollfd probe{terminal_.Descriptor(), POLLIN, 0};
        if (::poll(&probe, 1, 0) >= 0 && (probe.revents & POLLHUP) == 0) {
            detached_ = false;
            Log("the console opened " + terminal_.Path());
        }
    }

    const HarnessOptions& options_;
    Simulation& simulation_;
    const pty::Terminal& terminal_;
    std::vector<std::uint8_t> unwritten_;
    bool detached_ = true;
    std::chrono::steady_clock::time_point last_check_{};
};

int RunHarness(const HarnessOptions& options)
{
    const std::string firmware =
        options.firmware.empty() ? DefaultFirmware() : options.firmware;
    Simulation simulation(options, firmware);
    if (options.eeprom) simulation.LoadEeprom(*options.eeprom);
    const pty::TerminationSignals termination;
    pty::Terminal terminal = pty::Terminal::CreatePseudoTerminal();
    std::unique_ptr<pty::SymbolicLink> link;
    if (options.link_path) link = std::make_unique<pty::SymbolicLink>(terminal.Path(), *options.link_path);
    std::cout << terminal.Path() << std::endl;
    HarnessLoop loop(options, simulation, terminal);
    const int status = loop.Run(termination.Descriptor());
    if (options.eeprom && status == 0) simulation.SaveEeprom(*options.eeprom);
    return status;
}

}  // namespace
}  // namespace telk::avr

int main(int argc, char** argv)
{
    return telk::command_line::RunParsed("telk-avr", argc, argv, telk::avr::ParseHarnessLine, telk::avr::HarnessUsage(),
                                         TELK_AVR_VERSION, telk::avr::RunHarness);
}
