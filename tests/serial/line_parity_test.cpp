// The parity letter and the data bits of the line settings as the device is
// asked for them. A pseudo-terminal keeps 8 data bits and no parity whatever
// it is told, so this program puts its own tcsetattr() in front of the C
// library's and records the parity and size bits of every request before
// passing it on.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <termios.h>

#include <algorithm>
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

std::vector<tcflag_t>& SizeRequests()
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
    SizeRequests().push_back(settings->c_cflag & CSIZE);
    return next(descriptor, when, settings);
}

namespace telk {
namespace {

// Opens the far end of a pseudo-terminal with these settings, the requests
// recorded afresh; the line is closed again afterwards.
void OpenRecorded(const std::string& settings)
{
    testing::EnsureApplication();
    testing::PseudoTerminal pty;
    ASSERT_TRUE(pty.Valid());
    SerialControl port;
    testing::SetUpConsolePort(port, QString::fromStdString(pty.SlavePath()));
    port.setSettings(QString::fromStdString(settings));
    ParityRequests().clear();
    SizeRequests().clear();
    try {
        port.setPortOpen(true);
    } catch (const NumberedError&) {
        // The pseudo-terminal refuses any parity but none and any size but
        // 8; the request is made.
    }
}

struct ParityCase {
    std::string letter;
    tcflag_t bits;  // termios(3): mark and space are odd and even with CMSPAR
};

void PrintTo(const ParityCase& row, std::ostream* out) { *out << row.letter; }

class ParityLetter : public ::testing::TestWithParam<ParityCase> {};

TEST_P(ParityLetter, AsksTheDeviceForThatParity)
{
    OpenRecorded("9600," + GetParam().letter + ",8,1");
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

struct DataBitsCase {
    const char* bits;
    tcflag_t size;  // CS5 to CS8, termios(3)
};

class DataBits : public ::testing::TestWithParam<DataBitsCase> {};

TEST_P(DataBits, AsksTheDeviceForThatSize)
{
    OpenRecorded(std::string("9600,N,") + GetParam().bits + ",1");
    ASSERT_FALSE(SizeRequests().empty());
    EXPECT_NE(std::find(SizeRequests().begin(), SizeRequests().end(), GetParam().size), SizeRequests().end());
    // Nothing but the raw line, the size asked for and the settings put
    // back on closing.
    for (const tcflag_t size : SizeRequests()) {
        EXPECT_TRUE(size == GetParam().size || size == 060u) << std::oct << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DataBits,
                         ::testing::Values(DataBitsCase{"5", 0}, DataBitsCase{"6", 020}, DataBitsCase{"7", 040},
                                           DataBitsCase{"8", 060}),
                         [](const auto& info) { return std::string("Bits") + info.param.bits; });

}  // namespace
}  // namespace telk
