// The command line of the line tools: the filters on source, destination
// and command with their lists and ranges, the line options as the console
// has them, and the start every tool shares.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_line.h"
#include "dump_format.h"
#include "line_choice.h"

namespace telk::tools {

// Exit statuses shared by the tools.
inline constexpr int kExitDone = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimeUp = 3;
inline constexpr int kExitLine = 4;

using command_line::ReadNumber;

using command_line::ValueSet;

// Frames pass when every filter given holds; without filters every frame
// passes. Rejected chunks have no fields: they pass unless hidden.
struct PacketFilter {
    std::optional<ValueSet> sad;
    std::optional<ValueSet> dad;
    std::optional<ValueSet> cmd;
    std::optional<ValueSet> command;  // DB(1): a frame without data fails it
    bool rejected = true;             // --no-rejected clears it
    // first_data is DB(1), nothing for a frame without data bytes.
    bool Matches(unsigned source, unsigned destination, unsigned cmd, std::optional<unsigned> first_data) const;
    bool Matches(const PacketRecord& packet) const;
    // A chunk as the library saw it: a frame by its fields, else by --no-rejected.
    bool Passes(const capture::LineEvent& event) const;
};

// The line the console's options choose, and what only the tools set.
struct LineOptions : command_line::LineChoice {
    // Set by programs that only listen: "9600,N,8,1" style; empty: the station's.
    std::string settings;
    // Set by programs that only listen: the demo's node then sends on its
    // own (ListeningNodeArguments).
    bool demo_listens = false;
};

// What the command line told a tool before it runs.
struct ToolCommandLine {
    std::string error;
    command_line::Common common;
    bool list_ports = false;
};

// --sad LIST, --dad LIST, --cmd LIST, --command LIST, --no-rejected.
std::vector<command_line::Option> FilterOptions();
bool ApplyFilterOption(const command_line::Item& item, PacketFilter& filter, command_line::Reader& reader);

// A line tool's shared options: --help, --version, the line's and, with a
// filter, the filters'. Apply takes an item that is one of them; End checks
// them together and tells told.
void AddToolOptions(command_line::Reader& reader, ToolCommandLine& told, LineOptions& line, PacketFilter* filter);
bool ApplyToolOption(const command_line::Item& item, LineOptions& line, PacketFilter* filter,
                     command_line::Reader& reader);
void EndToolOptions(command_line::Reader& reader, ToolCommandLine& told, const LineOptions& line);

// The --help lines of the line and filter options.
std::string LineOptionsHelp();
std::string FilterOptionsHelp();

std::vector<std::string> ToolArguments(int argc, char** argv);

// The start every tool shares: a refused command line, --help, --version
// and --list-ports end the program here; else run is called with the
// application in place and its status returned.
int RunTool(const char* program, int argc, char** argv, const ToolCommandLine& command_line, const std::string& usage,
            const std::function<int()>& run);

// The same from the tool's own reading of its arguments and its run.
template <typename Options>
int RunTool(const char* program, int argc, char** argv, Options (*parse)(std::vector<std::string>, ToolCommandLine&),
            const std::string& usage, int (*run)(const Options&))
{
    ToolCommandLine told;
    const Options options = parse(ToolArguments(argc, argv), told);
    return RunTool(program, argc, argv, told, usage, [&] { return run(options); });
}

}  // namespace telk::tools
