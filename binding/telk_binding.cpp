// Binds the packet library at the first call from the executable's own
// folder or the installed library folder beside it. Only an absolute path is
// ever handed to the loader, so neither the current directory nor a library
// search path can supply a planted copy.
#include "telk_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <filesystem>
#include <string>

namespace telk {
namespace {

using VersionFn = std::int16_t (*)();
using AddressFn = std::int16_t (*)(std::int16_t);
using RequestFn = std::int16_t (*)(const TxRequest*);
using FrameFn = std::int16_t (*)(TxFrame*);
using ByteFn = std::int16_t (*)(std::int16_t);
using BytesFn = std::int16_t (*)(const std::uint8_t*, std::int16_t);
using PacketFn = std::int16_t (*)(PacketRecord*);
using StatisticsFn = std::int16_t (*)(LinkStatistics*);

class LoadedLibrary final : public PacketLibrary {
public:
    explicit LoadedLibrary(std::vector<std::string> folders) : folders_(std::move(folders)) {}
    ~LoadedLibrary() override
    {
        if (handle_ != nullptr) dlclose(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    void Bind() { Bound(); }

    std::int16_t DLLVersion() override { return Bound().version(); }
    std::int16_t SetMyAddress(std::int16_t address) override { return Bound().set_address(address); }
    std::int16_t SendData(TxRequest& request) override { return Bound().send(&request); }
    std::int16_t GetTXPacket(TxFrame& frame) override { return Bound().get_tx(&frame); }
    std::int16_t RXByteIn(std::int16_t value) override { return Bound().byte_in(value); }
    std::int16_t RXBytesIn(const std::uint8_t* bytes, std::int16_t count) override
    {
        const EntryPoints& entry = Bound();
        return entry.bytes_in != nullptr ? entry.bytes_in(bytes, count) : 0;
    }
    std::int16_t GetRXData(PacketRecord& packet) override { return Bound().get_rx(&packet); }
    std::int16_t GetSPYData(PacketRecord& packet) override { return Bound().get_spy(&packet); }
    std::int16_t GetStatistics(LinkStatistics& statistics) override { return Bound().statistics(&statistics); }

private:
    struct EntryPoints {
        VersionFn version = nullptr;
        AddressFn set_address = nullptr;
        RequestFn send = nullptr;
        FrameFn get_tx = nullptr;
        ByteFn byte_in = nullptr;
        // Not among the console's eight: a library without it is fed byte by byte.
        BytesFn bytes_in = nullptr;
        PacketFn get_rx = nullptr;
        PacketFn get_spy = nullptr;
        StatisticsFn statistics = nullptr;
    };

    const EntryPoints& Bound()
    {
        if (handle_ == nullptr) Load();
        return entry_;
    }

    template <typename Fn>
    Fn Resolve(void* handle, const char* name, const std::string& path)
    {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr) {
            dlclose(handle);
            throw NumberedError(kErrorEntryPointNotFound,
                                std::string("Entry point not found: ") + name + " in " + path);
        }
        return reinterpret_cast<Fn>(symbol);
    }

    // The library in the first absolute folder that holds it; a relative
    // folder is never looked in.
    std::string FoundPath() const
    {
        std::string looked_in;
        for (const std::string& folder : folders_) {
            if (folder.empty() || folder.front() != '/') continue;
            const std::string path = folder + "/" + kLibraryFileName;
            if (access(path.c_str(), F_OK) == 0) return path;
            looked_in += (looked_in.empty() ? "" : " or ") + path;
        }
        throw NumberedError(kErrorFileNotFound,
                            "File not found: " + (looked_in.empty() ? std::string(kLibraryFileName) : looked_in));
    }

    void Load()
    {
        const std::string path = FoundPath();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            throw NumberedError(kErrorFileNotFound,
                                "Cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason"));
        }
        EntryPoints entry;
        entry.version = Resolve<VersionFn>(handle, "DLLVersion", path);
        entry.set_address = Resolve<AddressFn>(handle, "SetMyAddress", path);
        entry.send = Resolve<RequestFn>(handle, "SendData", path);
        entry.get_tx = Resolve<FrameFn>(handle, "GetTXPacket", path);
        entry.byte_in = Resolve<ByteFn>(handle, "RXByteIn", path);
        entry.bytes_in = reinterpret_cast<BytesFn>(dlsym(handle, "RXBytesIn"));
        entry.get_rx = Resolve<PacketFn>(handle, "GetRXData", path);
        entry.get_spy = Resolve<PacketFn>(handle, "GetSPYData", path);
        entry.statistics = Resolve<StatisticsFn>(handle, "GetStatistics", path);
        entry_ = entry;
        handle_ = handle;
    }

    std::vector<std::string> folders_;
    void* handle_ = nullptr;
    EntryPoints entry_;
};

}  // namespace

std::string JoinedFolder(const std::string& directory, const std::string& relative)
{
    std::string joined = (std::filesystem::path(directory) / relative).lexically_normal().string();
    if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    return joined;
}

std::vector<std::string> LibraryFolders(const std::string& executable_directory)
{
    std::vector<std::string> folders{executable_directory};
    const std::string installed = JoinedFolder(executable_directory, TELK_BIN_TO_LIBDIR);
    if (installed != executable_directory) folders.push_back(installed);
    return folders;
}

std::unique_ptr<PacketLibrary> MakeLoadedLibrary(std::vector<std::string> folders)
{
    return std::make_unique<LoadedLibrary>(std::move(folders));
}

std::unique_ptr<PacketLibrary> MakeLoadedLibrary(const std::string& directory)
{
    return MakeLoadedLibrary(std::vector<std::string>{directory});
}

void CheckLibrary(const std::vector<std::string>& folders)
{
    LoadedLibrary probe(folders);
    probe.Bind();
}

std::string ExecutableDirectory()
{
    std::array<char, PATH_MAX> buffer{};
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    std::string path(buffer.data(), static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace telk
