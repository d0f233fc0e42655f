// The tools' wall clock, or the tests' stepping counter.
#include "tool_clock.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace telk::tools {
namespace {

constexpr capture::WallMicros kTestClockStart = 1'000'000'000LL * 1'000'000LL;

std::optional<capture::WallMicros> TestClockStep()
{
    const char* text = std::getenv("TELK_TEST_CLOCK_STEP_US");
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const long long step = std::strtoll(text, &end, 10);
    if (*end != '\0' || step < 0) return std::nullopt;
    return step;
}

}  // namespace

capture::WallMicros ToolClockNow()
{
    static const std::optional<capture::WallMicros> step = TestClockStep();
    static capture::WallMicros readings = 0;
    if (step) return kTestClockStart + *step * readings++;
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace telk::tools
