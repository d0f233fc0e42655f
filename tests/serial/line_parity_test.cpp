// The parity letter of the line settings as the device is asked for it. A
// pseudo-terminal keeps no parity whatever it is told, so this program puts
// its own tcsetattr() in front of the C library's and records the parity
// bits of every request before passing it on.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <termios.h>

#include <string>
#include <vector>

#include "console_port.h"
#include "event_wait.h"
#include "pseudo_terminal.h"
#include "serial_control.h"
#include "telk_errors.h"

namespace {

constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;

std::vector<tcflag_t>& ParityRequests()
{
    static std::vector<tcflag_t> requests;
    return requests;
}

}  // namespace

// Found before the C library's by the serial-port library too, since the
// executable comes first in the search order.
extern "C" int tcsetattr(int descriptor, int when, const termios* settings)
{
    using SetAttributes = int (*)(int, int, const termios*);
    static const auto next = reinterpret_cast<SetAttributes>(::dlsym(RTLD_NEXT, "tcsetattr"));
    ParityRequests().push_back(settings->c_cflag & kParityBits);
    return next(descriptor, when, settings);
}

namespace telk {
namespace {

struct ParityCase {
    std::string letter;
    tcflag_t bits;  // termios(3): mark and space are odd and even with CMSPAR
};

void PrintTo(const ParityCase& row, std::ostream* out) { *out << row.letter; }

class ParityLetter : public ::testing::TestWithParam<ParityCase> {};

TEST_P(ParityLetter, AsksTheDeviceForThatParity)
{
    testing::EnsureApplication();
    testing::PseudoTerminal pty;
    ASSERT_TRUE(pty.Valid());
    SerialControl port;
    testing::SetUpConsolePort(port, QString::fromStdString(pty.SlavePath()));
    port.setSettings(QString::fromStdString("9600," + GetParam().letter + ",8,1"));
    ParityRequests().clear();
    try {
        port.setPortOpen(true);
    } catch (const NumberedError&) {
        // The pseudo-terminal refuses any parity but none; the request is made.
    }
    // The device drops PARENB and keeps the rest, so later requests made
    // from what it read back carry PARODD or CMSPAR alone: only a request
    // with PARENB is the parity asked for.
    std::vector<tcflag_t> with_parity;
    for (const tcflag_t bits : ParityRequests()) {
        if ((bits & PARENB) != 0) with_parity.push_back(bits);
    }
    ASSERT_FALSE(ParityRequests().empty());
    if (GetParam().bits == 0) {
        EXPECT_TRUE(with_parity.empty());
    } else {
        ASSERT_FALSE(with_parity.empty());
        EXPECT_EQ(with_parity, std::vector<tcflag_t>(with_parity.size(), GetParam().bits));
    }
}

INSTANTIATE_TEST_SUITE_P(Letters, ParityLetter,
                         ::testing::Values(ParityCase{"N", 0}, ParityCase{"E", PARENB}, ParityCase{"O", PARENB | PARODD},
                                           ParityCase{"M", PARENB | PARODD | CMSPAR}, ParityCase{"S", PARENB | CMSPAR},
                                           ParityCase{"o", PARENB | PARODD}),
                         [](const auto& info) {
                             return info.param.letter == "o" ? std::string("LowerCaseO") : info.param.letter;
                         });

}  // namespace
}  // namespace telk
