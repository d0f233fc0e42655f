// The console's side of the packet library: the eight entry points behind
// one interface, so that tests can replace the real library with a scripted
// one, and the loader that binds libtelk.so from the executable's directory.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "telk_records.h"

namespace telk {

// A failure with a number and a description, as start-up reports it.
class NumberedError : public std::runtime_error {
public:
    NumberedError(int number, const std::string& description)
        : std::runtime_error(description), number_(number) {}
    int number() const { return number_; }

private:
    int number_;
};

inline constexpr int kErrorFileNotFound = 53;
inline constexpr int kErrorEntryPointNotFound = 60;
inline constexpr int kErrorDeviceUnavailable = 68;
inline constexpr int kErrorInvalidSetting = 380;
inline constexpr int kErrorOverflow = 6;
inline constexpr int kErrorInternal = 51;

inline constexpr const char* kLibraryFileName = "libtelk.so";

class PacketLibrary {
public:
    virtual ~PacketLibrary() = default;
    virtual std::int16_t DLLVersion() = 0;
    virtual std::int16_t SetMyAddress(std::int16_t address) = 0;
    virtual std::int16_t SendData(TxRequest& request) = 0;
    virtual std::int16_t GetTXPacket(TxFrame& frame) = 0;
    virtual std::int16_t RXByteIn(std::int16_t value) = 0;
    virtual std::int16_t GetRXData(PacketRecord& packet) = 0;
    virtual std::int16_t GetSPYData(PacketRecord& packet) = 0;
    virtual std::int16_t GetStatistics(LinkStatistics& statistics) = 0;
};

// Binds libtelk.so lazily, at the first call, from directory (an absolute
// path). Throws NumberedError from that call when the file or an entry point
// is missing.
std::unique_ptr<PacketLibrary> MakeLoadedLibrary(const std::string& directory);

// The directory of the running executable, resolved through /proc.
std::string ExecutableDirectory();

}  // namespace telk
