// The console's side of the packet library: the loader that binds
// libtelk.so.1 from a trusted folder behind PacketLibrary, so that tests can
// replace the real library with a scripted one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "packet_library.h"
#include "telk_errors.h"

namespace telk {

// The soname: the link libtelk.so belongs to the development files only.
inline constexpr const char* kLibraryFileName = "libtelk.so.1";

// The folders the library is loaded from, in order, for a program in
// executable_directory: that folder itself (a build tree) and the installed
// library folder relative to it (<bindir>/../lib/<triplet> under any prefix).
std::vector<std::string> LibraryFolders(const std::string& executable_directory);

// Binds libtelk.so.1 lazily, at the first call, from the first of folders
// (absolute paths) that holds it. Throws NumberedError from that call when
// no folder holds it, it does not load, or an entry point is missing.
std::unique_ptr<PacketLibrary> MakeLoadedLibrary(std::vector<std::string> folders);
std::unique_ptr<PacketLibrary> MakeLoadedLibrary(const std::string& directory);

// Binds libtelk.so.1 as MakeLoadedLibrary would and lets it go again,
// calling nothing: throws the NumberedError that the first call would meet.
void CheckLibrary(const std::vector<std::string>& folders);

// The directory of the running executable, resolved through /proc.
std::string ExecutableDirectory();

// directory joined with relative and made lexically normal, so that the
// folders named in messages and maps carry no "..".
std::string JoinedFolder(const std::string& directory, const std::string& relative);

}  // namespace telk
