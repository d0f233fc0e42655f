// The words for each kind of refused line, as the console and the line tools
// say them: written out here, sentence by sentence.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "line_texts.h"

namespace telk {
namespace {

// Checks the sentences LineRefusalText builds by comparing them whole with texts written out in a
// table. A table row joins a hand-made LineRefusal to its sentence, and GoogleTest runs the one
// test body once per row. The lock rows draw on the four LockHolder constants, so changing a
// constant changes the text expected in the rows that use it. A row's name becomes part of its
// test's name and is what a failure prints.
struct RefusalRow {
    const char* name;
    LineRefusal refusal;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in RefusalRow's namespace;
// without it a failure would dump the row's raw bytes.
void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

using Kind = LineRefusal::Kind;

// The values are the lock file, the process number, the program, the file's owner and a flag that
// is true here for root alone.
const LockHolder kHeld{"/var/lock/LCK..ttyUSB0", 4242, "minicom", "ann", false};
// Differs from kHeld in the empty program name, which the sentence has to turn into "(unknown
// program)".
const LockHolder kHeldUnnamed{"/var/lock/LCK..ttyUSB0", 4242, "", "ann", false};
// Serves two rows: as a lock left behind, process 77 and ann appear in the sentence; as an
// unreadable lock, neither does.
const LockHolder kLeftByAnn{"/var/lock/LCK..ttyUSB0", 77, "", "ann", false};
// With root as the owner the sentence says "only an administrator", where ann's says "only ann or
// an administrator".
const LockHolder kLeftByRoot{"/var/lock/LCK..ttyUSB0", 77, "", "root", true};

class RefusalWords : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(RefusalWords, EveryProgramSaysIt)
{
    // Compares the whole string, so a change of punctuation or case fails as well.
    EXPECT_EQ(LineRefusalText(GetParam().refusal), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusalWords,
    ::testing::Values(
        RefusalRow{"Missing", {Kind::kCannotOpen, "/dev/ttyUSB0", "No such file or directory", {}},
                   "Cannot open /dev/ttyUSB0: No such file or directory"},
        RefusalRow{"NotSerial", {Kind::kNotSerialDevice, "/dev/null", "", {}},
                   "Cannot use /dev/null: it is not a serial device"},
        RefusalRow{"Multiplexer", {Kind::kMultiplexer, "/dev/ptmx", "", {}},
                   "Cannot use /dev/ptmx: it is the pseudo-terminal multiplexer, not a line; use the far end of a "
                   "pseudo-terminal (/dev/pts/N)"},
        RefusalRow{"NoTerminal", {Kind::kNotSerialLine, "/dev/x", "", {}}, "Cannot use /dev/x: it is not a serial line"},
        RefusalRow{"NearEnd", {Kind::kPseudoTerminalNearEnd, "/dev/x", "", {}},
                   "Cannot use /dev/x: it is the near end of a pseudo-terminal, not a line"},
        RefusalRow{"Permission", {Kind::kNoPermission, "/dev/ttyS0", "Permission denied", {}},
                   "Cannot open /dev/ttyS0: permission denied. Add your user to the dialout group (sudo usermod -aG "
                   "dialout $USER) and log in again."},
        RefusalRow{"LockHeld", {Kind::kLockHeld, "/dev/ttyUSB0", "", kHeld},
                   "Cannot open /dev/ttyUSB0: it is in use by process 4242 (minicom), which holds its lock file "
                   "/var/lock/LCK..ttyUSB0; close that program first"},
        RefusalRow{"LockHeldByUnknown", {Kind::kLockHeld, "/dev/ttyUSB0", "", kHeldUnnamed},
                   "Cannot open /dev/ttyUSB0: it is in use by process 4242 (unknown program), which holds its lock "
                   "file /var/lock/LCK..ttyUSB0; close that program first"},
        RefusalRow{"LockLeftByUser", {Kind::kLockLeft, "/dev/ttyUSB0", "", kLeftByAnn},
                   "Cannot open /dev/ttyUSB0: its lock file /var/lock/LCK..ttyUSB0 was left by process 77, which is "
                   "gone; the file belongs to ann, so only ann or an administrator can remove it (sudo rm "
                   "/var/lock/LCK..ttyUSB0)"},
        RefusalRow{"LockLeftByRoot", {Kind::kLockLeft, "/dev/ttyUSB0", "", kLeftByRoot},
                   "Cannot open /dev/ttyUSB0: its lock file /var/lock/LCK..ttyUSB0 was left by process 77, which is "
                   "gone; the file belongs to root, so only an administrator can remove it (sudo rm "
                   "/var/lock/LCK..ttyUSB0)"},
        RefusalRow{"LockUnreadable", {Kind::kLockUnreadable, "/dev/ttyUSB0", "", kLeftByAnn},
                   "Cannot open /dev/ttyUSB0: its lock file /var/lock/LCK..ttyUSB0 names no process; remove it if no "
                   "program uses the device (rm /var/lock/LCK..ttyUSB0)"},
        RefusalRow{"Busy", {Kind::kBusy, "/dev/ttyUSB0", "Device or resource busy", {}},
                   "Cannot open /dev/ttyUSB0: the device is busy or locked by another program (Device or resource "
                   "busy)"},
        RefusalRow{"Network",
                   {Kind::kNetwork, "socket://127.0.0.1:1", "Connection refused", {},
                    {NetworkFailure::Step::kConnect, NetworkFailure::Cause::kSystem, "Connection refused", {}, 0,
                     "socket://127.0.0.1:1", "127.0.0.1:1"}},
                   "Cannot connect to 127.0.0.1:1: Connection refused"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telk
