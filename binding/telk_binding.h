// The console's side of the packet library: the loader that binds
// libtelk.so from the executable's directory behind PacketLibrary, so that
// tests can replace the real library with a scripted one.
#pragma once

#include <memory>
#include <string>

#include "packet_library.h"
#include "telk_errors.h"

namespace telk {

inline constexpr const char* kLibraryFileName = "libtelk.so";

// Binds libtelk.so lazily, at the first call, from directory (an absolute
// path). Throws NumberedError from that call when the file or an entry point
// is missing.
std::unique_ptr<PacketLibrary> MakeLoadedLibrary(const std::string& directory);

// Binds libtelk.so from directory and lets it go again, calling nothing:
// throws the NumberedError that the first call would meet.
void CheckLibrary(const std::string& directory);

// The directory of the running executable, resolved through /proc.
std::string ExecutableDirectory();

}  // namespace telk
