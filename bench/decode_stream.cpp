// A whole process's cost of the packet library on a long stream: loads the
// libtelk.so it is given (so that two builds run the same program on the
// same bytes), sends and decodes frames of 5 and of 512 data bytes through
// the entry points and prints the seconds each part took. Run it beside
// the build before a change:
//   decode_stream DIR/bin/libtelk.so.1 build/bin/libtelk.so.1
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "telk_records.h"

namespace {

// The entry points of one loaded copy of the library.
struct Library {
    int16_t (*set_my_address)(int16_t);
    int16_t (*send_data)(const TxRequest*);
    int16_t (*get_tx_packet)(TxFrame*);
    int16_t (*rx_byte_in)(int16_t);
    int16_t (*rx_bytes_in)(const uint8_t*, int16_t);
    int16_t (*get_spy_data_batch)(PacketRecord*, int16_t);
    int16_t (*get_rx_data_batch)(PacketRecord*, int16_t);
};

template <typename Function>
void Resolve(void* handle, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    if (function == nullptr) {
        std::fprintf(stderr, "decode_stream: %s: %s\n", name, ::dlerror());
        std::exit(1);
    }
}

Library Load(const char* path)
{
    // RTLD_LOCAL and a fresh name space: each copy keeps its own station.
    void* handle = ::dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "decode_stream: %s\n", ::dlerror());
        std::exit(1);
    }
    Library library{};
    Resolve(handle, "SetMyAddress", library.set_my_address);
    Resolve(handle, "SendData", library.send_data);
    Resolve(handle, "GetTXPacket", library.get_tx_packet);
    Resolve(handle, "RXByteIn", library.rx_byte_in);
    Resolve(handle, "RXBytesIn", library.rx_bytes_in);
    Resolve(handle, "GetSPYDataBatch", library.get_spy_data_batch);
    Resolve(handle, "GetRXDataBatch", library.get_rx_data_batch);
    return library;
}

constexpr int16_t kOwnAddress = 1;
constexpr int kBatch = 256;

void Drain(const Library& library)
{
    static PacketRecord records[kBatch];
    while (library.get_spy_data_batch(records, kBatch) != 0) {}
    while (library.get_rx_data_batch(records, kBatch) != 0) {}
}

TxRequest Request(int16_t count)
{
    TxRequest request{};
    request.DAD = kOwnAddress;
    request.NDB = count;
    request.EDM = 4;
    request.ACK = 1;
    request.CMD = 1;
    for (int index = 0; index < count; ++index) request.DB[index] = static_cast<uint8_t>(index * 13 + 1);
    return request;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Encodes frames frames of count data bytes; returns their line bytes.
std::vector<uint8_t> Send(const Library& library, int16_t count, int frames, double& seconds)
{
    const TxRequest request = Request(count);
    std::vector<uint8_t> line;
    TxFrame frame{};
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < frames; ++index) {
        library.send_data(&request);
        library.get_tx_packet(&frame);
        if (line.size() < (1U << 20)) line.insert(line.end(), frame.Data, frame.Data + frame.Length);
        if (index % 64 == 63) Drain(library);
    }
    Drain(library);
    seconds = Seconds(start);
    return line;
}

// Feeds line passes times, one byte a call or in chunks.
long Receive(const Library& library, const std::vector<uint8_t>& line, int passes, bool by_byte, double& seconds)
{
    long completed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass) {
        if (by_byte) {
            int in_queue = 0;
            for (const uint8_t byte : line) {
                in_queue += library.rx_byte_in(byte);
                if (in_queue == kBatch) {
                    completed += in_queue;
                    in_queue = 0;
                    Drain(library);
                }
            }
            completed += in_queue;
            Drain(library);
            continue;
        }
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t left = line.size() - at;
            at += static_cast<std::size_t>(
                library.rx_bytes_in(line.data() + at, static_cast<int16_t>(left < 4096 ? left : 4096)));
            Drain(library);
        }
    }
    seconds = Seconds(start);
    return completed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_stream LIBTELK.so [LIBTELK.so ...]\n");
        return 2;
    }
    std::printf("%-48s %10s %10s %10s %10s %10s %10s\n", "library", "send 5", "send 512", "bytes 5", "bytes 512",
                "chunks 5", "chunks 512");
    for (int index = 1; index < argc; ++index) {
        const Library library = Load(argv[index]);
        library.set_my_address(kOwnAddress);
        double send_short = 0, send_long = 0, bytes_short = 0, bytes_long = 0, chunks_short = 0, chunks_long = 0;
        // About 20 MB of line each way: 35 minutes of a line at 9600 bit/s.
        const std::vector<uint8_t> short_line = Send(library, 5, 1'000'000, send_short);
        const std::vector<uint8_t> long_line = Send(library, 512, 40'000, send_long);
        Receive(library, short_line, 20, true, bytes_short);
        Receive(library, long_line, 20, true, bytes_long);
        Receive(library, short_line, 20, false, chunks_short);
        Receive(library, long_line, 20, false, chunks_long);
        std::printf("%-48s %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f\n", argv[index], send_short, send_long,
                    bytes_short, bytes_long, chunks_short, chunks_long);
    }
    return 0;
}
