// Runs tshark as the Wireshark tests do: with a scratch folder as its home,
// so that no personal preferences or plugins take part, and the dissector
// from the sources unless Wireshark's own folder holds the same file.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace telk::testing {

namespace fs = std::filesystem;

inline const fs::path kDissector = TELK_DISSECTOR;

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

struct TsharkRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A scratch folder that is also tshark's home, so that no personal
// preferences or plugins take part.
class Scratch {
public:
    Scratch()
    {
        path_ = fs::temp_directory_path() / ("telk-wireshark-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(path_);
    }
    ~Scratch() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Loads the dissector from the sources, unless Wireshark's own folder holds
// the same file already (a second copy of a protocol is refused).
inline std::string DissectorOption()
{
    static const std::string option = [] {
        FILE* pipe = ::popen("tshark -G folders 2>/dev/null", "r");
        std::string folders;
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) folders += buffer;
        if (pipe) ::pclose(pipe);
        const std::string key = "Global Lua Plugins:";
        const auto at = folders.find(key);
        if (at != std::string::npos) {
            std::string folder = folders.substr(at + key.size());
            folder = folder.substr(folder.find_first_not_of(" \t"));
            folder = folder.substr(0, folder.find('\n'));
            const fs::path installed = fs::path(folder) / "telk.lua";
            if (fs::exists(installed)) {
                if (ReadText(installed) == ReadText(kDissector)) return std::string();
                ADD_FAILURE() << installed << " differs from " << kDissector
                              << " and would be loaded first: reinstall or remove it";
            }
        }
        return "-X " + Quoted("lua_script:" + kDissector.string());
    }();
    return option;
}

inline TsharkRun Tshark(const Scratch& scratch, const std::string& arguments)
{
    const fs::path out = scratch.path() / "tshark.out";
    const fs::path err = scratch.path() / "tshark.err";
    const std::string command = "HOME=" + Quoted(scratch.path().string()) +
                                " XDG_CONFIG_HOME=" + Quoted(scratch.path().string()) + " tshark " + DissectorOption() +
                                " " + arguments + " >" + Quoted(out.string()) + " 2>" + Quoted(err.string());
    TsharkRun run;
    const int status = std::system(command.c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    EXPECT_EQ(run.err.find("Lua"), std::string::npos) << run.err;
    return run;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!line.empty() && line.back() == separator) parts.emplace_back();
    return parts;
}

}  // namespace telk::testing
