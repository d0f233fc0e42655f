// telk-extcap's answers to Wireshark read as Wireshark's extcap format has
// them: one "extcap" sentence, one "interface" per serial line and the
// simulated node; settings as "arg" sentences numbered from 0, each followed
// by its "value" lines, one of them the default.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool_process.h"

namespace telk::testing {
namespace {

const std::string kExtcap = std::string(TELK_TOOLS_BIN) + "/telk-extcap";
const std::string kDump = std::string(TELK_TOOLS_BIN) + "/telk-dump";

// "arg {number=0}{call=--baud}" as its kind and its fields.
struct Sentence {
    std::string kind;
    std::map<std::string, std::string> fields;
};

std::vector<Sentence> Sentences(const std::string& text)
{
    std::vector<Sentence> sentences;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        Sentence sentence;
        sentence.kind = line.substr(0, line.find(' '));
        for (auto open = line.find('{'); open != std::string::npos; open = line.find('{', open + 1)) {
            const auto equals = line.find('=', open);
            const auto close = line.find('}', open);
            if (equals == std::string::npos || close == std::string::npos || equals > close) {
                ADD_FAILURE() << "no {key=value} in: " << line;
                break;
            }
            sentence.fields[line.substr(open + 1, equals - open - 1)] = line.substr(equals + 1, close - equals - 1);
        }
        sentences.push_back(sentence);
    }
    return sentences;
}

std::vector<std::string> ListedDevices()
{
    std::vector<std::string> devices;
    std::istringstream in(RunTool(kDump, {"--list-ports"}).out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("/dev/")) devices.push_back(line.substr(0, line.find(' ')));
    }
    return devices;
}

TEST(ExtcapInterfaces, OneSentenceOfTheProgramThenOneInterfacePerLineAndTheNode)
{
    const ToolResult result = RunTool(kExtcap, {"--extcap-interfaces"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<Sentence> sentences = Sentences(result.out);
    ASSERT_FALSE(sentences.empty());
    EXPECT_EQ(sentences[0].kind, "extcap");
    // The version Wireshark shows is the program's own.
    EXPECT_EQ("telk-extcap " + sentences[0].fields["version"] + "\n", RunTool(kExtcap, {"--version"}).out);
    std::vector<std::string> expected;
    for (const std::string& device : ListedDevices()) {
        expected.push_back("telk-" + device.substr(5) + " T.E.L.K line on " + device);
    }
    expected.push_back("telk-demo T.E.L.K simulated node (telk-node, scanning)");
    std::vector<std::string> listed;
    std::vector<std::string> controls;
    for (std::size_t index = 1; index < sentences.size(); ++index) {
        // The toolbar's controls follow the interfaces, a selector's values after it.
        if (sentences[index].kind == "control") {
            controls.push_back(sentences[index].fields["number"] + " " + sentences[index].fields["type"] + " " +
                               sentences[index].fields["display"]);
            continue;
        }
        if (sentences[index].kind == "value") {
            controls.push_back("  " + sentences[index].fields["control"] + "=" + sentences[index].fields["value"] +
                               (sentences[index].fields["default"] == "true" ? " default" : ""));
            continue;
        }
        EXPECT_TRUE(controls.empty()) << "an interface after the controls";
        EXPECT_EQ(sentences[index].kind, "interface");
        std::string display = sentences[index].fields["display"];
        // A device's description, where the system knows one, follows its path.
        display = display.substr(0, display.find(" ("));
        if (sentences[index].fields["value"] == "telk-demo") display = sentences[index].fields["display"];
        listed.push_back(sentences[index].fields["value"] + " " + display);
    }
    EXPECT_EQ(listed, expected) << result.out;
    // As the man page lists them.
    EXPECT_EQ(controls, (std::vector<std::string>{"0 boolean Scan", "1 string Node", "2 selector Row", "  2=0 default",
                                                  "  2=1", "  2=2", "  2=3", "3 button Read row"}))
        << result.out;
}

struct ConfigCase {
    const char* name;
    std::string interface;
    // The calls in their order and each one's default, from --help: the
    // device the interface names, then 9600 8N1, then the own address 1.
    std::vector<std::pair<std::string, std::string>> settings;
};

class ExtcapConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ExtcapConfigTest, NumbersItsSettingsFromZeroWithOneDefaultEach)
{
    const ToolResult result = RunTool(kExtcap, {"--extcap-interface", GetParam().interface, "--extcap-config"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::pair<std::string, std::string>> settings;
    int number = -1;
    bool selector = false;
    int defaults = 0;
    const auto end_arg = [&] {
        if (selector) {
            EXPECT_EQ(defaults, 1) << settings.back().first;
        }
    };
    for (Sentence& sentence : Sentences(result.out)) {
        if (sentence.kind == "arg") {
            end_arg();
            EXPECT_EQ(sentence.fields["number"], std::to_string(++number)) << sentence.fields["call"];
            // A string carries its default itself; a selector's is among its values.
            settings.emplace_back(sentence.fields["call"], sentence.fields["default"]);
            selector = sentence.fields["type"] == "selector";
            defaults = 0;
            continue;
        }
        ASSERT_EQ(sentence.kind, "value");
        ASSERT_GE(number, 0) << "a value before any arg";
        EXPECT_EQ(sentence.fields["arg"], std::to_string(number)) << sentence.fields["value"];
        if (sentence.fields["default"] == "true") {
            ++defaults;
            settings.back().second += sentence.fields["value"];
        }
    }
    end_arg();
    EXPECT_EQ(settings, GetParam().settings) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, ExtcapConfigTest,
    ::testing::Values(
        ConfigCase{"SerialLine",
                   "telk-ttyUSB0",
                   {{"--device", "/dev/ttyUSB0"},
                    {"--baud", "9600"},
                    {"--parity", "N"},
                    {"--data-bits", "8"},
                    {"--stop-bits", "1"},
                    {"--from", "1"}}},
        // The simulated node has no device to choose.
        ConfigCase{"SimulatedNode",
                   "telk-demo",
                   {{"--baud", "9600"}, {"--parity", "N"}, {"--data-bits", "8"}, {"--stop-bits", "1"}, {"--from", "1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telk::testing
